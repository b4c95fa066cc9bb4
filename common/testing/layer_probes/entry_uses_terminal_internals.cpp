// Must not build: outside the console the terminal's parts are not seen.
#include "common/console/terminal/session.h"
