// The 80x25 PC text screen as a plain value: cells of a byte, the cursor,
// the text window and the function-key line flag. Every cell is light grey
// on black, the PC's attribute 7, which the programs never change and the
// terminal shows as its plain text; so no cell carries an attribute.
// No I/O here: the console changes it, a display shows it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane {

// The control bytes: the bytes that Write acts on instead of showing them.
// Every other byte, the rest of 0 to 31 included, shows as its glyph.
inline constexpr std::uint8_t kControlBeep = 7;       // BEL: a beep; nothing moves
inline constexpr std::uint8_t kControlTab = 9;        // HT: blanks up to the next column 8n + 1
inline constexpr std::uint8_t kControlLineFeed = 10;  // LF: ends the line, as CR does
inline constexpr std::uint8_t kControlHome = 11;      // VT: the window's top row, column 1
inline constexpr std::uint8_t kControlClear = 12;     // FF: clears the window
inline constexpr std::uint8_t kControlReturn = 13;    // CR: ends the line (EndLine)
// The cursor one column right or left, within its row, or one row up or
// down, within the window.
inline constexpr std::uint8_t kControlRight = 28;
inline constexpr std::uint8_t kControlLeft = 29;
inline constexpr std::uint8_t kControlUp = 30;
inline constexpr std::uint8_t kControlDown = 31;

// Control byte n as bit n, to build the sets that PlainRun stops at.
constexpr std::uint32_t ControlBit(std::uint8_t byte) { return 1u << byte; }

struct Cell {
  std::uint8_t byte = ' ';
  bool operator==(const Cell&) const = default;
};
// Rows of cells are copied as bytes.
static_assert(sizeof(Cell) == 1 && std::is_trivially_copyable_v<Cell>);

// One scroll of rows top..bottom up by one row, in the order they happened,
// so that a display can move what the terminal shows the same way instead
// of drawing the rows again.
struct ScrollEvent {
  int top;
  int bottom;
  bool operator==(const ScrollEvent&) const = default;
};

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  // Blank, the cursor at row 1, column 1, the window rows 1 to 24: the
  // screen a run starts with.
  Screen();

  const Cell& At(int row, int column) const;  // 1-based
  std::string RowText(int row) const;         // the 80 bytes of a row

  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }  // 1..80
  int WindowTop() const { return top_; }
  // The bottom row that printing uses: the window's bottom, but never the
  // last row while the function-key line occupies it.
  int WindowBottom() const;
  bool FunctionKeyLine() const { return functionKeyLine_; }

  // The operations of the console, with its range rules; false when the
  // arguments are refused (the console then stops with "Illegal function
  // call") and nothing changed.
  void Clear();                                  // ClearScreen
  bool Locate(int row, int column);              // LocateCursor
  bool SetWindow(int top, int bottom);           // SetTextWindow
  void ResetWindow();                            // ResetTextWindow

  // Ctrl-T in the editor. Showing saves the last row and draws the labels
  // there; hiding puts the saved row back. While shown, the last row is not
  // part of the window. A cursor on the last row first moves up as at start
  // (the window scrolls once). Refused (false) when the window is the last
  // row alone, since nothing would be left to print in.
  bool ToggleFunctionKeyLine();

  // Writes bytes at the cursor through the control-byte table, with the
  // deferred wrap after column 80 and scrolling inside the window. Returns
  // the number of beeps (kControlBeep) met.
  int Write(std::string_view bytes);
  // The action of kControlReturn: the next row, scrolling the window from its
  // bottom row (or from the last row below it).
  void EndLine();

  // PrintText's placement rule: a text longer than the rest of the row
  // starts on the next row unless the cursor is in column 1. Returns the
  // number of beeps met; `endedLineFirst` tells whether the rule ended the
  // line before the text.
  int PrintText(std::string_view text, bool* endedLineFirst = nullptr);
  int PrintLine(std::string_view text, bool* endedLineFirst = nullptr);

  // Writes one byte as a glyph at (row, column) without moving the cursor or
  // scrolling; used by the editor to draw its line.
  void Put(int row, int column, std::uint8_t byte);
  // Places the cursor anywhere on the screen (the editor and the stop). With
  // `wrapPending` the cursor is at the end of a full row and the next byte
  // or line end goes to the next row, as after writing column 80.
  void PlaceCursor(int row, int column, bool wrapPending = false);
  // Scrolls rows top..bottom up by one row; the bottom row becomes blank.
  void ScrollRows(int top, int bottom);
  bool WrapPending() const { return wrapPending_; }

  // Scrolls since the last call, oldest first.
  std::vector<ScrollEvent> TakeScrolls();
  // Forgets the scrolls, for a display that does not replay them (the
  // stream), so that they do not pile up over a long run.
  void DropScrolls() { scrolls_.clear(); }

 private:
  Cell& CellAt(int row, int column);
  void Glyph(std::uint8_t byte);
  void BlankRow(int row);

  std::array<Cell, kColumns * kRows> cells_;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool wrapPending_ = false;  // a byte went into column 80; the move waits
  int top_ = 1;
  int bottom_ = kRows - 1;
  bool functionKeyLine_ = false;
  std::array<Cell, kColumns> savedLastRow_{};  // under the function-key line
  std::vector<ScrollEvent> scrolls_;
};

}  // namespace corvane
