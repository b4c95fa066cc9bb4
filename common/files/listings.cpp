#include "common/files/listings.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <utility>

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

bool DirectoryListing::OnlyUpperSpelling(std::string_view upperName, std::string_view hostName) const {
  const std::uint32_t key = KeyOf(upperName);
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), key);
  if (at == entries_.end() || *at != (key | kUpper)) return false;
  const auto next = std::next(at);
  if (next != entries_.end() && (*next & ~kKindBits) == key) return false;  // more than one entry
  return KindOf(hostName) == kUpper && hostName == HostSpelling(upperName);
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

// ---- Watches --------------------------------------------------------------------

namespace {

// What a watch is told of: changes of the directory's entries, and the
// directory itself going away.
constexpr std::uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A change the program has just made, as its event shows it.
struct OwnChange {
  int watch;
  std::uint32_t event;
  std::string_view name;
  bool seen = false;
};

void DropWatch(std::vector<KeptDirectory>& kept, int watch) {
  std::erase_if(kept, [&](const KeptDirectory& k) { return k.watch == watch; });
}

// Takes every event queued: each that is not one of `own` (each of those
// matched once) drops the listing of its directory; an overflow, or a
// watcher that cannot be read, drops them all.
void TakeEvents(std::span<OwnChange> own = {}) {
  KeptListings& listings = Files().listings;
  const int watcher = listings.watcher.Made();
  if (watcher < 0) return;
  alignas(struct inotify_event) std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    const ssize_t got = hostio::ReadWatchEvents(watcher, buffer);
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      listings.directories.clear();
      return;
    }
    for (ssize_t at = 0; at < got;) {
      struct inotify_event event;
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* name = reinterpret_cast<const char*>(buffer.data() + at + sizeof event);
      const std::string_view entry(name, event.len == 0 ? 0 : strnlen(name, event.len));
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        listings.directories.clear();
        continue;
      }
      // Not `event` itself: clang refuses a lambda a struct with a flexible
      // array member.
      const int watch = event.wd;
      const std::uint32_t mask = event.mask;
      const auto mine = std::find_if(own.begin(), own.end(), [&](const OwnChange& c) {
        return !c.seen && c.watch == watch && (mask & c.event) != 0 && c.name == entry;
      });
      if (mine != own.end()) {
        mine->seen = true;
        continue;
      }
      DropWatch(listings.directories, event.wd);
    }
  }
}

// The watch of `directory`, set now; -1 when none can be had, and a
// listing of it is then not kept.
int WatchOf(int directory) {
  long type = 0;
  if (hostio::FileSystemType(directory, type) != 0 || !WatchSeesEveryChange(type)) return -1;
  const int watcher = Files().listings.watcher.Get();
  if (watcher < 0) return -1;
  return hostio::WatchDirectory(watcher, directory, kWatchedEvents);
}

}  // namespace

DirectoryWatcher::DirectoryWatcher(DirectoryWatcher&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), tried_(other.tried_) {}

DirectoryWatcher& DirectoryWatcher::operator=(DirectoryWatcher&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) hostio::CloseWatcher(fd_);
    fd_ = std::exchange(other.fd_, -1);
    tried_ = other.tried_;
  }
  return *this;
}

// Nothing was written through the watcher: its close loses nothing.
DirectoryWatcher::~DirectoryWatcher() {
  if (fd_ >= 0) hostio::CloseWatcher(fd_);
}

int DirectoryWatcher::Get() {
  if (!tried_) {
    tried_ = true;
    fd_ = hostio::WatchInit();
  }
  return fd_;
}

bool WatchSeesEveryChange(long type) {
  // The local file systems of Linux (linux/magic.h): ext2 to ext4, XFS,
  // Btrfs, tmpfs, ramfs, F2FS, FAT, exFAT, NTFS, ZFS, overlayfs, bcachefs,
  // JFS, ReiserFS.
  constexpr std::array<unsigned long, 14> kLocal = {
      0xEF53,     0x58465342, 0x9123683E, 0x01021994, 0x858458F6, 0xF2F52010, 0x4D44,
      0x2011BAB0, 0x7366746E, 0x2FC12FC1, 0x794C7630, 0xCA451A4E, 0x3153464A, 0x52654973,
  };
  const auto magic = static_cast<unsigned long>(type) & 0xFFFFFFFFul;
  return std::find(kLocal.begin(), kLocal.end(), magic) != kLocal.end();
}

SharedListing KeptListing(int directory) {
  KeptListings& listings = Files().listings;
  if (listings.directories.empty()) return nullptr;
  struct stat status;
  if (hostio::FStatAt(directory, ".", &status, 0) != 0) return nullptr;
  if (FindKept(listings.directories, IdentityOf(status)) == listings.directories.end()) return nullptr;
  TakeEvents();
  const auto found = FindKept(listings.directories, IdentityOf(status));
  if (found == listings.directories.end()) return nullptr;
  if (directory == AT_FDCWD) listings.currentDirectory = found->listing;
  return found->listing;
}

namespace {
off_t watchFromBytes = kWatchFromBytes;
}  // namespace

void SetWatchFromBytes(off_t bytes) { watchFromBytes = bytes; }

// Asks the host nothing, so the listing may be older than the directory, or null when none was
// remembered.
SharedListing LastKeptListingOfCurrentDirectory() { return Files().listings.currentDirectory; }

bool ReadListing(int directory, std::string_view upperName, std::vector<std::string>& variants,
                 const Site& site) {
  // A large directory's watch first, then the entries: a change after the
  // watch was set shows as its event.
  struct stat status;
  const bool known = hostio::FStatAt(directory, ".", &status, 0) == 0;
  KeptListings& listings = Files().listings;
  const bool large = known && status.st_size >= watchFromBytes;
  const int watch = large ? WatchOf(directory) : -1;
  if (known) {
    Drop(listings.directories, IdentityOf(status));
    TakeEvents();
  }

  // Nothing is kept of an entry but its place in the listing: no name is
  // built unless it is the one looked for or spelled in mixed case.
  auto listing = std::make_shared<DirectoryListing>();
  std::string pc;
  variants.clear();
  const int listed = hostio::ListDirectory(directory, [&](std::string_view name, unsigned char) {
    if (listing->Append(name, pc) && pc == upperName) variants.emplace_back(name);
  });
  if (listed != 0) {
    if (errno == EACCES || errno == EPERM) return false;
    Raise(HostErrorNumber(errno, HostCall::kListing), site);
  }
  listing->Sort();
  std::sort(variants.begin(), variants.end());

  if (watch >= 0) {
    // Kept, unless a change came while the directory was read.
    listings.directories.push_back({IdentityOf(status), watch, listing});
    TakeEvents();
    if (directory == AT_FDCWD && FindKept(listings.directories, IdentityOf(status)) != listings.directories.end()) {
      listings.currentDirectory = listing;
    }
  }
  return true;
}

namespace {

// A directory with a kept listing, as it was just before the program's
// change.
struct Before {
  Identity identity;
  int watch;
};

// The directory of the kept listing of `directory` just before the program
// changes it, if nobody else changed the directory since it was read.
std::optional<Before> WatchedBeforeChange(int directory) {
  std::vector<KeptDirectory>& kept = Files().listings.directories;
  if (kept.empty()) return std::nullopt;
  struct stat status;
  if (hostio::FStatAt(directory, ".", &status, 0) != 0) return std::nullopt;
  if (FindKept(kept, IdentityOf(status)) == kept.end()) return std::nullopt;
  TakeEvents();
  const auto found = FindKept(kept, IdentityOf(status));
  if (found == kept.end()) return std::nullopt;
  return Before{found->identity, found->watch};
}

// After the program's changes: the events queued are taken, the changes'
// own among them (`own`); each kept listing that only the program changed
// gets its change (`changes`, by directory), the others are dropped. A
// failed change drops the listings of the directories it was to change.
using Change = std::pair<std::optional<Before>, std::function<void(DirectoryListing&)>>;

void AfterChanges(bool changed, std::span<OwnChange> own, std::span<const Change> changes) {
  std::vector<KeptDirectory>& kept = Files().listings.directories;
  if (!changed) {
    for (const auto& [before, change] : changes) {
      if (before) Drop(kept, before->identity);
    }
    return;
  }
  TakeEvents(own);
  for (const auto& [before, change] : changes) {
    if (!before) continue;
    if (const auto found = FindKept(kept, before->identity); found != kept.end()) change(*found->listing);
  }
}

int WatchNumber(const std::optional<Before>& before) { return before ? before->watch : -1; }

}  // namespace

int CreateEntry(int directory, const char* name, int flags, mode_t mode) {
  const auto before = WatchedBeforeChange(directory);
  const int fd = hostio::OpenAt(directory, name, flags | O_CREAT | O_EXCL, mode);
  const int error = errno;
  OwnChange own[] = {{WatchNumber(before), IN_CREATE, name}};
  const Change changes[] = {{before, [&](DirectoryListing& l) { l.Add(name); }}};
  AfterChanges(fd >= 0, own, changes);
  errno = error;
  return fd;
}

int RenameEntry(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                unsigned flags) {
  const auto from = WatchedBeforeChange(oldDirectory);
  const auto to = WatchedBeforeChange(newDirectory);
  const int result = hostio::RenameAt2(oldDirectory, oldName, newDirectory, newName, flags);
  const int error = errno;
  OwnChange own[] = {{WatchNumber(from), IN_MOVED_FROM, oldName}, {WatchNumber(to), IN_MOVED_TO, newName}};
  const Change changes[] = {{from, [&](DirectoryListing& l) { l.Remove(oldName); }},
                            {to, [&](DirectoryListing& l) { l.Add(newName); }}};
  AfterChanges(result == 0, own, changes);
  errno = error;
  return result;
}

int LinkEntry(int oldDirectory, const char* oldName, int newDirectory, const char* newName) {
  const auto to = WatchedBeforeChange(newDirectory);
  const int result = hostio::LinkAt(oldDirectory, oldName, newDirectory, newName);
  const int error = errno;
  OwnChange own[] = {{WatchNumber(to), IN_CREATE, newName}};
  const Change changes[] = {{to, [&](DirectoryListing& l) { l.Add(newName); }}};
  AfterChanges(result == 0, own, changes);
  errno = error;
  return result;
}

int UnlinkEntry(int directory, const char* name) {
  const auto before = WatchedBeforeChange(directory);
  const int result = hostio::UnlinkAt(directory, name, 0);
  const int error = errno;
  OwnChange own[] = {{WatchNumber(before), IN_DELETE, name}};
  const Change changes[] = {{before, [&](DirectoryListing& l) { l.Remove(name); }}};
  AfterChanges(result == 0, own, changes);
  errno = error;
  return result;
}

}  // namespace corvane
