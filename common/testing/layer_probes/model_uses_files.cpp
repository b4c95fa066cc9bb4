// Must not build: the console's model does no I/O and sees nothing of the
// files layer.
#include "common/files/hostio.h"
