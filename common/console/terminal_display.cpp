// The display of a terminal: the screen model drawn on it by difference,
// through its terminfo capabilities.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/cp437.h"
#include "common/console/terminal.h"
#include "common/console/terminal_answers.h"
#include "common/console/terminal_capabilities.h"
#include "common/console/terminal_io.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using terminal::Capabilities;
using terminal::Clock;
using terminal::ReadInput;
using terminal::ReadOutcome;
using terminal::TakePositionAnswer;
using terminal::TypedAhead;
using terminal::WriteAll;
using terminal::resizePending;

// How long a terminal has to answer the cursor position request.
constexpr auto kPositionWait = 200ms;
// Printing marks the model changed; the terminal follows at most this often
// (and always before a key is read), so thousands of progress lines cost a
// few refreshes, not one each.
constexpr auto kRefreshInterval = 30ms;

void OnResize(int) { resizePending = 1; }

class TerminalDisplay;
TerminalDisplay* activeDisplay = nullptr;  // the display that redraws on resize

// What the terminal shows in a cell of the 80x25 area: a PC byte we wrote
// there, or kForeign for whatever it showed before.
constexpr std::uint16_t kForeign = 0xFFFF;

class TerminalDisplay final : public Display {
 public:
  explicit TerminalDisplay(int fd)
      : fd_(fd), capabilities_(Capabilities::For(fd)), front_(Screen::kRows * Screen::kColumns, kForeign) {
    const bool utf8 = EnvironmentCodeset() == HostCodeset::kUtf8;
    for (int byte = 0; byte < 256; ++byte) glyphs_[byte] = Glyph(static_cast<std::uint8_t>(byte), utf8);
    QuerySize();
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a key wait still sees it: poll is never restarted
    sigaction(SIGWINCH, &action, &previousResize_);
    activeDisplay = this;
  }

  ~TerminalDisplay() override {
    Abandon();
  }

  std::pair<int, int> StartCursor() override {
    auto [row, column] = AskCursorPosition();
    row = std::clamp(row, 1, lines_);
    if (lines_ >= Screen::kRows) {
      visible_ = Screen::kRows;
      // The top 25 rows when the cursor is among them, else the 25 rows that
      // end at the cursor's row.
      origin_ = row <= Screen::kRows ? 0 : row - Screen::kRows;
    } else {
      visible_ = lines_;
      origin_ = 0;
    }
    viewTop_ = 1;
    return {row - origin_, std::clamp(column, 1, Screen::kColumns)};
  }

  void Printed(std::string_view) override {}
  void Answered(std::string_view) override {}
  void Beep() override { ++beepsPending_; }

  void Changed(Screen& screen) override {
    screen_ = &screen;
    if (Clock::now() - lastRefresh_ >= kRefreshInterval) Render(screen, shape_);
  }

  void Refresh(Screen& screen, CursorShape cursor) override {
    screen_ = &screen;
    Render(screen, cursor);
  }

  void Finish(Screen& screen) override {
    if (finished_) return;
    Render(screen, CursorShape::kHidden);
    LeaveCursor(screen.CursorRow(), screen.CursorColumn(), screen.WrapPending());
    Release();
  }

  void Abandon() override {
    if (finished_) return;
    if (shownCursorRow_ > 0) LeaveCursor(shownCursorRow_, shownCursorColumn_, shownWrapPending_);
    Release();
  }

  bool IsTerminal() const override { return true; }

  // The terminal changed size: fit the area to it again and draw every cell
  // the program wrote (the terminal may have moved or dropped anything),
  // leaving the others.
  void Resized() {
    resizePending = 0;
    if (finished_) return;
    FitToSize();
    if (screen_ != nullptr) Render(*screen_, shape_);
  }

 private:
  static std::string Glyph(std::uint8_t byte, bool utf8) {
    if (!utf8) return std::string(1, byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
    std::string out;
    AppendUtf8(out, Cp437ToUnicode(byte));
    return out;
  }

  void QuerySize() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      lines_ = size.ws_row;
      columns_ = size.ws_col;
    } else {
      lines_ = Screen::kRows;
      columns_ = Screen::kColumns;
    }
    if (visible_ == 0 || visible_ > lines_) visible_ = std::min(lines_, Screen::kRows);
  }

  // Asks the terminal where its cursor is (row, column, 1-based); 1,1 when
  // it does not answer in time. Keys that arrive meanwhile are kept for the
  // keyboard.
  std::pair<int, int> AskCursorPosition() {
    termios saved{};
    const bool haveModes = tcgetattr(fd_, &saved) == 0;
    const bool cooked = haveModes && (saved.c_lflag & (ICANON | ECHO)) != 0;
    if (cooked) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      quiet.c_cc[VMIN] = 1;
      quiet.c_cc[VTIME] = 0;
      tcsetattr(fd_, TCSANOW, &quiet);
    }
    std::pair<int, int> position{1, 1};
    std::string received;
    bool answered = false;
    if (WriteAll(fd_, "\x1b[6n")) {
      const auto deadline = Clock::now() + kPositionWait;
      while (!answered) {
        const ReadOutcome outcome = ReadInput(fd_, received, deadline);
        if (outcome == ReadOutcome::kTimedOut || outcome == ReadOutcome::kEnded) break;
        if (const auto found = TakePositionAnswer(received)) {
          position = *found;
          answered = true;
        }
      }
    }
    if (cooked) tcsetattr(fd_, TCSANOW, &saved);
    TypedAhead() += received;
    if (answered) {
      termRow_ = position.first - 1;
      termColumn_ = position.second - 1;
    }
    return position;
  }

  void FitToSize() {
    QuerySize();
    if (lines_ >= Screen::kRows) {
      if (visible_ < Screen::kRows) origin_ = 0;
      visible_ = Screen::kRows;
      viewTop_ = 1;
      origin_ = std::min(origin_, lines_ - Screen::kRows);
    } else {
      visible_ = lines_;
      origin_ = 0;
      const int cursorRow = std::max(shownCursorRow_, 1);
      if (cursorRow < viewTop_) viewTop_ = cursorRow;
      if (cursorRow >= viewTop_ + visible_) viewTop_ = cursorRow - visible_ + 1;
    }
    std::fill(front_.begin(), front_.end(), kForeign);
    termRow_ = -1;
  }

  int TerminalRow(int modelRow) const { return origin_ + modelRow - viewTop_; }
  bool Shown(int modelRow) const { return modelRow >= viewTop_ && modelRow < viewTop_ + visible_; }
  std::uint16_t& Front(int row, int column) {
    return front_[static_cast<std::size_t>((row - 1) * Screen::kColumns + column - 1)];
  }

  void MoveTo(int row, int column) {
    if (row == termRow_ && column == termColumn_) return;
    out_ += capabilities_.MoveTo(row, column);
    termRow_ = row;
    termColumn_ = column;
  }

  // Scrolls terminal rows top..bottom up (count > 0) or down (count < 0).
  // False when the terminal cannot.
  bool ScrollTerminal(int top, int bottom, int count) {
    const bool whole = top == 0 && bottom == lines_ - 1;
    if (!whole && !capabilities_.HasScrollRegion()) return false;
    if (count < 0 && capabilities_.scrollDown.empty()) return false;
    count = std::min(std::abs(count), bottom - top + 1) * (count < 0 ? -1 : 1);
    if (!whole) out_ += capabilities_.ScrollRegion(top, bottom);
    // Setting the region may home the cursor; the moves below are absolute.
    termRow_ = -1;
    MoveTo(count > 0 ? bottom : top, 0);
    for (int i = 0; i < std::abs(count); ++i) {
      out_ += count > 0 ? capabilities_.scrollUp : capabilities_.scrollDown;
    }
    if (!whole) out_ += capabilities_.ScrollRegion(0, lines_ - 1);
    termRow_ = -1;
    return true;
  }

  // Model rows top..bottom moved up by `count`: the terminal moves what it
  // shows there the same way, so cells the program never wrote move too.
  void ApplyScroll(int top, int bottom, int count) {
    const int shownTop = std::max(top, viewTop_);
    const int shownBottom = std::min(bottom, viewTop_ + visible_ - 1);
    if (shownTop > shownBottom) return;
    // A region of one row cannot be set on most terminals; its cells are
    // all drawn again instead.
    const bool moved = shownTop < shownBottom &&
                       ScrollTerminal(TerminalRow(shownTop), TerminalRow(shownBottom), count);
    for (int row = shownTop; row <= shownBottom; ++row) {
      for (int column = 1; column <= Screen::kColumns; ++column) {
        std::uint16_t shown = kForeign;
        if (moved) shown = row + count <= shownBottom ? Front(row + count, column) : ' ';
        Front(row, column) = shown;
      }
    }
  }

  void ApplyScrolls(const std::vector<ScrollEvent>& scrolls) {
    for (std::size_t i = 0; i < scrolls.size();) {
      std::size_t same = i + 1;
      while (same < scrolls.size() && scrolls[same] == scrolls[i]) ++same;
      ApplyScroll(scrolls[i].top, scrolls[i].bottom, static_cast<int>(same - i));
      i = same;
    }
  }

  // On a terminal of fewer than 25 rows: keep the cursor's row in view by
  // scrolling the terminal, so what it shows moves with the rows.
  void FollowCursor(int cursorRow) {
    int shift = 0;
    if (cursorRow < viewTop_) shift = cursorRow - viewTop_;
    if (cursorRow >= viewTop_ + visible_) shift = cursorRow - (viewTop_ + visible_ - 1);
    if (shift == 0) return;
    const int oldTop = viewTop_;
    viewTop_ += shift;
    const bool moved = ScrollTerminal(origin_, origin_ + visible_ - 1, shift);
    for (int row = viewTop_; row < viewTop_ + visible_; ++row) {
      const bool wasShown = row >= oldTop && row < oldTop + visible_;
      if (wasShown && moved) continue;
      for (int column = 1; column <= Screen::kColumns; ++column) {
        Front(row, column) = moved ? ' ' : kForeign;
      }
    }
  }

  void DrawCells(const Screen& screen) {
    const int width = std::min(columns_, Screen::kColumns);
    for (int row = viewTop_; row < viewTop_ + visible_; ++row) {
      for (int column = 1; column <= width; ++column) {
        const Cell& cell = screen.At(row, column);
        if (!cell.written) continue;  // the terminal keeps what it showed
        std::uint16_t& front = Front(row, column);
        if (front == cell.byte) continue;
        MoveTo(TerminalRow(row), column - 1);
        out_ += glyphs_[cell.byte];
        front = cell.byte;
        // At the terminal's last column the cursor waits to wrap; where it
        // goes next is up to the terminal, so the next cell moves there.
        termColumn_ = column < columns_ ? termColumn_ + 1 : -1;
      }
    }
  }

  void PlaceCursor(const Screen& screen, CursorShape shape) {
    if (shape == CursorShape::kHidden) {
      if (cursorVisible_) out_ += capabilities_.hideCursor;
      cursorVisible_ = false;
      return;
    }
    MoveTo(TerminalRow(screen.CursorRow()), std::min(screen.CursorColumn(), columns_) - 1);
    if (shape != terminalShape_ && capabilities_.HasCursorShapes()) {
      out_ += capabilities_.CursorShape(shape == CursorShape::kBlock ? 1 : 3);
      terminalShape_ = shape;
      shapeChanged_ = true;
    }
    if (!cursorVisible_) out_ += capabilities_.showCursor;
    cursorVisible_ = true;
  }

  void Render(Screen& screen, CursorShape cursor) {
    if (finished_) return;
    if (resizePending) {
      resizePending = 0;
      FitToSize();
    }
    shape_ = cursor;
    // Hide the cursor while cells change so it does not flicker across.
    const bool wasVisible = cursorVisible_;
    if (!plainTextSet_) {
      out_ += capabilities_.plainText;
      plainTextSet_ = true;
    }
    ApplyScrolls(screen.TakeScrolls());
    FollowCursor(screen.CursorRow());
    DrawCells(screen);
    if (wasVisible && !out_.empty()) {
      out_.insert(0, capabilities_.hideCursor);
      cursorVisible_ = false;
    }
    PlaceCursor(screen, cursor);
    // Every beep sounds, but a burst of them (a text full of byte 7) is
    // kept to a few.
    for (int beep = 0; beep < std::min(beepsPending_, kMostBeepsPerRefresh); ++beep) {
      out_ += capabilities_.bellSound;
    }
    beepsPending_ = 0;
    shownCursorRow_ = screen.CursorRow();
    shownCursorColumn_ = screen.CursorColumn();
    shownWrapPending_ = screen.WrapPending();
    Flush();
    lastRefresh_ = Clock::now();
  }

  void Flush() {
    if (out_.empty()) return;
    // Everything in one write, so the terminal never shows half a refresh.
    if (!gone_ && !WriteAll(fd_, out_)) gone_ = true;
    out_.clear();
  }

  // The end of the run: the terminal's cursor goes to the model's cursor,
  // or to the start of the next row when it is not in column 1, so that
  // what follows starts on a line of its own.
  void LeaveCursor(int row, int column, bool wrapPending) {
    if (!Shown(row)) return;
    MoveTo(TerminalRow(row), std::min(column, columns_) - 1);
    if (column != 1 || wrapPending) {
      out_ += "\r\n";
      termRow_ = -1;
    }
  }

  // Puts the cursor back as the terminal had it and stops following resizes.
  void Release() {
    if (shapeChanged_) out_ += capabilities_.resetShape;
    out_ += capabilities_.showCursor;
    Flush();
    finished_ = true;
    if (activeDisplay == this) activeDisplay = nullptr;
    sigaction(SIGWINCH, &previousResize_, nullptr);
  }

  int fd_;
  const Capabilities& capabilities_;
  std::array<std::string, 256> glyphs_;
  std::string out_;
  int lines_ = Screen::kRows;
  int columns_ = Screen::kColumns;
  int origin_ = 0;   // the terminal row (0-based) that shows model row viewTop_
  int viewTop_ = 1;  // the first model row shown (above 1 only on a small terminal)
  int visible_ = 0;  // how many model rows the terminal shows
  std::vector<std::uint16_t> front_;  // by model cell: what the terminal shows there
  int termRow_ = -1;  // where the terminal's cursor is (0-based); -1: unknown
  int termColumn_ = -1;
  bool cursorVisible_ = true;  // as the shell left it
  CursorShape terminalShape_ = CursorShape::kHidden;  // the shape last set
  bool shapeChanged_ = false;
  CursorShape shape_ = CursorShape::kHidden;  // what the console asked for last
  static constexpr int kMostBeepsPerRefresh = 3;
  int beepsPending_ = 0;
  bool plainTextSet_ = false;
  int shownCursorRow_ = 0;
  int shownCursorColumn_ = 1;
  bool shownWrapPending_ = false;
  Clock::time_point lastRefresh_{};
  Screen* screen_ = nullptr;
  bool finished_ = false;
  bool gone_ = false;
  struct sigaction previousResize_ {};
};

}  // namespace

std::unique_ptr<Display> MakeTerminalDisplay(int fd) { return std::make_unique<TerminalDisplay>(fd); }

namespace terminal {

void RedrawAfterResize() {
  if (activeDisplay != nullptr) activeDisplay->Resized();
}

}  // namespace terminal
}  // namespace corvane
