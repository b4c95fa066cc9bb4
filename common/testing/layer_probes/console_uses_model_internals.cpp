// Must not build: the rest of the console sees the model only through the
// headers it gives it: the screen as common/console/screen.h, not its folder.
#include "common/console/model/screen.h"
