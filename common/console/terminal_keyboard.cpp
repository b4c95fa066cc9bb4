// The keyboard of a terminal: raw mode while it lives, keys through the key
// decoder.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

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

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

bool InForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

// The terminal in raw mode for as long as this lives: no echo, no signals
// from keys but the terminal's suspend character (Ctrl-C is the break key;
// Ctrl-Z stops the program as it stops any job), no flow control, no line
// editing, CR kept apart from LF.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    found_ = true;
  }
  ~RawMode() { Restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Raw mode, at start and again whenever the terminal is taken again (after
  // a stop of the program's own, or one it could not see, when the shell has
  // set its own modes). Returns how many bytes were waiting to be read then:
  // typed while the terminal turned Enter into LF, where it did.
  int Enter() {
    if (!found_) return 0;
    termios before{};
    if (tcgetattr(fd_, &before) != 0) return 0;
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
    // Taken from the background, the program may be stopped here (SIGTTOU)
    // until it is in the foreground, and then asked again.
    int set;
    while ((set = tcsetattr(fd_, TCSANOW, &raw)) != 0 && errno == EINTR) {
    }
    if (set != 0) {
      WithdrawTerminalRestore();
      active_ = false;
      return 0;
    }
    // The modes as the terminal keeps them, to be told from any it is given
    // later by someone else.
    if (tcgetattr(fd_, &raw_) != 0) raw_ = raw;
    active_ = true;
    // What is queued now was typed before: the modes of that time turned
    // its Enters into LF. What is typed from now on comes raw.
    int queued = 0;
    if ((before.c_iflag & ICRNL) == 0 || ioctl(fd_, FIONREAD, &queued) != 0) return 0;
    return queued;
  }

  // Whether the terminal's modes are still the ones Enter set.
  bool StillHeld() const { return !active_ || ModesAreOurs(); }

  void Restore() {
    if (!active_) return;
    active_ = false;
    WithdrawTerminalRestore();
    // In the background the terminal is another job's: its modes are put
    // back only where they are still the program's, and then without the
    // program being stopped for it.
    if (!InForeground(fd_) && !ModesAreOurs()) return;
    sigset_t output, previous;
    sigemptyset(&output);
    sigaddset(&output, SIGTTOU);
    sigprocmask(SIG_BLOCK, &output, &previous);
    tcsetattr(fd_, TCSANOW, &saved_);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }

 private:
  bool ModesAreOurs() const {
    termios now{};
    return tcgetattr(fd_, &now) == 0 && SameModes(now, raw_);
  }

  int fd_;
  termios saved_{};
  termios raw_{};
  bool found_ = false;  // saved_ holds the modes found at start
  bool active_ = false;
};

class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(std::shared_ptr<terminal::Session> session)
      : session_(std::move(session)), fd_(session_->input()), raw_(fd_), decoder_(session_->utf8()) {
    TakeTerminal();
    for (const auto& [bytes, key] : session_->capabilities().keys) {
      decoder_.AddSequence(bytes, key);
    }
    session_->Hold(terminal::Session::Part::kKeyboard,
                   {[this] { raw_.Restore(); }, [this] { TakeTerminal(); }, [this] { return raw_.StillHeld(); }});
  }
  ~TerminalKeyboard() override { session_->LetGo(terminal::Session::Part::kKeyboard); }

  std::optional<Key> Next() override {
    // Stop signals, resizes and the stops of the job are let through only
    // inside the wait, so one that arrives just before it still ends it.
    sigprocmask(SIG_BLOCK, &WaitSignals(), &unblocked_);
    std::optional<Key> key = Wait();
    sigprocmask(SIG_SETMASK, &unblocked_, nullptr);
    return key;
  }

  void Discard() override {
    // In the background the keys queued are another job's.
    if (session_->InForeground()) tcflush(fd_, TCIFLUSH);
    session_->ForgetTypedAhead();
    decoder_.Clear();
  }

  bool IsTerminal() const override { return true; }
  void Finish() override {
    session_->LetGo(terminal::Session::Part::kKeyboard);
    raw_.Restore();
  }

 private:
  // What a wait lets in, built once.
  static const sigset_t& WaitSignals() {
    static const sigset_t set = [] {
      sigset_t blocked;
      sigemptyset(&blocked);
      AddStopSignals(blocked);
      AddJobStopSignals(blocked);
      sigaddset(&blocked, SIGWINCH);
      return blocked;
    }();
    return set;
  }

  void TakeTerminal() { session_->NoteTypedBeforeRawMode(raw_.Enter()); }

  std::optional<Key> Wait() {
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
      // Taking the terminal again read keys with the answers: those first.
      if (!typed.empty()) continue;
      if (!session_->InForeground()) {
        // The terminal is another job's: nothing is read from it (that
        // would stop the program) until the program is in the foreground
        // again, which SIGCONT tells (or, should a shell give the terminal
        // back without it, a look now and then).
        constexpr timespec kLook{0, 250'000'000};
        ::ppoll(nullptr, 0, &kLook, &unblocked_);
        continue;
      }
      // With no sequence pending, the wait is for the next key; otherwise
      // only until the decoder gives up on the rest of the sequence (it does
      // so on its next call).
      if (session_->ReadKeys(typed, decoder_.Deadline(), &unblocked_) == ReadOutcome::kEnded) {
        return std::nullopt;
      }
    }
  }

  std::shared_ptr<terminal::Session> session_;
  int fd_;
  RawMode raw_;
  KeyDecoder decoder_;
  sigset_t unblocked_{};  // the mask outside the wait
};

}  // namespace

std::unique_ptr<Keyboard> MakeTerminalKeyboard(std::shared_ptr<terminal::Session> session) {
  return std::make_unique<TerminalKeyboard>(std::move(session));
}

}  // namespace corvane
