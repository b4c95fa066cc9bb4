#include "common/files/host_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/host_spelling.h"
#include "common/files/link_guard.h"
#include "common/files/listings.h"

namespace corvane {
namespace {

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The host spellings in `directory` of entries equal to `pcPart` ignoring
// case, in byte order, from a listing read now. A directory that may not be
// read has none that can be seen; any other failure to list it stops, since
// taking the name for missing would create a second file beside the one in
// another case.
std::vector<std::string> CaseVariants(int directory, std::string_view pcPart, const Site& site) {
  std::vector<std::string> variants;
  ReadListing(directory, UpperCase(pcPart), variants, site);
  return variants;
}

// The spelling a listing gives for a PC name: the spelling given, the
// upper-case one, the first in byte order.
std::optional<std::string> SpellingIn(const DirectoryListing& listing, std::string_view pcPart) {
  const std::vector<std::string> variants = listing.Variants(UpperCase(pcPart));
  if (variants.empty()) return std::nullopt;
  for (const std::string& preferred : {HostSpelling(pcPart), HostSpelling(UpperCase(pcPart))}) {
    if (std::binary_search(variants.begin(), variants.end(), preferred)) return preferred;
  }
  return variants.front();
}

// Whether `name` exists in `directory` (a dangling link counts).
bool EntryExists(int directory, const std::string& name, const Site& site) {
  struct stat status;
  if (hostio::FStatAt(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  Raise(HostErrorNumber(errno, HostCall::kLookup), site);
}

// The subdirectory `part` of `directory`, found ignoring case; a link to
// one only as the planted-link rule allows.
hostio::UniqueFd EnterDirectory(int directory, const std::string& part, const Site& site) {
  auto tryOpen = [&](const std::string& hostName) {
    struct stat status;
    hostio::UniqueFd fd(OpenGuarded(directory, hostName.c_str(), kDirectoryFlags, status, site));
    if (!fd.valid() && errno != ENOENT && errno != ENOTDIR) {
      Raise(HostErrorNumber(errno, HostCall::kPath), site);
    }
    return fd;
  };
  const std::string given = HostSpelling(part);
  if (auto fd = tryOpen(given); fd.valid()) return fd;
  if (part == "." || part == "..") Raise(kPathNotFound, site);
  const std::string upper = HostSpelling(UpperCase(part));
  if (upper != given) {
    if (auto fd = tryOpen(upper); fd.valid()) return fd;
  }
  // A kept listing first; what it does not lead to, a listing read now.
  if (const SharedListing kept = KeptListing(directory)) {
    for (const std::string& variant : kept->Variants(UpperCase(part))) {
      if (auto fd = tryOpen(variant); fd.valid()) return fd;
    }
  }
  for (const std::string& variant : CaseVariants(directory, part, site)) {
    if (auto fd = tryOpen(variant); fd.valid()) return fd;
  }
  Raise(kPathNotFound, site);
}

}  // namespace
hostio::UniqueFd OpenHostDirectory(const FullName& name, const Site& site) {
  hostio::UniqueFd current(hostio::OpenAt(AT_FDCWD, name.absolute ? "/" : ".", kDirectoryFlags));
  if (!current.valid()) {
    Raise(HostErrorNumber(errno, HostCall::kPath), site);
  }
  for (std::size_t i = 0; i + 1 < name.parts.size(); ++i) {
    current = EnterDirectory(current.get(), name.parts[i], site);
  }
  return current;
}

std::optional<std::string> FindHostSpelling(int directory, std::string_view pcPart, const Site& site,
                                            ListingUse use) {
  // A kept listing answers while the directory is as it was listed (its
  // times and identity the same), a name it lacks too: the program's own
  // changes keep it current, and any other moves the directory's times.
  if (use == ListingUse::kKept) {
    if (const SharedListing kept = KeptListing(directory)) return SpellingIn(*kept, pcPart);
  }
  const std::string given = HostSpelling(pcPart);
  if (EntryExists(directory, given, site)) return given;
  const std::string upper = HostSpelling(UpperCase(pcPart));
  if (upper != given && EntryExists(directory, upper, site)) return upper;
  auto variants = CaseVariants(directory, pcPart, site);
  if (variants.empty()) return std::nullopt;
  return variants.front();
}

std::vector<std::string> HostSpellings(int directory, std::string_view pcPart, const Site& site) {
  const std::string upper = UpperCase(pcPart);
  std::vector<std::string> candidates;
  if (const SharedListing kept = KeptListing(directory)) {
    candidates = kept->Variants(upper);
  } else if (!ReadListing(directory, upper, candidates, site)) {
    candidates = {HostSpelling(pcPart), HostSpelling(upper)};
  }
  // A listing may name a spelling that shares only its hash with the name:
  // each is one that exists.
  std::vector<std::string> spellings;
  for (const std::string& candidate : candidates) {
    if (EntryExists(directory, candidate, site)) spellings.push_back(candidate);
  }
  std::sort(spellings.begin(), spellings.end());
  spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
  return spellings;
}

std::optional<std::string> KeptOtherSpelling(std::string_view pcPart) {
  const SharedListing last = LastKeptListingOfCurrentDirectory();
  if (!last) return std::nullopt;
  const std::string given = HostSpelling(pcPart);
  // The name is there as given, and only so: the common case, at every open.
  if (last->OnlyUpperSpelling(UpperCase(pcPart), given)) return std::nullopt;
  std::optional<std::string> spelling = SpellingIn(*last, pcPart);
  if (!spelling || *spelling == given) return std::nullopt;
  // The guess holds only while the directory is as it was listed.
  const SharedListing kept = KeptListing(AT_FDCWD);
  if (!kept) return std::nullopt;
  if (kept != last) spelling = SpellingIn(*kept, pcPart);
  if (!spelling || *spelling == given) return std::nullopt;
  return spelling;
}

std::vector<std::string> MatchHostEntries(int directory, std::string_view pcPattern,
                                          const Site& site) {
  std::vector<std::string> matches;
  std::string pc;
  const int listed = hostio::ListDirectory(directory, [&](std::string_view name, unsigned char type) {
    if (!PcSpellingInto(name, pc) || !MatchesPattern(pcPattern, pc) || !IsDosName(pc)) return;
    bool isDirectory = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      const std::string hostName(name);
      struct stat status;
      isDirectory = hostio::FStatAt(directory, hostName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(status.st_mode);
    }
    if (!isDirectory) matches.emplace_back(name);
  });
  if (listed != 0) Raise(HostErrorNumber(errno, HostCall::kListing), site);
  std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace corvane
