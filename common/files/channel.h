// The channel table that the file operations share: what an open channel
// holds, and the lookups by channel number and by file.
//
// The operations themselves are spread by job: the opens, closes and record
// transfers (channels.cpp), the text reading and writing (text_files.cpp),
// the host side of an open and its locks (host_open.cpp), renames and deletes
// (renames.cpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/base/errors.h"
#include "common/files/files.h"
#include "common/files/hostio.h"

namespace corvane {

inline constexpr int kLastChannel = 255;
inline constexpr std::size_t kTextBufferSize = 512;
inline constexpr std::uint8_t kEndOfData = 0x1A;  // Ctrl-Z: the end of a text file's data

// A file on the host, told apart by device and inode: the one identity
// type of the layer, the one ChannelIdentity and LookUpFile give (files.h).
using Identity = FileIdentity;

inline Identity IdentityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A descriptor that several channels may hold: channels of the same file
// share the one that took the sharing lock, so that the lock lasts until the
// last of them closes.
using SharedFd = std::shared_ptr<hostio::UniqueFd>;

struct Channel {
  std::string name;  // as the open was given it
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
  // Output: the error of a hand-over (HandOverPendingOutput) that failed,
  // raised by the channel's next flush at the site of its call.
  int heldFailure = 0;
  // Records: the last ReadRecord found less than a whole buffer.
  bool recordAtEnd = false;
  // Records: the file's length, while nobody else can change it (this
  // channel alone holds the file, under an exclusive lock); nothing when the
  // host must be asked.
  std::optional<off_t> knownLength;

  int fd() const { return file->get(); }
};

inline bool IsOutput(FileKind kind) { return kind == kOutput || kind == kAppend; }

// Remembers `name` as the file of the operation under way (LastFileNamed).
void NameTheFile(std::string_view name);

// The open channel `channel`; "Bad file name or number" when it is not open.
Channel& OpenChannelAt(int channel, const Site& site);
// The same, of a kind: a record channel ("Bad file mode"), an input channel
// ("Input past end of file" for an output or append channel, "Bad file mode"
// for a record channel), an output or append channel ("Bad file mode").
Channel& RecordChannel(int channel, const Site& site);
Channel& InputChannel(int channel, const Site& site);
Channel& OutputChannel(int channel, const Site& site);

// The first open channel that holds the file, or nothing.
Channel* ChannelHolding(const Identity& identity);

// Writes the channel's pending text output (text_files.cpp). On failure the
// bytes not written stay pending (a later flush writes them once) and the
// error number is returned; 0 when all is written. A failure held from a
// hand-over is returned first, without a write.
int Flush(Channel& c);
// The same, raising the error at `site`.
void FlushOrRaise(Channel& c, const Site& site);

}  // namespace corvane
