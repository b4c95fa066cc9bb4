// The keyboard of a terminal: raw mode while it lives, keys through the key
// decoder.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <optional>
#include <utility>

#include "common/console/keydecoder.h"
#include "common/console/signals.h"
#include "common/console/terminal.h"
#include "common/console/terminal_io.h"
#include "common/console/terminal_session.h"

namespace corvane {
namespace {

using terminal::Clock;
using terminal::ReadOutcome;

// The terminal in raw mode for as long as this lives: no echo, no signals
// from keys but the terminal's suspend character (Ctrl-C is the break key;
// Ctrl-Z stops the program as it stops any job), no flow control, no line
// editing, CR kept apart from LF.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    found_ = true;
    Enter();
  }
  ~RawMode() { Restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Raw mode again, after Restore (the program went on after a stop).
  void Enter() {
    if (!found_ || active_) return;
    // A stop signal from now on puts the modes back even before we do.
    RegisterTerminalRestore(fd_, saved_);
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT |
                                          PARMRK | INPCK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // ISIG as the user has it, for the suspend character alone; keys typed
    // ahead stay when it is typed.
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_lflag |= NOFLSH;
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed before the program started stay.
    // Taken again from the background, the program may be stopped here
    // (SIGTTOU) until it is in the foreground, and then asked again.
    int set;
    while ((set = tcsetattr(fd_, TCSANOW, &raw)) != 0 && errno == EINTR) {
    }
    if (set != 0) {
      WithdrawTerminalRestore();
      return;
    }
    active_ = true;
  }

  void Restore() {
    if (!active_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    WithdrawTerminalRestore();
    active_ = false;
  }

 private:
  int fd_;
  termios saved_{};
  bool found_ = false;  // saved_ holds the modes found at start
  bool active_ = false;
};

class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(std::shared_ptr<terminal::Session> session)
      : session_(std::move(session)), fd_(session_->input()), raw_(fd_), decoder_(session_->utf8()) {
    for (const auto& [bytes, key] : session_->capabilities().keys) {
      decoder_.AddSequence(bytes, key);
    }
    session_->Hold(terminal::Session::Part::kKeyboard,
                   {[this] { raw_.Restore(); }, [this] { raw_.Enter(); }});
  }
  ~TerminalKeyboard() override { session_->LetGo(terminal::Session::Part::kKeyboard); }

  std::optional<Key> Next() override {
    // Stop signals, resizes and the stops of the job are let through only
    // inside the wait, so one that arrives just before it still ends it.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    AddStopSignals(blocked);
    AddJobStopSignals(blocked);
    sigaddset(&blocked, SIGWINCH);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    std::optional<Key> key = Wait(previous);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return key;
  }

  void Discard() override {
    tcflush(fd_, TCIFLUSH);
    session_->TypedAhead().clear();
    decoder_.Clear();
  }

  bool IsTerminal() const override { return true; }
  void Finish() override {
    session_->LetGo(terminal::Session::Part::kKeyboard);
    raw_.Restore();
  }

 private:
  std::optional<Key> Wait(const sigset_t& unblocked) {
    // Keys read with the terminal's answers come first.
    std::string& typed = session_->TypedAhead();
    for (;;) {
      if (!typed.empty()) {
        session_->TakeLateAnswers(typed);
        decoder_.Feed(typed, Clock::now());
        typed.clear();
      }
      if (std::optional<Key> key = decoder_.Next(Clock::now())) return key;
      if (PendingSignal() != 0) return std::nullopt;
      session_->StopIfAsked();
      session_->RedrawIfResized();
      // A redraw lets stop signals in while it writes.
      if (PendingSignal() != 0) return std::nullopt;
      // With no sequence pending, the wait is for the next key; otherwise
      // only until the decoder gives up on the rest of the sequence (it does
      // so on its next call).
      if (terminal::ReadInput(fd_, typed, decoder_.Deadline(), &unblocked) == ReadOutcome::kEnded) {
        return std::nullopt;
      }
    }
  }

  std::shared_ptr<terminal::Session> session_;
  int fd_;
  RawMode raw_;
  KeyDecoder decoder_;
};

}  // namespace

std::unique_ptr<Keyboard> MakeTerminalKeyboard(std::shared_ptr<terminal::Session> session) {
  return std::make_unique<TerminalKeyboard>(std::move(session));
}

}  // namespace corvane
