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
// at all is used without one: there is nobody it could keep out. True when
// the lock taken is exclusive (no other program that locks can have the
// file open).
bool TakeSharingLock(int fd, std::uint16_t sharing, const Site& site);

}  // namespace corvane
