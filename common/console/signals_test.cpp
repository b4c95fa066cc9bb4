#include "common/console/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "common/testing/pty.h"

namespace corvane {
namespace {

// Runs `body` in a child process (the handlers are process-wide) and returns
// its wait status. The body's own result is its exit status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

TEST(StopSignalsTest, HandlerRecordsTheSignalAndRestoresTheTerminal) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    const int status = InChild([signal] {
      testing::Pty pty;
      termios original{};
      tcgetattr(pty.terminal(), &original);
      termios raw = original;
      cfmakeraw(&raw);
      tcsetattr(pty.terminal(), TCSANOW, &raw);
      RegisterTerminalRestore(pty.terminal(), original);
      InstallStopSignals();
      if (PendingSignal() != 0) return 1;
      kill(getpid(), signal);
      if (PendingSignal() != signal) return 2;  // recorded, and the process lives on
      termios now{};
      tcgetattr(pty.terminal(), &now);
      return SameModes(now, original) ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal);
    EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(signal);
  }
}

TEST(StopSignalsTest, WithdrawnModesAreLeftAlone) {
  const int status = InChild([] {
    testing::Pty pty;
    termios original{};
    tcgetattr(pty.terminal(), &original);
    RegisterTerminalRestore(pty.terminal(), original);
    WithdrawTerminalRestore();
    termios raw = original;
    cfmakeraw(&raw);
    tcsetattr(pty.terminal(), TCSANOW, &raw);
    InstallStopSignals();
    kill(getpid(), SIGTERM);
    termios now{};
    tcgetattr(pty.terminal(), &now);
    return SameModes(now, raw) ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StopSignalsTest, EndBySignalEndsTheProcessByThatSignal) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    const int status = InChild([signal]() -> int {
      InstallStopSignals();
      kill(getpid(), signal);
      EndBySignal(PendingSignal());
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(signal);
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

TEST(StopSignalsTest, SecondSignalEndsAtOnce) {
  const int status = InChild([] {
    InstallStopSignals();
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGHUP);
    return 0;  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

}  // namespace
}  // namespace corvane
