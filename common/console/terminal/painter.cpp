// Drawing by difference: only cells whose front differs from the model go
// out, the cursor is moved only where output is not contiguous, and the
// model's scrolls are replayed as terminal scrolls where the terminal can.
#include "common/console/terminal/painter.h"

#include <algorithm>
#include <cstdlib>

#include "common/base/cp437.h"

namespace corvane::terminal {
namespace {

std::string Glyph(std::uint8_t byte, bool utf8) {
  if (!utf8) return std::string(1, byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
  std::string out;
  AppendUtf8(out, Cp437ToUnicode(byte));
  return out;
}

}  // namespace

Painter::Painter(Capabilities capabilities, bool utf8, int lines, int columns)
    : capabilities_(std::move(capabilities)) {
  for (int byte = 0; byte < 256; ++byte) glyphs_[byte] = Glyph(static_cast<std::uint8_t>(byte), utf8);
  SetSize(lines, columns);
}

void Painter::SetSize(int lines, int columns) {
  view_.lines = lines;
  view_.columns = columns;
  if (view_.visible == 0 || view_.visible > lines) view_.visible = std::min(lines, Screen::kRows);
}

std::string Painter::Place(int lines, int columns, std::optional<std::pair<int, int>> cursor) {
  out_.clear();
  SetSize(lines, columns);
  int first = lines + 1;  // 1-based terminal row of the area's top
  if (cursor) {
    const int row = std::clamp(cursor->first, 1, lines);
    first = cursor->second == 1 ? row : row + 1;
  }
  view_.visible = std::min(lines, Screen::kRows);
  view_.top = 1;
  const int overflow = std::max(0, first + view_.visible - 1 - lines);
  view_.origin = first - 1 - overflow;
  out_ += capabilities_.plainText;
  ScrollUpFromBottom(overflow);
  Forget();
  used_.fill(0);
  copiesAbove_ = 0;
  front_.cursorVisible = true;
  front_.shape = CursorShape::kHidden;  // the user's, which the run has not set
  return std::move(out_);
}

// The terminal lines a model row's line becomes when the terminal rewraps
// it at `columns`.
int Painter::LinesAfterRewrap(int modelRow, int columns) const {
  const int used = used_[static_cast<std::size_t>(modelRow - 1)];
  return capabilities_.rewrapsLines && used > columns ? (used + columns - 1) / columns : 1;
}

std::string Painter::Resize(int lines, int columns, std::optional<std::pair<int, int>> cursor) {
  out_.clear();
  // The terminal row that shows model row 1 now, where the cursor tells, as
  // if each row took one line. The rows shown from the first to the
  // cursor's take as many lines as a rewrap made of them; those that went
  // above the terminal's first row went into its history that way, and the
  // area is taken to go on from the first row that starts on the terminal.
  std::optional<int> first;
  if (cursor && front_.row >= 0) {
    const int cursorRow = std::clamp(front_.row - view_.origin + view_.top, 1, Screen::kRows);
    int line = cursor->first - 1;  // where the first row shown starts now
    for (int row = view_.top; row < cursorRow; ++row) line -= LinesAfterRewrap(row, columns);
    if (front_.column > 0) line -= std::min(front_.column / columns, LinesAfterRewrap(cursorRow, columns) - 1);
    int row = view_.top;
    while (line < 0 && row < cursorRow) line += LinesAfterRewrap(row++, columns);
    first = line - (row - 1);
  }
  const bool rewrapped = capabilities_.rewrapsLines && columns != view_.columns;
  const int firstBefore = view_.origin - (view_.top - 1);
  SetSize(lines, columns);
  // Rows of the shell above the area, or rows the area lacks at the bottom
  // (dropped while the terminal was lower), make the terminal scroll up:
  // what lies above the area goes into its history, as at the start.
  int scroll = 0;
  if (lines >= Screen::kRows) {
    int at = first.value_or(view_.visible < Screen::kRows ? 0 : view_.origin);
    if (first && capabilities_.rewrapsLines) {
      if (*first > firstBefore && columns >= Screen::kColumns) {
        // The lines pulled down from the history are the copies there, one
        // line each again: the area is drawn over them.
        const int copies = std::min(*first - firstBefore, copiesAbove_);
        at -= copies;
        copiesAbove_ -= copies;
      } else if (*first < 0 && rewrapped) {
        // Rows of the area went into the history as rewrapped lines; all of
        // them are drawn again from the terminal's first row.
        copiesAbove_ += -*first;
      }
    }
    view_.visible = Screen::kRows;
    view_.top = 1;
    view_.origin = std::clamp(at, 0, lines - Screen::kRows);
    scroll = std::max(0, at - view_.origin);
  } else {
    copiesAbove_ = 0;
    // All the terminal's rows, from the model row its first row shows now,
    // and the cursor's row in view.
    // A terminal that rewraps may have pushed more of the area into its
    // history than it shows: the rows go on from there, so that wider again,
    // when it pulls its history down and joins its lines, they follow the
    // ones it kept; the terminal's rows below them are cleared.
    view_.visible = lines;
    view_.origin = 0;
    const int lowest = rewrapped ? Screen::kRows : Screen::kRows - lines + 1;
    if (first) view_.top = std::clamp(1 - *first, 1, lowest);
    const int cursorRow = std::max(front_.modelRow, 1);
    if (cursorRow < view_.top) view_.top = cursorRow;
    view_.visible = std::min(lines, Screen::kRows - view_.top + 1);
    if (cursorRow >= view_.top + view_.visible) view_.top = cursorRow - view_.visible + 1;
    if (first) scroll = std::max(0, *first + view_.top - 1);
  }
  // What goes into the history now lies between the copies and the area.
  if (scroll > 0) copiesAbove_ = 0;
  ScrollUpFromBottom(scroll);
  if (columns >= Screen::kColumns) view_.left = 1;
  Forget();
  eraseRows_ = !capabilities_.clearToLineEnd.empty();
  eraseBelow_ = eraseRows_ && capabilities_.rewrapsLines;
  return std::move(out_);
}

// The terminal scrolled up `count` rows from its last row: its rows move up, the top
// ones into its history.
void Painter::ScrollUpFromBottom(int count) {
  if (count <= 0) return;
  out_ += capabilities_.MoveTo(view_.lines - 1, 0);
  for (int i = 0; i < count; ++i) out_ += capabilities_.scrollUp;
}

// The terminal may show anything in the area now: every cell is drawn again.
void Painter::Forget() {
  std::fill(front_.cells.begin(), front_.cells.end(), kUnknown);
  front_.row = -1;
}

int Painter::TerminalColumn(int modelColumn) const {
  return std::clamp(modelColumn - view_.left, 0, view_.columns - 1);
}

std::uint16_t& Painter::FrontCell(int row, int column) {
  return front_.cells[static_cast<std::size_t>((row - 1) * Screen::kColumns + column - 1)];
}

void Painter::MoveTo(int row, int column) {
  if (row == front_.row && column == front_.column) return;
  out_ += capabilities_.MoveTo(row, column);
  front_.row = row;
  front_.column = column;
}

// Scrolls terminal rows top..bottom of the area's columns up (count > 0)
// or down (count < 0): lines deleted or inserted at the top of the rows as
// the scroll region, never a line feed at its bottom, which terminals
// (tmux) take for output scrolled off and keep in their history. Where the
// terminal keeps deleted lines too (GNU screen all of them, xterm those at
// its first row), rows moving up are drawn again instead: no row of a
// window goes into a terminal's history. In a terminal wider than the area
// only the area's columns may move, which takes left and right margins.
// False when the terminal cannot; its cells are then drawn again instead.
bool Painter::ScrollTerminal(int top, int bottom, int count) {
  if (count > 0 && (capabilities_.history == History::kEveryScroll ||
                    (capabilities_.history == History::kDeletedAtTheTop && top == 0))) {
    return false;
  }
  const bool wholeRows = view_.columns <= Screen::kColumns;
  if (!wholeRows && !capabilities_.HasMargins()) return false;
  const bool wholeScreen = top == 0 && bottom == view_.lines - 1;
  if (!wholeScreen && !capabilities_.HasScrollRegion()) return false;
  if (count > 0 ? !capabilities_.CanDeleteLines() : !capabilities_.CanInsertLines()) return false;
  const int lines = std::min(std::abs(count), bottom - top + 1);
  if (!wholeRows) out_ += capabilities_.Margins(0, Screen::kColumns - 1);
  if (!wholeScreen) out_ += capabilities_.ScrollRegion(top, bottom);
  // Setting a region or margins may home the cursor; the move below is
  // absolute.
  front_.row = -1;
  MoveTo(top, 0);
  out_ += count > 0 ? capabilities_.DeleteLines(lines) : capabilities_.InsertLines(lines);
  if (!wholeScreen) out_ += capabilities_.ScrollRegion(0, view_.lines - 1);
  if (!wholeRows) out_ += capabilities_.clearMargins;
  // The edit leaves the cursor where it was, in column 1; a region or
  // margins set back may home it.
  if (!wholeScreen || !wholeRows) front_.row = -1;
  return true;
}

// Model rows top..bottom moved up by `count`: the terminal moves what it
// shows there the same way where it can, so only the new rows are drawn.
void Painter::ApplyScroll(int top, int bottom, int count) {
  const int shownTop = std::max(top, view_.top);
  const int shownBottom = std::min(bottom, view_.top + view_.visible - 1);
  if (shownTop > shownBottom) return;
  // A region of one row cannot be set on most terminals; its cells are
  // all drawn again instead.
  const bool moved = shownTop < shownBottom &&
                     ScrollTerminal(TerminalRow(shownTop), TerminalRow(shownBottom), count);
  if (!moved) return;  // the terminal still shows the old rows: drawn by difference
  for (int row = shownTop; row <= shownBottom; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      FrontCell(row, column) = row + count <= shownBottom ? FrontCell(row + count, column) : ' ';
    }
    used_[static_cast<std::size_t>(row - 1)] =
        row + count <= shownBottom ? used_[static_cast<std::size_t>(row + count - 1)] : 0;
  }
}

// On a terminal of fewer than 25 rows: keep the cursor's row in view by
// scrolling the terminal, so what it shows moves with the rows.
void Painter::FollowCursorRow(int cursorRow) {
  int shift = 0;
  if (cursorRow < view_.top) shift = cursorRow - view_.top;
  if (cursorRow >= view_.top + view_.visible) shift = cursorRow - (view_.top + view_.visible - 1);
  if (shift == 0) return;
  const int oldTop = view_.top;
  view_.top += shift;
  const bool moved = ScrollTerminal(view_.origin, view_.origin + view_.visible - 1, shift);
  for (int row = view_.top; row < view_.top + view_.visible; ++row) {
    const bool wasShown = row >= oldTop && row < oldTop + view_.visible;
    if (wasShown && moved) continue;
    for (int column = 1; column <= Screen::kColumns; ++column) {
      FrontCell(row, column) = moved ? ' ' : kUnknown;
    }
  }
}

// On a terminal of fewer than 80 columns: the view starts at column 1, and
// while a line is edited pans right as far as the cursor's column needs.
void Painter::FollowCursorColumn(int cursorColumn, CursorShape shape) {
  int left = 1;
  if (shape != CursorShape::kHidden && cursorColumn > view_.columns) left = cursorColumn - view_.columns + 1;
  left = std::clamp(left, 1, std::max(1, Screen::kColumns - view_.columns + 1));
  if (left == view_.left) return;
  view_.left = left;
  Forget();
}

void Painter::DrawCells(const Screen& screen) {
  const int width = std::min(view_.columns, Screen::kColumns);
  const int last = std::min(Screen::kColumns, view_.left + width - 1);
  for (int row = view_.top; row < view_.top + view_.visible; ++row) {
    if (eraseRows_) {
      MoveTo(TerminalRow(row), 0);
      out_ += capabilities_.clearToLineEnd;
      for (int column = view_.left; column <= last; ++column) FrontCell(row, column) = ' ';
      used_[static_cast<std::size_t>(row - 1)] = 0;
    }
    for (int column = view_.left; column <= last; ++column) {
      const std::uint8_t byte = screen.At(row, column).byte;
      std::uint16_t& front = FrontCell(row, column);
      if (front == byte) continue;
      MoveTo(TerminalRow(row), column - view_.left);
      out_ += glyphs_[byte];
      front = byte;
      int& used = used_[static_cast<std::size_t>(row - 1)];
      used = std::max(used, column - view_.left + 1);
      // At the terminal's last column the cursor waits to wrap; where it
      // goes next is up to the terminal, so the next cell moves there.
      front_.column = column - view_.left + 1 < view_.columns ? front_.column + 1 : -1;
    }
  }
  if (eraseBelow_) {
    for (int line = view_.origin + view_.visible; line < view_.lines; ++line) {
      MoveTo(line, 0);
      out_ += capabilities_.clearToLineEnd;
    }
  }
  eraseRows_ = false;
  eraseBelow_ = false;
}

void Painter::PlaceCursor(const Screen& screen, CursorShape shape) {
  if (shape == CursorShape::kHidden) {
    if (front_.cursorVisible) out_ += capabilities_.hideCursor;
    front_.cursorVisible = false;
    return;
  }
  MoveTo(TerminalRow(screen.CursorRow()), TerminalColumn(screen.CursorColumn()));
  if (shape != front_.shape && capabilities_.HasCursorShapes() && userStyle_) {
    out_ += capabilities_.CursorShape(shape == CursorShape::kBlock ? 1 : 3);
    front_.shape = shape;
    front_.shapeChanged = true;
  }
  if (!front_.cursorVisible) out_ += capabilities_.showCursor;
  front_.cursorVisible = true;
}

std::string Painter::Paint(const Screen& screen, const std::vector<ScrollEvent>& scrolls,
                           CursorShape shape, int beeps) {
  out_.clear();
  // Hide the cursor while cells change so it does not flicker across.
  const bool wasVisible = front_.cursorVisible;
  // Runs of the same scroll go to the terminal as one.
  for (std::size_t i = 0; i < scrolls.size();) {
    std::size_t same = i + 1;
    while (same < scrolls.size() && scrolls[same] == scrolls[i]) ++same;
    ApplyScroll(scrolls[i].top, scrolls[i].bottom, static_cast<int>(same - i));
    i = same;
  }
  FollowCursorRow(screen.CursorRow());
  FollowCursorColumn(screen.CursorColumn(), shape);
  DrawCells(screen);
  if (wasVisible && !out_.empty()) {
    out_.insert(0, capabilities_.hideCursor);
    front_.cursorVisible = false;
  }
  PlaceCursor(screen, shape);
  // Where the terminal's cursor stands is known after every paint, so that
  // after a resize its new row tells where the terminal moved the area.
  if (front_.row < 0) MoveTo(TerminalRow(screen.CursorRow()), TerminalColumn(screen.CursorColumn()));
  for (int beep = 0; beep < std::min(beeps, kMostBeepsPerPaint); ++beep) out_ += capabilities_.bellSound;
  front_.modelRow = screen.CursorRow();
  front_.modelColumn = screen.CursorColumn();
  front_.modelWrapPending = screen.WrapPending();
  return std::move(out_);
}

std::string Painter::Leave(int row, int column, bool wrapPending) {
  out_.clear();
  if (!Shown(row)) return {};
  MoveTo(TerminalRow(row), TerminalColumn(column));
  if (column != 1 || wrapPending) {
    out_ += "\r\n";
    front_.row = -1;
  }
  return std::move(out_);
}

std::string Painter::LeaveAsShown() {
  if (front_.modelRow <= 0) return {};
  return Leave(front_.modelRow, front_.modelColumn, front_.modelWrapPending);
}

std::string Painter::LeaveBelow() {
  out_.clear();
  const int below = view_.origin + view_.visible;
  if (below < view_.lines) {
    MoveTo(below, 0);
  } else {
    MoveTo(view_.lines - 1, 0);
    out_ += "\r\n";
  }
  front_.row = -1;
  return std::move(out_);
}

std::string Painter::GiveBack(std::optional<int> userStyle) const {
  std::string out;
  if (front_.shapeChanged && userStyle) out += capabilities_.CursorShape(*userStyle);
  out += capabilities_.showCursor;
  return out;
}

}  // namespace corvane::terminal
