#include "common/files/link_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/base/host_errors.h"
#include "common/files/file_layer.h"
#include "common/files/hostio.h"

namespace corvane {
namespace {

// Only root has more privilege than a link's owner.
bool Privileged() { return Files().root; }

bool LinkMayLeadTo(const struct stat& link, const struct stat& target) {
  return link.st_uid == 0 || link.st_uid == target.st_uid;
}

// The status of a file just opened.
void StatusOf(int fd, struct stat& status, const Site& site) {
  if (hostio::FStat(fd, &status) != 0) Raise(HostErrorNumber(errno, HostCall::kFile), site);
}

}  // namespace

void GuardLink(int directory, const char* name, const struct stat& target, const Site& site) {
  if (!Privileged()) return;
  struct stat entry;
  if (hostio::FStatAt(directory, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kLookup), site);
  }
  const bool allowed = S_ISLNK(entry.st_mode)
                           ? LinkMayLeadTo(entry, target)
                           : entry.st_dev == target.st_dev && entry.st_ino == target.st_ino;
  if (!allowed) Raise(kPathFileAccessError, site);
}

void GuardHardLinks(int directory, const struct stat& file, const Site& site) {
  // A name of another's file may have been planted there. Costs a call only
  // for such a file.
  if (!Privileged() || S_ISDIR(file.st_mode) || file.st_nlink <= 1) return;
  struct stat directoryStatus;
  if (hostio::FStatAt(directory, ".", &directoryStatus, 0) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kLookup), site);
  }
  if (file.st_uid != directoryStatus.st_uid) Raise(kPathFileAccessError, site);
}

int OpenThroughLink(int directory, int link, const struct stat& linkStatus, int flags,
                    struct stat& status, const Site& site) {
  std::string text;
  if (hostio::ReadLinkAt(link, "", text) != 0) return -1;
  hostio::UniqueFd opened(hostio::OpenAt(directory, text.c_str(), flags));
  if (!opened.valid()) return -1;
  StatusOf(opened.get(), status, site);
  if (Privileged() && !LinkMayLeadTo(linkStatus, status)) Raise(kPathFileAccessError, site);
  return opened.Disown();
}

int OpenGuarded(int directory, const char* name, int flags, struct stat& status, const Site& site) {
  // Whatever is opened without following a link is judged by its own
  // descriptor.
  const bool privileged = Privileged();
  hostio::UniqueFd file(hostio::OpenAt(directory, name, privileged ? flags | O_NOFOLLOW : flags));
  if (file.valid()) {
    StatusOf(file.get(), status, site);
    GuardHardLinks(directory, status, site);
    return file.Disown();
  }
  if (!privileged) return -1;
  // A link refuses O_NOFOLLOW (ELOOP; ENOTDIR where a directory was asked
  // for): it is opened as itself, judged, and followed from there.
  const int refusal = errno;
  if (refusal != ELOOP && !(refusal == ENOTDIR && (flags & O_DIRECTORY) != 0)) return -1;
  hostio::UniqueFd link(hostio::OpenAt(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.valid()) return -1;
  struct stat linkStatus;
  if (hostio::FStat(link.get(), &linkStatus) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kLookup), site);
  }
  if (!S_ISLNK(linkStatus.st_mode)) {
    // No link (a file where a directory was asked for), or one exchanged
    // for a file since: as the open found it.
    link.Close();
    errno = refusal;
    return -1;
  }
  hostio::UniqueFd opened(OpenThroughLink(directory, link.get(), linkStatus, flags, status, site));
  const int error = errno;
  // Every close of a file is checked, the link's too.
  if (link.Close() != 0 && errno != EINTR) Raise(HostErrorNumber(errno, HostCall::kFile), site);
  errno = error;
  return opened.Disown();
}

}  // namespace corvane
