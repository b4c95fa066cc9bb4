#include "common/files/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/channel.h"
#include "common/files/host_lookup.h"
#include "common/files/host_open.h"
#include "common/files/host_spelling.h"
#include "common/files/hostio.h"
#include "common/files/link_guard.h"
#include "common/files/listings.h"
#include "common/files/moved_files.h"
#include "common/files/names.h"

// Renaming and deleting files.
namespace corvane {
namespace {

using hostio::UniqueFd;

}  // namespace

void DeleteFile(std::string_view name, const Site& site) {
  NameTheFile(name);
  const FullName full = MakeFullName(name, NameUse::kDelete, site);
  const UniqueFd directory = OpenHostDirectory(full, site);
  const std::vector<std::string> matches = MatchHostEntries(directory.get(), full.parts.back(), site);
  if (matches.empty()) Raise(kFileNotFound, site);
  for (const std::string& match : matches) {
    // A file that cannot be looked at might be one open on a channel. A
    // match that is gone (or a link to nothing) is open on none.
    struct stat status;
    const bool found = hostio::FStatAt(directory.get(), match.c_str(), &status, 0) == 0;
    if (!found && errno != ENOENT) Raise(HostErrorNumber(errno, HostCall::kLookup), site);
    if (found && ChannelHolding(IdentityOf(status)) != nullptr) Raise(kFileAlreadyOpen, site);
    if (found) GuardLink(directory.get(), match.c_str(), status, site);
    // A match that is already gone needs no deleting.
    if (UnlinkEntry(directory.get(), match.c_str()) != 0 && errno != ENOENT) {
      Raise(HostErrorNumber(errno, HostCall::kDelete), site);
    }
  }
}

void RenameFile(std::string_view oldName, std::string_view newName, const Site& site) {
  NameTheFile(oldName);
  const FullName from = MakeFullName(oldName, NameUse::kRename, site);
  const FullName to = MakeFullName(newName, NameUse::kRename, site);

  const UniqueFd fromDirectory = OpenHostDirectory(from, site);
  const auto fromHost = FindHostSpelling(fromDirectory.get(), from.parts.back(), site, ListingUse::kFresh);
  if (!fromHost) Raise(kFileNotFound, site);
  // A file renamed away is written anew under its old name, never into
  // another's file: a second spelling of that name (a twin, which the
  // lookup would take for the same file) stops the rename, nothing changed.
  if (HostSpellings(fromDirectory.get(), from.parts.back(), site).size() > 1) {
    Raise(kFileAlreadyExists, site);
  }
  const UniqueFd toDirectory = OpenHostDirectory(to, site);
  // A name that exists in another case is the same file.
  if (FindHostSpelling(toDirectory.get(), to.parts.back(), site)) {
    Raise(kFileAlreadyExists, site);
  }

  // Only a regular file (or a link to one) is renamed, and not one that
  // another program holds locked, shared or exclusive. The entry is judged
  // through a descriptor of its own (a link as itself, followed from
  // there), the file through the probe opened: a name exchanged meanwhile
  // puts no other file in the judged one's place. The probe reads nothing,
  // but a file this program may not read is one whose locks it cannot test
  // (and whose backup it could not read). Its lock is held until the rename
  // is done.
  constexpr int kProbeFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  UniqueFd entry(hostio::OpenAt(fromDirectory.get(), fromHost->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.valid()) Raise(HostErrorNumber(errno, HostCall::kOpen), site);
  struct stat entryStatus, status, directoryStatus;
  if (hostio::FStat(entry.get(), &entryStatus) != 0 ||
      hostio::FStat(fromDirectory.get(), &directoryStatus) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kRename), site);
  }
  const bool link = S_ISLNK(entryStatus.st_mode);
  if (!link && !S_ISREG(entryStatus.st_mode)) Raise(kPathFileAccessError, site);
  UniqueFd probe(link ? OpenThroughLink(fromDirectory.get(), entry.get(), entryStatus, kProbeFlags,
                                        status, site)
                      : hostio::OpenAt(fromDirectory.get(), fromHost->c_str(), kProbeFlags | O_NOFOLLOW));
  if (!probe.valid()) {
    // A link that leads nowhere is a file not found.
    Raise(HostErrorNumber(errno, link && errno == ENOENT ? HostCall::kRename : HostCall::kOpen), site);
  }
  if (!link && hostio::FStat(probe.get(), &status) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kRename), site);
  }
  if (!S_ISREG(status.st_mode)) Raise(kPathFileAccessError, site);
  if (!link && IdentityOf(status) != IdentityOf(entryStatus)) Raise(kPathFileAccessError, site);
  if (!link) GuardHardLinks(fromDirectory.get(), status, site);
  if (ChannelHolding(IdentityOf(status)) == nullptr &&
      ((hostio::Flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
       HeldByRecordLock(probe.get(), true, site))) {
    Raise(kPermissionDenied, site);
  }

  // Never over an existing file, even one that appeared just now. A file
  // system that cannot rename without replacing gets a link and an unlink,
  // which refuse an existing name just the same.
  const std::string toHost = HostSpelling(to.parts.back());
  if (RenameEntry(fromDirectory.get(), fromHost->c_str(), toDirectory.get(), toHost.c_str(),
                  RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) Raise(HostErrorNumber(errno, HostCall::kRename), site);
    if (LinkEntry(fromDirectory.get(), fromHost->c_str(), toDirectory.get(), toHost.c_str()) != 0 ||
        UnlinkEntry(fromDirectory.get(), fromHost->c_str()) != 0) {
      Raise(HostErrorNumber(errno, HostCall::kRename), site);
    }
  }

  // What was renamed is the entry judged, or the name was exchanged for
  // another in between: nothing of it is read or written.
  struct stat moved;
  if (hostio::FStatAt(toDirectory.get(), toHost.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kRename), site);
  }
  if (IdentityOf(moved) != IdentityOf(entryStatus)) Raise(kPathFileAccessError, site);

  // A link that is moved leaves a regular file to be written under its
  // name, with the mode and owner of the file it led to.
  MovedAway().Remember({IdentityOf(directoryStatus), UpperCase(from.parts.back()), *fromHost,
                        static_cast<mode_t>(status.st_mode & 07777), status.st_uid, status.st_gid,
                        to.full, IdentityOf(status)});
  // Every close of a file is checked, this one's too.
  for (UniqueFd* fd : {&probe, &entry}) {
    if (fd->Close() != 0 && errno != EINTR) Raise(HostErrorNumber(errno, HostCall::kFile), site);
  }
}

}  // namespace corvane
