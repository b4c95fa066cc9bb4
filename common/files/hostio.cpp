/*
 * Passes file, directory and watch calls to the host, with places to step in before the real call
 * is made. A typical wrapper gives the hook its turn, asks the fault plan whether to fail, hands
 * the call to the simulated host if one is installed, and otherwise makes the system call, going
 * round again on EINTR where that is useful. The hook, its tick state and the simulated host are
 * plain globals shared by the whole process and set through the setters below. The watch calls and
 * FileSystemType go to the host even while a simulated host is installed. UniqueFd closes through
 * the same Close wrapper, so its closes meet the hook and the fault plan too.
 */
#include "common/files/hostio.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/files/simulated_host.h"

namespace corvane::hostio {
namespace {

// Makes `call` again while it is interrupted by a signal.
template <typename F>
auto Retrying(F call) {
  // The lambda is run afresh with the same arguments until it gives something other than -1 with
  // EINTR. A short count, such as 5 bytes of 10 asked for, is a result and is returned as it is.
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Borrowed, not owned: whoever installs the view keeps it alive until another one or null is set.
SimulatedHost* g_view = nullptr;
BetweenCalls g_between = nullptr;
bool g_betweenEachTick = false;
timespec g_lastTick{};  // the coarse clock when a hook called each tick last ran

// Every wrapper starts here.
void Between() {
  // Without a hook the clock is not read either, so the default costs one comparison.
  if (g_between == nullptr) return;
  if (g_betweenEachTick) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // Three calls made while the clock shows the same 10.004 s run the hook for the first of them;
    // the next run comes when the clock shows another value.
    if (now.tv_sec == g_lastTick.tv_sec && now.tv_nsec == g_lastTick.tv_nsec) return;
    g_lastTick = now;
  }
  // Runs ahead of the fault check and the call, so an errno left by the hook cannot replace the
  // one a failing call reports.
  g_between();
}

}  // namespace

// Both setters fill the same slot, so the later one replaces the earlier; the flag is reset here
// or the new hook would still be held to one run a tick.
void SetBetweenCalls(BetweenCalls hook) {
  g_between = hook;
  g_betweenEachTick = false;
}

void SetBetweenCallsEachTick(BetweenCalls hook) {
  g_between = hook;
  g_betweenEachTick = true;
  // Forgets the last tick, so that the new hook runs at the next wrapper call even if the previous
  // hook already ran in this tick.
  g_lastTick = {};
}

void SetSimulatedHost(SimulatedHost* host) { g_view = host; }
SimulatedHost* CurrentSimulatedHost() { return g_view; }

// ---- The wrappers -------------------------------------------------------

int OpenAt(int directory, const char* path, int flags, mode_t mode) {
  Between();
  // The plan comes before the view, so planned failures also strike in simulated runs. Calls that
  // go by name pass -1 in the place of the descriptor, then the directory and the name.
  if (Faulted(Call::kOpen, {-1, directory, path})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->OpenAt(directory, path, flags, mode);
  return Retrying([&] { return ::openat(directory, path, flags, mode); });
}

ssize_t Read(int fd, std::span<std::uint8_t> buffer) {
  Between();
  if (Faulted(Call::kRead, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->Read(fd, buffer);
  return Retrying([&] { return ::read(fd, buffer.data(), buffer.size()); });
}

ssize_t PRead(int fd, std::span<std::uint8_t> buffer, off_t offset) {
  Between();
  if (Faulted(Call::kPread, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->PRead(fd, buffer, offset);
  return Retrying([&] { return ::pread(fd, buffer.data(), buffer.size(), offset); });
}

ssize_t Write(int fd, std::span<const std::uint8_t> buffer) {
  Between();
  if (Faulted(Call::kWrite, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->Write(fd, buffer);
  // May take fewer bytes than given, on a nearly full disk for instance; the caller has to compare
  // the count and write the rest.
  return Retrying([&] { return ::write(fd, buffer.data(), buffer.size()); });
}

ssize_t PWrite(int fd, std::span<const std::uint8_t> buffer, off_t offset) {
  Between();
  if (Faulted(Call::kPwrite, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->PWrite(fd, buffer, offset);
  return Retrying([&] { return ::pwrite(fd, buffer.data(), buffer.size(), offset); });
}

int RenameAt2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
              unsigned flags) {
  Between();
  if (Faulted(Call::kRename, {-1, oldDirectory, oldName, newDirectory, newName})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->RenameAt2(oldDirectory, oldName, newDirectory, newName, flags);
  return Retrying([&] { return ::renameat2(oldDirectory, oldName, newDirectory, newName, flags); });
}

int LinkAt(int oldDirectory, const char* oldName, int newDirectory, const char* newName) {
  Between();
  if (Faulted(Call::kRename, {-1, oldDirectory, oldName, newDirectory, newName})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->LinkAt(oldDirectory, oldName, newDirectory, newName);
  // With flags 0 a symbolic link under `oldName` is itself given the second name, not the file it
  // leads to. An existing `newName` makes the call fail with EEXIST.
  return Retrying([&] { return ::linkat(oldDirectory, oldName, newDirectory, newName, 0); });
}

int UnlinkAt(int directory, const char* name, int flags) {
  Between();
  if (Faulted(Call::kUnlink, {-1, directory, name})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->UnlinkAt(directory, name, flags);
  return Retrying([&] { return ::unlinkat(directory, name, flags); });
}

int Close(int fd) {
  Between();
  if (Faulted(Call::kClose, {fd})) {
    // A planned failure still releases the descriptor, as a real failing close does on Linux;
    // otherwise each such fault would leak one. The planned errno is kept aside because the real
    // close may overwrite it.
    const int error = errno;
    if (g_view != nullptr) {
      g_view->Close(fd);
    } else {
      ::close(fd);
    }
    errno = error;
    return -1;
  }
  if (g_view != nullptr) [[unlikely]] return g_view->Close(fd);
  // Linux releases the descriptor even when close is interrupted: never retry.
  return ::close(fd);
}

int FStat(int fd, struct stat* status) {
  Between();
  if (Faulted(Call::kStat, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->FStat(fd, status);
  return ::fstat(fd, status);
}

int FStatAt(int directory, const char* name, struct stat* status, int flags) {
  Between();
  if (Faulted(Call::kStat, {-1, directory, name})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->FStatAt(directory, name, status, flags);
  return ::fstatat(directory, name, status, flags);
}

int ReadLinkAt(int directory, const char* name, std::string& text) {
  Between();
  if (Faulted(Call::kStat, {-1, directory, name})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->ReadLinkAt(directory, name, text);
  // A link's text is at most a path's length.
  std::array<char, PATH_MAX> buffer;
  const ssize_t got = ::readlinkat(directory, name, buffer.data(), buffer.size());
  if (got < 0) return -1;
  // readlinkat cuts a long text without saying so, so a full buffer may hold only part of it. With
  // a PATH_MAX of 4096, a result of 4095 bytes is accepted and one of 4096 refused.
  if (static_cast<std::size_t>(got) == buffer.size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // The length is given because readlinkat writes no terminating zero.
  text.assign(buffer.data(), static_cast<std::size_t>(got));
  return 0;
}

int Flock(int fd, int operation) {
  Between();
  if (Faulted(Call::kLock, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->Flock(fd, operation);
  // A wait for the lock resumes after a signal. With LOCK_NB a lock held elsewhere gives
  // EWOULDBLOCK, which is returned at once.
  return Retrying([&] { return ::flock(fd, operation); });
}

int GetRecordLock(int fd, struct flock* lock) {
  Between();
  if (Faulted(Call::kLock, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->GetRecordLock(fd, lock);
  // The kernel wants `l_pid` to be 0 on entry and overwrites `lock` with its answer: `l_type`
  // becomes F_UNLCK when nothing conflicts.
  return Retrying([&] { return ::fcntl(fd, F_OFD_GETLK, lock); });
}

int FTruncate(int fd, off_t length) {
  Between();
  if (Faulted(Call::kTruncate, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->FTruncate(fd, length);
  return Retrying([&] { return ::ftruncate(fd, length); });
}

off_t LSeek(int fd, off_t offset, int whence) {
  Between();
  if (Faulted(Call::kSeek, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->LSeek(fd, offset, whence);
  return ::lseek(fd, offset, whence);
}

int FChmod(int fd, mode_t mode) {
  Between();
  if (Faulted(Call::kChmod, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->FChmod(fd, mode);
  return Retrying([&] { return ::fchmod(fd, mode); });
}

int FChown(int fd, uid_t owner, gid_t group) {
  Between();
  if (Faulted(Call::kChown, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->FChown(fd, owner, group);
  return Retrying([&] { return ::fchown(fd, owner, group); });
}

int MkdirAt(int directory, const char* name, mode_t mode) {
  Between();
  if (Faulted(Call::kOpen, {-1, directory, name})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->MkdirAt(directory, name, mode);
  return Retrying([&] { return ::mkdirat(directory, name, mode); });
}

int SymlinkAt(const char* text, int directory, const char* name) {
  Between();
  if (Faulted(Call::kOpen, {-1, directory, name})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->SymlinkAt(text, directory, name);
  return Retrying([&] { return ::symlinkat(text, directory, name); });
}

int FUtimens(int fd, const struct timespec times[2]) {
  Between();
  if (Faulted(Call::kChmod, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->FUtimens(fd, times);
  return Retrying([&] { return ::futimens(fd, times); });
}

int UtimensAt(int directory, const char* name, const struct timespec times[2], int flags) {
  Between();
  if (Faulted(Call::kChmod, {-1, directory, name})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->UtimensAt(directory, name, times, flags);
  return Retrying([&] { return ::utimensat(directory, name, times, flags); });
}

int FChownAt(int directory, const char* name, uid_t owner, gid_t group, int flags) {
  Between();
  if (Faulted(Call::kChown, {-1, directory, name})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->FChownAt(directory, name, owner, group, flags);
  return Retrying([&] { return ::fchownat(directory, name, owner, group, flags); });
}

int AccessAt(int directory, const char* name, int mode) {
  Between();
  if (Faulted(Call::kStat, {-1, directory, name})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->AccessAt(directory, name, mode);
  return ::faccessat(directory, name, mode, AT_EACCESS);
}

int FStatVfs(int fd, struct statvfs* status) {
  Between();
  if (Faulted(Call::kStat, {fd})) return -1;
  if (g_view != nullptr) [[unlikely]] return g_view->FStatVfs(fd, status);
  return Retrying([&] { return ::fstatvfs(fd, status); });
}

int WatchInit() {
  Between();
  if (Faulted(Call::kWatch)) return -1;
  return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

int WatchDirectory(int watcher, int directory, std::uint32_t events) {
  Between();
  if (Faulted(Call::kWatch, {watcher, directory, "."})) return -1;
  // A descriptor is watched through its name in /proc, which leads to the
  // very directory it holds.
  const std::string path =
      directory == AT_FDCWD ? std::string(".") : "/proc/self/fd/" + std::to_string(directory);
  // Adding a directory this watcher already watches gives the same number again and replaces its
  // events with the new ones.
  return ::inotify_add_watch(watcher, path.c_str(), events);
}

ssize_t ReadWatchEvents(int watcher, std::span<std::uint8_t> buffer) {
  Between();
  if (Faulted(Call::kWatch, {watcher})) return -1;
  // The kernel hands over whole events, so a buffer too small for the next one fails with EINVAL.
  return Retrying([&] { return ::read(watcher, buffer.data(), buffer.size()); });
}

int CloseWatcher(int watcher) {
  Between();
  if (Faulted(Call::kWatch, {watcher})) {
    // As in Close: the watcher is released even when a failure is planned, and the planned errno
    // survives.
    const int error = errno;
    ::close(watcher);
    errno = error;
    return -1;
  }
  return ::close(watcher);
}

int FileSystemType(int directory, long& type) {
  Between();
  if (Faulted(Call::kWatch, {-1, directory, "."})) return -1;
  struct statfs status;
  // AT_FDCWD is a marker and not an open descriptor, so fstatfs would refuse it; the current
  // directory is asked for by path.
  const int result = directory == AT_FDCWD ? Retrying([&] { return ::statfs(".", &status); })
                                           : Retrying([&] { return ::fstatfs(directory, &status); });
  // On failure `type` keeps the caller's value.
  if (result == 0) type = static_cast<long>(status.f_type);
  return result;
}

int ListDirectory(int directory,
                  const std::function<void(std::string_view name, unsigned char type)>& each) {
  if (g_view != nullptr) [[unlikely]] return g_view->ListDirectory(directory, each);
  // Opening "." anew gives the listing its own read position, so the caller's descriptor is not
  // moved, and it also works from an O_PATH descriptor, which cannot be read itself.
  UniqueFd listing(OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return -1;
  alignas(struct dirent64) std::array<char, 8192> buffer;
  for (;;) {
    Between();
    // A failure part way through leaves the entries already given to `each` as given; the
    // destructor closes the listing.
    if (Faulted(Call::kDirectory, {listing.get()})) return -1;
    const ssize_t got =
        Retrying([&] { return ::getdents64(listing.get(), buffer.data(), buffer.size()); });
    if (got < 0) return -1;
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      struct dirent64 entry;
      // Just the fixed head of the record is copied out; the name varies in length and is used
      // where it lies in the buffer, until the next read overwrites it.
      std::memcpy(&entry, buffer.data() + at, offsetof(struct dirent64, d_name));
      const char* name = buffer.data() + at + offsetof(struct dirent64, d_name);
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        each(name, entry.d_type);
      }
      // Records differ in length, padding included: with lengths 24 and 32 the walk stands at 0,
      // then 24, and ends at 56, which is `got`.
      at += entry.d_reclen;
    }
  }
  // Nothing was written through the listing descriptor: its close cannot
  // lose anything, so its result does not matter.
  listing.Close();
  return 0;
}

// ---- UniqueFd -----------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, moving an object onto itself would close its descriptor and leave it
  // empty.
  if (this != &other) {
    if (valid()) Close();
    fd_ = other.Disown();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (valid()) Close();
}

int UniqueFd::Disown() {
  const int fd = fd_;
  // Marks the object empty, so that its destructor leaves the descriptor to the new holder.
  fd_ = -1;
  return fd;
}

// The object is emptied before the close, so even after an error the destructor does not close the
// number again, which by then may belong to another open file.
int UniqueFd::Close() { return hostio::Close(Disown()); }

}  // namespace corvane::hostio
