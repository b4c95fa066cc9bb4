// Must not build: the product does not see the test support.
#include "common/testing/run.h"
