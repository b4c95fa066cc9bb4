// A program of the build started with standard descriptors of the test's
// choosing (pipes, files, or closed), for the tests that play the other
// end of its streams.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/testing/run.h"

namespace corvane::faults {

// In place of a descriptor: leaves that standard descriptor closed.
inline constexpr int kClosed = -1;
// How long a read waits for a run that has stopped writing: a limit that
// ends a test instead of hanging it, never a measure of speed.
inline constexpr int kHangLimitMs = 60'000;

// Starts `program` in `directory` with the test's descriptors `fds` as its
// standard input, output and error.
inline pid_t StartProgram(const std::string& program, const std::filesystem::path& directory,
                          std::array<int, 3> fds) {
  const std::string path = corvane::testing::ProgramPath(program).string();
  const std::string where = directory.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The descriptors are moved
    // out of the way first, so that none is overwritten before it is used.
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = fds[i] == kClosed ? -1 : ::fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) {
      if (fds[i] != kClosed && moved[i] < 0) ::_exit(126);
      if (moved[i] < 0) {
        ::close(i);
      } else if (::dup2(moved[i], i) != i) {
        ::_exit(126);
      }
    }
    ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    ::_exit(127);
  }
  return pid;
}

struct Ended {
  int status = -1;  // the exit status; -1 when a signal ended the process
  int signal = 0;
};

inline Ended WaitForProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Ended ended;
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

inline int OpenOrThrow(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open " + path.string() + ": " + std::strerror(errno));
  return fd;
}

// Reads from `fd` into `seen` until `done` holds for it; false at the end of
// the stream or when nothing comes within the hang limit.
inline bool ReadUntil(int fd, std::string& seen, const std::function<bool(const std::string&)>& done) {
  char buffer[4096];
  while (!done(seen)) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kHangLimitMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

inline std::string ReadToEnd(int fd) {
  std::string bytes;
  ReadUntil(fd, bytes, [](const std::string&) { return false; });
  return bytes;
}

inline void WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace corvane::faults
