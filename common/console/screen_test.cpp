/*
 * Exercises the text screen model by driving it through its public operations and reading back
 * rows, cursor, window and recorded scrolls. Most tests first fill each row with its own letter,
 * so a row that moved, stayed or was blanked can be told from its content alone. Placement and
 * control bytes run as tables of named cases through one parameterized body each; the remaining
 * tests walk a single scenario in order. Rows and columns count from 1 in calls to the screen,
 * while offsets into row strings count from 0.
 */
#include "common/console/screen.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::string Blanks(std::size_t count) { return std::string(count, ' '); }

// A row's bytes without the blanks at its end.
std::string Trimmed(const Screen& screen, int row) {
  std::string text = screen.RowText(row);
  // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
  // string is erased and the result is empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Every row filled with its own letter, so that moved rows show.
void FillRows(Screen& screen) {
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      // Row 1 becomes 'A' and row 25 'Y'. Put neither moves the cursor nor scrolls, so filling
      // leaves the cursor, the window and the scroll list as they were.
      screen.Put(row, column, static_cast<std::uint8_t>('A' + row - 1));
    }
  }
}

std::string RowOf(char letter) { return std::string(Screen::kColumns, letter); }

TEST(Screen, StartsBlankAtTheTopLeftWithTheWindowAboveTheLastRow) {
  const Screen screen;
  for (int row = 1; row <= Screen::kRows; ++row) EXPECT_EQ(screen.RowText(row), Blanks(80)) << row;
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.WindowTop(), 1);
  // The starting window stops at row 24 even with no labels shown; ResetWindow, in contrast,
  // extends it to 25.
  EXPECT_EQ(screen.WindowBottom(), 24);
  EXPECT_FALSE(screen.FunctionKeyLine());
}

// One print from row 5 at `column`: `length` bytes of 'x', then the cursor expected afterwards. An
// end column of 80 can mean a full row whose wrap is still waiting.
struct Placement {
  const char* name;
  int column;
  std::size_t length;
  bool line;  // PrintLine rather than PrintText
  int endRow;
  int endColumn;
};

// Shown by name in test listings, not as the bytes of the case.
void PrintTo(const Placement& c, std::ostream* os) { *os << c.name; }

class PlacementRule : public ::testing::TestWithParam<Placement> {};

TEST_P(PlacementRule, TextStartsWhereItFits) {
  const Placement& p = GetParam();
  Screen screen;
  screen.PlaceCursor(5, p.column);
  const std::string text(p.length, 'x');
  if (p.line) {
    screen.PrintLine(text);
  } else {
    screen.PrintText(text);
  }
  EXPECT_EQ(screen.CursorRow(), p.endRow);
  EXPECT_EQ(screen.CursorColumn(), p.endColumn);
  // With no 'x' on the screen, find would give npos and substr would throw, so the empty case ends
  // after the cursor checks.
  if (p.length == 0) return;
  // Every byte of the text is on the screen, in order, from where it began.
  std::string shown;
  // Joining rows 5 to 7 makes a wrapped text contiguous. For 100 bytes from column 2, row 5 stays
  // blank, row 6 holds 80 and row 7 holds 20, so the run starts at offset 80 and ends before 180.
  for (int row = 5; row <= 7; ++row) shown += screen.RowText(row);
  const std::size_t start = shown.find('x');
  EXPECT_EQ(shown.substr(start, p.length), text);
  EXPECT_EQ(shown.find_first_not_of('x', start), start + p.length);
}

// The row has 81 - column places left: 21 at column 60, so 21 bytes stay and 30 move down. From
// column 1 a text is never moved, however long.
INSTANTIATE_TEST_SUITE_P(
    Screen, PlacementRule,
    ::testing::Values(
        // 30 bytes in column 60 do not fit the 21 left: the next row.
        Placement{"ThirtyAtSixtyMovesDown", 60, 30, false, 6, 31},
        Placement{"TwentyOneAtSixtyStays", 60, 21, false, 5, 80},
        // A text longer than a row wraps from column 1 onwards.
        Placement{"HundredFillsARowAndLeavesTwenty", 1, 100, false, 6, 21},
        Placement{"LongTextNotInColumnOneStartsOnNextRow", 2, 100, false, 7, 21},
        // Exactly 80 bytes and a line end: the cursor on the next row, no
        // empty row between.
        Placement{"EightyBytesLineLeavesNoEmptyRow", 1, 80, true, 6, 1},
        Placement{"EmptyLineOnlyEndsTheLine", 40, 0, true, 6, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Screen, PlacementCountsFromTheCursorRowStart) {
  Screen screen;
  screen.PlaceCursor(5, 60);
  screen.PrintText(std::string(30, 'x'));
  // The rule ends the line before the first byte is written, so nothing of the text may remain on
  // row 5.
  EXPECT_EQ(Trimmed(screen, 5), "");
  // The 30 bytes from column 1, and a blank after them.
  std::string expected(31, 'x');
  expected.back() = ' ';
  EXPECT_EQ(screen.RowText(6).substr(0, 31), expected);
}

TEST(Screen, WrapAfterColumnEightyWaitsForTheNextByte) {
  Screen screen;
  screen.PlaceCursor(3, 1);
  screen.Write(std::string(80, 'a'));
  // After 80 bytes the cursor still reports row 3, column 80, and only the flag tells this from a
  // cursor placed there. The next byte first moves to row 4, column 1, which leaves the cursor in
  // column 2.
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 80);
  EXPECT_TRUE(screen.WrapPending());
  screen.Write("b");
  EXPECT_EQ(screen.At(4, 1).byte, 'b');
  EXPECT_EQ(screen.CursorColumn(), 2);
}

// Runs of plain bytes go into the cells together; a text written at once
// must leave the screen as its bytes written one at a time do: across the
// wrap after column 80, around control bytes and through scrolling.
TEST(Screen, ATextAtOnceActsAsItsBytesOneByOne) {
  std::string mixed;
  for (int i = 0; i < 300; ++i) mixed += static_cast<char>('a' + i % 26);
  const std::string controls = {kControlTab, kControlReturn, kControlLeft, kControlBeep, kControlLineFeed};
  // The remainder of the position picks the control byte: 5, 80 and 250 become tabs, 79 a line
  // feed and 161 a return. Those at 79 and 80 fall around the end of a full row when writing
  // starts in column 1.
  for (std::size_t at : {5u, 79u, 80u, 161u, 250u}) mixed[at] = controls[at % 5];
  const std::string moves = {'a', 'b', kControlRight, kControlRight, kControlUp};
  for (const std::string& text : {std::string(200, 'x'), mixed, moves + std::string(90, 'y')}) {
    // The window is rows 8 to 17, so the starts differ in how much they scroll. The 200 plain
    // bytes from (10, 1) end on row 12 without scrolling; from (15, 70) they fill 11 + 80 + 80
    // places and scroll once for the last 29; from (16, 80) they scroll twice.
    for (const auto& [row, column] : {std::pair{10, 1}, std::pair{15, 70}, std::pair{16, 80}}) {
      Screen atOnce;
      Screen oneByOne;
      for (Screen* screen : {&atOnce, &oneByOne}) {
        FillRows(*screen);
        ASSERT_TRUE(screen->SetWindow(8, 17));
        ASSERT_TRUE(screen->Locate(row, column));
      }
      const int beeps = atOnce.Write(text);
      int beepsOneByOne = 0;
      for (char byte : text) beepsOneByOne += oneByOne.Write(std::string_view(&byte, 1));
      EXPECT_EQ(beeps, beepsOneByOne);
      for (int r = 1; r <= Screen::kRows; ++r) {
        for (int c = 1; c <= Screen::kColumns; ++c) {
          // ASSERT stops at the first differing cell; EXPECT could report up to 2000 of them for
          // one fault.
          ASSERT_EQ(atOnce.At(r, c), oneByOne.At(r, c)) << "from " << row << "," << column << " at " << r << "," << c;
        }
      }
      EXPECT_EQ(atOnce.CursorRow(), oneByOne.CursorRow());
      EXPECT_EQ(atOnce.CursorColumn(), oneByOne.CursorColumn());
      EXPECT_EQ(atOnce.WrapPending(), oneByOne.WrapPending());
      // Equal cells are not enough: a display replays the scrolls, so their number, ranges and
      // order must match too.
      EXPECT_EQ(atOnce.TakeScrolls(), oneByOne.TakeScrolls());
    }
  }
}

TEST(Screen, WindowOfRowsEightToSeventeenScrollsAlone) {
  Screen screen;
  FillRows(screen);
  ASSERT_TRUE(screen.SetWindow(8, 17));
  ASSERT_TRUE(screen.Locate(17, 1));
  screen.PrintLine("new");
  for (int row = 1; row <= 7; ++row) EXPECT_EQ(screen.RowText(row), RowOf('A' + row - 1)) << row;
  // Each of these rows now shows the letter of the row below it: row 8 holds 'I', and its own 'H'
  // has scrolled away.
  for (int row = 8; row <= 15; ++row) EXPECT_EQ(screen.RowText(row), RowOf('A' + row)) << row;
  // The text went over the start of row 17, filled with 'Q', before the line end scrolled it up to
  // row 16.
  EXPECT_EQ(screen.RowText(16), "new" + RowOf('Q').substr(3));
  EXPECT_EQ(screen.RowText(17), Blanks(80));
  for (int row = 18; row <= 25; ++row) EXPECT_EQ(screen.RowText(row), RowOf('A' + row - 1)) << row;
  EXPECT_EQ(screen.CursorRow(), 17);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.TakeScrolls(), (std::vector<ScrollEvent>{{8, 17}}));
  // The first call handed over the list and emptied it, so a scroll is not replayed twice.
  EXPECT_TRUE(screen.TakeScrolls().empty());
}

// Row 25 lies outside the starting window of rows 1 to 24. The line end there scrolls the window
// and brings the cursor back to row 24, while row 25 keeps its text and the 'z' just written.
TEST(Screen, LineEndOnLastRowBelowTheWindowScrollsTheWindow) {
  Screen screen;
  FillRows(screen);
  ASSERT_TRUE(screen.Locate(25, 1));
  screen.PrintLine("z");
  EXPECT_EQ(screen.CursorRow(), 24);
  std::string last = RowOf('Y');
  last[0] = 'z';
  EXPECT_EQ(screen.RowText(25), last);
  EXPECT_EQ(screen.TakeScrolls(), (std::vector<ScrollEvent>{{1, 24}}));
}

struct ControlCase {
  const char* name;
  std::string bytes;
  int row, column;        // cursor afterwards, from (10, 5) in window 5..15
  std::string rowTen;     // row 10 afterwards, blanks at its end dropped
  int beeps;
};

// Shown by name in test listings, not as the bytes of the case.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlBytes : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlBytes, ActInsteadOfShowing) {
  const ControlCase& c = GetParam();
  Screen screen;
  FillRows(screen);
  ASSERT_TRUE(screen.SetWindow(5, 15));
  // Row 10 is cleared of its letters so that it afterwards shows only what the case wrote, with
  // leading blanks for the columns before 5.
  for (int column = 1; column <= 80; ++column) screen.Put(10, column, ' ');
  ASSERT_TRUE(screen.Locate(10, 5));
  EXPECT_EQ(screen.Write(c.bytes), c.beeps);
  EXPECT_EQ(screen.CursorRow(), c.row);
  EXPECT_EQ(screen.CursorColumn(), c.column);
  EXPECT_EQ(Trimmed(screen, 10), c.rowTen);
}

// Starting from column 5, a tab goes to column 9 and the 'x' there leaves the cursor in 10; from
// column 9 it goes on to 17. The repeated moves overshoot on purpose: 12 steps down from row 10
// stop at 15. The glyph case gives explicit lengths because its bytes include a zero, which would
// otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Screen, ControlBytes,
    ::testing::Values(
        ControlCase{"BellBeepsOnly", "a\ab", 10, 7, "    ab", 1},
        ControlCase{"TabToNextEightKPlusOne", "\tx", 10, 10, "        x", 0},
        ControlCase{"TabFromColumnNine", "xxxx\tx", 10, 18, "    xxxx        x", 0},
        ControlCase{"LineFeedEndsTheLine", "a\nb", 11, 2, "    a", 0},
        ControlCase{"CarriageReturnEndsTheLine", "a\rb", 11, 2, "    a", 0},
        ControlCase{"ElevenGoesToWindowTop", {'a', kControlHome}, 5, 1, "    a", 0},
        ControlCase{"RightLeftUpDown",
                    {kControlRight, kControlRight, kControlLeft, kControlUp, kControlUp, 'x'}, 8, 7, "", 0},
        ControlCase{"DownStopsAtWindowBottom", std::string(12, kControlDown), 15, 5, "", 0},
        ControlCase{"UpStopsAtWindowTop", std::string(12, kControlUp), 5, 5, "", 0},
        ControlCase{"LeftStopsAtColumnOne", std::string(6, kControlLeft), 10, 1, "", 0},
        ControlCase{"OtherControlBytesAreGlyphs", std::string("\x01\x08\x1b\x00\x7f", 5), 10, 10,
                    std::string("    \x01\x08\x1b\x00\x7f", 9), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Screen, FormFeedAndClearBlankTheWindowOnly) {
  Screen screen;
  FillRows(screen);
  ASSERT_TRUE(screen.SetWindow(5, 15));
  ASSERT_TRUE(screen.Locate(10, 5));
  screen.Write("\f");
  EXPECT_EQ(screen.CursorRow(), 5);
  EXPECT_EQ(screen.CursorColumn(), 1);
  // Rows 4 and 16 border the window, so their letters show that clearing did not reach past either
  // edge.
  EXPECT_EQ(screen.RowText(4), RowOf('D'));
  for (int row = 5; row <= 15; ++row) EXPECT_EQ(screen.RowText(row), Blanks(80));
  EXPECT_EQ(screen.RowText(16), RowOf('P'));
}

TEST(Screen, RangeRules) {
  Screen screen;
  ASSERT_TRUE(screen.SetWindow(8, 17));
  EXPECT_FALSE(screen.Locate(19, 1));
  EXPECT_FALSE(screen.Locate(7, 1));
  EXPECT_FALSE(screen.Locate(8, 0));
  EXPECT_FALSE(screen.Locate(8, 81));
  // Both limits are inclusive: the window's bottom row and column 80 are accepted.
  EXPECT_TRUE(screen.Locate(17, 80));
  EXPECT_TRUE(screen.Locate(25, 1));  // the last row, while no labels are shown

  EXPECT_FALSE(screen.SetWindow(0, 5));
  EXPECT_FALSE(screen.SetWindow(6, 5));
  EXPECT_FALSE(screen.SetWindow(1, 26));
  EXPECT_EQ(screen.WindowTop(), 8);  // refusals change nothing
  EXPECT_TRUE(screen.SetWindow(25, 25));
  EXPECT_TRUE(screen.SetWindow(3, 3));
  // Setting a window also moves the cursor to its top row, column 1; here it comes from row 25.
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST(Screen, ResetWindowMovesTheCursorHomeWithoutClearing) {
  Screen screen;
  FillRows(screen);
  ASSERT_TRUE(screen.SetWindow(8, 17));
  screen.ResetWindow();
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.WindowBottom(), 25);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen.RowText(row), RowOf('A' + row - 1));
}

TEST(Screen, FunctionKeyLineTakesTheLastRowWhileShown) {
  Screen screen;
  FillRows(screen);
  // Widens the window to row 25 first, so that showing the labels has a row to take away and
  // hiding them one to give back.
  screen.ResetWindow();
  ASSERT_TRUE(screen.ToggleFunctionKeyLine());
  EXPECT_TRUE(screen.FunctionKeyLine());
  // Each label takes 8 columns, so ten of them fill the 80: "1" is at offset 0, "2" at 8, "3" at
  // 16 and "10" at 72.
  EXPECT_EQ(screen.RowText(25).substr(0, 18), "1       2       3 ");
  EXPECT_EQ(screen.RowText(25).substr(72), "10      ");
  EXPECT_EQ(screen.WindowBottom(), 24);
  EXPECT_FALSE(screen.Locate(25, 1));
  EXPECT_FALSE(screen.SetWindow(1, 25));
  ASSERT_TRUE(screen.Locate(24, 1));
  screen.PrintLine("x");  // scrolls rows 1 to 24, not the labels
  EXPECT_EQ(screen.TakeScrolls(), (std::vector<ScrollEvent>{{1, 24}}));
  EXPECT_EQ(screen.RowText(25).substr(0, 2), "1 ");

  ASSERT_TRUE(screen.ToggleFunctionKeyLine());
  // The saved row comes back with its 'Y's: the scroll while the labels were shown covered rows 1
  // to 24 only.
  EXPECT_EQ(screen.RowText(25), RowOf('Y'));
  EXPECT_EQ(screen.WindowBottom(), 25);
  EXPECT_TRUE(screen.Locate(25, 1));
}

TEST(Screen, FunctionKeyLineMovesACursorOffTheLastRow) {
  Screen screen;
  FillRows(screen);
  screen.ResetWindow();
  ASSERT_TRUE(screen.Locate(25, 3));
  ASSERT_TRUE(screen.ToggleFunctionKeyLine());
  EXPECT_EQ(screen.CursorRow(), 24);
  EXPECT_EQ(screen.RowText(24), RowOf('Y'));  // the last row's text moved up
  ASSERT_TRUE(screen.ToggleFunctionKeyLine());
  // The scroll that moved the cursor up ran before the last row was saved, so what hiding puts
  // back is the blank row it left, not the 'Y's now on row 24.
  EXPECT_EQ(screen.RowText(25), Blanks(80));

  ASSERT_TRUE(screen.SetWindow(25, 25));
  EXPECT_FALSE(screen.ToggleFunctionKeyLine());  // nothing would be left to print in
  EXPECT_FALSE(screen.FunctionKeyLine());
}

}  // namespace
}  // namespace corvane
