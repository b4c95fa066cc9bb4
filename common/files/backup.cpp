#include "common/files/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "common/base/host_errors.h"
#include "common/files/host_lookup.h"
#include "common/files/host_paths.h"
#include "common/files/host_spelling.h"
#include "common/files/hostio.h"
#include "common/files/link_guard.h"
#include "common/files/names.h"

namespace corvane {
namespace {

using hostio::UniqueFd;

struct RunBackup {
  UniqueFd root;     // DIR
  UniqueFd files;    // DIR/files
  UniqueFd created;  // DIR/created, appended to
  struct stat dataDirectory {};  // as the run found it, which files/ carries
  std::set<std::string> met;     // host names copied or listed
  std::string command;
  std::string stopped;           // the file whose copy a fault stopped
};

std::unique_ptr<RunBackup> g_backup;

bool Privileged() { return ::geteuid() == 0; }

// A word for a POSIX shell: in single quotes, each quote closed, escaped
// and opened again, so that every byte stands for itself.
std::string Quoted(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void WriteWhole(int fd, std::string_view bytes, const Site& site) {
  while (!bytes.empty()) {
    const ssize_t n = hostio::Write(
        fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (n < 0) Raise(HostErrorNumber(errno, HostCall::kFile), site);
    if (n == 0) Raise(kDiskFull, site);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void CloseChecked(UniqueFd& fd, const Site& site) {
  if (fd.Close() != 0 && errno != EINTR) Raise(HostErrorNumber(errno, HostCall::kFile), site);
}

// Mode, owner (as root) and times of `status` onto `fd`; the owner first,
// since a change of owner clears the set-user and set-group bits.
void CarryAttributes(int fd, const struct stat& status, const Site& site) {
  if (Privileged() && hostio::FChown(fd, status.st_uid, status.st_gid) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kCreate), site);
  }
  if (hostio::FChmod(fd, status.st_mode & 07777) != 0) Raise(HostErrorNumber(errno, HostCall::kCreate), site);
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  if (hostio::FUtimens(fd, times) != 0) Raise(HostErrorNumber(errno, HostCall::kCreate), site);
}

// files/ carries the data directory's own mode and owner, so that copying
// it back leaves those as they were; its times move with every copy made in
// it, and the restore command sets the directory's own at its end.
void DirectoryAttributes(RunBackup& backup, const Site& site) {
  CarryAttributes(backup.files.get(), backup.dataDirectory, site);
}

void CopyRegular(RunBackup& backup, int directory, const std::string& hostName, const struct stat& entry,
                 const Site& site) {
  struct stat status;
  // Reading moves no access time where the host allows it.
  UniqueFd source(OpenGuarded(directory, hostName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOATIME,
                              status, site));
  if (!source.valid() && errno == EPERM) {
    source = UniqueFd(OpenGuarded(directory, hostName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, status, site));
  }
  if (!source.valid()) Raise(HostErrorNumber(errno, HostCall::kOpen), site);
  // What is copied is what was looked at.
  if (status.st_dev != entry.st_dev || status.st_ino != entry.st_ino) Raise(kPathFileAccessError, site);
  // Written beside files/ and moved in whole: a copy cut short by a fault
  // is never put back over the file it was to keep.
  constexpr char kCopying[] = "copying";
  UniqueFd copy(hostio::OpenAt(backup.root.get(), kCopying,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) Raise(HostErrorNumber(errno, HostCall::kCreate), site);
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    const ssize_t got = hostio::Read(source.get(), buffer);
    if (got < 0) Raise(HostErrorNumber(errno, HostCall::kFile), site);
    if (got == 0) break;
    WriteWhole(copy.get(), std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                            static_cast<std::size_t>(got)),
               site);
  }
  CarryAttributes(copy.get(), status, site);
  CloseChecked(copy, site);
  CloseChecked(source, site);
  if (hostio::RenameAt2(backup.root.get(), kCopying, backup.files.get(), hostName.c_str(), RENAME_NOREPLACE) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kCreate), site);
  }
}

void CopyLink(RunBackup& backup, int directory, const std::string& hostName, const struct stat& entry,
              const Site& site) {
  std::string text;
  if (hostio::ReadLinkAt(directory, hostName.c_str(), text) != 0) Raise(HostErrorNumber(errno, HostCall::kLookup), site);
  if (hostio::SymlinkAt(text.c_str(), backup.files.get(), hostName.c_str()) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kCreate), site);
  }
  if (Privileged() &&
      hostio::FChownAt(backup.files.get(), hostName.c_str(), entry.st_uid, entry.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kCreate), site);
  }
  const struct timespec times[2] = {entry.st_atim, entry.st_mtim};
  if (hostio::UtimensAt(backup.files.get(), hostName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kCreate), site);
  }
}

void BackUpOne(RunBackup& backup, const std::string& name, const Site& site) {
  FullName full;
  try {
    full = MakeFullName(name, NameUse::kRename, site);
  } catch (const ErrorStop&) {
    return;  // the change itself meets what refused the name
  }
  if (full.absolute || full.parts.size() != 1) Raise(kPathFileAccessError, site);
  // Any fault from here on stops the run before the change.
  const UniqueFd directory = OpenHostDirectory(full, site);
  const std::optional<std::string> spelling =
      FindHostSpelling(directory.get(), full.parts.back(), site, ListingUse::kFresh);
  const std::string hostName = spelling ? *spelling : HostSpelling(full.parts.back());
  if (!backup.met.insert(hostName).second) return;
  if (!spelling) {
    WriteWhole(backup.created.get(), std::string_view(hostName.c_str(), hostName.size() + 1), site);
    return;
  }
  struct stat entry;
  if (hostio::FStatAt(directory.get(), hostName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kLookup), site);
  }
  // A directory, a FIFO or a device is refused by the change itself.
  if (S_ISREG(entry.st_mode)) {
    CopyRegular(backup, directory.get(), hostName, entry, site);
  } else if (S_ISLNK(entry.st_mode)) {
    CopyLink(backup, directory.get(), hostName, entry, site);
  }
}

std::string CurrentDirectory() {
  std::array<char, 4096> buffer;
  return ::getcwd(buffer.data(), buffer.size()) != nullptr ? buffer.data() : ".";
}

// A host path made absolute against the current directory, for a command
// that may be run from anywhere.
std::string Absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return CurrentDirectory() + "/" + std::string(path);
}

}  // namespace

std::string StartBackup(std::string_view directory) {
  auto backup = std::make_unique<RunBackup>();
  OpenedPath made = MakeHostDirectory(directory, 0700);
  if (!made.refusal.empty()) return made.refusal;
  const Site site = Site::current();
  try {
    if (hostio::FStatAt(AT_FDCWD, ".", &backup->dataDirectory, 0) != 0) {
      return std::strerror(errno);
    }
    const int dir = made.fd.get();
    backup->root = std::move(made.fd);
    if (hostio::MkdirAt(dir, "files", 0700) != 0) return std::strerror(errno);
    backup->files = UniqueFd(hostio::OpenAt(dir, "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!backup->files.valid()) return std::strerror(errno);
    backup->created = UniqueFd(hostio::OpenAt(
        dir, "created", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600));
    if (!backup->created.valid()) return std::strerror(errno);
    std::string saved = Absolute(directory);
    while (saved.size() > 1 && saved.back() == '/') saved.pop_back();
    const struct timespec& changed = backup->dataDirectory.st_mtim;
    char time[48];
    std::snprintf(time, sizeof time, "@%lld.%09ld", static_cast<long long>(changed.tv_sec), changed.tv_nsec);
    backup->command = "cd -- " + Quoted(CurrentDirectory()) + " && xargs -0 rm -f -- < " +
                      Quoted(saved + "/created") + " && cp -a --remove-destination -- " +
                      Quoted(saved + "/files/.") + " . && touch -m -d " + time + " .";
    // files/ carries the data directory's owner and mode before the
    // command that copies it back exists.
    DirectoryAttributes(*backup, site);
    UniqueFd restore(
        hostio::OpenAt(dir, "restore", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!restore.valid()) return std::strerror(errno);
    WriteWhole(restore.get(), backup->command + "\n", site);
    CloseChecked(restore, site);
  } catch (const ErrorStop& stop) {
    return ErrorMessage(stop.number());
  }
  g_backup = std::move(backup);
  return "";
}

std::string RestoreCommand() { return g_backup ? g_backup->command : std::string(); }

void EndBackup() { g_backup.reset(); }

std::string CopyStopped() { return g_backup ? g_backup->stopped : std::string(); }

void BackUpBeforeChange(std::span<const std::string> names, const Site& site) {
  if (!g_backup) return;
  for (const std::string& name : names) {
    try {
      BackUpOne(*g_backup, name, site);
    } catch (const ErrorStop&) {
      g_backup->stopped = name;
      throw;
    }
  }
}

void BackUpBeforeChange(const std::string& name, const Site& site) {
  BackUpBeforeChange(std::span(&name, 1), site);
}

}  // namespace corvane
