// Must not build: the entry sees only the public headers of the console.
#include "common/console/model/editor.h"
