// Another process holding a whole-file lock, for the tests of what a program
// does with a file that someone else has open.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace corvane::testing {

// Another process holding the whole-file flock lock `operation` (LOCK_SH or
// LOCK_EX) on `path` until destroyed; held() tells whether it got it.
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
