// Must not build: the console layer does not see the files layer.
#include "common/files/files.h"
