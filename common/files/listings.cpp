/*
 * Keeps directory listings in memory, so that a name can be looked for in its various host
 * spellings without reading the directory again. ReadListing reads a directory and keeps the
 * result when its times allow; KeptListing hands it out while the directory's identity,
 * modification time and status change time still match. CreateEntry, RenameEntry, LinkEntry and
 * UnlinkEntry wrap the program's own changes: they check the kept listing before the change and
 * update or drop it after. The kept listings are shared state reached through Files().
 */
#include "common/files/listings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "common/base/host_errors.h"
#include "common/files/channel.h"
#include "common/files/file_layer.h"
#include "common/files/host_spelling.h"
#include "common/files/hostio.h"

namespace corvane {
namespace {

using KeptDirectory = KeptListings::Directory;

// The kinds of spelling an entry has, in the low bits of its key.
constexpr std::uint32_t kUpper = 0;  // no letter a to z
constexpr std::uint32_t kLower = 1;  // no letter A to Z
constexpr std::uint32_t kMixed = 2;
// Masks the two low bits that KeyOf clears; kinds 0 to 2 fit there.
constexpr std::uint32_t kKindBits = 3;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Estimates how coarse the host's file times are from the trailing zeros of one of them:
// 120'000'000 ns gives a tick of 10'000'000, 123'456'789 gives 1. Zero nanoseconds count as a two
// second tick, and must be handled first, since the loop would never end on 0.
std::int64_t TickOf(const timespec& t) {
  if (t.tv_nsec == 0) return 2'000'000'000;
  std::int64_t tick = 1;
  for (long n = t.tv_nsec; n % 10 == 0; n /= 10) tick *= 10;
  return tick;
}

// Exact on purpose: a time that moved backwards is a change too.
bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// Folds the hash to 32 bits and leaves the kind bits free. Different names can share a key, so an
// equal key alone does not prove an equal name. The name must be upper-cased already.
std::uint32_t KeyOf(std::string_view upperName) {
  const std::size_t hash = std::hash<std::string_view>{}(upperName);
  const auto folded = static_cast<std::uint32_t>(hash ^ (static_cast<std::uint64_t>(hash) >> 32));
  return folded & ~kKindBits;
}

// Judged by ASCII letters alone: "A1" and "123" are kUpper, "a1" is kLower, "Ab" is kMixed.
std::uint32_t KindOf(std::string_view hostName) {
  const bool lower = std::any_of(hostName.begin(), hostName.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const bool upper = std::any_of(hostName.begin(), hostName.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return !lower ? kUpper : !upper ? kLower : kMixed;
}

// The key and kind of a host name, `pc` its PC spelling upper-cased
// afterwards; nothing for a host name without a PC spelling.
std::optional<std::uint32_t> EntryOf(std::string_view hostName, std::string& pc) {
  if (!PcSpellingInto(hostName, pc)) return std::nullopt;
  std::transform(pc.begin(), pc.end(), pc.begin(), UpperAscii);
  // The key comes from the PC spelling, the kind from the host's, so that all spellings of one
  // name share a key and differ only in the low bits.
  return KeyOf(pc) | KindOf(hostName);
}

// Both times must match: a modification time can be set back by a program, but doing so moves the
// status change time.
bool IsCurrent(const KeptDirectory& kept, const struct stat& status) {
  return SameTime(kept.modified, status.st_mtim) && SameTime(kept.statusChanged, status.st_ctim);
}

std::vector<KeptDirectory>::iterator FindKept(std::vector<KeptDirectory>& kept, const Identity& identity) {
  return std::find_if(kept.begin(), kept.end(),
                      [&](const KeptDirectory& k) { return k.identity == identity; });
}

void Drop(std::vector<KeptDirectory>& kept, const Identity& identity) {
  if (const auto found = FindKept(kept, identity); found != kept.end()) kept.erase(found);
}

}  // namespace

// Needs both vectors sorted. Upper and lower case names are not stored but rebuilt from the name
// asked for, on the strength of the key alone, so such a result is a candidate that another name
// with the same key may have produced.
std::vector<std::string> DirectoryListing::Variants(std::string_view upperName) const {
  std::vector<std::string> variants;
  const std::uint32_t key = KeyOf(upperName);
  // The bare key has kind bits 0, so the search lands on the first entry of that key whatever its
  // kind, and the loop runs through the kinds after it.
  for (auto at = std::lower_bound(entries_.begin(), entries_.end(), key);
       at != entries_.end() && (*at & ~kKindBits) == key; ++at) {
    if ((*at & kKindBits) == kUpper) variants.push_back(HostSpelling(upperName));
    if ((*at & kKindBits) == kLower) {
      std::string lower(upperName);
      std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
      variants.push_back(HostSpelling(lower));
    }
  }
  const auto byKey = [](const Mixed& m, std::uint32_t k) { return m.key < k; };
  std::string pc;
  for (auto at = std::lower_bound(mixed_.begin(), mixed_.end(), key, byKey);
       at != mixed_.end() && at->key == key; ++at) {
    const std::string_view name(mixedNames_.data() + at->offset, at->size);
    // The name itself is kept: only a true match is one.
    if (EntryOf(name, pc) && pc == upperName) variants.emplace_back(name);
  }
  // Two entries of the same key and kind rebuild the same spelling twice; sorting brings them
  // together for unique.
  std::sort(variants.begin(), variants.end());
  variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
  return variants;
}

// Adds at the end without sorting, so Sort must run before any lookup. On true, `pc` holds the
// upper-cased PC spelling, which ReadListing compares; on false the listing is unchanged.
bool DirectoryListing::Append(std::string_view hostName, std::string& pc) {
  const auto entry = EntryOf(hostName, pc);
  if (!entry) return false;
  entries_.push_back(*entry);
  if ((*entry & kKindBits) == kMixed) {
    // The offset is the size before the name is appended: after a first name of 6 bytes the next
    // one starts at 6.
    mixed_.push_back({*entry & ~kKindBits, static_cast<std::uint32_t>(mixedNames_.size()),
                      static_cast<std::uint32_t>(hostName.size())});
    mixedNames_.append(hostName);
  }
  return true;
}

void DirectoryListing::Sort() {
  std::sort(entries_.begin(), entries_.end());
  std::stable_sort(mixed_.begin(), mixed_.end(),
                   [](const Mixed& a, const Mixed& b) { return a.key < b.key; });
}

// Inserts at the sorted place, so a listing in use needs no new Sort.
void DirectoryListing::Add(std::string_view hostName) {
  std::string pc;
  const auto entry = EntryOf(hostName, pc);
  if (!entry) return;
  entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), *entry), *entry);
  if ((*entry & kKindBits) == kMixed) {
    const Mixed added{*entry & ~kKindBits, static_cast<std::uint32_t>(mixedNames_.size()),
                      static_cast<std::uint32_t>(hostName.size())};
    mixedNames_.append(hostName);
    mixed_.insert(std::upper_bound(mixed_.begin(), mixed_.end(), added,
                                   [](const Mixed& a, const Mixed& b) { return a.key < b.key; }),
                  added);
  }
}

// Takes out one equal entry only: "Ab" and "aB" have the same key and kind and so two equal
// entries, and removing one name must leave the other's.
void DirectoryListing::Remove(std::string_view hostName) {
  std::string pc;
  const auto entry = EntryOf(hostName, pc);
  if (!entry) return;
  if (const auto at = std::lower_bound(entries_.begin(), entries_.end(), *entry);
      at != entries_.end() && *at == *entry) {
    entries_.erase(at);
  }
  if ((*entry & kKindBits) != kMixed) return;
  // The name's bytes stay in mixedNames_, because closing the gap would shift the offsets of the
  // names behind it.
  std::erase_if(mixed_, [&](const Mixed& m) {
    return std::string_view(mixedNames_.data() + m.offset, m.size) == hostName;
  });
}

// A second change within the same tick would leave the directory's time as it was and go unseen,
// so the reading must start a full tick after the change. Changed at 10.12 s, the tick is 10 ms
// and a reading from 10.13 s on will do; changed at 10 s sharp, only one from 12 s on.
bool ListingTrusted(const timespec& changed, const timespec& readStart) {
  return Nanoseconds(readStart) >= Nanoseconds(changed) + TickOf(changed);
}

// After the program's own change there is no waiting for the tick to pass, so only a fine one is
// accepted: a time ending in .123 s has a 1 ms tick and passes, one ending in .12 s has 10 ms and
// does not.
bool OwnChangeKept(const timespec& changed) { return TickOf(changed) < 10'000'000; }

// Null means the directory must be read: nothing is kept for it, its status cannot be had, or it
// has changed since. The first check saves the host call when nothing is kept at all.
SharedListing KeptListing(int directory) {
  KeptListings& listings = Files().listings;
  std::vector<KeptDirectory>& kept = listings.directories;
  if (kept.empty()) return nullptr;
  struct stat status;
  if (hostio::FStatAt(directory, ".", &status, 0) != 0) return nullptr;
  const auto found = FindKept(kept, IdentityOf(status));
  if (found == kept.end() || !IsCurrent(*found, status)) return nullptr;
  if (directory == AT_FDCWD) listings.currentDirectory = found->listing;
  return found->listing;
}

// Asks the host nothing, so the listing may be older than the directory, or null when none was
// remembered.
SharedListing LastKeptListingOfCurrentDirectory() { return Files().listings.currentDirectory; }

// False means the host denied the listing; any other failure to list raises an error. Neither case
// keeps anything.
bool ReadListing(int directory, std::string_view upperName, std::vector<std::string>& variants,
                 const Site& site) {
  // The clock first, then the directory's time, then its entries: a change
  // after the time was taken moves the time away from the one kept.
  timespec readStart{};
  // The coarse clock runs behind the precise one, never ahead, so an error here makes a listing
  // look read too early and not kept, instead of kept too soon.
  clock_gettime(CLOCK_REALTIME_COARSE, &readStart);
  struct stat status;
  const bool known = hostio::FStatAt(directory, ".", &status, 0) == 0;

  // Nothing is kept of an entry but its place in the listing: no name is
  // built unless it is the one looked for or spelled in mixed case.
  auto listing = std::make_shared<DirectoryListing>();
  std::string pc;
  variants.clear();
  const int listed = hostio::ListDirectory(directory, [&](std::string_view name, unsigned char) {
    // Append must come first: it fills `pc`, which means nothing for a name it turned down.
    if (listing->Append(name, pc) && pc == upperName) variants.emplace_back(name);
  });
  if (listed != 0) {
    if (errno == EACCES || errno == EPERM) return false;
    Raise(HostErrorNumber(errno, HostCall::kListing), site);
  }
  listing->Sort();
  std::sort(variants.begin(), variants.end());

  if (known) {
    KeptListings& listings = Files().listings;
    // The older listing goes even when the new one turns out too fresh to keep.
    Drop(listings.directories, IdentityOf(status));
    if (ListingTrusted(status.st_mtim, readStart)) {
      listings.directories.push_back({IdentityOf(status), status.st_mtim, status.st_ctim, listing});
      if (directory == AT_FDCWD) listings.currentDirectory = listing;
    }
  }
  return true;
}

namespace {

// The identity of `directory` when a listing of it is kept and current
// just before the program changes it; a kept one found stale is dropped.
std::optional<Identity> KeptBeforeChange(int directory) {
  std::vector<KeptDirectory>& kept = Files().listings.directories;
  // With nothing kept, the program's changes cost no extra status calls.
  if (kept.empty()) return std::nullopt;
  struct stat status;
  if (hostio::FStatAt(directory, ".", &status, 0) != 0) return std::nullopt;
  const auto found = FindKept(kept, IdentityOf(status));
  if (found == kept.end()) return std::nullopt;
  if (!IsCurrent(*found, status)) {
    kept.erase(found);
    return std::nullopt;
  }
  return IdentityOf(status);
}

// After the program's change of `directory`: the kept listing gets the
// change and the directory's times now, or is dropped when the change
// failed or its time cannot be had or kept.
void AfterChange(int directory, const std::optional<Identity>& identity, bool changed,
                 const std::function<void(DirectoryListing&)>& change) {
  if (!identity) return;
  std::vector<KeptDirectory>& kept = Files().listings.directories;
  // Searched for again, as an earlier AfterChange of the same rename may have dropped it.
  const auto found = FindKept(kept, *identity);
  if (found == kept.end()) return;
  struct stat status;
  if (!changed || hostio::FStatAt(directory, ".", &status, 0) != 0 ||
      IdentityOf(status) != *identity || !OwnChangeKept(status.st_mtim)) {
    kept.erase(found);
    return;
  }
  // The listing is changed in place, so holders of the shared pointer see the change too. Storing
  // the new times makes the next IsCurrent accept it.
  change(*found->listing);
  found->modified = status.st_mtim;
  found->statusChanged = status.st_ctim;
}

}  // namespace

int CreateEntry(int directory, const char* name, int flags, mode_t mode) {
  const auto identity = KeptBeforeChange(directory);
  const int fd = hostio::OpenAt(directory, name, flags | O_CREAT | O_EXCL, mode);
  // Saved because the status call in AfterChange may overwrite errno, which the caller reads after
  // a failure; the other three functions do the same.
  const int error = errno;
  AfterChange(directory, identity, fd >= 0, [&](DirectoryListing& l) { l.Add(name); });
  errno = error;
  return fd;
}

int RenameEntry(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                unsigned flags) {
  // Both directories are looked at before the rename, since afterwards the program's own change
  // would make their kept listings look stale.
  const auto from = KeptBeforeChange(oldDirectory);
  const auto to = KeptBeforeChange(newDirectory);
  const int result = hostio::RenameAt2(oldDirectory, oldName, newDirectory, newName, flags);
  const int error = errno;
  // Within one directory both steps work on the same listing: the old name is removed, then the
  // new one added. If the first step drops the listing, the second finds none and does nothing.
  AfterChange(oldDirectory, from, result == 0, [&](DirectoryListing& l) { l.Remove(oldName); });
  AfterChange(newDirectory, to, result == 0, [&](DirectoryListing& l) { l.Add(newName); });
  errno = error;
  return result;
}

int LinkEntry(int oldDirectory, const char* oldName, int newDirectory, const char* newName) {
  // Only the new name's directory gains an entry; the old one's listing stays as it is.
  const auto to = KeptBeforeChange(newDirectory);
  const int result = hostio::LinkAt(oldDirectory, oldName, newDirectory, newName);
  const int error = errno;
  AfterChange(newDirectory, to, result == 0, [&](DirectoryListing& l) { l.Add(newName); });
  errno = error;
  return result;
}

int UnlinkEntry(int directory, const char* name) {
  const auto identity = KeptBeforeChange(directory);
  const int result = hostio::UnlinkAt(directory, name, 0);
  const int error = errno;
  AfterChange(directory, identity, result == 0, [&](DirectoryListing& l) { l.Remove(name); });
  errno = error;
  return result;
}

}  // namespace corvane
