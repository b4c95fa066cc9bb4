#include "common/files/hostio.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace corvane::hostio {
namespace {

struct Plan {
  bool active = false;
  std::uint64_t trigger = 0;  // the value of the kind's counter that fails
  int error = 0;
  bool persistent = false;
};

struct KindState {
  std::uint64_t count = 0;
  Plan plan;
};

// One program, one thread: plain process-wide state.
std::array<KindState, kCallKinds> g_kinds;

// What a call is about, for the fault report: a descriptor, or a name in a
// directory.
struct Target {
  int fd = -1;
  int directory = AT_FDCWD;
  const char* name = nullptr;
};

// The file that gets a line for each planned fault that fires (a plan read
// from the environment with CORVANE_FAULT_REPORT set); empty for none.
std::string g_report;

std::string LinkTarget(const std::string& link) {
  std::array<char, 4096> path;
  const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string("?");
}

// "dir /path", "file /path" or "none /path" (nothing there yet).
std::string Describe(const Target& target) {
  std::string path;
  struct stat status;
  bool exists = false;
  if (target.name == nullptr) {
    path = LinkTarget("/proc/self/fd/" + std::to_string(target.fd));
    exists = ::fstat(target.fd, &status) == 0;
  } else {
    if (target.name[0] == '/') {
      path = target.name;
    } else {
      path = target.directory == AT_FDCWD
                 ? LinkTarget("/proc/self/cwd")
                 : LinkTarget("/proc/self/fd/" + std::to_string(target.directory));
      path += "/";
      path += target.name;
    }
    exists = ::fstatat(target.directory, target.name, &status, AT_SYMLINK_NOFOLLOW) == 0;
  }
  const char* type = !exists ? "none" : S_ISDIR(status.st_mode) ? "dir" : "file";
  return std::string(type) + " " + path;
}

// Appends `text` to the report. The report only helps a sweep: failing to
// write it changes nothing for the program.
void AppendToReport(const std::string& text) {
  const int fd = ::open(g_report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// One line "kind N errno what" appended to the report.
void Report(Call call, std::uint64_t count, int error, const Target& target) {
  AppendToReport(std::string(CallName(call)) + " " + std::to_string(count) + " " +
                 std::to_string(error) + " " + Describe(target) + "\n");
}

// Counts one call of the kind; true with errno set when the plan fails it.
bool Faulted(Call call, const Target& target = {}) {
  KindState& kind = g_kinds[static_cast<int>(call)];
  ++kind.count;
  const Plan& plan = kind.plan;
  if (!plan.active) return false;
  if (kind.count == plan.trigger || (plan.persistent && kind.count > plan.trigger)) {
    if (!g_report.empty()) Report(call, kind.count, plan.error, target);
    errno = plan.error;
    return true;
  }
  return false;
}

// Makes `call` again while it is interrupted by a signal.
template <typename F>
auto Retrying(F call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

constexpr std::array<const char*, kCallKinds> kCallNames = {
    "open", "read",  "pread", "write",    "pwrite", "rename", "unlink",   "close",
    "stat", "lock",  "truncate", "seek", "chmod",  "chown",  "getdents",
};

struct ErrnoName {
  const char* name;
  int value;
};

constexpr ErrnoName kErrnoNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},   {"EINTR", EINTR},       {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EBADF", EBADF},     {"EAGAIN", EAGAIN},     {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"EBUSY", EBUSY},     {"EEXIST", EEXIST},     {"EXDEV", EXDEV},
    {"ENODEV", ENODEV}, {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},     {"EINVAL", EINVAL},
    {"ENFILE", ENFILE}, {"EMFILE", EMFILE},   {"ETXTBSY", ETXTBSY},   {"EFBIG", EFBIG},
    {"ENOSPC", ENOSPC}, {"EROFS", EROFS},     {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOLCK", ENOLCK}, {"ENOSYS", ENOSYS},   {"ENOTEMPTY", ENOTEMPTY}, {"ELOOP", ELOOP},
    {"EDQUOT", EDQUOT}, {"ETIMEDOUT", ETIMEDOUT}, {"ENOMEDIUM", ENOMEDIUM},
    {"EUCLEAN", EUCLEAN}, {"EOPNOTSUPP", EOPNOTSUPP},
};

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseErrno(std::string_view text, int& value) {
  for (const ErrnoName& known : kErrnoNames) {
    if (text == known.name) {
      value = known.value;
      return true;
    }
  }
  std::uint64_t number = 0;
  if (!ParseNumber(text, number) || number == 0 || number > 4095) return false;
  value = static_cast<int>(number);
  return true;
}

bool ParseCall(std::string_view text, Call& call) {
  for (int kind = 0; kind < kCallKinds; ++kind) {
    if (text == kCallNames[kind]) {
      call = static_cast<Call>(kind);
      return true;
    }
  }
  return false;
}

struct PlannedFault {
  Call call;
  std::uint64_t nth;
  int error;
  bool persistent;
};

// One "kind:N:ERRNO" or "kind:N+:ERRNO".
bool ParseFault(std::string_view text, PlannedFault& fault) {
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view count = text.substr(first + 1, second - first - 1);
  fault.persistent = !count.empty() && count.back() == '+';
  if (fault.persistent) count.remove_suffix(1);
  return ParseCall(text.substr(0, first), fault.call) && ParseNumber(count, fault.nth) &&
         fault.nth >= 1 && ParseErrno(text.substr(second + 1), fault.error);
}

}  // namespace

const char* CallName(Call call) { return kCallNames[static_cast<int>(call)]; }

// ---- The wrappers -------------------------------------------------------

int OpenAt(int directory, const char* path, int flags, mode_t mode) {
  if (Faulted(Call::kOpen, {-1, directory, path})) return -1;
  return Retrying([&] { return ::openat(directory, path, flags, mode); });
}

ssize_t Read(int fd, std::span<std::uint8_t> buffer) {
  if (Faulted(Call::kRead, {fd})) return -1;
  return Retrying([&] { return ::read(fd, buffer.data(), buffer.size()); });
}

ssize_t PRead(int fd, std::span<std::uint8_t> buffer, off_t offset) {
  if (Faulted(Call::kPread, {fd})) return -1;
  return Retrying([&] { return ::pread(fd, buffer.data(), buffer.size(), offset); });
}

ssize_t Write(int fd, std::span<const std::uint8_t> buffer) {
  if (Faulted(Call::kWrite, {fd})) return -1;
  return Retrying([&] { return ::write(fd, buffer.data(), buffer.size()); });
}

ssize_t PWrite(int fd, std::span<const std::uint8_t> buffer, off_t offset) {
  if (Faulted(Call::kPwrite, {fd})) return -1;
  return Retrying([&] { return ::pwrite(fd, buffer.data(), buffer.size(), offset); });
}

int RenameAt2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
              unsigned flags) {
  if (Faulted(Call::kRename, {-1, oldDirectory, oldName})) return -1;
  return Retrying([&] { return ::renameat2(oldDirectory, oldName, newDirectory, newName, flags); });
}

int LinkAt(int oldDirectory, const char* oldName, int newDirectory, const char* newName) {
  if (Faulted(Call::kRename, {-1, oldDirectory, oldName})) return -1;
  return Retrying([&] { return ::linkat(oldDirectory, oldName, newDirectory, newName, 0); });
}

int UnlinkAt(int directory, const char* name, int flags) {
  if (Faulted(Call::kUnlink, {-1, directory, name})) return -1;
  return Retrying([&] { return ::unlinkat(directory, name, flags); });
}

int Close(int fd) {
  if (Faulted(Call::kClose, {fd})) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // Linux releases the descriptor even when close is interrupted: never retry.
  return ::close(fd);
}

int FStat(int fd, struct stat* status) {
  if (Faulted(Call::kStat, {fd})) return -1;
  return ::fstat(fd, status);
}

int FStatAt(int directory, const char* name, struct stat* status, int flags) {
  if (Faulted(Call::kStat, {-1, directory, name})) return -1;
  return ::fstatat(directory, name, status, flags);
}

int Flock(int fd, int operation) {
  if (Faulted(Call::kLock, {fd})) return -1;
  return Retrying([&] { return ::flock(fd, operation); });
}

int FTruncate(int fd, off_t length) {
  if (Faulted(Call::kTruncate, {fd})) return -1;
  return Retrying([&] { return ::ftruncate(fd, length); });
}

off_t LSeek(int fd, off_t offset, int whence) {
  if (Faulted(Call::kSeek, {fd})) return -1;
  return ::lseek(fd, offset, whence);
}

int FChmod(int fd, mode_t mode) {
  if (Faulted(Call::kChmod, {fd})) return -1;
  return Retrying([&] { return ::fchmod(fd, mode); });
}

int FChown(int fd, uid_t owner, gid_t group) {
  if (Faulted(Call::kChown, {fd})) return -1;
  return Retrying([&] { return ::fchown(fd, owner, group); });
}

int ListDirectory(int directory, std::vector<DirectoryEntry>& entries) {
  UniqueFd listing(OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return -1;
  alignas(struct dirent64) std::array<char, 8192> buffer;
  for (;;) {
    if (Faulted(Call::kDirectory, {listing.get()})) return -1;
    const ssize_t got =
        Retrying([&] { return ::getdents64(listing.get(), buffer.data(), buffer.size()); });
    if (got < 0) return -1;
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      struct dirent64 entry;
      std::memcpy(&entry, buffer.data() + at, offsetof(struct dirent64, d_name));
      const char* name = buffer.data() + at + offsetof(struct dirent64, d_name);
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        entries.push_back({name, entry.d_type});
      }
      at += entry.d_reclen;
    }
  }
  // Nothing was written through the listing descriptor: its close cannot
  // lose anything, so its result does not matter.
  listing.Close();
  return 0;
}

// ---- UniqueFd -----------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (valid()) Close();
    fd_ = other.Disown();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (valid()) Close();
}

int UniqueFd::Disown() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::Close() { return hostio::Close(Disown()); }

// ---- The fault plan -----------------------------------------------------

void PlanFault(Call call, std::uint64_t nth, int error, bool persistent) {
  KindState& kind = g_kinds[static_cast<int>(call)];
  kind.plan = Plan{true, kind.count + nth, error, persistent};
}

void ClearFaults() {
  for (KindState& kind : g_kinds) kind.plan = Plan{};
}

std::uint64_t CallCount(Call call) { return g_kinds[static_cast<int>(call)].count; }

bool ConfigureFaults(const std::string& plan) {
  std::vector<PlannedFault> faults;
  const std::string_view text = plan;
  for (std::size_t start = 0; !text.empty() && start <= text.size();) {
    const auto comma = std::min(text.find(',', start), text.size());
    PlannedFault fault{};
    if (!ParseFault(text.substr(start, comma - start), fault)) return false;
    faults.push_back(fault);
    start = comma + 1;
  }
  for (const PlannedFault& fault : faults) {
    PlanFault(fault.call, fault.nth, fault.error, fault.persistent);
  }
  return true;
}

void ConfigureFaultsFromEnvironment() {
  const char* plan = std::getenv("CORVANE_FAULT");
  if (const char* report = std::getenv("CORVANE_FAULT_REPORT")) {
    g_report = report;
    // At the normal end of the process, the calls made of every kind: what
    // a sweep needs to know how far to count.
    std::atexit([] {
      std::string counts;
      for (int kind = 0; kind < kCallKinds; ++kind) {
        counts += std::string("count ") + kCallNames[kind] + " " +
                  std::to_string(g_kinds[kind].count) + "\n";
      }
      AppendToReport(counts);
    });
  }
  if (plan == nullptr) return;
  if (!ConfigureFaults(plan)) {
    std::fprintf(stderr, "CORVANE_FAULT: malformed fault plan \"%s\" (kind:N:ERRNO)\n", plan);
    std::exit(2);
  }
}

}  // namespace corvane::hostio
