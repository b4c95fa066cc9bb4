// The fault plan: makes chosen system calls of the file layer fail.
//
// A plan says "the Nth call of kind K fails with errno E", and a counter per
// kind says how many calls were made. The plan lives in the process, so it
// works in the sanitizer build (no preloaded shim). Nothing sets a plan in a
// normal run: only tests call PlanFault, and only executables built with
// CORVANE_FAULT_INJECTION read one from the environment. The wrappers of
// hostio.h ask Faulted before each call they make.
#pragma once

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <string>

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
  kLock,       // flock, and the look for others' record locks
  kTruncate,   // ftruncate
  kSeek,       // lseek
  kChmod,      // fchmod
  kChown,      // fchown
  kDirectory,  // getdents64
  kWatch,      // the watch on directories: inotify, and the file system's type
};
inline constexpr int kCallKinds = static_cast<int>(Call::kWatch) + 1;

// The kind's name in a fault plan ("open", "pwrite", ...).
const char* CallName(Call call);

// ---- The plan (tests) ---------------------------------------------------

// The `nth` call of kind `call` from now on (1 is the next one) fails with
// `error` instead of being made. With `persistent`, that call and every
// later one of the kind fail. A close that fails still releases the
// descriptor. Planning a kind again replaces its earlier plan.
void PlanFault(Call call, std::uint64_t nth, int error, bool persistent = false);

// The `nth` call of kind `call` from now on finds the name it is to make (a
// rename's new name) taken: as if another program had created it, an empty
// file appears under that name right before the call, which is then made as
// usual. Planning the kind again replaces this plan as any other.
void PlanNewNameTaken(Call call, std::uint64_t nth);

// The `nth` call of kind `call` from now on meets a name exchanged: right
// before the call, the entries at the paths `name` and `other` (relative to
// the current directory) change places in one step (RENAME_EXCHANGE), as if
// another program swapped a link for another between a check and its use;
// the call is then made as usual. Planning the kind again replaces this plan.
void PlanExchange(Call call, std::uint64_t nth, const std::string& name, const std::string& other);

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

// ---- For the wrappers ---------------------------------------------------

// What a call is about, for the fault report: a descriptor, or a name in a
// directory.
struct CallTarget {
  int fd = -1;
  int directory = AT_FDCWD;
  const char* name = nullptr;
  // The name the call makes (a rename's new name), if any.
  int newDirectory = AT_FDCWD;
  const char* newName = nullptr;
};

// The calls made of each kind so far, and which kinds have a plan: looked at
// by every wrapper, so that a call without a plan costs a count and one
// branch.
inline std::array<std::uint64_t, kCallKinds> g_callCounts{};
inline std::array<bool, kCallKinds> g_planned{};

// The plan's answer for a call of a kind that has one.
bool FaultedByPlan(Call call, const CallTarget& target);

// Counts one call of the kind; true with errno set when the plan fails it
// (a plan that takes the new name first does so and gives false).
inline bool Faulted(Call call, const CallTarget& target = {}) {
  const auto kind = static_cast<std::size_t>(call);
  ++g_callCounts[kind];
  if (!g_planned[kind]) [[likely]] return false;
  return FaultedByPlan(call, target);
}

}  // namespace corvane::hostio
