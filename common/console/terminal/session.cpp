#include "common/console/terminal/session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <utility>

#include "common/console/screen.h"
#include "common/console/signals.h"
#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/console/terminal/answers.h"
#include "common/console/terminal/io.h"

namespace corvane::terminal {
namespace {

using namespace std::chrono_literals;

// A terminal that has never answered during the run may never answer (a
// program driven through expect, a silent emulator): the end waits for its
// answers only until the first question is this old, and then for a last
// look, so that such a terminal costs about this at start and end together.
// A terminal whose round trip is shorter still has its answers taken
// before the end.
constexpr auto kSilentHorizon = 450ms;
constexpr auto kLastLook = 50ms;
// A terminal that has answered before answers again: the hand-back waits for
// answers still on their way until the last question is this old (a slow
// link's round trip, with room to spare).
constexpr auto kAnsweringHorizon = 1500ms;

constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";  // DECRQSS of DECSCUSR
constexpr std::string_view kAskPosition = "\x1b[6n";             // DSR
constexpr std::string_view kAskAttributes = "\x1b[c";            // Primary Device Attributes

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
      quiet_ = saved_;
      quiet_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      quiet_.c_cc[VMIN] = 1;
      quiet_.c_cc[VTIME] = 0;
      quieted_ = tcsetattr(fd_, TCSANOW, &quiet_) == 0;
    }
  }
  ~AnswerChannel() {
    if (quieted_) {
      // From the background only while the modes are still these (another
      // job has not set its own), and then without being stopped for it.
      termios now{};
      const pid_t group = tcgetpgrp(fd_);
      const bool foreground = group < 0 || group == getpgrp();
      if (foreground || (tcgetattr(fd_, &now) == 0 && now.c_lflag == quiet_.c_lflag)) {
        sigset_t output, previous;
        sigemptyset(&output);
        sigaddset(&output, SIGTTOU);
        sigprocmask(SIG_BLOCK, &output, &previous);
        tcsetattr(fd_, TCSANOW, &saved_);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
      }
    }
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
  termios quiet_{};
  bool quieted_ = false;
};

Session::Session(int output, int input, Capabilities capabilities)
    : output_(output),
      input_(input),
      capabilities_(std::move(capabilities)),
      utf8_(LocaleIsUtf8()),
      terminal_(::isatty(output) == 1 ? output : input) {}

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

bool Session::InForeground() const {
  const pid_t group = tcgetpgrp(terminal_);
  return group < 0 || group == getpgrp();
}

ReadOutcome Session::ReadKeys(std::string& into, std::optional<Clock::time_point> deadline,
                              const sigset_t* during) {
  const std::size_t from = into.size();
  const ReadOutcome outcome = ReadInput(input_, into, deadline, during);
  // The terminal turned Enter into LF as it queued these (ICRNL); a Ctrl-J
  // typed in raw mode comes later and stays what it is.
  for (std::size_t i = from; i < into.size() && typedCooked_ > 0; ++i, --typedCooked_) {
    if (into[i] == '\n') into[i] = '\r';
  }
  return outcome;
}

void Session::ForgetTypedAhead() {
  typedAhead_.clear();
  typedCooked_ = 0;
}

std::optional<std::pair<int, int>> Session::AskCursorPosition(Clock::duration wait, bool late) {
  if (outstanding_ && !positionOutstanding_ && Clock::now() - lastAsked_ > kAnsweringHorizon) {
    // The position came long ago, the device attributes never: a terminal
    // that does not send them, asked again.
    outstanding_ = false;
    styleOutstanding_ = false;
    channel_.reset();
  }
  if (outstanding_ || !InForeground()) return std::nullopt;
  auto owned = std::make_unique<AnswerChannel>(output_, input_);
  AnswerChannel& channel = *owned;
  if (!channel.Open()) return std::nullopt;
  std::string questions;
  if (capabilities_.HasCursorShapes() && capabilities_.asksCursorStyle && !styleAsked_) {
    questions += kAskCursorStyle;
    styleOutstanding_ = true;
  }
  styleAsked_ = true;
  questions += kAskPosition;
  questions += kAskAttributes;
  if (WriteAll(output_, questions) != 0) return std::nullopt;
  lastAsked_ = Clock::now();
  if (!asked_) firstAsked_ = lastAsked_;
  asked_ = true;
  outstanding_ = true;
  positionOutstanding_ = true;
  positionLate_ = false;
  channel_ = std::move(owned);
  std::optional<std::pair<int, int>> position;
  std::string received;
  const auto deadline = lastAsked_ + wait;
  // The terminal answers in order: the device attributes come last, so the
  // rest is in by then, or will never come.
  while (outstanding_ && positionOutstanding_) {
    const ReadOutcome outcome = channel.KeysTypedHere() ? ReadKeys(received, deadline)
                                                        : ReadInput(channel.fd(), received, deadline);
    if (outcome == ReadOutcome::kTimedOut || outcome == ReadOutcome::kEnded) break;
    if (outcome == ReadOutcome::kInterrupted && PendingSignal() != 0) break;  // a stop comes first
    if (!userStyle_ && styleOutstanding_) {
      if ((userStyle_ = TakeCursorStyleAnswer(received))) styleOutstanding_ = false;
    }
    if ((position = TakePositionAnswer(received))) {
      positionOutstanding_ = false;
      answering_ = true;
    }
    if (TakeDeviceAttributesAnswer(received)) {
      // Nothing more comes: the terminal does not tell its position.
      answering_ = true;
      outstanding_ = false;
    }
  }
  positionLate_ = late;
  if (channel.KeysTypedHere()) {
    typedAhead_ += received;
  } else {
    lateReceived_ += received;
  }
  if (!outstanding_) channel_.reset();
  return position;
}

void Session::TakeLateAnswers(std::string& bytes) {
  if (!outstanding_) return;
  if (styleOutstanding_ && !userStyle_) {
    if ((userStyle_ = TakeCursorStyleAnswer(bytes))) {
      styleOutstanding_ = false;
      answering_ = true;
    }
  }
  if (positionOutstanding_) {
    if (const std::optional<std::pair<int, int>> position = TakePositionAnswer(bytes)) {
      positionOutstanding_ = false;
      answering_ = true;
      if (positionLate_) latePosition_ = position;
    }
  }
  if (TakeDeviceAttributesAnswer(bytes)) {
    // The last of them: what was not answered by now never will be.
    answering_ = true;
    outstanding_ = false;
    positionOutstanding_ = false;
    styleOutstanding_ = false;
    lateReceived_.clear();
  }
}

void Session::PollAnswers() {
  if (!outstanding_ || !channel_ || !InForeground()) return;
  // Whatever is there now, without waiting.
  const auto now = Clock::now() + 1us;
  if (channel_->KeysTypedHere()) {
    std::string bytes;
    while (outstanding_ && ReadKeys(bytes, now) == ReadOutcome::kRead) {
      TakeLateAnswers(bytes);
    }
    typedAhead_ += bytes;
  } else {
    while (outstanding_ && ReadInput(channel_->fd(), lateReceived_, now) == ReadOutcome::kRead) {
      TakeLateAnswers(lateReceived_);
    }
  }
  if (!outstanding_) channel_.reset();
}

std::optional<std::pair<int, int>> Session::TakeLatePosition() {
  std::optional<std::pair<int, int>> position = latePosition_;
  latePosition_.reset();
  return position;
}

void Session::DropLateAnswers(bool keepKeys) {
  if (outstanding_ && channel_ && InForeground()) {
    // A terminal that never answered is waited for only within the
    // horizon of the first question; one that answers, until its round
    // trip is over; one that told its position and has only the device
    // attributes left (which a few never send), for a last look.
    auto deadline = std::max(firstAsked_ + kSilentHorizon, Clock::now() + kLastLook);
    if (answering_) deadline = positionOutstanding_ ? lastAsked_ + kAnsweringHorizon : Clock::now() + kLastLook;
    std::string bytes;
    std::string& received = channel_->KeysTypedHere() ? bytes : lateReceived_;
    while (outstanding_) {
      const ReadOutcome outcome =
          channel_->KeysTypedHere() ? ReadKeys(received, deadline) : ReadInput(channel_->fd(), received, deadline);
      if (outcome == ReadOutcome::kTimedOut || outcome == ReadOutcome::kEnded) break;
      if (outcome == ReadOutcome::kInterrupted && PendingSignal() != 0) break;
      TakeLateAnswers(received);
    }
    if (keepKeys && channel_->KeysTypedHere()) typedAhead_ += bytes;
  }
  // What has not come by now is given up: the terminal goes back as it was.
  outstanding_ = false;
  positionOutstanding_ = false;
  styleOutstanding_ = false;
  latePosition_.reset();
  lateReceived_.clear();
  channel_.reset();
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

bool Session::ResizeNoted() const { return resized != 0; }

void Session::RedrawIfResized() {
  if (redraw_) redraw_();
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

bool Session::TakeAgainDue() const { return retake_ || ContinuedNoted(); }

void Session::StopIfAsked(bool stops) {
  constexpr auto kKeyboard = static_cast<std::size_t>(Part::kKeyboard);
  constexpr auto kDisplay = static_cast<std::size_t>(Part::kDisplay);
  if (!held_[kKeyboard] && !held_[kDisplay]) return;
  const bool stop = stops && TakeJobStop();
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
    DropLateAnswers(true);
    for (const std::size_t at : {kDisplay, kKeyboard}) {
      if (held_[at]) holders_[at].handBack();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    StopAsAJob();
    TakeContinued();
    retake_ = true;
  } else if (TakeContinued() && !retake_) {
    // Going on without a stop of its own: after a stop from outside the
    // shell has set its own modes, and has written below the screen; after
    // a SIGCONT alone (a CPU limiter sends them) nothing changed.
    for (const std::size_t at : {kKeyboard, kDisplay}) {
      if (held_[at] && holders_[at].stillHeld && !holders_[at].stillHeld()) retake_ = true;
    }
  }
  // In the background the terminal is another job's: taken again once the
  // program is in the foreground.
  if (!retake_ || !InForeground()) return;
  retake_ = false;
  // Raw keys first: the display asks the terminal where its cursor is.
  for (const std::size_t at : {kKeyboard, kDisplay}) {
    if (held_[at]) holders_[at].takeAgain();
  }
}

}  // namespace corvane::terminal

namespace corvane {

std::shared_ptr<terminal::Session> OpenTerminalSession(int output, int input) {
  // terminfo is given the terminal itself where it can be (it asks it for
  // its size); its sequences are the same either way.
  const int described = ::isatty(output) == 1 ? output : input;
  terminal::Capabilities capabilities = terminal::ReadCapabilities(described);
  const terminal::Identity identity = terminal::IdentityFromEnvironment();
  terminal::KeepMarginsOnlyWhereKnown(capabilities, identity);
  capabilities.history = terminal::HistoryOf(identity);
  capabilities.rewrapsLines = identity.tmux;
  return std::make_shared<terminal::Session>(output, input, std::move(capabilities));
}

bool TerminalCanAddress(const terminal::Session& session) { return session.capabilities().canAddress; }

void StopIfAsked(terminal::Session& session) { session.StopIfAsked(); }

}  // namespace corvane
