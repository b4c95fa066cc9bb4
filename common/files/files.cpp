#include "common/files/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "common/files/hostio.h"
#include "common/files/names.h"
#include "common/base/text.h"

namespace corvane {
namespace {

using hostio::UniqueFd;

constexpr int kLastChannel = 255;
constexpr int kMaxRecordLength = 32767;
constexpr std::size_t kTextBufferSize = 512;
constexpr std::uint8_t kEndOfData = 0x1A;  // Ctrl-Z
constexpr int kEnd = -1;                   // what Peek gives at the end of the data

// A file on the host, told apart by device and inode.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// A descriptor that several channels may hold: channels of the same file
// share the one that took the sharing lock, so that the lock lasts until the
// last of them closes.
using SharedFd = std::shared_ptr<UniqueFd>;

struct Channel {
  FileKind kind;
  int recordLength;  // records: L; text files: the buffer size
  Identity identity;
  SharedFd file;  // this channel's own descriptor
  SharedFd lock;  // the descriptor holding the sharing lock
  // Text files: input reads the buffer from `position` up to `count`;
  // output holds `count` pending bytes.
  std::array<std::uint8_t, kTextBufferSize> buffer;
  std::size_t position = 0;
  std::size_t count = 0;
  bool noMoreData = false;  // input: the real end or a 0x1A was met
  // Records: the last ReadRecord found less than a whole buffer.
  bool recordAtEnd = false;

  int fd() const { return file->get(); }
};

// The program's channel table; index 0 is never used.
std::array<std::unique_ptr<Channel>, kLastChannel + 1> g_channels;

// A file that RenameFile moved away, remembered so that a file created later
// under its old name is created the way the old one was (a file rewritten in
// place keeps its host spelling, permission bits and, for root, owner).
struct MovedFile {
  Identity directory;
  std::string upperName;  // the old name's last part, PC bytes, upper-cased
  std::string hostName;   // its host spelling
  mode_t mode;
  uid_t owner;
  gid_t group;
};
std::vector<MovedFile> g_moved;

bool IsOutput(FileKind kind) { return kind == kOutput || kind == kAppend; }

// ---- Channel lookups ------------------------------------------------------------

Channel& OpenChannelAt(int channel, const Site& site) {
  if (channel < 1 || channel > kLastChannel || !g_channels[channel]) {
    Raise(kBadFileNameOrNumber, site);
  }
  return *g_channels[channel];
}

Channel& RecordChannel(int channel, const Site& site) {
  Channel& c = OpenChannelAt(channel, site);
  if (c.kind != kRecord) Raise(kBadFileMode, site);
  return c;
}

Channel& InputChannel(int channel, const Site& site) {
  Channel& c = OpenChannelAt(channel, site);
  if (IsOutput(c.kind)) Raise(kInputPastEndOfFile, site);
  if (c.kind != kInput) Raise(kBadFileMode, site);
  return c;
}

Channel& OutputChannel(int channel, const Site& site) {
  Channel& c = OpenChannelAt(channel, site);
  if (!IsOutput(c.kind)) Raise(kBadFileMode, site);
  return c;
}

// Where record `record` of a record channel starts, for a transfer of
// `size` bytes.
off_t RecordOffset(const Channel& c, std::int32_t record, std::size_t size, const Site& site) {
  if (size > static_cast<std::size_t>(c.recordLength)) Raise(kBadRecordLength, site);
  if (record < 1) Raise(kBadRecordNumber, site);
  return static_cast<off_t>(record - 1) * c.recordLength;
}

Channel* ChannelHolding(const Identity& identity) {
  for (auto& channel : g_channels) {
    if (channel && channel->identity == identity) return channel.get();
  }
  return nullptr;
}

// ---- Transfers ------------------------------------------------------------------

// Reads up to buffer.size() bytes at `offset`, completing short reads; the
// count read (less at the end of the file).
std::size_t ReadAt(int fd, std::span<std::uint8_t> buffer, off_t offset, const Site& site) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = hostio::PRead(fd, buffer.subspan(got), offset + static_cast<off_t>(got));
    if (n < 0) Raise(HostErrorNumber(errno, kDeviceIOError), site);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Writes the channel's pending text output. On failure the bytes not
// written stay pending (a later flush writes them once) and the error number
// is returned; 0 when all is written.
int Flush(Channel& c) {
  std::size_t done = 0;
  int failure = 0;
  while (done < c.count) {
    const ssize_t n = hostio::Write(c.fd(), std::span(c.buffer).subspan(done, c.count - done));
    if (n <= 0) {
      failure = HostErrorNumber(n < 0 ? errno : ENOSPC, kDeviceIOError);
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

 private:
  bool Refill() {
    if (c_.noMoreData) return false;
    const ssize_t got = hostio::Read(c_.fd(), c_.buffer);
    if (got < 0) Raise(HostErrorNumber(errno, kDeviceIOError), site_);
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

// Collects a field or line under the text limit; a longer one stops with
// "Out of string space" rather than being cut.
class TextCollector {
 public:
  explicit TextCollector(const Site& site) : site_(site) {}

  void Add(int byte) {
    if (text_.size() + 1 > kMaxTextLength) Raise(kOutOfStringSpace, site_);
    text_ += static_cast<char>(byte);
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
  std::string text_;
  std::size_t pendingBlanks_ = 0;
};

// ---- Opening --------------------------------------------------------------------

bool IsAccessRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// The accesses an open tries in turn.
std::vector<int> AccessesToTry(FileKind kind, std::uint16_t access) {
  switch (access) {
    case kAccessRead: return {O_RDONLY};
    case kAccessWrite: return {O_WRONLY};
    case kAccessReadWrite: return {O_RDWR};
    default: break;
  }
  switch (kind) {
    case kInput: return {O_RDONLY};
    case kOutput: return {O_WRONLY};
    case kAppend: return {O_RDWR, O_WRONLY};
    default: return {O_RDWR, O_WRONLY, O_RDONLY};
  }
}

MovedFile* FindMoved(const Identity& directory, std::string_view upperName) {
  for (MovedFile& moved : g_moved) {
    if (moved.directory == directory && moved.upperName == upperName) return &moved;
  }
  return nullptr;
}

// Where a name is on the host. The common case costs one open of the name
// as given; only when that finds nothing is the path looked up part by part.
class HostTarget {
 public:
  HostTarget(const FullName& name, const Site& site) : name_(name), site_(site) {}

  // Opens the existing file; -1 with errno ENOENT when there is none.
  int OpenExisting(int flags) {
    if (!directory_.valid()) {
      const int fd = hostio::OpenAt(AT_FDCWD, GivenHostPath(name_).c_str(), flags);
      if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
      directory_ = OpenHostDirectory(name_, site_);
      spelling_ = FindHostSpelling(directory_.get(), name_.parts.back(), site_);
    }
    if (!spelling_) {
      errno = ENOENT;
      return -1;
    }
    return hostio::OpenAt(directory_.get(), spelling_->c_str(), flags);
  }

  // The existing file's identity, when it can be had without opening it
  // (after OpenExisting was refused).
  std::optional<Identity> ExistingIdentity() const {
    struct stat status;
    const int found = directory_.valid()
        ? (spelling_ ? hostio::FStatAt(directory_.get(), spelling_->c_str(), &status, 0) : -1)
        : hostio::FStatAt(AT_FDCWD, GivenHostPath(name_).c_str(), &status, 0);
    if (found != 0) return std::nullopt;
    return IdentityOf(status);
  }

  // Creates the missing file (after OpenExisting found none), under the name
  // as given, or the way the file moved away from this name was.
  int Create(int flags) {
    struct stat directoryStatus;
    if (hostio::FStat(directory_.get(), &directoryStatus) != 0) return -1;
    const MovedFile* moved = FindMoved(IdentityOf(directoryStatus), UpperCase(name_.parts.back()));
    const std::string hostName = moved ? moved->hostName : HostSpelling(name_.parts.back());
    const mode_t mode = moved ? (moved->mode & 0600) : 0666;
    int fd = hostio::OpenAt(directory_.get(), hostName.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {
      // Made by someone else in the meantime: it is an existing file now.
      return hostio::OpenAt(directory_.get(), hostName.c_str(), flags);
    }
    if (fd < 0 || !moved) return fd;
    // Owner first: a change of owner clears set-id bits that chmod then sets.
    UniqueFd created(fd);
    if ((geteuid() == 0 && hostio::FChown(fd, moved->owner, moved->group) != 0) ||
        hostio::FChmod(fd, moved->mode) != 0) {
      Raise(HostErrorNumber(errno, kPathFileAccessError), site_);
    }
    g_moved.erase(g_moved.begin() + (moved - g_moved.data()));
    return created.Disown();
  }

 private:
  const FullName& name_;
  const Site& site_;
  UniqueFd directory_;
  std::optional<std::string> spelling_;
};

// Opens the file (creating it when the kind allows), trying the accesses
// in turn while the system refuses them.
UniqueFd OpenOnHost(const FullName& name, FileKind kind, std::uint16_t access, const Site& site) {
  HostTarget target(name, site);
  const std::vector<int> accesses = AccessesToTry(kind, access);
  for (std::size_t attempt = 0;; ++attempt) {
    const int mode = accesses[attempt];
    // Non-blocking, so that a FIFO or a device cannot hold the open up.
    const int flags = mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = target.OpenExisting(flags);
    if (fd < 0 && errno == ENOENT) {
      if (kind == kInput) Raise(kFileNotFound, site);
      fd = target.Create(flags);
    }
    if (fd >= 0) {
      UniqueFd opened(fd);
      // Append must read the end of the file.
      if (kind == kAppend && mode == O_WRONLY) Raise(kPathFileAccessError, site);
      return opened;
    }
    if (!IsAccessRefusal(errno) || attempt + 1 == accesses.size()) {
      const int error = errno;
      // A file that another channel holds in a way this open conflicts with
      // is "File already open", whatever the host says about the access.
      if (IsAccessRefusal(error)) {
        if (const auto identity = target.ExistingIdentity()) {
          const Channel* holder = ChannelHolding(*identity);
          if (holder && (IsOutput(kind) || IsOutput(holder->kind))) Raise(kFileAlreadyOpen, site);
        }
      }
      Raise(HostErrorNumber(error, kPathFileAccessError), site);
    }
  }
}

// The sharing lock, taken without waiting. A file system that cannot lock
// at all is used without one: there is nobody it could keep out.
void TakeSharingLock(int fd, std::uint16_t sharing, const Site& site) {
  const bool exclusive = sharing == kShareCompatible || sharing == kShareDenyBoth;
  if (hostio::Flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return;
  switch (errno) {
    case ENOLCK:
    case EOPNOTSUPP:
    case EINVAL:
    case ENOSYS:
    case EBADF: return;
    default: Raise(HostErrorNumber(errno, kPathFileAccessError), site);
  }
}

// Where appended text starts: the first 0x1A in the last 128 bytes, or the end.
off_t AppendPosition(int fd, off_t length, const Site& site) {
  if (length == 0) return 0;
  const off_t start = std::max<off_t>(0, length - 128);
  std::array<std::uint8_t, 128> tail;
  const std::size_t got = ReadAt(fd, std::span(tail).first(static_cast<std::size_t>(length - start)),
                                 start, site);
  const auto* z = std::find(tail.begin(), tail.begin() + got, kEndOfData);
  return z == tail.begin() + got ? start + static_cast<off_t>(got) : start + (z - tail.begin());
}

void OpenChannel(std::string_view name, int channel, FileKind kind, int recordLength,
                 std::uint16_t access, std::uint16_t sharing, const Site& site) {
  // A free channel, a record length that fits.
  if (channel < 1 || channel > kLastChannel) Raise(kBadFileNameOrNumber, site);
  if (g_channels[channel]) Raise(kFileAlreadyOpen, site);
  if (kind == kRecord && (recordLength <= 0 || recordLength > kMaxRecordLength)) {
    Raise(kIllegalFunctionCall, site);
  }

  // The full name.
  const FullName full = MakeFullName(name, NameUse::kOpen, site);

  // The access, the open or creation, the retries.
  UniqueFd fd = OpenOnHost(full, kind, access, site);
  struct stat status;
  if (hostio::FStat(fd.get(), &status) != 0) Raise(HostErrorNumber(errno, kDeviceIOError), site);
  if (!S_ISREG(status.st_mode)) Raise(kPathFileAccessError, site);

  // The same file on another channel: only inputs and records may share
  // it, and they share its lock.
  auto opened = std::make_unique<Channel>();
  opened->kind = kind;
  opened->recordLength = kind == kRecord ? recordLength : static_cast<int>(kTextBufferSize);
  opened->identity = IdentityOf(status);
  if (const Channel* holder = ChannelHolding(opened->identity)) {
    if (IsOutput(kind) || IsOutput(holder->kind)) Raise(kFileAlreadyOpen, site);
    opened->lock = holder->lock;
  } else {
    TakeSharingLock(fd.get(), sharing, site);
  }
  opened->file = std::make_shared<UniqueFd>(std::move(fd));
  if (!opened->lock) opened->lock = opened->file;

  // Output starts empty.
  if (kind == kOutput && hostio::FTruncate(opened->fd(), 0) != 0) {
    Raise(HostErrorNumber(errno, kDeviceIOError), site);
  }
  // Append writes over the first 0x1A of the file's tail.
  if (kind == kAppend) {
    const off_t position = AppendPosition(opened->fd(), status.st_size, site);
    if (hostio::LSeek(opened->fd(), position, SEEK_SET) < 0) {
      Raise(HostErrorNumber(errno, kDeviceIOError), site);
    }
  }
  g_channels[channel] = std::move(opened);
}

// Lets go of one holder of a descriptor and closes the descriptor when it was
// the last; 0 or an error number.
int CloseIfLastHolder(SharedFd& file) {
  int failure = 0;
  if (file.use_count() == 1 && file->Close() != 0 && errno != EINTR) {
    failure = HostErrorNumber(errno, kDeviceIOError);
  }
  file.reset();
  return failure;
}

int RenameErrorNumber(int error) {
  const int number = HostErrorNumber(error, kIllegalFunctionCall);
  switch (number) {
    case kFileNotFound:
    case kPathNotFound:
    case kFileAlreadyExists:
    case kRenameAcrossDisks: return number;
    default: return kIllegalFunctionCall;
  }
}

}  // namespace

// ---- The operations ---------------------------------------------------------------

void OpenRecordFile(std::string_view name, int channel, int recordLength, std::uint16_t options,
                    const Site& site) {
  const std::uint16_t kind = options & 0x00FF;
  const std::uint16_t access = options & 0x0F00;
  const std::uint16_t sharing = options & 0xF000;
  if (kind != kRecord) Raise(kBadFileMode, site);
  if (access > kAccessReadWrite || sharing > kShareDenyNone) Raise(kIllegalFunctionCall, site);
  OpenChannel(name, channel, kRecord, recordLength, access, sharing, site);
}

void OpenTextFile(std::string_view name, int channel, FileKind kind, const Site& site) {
  if (kind != kInput && kind != kOutput && kind != kAppend) Raise(kBadFileMode, site);
  OpenChannel(name, channel, kind, static_cast<int>(kTextBufferSize), kAccessDefault,
              kShareCompatible, site);
}

void CloseChannel(int channel, const Site& site) {
  if (channel < 1 || channel > kLastChannel || !g_channels[channel]) return;
  // The channel is free afterwards whatever fails; the first failure is raised.
  std::unique_ptr<Channel> c = std::move(g_channels[channel]);
  int failure = IsOutput(c->kind) ? Flush(*c) : 0;
  const int fileFailure = CloseIfLastHolder(c->file);
  const int lockFailure = CloseIfLastHolder(c->lock);
  if (failure == 0) failure = fileFailure != 0 ? fileFailure : lockFailure;
  if (failure != 0) Raise(failure, site);
}

void CloseAllChannels(const Site& site) {
  std::optional<ErrorStop> first;
  for (int channel = 1; channel <= kLastChannel; ++channel) {
    try {
      CloseChannel(channel, site);
    } catch (const ErrorStop& stop) {
      if (!first) first = stop;
    }
  }
  // The run is over: files moved away in it are no longer rewritten.
  g_moved.clear();
  if (first) throw *first;
}

void ReadRecord(int channel, std::int32_t record, std::span<std::uint8_t> buffer, const Site& site) {
  Channel& c = RecordChannel(channel, site);
  const off_t offset = RecordOffset(c, record, buffer.size(), site);
  const std::size_t got = ReadAt(c.fd(), buffer, offset, site);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), 0);
  c.recordAtEnd = got < buffer.size();
}

void WriteRecord(int channel, std::int32_t record, std::span<const std::uint8_t> buffer,
                 const Site& site) {
  Channel& c = RecordChannel(channel, site);
  const off_t offset = RecordOffset(c, record, buffer.size(), site);
  for (std::size_t done = 0; done < buffer.size();) {
    const ssize_t n = hostio::PWrite(c.fd(), buffer.subspan(done), offset + static_cast<off_t>(done));
    if (n <= 0) Raise(HostErrorNumber(n < 0 ? errno : ENOSPC, kDeviceIOError), site);
    done += static_cast<std::size_t>(n);
  }
}

std::int32_t FileLength(int channel, const Site& site) {
  Channel& c = OpenChannelAt(channel, site);
  if (IsOutput(c.kind)) FlushOrRaise(c, site);
  off_t length = 0;
  if (c.kind == kRecord) {
    // Records move by position alone, so the file offset is free to ask for
    // the end: a cheaper call than fstat, and the same current length.
    length = hostio::LSeek(c.fd(), 0, SEEK_END);
    if (length < 0) Raise(HostErrorNumber(errno, kDeviceIOError), site);
  } else {
    struct stat status;
    if (hostio::FStat(c.fd(), &status) != 0) Raise(HostErrorNumber(errno, kDeviceIOError), site);
    length = status.st_size;
  }
  if (length > std::numeric_limits<std::int32_t>::max()) Raise(kOverflow, site);
  return static_cast<std::int32_t>(length);
}

FileIdentity ChannelIdentity(int channel, const Site& site) {
  const Channel& c = OpenChannelAt(channel, site);
  return {static_cast<std::uint64_t>(c.identity.device), static_cast<std::uint64_t>(c.identity.inode)};
}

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
  TextReader in(InputChannel(channel, site), site);
  TextCollector line(site);

  // The end of the data before the first byte is an error.
  if (in.Peek() == kEnd) Raise(kInputPastEndOfFile, site);

  // Up to the first CR that does not follow an LF, or the end of the
  // data. The CR and an LF right after it are consumed; a NUL is dropped as
  // if it were not there.
  bool afterLf = false;
  for (int byte; (byte = in.Peek()) != kEnd;) {
    in.Skip();
    if (byte == 0x00) continue;
    if (byte == '\r' && !afterLf) {
      if (in.Peek() == '\n') in.Skip();
      break;
    }
    afterLf = byte == '\n';
    line.Add(byte);
  }
  return line.Take();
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

void DeleteFile(std::string_view name, const Site& site) {
  const FullName full = MakeFullName(name, NameUse::kDelete, site);
  const UniqueFd directory = OpenHostDirectory(full, site);
  const std::vector<std::string> matches = MatchHostEntries(directory.get(), full.parts.back(), site);
  if (matches.empty()) Raise(kFileNotFound, site);
  for (const std::string& match : matches) {
    // A file that cannot be looked at might be one open on a channel. A
    // match that is gone (or a link to nothing) is open on none.
    struct stat status;
    const bool found = hostio::FStatAt(directory.get(), match.c_str(), &status, 0) == 0;
    if (!found && errno != ENOENT) Raise(HostErrorNumber(errno, kPathFileAccessError), site);
    if (found && ChannelHolding(IdentityOf(status)) != nullptr) Raise(kFileAlreadyOpen, site);
    // A match that is already gone needs no deleting.
    if (hostio::UnlinkAt(directory.get(), match.c_str(), 0) != 0 && errno != ENOENT) {
      Raise(HostErrorNumber(errno, kPathFileAccessError), site);
    }
  }
}

void RenameFile(std::string_view oldName, std::string_view newName, const Site& site) {
  const FullName from = MakeFullName(oldName, NameUse::kRename, site);
  const FullName to = MakeFullName(newName, NameUse::kRename, site);

  const UniqueFd fromDirectory = OpenHostDirectory(from, site);
  const auto fromHost = FindHostSpelling(fromDirectory.get(), from.parts.back(), site);
  if (!fromHost) Raise(kFileNotFound, site);
  const UniqueFd toDirectory = OpenHostDirectory(to, site);
  // A name that exists in another case is the same file.
  if (FindHostSpelling(toDirectory.get(), to.parts.back(), site)) Raise(kFileAlreadyExists, site);

  struct stat status, directoryStatus;
  if (hostio::FStatAt(fromDirectory.get(), fromHost->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      hostio::FStat(fromDirectory.get(), &directoryStatus) != 0) {
    Raise(RenameErrorNumber(errno), site);
  }

  // Never over an existing file, even one that appeared just now. A file
  // system that cannot rename without replacing gets a link and an unlink,
  // which refuse an existing name just the same.
  const std::string toHost = HostSpelling(to.parts.back());
  if (hostio::RenameAt2(fromDirectory.get(), fromHost->c_str(), toDirectory.get(), toHost.c_str(),
                        RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) Raise(RenameErrorNumber(errno), site);
    if (hostio::LinkAt(fromDirectory.get(), fromHost->c_str(), toDirectory.get(), toHost.c_str()) != 0 ||
        hostio::UnlinkAt(fromDirectory.get(), fromHost->c_str(), 0) != 0) {
      Raise(RenameErrorNumber(errno), site);
    }
  }

  if (S_ISREG(status.st_mode)) {
    const Identity directory = IdentityOf(directoryStatus);
    const std::string upperName = UpperCase(from.parts.back());
    MovedFile moved{directory, upperName, *fromHost, static_cast<mode_t>(status.st_mode & 07777),
                    status.st_uid, status.st_gid};
    if (MovedFile* earlier = FindMoved(directory, upperName)) {
      *earlier = moved;
    } else {
      g_moved.push_back(moved);
    }
  }
}

}  // namespace corvane
