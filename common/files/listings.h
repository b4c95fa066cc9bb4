// Directory listings for the lookup that ignores case, read at most once per
// change of a directory, and the program's own changes of a directory, which
// keep them current.
//
// A listing is kept only while the directory is watched (inotify): the
// watch is set before the directory is read, and every change of its
// entries by anyone (a create, a link, a rename in or out, a delete) queues
// an event before the call that made it returns. Before a kept listing
// answers, the events queued since are taken: one that is not the
// program's own change drops the listing. So a listing answers for a name
// it lacks only when nothing but the program changed the directory since
// it was read, whatever the file system's timestamps show: a change within
// the tick of the program's own (4 ms on ramfs, any coarse clock), or one
// between the program's look at the directory and its change, drops it as
// any other. An overflow of the queue drops every listing.
//
// A small directory (below KeptListings::kWatchFromBytes, by its own size)
// is watched by nobody and keeps no listing: a lookup that needs one reads
// it as it is, each time. Its reading costs microseconds, fewer than the
// watch costs to set and to retire at the end of the run; a large
// directory gets its watch before its one reading.
//
// Only a file system on which every change is a change of this machine
// keeps listings (the local ones below; no network file system, no FUSE):
// elsewhere, and where no watch can be had (no inotify, its limits
// reached), a listing is never kept and every lookup that needs one reads
// the directory as it is.
//
// The program's own creates, renames and deletes go through the functions
// at the end of this header, which take the events queued before the
// change, make it, then take the events again, the change's own among them,
// and give the kept listing the change; any other event drops it, and so
// does a failed change.
#pragma once

#include <sys/types.h>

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
  // Whether Variants(upperName) would be `hostName` alone, an upper-case
  // spelling: the common case, answered without building any name. False
  // leaves the question to Variants.
  bool OnlyUpperSpelling(std::string_view upperName, std::string_view hostName) const;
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

// The inotify descriptor of a file layer's watches, closed with the layer.
class DirectoryWatcher {
 public:
  DirectoryWatcher() = default;
  DirectoryWatcher(DirectoryWatcher&& other) noexcept;
  DirectoryWatcher& operator=(DirectoryWatcher&& other) noexcept;
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;
  ~DirectoryWatcher();

  // The descriptor, made when first asked for; -1 when none can be had
  // (asked for once only).
  int Get();
  // The descriptor if it was made, else -1; asks the host nothing.
  int Made() const { return fd_; }

 private:
  int fd_ = -1;
  bool tried_ = false;
};

// The listings a file layer keeps (file_layer.h). A run looks into a
// handful of directories.
struct KeptListings {
  struct Directory {
    Identity identity;
    int watch;  // the number of its watch
    std::shared_ptr<DirectoryListing> listing;
  };
  std::vector<Directory> directories;
  // The listing kept of the current directory when it was last asked for:
  // a guess at where a name is, until a stat shows it still holds.
  SharedListing currentDirectory;
  DirectoryWatcher watcher;
};

// A directory smaller than this (its st_size: ext4 counts in blocks of
// 4 KiB, tmpfs 20 bytes an entry) is read at each lookup that needs a
// listing. A reading of one of 16 KiB (some 500 entries) takes under
// 0.1 ms, so even a first run's thirty creates cost less than retiring the
// watch at the end of the run (10 to 20 ms).
inline constexpr off_t kWatchFromBytes = 16 * 1024;
// The size from which directories are watched, for every layer from now
// on: kWatchFromBytes unless a test sets another.
void SetWatchFromBytes(off_t bytes);

// `directory` is a descriptor of the directory or AT_FDCWD.
//
// The kept listing of `directory` if nobody but the program changed the
// directory since it was read (one stat, one read of the queued events), or
// nothing.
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

// Whether a file system of type `type` (statfs) sees every change of its
// directories made on this machine, so that a watch shows them all.
bool WatchSeesEveryChange(long type);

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
