// Must not build: one program does not see the other's headers.
#include "corvtext/corvtext.h"
