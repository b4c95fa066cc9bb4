// Must not build: the entry sees only the public headers of the console.
#include "common/console/editor.h"
