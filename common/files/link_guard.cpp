#include "common/files/link_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/host_errors.h"
#include "common/files/hostio.h"

namespace corvane {

void GuardLink(int directory, const char* name, const struct stat& target, const Site& site) {
  // Only root has more privilege than a link's owner.
  if (geteuid() != 0) return;
  struct stat entry;
  if (hostio::FStatAt(directory, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kLookup), site);
  }
  const bool allowed = S_ISLNK(entry.st_mode)
                           ? entry.st_uid == 0 || entry.st_uid == target.st_uid
                           : entry.st_dev == target.st_dev && entry.st_ino == target.st_ino;
  if (!allowed) Raise(kPathFileAccessError, site);
}

}  // namespace corvane
