#include "common/files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/host_errors.h"
#include "common/files/channel.h"
#include "common/files/file_layer.h"
#include "common/files/host_open.h"
#include "common/files/hostio.h"
#include "common/files/moved_files.h"
#include "common/files/names.h"

// The channel table, the opens and closes, and the record transfers.
namespace corvane {
namespace {

using hostio::UniqueFd;

constexpr int kMaxRecordLength = 32767;

// Where record `record` of a record channel starts, for a transfer of
// `size` bytes.
off_t RecordOffset(const Channel& c, std::int32_t record, std::size_t size, const Site& site) {
  if (size > static_cast<std::size_t>(c.recordLength)) Raise(kBadRecordLength, site);
  if (record < 1) Raise(kBadRecordNumber, site);
  return static_cast<off_t>(record - 1) * c.recordLength;
}

// ---- Transfers ------------------------------------------------------------------

// Reads up to buffer.size() bytes at `offset`, completing short reads; the
// count read (less at the end of the file).
std::size_t ReadAt(int fd, std::span<std::uint8_t> buffer, off_t offset, const Site& site) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = hostio::PRead(fd, buffer.subspan(got), offset + static_cast<off_t>(got));
    if (n < 0) Raise(HostErrorNumber(errno, HostCall::kFile), site);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// ---- Opening --------------------------------------------------------------------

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

// The full name of a name to open; a name the rules refuse stops at `site`
// every time. The full names of the names opened before are kept: the
// programs open the same few names over and over (an index file for every
// member), and the name rules give the same full name each time. A run that
// opens more names than kMostKnown starts afresh.
const FullName& FullNameToOpen(std::string_view name, const Site& site) {
  constexpr std::size_t kMostKnown = 48;
  auto& known = Files().fullNames;
  if (const auto found = known.find(name); found != known.end()) return found->second;
  if (known.size() == kMostKnown) known.clear();
  return known.emplace(std::string(name), MakeFullName(name, NameUse::kOpen, site)).first->second;
}

void OpenChannel(std::string_view name, int channel, FileKind kind, int recordLength,
                 std::uint16_t access, std::uint16_t sharing, const Site& site) {
  NameTheFile(name);
  // A free channel, a record length that fits.
  if (channel < 1 || channel > kLastChannel) Raise(kBadFileNameOrNumber, site);
  if (Files().channels[channel]) Raise(kFileAlreadyOpen, site);
  if (kind == kRecord && (recordLength <= 0 || recordLength > kMaxRecordLength)) {
    Raise(kIllegalFunctionCall, site);
  }

  // The full name.
  const FullName& full = FullNameToOpen(name, site);

  // The access, the open or creation, the retries.
  struct stat status;
  UniqueFd fd = OpenOnHost(full, kind, access, status, site);
  if (!S_ISREG(status.st_mode)) Raise(kPathFileAccessError, site);
  // The backup of a file rewritten in place is read as the file that was
  // renamed: another one under its name since is refused.
  if (kind == kInput) {
    const MovedFile* moved = MovedAway().FindBackup(full.full);
    if (moved && moved->file != IdentityOf(status)) Raise(kPathFileAccessError, site);
  }

  // The same file on another channel: only inputs and records may share
  // it, and they share its lock.
  // Default-initialised: the text buffer is filled before it is read.
  std::unique_ptr<Channel> opened = std::make_unique_for_overwrite<Channel>();
  opened->name = name;
  opened->kind = kind;
  opened->recordLength = recordLength;
  opened->identity = IdentityOf(status);
  if (Channel* holder = ChannelHolding(opened->identity)) {
    if (IsOutput(kind) || IsOutput(holder->kind)) Raise(kFileAlreadyOpen, site);
    opened->lock = holder->lock;
    // Two channels write the file now: each asks the host for its length.
    holder->knownLength.reset();
  } else if (TakeSharingLock(fd.get(), sharing, site) && kind == kRecord) {
    opened->knownLength = status.st_size;
  }
  opened->file = std::make_shared<UniqueFd>(std::move(fd));
  if (!opened->lock) opened->lock = opened->file;

  // Output starts empty.
  if (kind == kOutput && hostio::FTruncate(opened->fd(), 0) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kFile), site);
  }
  // Append writes over the first 0x1A of the file's tail.
  if (kind == kAppend) {
    const off_t position = AppendPosition(opened->fd(), status.st_size, site);
    if (hostio::LSeek(opened->fd(), position, SEEK_SET) < 0) {
      Raise(HostErrorNumber(errno, HostCall::kFile), site);
    }
  }
  FileLayer& files = Files();
  files.channels[channel] = std::move(opened);
  files.highestOpen = std::max(files.highestOpen, channel);
}

// Closes the descriptor when this is its last holder; 0 or an error number.
// The holder of the sharing lock gives the lock up first: a close releases
// it only with the last reference to the open file, and another process
// that looks at this one's descriptors (lsof, fuser: /proc/<pid>/fd) holds
// one for a moment, so that the program's next open of the file would meet
// its own old lock. A failed unlock leaves the lock to the close.
int CloseIfLastHolder(SharedFd& file, bool holdsLock) {
  int failure = 0;
  if (file.use_count() == 1) {
    if (holdsLock) hostio::Flock(file->get(), LOCK_UN);
    if (file->Close() != 0 && errno != EINTR) failure = HostErrorNumber(errno, HostCall::kFile);
  }
  file.reset();
  return failure;
}

}  // namespace

// ---- The channel table ------------------------------------------------------------

Channel& OpenChannelAt(int channel, const Site& site) {
  FileLayer& files = Files();
  if (channel < 1 || channel > kLastChannel || !files.channels[channel]) {
    Raise(kBadFileNameOrNumber, site);
  }
  files.lastChannel = channel;
  return *files.channels[channel];
}

void NameTheFile(std::string_view name) {
  FileLayer& files = Files();
  files.lastNamed = name;
  files.lastChannel = 0;
}

void ForgetFileNamed() { NameTheFile(""); }

std::string LastFileNamed() {
  const FileLayer& files = Files();
  const int channel = files.lastChannel;
  if (channel > 0 && files.channels[static_cast<std::size_t>(channel)]) {
    return files.channels[static_cast<std::size_t>(channel)]->name;
  }
  return files.lastNamed;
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

Channel* ChannelHolding(const Identity& identity) {
  FileLayer& files = Files();
  for (int n = 1; n <= files.highestOpen; ++n) {
    Channel* channel = files.channels[static_cast<std::size_t>(n)].get();
    if (channel && channel->identity == identity) return channel;
  }
  return nullptr;
}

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
  FileLayer& files = Files();
  if (channel < 1 || channel > kLastChannel || !files.channels[channel]) return;
  // The channel is free afterwards whatever fails; the first failure is raised.
  files.lastNamed = files.channels[channel]->name;
  files.lastChannel = 0;
  std::unique_ptr<Channel> c = std::move(files.channels[channel]);
  while (files.highestOpen > 0 && !files.channels[files.highestOpen]) --files.highestOpen;
  int failure = IsOutput(c->kind) ? Flush(*c) : 0;
  const int fileFailure = CloseIfLastHolder(c->file, false);
  const int lockFailure = CloseIfLastHolder(c->lock, true);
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
  // The run is over: files moved away in it are no longer rewritten,
  // directories are read anew, names made full anew.
  FileLayer& files = Files();
  std::string lastNamed = std::move(files.lastNamed);
  files = FileLayer(files.encoding);
  files.lastNamed = std::move(lastNamed);
  if (first) throw *first;
}

void HandOverPendingOutput() {
  FileLayer& files = Files();
  for (int n = 1; n <= files.highestOpen; ++n) {
    Channel* c = files.channels[static_cast<std::size_t>(n)].get();
    if (c == nullptr || !IsOutput(c->kind) || c->count == 0 || c->heldFailure != 0) continue;
    c->heldFailure = Flush(*c);
  }
}

void ReadRecord(int channel, std::int32_t record, std::span<std::uint8_t> buffer, const Site& site) {
  Channel& c = RecordChannel(channel, site);
  const off_t offset = RecordOffset(c, record, buffer.size(), site);
  const std::size_t got = ReadAt(c.fd(), buffer, offset, site);
  c.recordAtEnd = got < buffer.size();
  if (c.recordAtEnd) std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), 0);
}

void WriteRecord(int channel, std::int32_t record, std::span<const std::uint8_t> buffer,
                 const Site& site) {
  Channel& c = RecordChannel(channel, site);
  const off_t offset = RecordOffset(c, record, buffer.size(), site);
  for (std::size_t done = 0; done < buffer.size();) {
    const ssize_t n = hostio::PWrite(c.fd(), buffer.subspan(done), offset + static_cast<off_t>(done));
    if (n <= 0) {
      c.knownLength.reset();  // a part may have been written
      Raise(HostErrorNumber(n < 0 ? errno : ENOSPC, HostCall::kFile), site);
    }
    done += static_cast<std::size_t>(n);
  }
  if (c.knownLength) {
    *c.knownLength = std::max(*c.knownLength, offset + static_cast<off_t>(buffer.size()));
  }
}

std::int32_t FileLength(int channel, const Site& site) {
  Channel& c = OpenChannelAt(channel, site);
  if (IsOutput(c.kind)) FlushOrRaise(c, site);
  off_t length = 0;
  if (c.kind == kRecord && c.knownLength) {
    length = *c.knownLength;
  } else if (c.kind == kRecord) {
    // Records move by position alone, so the file offset is free to ask for
    // the end: a cheaper call than fstat, and the same current length.
    length = hostio::LSeek(c.fd(), 0, SEEK_END);
    if (length < 0) Raise(HostErrorNumber(errno, HostCall::kFile), site);
  } else {
    struct stat status;
    if (hostio::FStat(c.fd(), &status) != 0) Raise(HostErrorNumber(errno, HostCall::kFile), site);
    length = status.st_size;
  }
  if (length > std::numeric_limits<std::int32_t>::max()) Raise(kOverflow, site);
  return static_cast<std::int32_t>(length);
}

FileIdentity ChannelIdentity(int channel, const Site& site) {
  const Channel& c = OpenChannelAt(channel, site);
  return c.identity;
}

}  // namespace corvane
