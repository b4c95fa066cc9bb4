// Every system call of the file layer, behind thin wrappers.
//
// The wrappers behave exactly like the calls they wrap (-1 and errno on
// failure; EINTR is retried inside). They exist so that tests can make any
// one of them fail and count them: each consults the fault plan
// (fault_plan.h) before it makes its call.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/files/fault_plan.h"

namespace corvane::hostio {

// ---- Between calls ------------------------------------------------------

// A function that each wrapper calls before it makes its call, so that
// work which shows nothing for a while (thousands of appends, a slow disk)
// still gives the rest of the program its turn: the programs' entry sets
// the display's catch-up here. It must be cheap when it has nothing to do,
// must not raise and must make no call of this layer. Null (the default):
// nothing is called.
using BetweenCalls = void (*)();
void SetBetweenCalls(BetweenCalls hook);
// The same for a hook that acts on the coarse monotonic clock alone (the
// display's catch-up): it is called before a wrapper's call only when that
// clock has moved on since it was last called, which tells it all it
// could learn, at a fraction of the cost of a call before every one.
void SetBetweenCallsEachTick(BetweenCalls hook);

// ---- Simulated runs -----------------------------------------------------

// A copy-on-write view of the host (simulated_host.h). While one is
// installed, every wrapper below, after the fault plan has had its say,
// makes its call on the view instead of the host: nothing on the host
// changes. Null (the default): the calls go to the host.
class SimulatedHost;
void SetSimulatedHost(SimulatedHost* host);
SimulatedHost* CurrentSimulatedHost();

// ---- The wrappers -------------------------------------------------------

int OpenAt(int directory, const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, std::span<std::uint8_t> buffer);
ssize_t PRead(int fd, std::span<std::uint8_t> buffer, off_t offset);
ssize_t Write(int fd, std::span<const std::uint8_t> buffer);
ssize_t PWrite(int fd, std::span<const std::uint8_t> buffer, off_t offset);
int RenameAt2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
              unsigned flags);
int LinkAt(int oldDirectory, const char* oldName, int newDirectory, const char* newName);
int UnlinkAt(int directory, const char* name, int flags);
// The descriptor is released even when close reports an error (as on Linux).
int Close(int fd);
int FStat(int fd, struct stat* status);
int FStatAt(int directory, const char* name, struct stat* status, int flags);
// The text of the symbolic link `name` of `directory` (readlinkat; "" for
// the link that `directory` itself is, opened O_PATH|O_NOFOLLOW). Counted
// as a stat. -1 and errno on failure.
int ReadLinkAt(int directory, const char* name, std::string& text);
int Flock(int fd, int operation);
// fcntl(F_OFD_GETLK): the first record lock of another holder (another open
// file description, or another process) that conflicts with `lock`.
int GetRecordLock(int fd, struct flock* lock);
int FTruncate(int fd, off_t length);
off_t LSeek(int fd, off_t offset, int whence);
int FChmod(int fd, mode_t mode);
int FChown(int fd, uid_t owner, gid_t group);
// For the backup of a run: a new directory (counted as an open), a
// symbolic link made anew (an open too) and a file's times (a mode change).
int MkdirAt(int directory, const char* name, mode_t mode);
int SymlinkAt(const char* text, int directory, const char* name);
int FUtimens(int fd, const struct timespec times[2]);
// utimensat: the times of an entry, a link itself with AT_SYMLINK_NOFOLLOW.
int UtimensAt(int directory, const char* name, const struct timespec times[2], int flags);
// fchownat: the owner of an entry, a link itself with AT_SYMLINK_NOFOLLOW.
int FChownAt(int directory, const char* name, uid_t owner, gid_t group, int flags);
// Queries that change nothing: access as the effective user (faccessat
// with AT_EACCESS) and the file system's free space.
int AccessAt(int directory, const char* name, int mode);
int FStatVfs(int fd, struct statvfs* status);

// Watching directories for changes by anyone (inotify), and the type of
// the file system a directory is on. WatchInit gives a non-blocking,
// close-on-exec watcher; WatchDirectory adds `directory` (AT_FDCWD or a
// descriptor, O_PATH ones too) to it for `events` and gives the watch's
// number; ReadWatchEvents reads the events queued (-1 and EAGAIN for none);
// CloseWatcher releases the watcher. None of them changes anything.
int WatchInit();
int WatchDirectory(int watcher, int directory, std::uint32_t events);
ssize_t ReadWatchEvents(int watcher, std::span<std::uint8_t> buffer);
int CloseWatcher(int watcher);
int FileSystemType(int directory, long& type);

// Gives each entry of `directory` ("." and ".." left out) to `each`: its
// host name, valid only during the call, and its d_type value. Opens the
// directory for reading (one open), reads it (getdents64), closes it; keeps
// nothing of an entry. -1 and errno on failure.
int ListDirectory(int directory,
                  const std::function<void(std::string_view name, unsigned char type)>& each);

// An owned descriptor, closed (through Close) when it goes out of scope.
// Close() closes it now and returns the result, for descriptors whose close
// must be checked.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Disown()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Disown();  // gives the descriptor up without closing it
  int Close();  // 0, or -1 with errno

 private:
  int fd_ = -1;
};

}  // namespace corvane::hostio
