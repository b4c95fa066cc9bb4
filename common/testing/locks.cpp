/*
 * Forks a child that takes a whole-file lock without waiting and holds it while the parent's
 * object lives. Two pipes join the processes: over one the child sends a byte that says whether it
 * got the lock, and the closing of the other tells it to exit. The constructor waits for that
 * byte, so held() is settled when it returns.
 */
#include "common/testing/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvane::testing {
namespace {

// Takes the lock in this process, without waiting; the descriptor stays
// open with it.
bool Take(const std::filesystem::path& path, int operation) {
  // A write record lock needs a descriptor open for writing and a read lock one open for reading;
  // flock accepts either.
  const bool writes = operation == kLockfLock || operation == kOfdWriteLock;
  const int fd = ::open(path.c_str(), writes ? O_RDWR : O_RDONLY);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_whence = SEEK_SET;  // from the start to the end
  switch (operation) {
    case kLockfLock: return ::lockf(fd, F_TLOCK, 0) == 0;
    case kFcntlReadLock:
      lock.l_type = F_RDLCK;
      return ::fcntl(fd, F_SETLK, &lock) == 0;
    case kOfdReadLock:
    case kOfdWriteLock:
      lock.l_type = operation == kOfdReadLock ? F_RDLCK : F_WRLCK;
      return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    default: return ::flock(fd, operation | LOCK_NB) == 0;
  }
}

}  // namespace

LockInOtherProcess::LockInOtherProcess(const std::filesystem::path& path, int operation) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // The holder says whether it got the lock, then keeps it until the
    // release pipe closes.
    ::close(ready[0]);
    ::close(release[1]);
    const char held = Take(path, operation) ? '1' : '0';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    char ignored;
    while (::read(release[0], &ignored, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  // Stays '0' when the child ends without sending a byte, since the read then meets end of file.
  char held = '0';
  while (::read(ready[0], &held, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  held_ = held == '1';
}

// The close comes first: it ends the holder's read, and only then can the wait finish.
LockInOtherProcess::~LockInOtherProcess() {
  ::close(release_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool OtherProcessCanLock(const std::filesystem::path& path, int operation) {
  return LockInOtherProcess(path, operation).held();
}

}  // namespace corvane::testing
