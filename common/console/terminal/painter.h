// The painter of a terminal display: from the screen model, what the
// terminal shows now (the front) and where the area lies on it (the
// viewport), the bytes that make the terminal show the model. Pure: no I/O;
// the terminal's capabilities come in as a value, and the display writes
// what comes out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/console/backend.h"
#include "common/console/screen.h"
#include "common/console/terminal/capabilities.h"

namespace corvane::terminal {

// Where the model's area lies on the terminal and which part of it shows.
struct Viewport {
  int lines = Screen::kRows;  // the terminal's size
  int columns = Screen::kColumns;
  int origin = 0;   // the terminal row (0-based) that shows model row `top`
  int top = 1;      // the first model row shown (above 1 only on a small terminal)
  int visible = 0;  // how many model rows the terminal shows
  int left = 1;     // the model column in the terminal's first (above 1 only when panned)
};

// What the terminal shows in a cell of the area: a PC byte drawn there, or
// kUnknown before it is drawn and after the terminal may have changed it.
inline constexpr std::uint16_t kUnknown = 0xFFFF;

// What the terminal shows, as the painter left it.
struct Front {
  std::vector<std::uint16_t> cells =
      std::vector<std::uint16_t>(Screen::kRows * Screen::kColumns, kUnknown);  // by model cell
  int row = -1;  // where the terminal's cursor is (0-based); -1: unknown
  int column = -1;
  bool cursorVisible = true;                    // as the shell left it
  CursorShape shape = CursorShape::kHidden;     // the shape last set
  bool shapeChanged = false;                    // set at all during the run
  // The model's cursor when it was last painted; row 0: never painted.
  int modelRow = 0;
  int modelColumn = 1;
  bool modelWrapPending = false;
};

class Painter {
 public:
  // On a terminal of `lines` × `columns`; glyphs in UTF-8 when `utf8`.
  Painter(Capabilities capabilities, bool utf8, int lines, int columns);

  // The start: the area on fresh rows below what the shell showed, from the
  // cursor's row when `cursor` (row, column, 1-based) is in column 1,
  // otherwise from the next row; without a cursor, past the last row. The
  // terminal scrolls up as far as the area needs. Nothing is drawn there
  // yet, and the cursor is as the shell shows it. Also how the program takes
  // the terminal again after a stop.
  std::string Place(int lines, int columns, std::optional<std::pair<int, int>> cursor);
  // The terminal is now `lines` × `columns`, its cursor at `cursor` (row,
  // column, 1-based) where it said so: the area fitted to it again where the
  // terminal moved it (the cursor moved with the row it stood on: a taller
  // window pulls history down, a shorter one pushes rows up into it), the
  // terminal scrolled up as far as the area then needs, and every cell to
  // be drawn (the terminal may have moved or dropped anything). Each row of
  // the area is erased to its end first: a terminal that rewraps its lines
  // at a new width (tmux) may have put parts of other rows on it, also
  // right of column 80, and marks the rows it split, which it would join
  // again at the next resize.
  std::string Resize(int lines, int columns, std::optional<std::pair<int, int>> cursor = std::nullopt);
  // The bytes that show `screen` with the cursor in `shape`, after replaying
  // `scrolls` (the model's since the last paint) as terminal scrolls, and
  // sounding `beeps` (a few of them at most).
  std::string Paint(const Screen& screen, const std::vector<ScrollEvent>& scrolls, CursorShape shape,
                    int beeps);
  // The end of the run: the terminal's cursor to model cell (row, column),
  // or to the start of the next row when it is not in column 1 (or waits to
  // wrap), so that what follows starts on a line of its own.
  std::string Leave(int row, int column, bool wrapPending);
  // The same, for where the model's cursor was last painted; nothing when
  // nothing was painted.
  std::string LeaveAsShown();
  // The terminal's cursor to column 1 of the row below the area, the
  // terminal scrolled up a row when the area ends on its last: where the
  // shell writes while the program is stopped.
  std::string LeaveBelow();
  // The user's own cursor style (DECSCUSR), once the terminal told it: the
  // cursor changes shape only then, so that its own comes back at the end.
  // Where it cannot be learnt (tmux and GNU screen do not say), the shape
  // is left alone: DECSCUSR 0 is the terminal's default, not the user's.
  void KnowUserStyle(std::optional<int> style) { userStyle_ = style; }
  // The cursor as the user had it: its style `userStyle` where the run
  // changed its shape; visible.
  std::string GiveBack(std::optional<int> userStyle) const;

  const Viewport& view() const { return view_; }
  const Front& front() const { return front_; }

  // Every beep sounds, but a burst of them (a text full of byte 7) is kept
  // to this many per paint.
  static constexpr int kMostBeepsPerPaint = 3;

 private:
  void SetSize(int lines, int columns);
  int LinesAfterRewrap(int modelRow, int columns) const;
  void ScrollUpFromBottom(int count);
  void Forget();
  int TerminalRow(int modelRow) const { return view_.origin + modelRow - view_.top; }
  bool Shown(int modelRow) const { return modelRow >= view_.top && modelRow < view_.top + view_.visible; }
  int TerminalColumn(int modelColumn) const;
  std::uint16_t& FrontCell(int row, int column);
  void MoveTo(int row, int column);
  bool ScrollTerminal(int top, int bottom, int count);
  void ApplyScroll(int top, int bottom, int count);
  void FollowCursorRow(int cursorRow);
  void FollowCursorColumn(int cursorColumn, CursorShape shape);
  void DrawCells(const Screen& screen);
  void PlaceCursor(const Screen& screen, CursorShape shape);

  Capabilities capabilities_;
  std::array<std::string, 256> glyphs_;
  Viewport view_;
  Front front_;
  std::optional<int> userStyle_;
  bool eraseRows_ = false;  // the next paint erases each row it shows, then draws it
  bool eraseBelow_ = false;  // and the terminal's rows below the area (a rewrap's leftovers)
  // How many cells the terminal holds on each model row's line: what it
  // rewraps at a new width.
  std::array<int, Screen::kRows> used_{};
  // How many rows of the area the terminal's history holds right above its
  // first row as well as the area shows them (a rewrap pushed them there):
  // lines the terminal pulls down from there are drawn over.
  int copiesAbove_ = 0;
  std::string out_;  // the bytes of the call under way
};

}  // namespace corvane::terminal
