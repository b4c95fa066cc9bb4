// Must not build: the console's model does no I/O and sees nothing of the
// terminal.
#include "common/console/terminal.h"
