/*
 * Decides whether a system call about to be made should fail, and stages the interference that
 * tests ask for. Faulted counts each call and comes here only for a kind marked in g_planned;
 * FaultedByPlan then compares that count with the kind's entry in g_plans. The planning functions
 * set both arrays together, and ConfigureFaults reaches them by parsing text into PlanFault calls.
 * Triggers are absolute counts, so the counters must keep running for as long as a plan stands.
 */
#include "common/files/fault_plan.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::hostio {
namespace {


// One kind's plan, in one of three forms that FaultedByPlan tests in this order: takeNewName, a
// non-empty exchange, then a plain failure with `error`. Only the last form makes the call fail.
struct Plan {
  bool active = false;
  std::uint64_t trigger = 0;  // the value of the kind's counter that fails
  int error = 0;
  bool persistent = false;
  bool takeNewName = false;  // the call is made, once its new name exists
  // The call is made, once these two entries have changed places.
  std::string exchange, exchangeWith;
};

// One program, one thread: plain process-wide state.
std::array<Plan, kCallKinds> g_plans;

// The file that gets a line for each planned fault that fires (a plan read
// from the environment with CORVANE_FAULT_REPORT set); empty for none.
std::string g_report;

std::string LinkTarget(const std::string& link) {
  // readlink adds no terminating NUL, so the string is built from the returned length. A target
  // longer than the buffer is cut; a failed or empty read gives "?".
  std::array<char, 4096> path;
  const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string("?");
}

// "dir /path", "file /path" or "none /path" (nothing there yet).
std::string Describe(const CallTarget& target) {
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
      // AT_FDCWD is no real descriptor and has no entry under /proc/self/fd, so the current
      // directory is looked up through its own link.
      path = target.directory == AT_FDCWD
                 ? LinkTarget("/proc/self/cwd")
                 : LinkTarget("/proc/self/fd/" + std::to_string(target.directory));
      path += "/";
      path += target.name;
    }
    // A symbolic link is looked at itself, so one that points nowhere still counts as existing and
    // is reported as "file".
    exists = ::fstatat(target.directory, target.name, &status, AT_SYMLINK_NOFOLLOW) == 0;
  }
  // `status` is filled only when the lookup succeeded, so `exists` has to be tested before the
  // mode is read.
  const char* type = !exists ? "none" : S_ISDIR(status.st_mode) ? "dir" : "file";
  return std::string(type) + " " + path;
}

// Appends `text` to the report. The report only helps a sweep: failing to
// write it changes nothing for the program.
void AppendToReport(const std::string& text) {
  // Plain system calls instead of the counting wrappers: writing the report neither shifts the
  // counters nor meets a planned fault.
  const int fd = ::open(g_report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// One line "kind N errno what" appended to the report.
void Report(Call call, std::uint64_t count, int error, const CallTarget& target) {
  AppendToReport(std::string(CallName(call)) + " " + std::to_string(count) + " " +
                 std::to_string(error) + " " + Describe(target) + "\n");
}

// Indexed by the value of Call, so the order must follow the enum; a new kind needs its name at
// the same place.
constexpr std::array<const char*, kCallKinds> kCallNames = {
    "open", "read",  "pread", "write",    "pwrite", "rename", "unlink",   "close",
    "stat", "lock",  "truncate", "seek", "chmod",  "chown",  "getdents", "watch",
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

// The whole text must be decimal digits: "3x" fails the end check, and a sign, a blank or a value
// too large for 64 bits fails in from_chars.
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
  // An error missing from the table can be given by number. Zero is refused because errno 0 means
  // no error.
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
  // For "write:3+:ENOSPC" the colons are at 5 and 8, so the count is the two characters "3+":
  // persistent is set and nth becomes 3. A lone "+" leaves an empty count, which ParseNumber
  // refuses.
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

bool FaultedByPlan(Call call, const CallTarget& target) {
  // Faulted has already added the present call, so the first call ever made of a kind is seen here
  // as 1.
  const std::uint64_t count = g_callCounts[static_cast<std::size_t>(call)];
  const Plan& plan = g_plans[static_cast<std::size_t>(call)];
  if (plan.takeNewName) {
    if (count == plan.trigger && target.newName != nullptr) {
      // O_EXCL leaves an entry that already has the name untouched. Failure is ignored, since the
      // real call follows either way.
      const int made =
          ::openat(target.newDirectory, target.newName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (made >= 0) ::close(made);
    }
    return false;
  }
  if (!plan.exchange.empty()) {
    if (count == plan.trigger) {
      ::renameat2(AT_FDCWD, plan.exchange.c_str(), AT_FDCWD, plan.exchangeWith.c_str(), RENAME_EXCHANGE);
    }
    return false;
  }
  if (count == plan.trigger || (plan.persistent && count > plan.trigger)) {
    // The report comes before errno is set, because its own system calls may overwrite errno.
    if (!g_report.empty()) Report(call, count, plan.error, target);
    errno = plan.error;
    return true;
  }
  return false;
}


// ---- The fault plan -----------------------------------------------------

void PlanFault(Call call, std::uint64_t nth, int error, bool persistent) {
  const auto kind = static_cast<std::size_t>(call);
  g_planned[kind] = true;
  // Turns the relative `nth` into an absolute count: with 5 calls made, nth 2 gives trigger 7, and
  // a persistent plan fails call 7 and those after it.
  g_plans[kind] = Plan{true, g_callCounts[kind] + nth, error, persistent, false, {}, {}};
}

void PlanNewNameTaken(Call call, std::uint64_t nth) {
  const auto kind = static_cast<std::size_t>(call);
  g_planned[kind] = true;
  g_plans[kind] = Plan{true, g_callCounts[kind] + nth, 0, false, true, {}, {}};
}

void PlanExchange(Call call, std::uint64_t nth, const std::string& name, const std::string& other) {
  const auto kind = static_cast<std::size_t>(call);
  g_planned[kind] = true;
  g_plans[kind] = Plan{true, g_callCounts[kind] + nth, 0, false, false, name, other};
}

// The call counters are left alone, so CallCount goes on from where it was and later plans count
// from there.
void ClearFaults() {
  g_plans.fill(Plan{});
  g_planned.fill(false);
}

std::uint64_t CallCount(Call call) { return g_callCounts[static_cast<std::size_t>(call)]; }

bool ConfigureFaults(const std::string& plan) {
  std::vector<PlannedFault> faults;
  const std::string_view text = plan;
  // `start <= text.size()` lets a trailing comma yield one last empty item, which ParseFault
  // refuses: "open:1:EIO," is malformed. Without a further comma, `start` ends one past the size
  // and the loop stops.
  for (std::size_t start = 0; !text.empty() && start <= text.size();) {
    const auto comma = std::min(text.find(',', start), text.size());
    PlannedFault fault{};
    if (!ParseFault(text.substr(start, comma - start), fault)) return false;
    faults.push_back(fault);
    start = comma + 1;
  }
  // Plans are set only after the whole text has parsed, so a bad item leaves earlier plans as they
  // were. When a kind is named twice, the later item wins.
  for (const PlannedFault& fault : faults) {
    PlanFault(fault.call, fault.nth, fault.error, fault.persistent);
  }
  return true;
}

void ConfigureFaultsFromEnvironment() {
  const char* plan = std::getenv("CORVANE_FAULT");
  // Handled before the check for a missing plan, so a run without faults still reports its counts.
  if (const char* report = std::getenv("CORVANE_FAULT_REPORT")) {
    g_report = report;
    // At the normal end of the process, the calls made of every kind: what
    // a sweep needs to know how far to count.
    std::atexit([] {
      std::string counts;
      for (int kind = 0; kind < kCallKinds; ++kind) {
        counts += std::string("count ") + kCallNames[kind] + " " +
                  std::to_string(g_callCounts[static_cast<std::size_t>(kind)]) + "\n";
      }
      AppendToReport(counts);
    });
  }
  if (plan == nullptr) return;
  if (!ConfigureFaults(plan)) {
    std::fprintf(stderr, "CORVANE_FAULT: malformed fault plan \"%s\" (kind:N:ERRNO)\n", plan);
    // std::exit runs the atexit handler too, so the count lines are written even after a malformed
    // plan if a report was asked for.
    std::exit(2);
  }
}

}  // namespace corvane::hostio
