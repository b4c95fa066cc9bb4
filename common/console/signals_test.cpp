#include "common/console/signals.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "common/testing/pty.h"
#include "common/testing/stops.h"

namespace corvane {
namespace {

// The handlers are process-wide: every test runs in a child of its own.
using testing::ChildEnd;
using testing::InChild;

using testing::ModesOf;
using testing::SameModes;

// The first signal leaves the terminal raw: the orderly stop puts its modes
// back once the files are closed. A second one (the sender insists, and may
// kill the process next) puts them back at once.
TEST(StopSignalsTest, HandlerRecordsTheSignalAndRestoresTheTerminalAtTheSecond) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
    const ChildEnd end = InChild([signal] {
      testing::Pty pty;
      const termios original = ModesOf(pty.terminal());
      termios raw = original;
      cfmakeraw(&raw);
      tcsetattr(pty.terminal(), TCSANOW, &raw);
      RegisterTerminalRestore(pty.terminal(), original);
      InstallStopSignals();
      if (PendingSignal() != 0) return 1;
      kill(getpid(), signal);
      if (PendingSignal() != signal) return 2;  // recorded, and the process lives on
      if (!SameModes(ModesOf(pty.terminal()), raw)) return 3;
      kill(getpid(), SIGTERM);
      if (PendingSignal() != signal) return 2;
      return SameModes(ModesOf(pty.terminal()), original) ? 0 : 4;
    });
    ASSERT_EQ(end.signal, 0) << strsignal(signal);
    EXPECT_EQ(end.status, 0) << strsignal(signal)
                             << " (1: a signal pending before any came, 2: the signal not recorded,"
                                " 3: the modes put back at the first, 4: not put back at the second)";
  }
}

TEST(StopSignalsTest, WithdrawnModesAreLeftAlone) {
  const ChildEnd end = InChild([] {
    testing::Pty pty;
    const termios original = ModesOf(pty.terminal());
    RegisterTerminalRestore(pty.terminal(), original);
    WithdrawTerminalRestore();
    termios raw = original;
    cfmakeraw(&raw);
    tcsetattr(pty.terminal(), TCSANOW, &raw);
    InstallStopSignals();
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGTERM);
    return SameModes(ModesOf(pty.terminal()), raw) ? 0 : 1;
  });
  ASSERT_EQ(end.signal, 0);
  EXPECT_EQ(end.status, 0);
}

TEST(StopSignalsTest, EndBySignalEndsTheProcessByThatSignal) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    const ChildEnd end = InChild([signal]() -> int {
      InstallStopSignals();
      kill(getpid(), signal);
      EndBySignal(PendingSignal());
    });
    EXPECT_EQ(end.signal, signal) << strsignal(signal);
  }
}

// A sender that insists does not end the process in the middle of the
// orderly stop: the first signal decides the end, and each one is counted,
// so that it ends a wait of the stop on the terminal or standard output.
TEST(StopSignalsTest, LaterSignalsAreCountedAndTheFirstDecides) {
  const ChildEnd end = InChild([] {
    InstallStopSignals();
    if (StopSignalCount() != 0) return 1;
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGHUP);
    kill(getpid(), SIGTERM);
    if (PendingSignal() != SIGTERM) return 2;
    return StopSignalCount() == 3 ? 0 : 3;
  });
  ASSERT_EQ(end.signal, 0) << "a later signal ended the process";
  EXPECT_EQ(end.status, 0) << "(1: counted before any came, 2: not the first recorded, 3: miscounted)";
}

// A signal that the program was started with ignored (nohup, a shell's
// background job) stays ignored; a SIGPIPE ignored so ends the process by
// the shell's status for it, not by the signal.
TEST(StopSignalsTest, SignalsIgnoredAtStartStayIgnored) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
    const ChildEnd end = InChild([signal] {
      std::signal(signal, SIG_IGN);
      InstallStopSignals();
      kill(getpid(), signal);
      if (PendingSignal() != 0 || StopSignalCount() != 0) return 1;
      struct sigaction now {};
      sigaction(signal, nullptr, &now);
      if (now.sa_handler != SIG_IGN) return 2;
      if (signal == SIGPIPE) EndBySignal(SIGPIPE);
      return 0;
    });
    ASSERT_EQ(end.signal, 0) << strsignal(signal);
    EXPECT_EQ(end.status, signal == SIGPIPE ? 128 + SIGPIPE : 0)
        << strsignal(signal) << " (1: recorded, 2: no longer ignored)";
  }
}

// Ctrl-Z and SIGTSTP are noted for the terminal, not acted on by the
// handler; one ignored at start (a shell without job control) stays ignored.
// Letting go puts the disposition back as it was.
TEST(JobStopsTest, NotedWhileFollowedAndIgnoredOnesStayIgnored) {
  for (const bool ignored : {false, true}) {
    const ChildEnd end = InChild([ignored] {
      std::signal(SIGTSTP, ignored ? SIG_IGN : SIG_DFL);
      FollowJobStops();
      kill(getpid(), SIGTSTP);  // the process lives on either way
      if (TakeJobStop() != !ignored) return 1;
      if (TakeJobStop()) return 2;
      kill(getpid(), SIGCONT);
      if (!TakeContinued()) return 3;
      StopFollowingJobStops();
      struct sigaction now {};
      sigaction(SIGTSTP, nullptr, &now);
      return now.sa_handler == (ignored ? SIG_IGN : SIG_DFL) ? 0 : 4;
    });
    ASSERT_EQ(end.signal, 0) << (ignored ? "ignored" : "default");
    EXPECT_EQ(end.status, 0) << (ignored ? "ignored" : "default")
                             << " (1: noted wrongly, 2: noted twice, 3: SIGCONT not noted,"
                                " 4: the disposition not put back)";
  }
}

}  // namespace
}  // namespace corvane
