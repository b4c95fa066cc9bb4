#include "common/console/screen.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/base/text.h"

namespace corvane {

namespace {

constexpr Cell kBlank{' '};

// A whole row of blanks, copied in one piece where a row is blanked.
constexpr std::array<Cell, Screen::kColumns> kBlankRow = [] {
  std::array<Cell, Screen::kColumns> row{};
  row.fill(kBlank);
  return row;
}();

// The function-key line: ten slots of eight columns, each the key's number
// followed by the space its label would take. The programs give no key a
// label, so only the numbers show.
constexpr int kLabelSlots = 10;
constexpr int kLabelWidth = 8;

// The bytes that Write does something else with than show them.
constexpr std::uint32_t kControlBytes =
    ControlBit(kControlBeep) | ControlBit(kControlTab) | ControlBit(kControlLineFeed) |
    ControlBit(kControlHome) | ControlBit(kControlClear) | ControlBit(kControlReturn) |
    ControlBit(kControlRight) | ControlBit(kControlLeft) | ControlBit(kControlUp) |
    ControlBit(kControlDown);

bool InScreen(int row, int column) {
  return row >= 1 && row <= Screen::kRows && column >= 1 && column <= Screen::kColumns;
}

}  // namespace

Screen::Screen() { cells_.fill(Cell{}); }

Cell& Screen::CellAt(int row, int column) {
  if (!InScreen(row, column)) throw std::out_of_range("screen cell outside 80x25");
  return cells_[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))];
}

const Cell& Screen::At(int row, int column) const {
  return const_cast<Screen*>(this)->CellAt(row, column);
}

std::string Screen::RowText(int row) const {
  std::string text;
  text.reserve(kColumns);
  for (int column = 1; column <= kColumns; ++column) {
    text.push_back(static_cast<char>(At(row, column).byte));
  }
  return text;
}

int Screen::WindowBottom() const {
  return functionKeyLine_ && bottom_ == kRows ? kRows - 1 : bottom_;
}

void Screen::BlankRow(int row) {
  Cell* first = &CellAt(row, 1);
  std::copy(kBlankRow.begin(), kBlankRow.end(), first);
}

void Screen::Clear() {
  for (int row = top_; row <= WindowBottom(); ++row) BlankRow(row);
  PlaceCursor(top_, 1);
}

bool Screen::Locate(int row, int column) {
  const bool rowAllowed =
      (row >= top_ && row <= WindowBottom()) || (row == kRows && !functionKeyLine_);
  if (!rowAllowed || column < 1 || column > kColumns) return false;
  PlaceCursor(row, column);
  return true;
}

bool Screen::SetWindow(int top, int bottom) {
  const int lastAllowed = functionKeyLine_ ? kRows - 1 : kRows;
  if (top < 1 || top > bottom || bottom > lastAllowed) return false;
  top_ = top;
  bottom_ = bottom;
  PlaceCursor(top, 1);
  return true;
}

void Screen::ResetWindow() {
  top_ = 1;
  bottom_ = kRows;
  PlaceCursor(1, 1);
}

bool Screen::ToggleFunctionKeyLine() {
  if (functionKeyLine_) {
    std::copy(savedLastRow_.begin(), savedLastRow_.end(), &CellAt(kRows, 1));
    functionKeyLine_ = false;
    return true;
  }
  if (top_ == kRows) return false;
  if (cursorRow_ == kRows) {
    if (bottom_ == kRows) {
      ScrollRows(top_, kRows);
      cursorRow_ = kRows - 1;
    } else {
      ScrollRows(top_, bottom_);
      cursorRow_ = bottom_;
    }
    wrapPending_ = false;
  }
  std::copy_n(&CellAt(kRows, 1), kColumns, savedLastRow_.begin());
  BlankRow(kRows);
  for (int slot = 1; slot <= kLabelSlots; ++slot) {
    const std::string number = std::to_string(slot);
    for (std::size_t i = 0; i < number.size(); ++i) {
      CellAt(kRows, (slot - 1) * kLabelWidth + 1 + static_cast<int>(i)).byte =
          static_cast<std::uint8_t>(number[i]);
    }
  }
  functionKeyLine_ = true;
  return true;
}

void Screen::ScrollRows(int top, int bottom) {
  if (top < 1 || bottom > kRows || top > bottom) throw std::out_of_range("scroll outside 80x25");
  // Rows are stored one after another: the rows below the top move up as
  // one block.
  Cell* topRow = &CellAt(top, 1);
  std::copy(topRow + kColumns, topRow + (bottom - top + 1) * kColumns, topRow);
  BlankRow(bottom);
  scrolls_.push_back(ScrollEvent{top, bottom});
}

void Screen::EndLine() {
  wrapPending_ = false;
  cursorColumn_ = 1;
  const int bottom = WindowBottom();
  if (cursorRow_ >= bottom) {
    // From the window's bottom row, or from the last screen row below the
    // window: the window scrolls and the cursor is on its bottom row.
    ScrollRows(top_, bottom);
    cursorRow_ = bottom;
  } else {
    ++cursorRow_;
  }
}

void Screen::Glyph(std::uint8_t byte) {
  if (wrapPending_) EndLine();
  // The cursor is always on the screen: no range check for every byte.
  cells_[static_cast<std::size_t>((cursorRow_ - 1) * kColumns + (cursorColumn_ - 1))] =
      Cell{byte};
  if (cursorColumn_ == kColumns) {
    wrapPending_ = true;
  } else {
    ++cursorColumn_;
  }
}

int Screen::Write(std::string_view bytes) {
  int beeps = 0;
  for (std::size_t next = 0; next < bytes.size(); ++next) {
    // Printable bytes before the row's last column go straight into their
    // cells; the last column (which defers the wrap) and every control byte
    // take the table below.
    if (!wrapPending_) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data()) + next;
      const std::size_t room =
          std::min(bytes.size() - next, static_cast<std::size_t>(kColumns - cursorColumn_));
      Cell* cell = &cells_[static_cast<std::size_t>((cursorRow_ - 1) * kColumns + (cursorColumn_ - 1))];
      const std::size_t plain = PlainRun(bytes.substr(next, room), kControlBytes);
      std::memcpy(cell, in, plain);  // a cell is its byte
      next += plain;
      cursorColumn_ += static_cast<int>(plain);
      if (next == bytes.size()) break;
    }
    const auto byte = static_cast<std::uint8_t>(bytes[next]);
    switch (byte) {
      case kControlBeep:
        ++beeps;
        break;
      case kControlTab:
        do {
          Glyph(' ');
        } while (!wrapPending_ && (cursorColumn_ - 1) % 8 != 0);
        break;
      case kControlLineFeed:
      case kControlReturn:
        EndLine();
        break;
      case kControlHome:
        PlaceCursor(top_, 1);
        break;
      case kControlClear:
        Clear();
        break;
      case kControlRight:
        wrapPending_ = false;
        cursorColumn_ = std::min(cursorColumn_ + 1, kColumns);
        break;
      case kControlLeft:
        wrapPending_ = false;
        cursorColumn_ = std::max(cursorColumn_ - 1, 1);
        break;
      case kControlUp:
        wrapPending_ = false;
        if (cursorRow_ > top_ && cursorRow_ <= WindowBottom()) --cursorRow_;
        break;
      case kControlDown:
        wrapPending_ = false;
        if (cursorRow_ >= top_ && cursorRow_ < WindowBottom()) ++cursorRow_;
        break;
      default:
        Glyph(byte);
        break;
    }
  }
  return beeps;
}

int Screen::PrintText(std::string_view text, bool* endedLineFirst) {
  const auto free = static_cast<std::size_t>(kColumns - (cursorColumn_ - 1));
  const bool endFirst = text.size() > free && cursorColumn_ != 1;
  if (endFirst) EndLine();
  if (endedLineFirst != nullptr) *endedLineFirst = endFirst;
  return Write(text);
}

int Screen::PrintLine(std::string_view text, bool* endedLineFirst) {
  const int beeps = PrintText(text, endedLineFirst);
  EndLine();
  return beeps;
}

void Screen::Put(int row, int column, std::uint8_t byte) {
  CellAt(row, column) = Cell{byte};
}

void Screen::PlaceCursor(int row, int column, bool wrapPending) {
  if (!InScreen(row, column)) throw std::out_of_range("cursor outside 80x25");
  cursorRow_ = row;
  cursorColumn_ = column;
  wrapPending_ = wrapPending && column == kColumns;
}

std::vector<ScrollEvent> Screen::TakeScrolls() {
  std::vector<ScrollEvent> taken;
  taken.swap(scrolls_);
  return taken;
}

}  // namespace corvane
