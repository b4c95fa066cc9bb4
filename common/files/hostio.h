// Every system call of the file layer, behind thin wrappers.
//
// The wrappers behave exactly like the calls they wrap (-1 and errno on
// failure; EINTR is retried inside). They exist so that tests can make any
// one of them fail: a fault plan says "the Nth call of kind K fails with
// errno E", and a counter per kind says how many calls were made. The plan
// lives in the process, so it works in the sanitizer build (no preloaded
// shim). Nothing sets a plan in a normal run: only tests call PlanFault, and
// only executables built with CORVANE_FAULT_INJECTION read one from the
// environment.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::hostio {

// The kinds of call a fault plan can name.
enum class Call {
  kOpen,       // open of files and directories (openat)
  kRead,       // read of a text file
  kPread,      // read of a record
  kWrite,      // write of a text buffer
  kPwrite,     // write of a record
  kRename,     // renameat2 and the link of its fallback
  kUnlink,     // unlinkat
  kClose,      // close
  kStat,       // fstat, fstatat
  kLock,       // flock
  kTruncate,   // ftruncate
  kSeek,       // lseek
  kChmod,      // fchmod
  kChown,      // fchown
  kDirectory,  // getdents64
};
inline constexpr int kCallKinds = static_cast<int>(Call::kDirectory) + 1;

// The kind's name in a fault plan ("open", "pwrite", ...).
const char* CallName(Call call);

// ---- The wrappers -------------------------------------------------------

int OpenAt(int directory, const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, std::span<std::uint8_t> buffer);
ssize_t PRead(int fd, std::span<std::uint8_t> buffer, off_t offset);
ssize_t Write(int fd, std::span<const std::uint8_t> buffer);
ssize_t PWrite(int fd, std::span<const std::uint8_t> buffer, off_t offset);
int RenameAt2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
              unsigned flags);
int LinkAt(int oldDirectory, const char* oldName, int newDirectory, const char* newName);
int UnlinkAt(int directory, const char* name, int flags);
// The descriptor is released even when close reports an error (as on Linux).
int Close(int fd);
int FStat(int fd, struct stat* status);
int FStatAt(int directory, const char* name, struct stat* status, int flags);
int Flock(int fd, int operation);
int FTruncate(int fd, off_t length);
off_t LSeek(int fd, off_t offset, int whence);
int FChmod(int fd, mode_t mode);
int FChown(int fd, uid_t owner, gid_t group);

// One entry of a directory listing: the host name and the d_type value.
struct DirectoryEntry {
  std::string name;
  unsigned char type;
};

// The entries of `directory` ("." and ".." left out). Opens the directory
// for reading (one open), reads it (getdents64), closes it. -1 and errno on
// failure.
int ListDirectory(int directory, std::vector<DirectoryEntry>& entries);

// An owned descriptor, closed (through Close) when it goes out of scope.
// Close() closes it now and returns the result, for descriptors whose close
// must be checked.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Disown()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Disown();  // gives the descriptor up without closing it
  int Close();  // 0, or -1 with errno

 private:
  int fd_ = -1;
};

// ---- The fault plan (tests) ---------------------------------------------

// The `nth` call of kind `call` from now on (1 is the next one) fails with
// `error` instead of being made. With `persistent`, that call and every
// later one of the kind fail. A close that fails still releases the
// descriptor. Planning a kind again replaces its earlier plan.
void PlanFault(Call call, std::uint64_t nth, int error, bool persistent = false);

// Removes every planned fault.
void ClearFaults();

// Calls of the kind made so far in this process (faulted ones included).
std::uint64_t CallCount(Call call);

// Reads a plan from the environment variable CORVANE_FAULT:
//   kind:N:ERRNO        the Nth call of kind fails with ERRNO
//   kind:N+:ERRNO       the Nth call and every later one fail
// several separated by commas; ERRNO is a name (ENOSPC, EIO, EACCES, EROFS,
// EMFILE, ...) or a number; kind is a CallName. An unset or empty variable
// plans nothing. With CORVANE_FAULT_REPORT naming a file, each planned fault
// that fires appends a line "kind N errno type path" to it (type is dir,
// file or none, path what the call was about), and a normal end of the
// process appends "count kind N" for every kind. A malformed plan is reported on standard error and ends the
// process with status 2, so that a sweep can never run without its fault.
// The programs call this only when built with CORVANE_FAULT_INJECTION.
void ConfigureFaultsFromEnvironment();

// The same for a given plan text; false when the text is malformed (and
// nothing is planned).
bool ConfigureFaults(const std::string& plan);

}  // namespace corvane::hostio
