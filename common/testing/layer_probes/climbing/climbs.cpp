// Must be refused by the include check: an include that climbs out of its
// folder gets past the include roots.
#include "../files/files.h"
