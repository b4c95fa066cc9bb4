// The planted-link rule, in one place for every open that writes, every
// rename and every delete.
//
// Run as root, the program acts through a symbolic link that another user
// owns only on a file of that user's: whoever can plant a link in a
// directory must not make root write, move or remove what they could not
// themselves. A link of root's is acted through as any other, and a program
// that does not run as root has no more privilege than a link's owner.
#pragma once

#include <sys/stat.h>

#include "common/base/errors.h"

namespace corvane {

// Stops with "Path/File access error" unless the program may act through
// the entry `name` of `directory` on `target`: what it acts on, as the host
// showed it (for an open, the file opened, whatever the link leads to now).
// An entry that is no link must be `target` itself; one exchanged for
// another file in between is refused as well.
void GuardLink(int directory, const char* name, const struct stat& target, const Site& site);

}  // namespace corvane
