#include "common/files/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/channel.h"
#include "common/files/host_open.h"
#include "common/files/hostio.h"
#include "common/files/listings.h"
#include "common/files/moved_files.h"
#include "common/files/names.h"

// Renaming and deleting files.
namespace corvane {
namespace {

using hostio::UniqueFd;

int RenameErrorNumber(int error) {
  const int number = HostErrorNumber(error, kIllegalFunctionCall);
  switch (number) {
    case kFileNotFound:
    case kPathNotFound:
    case kFileAlreadyExists:
    case kRenameAcrossDisks: return number;
    default: return kIllegalFunctionCall;
  }
}

// Whether `name` in `directory` is a link that the program, run as root,
// may not act through: one owned by another user that leads to a file
// (`target`) that user does not own.
bool LinkOfAnotherUser(int directory, const std::string& name, const struct stat& target,
                       const Site& site) {
  if (geteuid() != 0) return false;
  struct stat link;
  if (hostio::FStatAt(directory, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    Raise(HostErrorNumber(errno, kPathFileAccessError), site);
  }
  return S_ISLNK(link.st_mode) && !RootMayWriteThrough(link, target);
}

}  // namespace

void DeleteFile(std::string_view name, const Site& site) {
  const FullName full = MakeFullName(name, NameUse::kDelete, site);
  const UniqueFd directory = OpenHostDirectory(full, site);
  const std::vector<std::string> matches = MatchHostEntries(directory.get(), full.parts.back(), site);
  if (matches.empty()) Raise(kFileNotFound, site);
  ForgetListings();
  for (const std::string& match : matches) {
    // A file that cannot be looked at might be one open on a channel. A
    // match that is gone (or a link to nothing) is open on none.
    struct stat status;
    const bool found = hostio::FStatAt(directory.get(), match.c_str(), &status, 0) == 0;
    if (!found && errno != ENOENT) Raise(HostErrorNumber(errno, kPathFileAccessError), site);
    if (found && ChannelHolding(IdentityOf(status)) != nullptr) Raise(kFileAlreadyOpen, site);
    if (found && LinkOfAnotherUser(directory.get(), match, status, site)) {
      Raise(kPathFileAccessError, site);
    }
    // A match that is already gone needs no deleting.
    if (hostio::UnlinkAt(directory.get(), match.c_str(), 0) != 0 && errno != ENOENT) {
      Raise(HostErrorNumber(errno, kPathFileAccessError), site);
    }
  }
}

void RenameFile(std::string_view oldName, std::string_view newName, const Site& site) {
  const FullName from = MakeFullName(oldName, NameUse::kRename, site);
  const FullName to = MakeFullName(newName, NameUse::kRename, site);

  const UniqueFd fromDirectory = OpenHostDirectory(from, site);
  const auto fromHost = FindHostSpelling(fromDirectory.get(), from.parts.back(), site, ListingUse::kFresh);
  if (!fromHost) Raise(kFileNotFound, site);
  const UniqueFd toDirectory = OpenHostDirectory(to, site);
  // A name that exists in another case is the same file.
  if (FindHostSpelling(toDirectory.get(), to.parts.back(), site, ListingUse::kFresh)) {
    Raise(kFileAlreadyExists, site);
  }

  // Only a regular file (or a link to one) is renamed, and not one that
  // another program holds locked, shared or exclusive. The probe's lock is
  // held until the rename is done.
  struct stat status, directoryStatus;
  if (hostio::FStatAt(fromDirectory.get(), fromHost->c_str(), &status, 0) != 0 ||
      hostio::FStat(fromDirectory.get(), &directoryStatus) != 0) {
    Raise(RenameErrorNumber(errno), site);
  }
  if (!S_ISREG(status.st_mode)) Raise(kPathFileAccessError, site);
  if (LinkOfAnotherUser(fromDirectory.get(), *fromHost, status, site)) Raise(kPathFileAccessError, site);
  UniqueFd probe;
  if (ChannelHolding(IdentityOf(status)) == nullptr) {
    // The probe reads nothing, but a file this program may not read is one
    // whose locks it cannot test (and whose backup it could not read).
    probe = UniqueFd(hostio::OpenAt(fromDirectory.get(), fromHost->c_str(),
                                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!probe.valid()) Raise(HostErrorNumber(errno, kPathFileAccessError), site);
    if ((hostio::Flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
        HeldByRecordLock(probe.get(), true, site)) {
      Raise(kPermissionDenied, site);
    }
  }

  // Never over an existing file, even one that appeared just now. A file
  // system that cannot rename without replacing gets a link and an unlink,
  // which refuse an existing name just the same.
  const std::string toHost = HostSpelling(to.parts.back());
  ForgetListings();
  if (hostio::RenameAt2(fromDirectory.get(), fromHost->c_str(), toDirectory.get(), toHost.c_str(),
                        RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) Raise(RenameErrorNumber(errno), site);
    if (hostio::LinkAt(fromDirectory.get(), fromHost->c_str(), toDirectory.get(), toHost.c_str()) != 0 ||
        hostio::UnlinkAt(fromDirectory.get(), fromHost->c_str(), 0) != 0) {
      Raise(RenameErrorNumber(errno), site);
    }
  }

  // A link that is moved leaves a regular file to be written under its
  // name, with the mode and owner of the file it led to.
  MovedAway().Remember({IdentityOf(directoryStatus), UpperCase(from.parts.back()), *fromHost,
                        static_cast<mode_t>(status.st_mode & 07777), status.st_uid, status.st_gid});
  // Every close of a file is checked, this one's too.
  if (probe.valid() && probe.Close() != 0 && errno != EINTR) {
    Raise(HostErrorNumber(errno, kDeviceIOError), site);
  }
}

}  // namespace corvane
