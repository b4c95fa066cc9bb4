/*
 * Turns the way a call or a forked test body ends into a value the test can check. InChild sends
 * the body's result back through the exit status alone, so what the body changes in memory is lost
 * to the caller. WithinDeadline builds on it, with an alarm in the child that shows up as SIGALRM
 * in ChildEnd.
 */
#include "common/testing/stops.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/base/errors.h"
#include "common/files/files.h"
#include "common/testing/nobody.h"

namespace corvane::testing {

// Exceptions other than ErrorStop pass through to the caller.
int ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ErrorStop& stop) {
    return stop.number();
  }
  return 0;
}

ChildEnd InChild(const std::function<int()>& body, bool unprivileged) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (unprivileged && !DropToNobody()) ::_exit(kNotDropped);
    if (unprivileged) RefreshPrivileges();
    int status = kEscaped;
    try {
      status = body();
    } catch (const std::exception& escaped) {
      std::fprintf(stderr, "exception in the child: %s\n", escaped.what());
    } catch (...) {
      std::fprintf(stderr, "exception in the child\n");
    }
    // _exit runs no exit handlers, which the child copied from the test process, and flushes no
    // stdio buffers.
    std::fflush(stderr);
    ::_exit(status);
  }
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  ChildEnd end;
  // The low eight bits alone arrive: a body that returns 256 is seen as 0.
  if (WIFEXITED(waitStatus)) end.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) end.signal = WTERMSIG(waitStatus);
  return end;
}

void WithinDeadline(unsigned seconds, std::string_view what, const std::function<void()>& body) {
  const ChildEnd end = InChild([&] {
    ::alarm(seconds);
    body();
    // The child's record of failures dies with it, so the status carries it.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  ASSERT_NE(end.signal, SIGALRM) << what << " within " << seconds << " s";
  ASSERT_EQ(end.signal, 0) << "the test's process ended by signal " << end.signal;
  EXPECT_EQ(end.status, 0) << "failures above";
}

}  // namespace corvane::testing
