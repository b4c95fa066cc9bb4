#include "common/console/stream.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/base/errors.h"
#include "common/base/cp437.h"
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

// The column where `bytes`, none of them a line end, leave the cursor that
// was at `column`: a tab goes on to the next multiple of 8.
std::size_t Advanced(std::size_t column, std::string_view bytes) {
  // Mostly there is no tab at all: the column moves by the length.
  if (std::memchr(bytes.data(), '\t', bytes.size()) == nullptr) return column + bytes.size();
  for (const char c : bytes) column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
  return column;
}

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

FieldEcho::FieldEcho(int fd, bool utf8) : fd_(fd), utf8_(utf8) {}

FieldEcho::~FieldEcho() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TerminalGlyph(unsigned char byte, bool utf8) {
  if (utf8) {
    std::string glyph;
    AppendUtf8(glyph, Cp437ToUnicode(byte));
    return glyph;
  }
  return std::string(1, byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
}

void FieldEcho::Write(const std::string& bytes) {
  if (bytes.empty() || fd_ < 0) return;
  const int error = WriteAll(fd_, bytes);
  if (error != 0 && error != EINTR) {
    // A terminal that takes nothing more (hung up): the field is not shown.
    ::close(fd_);
    fd_ = -1;
  }
}

void FieldEcho::Show(std::string_view line, std::size_t position, std::size_t column) {
  winsize size{};
  const std::size_t columns =
      ::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : Screen::kColumns;
  // The rest of the row, less its last column: a glyph there would leave
  // the terminal's next move to wait on a wrap.
  const std::size_t start = column % columns;
  const std::size_t room = start + 2 < columns ? columns - start - 1 : 1;
  // The edit position in view, and as much of the line before it as fits.
  const std::size_t extent = line.size() + 1;  // the cursor may stand after the last byte
  pan_ = std::min(pan_, extent > room ? extent - room : 0);
  if (position < pan_) pan_ = position;
  if (position >= pan_ + room) pan_ = position - room + 1;

  std::vector<std::string> cells;
  for (std::size_t i = pan_; i < line.size() && cells.size() < room; ++i) {
    cells.push_back(TerminalGlyph(static_cast<unsigned char>(line[i]), utf8_));
  }
  std::size_t same = 0;
  while (same < cells.size() && same < shown_.size() && cells[same] == shown_[same]) ++same;

  std::string out;
  // To the first cell that changes: back with backspaces, on by writing
  // again what is there.
  if (same < cursor_) out.append(cursor_ - same, '\b');
  for (std::size_t i = cursor_; i < same; ++i) out += cells[i];
  std::size_t at = same;
  for (std::size_t i = same; i < cells.size(); ++i, ++at) out += cells[i];
  for (; at < shown_.size(); ++at) out += ' ';  // what the line no longer covers
  const std::size_t target = position - pan_;
  out.append(at - target, '\b');
  Write(out);
  cursor_ = target;
  shown_ = std::move(cells);
  editing_ = true;
  line_ = line;
  position_ = position;
}

void FieldEcho::Clear() {
  std::string out(cursor_, '\b');
  out.append(shown_.size(), ' ');
  out.append(shown_.size(), '\b');
  Write(out);
  shown_.clear();
  cursor_ = 0;
  pan_ = 0;
  editing_ = false;
}

void FieldEcho::HandBack() { Write("\r\n"); }

void FieldEcho::TakeAgain() {
  // Whatever the terminal shows now is not the field.
  shown_.clear();
  cursor_ = 0;
  pan_ = 0;
  if (editing_ && fd_ >= 0 && ::tcgetpgrp(fd_) == ::getpgrp()) Show(line_, position_, 0);
}

StreamDisplay::StreamDisplay(int fd, Answers answers, std::unique_ptr<FieldEcho> echo,
                             Glyphs glyphs)
    : fd_(fd), answersEchoed_(answers == Answers::kEchoed), echo_(std::move(echo)), glyphs_(glyphs) {}

StreamDisplay::~StreamDisplay() { Abandon(); }

void StreamDisplay::AddFilling(std::string_view bytes) {
  while (!bytes.empty() && !closed_) {  // once closed, nobody reads any more
    const std::size_t taken = std::min(bytes.size(), kBufferSize - pending_);
    std::memcpy(buffer_.data() + pending_, bytes.data(), taken);
    pending_ += taken;
    bytes.remove_prefix(taken);
    if (pending_ == kBufferSize) Flush();
  }
}

void StreamDisplay::AddGlyphs(std::string_view bytes) {
  // Printable ASCII and the tab go out as they are, in runs; every other
  // byte as its glyph.
  while (!bytes.empty()) {
    std::size_t plain = 0;
    while (plain < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[plain]);
      if (!((byte >= 0x20 && byte < 0x7F) || byte == '\t')) break;
      ++plain;
    }
    Add(bytes.substr(0, plain));
    if (plain == bytes.size()) return;
    Add(TerminalGlyph(static_cast<unsigned char>(bytes[plain]), glyphs_ == Glyphs::kUtf8));
    bytes.remove_prefix(plain + 1);
  }
}

void StreamDisplay::Printed(std::string_view bytes) {
  if (afterAnswer_ && !bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
    bytes.remove_prefix(1);
  }
  afterAnswer_ = false;
  while (!bytes.empty()) {
    // The bytes up to the next control byte go out as they are (or as
    // their glyphs).
    const std::size_t plain = PlainRun(bytes, kControlBytes);
    if (plain > 0) {
      const std::string_view run = bytes.substr(0, plain);
      AddText(run);
      column_ = Advanced(column_, run);
      lineOpen_ = true;
      bytes.remove_prefix(plain);
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    if (c == kControlLineFeed || c == kControlReturn) {
      Add(kLineEnd);
      lineOpen_ = false;
      column_ = 0;
    }
    // Beeps and cursor moves show nothing in a stream.
  }
}

void StreamDisplay::Editing(std::string_view line, std::size_t position) {
  // The prompt is out already: the stream is written before every key read.
  if (echo_) echo_->Show(line, position, column_);
}

void StreamDisplay::Answered(std::string_view line) {
  if (echo_) echo_->Clear();
  if (answersEchoed_) {
    lineOpen_ = false;
    afterAnswer_ = true;
    column_ = 0;
    return;
  }
  AddText(line);
  column_ = Advanced(column_, line);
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
