// The display of a terminal: the screen model drawn on it by difference,
// through its terminfo capabilities, on rows of its own below what the shell
// showed.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/cp437.h"
#include "common/console/terminal.h"
#include "common/console/terminal_answers.h"
#include "common/console/terminal_capabilities.h"
#include "common/console/stream.h"
#include "common/console/terminal_io.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using terminal::Capabilities;
using terminal::Clock;
using terminal::ReadInput;
using terminal::ReadOutcome;
using terminal::TypedAhead;
using terminal::resizePending;

// How long a terminal has to answer what the display asks at start.
constexpr auto kAnswerWait = 200ms;
// Printing marks the model changed; the terminal follows at most this often
// (and always before a key is read), so thousands of progress lines cost a
// few refreshes, not one each.
constexpr auto kRefreshInterval = 30ms;

constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";  // DECRQSS of DECSCUSR
constexpr std::string_view kAskPosition = "\x1b[6n";             // DSR

void OnResize(int) { resizePending = 1; }

bool SameTerminal(int a, int b) {
  struct stat first {}, second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
         S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// Where the terminal's answers can be read: the given descriptor when it
// is the same terminal (standard input, which the keyboard holds in raw
// mode), otherwise the controlling terminal opened for the questions alone
// when that is the display's terminal, otherwise nowhere. While it lives,
// the terminal neither echoes nor waits for a line.
class AnswerChannel {
 public:
  AnswerChannel(int display, int answers) {
    if (answers >= 0 && SameTerminal(answers, display)) {
      fd_ = answers;
      keysTypedHere_ = true;
    } else {
      // The session's terminal is asked for, in /dev/tty, only when it is
      // the display's.
      if (tcgetsid(display) < 0) return;
      const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (tty < 0) return;
      fd_ = tty;
      owned_ = true;
    }
    if (tcgetattr(fd_, &saved_) == 0 && (saved_.c_lflag & (ICANON | ECHO)) != 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      quiet.c_cc[VMIN] = 1;
      quiet.c_cc[VTIME] = 0;
      quieted_ = tcsetattr(fd_, TCSANOW, &quiet) == 0;
    }
  }
  ~AnswerChannel() {
    if (quieted_) tcsetattr(fd_, TCSANOW, &saved_);
    if (owned_) ::close(fd_);
  }
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;

  bool Open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Keys read with the answers belong to the keyboard only when they came
  // from its own descriptor; on the controlling terminal they were typed
  // at a program whose input is elsewhere.
  bool KeysTypedHere() const { return keysTypedHere_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool keysTypedHere_ = false;
  termios saved_{};
  bool quieted_ = false;
};

class TerminalDisplay;
TerminalDisplay* activeDisplay = nullptr;  // the display that redraws on resize

// What the terminal shows in a cell of the area: a PC byte drawn there, or
// kUnknown before it is drawn and after the terminal may have changed it.
constexpr std::uint16_t kUnknown = 0xFFFF;

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(int fd, int answers)
      : fd_(fd),
        answers_(answers),
        capabilities_(Capabilities::For(fd)),
        front_(Screen::kRows * Screen::kColumns, kUnknown) {
    const bool utf8 = terminal::LocaleIsUtf8();
    for (int byte = 0; byte < 256; ++byte) glyphs_[byte] = Glyph(static_cast<std::uint8_t>(byte), utf8);
    QuerySize();
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a key wait still sees it: poll is never restarted
    sigaction(SIGWINCH, &action, &previousResize_);
    activeDisplay = this;
  }

  ~TerminalDisplay() override { Abandon(); }

  // The area goes on fresh rows below what the shell showed: from the
  // cursor's row when the cursor is in column 1, otherwise from the next
  // row; the terminal scrolls up as far as the area needs, so the shell's
  // rows stay above it or go into the scrollback. A terminal that does not
  // say where its cursor is has it taken as past its last row.
  void Start() override {
    QuerySize();
    const std::optional<std::pair<int, int>> cursor = AskTerminal();
    int first = lines_ + 1;  // 1-based terminal row of the area's top
    if (cursor) {
      const int row = std::clamp(cursor->first, 1, lines_);
      first = cursor->second == 1 ? row : row + 1;
    }
    visible_ = std::min(lines_, Screen::kRows);
    viewTop_ = 1;
    const int overflow = std::max(0, first + visible_ - 1 - lines_);
    origin_ = first - 1 - overflow;
    out_ += capabilities_.plainText;
    if (overflow > 0) {
      out_ += capabilities_.MoveTo(lines_ - 1, 0);
      for (int i = 0; i < overflow; ++i) out_ += capabilities_.scrollUp;
    }
    termRow_ = -1;
    Flush();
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
    GiveTerminalBack();
  }

  void Abandon() override {
    if (finished_) return;
    if (shownCursorRow_ > 0) LeaveCursor(shownCursorRow_, shownCursorColumn_, shownWrapPending_);
    GiveTerminalBack();
  }

  bool IsTerminal() const override { return true; }

  // The terminal changed size: fit the area to it again and draw every cell
  // (the terminal may have moved or dropped anything).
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

  // Asks the terminal its cursor style (when the program may change it) and
  // where its cursor is, where the answers can be read back. Returns the
  // position (row, column, 1-based) when the terminal gave it in time; keeps
  // the style it reported for the end of the run.
  std::optional<std::pair<int, int>> AskTerminal() {
    AnswerChannel channel(fd_, answers_);
    if (!channel.Open()) return std::nullopt;
    std::string questions;
    if (capabilities_.HasCursorShapes()) questions += kAskCursorStyle;
    questions += kAskPosition;
    if (WriteAll(fd_, questions) != 0) return std::nullopt;
    std::optional<std::pair<int, int>> position;
    std::string received;
    // The terminal answers in order: the position comes last, so the style
    // is in by then (it holds no ESC [ to be taken for a position).
    const auto deadline = Clock::now() + kAnswerWait;
    while (!position) {
      const ReadOutcome outcome = ReadInput(channel.fd(), received, deadline);
      if (outcome == ReadOutcome::kTimedOut || outcome == ReadOutcome::kEnded) break;
      position = terminal::TakePositionAnswer(received);
    }
    if (!userShape_) userShape_ = terminal::TakeCursorStyleAnswer(received);
    if (channel.KeysTypedHere()) TypedAhead() += received;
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
    if (columns_ >= Screen::kColumns) viewLeft_ = 1;
    Forget();
  }

  // The terminal may show anything in the area now: every cell is drawn again.
  void Forget() {
    std::fill(front_.begin(), front_.end(), kUnknown);
    termRow_ = -1;
  }

  int TerminalRow(int modelRow) const { return origin_ + modelRow - viewTop_; }
  bool Shown(int modelRow) const { return modelRow >= viewTop_ && modelRow < viewTop_ + visible_; }
  // How many model columns the terminal shows, from viewLeft_ on.
  int Width() const { return std::min(columns_, Screen::kColumns); }
  int TerminalColumn(int modelColumn) const {
    return std::clamp(modelColumn - viewLeft_, 0, columns_ - 1);
  }
  std::uint16_t& Front(int row, int column) {
    return front_[static_cast<std::size_t>((row - 1) * Screen::kColumns + column - 1)];
  }

  void MoveTo(int row, int column) {
    if (row == termRow_ && column == termColumn_) return;
    out_ += capabilities_.MoveTo(row, column);
    termRow_ = row;
    termColumn_ = column;
  }

  // Scrolls terminal rows top..bottom of the area's columns up (count > 0)
  // or down (count < 0). In a terminal wider than the area only the area's
  // columns may move, which takes left and right margins. False when the
  // terminal cannot; its cells are then drawn again instead.
  bool ScrollTerminal(int top, int bottom, int count) {
    const bool wholeRows = columns_ <= Screen::kColumns;
    if (!wholeRows && !capabilities_.HasMargins()) return false;
    const bool wholeScreen = top == 0 && bottom == lines_ - 1;
    if (!wholeScreen && !capabilities_.HasScrollRegion()) return false;
    if (count < 0 && capabilities_.scrollDown.empty()) return false;
    count = std::min(std::abs(count), bottom - top + 1) * (count < 0 ? -1 : 1);
    if (!wholeRows) out_ += capabilities_.Margins(0, Screen::kColumns - 1);
    if (!wholeScreen) out_ += capabilities_.ScrollRegion(top, bottom);
    // Setting a region or margins may home the cursor; the moves below are
    // absolute.
    termRow_ = -1;
    MoveTo(count > 0 ? bottom : top, 0);
    for (int i = 0; i < std::abs(count); ++i) {
      out_ += count > 0 ? capabilities_.scrollUp : capabilities_.scrollDown;
    }
    if (!wholeScreen) out_ += capabilities_.ScrollRegion(0, lines_ - 1);
    if (!wholeRows) out_ += capabilities_.clearMargins;
    termRow_ = -1;
    return true;
  }

  // Model rows top..bottom moved up by `count`: the terminal moves what it
  // shows there the same way where it can, so only the new rows are drawn.
  void ApplyScroll(int top, int bottom, int count) {
    const int shownTop = std::max(top, viewTop_);
    const int shownBottom = std::min(bottom, viewTop_ + visible_ - 1);
    if (shownTop > shownBottom) return;
    // A region of one row cannot be set on most terminals; its cells are
    // all drawn again instead.
    const bool moved = shownTop < shownBottom &&
                       ScrollTerminal(TerminalRow(shownTop), TerminalRow(shownBottom), count);
    if (!moved) return;  // the terminal still shows the old rows: drawn by difference
    for (int row = shownTop; row <= shownBottom; ++row) {
      for (int column = 1; column <= Screen::kColumns; ++column) {
        Front(row, column) = row + count <= shownBottom ? Front(row + count, column) : ' ';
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
  void FollowCursorRow(int cursorRow) {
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
        Front(row, column) = moved ? ' ' : kUnknown;
      }
    }
  }

  // On a terminal of fewer than 80 columns: the view starts at column 1, and
  // while a line is edited pans right as far as the cursor's column needs.
  void FollowCursorColumn(int cursorColumn, CursorShape cursor) {
    int left = 1;
    if (cursor != CursorShape::kHidden && cursorColumn > columns_) left = cursorColumn - columns_ + 1;
    left = std::clamp(left, 1, std::max(1, Screen::kColumns - columns_ + 1));
    if (left == viewLeft_) return;
    viewLeft_ = left;
    Forget();
  }

  void DrawCells(const Screen& screen) {
    const int last = std::min(Screen::kColumns, viewLeft_ + Width() - 1);
    for (int row = viewTop_; row < viewTop_ + visible_; ++row) {
      for (int column = viewLeft_; column <= last; ++column) {
        const std::uint8_t byte = screen.At(row, column).byte;
        std::uint16_t& front = Front(row, column);
        if (front == byte) continue;
        MoveTo(TerminalRow(row), column - viewLeft_);
        out_ += glyphs_[byte];
        front = byte;
        // At the terminal's last column the cursor waits to wrap; where it
        // goes next is up to the terminal, so the next cell moves there.
        termColumn_ = column - viewLeft_ + 1 < columns_ ? termColumn_ + 1 : -1;
      }
    }
  }

  void PlaceCursor(const Screen& screen, CursorShape shape) {
    if (shape == CursorShape::kHidden) {
      if (cursorVisible_) out_ += capabilities_.hideCursor;
      cursorVisible_ = false;
      return;
    }
    MoveTo(TerminalRow(screen.CursorRow()), TerminalColumn(screen.CursorColumn()));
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
    ApplyScrolls(screen.TakeScrolls());
    FollowCursorRow(screen.CursorRow());
    FollowCursorColumn(screen.CursorColumn(), cursor);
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
    if (!gone_ && WriteAll(fd_, out_) != 0) gone_ = true;
    out_.clear();
  }

  // The end of the run: the terminal's cursor goes to the model's cursor,
  // or to the start of the next row when it is not in column 1, so that
  // what follows starts on a line of its own.
  void LeaveCursor(int row, int column, bool wrapPending) {
    if (!Shown(row)) return;
    MoveTo(TerminalRow(row), TerminalColumn(column));
    if (column != 1 || wrapPending) {
      out_ += "\r\n";
      termRow_ = -1;
    }
  }

  // Puts the cursor back as the user had it and stops following resizes:
  // the style the terminal reported at start, else the terminal's reset.
  void GiveTerminalBack() {
    if (shapeChanged_) {
      out_ += userShape_ ? capabilities_.CursorShape(*userShape_) : capabilities_.resetShape;
    }
    out_ += capabilities_.showCursor;
    Flush();
    finished_ = true;
    if (activeDisplay == this) activeDisplay = nullptr;
    sigaction(SIGWINCH, &previousResize_, nullptr);
  }

  int fd_;
  int answers_;  // where the terminal's answers may be read (see AnswerChannel)
  const Capabilities& capabilities_;
  std::array<std::string, 256> glyphs_;
  std::string out_;
  int lines_ = Screen::kRows;
  int columns_ = Screen::kColumns;
  int origin_ = 0;    // the terminal row (0-based) that shows model row viewTop_
  int viewTop_ = 1;   // the first model row shown (above 1 only on a small terminal)
  int visible_ = 0;   // how many model rows the terminal shows
  int viewLeft_ = 1;  // the model column in the terminal's first (above 1 only when panned)
  std::vector<std::uint16_t> front_;  // by model cell: what the terminal shows there
  int termRow_ = -1;  // where the terminal's cursor is (0-based); -1: unknown
  int termColumn_ = -1;
  bool cursorVisible_ = true;  // as the shell left it
  CursorShape terminalShape_ = CursorShape::kHidden;  // the shape last set
  bool shapeChanged_ = false;
  std::optional<int> userShape_;  // the style the terminal reported at start
  CursorShape shape_ = CursorShape::kHidden;  // what the console asked for last
  static constexpr int kMostBeepsPerRefresh = 3;
  int beepsPending_ = 0;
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

std::unique_ptr<Display> MakeTerminalDisplay(int fd, int answers) {
  return std::make_unique<TerminalDisplay>(fd, answers);
}

namespace terminal {

void RedrawAfterResize() {
  if (activeDisplay != nullptr) activeDisplay->Resized();
}

}  // namespace terminal
}  // namespace corvane
