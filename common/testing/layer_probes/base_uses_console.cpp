// Must not build: the base layer sees no layer above it.
#include "common/console/screen.h"
