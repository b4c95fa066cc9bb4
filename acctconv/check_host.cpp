// The check of the host: other programs' locks on the files a run opens,
// permissions, links refused as root, names in several spellings, and the
// free space against what a run writes.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "acctconv/check.h"
#include "acctconv/configs.h"
#include "acctconv/stages.h"
#include "common/base/host_errors.h"
#include "common/files/files.h"
#include "common/files/hostio.h"

namespace corvane::acctconv {
namespace {

constexpr CheckStage kStage = CheckStage::kHost;

// A lock another process holds, as the kernel lists it.
struct HeldLock {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool exclusive = false;
  long pid = 0;
};

// The locks of other processes, from /proc/locks (flock, POSIX and
// open-file-description locks alike). None when it cannot be read.
std::vector<HeldLock> LocksOfOthers() {
  std::vector<HeldLock> locks;
  hostio::UniqueFd fd(hostio::OpenAt(AT_FDCWD, "/proc/locks", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return locks;
  std::string text;
  std::array<std::uint8_t, 4096> buffer;
  for (ssize_t got; (got = hostio::Read(fd.get(), buffer)) > 0;) {
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
  }
  std::istringstream lines(text);
  const long self = static_cast<long>(::getpid());
  for (std::string line; std::getline(lines, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter has "->".
    std::istringstream words(line);
    std::string number, type, advisory, mode, pid, where;
    words >> number >> type;
    if (type == "->") continue;
    words >> advisory >> mode >> pid >> where;
    const auto first = where.find(':');
    const auto second = where.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    HeldLock lock;
    lock.pid = std::strtol(pid.c_str(), nullptr, 10);
    if (lock.pid == self) continue;
    const auto major = std::strtoul(where.substr(0, first).c_str(), nullptr, 16);
    const auto minor = std::strtoul(where.substr(first + 1, second - first - 1).c_str(), nullptr, 16);
    lock.device = static_cast<std::uint64_t>(makedev(major, minor));
    lock.inode = std::strtoull(where.substr(second + 1).c_str(), nullptr, 10);
    lock.exclusive = mode == "WRITE";
    locks.push_back(lock);
  }
  return locks;
}

// A file a run opens or renames, and how.
struct RunFile {
  std::string name;
  CheckStage stage;
  std::int32_t place;
  bool sharedOpen;  // opened shared: only another's exclusive lock stops it
  bool mustWrite;   // opened for writing as it is (not renamed first)
};

}  // namespace

void CheckHost(std::span<const std::string> configs, std::int64_t bytesWritten, CheckReport& report) {
  std::vector<RunFile> files = {
      {"MAILLIST.DAT", CheckStage::kNumbering, 0, true, true},
      {"ACCOUNT.NUM", CheckStage::kNumbering, 1 << 20, false, true},
  };
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    files.push_back({IndexFileName(letter), CheckStage::kIndexes, letter, false, true});
  }
  files.push_back({"SCRIPTS.BAK", CheckStage::kScripts, 0, false, true});
  files.push_back({"SCRIPTS.DAT", CheckStage::kScripts, 0, false, true});
  for (std::size_t i = 0; i < configs.size(); ++i) {
    files.push_back({configs[i], CheckStage::kConfigs, static_cast<std::int32_t>(i), false, false});
  }

  const std::vector<HeldLock> locks = LocksOfOthers();
  const bool root = ::geteuid() == 0;
  // The first change a run makes to the directory itself: it creates the
  // first file missing, in the order of the list, or deletes SCRIPTS.BAK.
  const RunFile* firstCreated = nullptr;
  bool backupThere = false;
  for (const RunFile& file : files) {
    std::optional<FoundFile> found;
    if (StopOf([&] { found = LookUpFile(file.name); }) != 0) continue;  // the stage tells
    if (!found || !found->exists) {
      if (!firstCreated && file.stage != CheckStage::kConfigs) firstCreated = &file;
      continue;
    }
    backupThere = backupThere || file.name == "SCRIPTS.BAK";
    if (found->spellings > 1) {
      report.Add(kStage, Finding::kWarning,
                 file.name + " exists in " + std::to_string(found->spellings) + " spellings; a run uses " +
                     found->hostName + " and leaves the others as they are");
    }
    for (const HeldLock& lock : locks) {
      if (lock.device != found->identity.device || lock.inode != found->identity.inode) continue;
      if (file.sharedOpen && !lock.exclusive) continue;
      report.Stop(kStage, file.stage, file.place, file.name, kPermissionDenied,
                  "process " + std::to_string(lock.pid) + " holds it locked",
                  "stop the door and every other program that uses the files, then check again");
      break;
    }
    if (root && !found->rootMayWriteThrough && file.stage != CheckStage::kConfigs &&
        file.stage != CheckStage::kIndexes) {
      report.Stop(kStage, file.stage, file.place, file.name, kPathFileAccessError,
                  "run as root, a run does not read or write through a link of another user's to a file that "
                  "user does not own, nor a file with a second name that is not the directory owner's",
                  "replace the link by the file, or run as the account that owns the data");
    }
    if (file.mustWrite && found->regular && file.name.find('/') == std::string::npos &&
        hostio::AccessAt(AT_FDCWD, found->hostName.c_str(), W_OK) != 0) {
      const int error = HostErrorNumber(errno, HostCall::kOpen);
      report.Stop(kStage, file.stage, file.place, file.name, error, "a run must write it, and may not",
                  "run as the account that owns the data, or give it write permission (chmod u+w)");
    }
  }
  if (hostio::AccessAt(AT_FDCWD, ".", W_OK) != 0) {
    const bool deletes = !firstCreated && backupThere;
    const int error = HostErrorNumber(errno, deletes ? HostCall::kDelete : HostCall::kCreate);
    report.Stop(kStage, firstCreated ? firstCreated->stage : CheckStage::kScripts,
                firstCreated ? firstCreated->place : 0, ".", error,
                "a run creates and renames files in this directory, and may not",
                "run as the account that owns the data directory");
  }
  if (root) {
    report.Add(kStage, Finding::kNote,
               "run as root: the files a run creates take the owner and group of the directory");
  }

  // Free space: what a run adds, in whole blocks.
  struct statvfs space;
  hostio::UniqueFd here(hostio::OpenAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (here.valid() && hostio::FStatVfs(here.get(), &space) == 0) {
    const auto block = static_cast<std::int64_t>(space.f_frsize != 0 ? space.f_frsize : space.f_bsize);
    const std::int64_t free = static_cast<std::int64_t>(root ? space.f_bfree : space.f_bavail) * block;
    // Each file a run writes anew may start a block of its own.
    const std::int64_t needed = bytesWritten + static_cast<std::int64_t>(files.size()) * block;
    if (needed > free) {
      report.Stop(
          kStage, CheckStage::kIndexes, 0, ".", kDiskFull,
          "a run writes about " + std::to_string(needed) + " bytes and " + std::to_string(free) + " are free",
          "free some space on this file system first");
    } else {
      report.Add(
          kStage, Finding::kNote,
          "free space " + std::to_string(free) + " bytes; a run writes about " + std::to_string(needed));
    }
  }
}

}  // namespace corvane::acctconv
