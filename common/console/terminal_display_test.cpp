// The terminal display on a pseudo-terminal, the test playing the terminal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <vector>

#include "common/console/terminal.h"
#include "common/console/terminal_test_support.h"
#include "common/testing/pty.h"

namespace corvane {
namespace {

using testing::Pty;
using testing::TextOf;
using TerminalDisplayTest = testing::TerminalTest;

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
