// The painter, as strings: what each change of the model makes it send to
// a terminal that already shows the model as it was.
#include "common/console/terminal/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace corvane::terminal {
namespace {

// The xterm sequences of a default value, with left and right margins.
Capabilities WithMargins() {
  Capabilities capabilities;
  capabilities.marginsOf = "\x1b[?69h\x1b[%i%p1%d;%p2%ds";
  capabilities.clearMargins = "\x1b[?69l";
  return capabilities;
}

// A terminal that cannot delete or insert lines (a VT100).
Capabilities WithoutLineEdits() {
  Capabilities capabilities;
  capabilities.deleteLinesOf.clear();
  capabilities.insertLinesOf.clear();
  return capabilities;
}

std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Rows 8 to 17 made the window, rows 8 to 16 printed, the cursor on row 17.
void NineRowsInAWindow(Screen& screen, Painter&) {
  screen.SetWindow(8, 17);
  for (int i = 1; i <= 9; ++i) screen.PrintLine("row " + std::to_string(i));
}

void Nothing(Screen&, Painter&) {}

TEST(TerminalPainter, SendsWhatEachChangeOfTheModelNeeds) {
  using Change = std::function<void(Screen&, Painter&)>;
  struct Case {
    const char* name;
    int lines, columns;       // the terminal's
    Change before;            // drawn already, with the cursor as `beforeShape`
    CursorShape beforeShape;
    Change change;
    CursorShape shape;
    std::string expected;
    Capabilities capabilities = {};
  };
  const CursorShape hidden = CursorShape::kHidden;
  const CursorShape underline = CursorShape::kUnderline;
  const Case cases[] = {
      {"a row written: one move, then its bytes", 25, 80, Nothing, hidden,
       [](Screen& s, Painter&) { s.PlaceCursor(3, 1); s.Write("Hello"); }, hidden, "\x1b[3;1HHello"},
      {"two runs on a row: a move between them", 25, 80, Nothing, hidden,
       [](Screen& s, Painter&) { s.Put(4, 1, 'a'); s.Put(4, 2, 'b'); s.Put(4, 10, 'c'); }, hidden,
       "\x1b[4;1Hab\x1b[4;10Hc"},
      {"a cell written as the terminal shows it: nothing", 25, 80, Nothing, hidden,
       [](Screen& s, Painter&) { s.Put(5, 5, ' '); }, hidden, ""},
      {"a scroll replayed in the window's region; only the new row drawn", 25, 80, NineRowsInAWindow,
       hidden, [](Screen& s, Painter&) { s.PrintLine("row 10"); }, hidden,
       "\x1b[8;17r\x1b[8;1H\x1b[1M\x1b[1;25r\x1b[16;1Hrow\x1b[16;5H10"},  // its blank was blank
      {"three scrolls of a window in one", 25, 80, NineRowsInAWindow, hidden,
       [](Screen& s, Painter&) { for (const char* row : {"row 10", "row 11", "row 12"}) s.PrintLine(row); },
       hidden, "\x1b[8;17r\x1b[8;1H\x1b[3M\x1b[1;25r\x1b[14;1Hrow\x1b[14;5H10\x1b[15;1Hrow\x1b[15;5H11\x1b[16;1Hrow\x1b["
       "16;5H12"},
      {"a wider terminal without margins: the window's rows drawn by difference", 25, 100,
       NineRowsInAWindow, hidden, [](Screen& s, Painter&) { s.PrintLine("row 10"); }, hidden,
       "\x1b[8;5H2\x1b[9;5H3\x1b[10;5H4\x1b[11;5H5\x1b[12;5H6\x1b[13;5H7\x1b[14;5H8\x1b[15;5H9\x1b[16;5H10"},
      {"no line deletion: the window's rows drawn by difference, no line feed", 25, 80, NineRowsInAWindow,
       hidden, [](Screen& s, Painter&) { s.PrintLine("row 10"); }, hidden,
       "\x1b[8;5H2\x1b[9;5H3\x1b[10;5H4\x1b[11;5H5\x1b[12;5H6\x1b[13;5H7\x1b[14;5H8\x1b[15;5H9\x1b[16;5H10",
       WithoutLineEdits()},
      {"a wider terminal with margins: the scroll between them", 25, 100, NineRowsInAWindow, hidden,
       [](Screen& s, Painter&) { s.PrintLine("row 10"); }, hidden,
       "\x1b[?69h\x1b[1;80s\x1b[8;17r\x1b[8;1H\x1b[1M\x1b[1;25r\x1b[?69l\x1b[16;1Hrow\x1b[16;5H10", WithMargins()},
      {"a narrow terminal pans to the edited column: every cell again", 3, 40, Nothing, hidden,
       [](Screen& s, Painter&) { s.Put(1, 45, 'x'); s.PlaceCursor(1, 50); }, underline,
       "\x1b[1;1H" + Blanks(34) + "x" + Blanks(5) + "\x1b[2;1H" + Blanks(40) + "\x1b[3;1H" + Blanks(40) +
           "\x1b[1;40H\x1b[3 q\x1b[?25h"},
      {"and back to column 1 once the line is done", 3, 40,
       [](Screen& s, Painter&) { s.Write("abc"); s.PlaceCursor(1, 50); }, underline, Nothing, hidden,
       "\x1b[?25l\x1b[1;1Habc" + Blanks(37) + "\x1b[2;1H" + Blanks(40) + "\x1b[3;1H" + Blanks(40)},
      // The terminal may have rewrapped its lines at the new width: each row
      // is erased to its end, past column 80 too, and its text drawn again.
      {"a resize: every row erased and drawn again", 3, 40, [](Screen& s, Painter&) { s.Write("abc"); },
       hidden, [](Screen&, Painter& p) { p.Resize(4, 40); }, hidden,
       "\x1b[1;1H\x1b[Kabc\x1b[2;1H\x1b[K\x1b[3;1H\x1b[K\x1b[4;1H\x1b[K"},
      {"a resize to a wider terminal: the same", 2, 80, [](Screen& s, Painter&) { s.Write("abc"); }, hidden,
       [](Screen&, Painter& p) { p.Resize(2, 100); }, hidden, "\x1b[1;1H\x1b[Kabc\x1b[2;1H\x1b[K"},
      {"a short terminal follows the cursor's row: it scrolls", 3, 40, Nothing, hidden,
       [](Screen& s, Painter&) { s.Put(5, 1, 'z'); s.PlaceCursor(5, 2); }, hidden, "\x1b[1;1H\x1b[2M\x1b[3;1Hz"},
      {"and back up: lines inserted at its top", 3, 40, [](Screen& s, Painter&) { s.Put(5, 1, 'z'); s.PlaceCursor(5, 2); },
       hidden, [](Screen& s, Painter&) { s.Put(1, 1, 'a'); s.PlaceCursor(1, 2); }, hidden, "\x1b[1;1H\x1b[2La"},
      {"the cursor shown for a line: underline", 25, 80, Nothing, hidden,
       [](Screen& s, Painter&) { s.PlaceCursor(10, 7); }, underline, "\x1b[10;7H\x1b[3 q\x1b[?25h"},
      {"insert mode: a block", 25, 80, [](Screen& s, Painter&) { s.PlaceCursor(10, 7); }, underline,
       Nothing, CursorShape::kBlock, "\x1b[1 q"},
      {"the cursor hidden again", 25, 80, [](Screen& s, Painter&) { s.PlaceCursor(10, 7); }, underline,
       Nothing, hidden, "\x1b[?25l"},
      {"cells drawn while the cursor shows: hidden meanwhile", 25, 80,
       [](Screen& s, Painter&) { s.PlaceCursor(10, 7); }, underline,
       [](Screen& s, Painter&) { s.Put(10, 7, 'q'); }, underline, "\x1b[?25lq\x1b[10;7H\x1b[?25h"},
      {"progress after the line: hidden before its cells, and not shown again", 25, 80,
       [](Screen& s, Painter&) { s.PlaceCursor(10, 7); }, underline,
       [](Screen& s, Painter&) { s.PlaceCursor(11, 1); s.PrintText("Writing Record #1"); }, hidden,
       "\x1b[?25l\x1b[11;1HWriting\x1b[11;9HRecord\x1b[11;16H#1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    Painter painter(c.capabilities, false, c.lines, c.columns);
    painter.KnowUserStyle(2);
    painter.Place(c.lines, c.columns, std::make_pair(1, 1));
    c.before(screen, painter);
    painter.Paint(screen, screen.TakeScrolls(), c.beforeShape, 0);
    c.change(screen, painter);
    EXPECT_EQ(painter.Paint(screen, screen.TakeScrolls(), c.shape, 0), c.expected);
    // Painted: nothing more to send.
    EXPECT_EQ(painter.Paint(screen, screen.TakeScrolls(), c.shape, 0), "");
  }
}

// No row of a window may go into the terminal's history: each kind of
// terminal gets the scroll it keeps nothing of, or the rows drawn again.
TEST(TerminalPainter, AWindowScrollsTheWayTheTerminalKeepsNothingOfIt) {
  struct Case {
    const char* name;
    History history;
    int top, bottom;  // the window, on the terminal's rows 1 to 25
    std::string expected;
  };
  const std::string regionMiddle = "\x1b[8;17r\x1b[8;1H\x1b[1M\x1b[1;25r\x1b[16;1Hrow\x1b[16;5H10";
  const std::string regionTop = "\x1b[1;10r\x1b[1;1H\x1b[1M\x1b[1;25r\x1b[9;1Hrow\x1b[9;5H10";
  const std::string wholeScreen = "\x1b[1;1H\x1b[1M\x1b[24;1Hrow\x1b[24;5H25";
  const std::string drawnMiddle =
      "\x1b[8;5H2\x1b[9;5H3\x1b[10;5H4\x1b[11;5H5\x1b[12;5H6\x1b[13;5H7\x1b[14;5H8\x1b[15;5H9\x1b[16;5H10";
  const std::string drawnTop =
      "\x1b[1;5H2\x1b[2;5H3\x1b[3;5H4\x1b[4;5H5\x1b[5;5H6\x1b[6;5H7\x1b[7;5H8\x1b[8;5H9\x1b[9;5H10";
  const Case cases[] = {
      {"tmux, a window in the middle: lines deleted in its region", History::kFedOffTheTop, 8, 17, regionMiddle},
      {"tmux, a window at the top", History::kFedOffTheTop, 1, 10, regionTop},
      {"tmux, the whole screen: no region", History::kFedOffTheTop, 1, 25, wholeScreen},
      {"xterm, a window in the middle: lines deleted in its region", History::kDeletedAtTheTop, 8, 17,
       regionMiddle},
      {"xterm, a window at its first row: drawn again", History::kDeletedAtTheTop, 1, 10, drawnTop},
      {"GNU screen, a window in the middle: drawn again", History::kEveryScroll, 8, 17, drawnMiddle},
      {"GNU screen, a window at the top: drawn again", History::kEveryScroll, 1, 10, drawnTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capabilities capabilities;
    capabilities.history = c.history;
    Screen screen;
    Painter painter(capabilities, false, 25, 80);
    painter.Place(25, 80, std::make_pair(1, 1));
    // The window printed full but for its last row, then one line more.
    screen.SetWindow(c.top, c.bottom);
    const int rows = c.bottom - c.top + 1;
    for (int i = 1; i < rows; ++i) screen.PrintLine("row " + std::to_string(i));
    painter.Paint(screen, screen.TakeScrolls(), CursorShape::kHidden, 0);
    screen.PrintLine("row " + std::to_string(rows));
    EXPECT_EQ(painter.Paint(screen, screen.TakeScrolls(), CursorShape::kHidden, 0), c.expected);
  }
}

TEST(TerminalPainter, TheFirstPaintDrawsTheWholeAreaEveryBeepUpToAFew) {
  Screen screen;
  screen.Write("Hi");
  Painter painter(Capabilities{}, false, 2, 10);
  painter.Place(2, 10, std::make_pair(1, 1));
  // The cursor the shell left visible is hidden while the cells go out.
  EXPECT_EQ(painter.Paint(screen, {}, CursorShape::kHidden, 0),
            "\x1b[?25l\x1b[1;1HHi" + Blanks(8) + "\x1b[2;1H" + Blanks(10));
  for (const int beeps : {1, 2, Painter::kMostBeepsPerPaint + 4}) {
    EXPECT_EQ(painter.Paint(screen, {}, CursorShape::kHidden, beeps),
              std::string(static_cast<std::size_t>(std::min(beeps, Painter::kMostBeepsPerPaint)), '\a'))
        << beeps;
  }
}

TEST(TerminalPainter, PlacesTheAreaOnFreshRowsBelowTheShell) {
  struct Case {
    const char* name;
    int lines;
    std::optional<std::pair<int, int>> cursor;  // where the terminal said its cursor is
    std::string expected;
    int origin;  // the terminal row (0-based) that shows model row 1
  };
  const Case cases[] = {
      {"cursor in column 1: from its row", 50, std::make_pair(10, 1), "\x1b[m", 9},
      {"cursor after text: from the next row", 50, std::make_pair(10, 7), "\x1b[m", 10},
      {"low on the terminal: scrolled as far as needed", 50, std::make_pair(40, 3),
       "\x1b[m\x1b[50;1H" + std::string(15, '\n'), 25},
      {"no answer: as past the last row", 25, std::nullopt, "\x1b[m\x1b[25;1H" + std::string(25, '\n'), 0},
      {"a smaller terminal: all its rows", 20, std::make_pair(5, 1), "\x1b[m\x1b[20;1H\n\n\n\n", 0},
  };
  for (const Case& c : cases) {
    Painter painter(Capabilities{}, false, c.lines, 80);
    EXPECT_EQ(painter.Place(c.lines, 80, c.cursor), c.expected) << c.name;
    EXPECT_EQ(painter.view().origin, c.origin) << c.name;
  }
}

TEST(TerminalPainter, AResizeFindsTheAreaWhereTheTerminalMovedIt) {
  // The area on rows 1 to 25 of a 25-row terminal (or from row 19 of a
  // 43-row one, or all rows of a 15-row one: model rows 3 to 17), the
  // cursor shown at model row 17, column 7.
  struct Case {
    const char* name;
    int linesBefore;
    int lines;
    std::optional<std::pair<int, int>> cursor;  // where the terminal says its cursor is now
    int origin, top;
    int scrolled = 0;  // rows the terminal scrolls up for the area to fit
    int placedAt = 1;  // the terminal row the area was put on at the start
  };
  const Case cases[] = {
      {"taller, history pulled down: moved down with the cursor", 25, 43, std::make_pair(35, 7), 18, 1},
      {"taller, rows added below: where it was", 25, 43, std::make_pair(17, 7), 0, 1},
      {"taller, no answer: where it was", 25, 43, std::nullopt, 0, 1},
      {"rows pushed up into history, then taller again", 25, 30, std::make_pair(12, 7), 0, 1},
      {"shorter, its top rows pushed into history: from the row it shows first", 25, 20, std::make_pair(12, 7),
       0, 6},
      {"shorter, the rows below dropped: all its rows from the top", 25, 20, std::make_pair(17, 7), 0, 1},
      {"shorter, the shell's rows above: scrolled up into history", 43, 20, std::make_pair(20, 7), 0, 1, 3, 19},
      {"from a short terminal to a tall one: the rows it lacks below scrolled in", 15, 40,
       std::make_pair(40, 7), 15, 1, 8},
      {"rows dropped below, history pulled down: scrolled as far as needed", 20, 50, std::make_pair(47, 7),
       25, 1, 5},
      {"from a short terminal, rows added below: from the top", 15, 40, std::make_pair(15, 7), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.PlaceCursor(17, 7);
    Painter painter(Capabilities{}, false, c.linesBefore, 80);
    painter.Place(c.linesBefore, 80, std::make_pair(c.placedAt, 1));
    painter.Paint(screen, {}, CursorShape::kUnderline, 0);
    const std::string scroll =
        c.scrolled == 0 ? "" : "\x1b[" + std::to_string(c.lines) + ";1H" + std::string(c.scrolled, '\n');
    EXPECT_EQ(painter.Resize(c.lines, 80, c.cursor), scroll);
    EXPECT_EQ(painter.view().origin, c.origin);
    EXPECT_EQ(painter.view().top, c.top);
    EXPECT_EQ(painter.view().visible, std::min(c.lines, 25));
  }
}

// tmux rewraps at a new width: 60 columns make two lines of each of the
// area's 80-cell rows, and its top ones go into the terminal's history so.
// The area then goes on from the first row that starts on the terminal, so
// that at 80 columns again, history pulled down and lines joined, it is
// where it was.
TEST(TerminalPainter, ARewrappingTerminalKeepsTheAreaAfterItsHistory) {
  Capabilities capabilities;
  capabilities.rewrapsLines = true;
  Screen screen;
  for (int row = 1; row <= 20; ++row) screen.Put(row, 1, 'a');
  screen.PlaceCursor(17, 49);
  Painter painter(capabilities, false, 30, 80);
  painter.Place(30, 80, std::make_pair(1, 1));
  painter.Paint(screen, {}, CursorShape::kUnderline, 0);
  // Rows 21 to 30 dropped below the cursor, rows 1 to 20 made 40 lines:
  // rows 1 to 10 in the history, the cursor on the 13th line.
  EXPECT_EQ(painter.Resize(20, 60, std::make_pair(13, 49)), "");
  EXPECT_EQ(painter.view().origin, 0);
  EXPECT_EQ(painter.view().top, 11);
  EXPECT_EQ(painter.view().visible, 15);
  // Its rows from row 11, the terminal's rows below the area cleared.
  const std::string out = painter.Paint(screen, {}, CursorShape::kUnderline, 0);
  EXPECT_EQ(out.find("\x1b[1;1H\x1b[Ka"), out.find("\x1b[1;1H")) << out;
  for (int line = 16; line <= 20; ++line) {
    EXPECT_NE(out.find("\x1b[" + std::to_string(line) + ";1H\x1b[K"), std::string::npos) << line << out;
  }
  EXPECT_NE(out.find("\x1b[7;49H"), std::string::npos) << out;
  // Wider again: rows 1 to 10 pulled down and joined, the area's rows after
  // them, the cursor on the 17th line.
  EXPECT_EQ(painter.Resize(30, 80, std::make_pair(17, 49)), "");
  EXPECT_EQ(painter.view().origin, 0);
  EXPECT_EQ(painter.view().top, 1);
  EXPECT_EQ(painter.view().visible, 25);
}

TEST(TerminalPainter, LeavesTheCursorOnALineOfItsOwnAsTheUserHadIt) {
  struct Case {
    const char* name;
    CursorShape edited;  // the shape while a line was edited; hidden: none was
    int row, column;
    bool wrapPending;
    std::optional<int> userStyle;
    std::string expected;
  };
  const Case cases[] = {
      {"after text: the next row; the user's style back", CursorShape::kUnderline, 10, 7, false, 4,
       "\r\n\x1b[4 q\x1b[?25h"},
      {"no style reported: the shape left alone", CursorShape::kBlock, 10, 7, false, std::nullopt,
       "\r\n\x1b[?25h"},
      {"in column 1: there; the shape never changed", CursorShape::kHidden, 12, 1, false, 4,
       "\x1b[12;1H\x1b[?25h"},
      {"a full row waiting to wrap: the next row", CursorShape::kHidden, 12, 80, true, std::nullopt,
       "\x1b[12;80H\r\n\x1b[?25h"},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.PlaceCursor(10, 7);
    Painter painter(Capabilities{}, false, 25, 80);
    painter.KnowUserStyle(c.userStyle);
    painter.Place(25, 80, std::make_pair(1, 1));
    const std::string edit = painter.Paint(screen, {}, c.edited, 0);
    // The shape set for the line only where the user's comes back.
    EXPECT_EQ(edit.find(" q") != std::string::npos, c.edited != CursorShape::kHidden && c.userStyle) << c.name;
    EXPECT_EQ(painter.Leave(c.row, c.column, c.wrapPending) + painter.GiveBack(c.userStyle), c.expected)
        << c.name;
  }
}

// A stop of the program as a job: the cursor goes below the area, where the
// shell writes; once the program goes on, the area is placed again and
// drawn whole, the cursor hidden while the cells go out and its shape set
// again (the shell had the user's).
TEST(TerminalPainter, HandsTheTerminalBackBelowTheAreaAndDrawsItAllAgain) {
  struct Case {
    const char* name;
    int lines;
    std::pair<int, int> placed;  // the cursor when the area was placed
    std::string leave;
  };
  const Case cases[] = {
      {"rows below the area: the first of them", 50, {10, 1}, "\x1b[35;1H"},
      {"the area on the last rows: scrolled a row", 25, {1, 1}, "\x1b[25;1H\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.Write("Hi");
    Painter painter(Capabilities{}, false, c.lines, 80);
    painter.KnowUserStyle(6);
    painter.Place(c.lines, 80, c.placed);
    painter.Paint(screen, {}, CursorShape::kUnderline, 0);
    painter.Paint(screen, {}, CursorShape::kHidden, 0);
    EXPECT_EQ(painter.LeaveBelow() + painter.GiveBack(6), c.leave + "\x1b[6 q\x1b[?25h");

    painter.Place(c.lines, 80, std::make_pair(c.lines, 1));
    const std::string again = painter.Paint(screen, {}, CursorShape::kUnderline, 0);
    const std::string cursor = "\x1b[3 q\x1b[?25h";
    ASSERT_TRUE(again.starts_with("\x1b[?25l")) << again;
    ASSERT_TRUE(again.ends_with(cursor)) << again;
    const std::string cells = again.substr(0, again.size() - cursor.size());
    EXPECT_NE(cells.find("Hi" + Blanks(78)), std::string::npos) << again;
    EXPECT_EQ(std::count(cells.begin(), cells.end(), ' '), 25 * 80 - 2) << "not every cell drawn";
  }
}

}  // namespace
}  // namespace corvane::terminal
