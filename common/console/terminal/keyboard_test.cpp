// The terminal keyboard on a pseudo-terminal, the test typing at it.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "common/console/console.h"
#include "common/console/signals.h"
#include "common/console/terminal.h"
#include "common/testing/terminal_fixture.h"
#include "common/testing/pty.h"

namespace corvane {
namespace {

using testing::ModesOf;
using testing::Pty;
using testing::SameModes;
using testing::WithinDeadline;
using TerminalKeyboardTest = testing::TerminalTest;

TEST_F(TerminalKeyboardTest, RawWhileItLivesAndRestoredAfter) {
  Pty pty;
  const termios original = ModesOf(pty.terminal());
  {
    auto keyboard = MakeTerminalKeyboard(OpenTerminalSession(pty.terminal(), pty.terminal()));
    const termios raw = ModesOf(pty.terminal());
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    // Of the keys that send signals only the suspend character is left,
    // and typing it keeps the keys typed ahead.
    EXPECT_EQ(raw.c_lflag & ISIG, original.c_lflag & ISIG);
    EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VSUSP], original.c_cc[VSUSP]);
    EXPECT_NE(raw.c_lflag & NOFLSH, 0u);
    EXPECT_TRUE(keyboard->IsTerminal());
  }
  EXPECT_TRUE(SameModes(ModesOf(pty.terminal()), original));

  auto keyboard = MakeTerminalKeyboard(OpenTerminalSession(pty.terminal(), pty.terminal()));
  keyboard->Finish();
  EXPECT_TRUE(SameModes(ModesOf(pty.terminal()), original));
}

TEST_F(TerminalKeyboardTest, EntersTypedBeforeRawModeStayEnter) {
  WithinDeadline([] {
    Pty pty;
    // The shell's modes turn Enter into LF as the keys are queued.
    termios cooked = ModesOf(pty.terminal());
    cooked.c_iflag |= ICRNL;
    cooked.c_lflag |= ICANON;
    tcsetattr(pty.terminal(), TCSANOW, &cooked);
    pty.Type("ab\rcd\r");
    auto keyboard = MakeTerminalKeyboard(OpenTerminalSession(pty.terminal(), pty.terminal()));
    // In raw mode an LF is Ctrl-J, which the editor ignores.
    pty.Type("\ne\r");
    const Key expected[] = {Key::Byte('a'), Key::Byte('b'), Key::Byte(13), Key::Byte('c'), Key::Byte('d'),
                            Key::Byte(13),  Key::Byte(10),  Key::Byte('e'), Key::Byte(13)};
    for (const Key& key : expected) EXPECT_EQ(keyboard->Next(), key);
  });
}

TEST_F(TerminalKeyboardTest, ReadsKeysThroughTheDecoder) {
  WithinDeadline([] {
    Pty pty;
    auto keyboard = MakeTerminalKeyboard(OpenTerminalSession(pty.terminal(), pty.terminal()));
    // Enter stays CR, and Ctrl-C and Ctrl-\ stay bytes in raw mode.
    pty.Type("a\x1b[1;5D\r\x03\x1c\x7f");
    const Key expected[] = {Key::Byte('a'), Key::Special(SpecialKey::kCtrlLeft), Key::Byte(13),
                            Key::Byte(3), Key::Byte(0x1c), Key::Byte(8)};
    for (const Key& key : expected) EXPECT_EQ(keyboard->Next(), key);

    // A lone ESC is the Esc key once its wait is over.
    pty.Type("\x1b");
    EXPECT_EQ(keyboard->Next(), Key::Byte(27));
  });
}

TEST_F(TerminalKeyboardTest, DiscardDropsKeysAlreadyRead) {
  WithinDeadline([] {
    Pty pty;
    auto keyboard = MakeTerminalKeyboard(OpenTerminalSession(pty.terminal(), pty.terminal()));
    pty.Type("ab\x1b[");
    EXPECT_EQ(keyboard->Next(), Key::Byte('a'));
    keyboard->Discard();
    pty.Type("c");
    EXPECT_EQ(keyboard->Next(), Key::Byte('c'));
  });
}

// SIGPIPE among them: sent from outside, it ends the wait as the others do.
TEST_F(TerminalKeyboardTest, StopSignalEndsTheWaitAndTheKeyboardPutsTheModesBack) {
  for (const int signal : {SIGTERM, SIGPIPE}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      Pty pty;
      const termios original = ModesOf(pty.terminal());
      InstallStopSignals();
      auto keyboard = MakeTerminalKeyboard(OpenTerminalSession(pty.terminal(), pty.terminal()));
      if (write(ready[1], "r", 1) != 1) _exit(3);
      const std::optional<Key> key = keyboard->Next();
      if (key.has_value() || PendingSignal() != signal) _exit(1);
      // The modes stay raw until the keyboard puts them back, at the end
      // of the orderly stop.
      if (SameModes(ModesOf(pty.terminal()), original)) _exit(2);
      keyboard.reset();
      _exit(SameModes(ModesOf(pty.terminal()), original) ? 0 : 2);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal);
    EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(signal);
  }
}

// A stop signal while the program works: the orderly stop writes and closes
// the files (slow here) with the keys still raw, so that keys typed
// meanwhile neither show on the screen nor wait as a line for the shell,
// and puts the modes back only then. A second signal (the sender insists)
// puts them back at once, since the stop may yet be cut short.
TEST_F(TerminalKeyboardTest, TheModesComeBackAfterTheFilesAreClosed) {
  for (const int signals : {1, 2}) {
    const testing::ChildEnd end = testing::InChild([signals] {
      Pty pty;
      const termios original = ModesOf(pty.terminal());
      InstallStopSignals();
      auto session = OpenTerminalSession(pty.terminal(), pty.terminal());
      auto keyboard = MakeTerminalKeyboard(session);
      auto display = MakeTerminalDisplay(session);
      bool rawWhileClosing = false;
      bool echoed = false;
      RunHooks hooks;
      hooks.pendingSignal = [] { return PendingSignal(); };
      hooks.closeFiles = [&] {
        for (int more = 1; more < signals; ++more) kill(getpid(), SIGTERM);
        pty.Output();
        pty.Type("abc");
        usleep(100 * 1000);  // a slow disk
        rawWhileClosing = !SameModes(ModesOf(pty.terminal()), original);
        echoed = testing::TextOf(pty.Output()).find("abc") != std::string::npos;
      };
      const RunOutcome outcome = RunProgramWith(
          "TEST",
          [] {
            PrintLine("Creating New Index Files..");
            kill(getpid(), SIGTERM);
            PrintLine("one more entry");
          },
          std::move(display), std::move(keyboard), hooks);
      if (outcome.signal != SIGTERM) return 1;
      if (rawWhileClosing != (signals == 1) || echoed != (signals == 2)) return 2;
      return SameModes(ModesOf(pty.terminal()), original) ? 0 : 3;
    });
    ASSERT_EQ(end.signal, 0) << signals << " signal(s)";
    EXPECT_EQ(end.status, 0) << signals << " signal(s)"
                             << " (1: not ended by the signal, 2: the modes while the files were"
                                " closed, 3: not put back at the end)";
  }
}

// SIGTSTP at the key wait: the modes as they were while the program is
// stopped, raw again once it goes on, and the wait goes on for its key. The
// child is a process group of its own, which its parent (a shell, here the
// test) would continue; the system refuses to stop one that nobody would.
TEST_F(TerminalKeyboardTest, StopAsAJobGivesTheModesBackUntilItGoesOn) {
  WithinDeadline([] {
    Pty pty;
    const termios original = ModesOf(pty.terminal());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that failed does not leave it waiting
      setpgid(0, 0);
      auto keyboard = MakeTerminalKeyboard(OpenTerminalSession(pty.terminal(), pty.terminal()));
      if (write(ready[1], "r", 1) != 1) _exit(3);
      const std::optional<Key> key = keyboard->Next();
      _exit(key == Key::Byte('a') ? 0 : 1);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const termios raw = ModesOf(pty.terminal());
    ASSERT_FALSE(SameModes(raw, original));
    kill(child, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    EXPECT_TRUE(SameModes(ModesOf(pty.terminal()), original));
    kill(child, SIGCONT);
    while (!SameModes(ModesOf(pty.terminal()), raw)) usleep(1000);
    pty.Type("a");
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(ready[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "(1: not the key typed after, 3: no start)";
  });
}

}  // namespace
}  // namespace corvane
