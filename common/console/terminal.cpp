#include "common/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/base/cp437.h"
#include "common/console/keydecoder.h"
#include "common/console/signals.h"

// term.h defines macros named after every capability; none is used here.
#undef lines
#undef columns

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a terminal has to answer the cursor position request.
constexpr auto kPositionWait = 200ms;
// Printing marks the model changed; the terminal follows at most this often
// (and always before a key is read), so thousands of progress lines cost a
// few refreshes, not one each.
constexpr auto kRefreshInterval = 30ms;

// ---------------------------------------------------------------------------
// What the display and the keyboard of one terminal share.

// Keys typed before the program asked where the cursor is: read together
// with the answer, handed to the keyboard.
std::string& TypedAhead() {
  static std::string bytes;
  return bytes;
}

volatile std::sig_atomic_t resizePending = 0;

void OnResize(int) { resizePending = 1; }

class TerminalDisplay;
TerminalDisplay* activeDisplay = nullptr;  // the display that redraws on resize
void RedrawAfterResize();

// Whether the user's locale encodes characters as UTF-8.
bool LocaleIsUtf8() { return EnvironmentCodeset() == HostCodeset::kUtf8; }

// Writes all of `bytes`, across partial writes and interruptions. False when
// the terminal refuses them (it has gone away).
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Capabilities: from terminfo for $TERM, or the xterm/VT sequences when the
// terminal is unknown.

std::string* padSink = nullptr;

int PutToSink(int c) {
  padSink->push_back(static_cast<char>(c));
  return c;
}

// A capability as the terminal takes it: terminfo's padding resolved.
std::string Padded(const char* capability) {
  std::string out;
  if (capability == nullptr) return out;
  padSink = &out;
  tputs(capability, 1, PutToSink);
  padSink = nullptr;
  return out;
}

// The same, or `otherwise` when the terminal has no such capability.
std::string PaddedOr(const char* capability, const char* otherwise) {
  std::string out = Padded(capability);
  return out.empty() ? std::string(otherwise) : out;
}

class Capabilities {
 public:
  // Loads once per process: terminfo keeps one terminal description.
  static const Capabilities& For(int fd) {
    static const Capabilities capabilities(fd);
    return capabilities;
  }

  std::string MoveTo(int row, int column) const {  // 0-based
    if (terminfo_) return Padded(tiparm(cup_.c_str(), row, column));
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  }
  // Without terminfo, the fallback sequences have both.
  bool HasScrollRegion() const { return !terminfo_ || !csr_.empty(); }
  std::string ScrollRegion(int top, int bottom) const {  // 0-based, inclusive
    if (terminfo_) return Padded(tiparm(csr_.c_str(), top, bottom));
    return "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
  }
  bool HasCursorShapes() const { return !terminfo_ || !shape_.empty(); }
  // DECSCUSR: 1 blinking block, 3 blinking underline.
  std::string CursorShape(int style) const {
    if (terminfo_) return Padded(tiparm(shape_.c_str(), style));
    return "\x1b[" + std::to_string(style) + " q";
  }

  // Until terminfo says otherwise: what xterm and its kin understand, which
  // is also what an unknown terminal gets.
  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  std::string bellSound = "\a";
  std::string scrollUp = "\n";
  std::string scrollDown = "\x1bM";
  std::string resetShape = "\x1b[0 q";
  // The PC's light grey on black is the terminal's own plain text: whatever
  // colours or boldness the shell left set are turned off before drawing.
  std::string plainText = "\x1b[m";
  std::vector<std::pair<std::string, Key>> keys;

 private:
  explicit Capabilities(int fd) {
    int error = 0;
    if (setupterm(nullptr, fd, &error) == 0) {  // OK
      auto get = [](const char* name) -> const char* {
        char* value = tigetstr(name);
        return value == reinterpret_cast<char*>(-1) ? nullptr : value;
      };
      if (const char* cup = get("cup"); cup != nullptr) {
        terminfo_ = true;
        cup_ = cup;
        if (const char* csr = get("csr")) csr_ = csr;
        if (const char* ss = get("Ss")) shape_ = ss;
        hideCursor = Padded(get("civis"));
        showCursor = Padded(get("cnorm"));
        bellSound = PaddedOr(get("bel"), "\a");
        scrollUp = PaddedOr(get("ind"), "\n");
        scrollDown = Padded(get("ri"));
        resetShape = PaddedOr(get("Se"), shape_.empty() ? "" : "\x1b[0 q");
        plainText = PaddedOr(get("sgr0"), "\x1b[m");
        LoadKeys(get);
      }
    }
  }

  template <class Get>
  void LoadKeys(Get get) {
    const std::pair<const char*, SpecialKey> names[] = {
        {"kcuu1", SpecialKey::kUp},        {"kcud1", SpecialKey::kDown},
        {"kcub1", SpecialKey::kLeft},      {"kcuf1", SpecialKey::kRight},
        {"khome", SpecialKey::kHome},      {"kend", SpecialKey::kEnd},
        {"kich1", SpecialKey::kInsert},    {"kdch1", SpecialKey::kDelete},
        {"kpp", SpecialKey::kPageUp},      {"knp", SpecialKey::kPageDown},
        {"kLFT5", SpecialKey::kCtrlLeft},  {"kRIT5", SpecialKey::kCtrlRight},
        {"kHOM5", SpecialKey::kCtrlHome},  {"kEND5", SpecialKey::kCtrlEnd},
        {"kPRV5", SpecialKey::kCtrlPageUp}, {"kNXT5", SpecialKey::kCtrlPageDown},
        {"kf1", SpecialKey::kF1},   {"kf2", SpecialKey::kF2},   {"kf3", SpecialKey::kF3},
        {"kf4", SpecialKey::kF4},   {"kf5", SpecialKey::kF5},   {"kf6", SpecialKey::kF6},
        {"kf7", SpecialKey::kF7},   {"kf8", SpecialKey::kF8},   {"kf9", SpecialKey::kF9},
        {"kf10", SpecialKey::kF10}, {"kf11", SpecialKey::kF11}, {"kf12", SpecialKey::kF12},
    };
    for (const auto& [name, key] : names) {
      if (const char* bytes = get(name)) keys.emplace_back(bytes, Key::Special(key));
    }
  }

  bool terminfo_ = false;
  std::string cup_, csr_, shape_;  // terminfo's, when it knows the terminal
};

// ---------------------------------------------------------------------------
// The display.

// What the terminal shows in a cell of the 80x25 area: a PC byte we wrote
// there, or kForeign for whatever it showed before.
constexpr std::uint16_t kForeign = 0xFFFF;

class TerminalDisplay final : public Display {
 public:
  explicit TerminalDisplay(int fd)
      : fd_(fd), capabilities_(Capabilities::For(fd)), front_(Screen::kRows * Screen::kColumns, kForeign) {
    const bool utf8 = LocaleIsUtf8();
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
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd in{fd_, POLLIN, 0};
        const int ready = ::poll(&in, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
        answered = TakePositionAnswer(received, position);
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

  // Finds ESC [ row ; column R in `bytes`, removes it and stores the
  // position.
  static bool TakePositionAnswer(std::string& bytes, std::pair<int, int>& position) {
    for (std::size_t start = bytes.find("\x1b["); start != std::string::npos;
         start = bytes.find("\x1b[", start + 1)) {
      std::size_t i = start + 2;
      int numbers[2] = {0, 0};
      bool valid = true;
      for (int part = 0; part < 2 && valid; ++part) {
        const std::size_t digits = i;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - digits < 5) {
          numbers[part] = numbers[part] * 10 + (bytes[i] - '0');
          ++i;
        }
        const char expected = part == 0 ? ';' : 'R';
        valid = i > digits && i < bytes.size() && bytes[i] == expected;
        ++i;
      }
      if (valid && numbers[0] > 0 && numbers[1] > 0) {
        position = {numbers[0], numbers[1]};
        bytes.erase(start, i - start);
        return true;
      }
    }
    return false;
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

void RedrawAfterResize() {
  if (activeDisplay != nullptr) activeDisplay->Resized();
}

// ---------------------------------------------------------------------------
// The keyboard.

// The terminal in raw mode for as long as this lives: no echo, no signals
// from keys (Ctrl-C is the break key), no flow control, no line editing, CR
// kept apart from LF.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    // A stop signal from now on puts the modes back even before we do.
    RegisterTerminalRestore(fd_, saved_);
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT |
                                          PARMRK | INPCK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed before the program started stay.
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
      WithdrawTerminalRestore();
      return;
    }
    active_ = true;
  }
  ~RawMode() { Restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  void Restore() {
    if (!active_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    WithdrawTerminalRestore();
    active_ = false;
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(int fd) : fd_(fd), raw_(fd), decoder_(LocaleIsUtf8()) {
    for (const auto& [bytes, key] : Capabilities::For(fd).keys) decoder_.AddSequence(bytes, key);
  }

  std::optional<Key> Next() override {
    // Stop signals and resizes are let through only inside ppoll, so one
    // that arrives just before the wait still ends it.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH}) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    std::optional<Key> key = Wait(previous);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return key;
  }

  void Discard() override {
    tcflush(fd_, TCIFLUSH);
    TypedAhead().clear();
    decoder_.Clear();
  }

  bool IsTerminal() const override { return true; }
  void Finish() override { raw_.Restore(); }

 private:
  std::optional<Key> Wait(const sigset_t& unblocked) {
    for (;;) {
      if (!TypedAhead().empty()) {
        decoder_.Feed(TypedAhead(), Clock::now());
        TypedAhead().clear();
      }
      if (std::optional<Key> key = decoder_.Next(Clock::now())) return key;
      if (PendingSignal() != 0) return std::nullopt;
      if (resizePending) RedrawAfterResize();

      timespec timeout{};
      timespec* wait = nullptr;  // no sequence pending: wait for a key
      if (const auto deadline = decoder_.Deadline()) {
        const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        timeout.tv_sec = seconds.count();
        timeout.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
        wait = &timeout;
      }
      pollfd in{fd_, POLLIN, 0};
      const int ready = ppoll(&in, 1, wait, &unblocked);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::nullopt;
      if (ready == 0) continue;  // the decoder gives up waiting on its next call
      if ((in.revents & POLLIN) == 0) return std::nullopt;  // hung up
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return std::nullopt;
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), Clock::now());
    }
  }

  int fd_;
  RawMode raw_;
  KeyDecoder decoder_;
};

}  // namespace

std::unique_ptr<Display> MakeTerminalDisplay(int fd) { return std::make_unique<TerminalDisplay>(fd); }

std::unique_ptr<Keyboard> MakeTerminalKeyboard(int fd) {
  return std::make_unique<TerminalKeyboard>(fd);
}

}  // namespace corvane
