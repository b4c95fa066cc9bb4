#include "common/console/terminal_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "common/console/screen.h"
#include "common/console/signals.h"
#include "common/console/stream.h"
#include "common/console/terminal_answers.h"
#include "common/console/terminal_io.h"

namespace corvane::terminal {
namespace {

using namespace std::chrono_literals;

// How long a terminal has to answer what is asked at start: a slow link's
// round trip (ssh to a far host: a quarter of a second, a second over a
// satellite), with room to spare. The wait ends with the answer, so a
// terminal nearby costs nothing of it; only one that never answers costs
// all of it.
constexpr auto kAnswerWait = 2s;
// How long the end goes on reading answers that are later still, before the
// terminal is handed back.
constexpr auto kLateAnswerWait = 500ms;

constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";  // DECRQSS of DECSCUSR
constexpr std::string_view kAskPosition = "\x1b[6n";             // DSR

// The handler only notes the resize; the session that follows resizes
// takes the note.
volatile std::sig_atomic_t resized = 0;
void OnResize(int) { resized = 1; }

bool SameTerminal(int a, int b) {
  struct stat first {}, second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
         S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

}  // namespace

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
  bool Owned() const { return owned_; }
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

Session::Session(int output, int input, Capabilities capabilities)
    : output_(output), input_(input), capabilities_(std::move(capabilities)), utf8_(LocaleIsUtf8()) {}

Session::~Session() {
  StopFollowingResizes();
  LetGo(Part::kDisplay);
  LetGo(Part::kKeyboard);
}

std::pair<int, int> Session::Size() const {
  winsize size{};
  if (ioctl(output_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    return {size.ws_row, size.ws_col};
  }
  return {Screen::kRows, Screen::kColumns};
}

std::optional<std::pair<int, int>> Session::AskCursorPosition() {
  auto owned = std::make_unique<AnswerChannel>(output_, input_);
  AnswerChannel& channel = *owned;
  if (!channel.Open()) return std::nullopt;
  std::string questions;
  if (capabilities_.HasCursorShapes() && capabilities_.asksCursorStyle && !styleAsked_) {
    questions += kAskCursorStyle;
  }
  styleAsked_ = true;
  questions += kAskPosition;
  if (WriteAll(output_, questions) != 0) return std::nullopt;
  std::optional<std::pair<int, int>> position;
  std::string received;
  // The terminal answers in order: the position comes last, so the style
  // is in by then (it holds no ESC [ to be taken for a position).
  const auto deadline = Clock::now() + kAnswerWait;
  while (!position) {
    const ReadOutcome outcome = ReadInput(channel.fd(), received, deadline);
    if (outcome == ReadOutcome::kTimedOut || outcome == ReadOutcome::kEnded) break;
    if (outcome == ReadOutcome::kInterrupted && PendingSignal() != 0) break;  // a stop comes first
    position = TakePositionAnswer(received);
  }
  if (!userStyle_) userStyle_ = TakeCursorStyleAnswer(received);
  if (!position) {
    // Later still: the keyboard's reads, or the end, take them. On the
    // controlling terminal what came of them so far waits for the rest.
    lateAnswers_ = channel.fd();
    if (!channel.KeysTypedHere()) lateReceived_ = std::move(received);
    if (channel.Owned()) lateChannel_ = std::move(owned);
  }
  if (channel.KeysTypedHere()) typedAhead_ += received;
  return position;
}

void Session::TakeLateAnswers(std::string& bytes) {
  if (lateAnswers_ < 0 || lateAnswers_ != input_) return;
  if (!userStyle_) userStyle_ = TakeCursorStyleAnswer(bytes);
  if (TakePositionAnswer(bytes)) lateAnswers_ = -1;  // the last of them
}

void Session::DropLateAnswers() {
  if (lateAnswers_ >= 0) {
    std::string& received = lateReceived_;
    const auto deadline = Clock::now() + kLateAnswerWait;
    while (!TakePositionAnswer(received)) {
      if (ReadInput(lateAnswers_, received, deadline) != ReadOutcome::kRead) break;
    }
    if (!userStyle_) userStyle_ = TakeCursorStyleAnswer(received);
    lateAnswers_ = -1;
  }
  lateReceived_.clear();
  lateChannel_.reset();
}

void Session::FollowResizes(std::function<void()> redraw) {
  redraw_ = std::move(redraw);
  if (following_) return;
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a key wait still sees it: poll is never restarted
  sigaction(SIGWINCH, &action, &previousResize_);
  following_ = true;
}

void Session::StopFollowingResizes() {
  redraw_ = nullptr;
  if (!following_) return;
  sigaction(SIGWINCH, &previousResize_, nullptr);
  following_ = false;
}

bool Session::TakeResize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

void Session::RedrawIfResized() {
  if (resized && redraw_) redraw_();
}

void Session::Hold(Part part, Holder holder) {
  const auto at = static_cast<std::size_t>(part);
  holders_[at] = std::move(holder);
  if (held_[at]) return;
  held_[at] = true;
  FollowJobStops();
}

void Session::LetGo(Part part) {
  const auto at = static_cast<std::size_t>(part);
  if (!held_[at]) return;
  held_[at] = false;
  holders_[at] = {};
  StopFollowingJobStops();
}

void Session::StopIfAsked() {
  constexpr auto kKeyboard = static_cast<std::size_t>(Part::kKeyboard);
  constexpr auto kDisplay = static_cast<std::size_t>(Part::kDisplay);
  if (!held_[kKeyboard] && !held_[kDisplay]) return;
  const bool stop = TakeJobStop();
  if (!stop && !TakeContinued()) return;
  if (stop) {
    // The screen's last bytes go out while the keys are still raw; then the
    // modes as they were. The shell may have the terminal already (the
    // job's other processes, a wrapper script's shell, stop at once): the
    // hand-back still goes through, rather than the program stopping in the
    // middle of it (SIGTTOU) with the keys left raw.
    sigset_t output, previous;
    sigemptyset(&output);
    sigaddset(&output, SIGTTOU);
    sigprocmask(SIG_BLOCK, &output, &previous);
    for (const std::size_t at : {kDisplay, kKeyboard}) {
      if (held_[at]) holders_[at].handBack();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    StopAsAJob();
    TakeContinued();
  }
  // Raw keys first: the display asks the terminal where its cursor is.
  for (const std::size_t at : {kKeyboard, kDisplay}) {
    if (held_[at]) holders_[at].takeAgain();
  }
}

}  // namespace corvane::terminal
