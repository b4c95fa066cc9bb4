// The terminal backends on a pseudo-terminal, the test playing the terminal.
#include "common/console/terminal.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "common/console/signals.h"
#include "common/testing/pty.h"

namespace corvane {
namespace {

using testing::Pty;

// The printable text in terminal output, escape sequences and control bytes
// left out.
std::string TextOf(std::string_view output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto c = static_cast<unsigned char>(output[i]);
    if (c == 0x1b && i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
    } else if (c == 0x1b) {
      // ESC, any intermediate bytes, one final byte (ESC M, ESC 7, ESC ( B)
      ++i;
      while (i < output.size() && output[i] >= 0x20 && output[i] <= 0x2F) ++i;
    } else if (c >= 0x20) {
      text += static_cast<char>(c);
    }
  }
  return text;
}

termios ModesOf(int fd) {
  termios modes{};
  tcgetattr(fd, &modes);
  return modes;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

// The terminal descriptions are read once per process: every test here plays
// an xterm, so that they agree whichever runs first.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TERM", "xterm", 1); }
};

using TerminalKeyboardTest = TerminalTest;
using TerminalDisplayTest = TerminalTest;

TEST_F(TerminalKeyboardTest, RawWhileItLivesAndRestoredAfter) {
  Pty pty;
  const termios original = ModesOf(pty.terminal());
  {
    auto keyboard = MakeTerminalKeyboard(pty.terminal());
    const termios raw = ModesOf(pty.terminal());
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_TRUE(keyboard->IsTerminal());
  }
  EXPECT_TRUE(SameModes(ModesOf(pty.terminal()), original));

  auto keyboard = MakeTerminalKeyboard(pty.terminal());
  keyboard->Finish();
  EXPECT_TRUE(SameModes(ModesOf(pty.terminal()), original));
}

TEST_F(TerminalKeyboardTest, ReadsKeysThroughTheDecoder) {
  Pty pty;
  auto keyboard = MakeTerminalKeyboard(pty.terminal());
  // Enter stays CR and Ctrl-C stays a byte in raw mode.
  pty.Type("a\x1b[1;5D\r\x03\x7f");
  const Key expected[] = {Key::Byte('a'), Key::Special(SpecialKey::kCtrlLeft), Key::Byte(13),
                          Key::Byte(3), Key::Byte(8)};
  for (const Key& key : expected) EXPECT_EQ(keyboard->Next(), key);

  // A lone ESC is the Esc key once its wait is over.
  pty.Type("\x1b");
  EXPECT_EQ(keyboard->Next(), Key::Byte(27));
}

TEST_F(TerminalKeyboardTest, DiscardDropsKeysAlreadyRead) {
  Pty pty;
  auto keyboard = MakeTerminalKeyboard(pty.terminal());
  pty.Type("ab\x1b[");
  EXPECT_EQ(keyboard->Next(), Key::Byte('a'));
  keyboard->Discard();
  pty.Type("c");
  EXPECT_EQ(keyboard->Next(), Key::Byte('c'));
}

TEST_F(TerminalKeyboardTest, StopSignalEndsTheWaitWithTheModesBack) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    Pty pty;
    const termios original = ModesOf(pty.terminal());
    InstallStopSignals();
    auto keyboard = MakeTerminalKeyboard(pty.terminal());
    if (write(ready[1], "r", 1) != 1) _exit(3);
    const std::optional<Key> key = keyboard->Next();
    if (key.has_value() || PendingSignal() != SIGTERM) _exit(1);
    // The handler put the modes back already; the keyboard's own restore
    // then changes nothing.
    if (!SameModes(ModesOf(pty.terminal()), original)) _exit(2);
    keyboard.reset();
    _exit(SameModes(ModesOf(pty.terminal()), original) ? 0 : 2);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TerminalDisplayTest, LearnsTheCursorAndKeepsKeysTypedMeanwhile) {
  Pty pty;
  auto keyboard = MakeTerminalKeyboard(pty.terminal());
  auto display = MakeTerminalDisplay(pty.terminal());
  // Keys typed before the program asked, and the terminal's answer.
  pty.Type("xy\x1b[12;5R");
  EXPECT_EQ(display->StartCursor(), std::make_pair(12, 5));
  EXPECT_NE(pty.Output().find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(keyboard->Next(), Key::Byte('x'));
  EXPECT_EQ(keyboard->Next(), Key::Byte('y'));
}

TEST_F(TerminalDisplayTest, CursorRowBelowTheTopAreaEndsTheArea) {
  // A cursor on terminal row 40 of 50: the area is rows 16 to 40, the
  // cursor on its last row.
  Pty pty;
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 100;
  ioctl(pty.terminal(), TIOCSWINSZ, &size);
  auto keyboard = MakeTerminalKeyboard(pty.terminal());
  auto display = MakeTerminalDisplay(pty.terminal());
  pty.Type("\x1b[40;3R");
  EXPECT_EQ(display->StartCursor(), std::make_pair(25, 3));
}

TEST_F(TerminalDisplayTest, NoAnswerMeansTheTopLeftCorner) {
  Pty pty;
  auto keyboard = MakeTerminalKeyboard(pty.terminal());
  auto display = MakeTerminalDisplay(pty.terminal());
  EXPECT_EQ(display->StartCursor(), std::make_pair(1, 1));
}

// A display on a pseudo-terminal whose cursor was on `row`, column 1 when
// the run started, and the screen model started there, output so far read.
struct StartedDisplay {
  explicit StartedDisplay(int row) {
    pty.Type("\x1b[" + std::to_string(row) + ";1R");
    const auto [startRow, startColumn] = display->StartCursor();
    pty.Output();
    screen.Start(startRow, startColumn);
  }
  Pty pty;
  std::unique_ptr<Keyboard> keyboard = MakeTerminalKeyboard(pty.terminal());
  std::unique_ptr<Display> display = MakeTerminalDisplay(pty.terminal());
  Screen screen;
};

TEST_F(TerminalDisplayTest, DrawsOnlyWhatTheProgramWroteAndOnlyOnce) {
  StartedDisplay started(12);
  auto& [pty, keyboard, display, screen] = started;
  screen.PrintText("abc");
  display->Refresh(screen, CursorShape::kHidden);
  const std::string first = pty.Output();
  EXPECT_EQ(TextOf(first), "abc");
  // Colours or boldness the shell left set are turned off before the text.
  const auto reset = std::min(first.find("\x1b[m"), first.find("\x1b[0m"));
  EXPECT_LT(reset, first.find("abc")) << first;

  // Nothing changed: nothing to write.
  display->Refresh(screen, CursorShape::kHidden);
  EXPECT_EQ(pty.Output(), "");

  // Only the changed cell goes out again.
  screen.PlaceCursor(12, 2);
  screen.Write("X");
  display->Refresh(screen, CursorShape::kHidden);
  EXPECT_EQ(TextOf(pty.Output()), "X");
}

TEST_F(TerminalDisplayTest, EveryBeepSoundsUpToAFewPerRefresh) {
  StartedDisplay started(5);
  auto& [pty, keyboard, display, screen] = started;
  for (const int beeps : {2, 7}) {
    for (int i = 0; i < beeps; ++i) display->Beep();
    display->Refresh(screen, CursorShape::kHidden);
    const std::string out = pty.Output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), std::min(beeps, 3)) << beeps;
  }
}

TEST_F(TerminalDisplayTest, CursorShownOnlyWhileEditingAndPutBackAtTheEnd) {
  StartedDisplay started(3);
  auto& [pty, keyboard, display, screen] = started;
  screen.PrintText("Name? ");

  struct Step {
    CursorShape shape;
    std::vector<const char*> expected;  // sequences the step must send
  };
  const Step steps[] = {
      {CursorShape::kHidden, {"\x1b[?25l"}},
      {CursorShape::kUnderline, {"\x1b[3 q", "\x1b[?25h"}},  // overwrite: underline
      {CursorShape::kBlock, {"\x1b[1 q"}},                   // insert: block
      {CursorShape::kHidden, {"\x1b[?25l"}},
      {CursorShape::kBlock, {"\x1b[?25h"}},
  };
  for (const Step& step : steps) {
    display->Refresh(screen, step.shape);
    const std::string output = pty.Output();
    for (const char* expected : step.expected) {
      EXPECT_NE(output.find(expected), std::string::npos) << static_cast<int>(step.shape);
    }
  }

  // The end: the terminal's own shape and a visible cursor, on a line of
  // its own below the text.
  display->Finish(screen);
  const std::string end = pty.Output();
  EXPECT_NE(end.find("\x1b[2 q"), std::string::npos);
  EXPECT_NE(end.find("\r\n"), std::string::npos);
  EXPECT_EQ(end.substr(end.size() - 6), "\x1b[?25h");
}

}  // namespace
}  // namespace corvane
