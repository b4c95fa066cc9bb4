// Another process holding a whole-file lock, for the tests of what a program
// does with a file that someone else has open.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace corvane::testing {

// The POSIX record locks another process may hold over the whole file, as
// values of `operation` beside flock's LOCK_SH and LOCK_EX: lockf's
// (F_TLOCK, a write lock of the process), a read lock of fcntl's (F_SETLK),
// and open-file-description locks (F_OFD_SETLK), read and write.
inline constexpr int kLockfLock = 0x100;
inline constexpr int kFcntlReadLock = 0x200;
inline constexpr int kOfdReadLock = 0x300;
inline constexpr int kOfdWriteLock = 0x400;

// Another process holding the whole-file lock `operation` (flock's LOCK_SH
// or LOCK_EX, or a record lock above) on `path` until destroyed; held()
// tells whether it got it.
class LockInOtherProcess {
 public:
  LockInOtherProcess(const std::filesystem::path& path, int operation);
  ~LockInOtherProcess();
  LockInOtherProcess(const LockInOtherProcess&) = delete;
  LockInOtherProcess& operator=(const LockInOtherProcess&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// Whether another process could take the lock `operation` on `path` now.
bool OtherProcessCanLock(const std::filesystem::path& path, int operation);

}  // namespace corvane::testing
