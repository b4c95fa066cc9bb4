// Must not build: the files layer does not see the console layer.
#include "common/console/console.h"
