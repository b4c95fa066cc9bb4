// Must not build: a program sees only the public headers of the files layer.
#include "common/files/channel.h"
