// The planted-link rule, in one place for every open, rename and delete.
//
// Run as root, the program acts through a symbolic link that another user
// owns only on a file of that user's: whoever can plant a link in a
// directory must not make root read, write, move or remove what they could
// not themselves. This holds for every part of a path: a directory reached
// through such a link must be that user's too. A link of root's is acted
// through as any other, and a program that does not run as root has no more
// privilege than a link's owner. A hard link is no link of anyone's: a file
// with more than one name, in a directory of another owner than the file's,
// may be a name planted there for it, and root opens it not at all.
//
// What is judged is what is used: a link is followed through the descriptor
// that judged it, and a file is judged by the descriptor opened, so that
// exchanging names between the check and the use cannot redirect either.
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

// Run as root, stops with "Path/File access error" when `file`, opened in
// `directory` without following a link, has more than one name and is not
// the directory owner's.
void GuardHardLinks(int directory, const struct stat& file, const Site& site);

// Opens the entry `name` of `directory` (one path part) with `flags`. Run
// as root, a link there is followed as the rule allows, through the link
// judged, and a hard-linked file is opened only when the rule allows; a
// refusal stops with "Path/File access error". Otherwise a plain open.
// `status`: the status of the file opened. -1 and errno when the host
// refuses or there is no such entry.
int OpenGuarded(int directory, const char* name, int flags, struct stat& status, const Site& site);

// Opens what the symbolic link `link` leads to: a descriptor of the link
// itself (opened O_PATH | O_NOFOLLOW) in `directory`, `linkStatus` its
// status. Its text is read through that descriptor, so that the file opened
// is the one that link leads to, whatever the name holds by now. Run as
// root, stops with "Path/File access error" when another user's link leads
// to a file not theirs. `status`: the status of the file opened. -1 and
// errno when the host refuses.
int OpenThroughLink(int directory, int link, const struct stat& linkStatus, int flags,
                    struct stat& status, const Site& site);

}  // namespace corvane
