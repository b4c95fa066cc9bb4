// Channels, record files and text files.
//
// A file is opened on a channel number 1 to 255 chosen by the caller and is
// named by that number until CloseChannel. One channel table serves the whole
// program. Every failure raises the error stop (errors.h) at the caller's site.
//
// Names follow the DOS rules and are found on the host ignoring case
// (names.h). Sharing is emulated with whole-file flock locks taken at open
// without waiting: compatibility mode and "others may neither read nor
// write" take an exclusive lock, the other modes a shared one; a lock held by
// another process refuses the open with "Permission denied", and so does a
// POSIX record lock of another program's that conflicts with that lock. A
// file already open on another channel (same device and inode) takes no
// second lock.
// Run as root, a symbolic link owned by another user is written through
// (opens that write, renames, deletes) only to a file that user owns;
// otherwise "Path/File access error".
// Every system call goes through hostio.h, where tests can make it fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace corvane {

// Kind, bits 0 to 7 of the open options word.
enum FileKind : std::uint16_t {
  kInput = 1,
  kOutput = 2,
  kRecord = 4,
  kAppend = 8,
};

// Access, bits 8 to 11.
enum FileAccess : std::uint16_t {
  kAccessDefault = 0x0000,
  kAccessRead = 0x0100,
  kAccessWrite = 0x0200,
  kAccessReadWrite = 0x0300,
};

// Sharing, bits 12 to 15.
enum FileSharing : std::uint16_t {
  kShareCompatible = 0x0000,
  kShareDenyBoth = 0x1000,
  kShareDenyWrite = 0x2000,
  kShareDenyRead = 0x3000,
  kShareDenyNone = 0x4000,
};

inline constexpr int kDefaultRecordLength = 128;

// Opens (creating if missing) a file of `recordLength`-byte records.
// `options` is the whole open options word; its kind bits must be kRecord.
void OpenRecordFile(std::string_view name, int channel, int recordLength,
                    std::uint16_t options = kRecord, const Site& site = Site::current());

// Opens a text file of kind kInput, kOutput or kAppend with default access
// and sharing.
void OpenTextFile(std::string_view name, int channel, FileKind kind,
                  const Site& site = Site::current());

// Writes pending output, closes the file, frees the channel. A channel that
// is not open is ignored.
void CloseChannel(int channel, const Site& site = Site::current());

// Record n of the channel into `buffer` (at most the record length). Bytes
// beyond the end of the file read as zero and set the channel's at-end flag.
void ReadRecord(int channel, std::int32_t record, std::span<std::uint8_t> buffer,
                const Site& site = Site::current());
void WriteRecord(int channel, std::int32_t record, std::span<const std::uint8_t> buffer,
                 const Site& site = Site::current());

// The file's length in bytes, pending output written first.
std::int32_t FileLength(int channel, const Site& site = Site::current());

std::string ReadField(int channel, const Site& site = Site::current());
std::string ReadLine(int channel, const Site& site = Site::current());
// The same into `line`, whose storage a loop over many lines reuses.
void ReadLine(int channel, std::string& line, const Site& site = Site::current());
void WriteLine(int channel, std::string_view text, const Site& site = Site::current());
void WriteNumber(int channel, std::int32_t number, const Site& site = Site::current());
bool AtEnd(int channel, const Site& site = Site::current());

// Deletes every file that matches `name` (wildcards * and ? allowed), in any
// case: SCRIPTS.BAK deletes scripts.bak as well. Directories never match.
void DeleteFile(std::string_view name, const Site& site = Site::current());

// Gives a file a new name (spelled as given); never replaces an existing
// file, nor one whose name differs only in case. Before renaming, a name
// that is not a regular file (or a link to one) stops with "Path/File access
// error", a file another program holds locked, shared or exclusive (flock,
// or a POSIX record lock on any part of it), with "Permission denied". A
// file that is later created under the old name (the file rewritten in
// place) gets the old host spelling and the permission bits and, for root,
// owner and group of the file (the one a link led to); another user gives
// it the old group when they are a member of it.
// Renaming a file that is open on a channel is allowed; the channel keeps
// the file.
void RenameFile(std::string_view oldName, std::string_view newName,
                const Site& site = Site::current());

// Which file a channel holds: its device and inode, so that two channels
// opened under different names can be told to hold the same file. A channel
// that is not open stops with "Bad file name or number".
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity ChannelIdentity(int channel, const Site& site = Site::current());

// What a name leads to, found as an open or a rename finds it (the name
// rules, then the spelling given, the upper-case one, any case) but neither
// opened nor changed: for the check that tells what a run would meet.
// Nothing when no entry of that name exists in any case; a name the rules
// refuse stops as a rename would ("Bad file name", ...), a missing
// directory with "Path not found".
struct FoundFile {
  std::string hostName;       // the spelling found in its directory
  std::uint32_t spellings = 0;  // entries of the directory with this name in some case
  bool exists = false;        // it leads somewhere (not a link to nothing)
  bool regular = false;       // a regular file, or a link to one
  bool link = false;          // the name is a symbolic link
  // Run as root, whether a link of another user's may be acted through, or
  // a file with a second name acted on (always true when not root).
  bool rootMayWriteThrough = true;
  std::uint32_t mode = 0;     // of what it leads to
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t hardLinks = 0;
  std::int64_t size = 0;
  FileIdentity identity;
};
std::optional<FoundFile> LookUpFile(std::string_view name, const Site& site = Site::current());

// The file layer of a run: the channel table, the listings and full names
// kept, the files moved away and the name settings (file_layer.h), made
// fresh when the scope starts and current until it ends: every file
// operation works on it. The programs' entry holds one for each run; a test
// that wants a clean file layer makes one. Its end closes any channel still
// open without writing pending output (a run closes its files with
// CloseAllChannels, where a failure is reported) and makes the layer current
// before current again. Outside every scope the process's own layer is
// current.
struct FileLayer;
class FileLayerScope {
 public:
  FileLayerScope();
  ~FileLayerScope();
  FileLayerScope(const FileLayerScope&) = delete;
  FileLayerScope& operator=(const FileLayerScope&) = delete;

 private:
  std::unique_ptr<FileLayer> layer_;
  FileLayer* previous_;
};

// The file of the last file operation: the name an open, a rename (its old
// name) or a delete was given, or the name under which the channel of an
// operation on a channel was opened; "" before any. Kept when the run's end
// closes the files, so that the report of a stop can name the file it met.
std::string LastFileNamed();
// Forgets it: a stop that follows before the next file operation names no
// file (an answer refused before any, say).
void ForgetFileNamed();

// Writes the pending output of every text channel to the host (no fsync),
// so that what the program has written survives an end it cannot delay: the
// programs call it before every wait for the operator, a terminal or a
// pipe. Raises nothing; a write that fails is met again by the channel's
// next flush (a full buffer, FileLength, CloseChannel), which raises it at
// the site of that call.
void HandOverPendingOutput();

// Closes every open channel, writing pending output first. Every channel is
// closed even when one of them fails; the first failure is then raised.
// Called by the program's entry at every end of a run (and by tests between
// cases), it ends the run's files: the current file layer then holds what a
// fresh one holds (nothing listed, no file moved away), its name settings
// kept.
void CloseAllChannels(const Site& site = Site::current());

// The current file layer takes the process's privileges anew, for a
// process that changed them after the layer started (a test's child that
// drops root's). A layer takes them when it starts.
void RefreshPrivileges();

}  // namespace corvane
