#include "common/files/host_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/channel.h"
#include "common/files/file_layer.h"
#include "common/files/host_lookup.h"
#include "common/files/host_spelling.h"
#include "common/files/link_guard.h"
#include "common/files/listings.h"
#include "common/files/moved_files.h"

namespace corvane {
namespace {

using hostio::UniqueFd;

bool IsAccessRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Gives a file created in place of one moved away that one's owner and
// group: root both; another user the group, when it is one of theirs. Which
// groups those are the system judges: one they are not in (EPERM) leaves the
// file in their own group. False, with errno, when the change fails.
bool KeepOwner(int fd, const MovedFile& moved) {
  if (Files().root) return hostio::FChown(fd, moved.owner, moved.group) == 0;
  return hostio::FChown(fd, static_cast<uid_t>(-1), moved.group) == 0 || errno == EPERM;
}

// Removes the file this program just created as `name` in `directory`
// (`created` its status), if it is still under that name.
void RemoveCreated(int directory, const std::string& name, const struct stat& created) {
  struct stat now;
  if (hostio::FStatAt(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      IdentityOf(now) == IdentityOf(created)) {
    UnlinkEntry(directory, name.c_str());
  }
}

// The accesses an open tries in turn: at most three, kept in place since
// every open asks for them.
struct Accesses {
  std::array<int, 3> modes;
  std::size_t count;
};

Accesses AccessesToTry(FileKind kind, std::uint16_t access) {
  switch (access) {
    case kAccessRead: return {{O_RDONLY}, 1};
    case kAccessWrite: return {{O_WRONLY}, 1};
    case kAccessReadWrite: return {{O_RDWR}, 1};
    default: break;
  }
  switch (kind) {
    case kInput: return {{O_RDONLY}, 1};
    case kOutput: return {{O_WRONLY}, 1};
    case kAppend: return {{O_RDWR, O_WRONLY}, 2};
    default: return {{O_RDWR, O_WRONLY, O_RDONLY}, 3};
  }
}

// Where a name is on the host. The common case costs one open of the name
// as given; only when that finds nothing is the path looked up part by part.
class HostTarget {
 public:
  HostTarget(const FullName& name, const Site& site) : name_(name), site_(site) {}

  // The status of the file last opened or created.
  const struct stat& Status() const { return status_; }

  // Opens the existing file; -1 with errno ENOENT when there is none.
  int OpenExisting(int flags) {
    if (!lookedUp_ && !name_.absolute && name_.parts.size() == 1) {
      // In a lower-case installation the spelling given fails at every
      // open; a kept listing that gives another spelling goes there first.
      if (std::optional<std::string> other = KeptOtherSpelling(name_.parts.back())) {
        const int fd = OpenGuarded(AT_FDCWD, other->c_str(), flags);
        if (fd >= 0 || errno != ENOENT) {
          lookedUp_ = true;
          spelling_ = std::move(other);
          return fd;
        }
      }
    }
    // Run as root, a path is followed part by part, each link in it judged
    // (link_guard.h); otherwise the host follows the whole name at once.
    const bool onePart = !name_.absolute && name_.parts.size() == 1;
    if (!lookedUp_ && (onePart || !Files().root)) {
      const int fd = OpenGuarded(AT_FDCWD, GivenHostPath(name_).c_str(), flags);
      if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
    }
    if (!lookedUp_) {
      lookedUp_ = true;
      // A name in the current directory is looked for there; any other
      // path part by part.
      if (name_.absolute || name_.parts.size() > 1) directory_ = OpenHostDirectory(name_, site_);
      spelling_ = FindHostSpelling(Directory(), name_.parts.back(), site_);
    }
    if (!spelling_) {
      errno = ENOENT;
      return -1;
    }
    const int fd = OpenGuarded(Directory(), spelling_->c_str(), flags);
    if (fd >= 0 || errno != ENOENT || lookedAgain_) return fd;
    // Gone since the directory was listed: look again, in the directory as
    // it is now.
    lookedAgain_ = true;
    spelling_ = FindHostSpelling(Directory(), name_.parts.back(), site_, ListingUse::kFresh);
    return OpenExisting(flags);
  }

  // The existing file's identity, when it can be had without opening it
  // (after OpenExisting was refused).
  std::optional<Identity> ExistingIdentity() const {
    struct stat status;
    const int found = lookedUp_
        ? (spelling_ ? hostio::FStatAt(Directory(), spelling_->c_str(), &status, 0) : -1)
        : hostio::FStatAt(AT_FDCWD, GivenHostPath(name_).c_str(), &status, 0);
    if (found != 0) return std::nullopt;
    return IdentityOf(status);
  }

  // Creates the missing file (after OpenExisting found none), under the name
  // as given, or the way the file moved away from this name was.
  int Create(int flags) {
    struct stat directoryStatus;
    if (hostio::FStatAt(Directory(), ".", &directoryStatus, 0) != 0) return -1;
    MovedFiles& movedAway = MovedAway();
    const MovedFile* moved = movedAway.Find(IdentityOf(directoryStatus), UpperCase(name_.parts.back()));
    // A name that exists but leads nowhere (a dangling link) is the one
    // the file would be made under: never a twin beside it in another case.
    const std::string hostName = moved      ? moved->hostName
                                 : spelling_ ? *spelling_
                                             : HostSpelling(name_.parts.back());
    const mode_t mode = moved ? (moved->mode & 0600) : 0666;
    int fd = CreateEntry(Directory(), hostName.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST) {
      // Made by someone else in the meantime (or a link that leads
      // nowhere): it is an existing name now.
      return OpenGuarded(Directory(), hostName.c_str(), flags);
    }
    if (fd < 0) return fd;
    UniqueFd created(fd);
    if (hostio::FStat(fd, &status_) != 0) Raise(HostErrorNumber(errno, HostCall::kFile), site_);
    const bool root = Files().root;
    if (!moved) {
      // Another program's file under another spelling, made after the
      // lookup found none: that is the file, and the one made here goes.
      for (const std::string& spelling : HostSpellings(Directory(), name_.parts.back(), site_)) {
        if (spelling == hostName) continue;
        RemoveCreated(Directory(), hostName, status_);
        created.Close();
        lookedUp_ = true;
        spelling_ = spelling;
        return OpenGuarded(Directory(), spelling.c_str(), flags);
      }
      // Run as root, a new file takes the owner and group of its directory,
      // so that `sudo acctconv` leaves the door's files the door's.
      if (root && hostio::FChown(fd, directoryStatus.st_uid, directoryStatus.st_gid) != 0) {
        Raise(HostErrorNumber(errno, HostCall::kCreate), site_);
      }
      return created.Disown();
    }
    // Owner first: a change of owner clears set-id bits that chmod then sets.
    if (!KeepOwner(fd, *moved) || hostio::FChmod(fd, moved->mode) != 0) {
      Raise(HostErrorNumber(errno, HostCall::kCreate), site_);
    }
    movedAway.Forget(*moved);
    return created.Disown();
  }

 private:
  // The directory of the last part, once looked up: the current one, or
  // the one opened.
  int Directory() const { return directory_.valid() ? directory_.get() : AT_FDCWD; }

  // Opens `name` in `directory`, a link only as the planted-link rule
  // allows (link_guard.h).
  int OpenGuarded(int directory, const char* name, int flags) {
    return corvane::OpenGuarded(directory, name, flags, status_, site_);
  }

  const FullName& name_;
  const Site& site_;
  struct stat status_ {};
  bool lookedUp_ = false;  // the name as given was not there
  UniqueFd directory_;     // the directory looked in, unless the current one
  std::optional<std::string> spelling_;
  bool lookedAgain_ = false;
};

// The new file of a rewrite: a file renamed away from this name in this
// run (moved_files.h) is written anew as a file of its own, never into one
// that another program put there since. It is created exclusively under
// the old spelling, given the old file's owner and mode before anything is
// written, and kept only when no other spelling of the name has appeared:
// otherwise it is removed again and the run stops with "File already
// exists", the backup whole and the other file untouched. An invalid
// descriptor when the name is no rewrite's.
UniqueFd CreateRewritten(const FullName& name, int flags, struct stat& status, const Site& site) {
  MovedFiles& movedAway = MovedAway();
  if (movedAway.Empty()) return UniqueFd();
  UniqueFd opened;
  if (name.absolute || name.parts.size() > 1) opened = OpenHostDirectory(name, site);
  const int directory = opened.valid() ? opened.get() : AT_FDCWD;
  struct stat directoryStatus;
  if (hostio::FStatAt(directory, ".", &directoryStatus, 0) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kPath), site);
  }
  const std::string upper = UpperCase(name.parts.back());
  const MovedFile* found = movedAway.Find(IdentityOf(directoryStatus), upper);
  if (found == nullptr) return UniqueFd();
  const MovedFile moved = *found;

  UniqueFd created(CreateEntry(directory, moved.hostName.c_str(), flags | O_NOFOLLOW, moved.mode & 0600));
  if (!created.valid()) {
    Raise(errno == EEXIST ? kFileAlreadyExists : HostErrorNumber(errno, HostCall::kCreate), site);
  }
  if (hostio::FStat(created.get(), &status) != 0) Raise(HostErrorNumber(errno, HostCall::kFile), site);
  // Owner first: a change of owner clears set-id bits that chmod then sets.
  if (!KeepOwner(created.get(), moved) || hostio::FChmod(created.get(), moved.mode) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kCreate), site);
  }
  for (const std::string& spelling : HostSpellings(directory, name.parts.back(), site)) {
    if (spelling == moved.hostName) continue;
    RemoveCreated(directory, moved.hostName, status);
    Raise(kFileAlreadyExists, site);
  }
  movedAway.Forget(*movedAway.Find(moved.directory, moved.upperName));
  return created;
}

}  // namespace

UniqueFd OpenOnHost(const FullName& name, FileKind kind, std::uint16_t access, struct stat& status,
                    const Site& site) {
  const Accesses accesses = AccessesToTry(kind, access);
  if (kind == kOutput) {
    UniqueFd rewritten =
        CreateRewritten(name, accesses.modes[0] | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, status, site);
    if (rewritten.valid()) return rewritten;
  }
  HostTarget target(name, site);
  for (std::size_t attempt = 0;; ++attempt) {
    const int mode = accesses.modes[attempt];
    // Non-blocking, so that a FIFO or a device cannot hold the open up.
    const int flags = mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = target.OpenExisting(flags);
    HostCall call = HostCall::kOpen;
    // A read-only run creates nothing: a missing file is not found.
    if (fd < 0 && errno == ENOENT && kind != kInput && !hostio::ReadOnly()) {
      fd = target.Create(flags);
      call = HostCall::kCreate;
    }
    if (fd >= 0) {
      UniqueFd opened(fd);
      // Append must read the end of the file.
      if (kind == kAppend && mode == O_WRONLY) Raise(kPathFileAccessError, site);
      status = target.Status();
      return opened;
    }
    if (!IsAccessRefusal(errno) || attempt + 1 == accesses.count) {
      const int error = errno;
      // A file that another channel holds in a way this open conflicts with
      // is "File already open", whatever the host says about the access.
      if (IsAccessRefusal(error)) {
        if (const auto identity = target.ExistingIdentity()) {
          const Channel* holder = ChannelHolding(*identity);
          if (holder && (IsOutput(kind) || IsOutput(holder->kind))) Raise(kFileAlreadyOpen, site);
        }
      }
      Raise(HostErrorNumber(error, call), site);
    }
  }
}

namespace {

// Errors of a file system that has no locks of the kind asked for.
bool CannotLock(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS || error == EBADF;
}

}  // namespace

bool TakeSharingLock(int fd, std::uint16_t sharing, const Site& site) {
  // A read-only run takes only the shared lock of a reader.
  const bool exclusive =
      !hostio::ReadOnly() && (sharing == kShareCompatible || sharing == kShareDenyBoth);
  bool taken = true;
  if (hostio::Flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (!CannotLock(errno)) Raise(HostErrorNumber(errno, HostCall::kLock), site);
    taken = false;
  }
  if (HeldByRecordLock(fd, exclusive, site)) Raise(kPermissionDenied, site);
  return taken && exclusive;
}

bool HeldByRecordLock(int fd, bool exclusive, const Site& site) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  if (hostio::GetRecordLock(fd, &lock) != 0) {
    if (CannotLock(errno)) return false;
    Raise(HostErrorNumber(errno, HostCall::kLock), site);
  }
  return lock.l_type != F_UNLCK;
}

}  // namespace corvane
