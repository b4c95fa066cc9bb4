// Must not build: one program does not see the other's headers.
#include "acctconv/stages.h"
