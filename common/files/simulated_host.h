// A copy-on-write view of the host, behind the wrappers of hostio.h.
//
// While a view is installed (hostio::SetSimulatedHost), every wrapper that
// would change a file or a directory changes the view instead, and every
// wrapper that looks sees the view: a file written reads back as written, a
// name renamed or deleted is gone from where it was, a name created is
// listed. Nothing on the host changes. What the host holds unchanged is
// read through read-only descriptors of its own (O_NOATIME where the host
// allows it); what the view wrote is kept as ranges over the host's bytes,
// in pages of memory, never a whole unchanged file. A file only the view
// holds costs the host no descriptor: its descriptors are numbers of the
// view's own, above any the host gives out.
//
// Every question the real call would ask of the host is asked without
// changing anything, and the answer is the errno the real call gives:
// permission on the file and on each directory it is made, renamed or
// deleted in (faccessat as the effective user: read-only file systems,
// immutable files and ACLs included), append-only and immutable attributes,
// sticky directories, other programs' locks (flock and record locks taken
// or looked for on the view's own read-only descriptor), free blocks and
// free inodes less what the view has taken, the file-size limit (as it was
// when the view began), O_EXCL,
// and the path errors. A FIFO, device or socket is judged by its type and
// never opened.
//
// The view makes new directories (mkdirat) that hold only what the view
// puts in them, and symbolic links, and takes changes of times and owners
// of what it holds; it renames and deletes no directory, and changes no
// attribute of a directory of the host's. What it makes in a directory of
// its own is no change of the host's files (Changes leaves it out); its
// blocks and inodes count as every other write's.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::hostio {

class SimulatedHost {
 public:
  SimulatedHost();
  ~SimulatedHost();
  SimulatedHost(const SimulatedHost&) = delete;
  SimulatedHost& operator=(const SimulatedHost&) = delete;

  // The wrappers' calls, with the wrappers' contract (-1 and errno).
  int OpenAt(int directory, const char* path, int flags, mode_t mode);
  ssize_t Read(int fd, std::span<std::uint8_t> buffer);
  ssize_t PRead(int fd, std::span<std::uint8_t> buffer, off_t offset);
  ssize_t Write(int fd, std::span<const std::uint8_t> buffer);
  ssize_t PWrite(int fd, std::span<const std::uint8_t> buffer, off_t offset);
  int RenameAt2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                unsigned flags);
  int LinkAt(int oldDirectory, const char* oldName, int newDirectory, const char* newName);
  int UnlinkAt(int directory, const char* name, int flags);
  int Close(int fd);
  int FStat(int fd, struct stat* status);
  int FStatAt(int directory, const char* name, struct stat* status, int flags);
  int ReadLinkAt(int directory, const char* name, std::string& text);
  int Flock(int fd, int operation);
  int GetRecordLock(int fd, struct flock* lock);
  int FTruncate(int fd, off_t length);
  off_t LSeek(int fd, off_t offset, int whence);
  int FChmod(int fd, mode_t mode);
  int FChown(int fd, uid_t owner, gid_t group);
  int MkdirAt(int directory, const char* name, mode_t mode);
  int SymlinkAt(const char* text, int directory, const char* name);
  int FUtimens(int fd, const struct timespec times[2]);
  int UtimensAt(int directory, const char* name, const struct timespec times[2], int flags);
  int FChownAt(int directory, const char* name, uid_t owner, gid_t group, int flags);
  int AccessAt(int directory, const char* name, int mode);
  int FStatVfs(int fd, struct statvfs* status);
  int ListDirectory(int directory,
                    const std::function<void(std::string_view name, unsigned char type)>& each);

  // For the report.
  struct Change {
    std::string hostName;
    enum Kind { kCreated, kChanged, kDeleted } kind;
  };
  std::vector<Change> Changes() const;
  bool ReadFile(std::string_view hostName,
                const std::function<void(std::span<const std::uint8_t>)>& each);
  std::int64_t BytesAllocated() const;
  std::int64_t InodesAllocated() const;
  // The same for the one file system that holds the host's directory `path`.
  std::int64_t BytesAllocatedOn(const char* path) const;
  std::int64_t InodesAllocatedOn(const char* path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::hostio
