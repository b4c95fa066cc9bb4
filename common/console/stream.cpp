#include "common/console/stream.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "common/base/errors.h"
#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/console/screen.h"
#include "common/console/signals.h"

namespace corvane {

namespace {

// Bytes that a stream shows otherwise than as themselves: the screen's
// control bytes but the tab, which goes out as it is.
constexpr std::uint32_t kControlBytes =
    ControlBit(kControlBeep) | ControlBit(kControlLineFeed) | ControlBit(kControlHome) |
    ControlBit(kControlClear) | ControlBit(kControlReturn) | ControlBit(kControlRight) |
    ControlBit(kControlLeft) | ControlBit(kControlUp) | ControlBit(kControlDown);

}  // namespace

int WriteAll(int fd, std::string_view bytes) {
  // Stop signals are let in only while the output is waited for and while
  // it is written, so that one arriving just before the wait still ends it.
  // The set is the same for every write (every refresh of a terminal):
  // built once.
  static const sigset_t stops = [] {
    sigset_t set;
    sigemptyset(&set);
    AddStopSignals(set);
    return set;
  }();
  sigset_t outside;
  sigprocmask(SIG_BLOCK, &stops, &outside);
  sigset_t during = outside;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&stops, signal) == 1) sigdelset(&during, signal);
  }
  const int stopsBefore = StopSignalCount();
  bool full = false;  // the last write found no room
  bool handedOver = false;
  int error = 0;
  while (!bytes.empty()) {
    pollfd room{fd, POLLOUT, 0};
    constexpr timespec kLook{};
    if (full || ::ppoll(&room, 1, &kLook, nullptr) == 0) {
      // The output takes nothing now: a stop signal that came while this
      // write went on ends it here, and the files are handed to the system
      // before the wait, which may last until a signal ends the process.
      if (StopSignalCount() != stopsBefore) {
        error = EINTR;
        break;
      }
      if (!handedOver) {
        BeforeWait();
        handedOver = true;
      }
      if (::ppoll(&room, 1, nullptr, &during) < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
    }
    sigprocmask(SIG_SETMASK, &during, nullptr);
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    const int writeError = errno;
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    full = false;
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      error = ENOSPC;  // a write that takes nothing has no room to give
      break;
    }
    if (writeError == EINTR) continue;
    if (writeError == EAGAIN || writeError == EWOULDBLOCK) {
      // A descriptor left non-blocking by whoever opened it: wait for room.
      full = true;
      continue;
    }
    error = writeError;
    break;
  }
  sigprocmask(SIG_SETMASK, &outside, nullptr);
  return error;
}

StreamDisplay::~StreamDisplay() { Abandon(); }

void StreamDisplay::Add(std::string_view bytes) {
  while (!bytes.empty() && !closed_) {  // once closed, nobody reads any more
    const std::size_t taken = std::min(bytes.size(), kBufferSize - pending_);
    std::memcpy(buffer_.data() + pending_, bytes.data(), taken);
    pending_ += taken;
    bytes.remove_prefix(taken);
    if (pending_ == kBufferSize) Flush();
  }
}

void StreamDisplay::Printed(std::string_view bytes) {
  if (afterAnswer_ && !bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
    bytes.remove_prefix(1);
  }
  afterAnswer_ = false;
  while (!bytes.empty()) {
    // The bytes up to the next control byte go out as they are.
    const std::size_t plain = PlainRun(bytes, kControlBytes);
    if (plain > 0) {
      Add(bytes.substr(0, plain));
      lineOpen_ = true;
      bytes.remove_prefix(plain);
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    if (c == kControlLineFeed || c == kControlReturn) {
      Add("\r\n");
      lineOpen_ = false;
    }
    // Beeps and cursor moves show nothing in a stream.
  }
}

void StreamDisplay::Answered(std::string_view line) {
  if (answersEchoed_) {
    lineOpen_ = false;
    afterAnswer_ = true;
    return;
  }
  Add(line);
  if (!line.empty()) lineOpen_ = true;
}

void StreamDisplay::Finish(Screen&) {
  if (lineOpen_) Printed("\r");
  Flush();
}

// The run ends by a signal, or the display goes away: output that cannot
// be written now is lost, since nothing can change how the run ends.
void StreamDisplay::Abandon() {
  try {
    Flush();
  } catch (const ErrorStop&) {
  } catch (const SignalEnd&) {
  }
}

void StreamDisplay::Flush() {
  if (pending_ == 0) return;
  const int error = WriteAll(fd_, std::string_view(buffer_.data(), pending_));
  pending_ = 0;  // what cannot be written is lost; do not try again
  if (error == 0) return;
  if (error == EINTR) {
    // A stop signal ended the wait for a reader that takes nothing: the
    // console stops the run at its next step, and the stop does not wait
    // for that reader again.
    closed_ = true;
    return;
  }
  if (error == EPIPE) {
    // The reader went away (SIGPIPE, which the stop signals' handler only
    // notes): the run stops as for any stop signal, and nothing more is
    // written to a pipe that nobody reads.
    closed_ = true;
    throw SignalEnd{SIGPIPE};
  }
  Raise(HostErrorNumber(error, HostCall::kStandardOutput), Site::current());
}

bool StreamKeyboard::Fill() {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n > 0) {
      next_ = 0;
      filled_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      ended_ = true;
      return false;
    }
    if (errno == EINTR) {
      if (stopRequested_ && stopRequested_()) return false;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor left non-blocking by whoever opened it: wait for bytes.
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno == EINTR && stopRequested_ && stopRequested_()) {
        return false;
      }
      continue;
    }
    Raise(HostErrorNumber(errno, HostCall::kStandardInput), Site::current());
  }
}

std::optional<Key> StreamKeyboard::Next() {
  for (;;) {
    if (ended_) return std::nullopt;
    if (next_ == filled_ && !Fill()) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(buffer_[next_++]);
    const bool afterCarriageReturn = afterCarriageReturn_;
    afterCarriageReturn_ = byte == '\r';
    if (byte == '\n') {
      if (afterCarriageReturn) continue;  // CR LF ends one line
      return Key::Byte(kKeyEnter);
    }
    return Key::Byte(byte);
  }
}

}  // namespace corvane
