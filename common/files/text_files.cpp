#include "common/files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/channel.h"

// Text files: the reading of fields and lines through the channel's buffer,
// and the writing of lines and numbers into it.
namespace corvane {
namespace {

constexpr int kEnd = -1;  // what Peek gives at the end of the data

void Put(Channel& c, std::string_view bytes, const Site& site) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(kTextBufferSize - c.count, bytes.size());
    std::memcpy(c.buffer.data() + c.count, bytes.data(), n);
    c.count += n;
    bytes.remove_prefix(n);
    if (c.count == kTextBufferSize) FlushOrRaise(c, site);
  }
}

// ---- Text input -----------------------------------------------------------------

// The bytes of an input channel, one read request per buffer.
class TextReader {
 public:
  TextReader(Channel& channel, const Site& site) : c_(channel), site_(site) {}

  // The next byte of the data, or kEnd; consumes nothing.
  int Peek() {
    if (c_.position == c_.count && !Refill()) return kEnd;
    return c_.buffer[c_.position];
  }
  // Consumes the byte Peek gave.
  void Skip() { ++c_.position; }
  // The bytes read ahead in the buffer, from the one Peek gives; valid until
  // the next Peek. Empty at the end of the data.
  std::span<const std::uint8_t> Ahead() const {
    return std::span<const std::uint8_t>(c_.buffer).subspan(c_.position, c_.count - c_.position);
  }
  // Consumes `count` bytes of those Ahead gave.
  void Skip(std::size_t count) { c_.position += count; }

 private:
  bool Refill() {
    if (c_.noMoreData) return false;
    const ssize_t got = hostio::Read(c_.fd(), c_.buffer);
    if (got < 0) Raise(HostErrorNumber(errno, HostCall::kFile), site_);
    c_.position = 0;
    c_.count = static_cast<std::size_t>(got);
    if (got == 0) c_.noMoreData = true;
    // Nothing at or after the first 0x1A is ever read.
    if (const void* z = std::memchr(c_.buffer.data(), kEndOfData, c_.count)) {
      c_.count = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - c_.buffer.data());
      c_.noMoreData = true;
    }
    return c_.count > 0;
  }

  Channel& c_;
  const Site& site_;
};

// How many bytes at the start of `bytes` come before the first NUL, CR or LF:
// the run of bytes at or above the blank is found a word at a time, and
// only the control bytes are looked at one by one.
std::size_t LineRun(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t at = 0;
  for (;;) {
    at += BlankOrAboveRun(text.substr(at));
    if (at == text.size()) return at;
    const char byte = text[at];
    if (byte == 0x00 || byte == '\r' || byte == '\n') return at;
    ++at;
  }
}

// Collects a field or line under the text limit; a longer one stops with
// "Out of string space" rather than being cut.
class TextCollector {
 public:
  explicit TextCollector(const Site& site) : site_(site), text_(own_) {}
  // Collects into `text`, emptied first, keeping its capacity.
  TextCollector(const Site& site, std::string& text) : site_(site), text_(text) { text_.clear(); }

  void Add(int byte) {
    if (text_.size() + 1 > kMaxTextLength) Raise(kOutOfStringSpace, site_);
    text_ += static_cast<char>(byte);
  }
  void Add(std::span<const std::uint8_t> bytes) {
    if (text_.size() + bytes.size() > kMaxTextLength) Raise(kOutOfStringSpace, site_);
    text_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // For an unquoted field: blanks and tabs at the start are dropped, blanks
  // at the end are held back until something follows them.
  void AddUnquoted(int byte) {
    if (byte == ' ') {
      if (!text_.empty()) ++pendingBlanks_;
      return;
    }
    if (byte == '\t' && text_.empty()) return;
    if (text_.size() + pendingBlanks_ + 1 > kMaxTextLength) Raise(kOutOfStringSpace, site_);
    text_.append(pendingBlanks_, ' ');
    pendingBlanks_ = 0;
    text_ += static_cast<char>(byte);
  }
  std::string Take() { return std::move(text_); }

 private:
  const Site& site_;
  std::string own_;
  std::string& text_;
  std::size_t pendingBlanks_ = 0;
};

}  // namespace

int Flush(Channel& c) {
  if (c.heldFailure != 0) return std::exchange(c.heldFailure, 0);
  std::size_t done = 0;
  int failure = 0;
  while (done < c.count) {
    const ssize_t n = hostio::Write(c.fd(), std::span(c.buffer).subspan(done, c.count - done));
    if (n <= 0) {
      failure = HostErrorNumber(n < 0 ? errno : ENOSPC, HostCall::kFile);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  std::memmove(c.buffer.data(), c.buffer.data() + done, c.count - done);
  c.count -= done;
  return failure;
}

void FlushOrRaise(Channel& c, const Site& site) {
  if (const int failure = Flush(c); failure != 0) Raise(failure, site);
}

// ---- The operations ---------------------------------------------------------------

std::string ReadField(int channel, const Site& site) {
  TextReader in(InputChannel(channel, site), site);
  TextCollector field(site);

  // Blanks before the field; the end of the data here is an error.
  while (in.Peek() == ' ') in.Skip();
  if (in.Peek() == kEnd) Raise(kInputPastEndOfFile, site);

  // A quoted field: everything up to the closing quote, then what ends it.
  if (in.Peek() == '"') {
    in.Skip();
    for (int byte; (byte = in.Peek()) != kEnd && byte != '"'; in.Skip()) {
      if (byte != 0x00) field.Add(byte);
    }
    if (in.Peek() == '"') in.Skip();
    while (in.Peek() == ' ') in.Skip();
    if (in.Peek() == ',') {
      in.Skip();
    } else if (in.Peek() == '\r') {
      in.Skip();
      if (in.Peek() == '\n') in.Skip();
    }
    return field.Take();
  }

  // An unquoted field: up to a comma or a CR that does not follow an LF.
  // LF bytes are dropped, and so is a CR right after them; a NUL is dropped
  // as if it were not there. Leading blanks and tabs and trailing blanks go.
  bool afterLf = false;
  for (int byte; (byte = in.Peek()) != kEnd;) {
    in.Skip();
    if (byte == 0x00) continue;
    if (byte == '\n') {
      afterLf = true;
      continue;
    }
    if (byte == '\r') {
      if (afterLf) {
        afterLf = false;
        continue;
      }
      if (in.Peek() == '\n') in.Skip();
      break;
    }
    afterLf = false;
    if (byte == ',') break;
    field.AddUnquoted(byte);
  }
  return field.Take();
}

std::string ReadLine(int channel, const Site& site) {
  std::string line;
  ReadLine(channel, line, site);
  return line;
}

void ReadLine(int channel, std::string& text, const Site& site) {
  TextReader in(InputChannel(channel, site), site);
  TextCollector line(site, text);

  // The end of the data before the first byte is an error.
  if (in.Peek() == kEnd) Raise(kInputPastEndOfFile, site);

  // Up to the first CR that does not follow an LF, or the end of the
  // data. The CR and an LF right after it are consumed; a NUL is dropped as
  // if it were not there.
  bool afterLf = false;
  for (int byte; (byte = in.Peek()) != kEnd;) {
    // The bytes up to the next NUL, CR or LF, as far as they are read
    // ahead, go into the line at once.
    const std::span<const std::uint8_t> ahead = in.Ahead();
    const std::size_t count = LineRun(ahead);
    if (count != 0) {
      line.Add(ahead.first(count));
      in.Skip(count);
      afterLf = false;
      continue;
    }
    in.Skip();
    if (byte == 0x00) continue;
    if (byte == '\r' && !afterLf) {
      if (in.Peek() == '\n') in.Skip();
      break;
    }
    afterLf = byte == '\n';
    line.Add(byte);
  }
}

void WriteLine(int channel, std::string_view text, const Site& site) {
  Channel& c = OutputChannel(channel, site);
  Put(c, text, site);
  Put(c, "\r\n", site);
}

void WriteNumber(int channel, std::int32_t number, const Site& site) {
  Channel& c = OutputChannel(channel, site);
  Put(c, NumberAsText(number), site);
  Put(c, " \r\n", site);
}

bool AtEnd(int channel, const Site& site) {
  Channel& c = OpenChannelAt(channel, site);
  if (c.kind == kRecord) return c.recordAtEnd;
  if (c.kind != kInput) Raise(kBadFileMode, site);
  return TextReader(c, site).Peek() == kEnd;
}

}  // namespace corvane
