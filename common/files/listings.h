// Directory listings for the lookup that ignores case, read at most once per
// change of a directory.
//
// A listing is kept with the directory's identity (device and inode) and its
// modification time, to the nanosecond, and used again only while both are
// the same. Timestamps move in ticks, so a listing read in the tick of the
// directory's last change is never kept: another program may change the
// directory again within that tick without moving its time. The program's
// own creates, renames and deletes drop every kept listing.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/errors.h"

namespace corvane {

struct DirectoryListing {
  // The host spellings of the entries, by their PC spelling upper-cased,
  // each list in byte order. Entries without a PC spelling are left out.
  std::unordered_map<std::string, std::vector<std::string>> byUpperName;

  // The spellings of the PC name `upperName` (upper-cased); empty for none.
  const std::vector<std::string>& Variants(const std::string& upperName) const;
};

using SharedListing = std::shared_ptr<const DirectoryListing>;

// The listings a file layer keeps (file_layer.h). A run looks into a
// handful of directories.
struct KeptListings {
  struct Directory {
    dev_t device;
    ino_t inode;
    timespec changed;
    SharedListing listing;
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
// later. Nothing when the directory may not be read (nothing in it can be
// seen); a directory that is gone stops with "Path not found", any other
// failure with the host's error.
SharedListing ReadListing(int directory, const Site& site);

// The error number of a directory that cannot be listed, for host error
// `error`: "Path not found" when it is gone, else the host's error
// ("Path/File access error" for one without a number of its own).
int ListingErrorNumber(int error);

// Drops every kept listing.
void ForgetListings();

// Whether a listing read from `readStart` on (by the coarse real-time clock,
// the one file timestamps are taken from) of a directory last changed at
// `changed` can be trusted later: the tick of `changed` must be over. The
// tick is what the timestamp shows of its file system's step: one whose
// nanoseconds end in k zeros may come from one that counts in steps of
// 10^k ns (exFAT 10 ms, NTFS 100 ns); one without nanoseconds, from one that
// counts in seconds (FAT in two).
bool ListingTrusted(const timespec& changed, const timespec& readStart);

}  // namespace corvane
