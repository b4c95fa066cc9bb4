/*
 * Lets a program write, rename, link and delete files while the results stay in memory, laid over
 * what the host still holds. The public calls work on one State, where Locate walks a path through
 * Parent and Descend, and Look tells whether the last name leads to a node of the view, to the
 * host or to nothing. NodeOf turns a host entry into a Node, one per inode, and ReadNode and
 * WriteNode merge the host's bytes with the ranges written. SetEntry and Touch record which names
 * changed, and Changes reads that record. Space and inodes are counted per device in FileSystem.
 * Nothing here locks, so calls from several threads must be kept apart by the caller.
 */
#include "common/files/simulated_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/files/fault_plan.h"
#include "common/files/hostio.h"

namespace corvane::hostio {
namespace {

// Links followed in one lookup before it gives up, as the kernel does.
constexpr int kMostLinks = 40;
// The first inode number of a file the view made: far above the host's.
constexpr ino_t kFirstViewInode = static_cast<ino_t>(1) << 62;
// Descriptors of what only the view holds (a file it made, a name it
// stats) are numbers of its own, far above any the host gives out, so that
// an open costs the host nothing.
constexpr int kFirstViewDescriptor = 1 << 30;
// The bytes the view wrote are kept in pages of this size.
constexpr off_t kPageSize = 16384;
// The host's bytes are read in pieces of this size.
constexpr std::size_t kReadAhead = 65536;

// A file's identity: device and inode together, since an inode number is unique only within its
// file system. Keying maps by it makes two names of one file, or two paths to one directory, meet
// in the same entry.
struct DevIno {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DevIno&) const = default;
};
// The device is multiplied before it is mixed in, so that the same inode number on two devices
// does not tend to give the same hash.
struct DevInoHash {
  std::size_t operator()(const DevIno& k) const {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.dev) * 0x9E3779B97F4A7C15ULL ^
                                      static_cast<std::uint64_t>(k.ino));
  }
};
// With `is_transparent` here and std::equal_to<> in the map, a name can be looked up as a
// string_view without building a std::string for each lookup.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

// Works on a status from the host and on one the view filled in alike, since made files carry the
// device of their parent and an inode number of the view's own.
DevIno IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Makes `call` again while a signal interrupts it.
template <typename F>
auto Again(F call) {
  for (;;) {
    auto result = call();
    // Only a failure with EINTR is repeated. Any other result goes back with errno as the call
    // left it, so callers can read errno straight afterwards.
    if (result != -1 || errno != EINTR) return result;
  }
}

// Serves int, ssize_t and off_t callers alike, as -1 converts to each. The State methods that
// return an error number do not use it; their callers wrap that number with Fail at the edge.
int Fail(int error) {
  errno = error;
  return -1;
}

// Opening this path opens the same inode afresh with new access rights, even when its name has
// since come to mean something else. It is how an O_PATH descriptor becomes a readable one; it
// needs /proc to be mounted.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens for reading without moving the access time where the host allows it
// (the owner, or a process that may act for every owner).
int OpenNoAtime(int directory, const char* name, int flags) {
  const int fd = Again([&] { return ::openat(directory, name, flags | O_NOATIME | O_CLOEXEC); });
  // O_NOATIME is refused with EPERM to a process that does not own the file, so only that error
  // leads to a second try without the flag. Other errors, such as EACCES, would come back the
  // same.
  if (fd >= 0 || errno != EPERM) return fd;
  return Again([&] { return ::openat(directory, name, flags | O_CLOEXEC); });
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// One file of the view: a file of the host as the view has it, or one the
// view made.
struct Node {
  // Closes only the two descriptors the node opened for itself. The numbers handed to callers are
  // counted in `opens` and closed elsewhere, so they are not touched here.
  ~Node() {
    for (int fd : {pathFd, readFd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  struct stat st {};     // as the view has it
  bool host = false;     // an inode of the host
  // Set once and not cleared. Touch uses it to record the home name a single time, and Changes
  // uses it to tell a file that was merely looked at from one that was altered.
  bool changed = false;  // content or attributes changed by the view
  // Once set, the host's answer about access no longer fits this file, and Permission judges from
  // `st` instead.
  bool attributesChanged = false;
  bool link = false;
  std::string linkText;
  int pathFd = -1;  // host: an O_PATH descriptor of it
  // Kept for reading content and attribute flags. It is separate from the descriptors callers
  // hold, so their closing or opening for writing only does not affect reads.
  int readFd = -1;  // host: a read-only descriptor of it, once one could be had
  // The bytes the view wrote, by page (the page's offset / kPageSize);
  // `written` tells which of them hold what was written.
  std::unordered_map<off_t, std::unique_ptr<std::uint8_t[]>> pages;
  // Starts at the host file's size and only ever shrinks. Truncating to 10 and growing again to
  // 100 must show zeros from 10 on, not the host's old bytes, and this limit is what remembers
  // that.
  off_t baseLimit = 0;  // the host's bytes below it show where nothing was written
  // The host's bytes read ahead: [aheadStart, aheadStart + aheadSize).
  std::unique_ptr<std::uint8_t[]> ahead;
  off_t aheadStart = 0;
  // Zero until the first read, which makes every offset fall outside the window and forces that
  // read to fill it.
  off_t aheadSize = 0;
  // Ranges are half open, do not overlap and do not touch: AddRange joins those that meet.
  // ReadNode relies on this when it looks only at the one range before an offset.
  std::map<off_t, off_t> written;  // start -> end of the ranges written
  // Empty until first asked for; afterwards the cached flags are used without going to the host
  // again.
  std::optional<unsigned> attributes;  // FS_IOC_GETFLAGS
  std::int64_t allocated = 0;  // bytes the file system holds for it, as the view has it
  // Descriptors handed out on this node. Together with `st.st_nlink` it decides when the space is
  // given back.
  int opens = 0;
  // Keeps FreeIfGone from giving the same space back twice, and SetAllocated from charging for a
  // file that is already gone.
  bool freed = false;
  bool hasHome = false;  // where the host has it, for the report
  DevIno homeDir;
  std::string homeName;
  // A directory the view made: the directory it was made in. `pathFd` is
  // then a descriptor (O_PATH) of the nearest directory of the host's
  // above it, for the file system's questions and, when that is its
  // parent, for "..".
  bool parentInView = false;
  DevIno parentDir;
};
using NodePtr = std::shared_ptr<Node>;

// What one name means in the view. An entry outweighs the host's file of that name even when
// `node` is null, and entries are not removed: a deleted name must keep hiding the host's.
struct Entry {
  NodePtr node;  // null: deleted in the view
  // Taken when the name first changed and kept through later changes, so the report lists names in
  // the order they were first affected.
  std::uint64_t order = 0;
  // Whether the host had this name when the entry was made. It tells a created file from a changed
  // one, and a real deletion from a file the view made and removed again.
  bool hostHad = false;
  DevIno hostId;
};

struct DirView {
  // Used for the report only; lookups go by identity and descriptor.
  std::string path;
  bool made = false;  // a directory the view made: no host listing, no report
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries;
  // The host's listing, read once while the directory stays as it was.
  bool listed = false;
  // The directory's times when the listing was read. A listing is used again only while both still
  // match to the nanosecond.
  timespec modified{}, statusChanged{};
  // Packed in one string to avoid an allocation per name. The n-th name belongs to the n-th
  // element of `types`, so the two must grow together.
  std::string names;  // each name followed by a zero byte
  std::vector<unsigned char> types;
  std::optional<unsigned> attributes;
};

// State of one descriptor. The offset lives here because the host's descriptor, where there is
// one, is not used for reading and its own offset does not move.
struct OpenFile {
  NodePtr node;
  int access = -1;  // O_RDONLY, O_WRONLY, O_RDWR; -1 for O_PATH
  bool append = false;
  off_t offset = 0;
  bool Reads() const { return access == O_RDONLY || access == O_RDWR; }
  bool Writes() const { return access == O_WRONLY || access == O_RDWR; }
};

struct FileSystem {
  // Taken from the host once, at the first question about the device. All zeros when the host
  // could not tell, which the checks below read as no limit.
  struct statvfs vfs {};
  // Goes below zero when the view deletes or shortens host files, since that frees space the host
  // still counts as used.
  std::int64_t taken = 0;   // bytes the view holds beyond the host
  std::int64_t inodes = 0;  // inodes likewise
};

// A directory reached by a lookup: a real descriptor and its identity.
struct Dir {
  Dir() = default;
  Dir(int fd, bool owned, DevIno id) : fd(fd), owned(owned), id(id) {}
  // The source gives up ownership but keeps its number, so exactly one of the two closes the
  // descriptor.
  Dir(Dir&& other) noexcept : fd(other.fd), owned(std::exchange(other.owned, false)), id(other.id) {}
  Dir& operator=(Dir&& other) noexcept {
    if (this != &other) {
      // The descriptor held so far must be closed before its number is overwritten, or it would
      // stay open with nobody to close it.
      Release();
      fd = other.fd;
      owned = std::exchange(other.owned, false);
      id = other.id;
    }
    return *this;
  }
  ~Dir() { Release(); }
  void Release() {
    if (owned) ::close(fd);
    owned = false;
  }
  // Is -1 for a directory the view made that lies in another such directory, or that was entered
  // by name. Such a directory is found by `id`, and the host must not be asked about it through
  // this number.
  int fd = AT_FDCWD;
  bool owned = false;
  DevIno id;
};

// What a name leads to.
struct Found {
  // A host entry the view holds no node for is kHost with its status in `st`; a known one is
  // kNode, even if unchanged. A name deleted in the view is kMissing just like one that never was.
  enum What { kMissing, kNode, kHost } what = kMissing;
  NodePtr node;
  struct stat st {};  // kHost
  bool IsDirectory() const {
    return what == kHost ? S_ISDIR(st.st_mode) : what == kNode && S_ISDIR(node->st.st_mode);
  }
  bool IsLink() const { return what == kNode ? node->link : what == kHost && S_ISLNK(st.st_mode); }
};

// Adds [start, end) and joins it with each range it overlaps or touches. With {0-10, 20-30},
// adding 10-20 first takes in 0-10, then finds 20 <= 20 and takes in 20-30, leaving the single
// range 0-30.
void AddRange(std::map<off_t, off_t>& ranges, off_t start, off_t end) {
  auto at = ranges.upper_bound(start);
  if (at != ranges.begin()) {
    auto before = std::prev(at);
    // Only the nearest range before can reach `start`, because the ranges are kept apart. Taking
    // >= rather than > also joins a range that ends exactly where the new one begins, the usual
    // case for writes in sequence.
    if (before->second >= start) {
      start = before->first;
      end = std::max(end, before->second);
      at = ranges.erase(before);
    }
  }
  while (at != ranges.end() && at->first <= end) {
    end = std::max(end, at->second);
    at = ranges.erase(at);
  }
  ranges.emplace(start, end);
}

// Forgets what was written at or beyond `length`. With {0-10, 20-30} and length 25 it leaves
// {0-10, 20-25}; with length 15 the second range goes and the first is unchanged.
void CutRanges(std::map<off_t, off_t>& ranges, off_t length) {
  auto at = ranges.lower_bound(length);
  ranges.erase(at, ranges.end());
  if (!ranges.empty()) {
    // After the erase every range left starts below `length`, and as they are in order only the
    // last one can reach past it.
    auto last = std::prev(ranges.end());
    last->second = std::min(last->second, length);
    if (last->first >= last->second) ranges.erase(last);
  }
}

// Goes on until `size` bytes are read or the file ends. A short `got` with true means the end was
// met; false means an error, with errno set by pread.
bool ReadFully(int fd, std::uint8_t* to, std::size_t size, off_t at, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = Again([&] { return ::pread(fd, to + got, size - got, at + static_cast<off_t>(got)); });
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct SimulatedHost::State {
  // The user, groups, umask and limits are read once, when the view is made. Later changes to them
  // in the process are not seen.
  uid_t euid = ::geteuid();
  gid_t egid = ::getegid();
  std::vector<gid_t> groups;
  mode_t umask = 022;
  // The largest number stands for no limit, so the checks need no special case.
  std::uint64_t fileSizeLimit = std::numeric_limits<std::uint64_t>::max();
  // Fixed at construction together with `cwdPath`, while AT_FDCWD still means the process's
  // current directory to the host. A chdir during the view's life would make the two disagree.
  DevIno cwd;
  std::string cwdPath;

  // Keyed by identity, so a directory reached by different paths or through a link has one set of
  // entries.
  std::unordered_map<DevIno, DirView, DevInoHash> dirs;
  // One node for each host inode, shared by all its names: a write through one hard link is seen
  // through the others. Nodes stay here, so their changes outlive the last close.
  std::unordered_map<DevIno, NodePtr, DevInoHash> hostNodes;
  // Descriptors whose state the view keeps. A descriptor not in it belongs to the host, and most
  // calls pass it straight on.
  std::unordered_map<int, OpenFile> opens;
  // Directory descriptors handed out, so a lookup relative to one needs no fstat. Those on
  // directories the view made are in `opens` as well.
  std::unordered_map<int, DevIno> dirFds;
  std::unordered_map<dev_t, FileSystem> fileSystems;
  // Holds a reference for as long as the view lives. Directories are not removed from it, as the
  // view deletes none, so Descend may lend out a made directory's `pathFd`.
  std::unordered_map<DevIno, NodePtr, DevInoHash> madeDirs;  // the directories the view made
  std::uint64_t nextOrder = 1;
  // Counts up and does not go back to a closed number, so a stale descriptor does not come to mean
  // a newer file.
  int nextDescriptor = kFirstViewDescriptor;
  ino_t nextInode = kFirstViewInode;

  State() {
    const int count = ::getgroups(0, nullptr);
    // The first call only asks how many groups there are. The second can return fewer or fail, so
    // the vector is resized to what it gave, with -1 taken as none.
    if (count > 0) {
      groups.resize(static_cast<std::size_t>(count));
      groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(count, groups.data()))));
    }
    // The umask can be learned from umask() only by setting another, so a stand-by value is set
    // and the real one put back at once. Files made by another thread between the two calls would
    // get the wrong one.
    umask = ::umask(022);
    ::umask(umask);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      fileSizeLimit = limit.rlim_cur;
    }
    struct stat st {};
    if (::fstatat(AT_FDCWD, ".", &st, 0) == 0) cwd = IdOf(st);
    std::array<char, PATH_MAX> buffer;
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) cwdPath = buffer.data();
  }

  // The effective group counts as well as the supplementary list, because getgroups need not
  // include it.
  bool InGroup(gid_t gid) const {
    return gid == egid || std::find(groups.begin(), groups.end(), gid) != groups.end();
  }

  // ---- Directories ----

  DevIno DirId(int fd) {
    // Answered from the cached identity, so the commonest start of a lookup costs no system call.
    if (fd == AT_FDCWD) return cwd;
    if (const auto found = dirFds.find(fd); found != dirFds.end()) return found->second;
    if (const auto open = opens.find(fd); open != opens.end()) return IdOf(open->second.node->st);
    struct stat st {};
    // A descriptor that cannot be questioned gives an all-zero identity rather than an error; the
    // failure is left to the calls that go on to use the descriptor.
    if (::fstat(fd, &st) != 0) return {};
    return IdOf(st);
  }

  // Makes the record for a directory at first use and finds its path then, while a descriptor is
  // at hand. Directories the view made get theirs in MakeEntry, so for them the descriptor, which
  // may be -1, is not used.
  DirView& ViewOf(const Dir& dir) {
    auto [at, made] = dirs.try_emplace(dir.id);
    if (made) {
      if (dir.fd == AT_FDCWD) {
        at->second.path = cwdPath;
      } else {
        std::array<char, PATH_MAX> buffer;
        // The link under /proc gives the directory's full path without walking up through its
        // parents. If it cannot be read, the path stays empty.
        const std::string proc = ProcPath(dir.fd);
        const ssize_t got = ::readlink(proc.c_str(), buffer.data(), buffer.size() - 1);
        if (got > 0) at->second.path.assign(buffer.data(), static_cast<std::size_t>(got));
      }
    }
    return at->second;
  }

  // Null means the view has nothing to say about the name and the host decides. That differs from
  // an entry with a null node, which says the name is gone.
  Entry* EntryAt(const DevIno& dir, std::string_view name) {
    const auto view = dirs.find(dir);
    if (view == dirs.end() || view->second.entries.empty()) return nullptr;
    const auto found = view->second.entries.find(name);
    return found == view->second.entries.end() ? nullptr : &found->second;
  }

  // The node of a directory the view made; null for one of the host's.
  Node* MadeDir(const DevIno& id) {
    // Numbers below kFirstViewInode belong to the host, so the common case is settled by one
    // comparison without a search of the map.
    if (id.ino < kFirstViewInode) return nullptr;
    const auto found = madeDirs.find(id);
    return found == madeDirs.end() ? nullptr : found->second.get();
  }
  Node* MadeDir(const Dir& dir) { return MadeDir(dir.id); }

  // A directory's own status, as the view has it.
  int StatDir(const Dir& dir, struct stat& st) {
    // For a made directory the host has nothing to ask, and `dir.fd` may be -1, so this must come
    // first.
    if (const Node* made = MadeDir(dir)) {
      st = made->st;
      return 0;
    }
    return ::fstatat(dir.fd, ".", &st, 0) == 0 ? 0 : errno;
  }

  // A descriptor on the file system a directory is on, for its questions.
  int OnFileSystem(const Dir& dir) {
    const Node* made = MadeDir(dir);
    return made != nullptr ? made->pathFd : dir.fd;
  }

  // Makes `name` of `dir` lead to `node` (null: nothing) in the view.
  void SetEntry(const Dir& dir, const std::string& name, NodePtr node) {
    DirView& view = ViewOf(dir);
    // Only the first change of a name asks what the host has there. Later ones replace just the
    // node, so deleting a host file and making it again still counts as a change to a name the
    // host had.
    auto [at, made] = view.entries.try_emplace(name);
    if (made) {
      at->second.order = nextOrder++;
      struct stat st {};
      // Links are not followed, since the entry stands for the name itself. A made directory is
      // not asked about: the host has nothing in it.
      if (!view.made && ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        at->second.hostHad = true;
        at->second.hostId = IdOf(st);
      }
    }
    at->second.node = std::move(node);
  }

  // ---- File systems ----

  FileSystem& FileSystemOf(dev_t dev, int fdOnIt) {
    // For a device already known the descriptor is not used. That matters for files the view made,
    // whose `pathFd` is -1: the check for room in Create or MakeEntry has entered their device
    // before the node exists.
    auto [at, made] = fileSystems.try_emplace(dev);
    const auto query = [&, at = at] {  // clang captures no structured binding itself
      return fdOnIt == AT_FDCWD ? ::statvfs(".", &at->second.vfs) : ::fstatvfs(fdOnIt, &at->second.vfs);
    };
    if (made && Again(query) != 0) {
      // A failed question leaves zeros, which the checks read as unlimited space, uncounted inodes
      // and a writable file system. The entry is kept, so the host is not asked again.
      at->second.vfs = {};
    }
    return at->second;
  }
  std::int64_t BlockSize(const FileSystem& fs) const {
    // The fallback also keeps the divisions by block size from dividing by zero when the status is
    // all zeros.
    return fs.vfs.f_frsize > 0 ? static_cast<std::int64_t>(fs.vfs.f_frsize) : 4096;
  }
  std::int64_t FreeBytes(const FileSystem& fs) const {
    // Blocks kept in reserve are free to root only: `f_bfree` includes them and `f_bavail` does
    // not.
    const auto blocks = euid == 0 ? fs.vfs.f_bfree : fs.vfs.f_bavail;
    // A file system that reports no blocks sets no limit. Half the largest number leaves room for
    // sums made with it.
    if (fs.vfs.f_blocks == 0) return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(blocks) * BlockSize(fs) - fs.taken;
  }
  bool NoInodeLeft(const FileSystem& fs) const {
    if (fs.vfs.f_files == 0) return false;  // a file system that does not count them
    const auto free = euid == 0 ? fs.vfs.f_ffree : fs.vfs.f_favail;
    // `inodes` may be negative after deletions, which makes room for as many new files.
    return static_cast<std::int64_t>(free) - fs.inodes <= 0;
  }
  bool ReadOnlyFileSystem(dev_t dev, int fdOnIt) {
    return (FileSystemOf(dev, fdOnIt).vfs.f_flag & ST_RDONLY) != 0;
  }
  // Every node carries its device, but only host nodes and made directories have a `pathFd` to ask
  // with; for the others the device must already be known.
  FileSystem& FileSystemOf(const Node& node) {
    return FileSystemOf(node.st.st_dev, node.pathFd);
  }

  // ---- Nodes ----

  int ReadFdOf(Node& node) {
    // Opened only when first needed, and only for regular host files; a link has no content to
    // read and a made file no host inode. A failed open leaves -1, so the next call tries again.
    if (node.readFd < 0 && node.host && !node.link && S_ISREG(node.st.st_mode)) {
      const std::string proc = ProcPath(node.pathFd);
      node.readFd = OpenNoAtime(AT_FDCWD, proc.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    }
    return node.readFd;
  }

  unsigned AttributesOf(Node& node) {
    if (!node.attributes) {
      unsigned flags = 0;
      // A file whose flags cannot be read, because it is not readable or its file system has none,
      // is treated as having no flags. That answer is cached like any other.
      const int fd = node.host ? ReadFdOf(node) : -1;
      if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
      node.attributes = flags;
    }
    return *node.attributes;
  }
  bool Immutable(Node& node) { return (AttributesOf(node) & FS_IMMUTABLE_FL) != 0; }
  bool AppendOnly(Node& node) { return (AttributesOf(node) & FS_APPEND_FL) != 0; }

  unsigned AttributesOf(const Dir& dir) {
    DirView& view = ViewOf(dir);
    if (!view.attributes && view.made) view.attributes = 0u;
    if (!view.attributes) {
      unsigned flags = 0;
      // The descriptor in `dir` may be O_PATH, which ioctl refuses, so the directory is opened
      // afresh for reading and closed again.
      const int fd = OpenNoAtime(dir.fd, ".", O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
      if (fd >= 0) ::close(fd);
      view.attributes = flags;
    }
    return *view.attributes;
  }

  // The node of a host entry, made the first time it is needed.
  NodePtr HostNode(const Dir& dir, const std::string& name, const struct stat& st) {
    const DevIno id = IdOf(st);
    // Another name of a known inode gives the same node, and its home stays the name it was first
    // reached by.
    if (const auto found = hostNodes.find(id); found != hostNodes.end()) return found->second;
    auto node = std::make_shared<Node>();
    // O_PATH needs no permission on the file itself, so a node can be made even for a file the
    // user may not read. O_NOFOLLOW makes it the link and not its target.
    node->pathFd = Again([&] { return ::openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (node->pathFd < 0) return nullptr;
    // Between the caller's stat and this open the name may have come to mean another file.
    // Comparing identities catches that, and the name is then reported as gone instead of being
    // given a node under the wrong key.
    if (::fstat(node->pathFd, &node->st) != 0 || IdOf(node->st) != id) {
      errno = ENOENT;
      return nullptr;
    }
    node->host = true;
    node->link = S_ISLNK(node->st.st_mode);
    if (node->link) {
      std::array<char, PATH_MAX> buffer;
      // An empty name asks about the descriptor itself. The text is kept in the node, so later
      // lookups through this link do not return to the host.
      const ssize_t got = ::readlinkat(node->pathFd, "", buffer.data(), buffer.size());
      if (got < 0) return nullptr;
      node->linkText.assign(buffer.data(), static_cast<std::size_t>(got));
    }
    // To begin with, all content is the host's.
    node->baseLimit = node->st.st_size;
    // st_blocks counts units of 512 bytes whatever the block size: 16 of them are 8192 bytes.
    // These bytes are not charged to the view, but deleting the file gives them back.
    node->allocated = static_cast<std::int64_t>(node->st.st_blocks) * 512;
    node->hasHome = true;
    node->homeDir = dir.id;
    node->homeName = name;
    ViewOf(dir);  // its path, for the report
    hostNodes.emplace(id, node);
    return node;
  }

  // Called for each change to a node. Besides moving the times it makes sure that the report can
  // see the change: the first one enters the file in the view of its home directory.
  void Touch(Node& node) {
    node.st.st_mtim = node.st.st_ctim = Now();
    if (node.changed) return;
    node.changed = true;
    // A file the view made has its entry from SetEntry. A host file already renamed or deleted has
    // one at its home name, which must not be overwritten or the old name would come back.
    if (!node.hasHome || EntryAt(node.homeDir, node.homeName) != nullptr) return;
    const auto view = dirs.find(node.homeDir);
    if (view == dirs.end()) return;
    Entry& entry = view->second.entries[node.homeName];
    entry.order = nextOrder++;
    // The name comes from HostNode, which found it on the host, so the host need not be asked
    // again.
    entry.hostHad = true;
    entry.hostId = {node.st.st_dev, node.st.st_ino};
    // Stores the shared pointer to this same node, found through its identity, because only a
    // reference is at hand here.
    entry.node = hostNodes[entry.hostId];
  }

  // Charges the file system with the difference only. A file going from 4096 to 12288 bytes adds
  // 8192 to `taken`, sets `st_blocks` to 24, and going back takes the 8192 off again.
  void SetAllocated(Node& node, std::int64_t bytes) {
    if (!node.freed) FileSystemOf(node).taken += bytes - node.allocated;
    node.allocated = bytes;
    node.st.st_blocks = static_cast<blkcnt_t>(bytes / 512);
  }

  // A file with no name and no descriptor left gives its space back.
  void FreeIfGone(Node& node) {
    // Both counts must be zero: a deleted file that is still open keeps its space until the last
    // Close, as on a real file system. Callers therefore use this after lowering either count.
    if (node.freed || node.st.st_nlink > 0 || node.opens > 0) return;
    FileSystem& fs = FileSystemOf(node);
    // For a host file `allocated` includes the host's own blocks, so this can take the sum below
    // zero.
    fs.taken -= node.allocated;
    fs.inodes -= 1;
    node.freed = true;
  }

  // ---- Lookups ----

  // Enters the directory `name` of `dir`, following links.
  int Descend(Dir& dir, const std::string& name, int& links) {
    // An empty part or "." stays where it is, so doubled slashes and the like need no care from
    // callers.
    if (name.empty() || name == ".") return 0;
    // For a made directory ".." must be answered from its record, since its descriptor is on the
    // nearest host directory above it. When the parent is made too there is no descriptor that
    // fits, and -1 with the parent's identity is given instead.
    if (const Node* made = MadeDir(dir); made != nullptr && name == "..") {
      dir = made->parentInView ? Dir(-1, false, made->parentDir) : Dir(made->pathFd, false, made->parentDir);
      return 0;
    }
    if (name == "..") {
      // The host resolves "..", so the parent is right even when the directory was reached through
      // a link.
      const int fd = Again([&] { return ::openat(dir.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC); });
      if (fd < 0) return errno;
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return errno;
      }
      dir = Dir(fd, true, IdOf(st));
      return 0;
    }
    // The view's word comes before the host's: a name deleted here is not found although the host
    // still has it, and a link made here is followed by its stored text.
    if (const Entry* entry = EntryAt(dir.id, name)) {
      if (!entry->node) return ENOENT;
      if (S_ISDIR(entry->node->st.st_mode)) {
        // A directory found as an entry is one the view made, because renames and links refuse
        // directories. It is known by its identity and needs no descriptor.
        dir = Dir(-1, false, IdOf(entry->node->st));
        return 0;
      }
      if (!entry->node->link) return ENOTDIR;
      return FollowToDirectory(dir, entry->node->linkText, links);
    }
    if (MadeDir(dir) != nullptr) return ENOENT;  // it holds only what the view put there
    // O_PATH opens without reading or blocking, and O_NOFOLLOW hands back a link itself, so links
    // go through FollowToDirectory and meet the view's entries on the way.
    const int fd = Again([&] { return ::openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (S_ISDIR(st.st_mode)) {
      dir = Dir(fd, true, IdOf(st));
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      ::close(fd);
      return ENOTDIR;
    }
    std::array<char, PATH_MAX> buffer;
    const ssize_t got = ::readlinkat(fd, "", buffer.data(), buffer.size());
    ::close(fd);
    if (got < 0) return errno;
    return FollowToDirectory(dir, std::string(buffer.data(), static_cast<std::size_t>(got)), links);
  }

  int FollowToDirectory(Dir& dir, const std::string& text, int& links) {
    // The counter is shared by the whole lookup, through all nested links, so two links that lead
    // to each other end in ELOOP instead of endless recursion.
    if (++links > kMostLinks) return ELOOP;
    Dir parent;
    std::string last;
    // The text is resolved from the directory that holds the link, not from where the lookup
    // began. `dir` is replaced only once both steps succeed, so a failed step leaves it as it was.
    if (const int error = Parent(dir, text, parent, last, links)) return error;
    if (const int error = Descend(parent, last, links)) return error;
    dir = std::move(parent);
    return 0;
  }

  // The directory that holds the last part of `path` (from `start`), and
  // that part ("" or "." for the directory itself).
  int Parent(const Dir& start, std::string_view path, Dir& parent, std::string& last, int& links) {
    if (!path.empty() && path.front() == '/') {
      // An absolute path starts from the host's root, whatever `start` is. This also holds for the
      // text of a link.
      const int fd = Again([&] { return ::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
      if (fd < 0) return errno;
      struct stat st {};
      ::fstat(fd, &st);
      parent = Dir(fd, true, IdOf(st));
    } else {
      parent = Dir(start.fd, false, start.id);
    }
    std::size_t at = 0;
    for (;;) {
      while (at < path.size() && path[at] == '/') ++at;
      // For "a/b//c", the first round enters "a" and the second "b"; the doubled slash is skipped,
      // and "c" is left in `last` unentered. A path of only slashes leaves `last` empty with the
      // root as parent.
      const std::size_t end = std::min(path.find('/', at), path.size());
      std::string part(path.substr(at, end - at));
      std::size_t next = end;
      while (next < path.size() && path[next] == '/') ++next;
      if (next >= path.size()) {
        // The last part; a name ending in '/' names a directory.
        last = end < path.size() && !part.empty() ? part + "/" : part;
        if (!last.empty() && last.back() == '/') {
          // The slash requires a directory, so it is entered at once and stands for itself as ".".
          // For "a/b/" the parent becomes b, and a file or a missing name there fails now.
          last.pop_back();
          if (const int error = Descend(parent, last, links)) return error;
          last = ".";
        }
        return 0;
      }
      if (const int error = Descend(parent, part, links)) return error;
      at = next;
    }
  }

  // What `last` of `parent` is in the view.
  int Look(const Dir& parent, const std::string& last, Found& found) {
    found = Found{};
    // A made directory cannot be questioned through the host, so names for itself or its parent
    // are resolved by Descend on a copy, leaving `parent` alone. Going up may arrive at a host
    // directory, which is then stated as usual.
    if (Node* made = MadeDir(parent); made != nullptr && (last.empty() || last == "." || last == "..")) {
      Dir dir(parent.fd, false, parent.id);
      int links = 0;
      if (const int error = Descend(dir, last, links)) return error;
      if (const auto at = madeDirs.find(dir.id); at != madeDirs.end()) {
        found.what = Found::kNode;
        found.node = at->second;
        return 0;
      }
      if (::fstatat(dir.fd, ".", &found.st, 0) != 0) return errno;
      found.what = Found::kHost;
      return 0;
    }
    if (last.empty() || last == "." || last == "..") {
      if (::fstatat(parent.fd, last.empty() ? "." : last.c_str(), &found.st, 0) != 0) return errno;
      found.what = Found::kHost;
      return 0;
    }
    if (const Entry* entry = EntryAt(parent.id, last)) {
      // An entry with no node leaves `found` as kMissing and still succeeds: the name is gone in
      // the view, and the host is not consulted.
      if (entry->node) {
        found.what = Found::kNode;
        found.node = entry->node;
      }
      return 0;
    }
    // A made directory holds no names but its entries, so the lookup ends here as missing.
    if (MadeDir(parent) != nullptr) return 0;
    if (::fstatat(parent.fd, last.c_str(), &found.st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing name is an answer and not a failure, because callers that create files need it.
      // Other errors, such as a directory that may not be searched, are passed on.
      return errno == ENOENT ? 0 : errno;
    }
    // The host's inode may be known through another name. Its node must be used, or changes made
    // through one hard link would not show here.
    if (const auto node = hostNodes.find(IdOf(found.st)); node != hostNodes.end()) {
      found.what = Found::kNode;
      found.node = node->second;
      return 0;
    }
    found.what = Found::kHost;
    return 0;
  }

  // The two names of a rename or a link, found without following a link in
  // their last parts, and refused as the host refuses them across file
  // systems; `device` is the one they share.
  struct TwoNames {
    Dir fromParent, toParent;
    std::string from, to;
    Found old, target;
    dev_t device = 0;
  };
  int LocateTwo(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                TwoNames& names) {
    if (const int error = Locate(oldDirectory, oldName, false, names.fromParent, names.from, names.old)) {
      return error;
    }
    if (const int error = Locate(newDirectory, newName, false, names.toParent, names.to, names.target)) {
      return error;
    }
    struct stat fromStatus {}, toStatus {};
    if (const int error = StatDir(names.fromParent, fromStatus)) return error;
    // Both directories are asked through StatDir, so made ones give the device they were made on
    // and can take part in renames and links.
    if (const int error = StatDir(names.toParent, toStatus)) return error;
    if (fromStatus.st_dev != toStatus.st_dev) return EXDEV;
    names.device = fromStatus.st_dev;
    return 0;
  }

  // Finds `path` from `directory`; with `follow`, a link in the last part
  // leads on. `parent` and `last` then name where the file is (or would be).
  int Locate(int directory, std::string_view path, bool follow, Dir& parent, std::string& last,
             Found& found) {
    if (path.empty()) return ENOENT;
    // Compared with >= because PATH_MAX counts the closing zero byte.
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    const Dir start(directory, false, DirId(directory));
    int links = 0;
    if (const int error = Parent(start, path, parent, last, links)) return error;
    for (;;) {
      // Checked in each round, since the text of a link can bring in a new last part. Names that
      // exist only in the view need the limit as much as the host's.
      if (last.size() > NAME_MAX) return ENAMETOOLONG;
      if (const int error = Look(parent, last, found)) return error;
      // Without `follow` the link itself is the answer; that is what deletion, renaming and
      // reading a link need. With it, a link that leads nowhere ends as kMissing, with `last`
      // naming the target.
      if (!follow || !found.IsLink()) return 0;
      if (++links > kMostLinks) return ELOOP;
      std::string text;
      if (found.what == Found::kNode) {
        text = found.node->linkText;
      } else {
        std::array<char, PATH_MAX> buffer;
        const ssize_t got = ::readlinkat(parent.fd, last.c_str(), buffer.data(), buffer.size());
        if (got < 0) return errno;
        text.assign(buffer.data(), static_cast<std::size_t>(got));
      }
      Dir next;
      if (const int error = Parent(parent, text, next, last, links)) return error;
      parent = std::move(next);
    }
  }

  // The node a found name leads to (made from the host's entry if need be).
  NodePtr NodeOf(const Dir& parent, const std::string& last, const Found& found) {
    if (found.what == Found::kNode) return found.node;
    return HostNode(parent, last, found.st);
  }

  // ---- Permission ----

  // Whether the effective user may act on `node` as `mask` (R_OK, W_OK,
  // X_OK) asks: the host's own answer while its attributes are the host's.
  int Permission(Node& node, int mask) {
    if (node.host && !node.attributesChanged) {
      // Asking the host takes in what the mode bits do not show, such as access control lists.
      // AT_EACCESS makes it judge by the effective user, as an open does.
      const std::string proc = ProcPath(node.pathFd);
      return ::faccessat(AT_FDCWD, proc.c_str(), mask, AT_EACCESS) == 0 ? 0 : errno;
    }
    if ((mask & W_OK) != 0) {
      // These come before the test for root, because a read-only file system or an immutable file
      // stops root as well.
      if ((FileSystemOf(node).vfs.f_flag & ST_RDONLY) != 0) return EROFS;
      if (Immutable(node)) return EPERM;
    }
    const mode_t mode = node.st.st_mode;
    // Root passes all tests but one: a file that nobody may execute, root may not execute either.
    if (euid == 0) return (mask & X_OK) != 0 && (mode & 0111) == 0 ? EACCES : 0;
    // The first class that fits decides alone, even when a later one would allow more. With mode
    // 0640 and W_OK (2), the owner gets 6 and passes, while a group member gets 4 and is refused.
    const mode_t bits = node.st.st_uid == euid ? mode >> 6 : InGroup(node.st.st_gid) ? mode >> 3 : mode;
    return (static_cast<int>(bits & 7) & mask) == mask ? 0 : EACCES;
  }

  int DirectoryPermission(const Dir& dir) {
    // Changing names takes writing and searching. A made directory is judged from its node; the
    // host is asked for its own.
    if (Node* made = MadeDir(dir)) return Permission(*made, W_OK | X_OK);
    return ::faccessat(dir.fd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  }

  // What deleting (or renaming away) `node` from `dir` would meet.
  int MayDelete(const Dir& dir, Node& node) {
    if (const int error = DirectoryPermission(dir)) return error;
    // An append-only directory may gain names but not lose them, so this flag is checked here and
    // not when an entry is made.
    if ((AttributesOf(dir) & FS_APPEND_FL) != 0) return EPERM;
    struct stat st {};
    // In a directory with the sticky bit, such as /tmp, only the owner of the file, the owner of
    // the directory or root may remove a name.
    if (StatDir(dir, st) == 0 && (st.st_mode & S_ISVTX) != 0 && euid != 0 &&
        node.st.st_uid != euid && st.st_uid != euid) {
      return EPERM;
    }
    if (!node.link && (Immutable(node) || AppendOnly(node))) return EPERM;
    return 0;
  }

  // ---- Opening ----

  int Register(int fd, NodePtr node, int access, bool append) {
    // A failed open may be passed in as it is: -1 comes back and the node's count is untouched.
    if (fd < 0) return -1;
    // The count must rise before the node is moved into the table, as `node` is empty afterwards.
    node->opens += 1;
    opens[fd] = OpenFile{std::move(node), access, append, 0};
    return fd;
  }

  int OpenDirectory(const Dir& parent, const std::string& last, int flags, const Found& found) {
    if (found.what == Found::kNode) {
      // A directory the view made: a descriptor of the view's own.
      const int fd = Register(nextDescriptor++, found.node, (flags & O_PATH) != 0 ? -1 : O_RDONLY, false);
      // In both tables: `opens` answers FStat and Close, and `dirFds` lets lookups start from it.
      dirFds[fd] = IdOf(found.node->st);
      return fd;
    }
    const char* name = last.empty() ? "." : last.c_str();
    const int fd = (flags & O_PATH) != 0
                       ? Again([&] { return ::openat(parent.fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC); })
                       : OpenNoAtime(parent.fd, name, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -1;
    struct stat st {};
    ::fstat(fd, &st);
    dirFds[fd] = IdOf(st);
    return fd;
  }

  int Create(const Dir& parent, const std::string& last, int flags, mode_t mode) {
    if (last.size() > NAME_MAX) return Fail(ENAMETOOLONG);
    if (const int error = DirectoryPermission(parent)) return Fail(error);
    struct stat dirStatus {};
    if (const int error = StatDir(parent, dirStatus)) return Fail(error);
    if ((AttributesOf(parent) & FS_IMMUTABLE_FL) != 0) return Fail(EPERM);
    // Done before the node exists, so that the device is entered with a descriptor that can answer
    // for it; the new file will have none.
    FileSystem& fs = FileSystemOf(dirStatus.st_dev, OnFileSystem(parent));
    if (NoInodeLeft(fs)) return Fail(ENOSPC);
    auto node = std::make_shared<Node>();
    struct stat& st = node->st;
    st.st_dev = dirStatus.st_dev;
    st.st_ino = nextInode++;
    // The umask is applied here because no host call does it for a file that exists only in
    // memory. With mode 0666 and umask 022 the file gets 0644.
    st.st_mode = S_IFREG | (mode & 07777 & ~umask);
    st.st_nlink = 1;
    st.st_uid = euid;
    // In a set-group-id directory new files take the directory's group and not the user's.
    st.st_gid = (dirStatus.st_mode & S_ISGID) != 0 ? dirStatus.st_gid : egid;
    st.st_blksize = static_cast<blksize_t>(BlockSize(fs));
    st.st_atim = st.st_mtim = st.st_ctim = Now();
    node->changed = true;
    // Only the inode is charged at creation; bytes are charged as they are written.
    fs.inodes += 1;
    SetEntry(parent, last, node);
    // The new mode is not tested against the access asked for: a file made with mode 0444 may
    // still be written through the descriptor that created it, as open() allows.
    return Register(nextDescriptor++, node, flags & O_ACCMODE, (flags & O_APPEND) != 0);
  }

  // A new directory or symbolic link `last` of `parent`, with the checks
  // the host's mkdirat or symlinkat makes: a directory takes one block
  // where its parent holds blocks of its own (none on a file system that
  // keeps directories in memory), a link one where its text is too long to
  // be kept in its inode.
  int MakeEntry(int directory, const char* name, mode_t type, mode_t mode, std::string_view text) {
    Dir parent;
    std::string last;
    Found found;
    if (const int error = Locate(directory, name, false, parent, last, found)) return Fail(error);
    // ".", ".." and the root exist by nature, so making them fails in the same way as making a
    // name that is taken.
    if (last.empty() || last == "." || last == ".." || found.what != Found::kMissing) return Fail(EEXIST);
    struct stat dirStatus {};
    if (const int error = StatDir(parent, dirStatus)) return Fail(error);
    const int onIt = OnFileSystem(parent);
    if (ReadOnlyFileSystem(dirStatus.st_dev, onIt)) return Fail(EROFS);
    if (const int error = DirectoryPermission(parent)) return Fail(error);
    if ((AttributesOf(parent) & FS_IMMUTABLE_FL) != 0) return Fail(EPERM);
    FileSystem& fs = FileSystemOf(dirStatus.st_dev, onIt);
    const std::int64_t block = BlockSize(fs);
    constexpr std::size_t kLongestInlineLink = 59;
    // With blocks of 4096 bytes, a link text of 59 characters costs nothing and one of 60 costs
    // 4096.
    const std::int64_t bytes = S_ISDIR(type) ? (dirStatus.st_blocks > 0 ? block : 0)
                                             : (text.size() > kLongestInlineLink ? block : 0);
    if (NoInodeLeft(fs) || bytes > FreeBytes(fs)) return Fail(ENOSPC);
    auto node = std::make_shared<Node>();
    struct stat& st = node->st;
    st.st_dev = dirStatus.st_dev;
    st.st_ino = nextInode++;
    const bool inheritsGroup = (dirStatus.st_mode & S_ISGID) != 0;
    // A set-group-id parent passes the bit on to directories made in it, so the group carries down
    // the tree. A link's own mode has no effect on access and is always 0777.
    st.st_mode = S_ISDIR(type) ? S_IFDIR | (mode & 07777 & ~umask) | (inheritsGroup ? S_ISGID : 0) : S_IFLNK | 0777;
    // A directory starts with two links: its name and its own ".".
    st.st_nlink = S_ISDIR(type) ? 2 : 1;
    st.st_uid = euid;
    st.st_gid = inheritsGroup ? dirStatus.st_gid : egid;
    st.st_blksize = static_cast<blksize_t>(block);
    st.st_atim = st.st_mtim = st.st_ctim = Now();
    node->changed = true;
    fs.inodes += 1;
    if (S_ISLNK(type)) {
      node->link = true;
      node->linkText = std::string(text);
      st.st_size = static_cast<off_t>(text.size());
    } else {
      st.st_size = static_cast<off_t>(bytes);
      const Node* above = MadeDir(parent);
      node->parentInView = above != nullptr;
      node->parentDir = parent.id;
      // A copy of the parent's descriptor still stands for the nearest host directory above. The
      // node closes it, so it must be a copy and not the same number.
      node->pathFd = above != nullptr ? ::fcntl(above->pathFd, F_DUPFD_CLOEXEC, 0)
                                      : Again([&] { return ::openat(parent.fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
      if (node->pathFd < 0) return -1;
      // The reference stays good although ViewOf may add another entry to `dirs` below, since an
      // unordered_map does not move its elements when it grows.
      DirView& made = dirs[IdOf(st)];
      made.made = true;
      made.path = ViewOf(parent).path + "/" + last;
      made.attributes = 0u;
      // Enters the directory under its identity; from here on MadeDir finds it and lookups no
      // longer take it to the host.
      madeDirs.emplace(IdOf(st), node);
    }
    // The node starts with nothing allocated, so this charges the file system with exactly
    // `bytes`.
    SetAllocated(*node, bytes);
    SetEntry(parent, last, node);
    return 0;
  }

  // The times of `node` (utimensat's rules: UTIME_NOW and UTIME_OMIT; times
  // of one's choosing only for the owner, or root).
  int SetTimes(Node& node, const struct timespec times[2]) {
    if ((FileSystemOf(node).vfs.f_flag & ST_RDONLY) != 0) return Fail(EROFS);
    if (!node.link && (Immutable(node) || AppendOnly(node))) return Fail(EPERM);
    const timespec now = Now();
    // Kept aside because Touch sets both mtime and ctime to the current moment, while UTIME_OMIT
    // must leave mtime as it was.
    const timespec modified = node.st.st_mtim;
    // Null times, or UTIME_NOW for both, mean the current time, which anyone who may write the
    // file can set. All else counts as choosing.
    const bool chosen = times != nullptr && (times[0].tv_nsec != UTIME_NOW || times[1].tv_nsec != UTIME_NOW);
    if (euid != 0 && node.st.st_uid != euid) {
      if (chosen) return Fail(EPERM);
      if (const int error = Permission(node, W_OK)) return Fail(error);
    }
    // Comes before the fields are set, since it would overwrite them, and after all checks, so
    // that a refused call leaves no change behind.
    Touch(node);
    node.attributesChanged = true;
    const auto set = [&](timespec& field, const timespec* given) {
      if (given == nullptr || given->tv_nsec == UTIME_NOW) {
        field = now;
      } else if (given->tv_nsec != UTIME_OMIT) {
        field = *given;
      }
    };
    node.st.st_mtim = modified;  // Touch moved it; these times are the caller's
    set(node.st.st_atim, times != nullptr ? &times[0] : nullptr);
    set(node.st.st_mtim, times != nullptr ? &times[1] : nullptr);
    node.st.st_ctim = now;
    return 0;
  }

  int ChownNode(Node& node, uid_t owner, gid_t group) {
    State& s = *this;
    if ((s.FileSystemOf(node).vfs.f_flag & ST_RDONLY) != 0) return Fail(EROFS);
    if (!node.link && (s.Immutable(node) || s.AppendOnly(node))) return Fail(EPERM);
    const uid_t none = static_cast<uid_t>(-1);
    const gid_t noGroup = static_cast<gid_t>(-1);
    if (s.euid != 0) {
      const bool ownerKept = owner == none || owner == node.st.st_uid;
      // An owner who is not root may give the file only to a group they belong to; naming the
      // group it already has is also accepted.
      const bool groupAllowed = group == noGroup || group == node.st.st_gid || s.InGroup(group);
      if (!ownerKept || node.st.st_uid != s.euid || !groupAllowed) return Fail(EPERM);
    }
    if (owner != none) node.st.st_uid = owner;
    if (group != noGroup) node.st.st_gid = group;
    // Asking for the same owner or group also clears the bits; only a call that leaves both at -1
    // does not. A mode of 06755 becomes 0755, while 02644 keeps its bit because its group may not
    // execute it.
    if ((owner != none || group != noGroup) && !S_ISDIR(node.st.st_mode)) {
      // A change of owner clears the set-user-id bit, and the set-group-id bit
      // of a file its group may execute.
      node.st.st_mode &= ~static_cast<mode_t>(S_ISUID);
      if ((node.st.st_mode & S_IXGRP) != 0) node.st.st_mode &= ~static_cast<mode_t>(S_ISGID);
    }
    node.attributesChanged = true;
    s.Touch(node);
    return 0;
  }

  // The node of the entry `name` of `directory` for a change of its
  // attributes: a link itself with AT_SYMLINK_NOFOLLOW. Null, errno set,
  // for none, or for a directory of the host's, which the view changes not.
  NodePtr AttributeNode(int directory, const char* name, int flags) {
    State& s = *this;
    Dir parent;
    std::string last;
    Found found;
    if (const int error = s.Locate(directory, name, (flags & AT_SYMLINK_NOFOLLOW) == 0, parent, last, found)) {
      errno = error;
      return nullptr;
    }
    if (found.what == Found::kMissing) {
      errno = ENOENT;
      return nullptr;
    }
    // Directories, devices, FIFOs and sockets of the host are refused before a node is made for
    // them, so no change to one is recorded.
    if (found.what == Found::kHost && !S_ISREG(found.st.st_mode) && !S_ISLNK(found.st.st_mode)) {
      errno = EPERM;
      return nullptr;
    }
    return s.NodeOf(parent, last, found);
  }

  int Open(int directory, const char* path, int flags, mode_t mode) {
    const bool exclusive = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
    // O_CREAT with O_EXCL must fail on any existing name, even a link that leads nowhere, so the
    // link is not followed.
    const bool follow = (flags & O_NOFOLLOW) == 0 && !exclusive;
    Dir parent;
    std::string last;
    Found found;
    if (const int error = Locate(directory, path, follow, parent, last, found)) return Fail(error);
    const int access = flags & O_ACCMODE;
    // O_TRUNC counts as writing whatever the access mode, because it changes the content and needs
    // the same permission.
    const bool writes = access == O_WRONLY || access == O_RDWR || (flags & O_TRUNC) != 0;
    if (found.what == Found::kMissing) {
      if ((flags & O_CREAT) == 0) return Fail(ENOENT);
      if (last == "." || last.empty()) return Fail(EISDIR);
      // When a link that leads nowhere was followed, `parent` and `last` name its target, so the
      // file is made there and the link stays.
      return Create(parent, last, flags, mode);
    }
    if (exclusive) return Fail(EEXIST);
    if (found.IsDirectory()) {
      if (writes || (flags & O_CREAT) != 0) return Fail(EISDIR);
      return OpenDirectory(parent, last, flags, found);
    }
    if ((flags & O_DIRECTORY) != 0) return Fail(ENOTDIR);
    if (found.IsLink() && (flags & O_PATH) == 0) return Fail(ELOOP);  // O_NOFOLLOW
    if (found.what == Found::kHost && !S_ISREG(found.st.st_mode) && !S_ISLNK(found.st.st_mode)) {
      return OpenSpecial(parent, last, found.st, flags);
    }
    NodePtr node = NodeOf(parent, last, found);
    if (!node) return -1;
    if ((flags & O_PATH) != 0) {
      // An O_PATH descriptor has access -1, so both Reads and Writes are false, while FStat and
      // lookups still work on it.
      return Register(nextDescriptor++, node, -1, false);
    }
    // The checks of a real open, in the kernel's order.
    const int mask = (access == O_RDONLY || access == O_RDWR ? R_OK : 0) | (writes ? W_OK : 0);
    if (const int error = Permission(*node, mask)) return Fail(error);
    // An append-only file accepts writing only at its end, so it must be opened with O_APPEND and
    // without O_TRUNC.
    if (writes && AppendOnly(*node) && ((flags & O_APPEND) == 0 || (flags & O_TRUNC) != 0)) {
      return Fail(EPERM);
    }
    int fd = -1;
    if (node->host) {
      // A descriptor of its own, as the real open would have: it takes the
      // locks a real open would take and reads what the host holds.
      const std::string proc = ProcPath(node->pathFd);
      fd = OpenNoAtime(AT_FDCWD, proc.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
      if (fd < 0 && mask == R_OK) return -1;
      // A file that may be written but not read still needs a number the host will not give out
      // again. The copy of the O_PATH descriptor provides it; the written bytes go to memory and
      // do not need it.
      if (fd < 0) fd = Again([&] { return ::fcntl(node->pathFd, F_DUPFD_CLOEXEC, 0); });
    } else {
      fd = nextDescriptor++;
    }
    if (fd < 0) return -1;
    Register(fd, node, access, (flags & O_APPEND) != 0);
    // Done after Register so that a failure can be undone by Close, which also lowers the node's
    // count. Errno is saved first because Close may change it.
    if ((flags & O_TRUNC) != 0 && Truncate(*node, 0) != 0) {
      const int error = errno;
      Close(fd);
      return Fail(error);
    }
    return fd;
  }

  // A FIFO, device or socket is judged by its type: never opened, so that
  // nothing blocks and no writer waiting on a FIFO is let in.
  int OpenSpecial(const Dir& parent, const std::string& last, const struct stat& st, int flags) {
    const int access = flags & O_ACCMODE;
    const bool writes = access != O_RDONLY;
    if (S_ISSOCK(st.st_mode)) return Fail(ENXIO);
    if (S_ISFIFO(st.st_mode) && writes && (flags & O_NONBLOCK) != 0) return Fail(ENXIO);
    const int mask = (access != O_WRONLY ? R_OK : 0) | (writes ? W_OK : 0);
    if ((flags & O_PATH) == 0 &&
        ::faccessat(parent.fd, last.c_str(), mask, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      return -1;
    }
    return Again([&] { return ::openat(parent.fd, last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  }

  // ---- Content ----

  // The view's bytes [from, to) of `node`, into `out`; pages never written
  // read as zero.
  static void CopyOut(const Node& node, std::uint8_t* out, off_t from, off_t to) {
    while (from < to) {
      const off_t page = from / kPageSize;
      const off_t inPage = from % kPageSize;
      // Goes up to the end of the current page at most. A copy from 16000 to 17000 takes 384 bytes
      // from page 0 and then 616 from the start of page 1.
      const off_t n = std::min(to - from, kPageSize - inPage);
      const auto found = node.pages.find(page);
      if (found == node.pages.end()) {
        std::fill(out, out + n, 0);
      } else {
        std::memcpy(out, found->second.get() + inPage, static_cast<std::size_t>(n));
      }
      out += n;
      from += n;
    }
  }

  static void CopyIn(Node& node, const std::uint8_t* in, off_t from, off_t to) {
    while (from < to) {
      const off_t page = from / kPageSize;
      const off_t inPage = from % kPageSize;
      const off_t n = std::min(to - from, kPageSize - inPage);
      auto& bytes = node.pages[page];
      // Pages are made when first written and begin as zeros, so a file with large gaps costs
      // memory only for the pages touched.
      if (!bytes) bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kPageSize));
      std::memcpy(bytes.get() + inPage, in, static_cast<std::size_t>(n));
      in += n;
      from += n;
    }
  }

  // The host's bytes [from, to) of `node` into `out` (`got` of them; fewer
  // at the host file's end), read ahead in large pieces: the host's file
  // stays as it was while the view lives, and a run that reads it in small
  // requests costs the host few.
  bool ReadBase(Node& node, std::uint8_t* out, off_t from, off_t to, std::size_t& got) {
    got = 0;
    while (from < to) {
      // The window moves only when `from` lies outside it, and then starts exactly there. Reading
      // in sequence thus asks the host once for each 65536 bytes, however small the requests.
      if (from < node.aheadStart || from >= node.aheadStart + node.aheadSize) {
        const int fd = ReadFdOf(node);
        if (fd < 0) return false;
        if (!node.ahead) node.ahead = std::make_unique<std::uint8_t[]>(kReadAhead);
        std::size_t read = 0;
        if (!ReadFully(fd, node.ahead.get(), kReadAhead, from, read)) return false;
        node.aheadStart = from;
        node.aheadSize = static_cast<off_t>(read);
        // The host's file ended sooner than asked. This is success with a smaller `got`; ReadNode
        // fills the rest with zeros.
        if (read == 0) return true;
      }
      const off_t n = std::min(to, node.aheadStart + node.aheadSize) - from;
      std::memcpy(out, node.ahead.get() + (from - node.aheadStart), static_cast<std::size_t>(n));
      out += n;
      from += n;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Builds the answer piece by piece from what was written, the host's bytes and zeros. With size
  // 300, `baseLimit` 100 and 50-80 written, a read from 0 takes 0-50 from the host, 50-80 from the
  // pages, 80-100 from the host and 100-300 as zeros.
  ssize_t ReadNode(Node& node, std::uint8_t* to, std::size_t size, off_t offset) {
    if (offset < 0) return Fail(EINVAL);
    if (offset >= node.st.st_size) return 0;
    const off_t end = std::min<off_t>(node.st.st_size, offset + static_cast<off_t>(size));
    for (off_t at = offset; at < end;) {
      // The first range starting beyond `at`; the one before it is the only one that can hold
      // `at`.
      auto next = node.written.upper_bound(at);
      if (next != node.written.begin() && std::prev(next)->second > at) {
        const off_t until = std::min(end, std::prev(next)->second);
        CopyOut(node, to + (at - offset), at, until);
        at = until;
        continue;
      }
      // Nothing is written between `at` and the next range, so the whole stretch comes from the
      // host or is zero.
      const off_t until = next == node.written.end() ? end : std::min(end, next->first);
      const off_t fromBase = std::min(until, node.baseLimit);
      std::size_t got = 0;
      if (at < fromBase && !ReadBase(node, to + (at - offset), at, fromBase, got)) return -1;
      // Covers both what lies past `baseLimit` and what the host could not supply, so no byte of
      // the caller's buffer is left unset.
      std::fill(to + (at - offset) + got, to + (until - offset), 0);
      at = until;
    }
    return static_cast<ssize_t>(end - offset);
  }

  ssize_t WriteNode(Node& node, const std::uint8_t* from, std::size_t size, off_t offset) {
    if (offset < 0) return Fail(EINVAL);
    if (size == 0) return 0;
    // A write that starts at the limit fails, but one that starts below it is cut to fit: with a
    // limit of 1000, writing 200 bytes at 900 stores 100.
    if (static_cast<std::uint64_t>(offset) >= fileSizeLimit) return Fail(EFBIG);
    size = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, fileSizeLimit - static_cast<std::uint64_t>(offset)));
    FileSystem& fs = FileSystemOf(node);
    const std::int64_t block = BlockSize(fs);
    const auto roundUp = [&](std::int64_t bytes) { return (bytes + block - 1) / block * block; };
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    // Space is counted as if the file had no holes, from its start to its end in whole blocks.
    // Writing within what is already allocated needs nothing, so it works on a full file system.
    const std::int64_t need = roundUp(end) - node.allocated;
    if (need > 0 && need > FreeBytes(fs)) {
      // As much as the free blocks hold, as a real write does.
      const std::int64_t fits = node.allocated + std::max<std::int64_t>(0, FreeBytes(fs)) / block * block;
      if (fits <= offset) return Fail(ENOSPC);
      size = static_cast<std::size_t>(std::min<std::int64_t>(end, fits) - offset);
    }
    CopyIn(node, from, offset, offset + static_cast<off_t>(size));
    const off_t written = offset + static_cast<off_t>(size);
    // Must follow the copy for the bytes to show: a page alone does not count, since ReadNode
    // looks only at the ranges.
    AddRange(node.written, offset, written);
    if (written > node.st.st_size) node.st.st_size = written;
    if (roundUp(written) > node.allocated) SetAllocated(node, roundUp(written));
    Touch(node);
    return static_cast<ssize_t>(size);
  }

  int Truncate(Node& node, off_t length) {
    if (length < 0) return Fail(EINVAL);
    if (static_cast<std::uint64_t>(length) > fileSizeLimit) return Fail(EFBIG);
    CutRanges(node.written, length);
    // Drops pages that lie wholly past the end. For length 20000, page 2 at 32768 goes and page 1
    // at 16384 stays; its old bytes beyond 20000 are hidden because the ranges were cut.
    std::erase_if(node.pages, [&](const auto& page) { return page.first * kPageSize >= length; });
    node.baseLimit = std::min(node.baseLimit, length);
    node.st.st_size = length;
    FileSystem& fs = FileSystemOf(node);
    const std::int64_t block = BlockSize(fs);
    const std::int64_t kept = (length + block - 1) / block * block;
    // Shortening gives whole blocks back. Growing charges nothing here; the space is counted when
    // something is written.
    if (kept < node.allocated) SetAllocated(node, kept);
    Touch(node);
    return 0;
  }

  int Close(int fd) {
    if (const auto found = opens.find(fd); found != opens.end()) {
      // The node is moved out before the entry is erased, since erasing would otherwise drop a
      // reference that is still needed below.
      NodePtr node = std::move(found->second.node);
      opens.erase(found);
      node->opens -= 1;
      FreeIfGone(*node);
      // The view's own numbers mean nothing to the host, so they are only forgotten and not passed
      // to close().
      if (fd >= kFirstViewDescriptor) {
        dirFds.erase(fd);
        return 0;
      }
    } else {
      dirFds.erase(fd);
    }
    return ::close(fd);
  }

  OpenFile* OpenOf(int fd) {
    const auto found = opens.find(fd);
    return found == opens.end() ? nullptr : &found->second;
  }
};

// ---- The wrappers' calls ----------------------------------------------------

SimulatedHost::SimulatedHost() : state_(std::make_unique<State>()) {}

SimulatedHost::~SimulatedHost() {
  for (auto& [fd, open] : state_->opens) {
    // Only numbers below kFirstViewDescriptor are the host's. The nodes close their own
    // descriptors when State goes.
    if (fd < kFirstViewDescriptor) ::close(fd);
  }
  for (auto& [fd, id] : state_->dirFds) ::close(fd);
}

int SimulatedHost::OpenAt(int directory, const char* path, int flags, mode_t mode) {
  return state_->Open(directory, path, flags, mode);
}

ssize_t SimulatedHost::Read(int fd, std::span<std::uint8_t> buffer) {
  OpenFile* open = state_->OpenOf(fd);
  // A descriptor the view keeps no state for is read by the host directly, with the host's own
  // offset.
  if (open == nullptr) return Again([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (!open->Reads()) return Fail(EBADF);
  if (S_ISDIR(open->node->st.st_mode)) return Fail(EISDIR);
  const ssize_t got = state_->ReadNode(*open->node, buffer.data(), buffer.size(), open->offset);
  // Only a successful read moves the offset; PRead shares ReadNode but leaves it alone.
  if (got > 0) open->offset += got;
  return got;
}

ssize_t SimulatedHost::PRead(int fd, std::span<std::uint8_t> buffer, off_t offset) {
  OpenFile* open = state_->OpenOf(fd);
  if (open == nullptr) return Again([&] { return ::pread(fd, buffer.data(), buffer.size(), offset); });
  if (!open->Reads()) return Fail(EBADF);
  if (S_ISDIR(open->node->st.st_mode)) return Fail(EISDIR);
  return state_->ReadNode(*open->node, buffer.data(), buffer.size(), offset);
}

ssize_t SimulatedHost::Write(int fd, std::span<const std::uint8_t> buffer) {
  OpenFile* open = state_->OpenOf(fd);
  if (open == nullptr || !open->Writes()) return Fail(EBADF);
  // The end is taken afresh for each write, so two descriptors appending to one file do not
  // overwrite each other.
  const off_t at = open->append ? open->node->st.st_size : open->offset;
  const ssize_t put = state_->WriteNode(*open->node, buffer.data(), buffer.size(), at);
  // Moves by what was stored, which may be less than asked. After an append the offset stands at
  // the new end.
  if (put > 0) open->offset = at + put;
  return put;
}

ssize_t SimulatedHost::PWrite(int fd, std::span<const std::uint8_t> buffer, off_t offset) {
  OpenFile* open = state_->OpenOf(fd);
  if (open == nullptr || !open->Writes()) return Fail(EBADF);
  // Linux appends whatever the offset on a descriptor opened to append.
  const off_t at = open->append ? open->node->st.st_size : offset;
  return state_->WriteNode(*open->node, buffer.data(), buffer.size(), at);
}

int SimulatedHost::RenameAt2(int oldDirectory, const char* oldName, int newDirectory,
                             const char* newName, unsigned flags) {
  State& s = *state_;
  // Only RENAME_NOREPLACE is known here; exchanging two names and the other flags are refused
  // before anything is looked up.
  if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) return Fail(EINVAL);
  State::TwoNames names;
  if (const int error = s.LocateTwo(oldDirectory, oldName, newDirectory, newName, names)) return Fail(error);
  auto& [fromParent, toParent, from, to, old, target, device] = names;
  if (from == "." || from == ".." || from.empty() || to == "." || to == ".." || to.empty()) {
    return Fail((flags & RENAME_NOREPLACE) != 0 ? EEXIST : EBUSY);
  }
  if (s.ReadOnlyFileSystem(device, s.OnFileSystem(fromParent))) return Fail(EROFS);
  if (old.what == Found::kMissing) return Fail(ENOENT);
  if (target.what != Found::kMissing && (flags & RENAME_NOREPLACE) != 0) return Fail(EEXIST);
  // The view moves no directory.
  if (old.IsDirectory()) return Fail(EXDEV);
  NodePtr node = s.NodeOf(fromParent, from, old);
  if (!node) return -1;
  NodePtr replaced;
  if (target.what != Found::kMissing) {
    if (target.IsDirectory()) return Fail(EISDIR);
    replaced = s.NodeOf(toParent, to, target);
    if (!replaced) return -1;
    // Must come before the old name is removed, or renaming one hard link over another would lose
    // a name.
    if (replaced == node) return 0;  // two names of one file: nothing to do
  }
  // All checks on both sides come before the first SetEntry, so a refused rename leaves both names
  // as they were.
  if (const int error = s.MayDelete(fromParent, *node)) return Fail(error);
  if (replaced) {
    if (const int error = s.MayDelete(toParent, *replaced)) return Fail(error);
  } else if (const int error = s.DirectoryPermission(toParent)) {
    return Fail(error);
  }
  // The old name goes first and so gets the earlier place in the report. A host file moved to a
  // free name is reported as one deletion and one creation; its content is not copied.
  s.SetEntry(fromParent, from, nullptr);
  s.SetEntry(toParent, to, node);
  node->st.st_ctim = Now();
  if (replaced) {
    // The replaced file loses this name only. Other hard links or open descriptors keep its
    // content readable and its space charged.
    replaced->st.st_nlink -= 1;
    s.FreeIfGone(*replaced);
  }
  return 0;
}

int SimulatedHost::LinkAt(int oldDirectory, const char* oldName, int newDirectory,
                          const char* newName) {
  State& s = *state_;
  State::TwoNames names;
  if (const int error = s.LocateTwo(oldDirectory, oldName, newDirectory, newName, names)) return Fail(error);
  auto& [fromParent, toParent, from, to, old, target, device] = names;
  if (s.ReadOnlyFileSystem(device, s.OnFileSystem(fromParent))) return Fail(EROFS);
  if (old.what == Found::kMissing) return Fail(ENOENT);
  if (target.what != Found::kMissing) return Fail(EEXIST);
  if (old.IsDirectory()) return Fail(EPERM);
  if (const int error = s.DirectoryPermission(toParent)) return Fail(error);
  NodePtr node = s.NodeOf(fromParent, from, old);
  // The node must be had before the flags can be checked, and nothing has been changed up to here.
  if (!node) return -1;
  if (!node->link && (s.Immutable(*node) || s.AppendOnly(*node))) return Fail(EPERM);
  s.SetEntry(toParent, to, node);
  // Both names now lead to one node, so the file is charged once and is freed only when the last
  // name goes.
  node->st.st_nlink += 1;
  node->st.st_ctim = Now();
  return 0;
}

int SimulatedHost::UnlinkAt(int directory, const char* name, int flags) {
  State& s = *state_;
  if ((flags & AT_REMOVEDIR) != 0) return Fail(EPERM);  // the view deletes no directory
  Dir parent;
  std::string last;
  Found found;
  if (const int error = s.Locate(directory, name, false, parent, last, found)) return Fail(error);
  if (last == "." || last == ".." || last.empty()) return Fail(EISDIR);
  struct stat dirStatus {};
  if (const int error = s.StatDir(parent, dirStatus)) return Fail(error);
  if (s.ReadOnlyFileSystem(dirStatus.st_dev, s.OnFileSystem(parent))) return Fail(EROFS);
  if (found.what == Found::kMissing) return Fail(ENOENT);
  if (found.IsDirectory()) return Fail(EISDIR);
  NodePtr node = s.NodeOf(parent, last, found);
  if (!node) return -1;
  if (const int error = s.MayDelete(parent, *node)) return Fail(error);
  // The entry stays with a null node, hiding the host's file of that name from later lookups and
  // listings.
  s.SetEntry(parent, last, nullptr);
  node->st.st_nlink -= 1;
  node->st.st_ctim = Now();
  // After the count was lowered. If descriptors are still open nothing is freed now, and the last
  // Close does it.
  s.FreeIfGone(*node);
  return 0;
}

int SimulatedHost::Close(int fd) { return state_->Close(fd); }

int SimulatedHost::FStat(int fd, struct stat* status) {
  if (const OpenFile* open = state_->OpenOf(fd)) {
    *status = open->node->st;
    return 0;
  }
  return ::fstat(fd, status);
}

int SimulatedHost::FStatAt(int directory, const char* name, struct stat* status, int flags) {
  // An empty name with AT_EMPTY_PATH asks about the descriptor itself; Locate would refuse the
  // empty path with ENOENT.
  if (name[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) return FStat(directory, status);
  Dir parent;
  std::string last;
  Found found;
  if (const int error =
          state_->Locate(directory, name, (flags & AT_SYMLINK_NOFOLLOW) == 0, parent, last, found)) {
    return Fail(error);
  }
  switch (found.what) {
    case Found::kMissing: return Fail(ENOENT);
    case Found::kNode: *status = found.node->st; return 0;
    case Found::kHost: *status = found.st; return 0;
  }
  return Fail(ENOENT);
}

int SimulatedHost::ReadLinkAt(int directory, const char* name, std::string& text) {
  std::array<char, PATH_MAX> buffer;
  // An empty name reads the link that `directory` itself is open on, as readlinkat does for an
  // O_PATH descriptor.
  if (name[0] == '\0') {
    if (const OpenFile* open = state_->OpenOf(directory)) {
      if (!open->node->link) return Fail(ENOENT);
      text = open->node->linkText;
      return 0;
    }
    const ssize_t got = ::readlinkat(directory, "", buffer.data(), buffer.size());
    if (got < 0) return -1;
    text.assign(buffer.data(), static_cast<std::size_t>(got));
    return 0;
  }
  Dir parent;
  std::string last;
  Found found;
  if (const int error = state_->Locate(directory, name, false, parent, last, found)) return Fail(error);
  if (found.what == Found::kMissing) return Fail(ENOENT);
  if (!found.IsLink()) return Fail(EINVAL);
  if (found.what == Found::kNode) {
    text = found.node->linkText;
    return 0;
  }
  const ssize_t got = ::readlinkat(parent.fd, last.c_str(), buffer.data(), buffer.size());
  if (got < 0) return -1;
  // readlinkat cuts a long text without saying so. A full buffer may therefore be only the
  // beginning, and is refused rather than passed on.
  if (static_cast<std::size_t>(got) == buffer.size()) return Fail(ENAMETOOLONG);
  text.assign(buffer.data(), static_cast<std::size_t>(got));
  return 0;
}

int SimulatedHost::Flock(int fd, int operation) {
  const OpenFile* open = state_->OpenOf(fd);
  if (open != nullptr && open->access < 0) return Fail(EBADF);
  // A file only the view holds: no other program can lock it.
  if (open != nullptr && !open->node->host) return 0;
  if (fd >= kFirstViewDescriptor) return Fail(EBADF);  // no descriptor of the host's to lock
  // Taken on the real file, so it excludes other programs too. Each open of a readable host file
  // has its own open file description, which is what flock ties a lock to.
  return Again([&] { return ::flock(fd, operation); });
}

int SimulatedHost::GetRecordLock(int fd, struct flock* lock) {
  const OpenFile* open = state_->OpenOf(fd);
  if (open != nullptr && open->access < 0) return Fail(EBADF);
  if (open != nullptr && !open->node->host) {
    // F_UNLCK is how the kernel says that nothing stands in the way of the lock asked about.
    lock->l_type = F_UNLCK;
    return 0;
  }
  if (fd >= kFirstViewDescriptor) return Fail(EBADF);
  return Again([&] { return ::fcntl(fd, F_OFD_GETLK, lock); });
}

int SimulatedHost::FTruncate(int fd, off_t length) {
  OpenFile* open = state_->OpenOf(fd);
  if (open == nullptr || !open->Writes()) return Fail(EINVAL);
  if (length < 0) return Fail(EINVAL);
  // Shortening is barred even through a descriptor opened to append, because an append-only file
  // may only grow.
  if (state_->AppendOnly(*open->node)) return Fail(EPERM);
  return state_->Truncate(*open->node, length);
}

off_t SimulatedHost::LSeek(int fd, off_t offset, int whence) {
  OpenFile* open = state_->OpenOf(fd);
  if (open == nullptr) return ::lseek(fd, offset, whence);
  if (open->access < 0) return Fail(EBADF);
  off_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = open->offset; break;
    case SEEK_END: base = open->node->st.st_size; break;
    default: return Fail(EINVAL);
  }
  // A place past the end is allowed: reads there give nothing, and a write leaves a gap that reads
  // as zero.
  if (base + offset < 0) return Fail(EINVAL);
  open->offset = base + offset;
  return open->offset;
}

int SimulatedHost::FChmod(int fd, mode_t mode) {
  State& s = *state_;
  OpenFile* open = s.OpenOf(fd);
  if (open == nullptr || open->access < 0) return Fail(EBADF);
  Node& node = *open->node;
  if ((s.FileSystemOf(node).vfs.f_flag & ST_RDONLY) != 0) return Fail(EROFS);
  if (s.Immutable(node) || s.AppendOnly(node)) return Fail(EPERM);
  if (s.euid != 0 && s.euid != node.st.st_uid) return Fail(EPERM);
  // The bit is dropped without an error when the user is not in the file's group, so that nobody
  // can make a program run with a group they lack.
  if (s.euid != 0 && !s.InGroup(node.st.st_gid)) mode &= ~static_cast<mode_t>(S_ISGID);
  // The file type sits in the same field and must survive; only the permission bits come from the
  // caller.
  node.st.st_mode = (node.st.st_mode & S_IFMT) | (mode & 07777);
  node.attributesChanged = true;
  s.Touch(node);
  return 0;
}

int SimulatedHost::FChown(int fd, uid_t owner, gid_t group) {
  OpenFile* open = state_->OpenOf(fd);
  if (open == nullptr || open->access < 0) return Fail(EBADF);
  return state_->ChownNode(*open->node, owner, group);
}


int SimulatedHost::MkdirAt(int directory, const char* name, mode_t mode) {
  return state_->MakeEntry(directory, name, S_IFDIR, mode, {});
}

int SimulatedHost::SymlinkAt(const char* text, int directory, const char* name) {
  // The target need not exist, but an empty text is refused, since no lookup could follow it.
  if (text[0] == '\0') return Fail(ENOENT);
  return state_->MakeEntry(directory, name, S_IFLNK, 0777, text);
}

int SimulatedHost::FUtimens(int fd, const struct timespec times[2]) {
  OpenFile* open = state_->OpenOf(fd);
  if (open == nullptr) return Fail(EBADF);  // a directory of the host's: the view changes none
  return state_->SetTimes(*open->node, times);
}


int SimulatedHost::UtimensAt(int directory, const char* name, const struct timespec times[2], int flags) {
  const NodePtr node = state_->AttributeNode(directory, name, flags);
  return node ? state_->SetTimes(*node, times) : -1;
}

int SimulatedHost::FChownAt(int directory, const char* name, uid_t owner, gid_t group, int flags) {
  const NodePtr node = state_->AttributeNode(directory, name, flags);
  return node ? state_->ChownNode(*node, owner, group) : -1;
}

int SimulatedHost::AccessAt(int directory, const char* name, int mode) {
  State& s = *state_;
  Dir parent;
  std::string last;
  Found found;
  // Links are followed, so the answer is about the file they lead to; a link that leads nowhere is
  // ENOENT.
  if (const int error = s.Locate(directory, name, true, parent, last, found)) return Fail(error);
  if (found.what == Found::kMissing) return Fail(ENOENT);
  if (found.what == Found::kNode) {
    const int error = s.Permission(*found.node, mode);
    return error == 0 ? 0 : Fail(error);
  }
  return ::faccessat(parent.fd, last.empty() ? "." : last.c_str(), mode, AT_EACCESS);
}

int SimulatedHost::FStatVfs(int fd, struct statvfs* status) {
  State& s = *state_;
  struct stat st {};
  if (FStat(fd, &st) != 0) return -1;
  const OpenFile* open = s.OpenOf(fd);
  // For a file the view made this is -1, which does no harm because its device was entered when it
  // was made.
  const int onIt = open != nullptr ? open->node->pathFd : fd;
  const FileSystem& fs = s.FileSystemOf(st.st_dev, onIt);
  *status = fs.vfs;
  const std::int64_t block = s.BlockSize(fs);
  // Space used is rounded up to whole blocks, space gained is rounded towards zero, so free space
  // is not overstated. With blocks of 4096, 5000 bytes count as 2 blocks used, and -5000 as 1
  // gained.
  const std::int64_t blocks = (fs.taken + (fs.taken > 0 ? block - 1 : 0)) / block;
  const auto less = [](auto& field, std::int64_t by) {
    // Signed arithmetic lets a negative `by` raise the count, and the floor at zero keeps the
    // unsigned field from wrapping round to a huge number.
    const std::int64_t value = static_cast<std::int64_t>(field) - by;
    field = static_cast<std::remove_reference_t<decltype(field)>>(std::max<std::int64_t>(0, value));
  };
  less(status->f_bfree, blocks);
  less(status->f_bavail, blocks);
  if (status->f_files != 0) {
    less(status->f_ffree, fs.inodes);
    less(status->f_favail, fs.inodes);
  }
  return 0;
}

// Reports the host's names with the view's entries laid over them, then the names only the view
// has. `each` must not add names to this directory, as that could break the walk over its entries.
int SimulatedHost::ListDirectory(
    int directory, const std::function<void(std::string_view name, unsigned char type)>& each) {
  State& s = *state_;
  const int fd = hostio::OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (FStat(fd, &st) != 0) {
    const int error = errno;
    hostio::Close(fd);
    return Fail(error);
  }
  const Dir dir(fd, false, IdOf(st));
  DirView& view = s.ViewOf(dir);
  // A directory the view made holds only what the view put there.
  const bool current = view.made || (view.listed && view.modified.tv_sec == st.st_mtim.tv_sec &&
                                     view.modified.tv_nsec == st.st_mtim.tv_nsec &&
                                     view.statusChanged.tv_sec == st.st_ctim.tv_sec &&
                                     view.statusChanged.tv_nsec == st.st_ctim.tv_nsec);
  if (!current) {
    // Cleared first and set again only after the last piece, so a listing broken off by an error
    // is not used later.
    view.listed = false;
    view.names.clear();
    view.types.clear();
    alignas(struct dirent64) std::array<char, 32768> buffer;
    for (;;) {
      // Asked before each real read, and a true result is handled like a failed getdents64, with
      // errno as its reason.
      if (Faulted(Call::kDirectory, {fd})) {
        const int error = errno;
        hostio::Close(fd);
        return Fail(error);
      }
      const ssize_t got = Again([&] { return ::getdents64(fd, buffer.data(), buffer.size()); });
      if (got < 0) {
        const int error = errno;
        hostio::Close(fd);
        return Fail(error);
      }
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        struct dirent64 entry;
        // Only the fixed part is copied, because entries vary in length; the name is read in
        // place, and `d_reclen` leads to the next entry.
        std::memcpy(&entry, buffer.data() + at, offsetof(struct dirent64, d_name));
        const char* name = buffer.data() + at + offsetof(struct dirent64, d_name);
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
          view.names.append(name);
          view.names.push_back('\0');
          view.types.push_back(entry.d_type);
        }
        at += entry.d_reclen;
      }
    }
    view.listed = true;
    view.modified = st.st_mtim;
    // Taken from the status read before the listing. A change during the reading then makes the
    // times differ next time, and the listing is read again.
    view.statusChanged = st.st_ctim;
  } else if (Faulted(Call::kDirectory, {fd})) {
    const int error = errno;
    hostio::Close(fd);
    return Fail(error);
  }
  hostio::Close(fd);
  const auto typeOf = [](const Node& node) {
    return node.link ? DT_LNK : S_ISDIR(node.st.st_mode) ? DT_DIR : DT_REG;
  };
  std::size_t at = 0;
  for (const unsigned char type : view.types) {
    const std::string_view name(view.names.data() + at);
    // For the names "a" and "bc" the string holds a, zero, b, c, zero, and `at` goes 0, 2, 5. The
    // length comes from the closing zero, as the view is built from a plain pointer.
    at += name.size() + 1;
    if (!view.entries.empty()) {
      if (const auto found = view.entries.find(name); found != view.entries.end()) {
        // The view's type is given because the name may now lead to something else. A deleted name
        // is left out, and one with `hostHad` false waits for the loop below, so it is not
        // reported twice.
        if (found->second.node && found->second.hostHad) each(name, typeOf(*found->second.node));
        continue;
      }
    }
    each(name, type);
  }
  for (const auto& [name, entry] : view.entries) {
    if (entry.node && !entry.hostHad) each(name, typeOf(*entry.node));
  }
  return 0;
}

// ---- The report ---------------------------------------------------------------

std::vector<SimulatedHost::Change> SimulatedHost::Changes() const {
  const State& s = *state_;
  std::vector<std::pair<std::uint64_t, Change>> found;
  for (const auto& [id, view] : s.dirs) {
    // What lies inside a made directory is left out of the report, as is the directory itself
    // further down.
    if (view.made) continue;
    std::string prefix;
    if (view.path != s.cwdPath) {
      // The closing slash keeps "/work" from passing as inside "/w". With "/w" as the working
      // directory, "/w/a" gives the prefix "a/" and "/x" gives "/x/".
      const std::string inside = s.cwdPath == "/" ? "/" : s.cwdPath + "/";
      prefix = view.path.starts_with(inside) ? view.path.substr(inside.size()) + "/" : view.path + "/";
    }
    for (const auto& [name, entry] : view.entries) {
      if (entry.node && !entry.hostHad && S_ISDIR(entry.node->st.st_mode)) continue;
      Change::Kind kind;
      if (!entry.node) {
        // Made and deleted within the view, so the host has nothing to lose and there is nothing
        // to tell.
        if (!entry.hostHad) continue;
        kind = Change::kDeleted;
      } else if (!entry.hostHad) {
        kind = Change::kCreated;
      } else if (DevIno{entry.node->st.st_dev, entry.node->st.st_ino} == entry.hostId &&
                 !entry.node->changed) {
        continue;
      } else {
        kind = Change::kChanged;
      }
      found.push_back({entry.order, {prefix + name, kind}});
    }
  }
  // The maps give no useful order. Each entry has its own number, so there are no ties and the
  // result is the same each time.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Change> changes;
  changes.reserve(found.size());
  for (auto& [order, change] : found) changes.push_back(std::move(change));
  return changes;
}

// Hands over the view's content in pieces of at most 65536 bytes, each valid only during the call
// of `each`. False may also come after some pieces were delivered, when a later read fails; an
// empty file gives true and no call.
bool SimulatedHost::ReadFile(std::string_view hostName,
                             const std::function<void(std::span<const std::uint8_t>)>& each) {
  State& s = *state_;
  Dir parent;
  std::string last;
  Found found;
  if (s.Locate(AT_FDCWD, std::string(hostName), true, parent, last, found) != 0) return false;
  if (found.what == Found::kMissing) return false;
  // Refused before NodeOf, so that no node is made for a directory or a device.
  if (found.what == Found::kHost && !S_ISREG(found.st.st_mode)) return false;
  NodePtr node = s.NodeOf(parent, last, found);
  if (!node || !S_ISREG(node->st.st_mode)) return false;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (off_t at = 0; at < node->st.st_size;) {
    const ssize_t got = s.ReadNode(*node, buffer.data(), buffer.size(), at);
    if (got <= 0) return false;
    each(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    at += got;
  }
  return true;
}

// A sum over all devices, in which space freed on one offsets space taken on another; it may be
// negative.
std::int64_t SimulatedHost::BytesAllocated() const {
  std::int64_t total = 0;
  for (const auto& [dev, fs] : state_->fileSystems) total += fs.taken;
  return total;
}

std::int64_t SimulatedHost::BytesAllocatedOn(const char* path) const {
  struct stat st {};
  // Asks the host and not the view, so `path` must exist on the host; any directory on the file
  // system in question will do. A path that cannot be found gives 0.
  if (::stat(path, &st) != 0) return 0;
  const auto found = state_->fileSystems.find(st.st_dev);
  // A device the view has not yet dealt with has no record, and nothing is held on it.
  return found == state_->fileSystems.end() ? 0 : found->second.taken;
}

std::int64_t SimulatedHost::InodesAllocatedOn(const char* path) const {
  struct stat st {};
  if (::stat(path, &st) != 0) return 0;
  const auto found = state_->fileSystems.find(st.st_dev);
  return found == state_->fileSystems.end() ? 0 : found->second.inodes;
}

// Like BytesAllocated, but in inodes: each file, link or directory made adds one, and each file
// freed takes one off, so deleting host files can bring it below zero.
std::int64_t SimulatedHost::InodesAllocated() const {
  std::int64_t total = 0;
  for (const auto& [dev, fs] : state_->fileSystems) total += fs.inodes;
  return total;
}

}  // namespace corvane::hostio
