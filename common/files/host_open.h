// The host side of an open: finding or creating the file, the accesses an
// open falls back to, and the sharing locks.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "common/base/errors.h"
#include "common/files/files.h"
#include "common/files/hostio.h"
#include "common/files/names.h"

namespace corvane {

// Opens the file (creating it when the kind allows), trying the accesses
// in turn while the system refuses them. A file created where RenameFile
// moved one away is created the way that one was (moved_files.h).
// `status`: the status of the file opened.
hostio::UniqueFd OpenOnHost(const FullName& name, FileKind kind, std::uint16_t access,
                            struct stat& status, const Site& site);

// The sharing lock, taken without waiting. A file system that cannot lock
// at all is used without one: there is nobody it could keep out. A POSIX
// record lock of another program's that conflicts with it refuses the open
// as a conflicting flock lock does ("Permission denied"). True when the
// lock taken is exclusive (no other program that locks can have the file
// open).
bool TakeSharingLock(int fd, std::uint16_t sharing, const Site& site);

// Whether another program holds a POSIX record lock (fcntl, lockf, an
// open-file-description lock) on any part of the file that conflicts with
// a lock of ours, `exclusive` or shared, over the whole file. Only asked,
// never taken: a record lock of the program's own would keep its other
// channels on the same file out, and closing any one of them would drop it.
bool HeldByRecordLock(int fd, bool exclusive, const Site& site);

}  // namespace corvane
