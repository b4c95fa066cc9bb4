#include "common/files/listings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/file_layer.h"
#include "common/files/hostio.h"
#include "common/files/host_spelling.h"

namespace corvane {
namespace {

using KeptDirectory = KeptListings::Directory;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t TickOf(const timespec& t) {
  if (t.tv_nsec == 0) return 2'000'000'000;
  std::int64_t tick = 1;
  for (long n = t.tv_nsec; n % 10 == 0; n /= 10) tick *= 10;
  return tick;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::vector<KeptDirectory>::iterator FindKept(std::vector<KeptDirectory>& kept,
                                             const struct stat& status) {
  return std::find_if(kept.begin(), kept.end(), [&](const KeptDirectory& kept) {
    return kept.device == status.st_dev && kept.inode == status.st_ino;
  });
}

}  // namespace

const std::vector<std::string>& DirectoryListing::Variants(const std::string& upperName) const {
  static const std::vector<std::string> none;
  const auto found = byUpperName.find(upperName);
  return found == byUpperName.end() ? none : found->second;
}

bool ListingTrusted(const timespec& changed, const timespec& readStart) {
  return Nanoseconds(readStart) >= Nanoseconds(changed) + TickOf(changed);
}

SharedListing KeptListing(int directory) {
  KeptListings& listings = Files().listings;
  std::vector<KeptDirectory>& kept = listings.directories;
  if (kept.empty()) return nullptr;
  struct stat status;
  if (hostio::FStatAt(directory, ".", &status, 0) != 0) return nullptr;
  const auto found = FindKept(kept, status);
  if (found == kept.end() || !SameTime(found->changed, status.st_mtim)) return nullptr;
  if (directory == AT_FDCWD) listings.currentDirectory = found->listing;
  return found->listing;
}

SharedListing LastKeptListingOfCurrentDirectory() { return Files().listings.currentDirectory; }

int ListingErrorNumber(int error) {
  return error == ENOENT ? kPathNotFound : HostErrorNumber(error, kPathFileAccessError);
}

SharedListing ReadListing(int directory, const Site& site) {
  // The clock first, then the directory's time, then its entries: a change
  // after the time was taken moves the time away from the one kept.
  timespec readStart{};
  clock_gettime(CLOCK_REALTIME_COARSE, &readStart);
  struct stat status;
  const bool known = hostio::FStatAt(directory, ".", &status, 0) == 0;

  std::vector<hostio::DirectoryEntry> entries;
  if (hostio::ListDirectory(directory, entries) != 0) {
    if (errno == EACCES || errno == EPERM) return nullptr;
    Raise(ListingErrorNumber(errno), site);
  }
  auto listing = std::make_shared<DirectoryListing>();
  for (hostio::DirectoryEntry& entry : entries) {
    if (const auto pc = PcSpelling(entry.name)) {
      listing->byUpperName[UpperCase(*pc)].push_back(std::move(entry.name));
    }
  }
  for (auto& [name, variants] : listing->byUpperName) std::sort(variants.begin(), variants.end());

  if (known) {
    KeptListings& listings = Files().listings;
    const auto kept = FindKept(listings.directories, status);
    if (kept != listings.directories.end()) listings.directories.erase(kept);
    if (ListingTrusted(status.st_mtim, readStart)) {
      listings.directories.push_back({status.st_dev, status.st_ino, status.st_mtim, listing});
      if (directory == AT_FDCWD) listings.currentDirectory = listing;
    }
  }
  return listing;
}

void ForgetListings() { Files().listings = KeptListings(); }

}  // namespace corvane
