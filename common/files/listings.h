// Directory listings for the lookup that ignores case, read at most once per
// change of a directory, and the program's own changes of a directory, which
// keep them current.
//
// A listing is kept with the directory's identity (device and inode) and its
// modification and status change times, to the nanosecond, and used again
// only while all are the same: it then answers for a name it lacks too.
// Timestamps move in ticks, so a listing read in the tick of the directory's
// last change is never kept: another program may change the directory again
// within that tick without moving its time. The status change time moves
// whenever the modification time is set by hand (a restored backup), which
// the modification time alone would not show.
//
// The program's own creates, renames and deletes go through the functions
// at the end of this header, which update the kept listing of the directory
// they change and take its times after the change; a failed change drops
// the listing. On a file system that counts its time in steps of 10 ms or
// more (FAT, exFAT) another program's change later in the same step would
// not show, so there the listing is dropped too and read anew when next
// needed.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "common/files/channel.h"

namespace corvane {

// The entries of a directory, as the lookup needs them: for each entry with
// a PC spelling, a hash of that spelling upper-cased and which of its
// spellings the host name is. The upper-case and the lower-case spelling
// follow from the name looked up, so only an entry spelled in mixed case
// keeps its host name: about four bytes an entry.
class DirectoryListing {
 public:
  // The host spellings of the entries whose PC spelling upper-cased is
  // `upperName`, in byte order; empty for none. A hash that the name shares
  // with another entry's (about one lookup in 10,000 in a directory of
  // 100,000) adds a spelling that then fails to open, after which the
  // directory as it is now is asked; a spelling of an entry is never
  // missing.
  std::vector<std::string> Variants(std::string_view upperName) const;
  // An entry made or gone under the host name `hostName`.
  void Add(std::string_view hostName);
  void Remove(std::string_view hostName);

  // Building from a reading: each entry appended, then one sort. `pc` is
  // room used again: it gets the entry's PC spelling upper-cased, if it has
  // one (true).
  bool Append(std::string_view hostName, std::string& pc);
  void Sort();

 private:
  struct Mixed {
    std::uint32_t key;
    std::uint32_t offset;  // into mixedNames_
    std::uint32_t size;
  };

  // Sorted: the key with the spelling's kind in its low bits (kUpper,
  // kLower, kMixed).
  std::vector<std::uint32_t> entries_;
  // The mixed-case host names, by key; removed ones stay in mixedNames_.
  std::vector<Mixed> mixed_;
  std::string mixedNames_;
};

using SharedListing = std::shared_ptr<const DirectoryListing>;

// The listings a file layer keeps (file_layer.h). A run looks into a
// handful of directories.
struct KeptListings {
  struct Directory {
    Identity identity;
    timespec modified;
    timespec statusChanged;
    std::shared_ptr<DirectoryListing> listing;
  };
  std::vector<Directory> directories;
  // The listing kept of the current directory when it was last asked for:
  // a guess at where a name is, until a stat shows it still holds.
  SharedListing currentDirectory;
};

// `directory` is a descriptor of the directory or AT_FDCWD.
//
// The kept listing of `directory` if the directory has not changed since it
// was read (one stat), or nothing.
SharedListing KeptListing(int directory);

// The listing last kept or found still kept of the current directory
// (AT_FDCWD), asking the host nothing: a guess only, to be confirmed with
// KeptListing before it is believed. Nothing when there is none.
SharedListing LastKeptListingOfCurrentDirectory();

// Reads the listing of `directory` now, and keeps it when it may be trusted
// later; `variants` gets the host names of the entries whose PC spelling
// upper-cased is `upperName`, in byte order, as read. False when the
// directory may not be read (nothing in it can be seen); a directory that
// is gone stops with "Path not found", any other failure with the host's
// error.
bool ReadListing(int directory, std::string_view upperName, std::vector<std::string>& variants,
                 const Site& site);

// Whether a listing read from `readStart` on (by the coarse real-time clock,
// the one file timestamps are taken from) of a directory last changed at
// `changed` can be trusted later: the tick of `changed` must be over. The
// tick is what the timestamp shows of its file system's step: one whose
// nanoseconds end in k zeros may come from one that counts in steps of
// 10^k ns (exFAT 10 ms, NTFS 100 ns); one without nanoseconds, from one that
// counts in seconds (FAT in two).
bool ListingTrusted(const timespec& changed, const timespec& readStart);

// Whether a listing that the program's own change brought up to date may be
// kept with the directory's time `changed` after it: not when that time
// comes from steps of 10 ms or more.
bool OwnChangeKept(const timespec& changed);

// The program's own changes of a directory: each is the hostio call of the
// same name (CreateEntry an OpenAt with O_CREAT | O_EXCL added) with the
// same result, and keeps the kept listing of each directory it changes
// current.
int CreateEntry(int directory, const char* name, int flags, mode_t mode);
int RenameEntry(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                unsigned flags);
int LinkEntry(int oldDirectory, const char* oldName, int newDirectory, const char* newName);
int UnlinkEntry(int directory, const char* name);

}  // namespace corvane
