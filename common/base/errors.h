// Error numbers, their messages, and the one way a run stops on an error.
//
// No operation returns an error to its caller: it raises an ErrorStop, which
// unwinds to the run (RunProgramWith in console.h, which the entry's
// RunProgram calls). The stop carries the call site of the operation the
// stage called, so that the address shown by the error stop names the
// stage's line, not a line inside the library. Every operation that a stage
// calls therefore takes a defaulted Site (std::source_location) and passes
// it down.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>

namespace corvane {

// Every error number the programs raise, with its message: the one list
// from which the enum, ErrorMessage and the checks below are made. Keep it
// in the order of the numbers.
#define CORVANE_ERRORS(X)                                          \
  X(kIllegalFunctionCall, 5, "Illegal function call")              \
  X(kOverflow, 6, "Overflow")                                      \
  X(kOutOfMemory, 7, "Out of memory")                              \
  X(kSubscriptOutOfRange, 9, "Subscript out of range")             \
  X(kOutOfStringSpace, 14, "Out of string space")                  \
  X(kStringFormulaTooComplex, 16, "String formula too complex")    \
  X(kDeviceTimeout, 24, "Device timeout")                          \
  X(kDeviceFault, 25, "Device fault")                              \
  X(kBadFileNameOrNumber, 52, "Bad file name or number")           \
  X(kFileNotFound, 53, "File not found")                           \
  X(kBadFileMode, 54, "Bad file mode")                             \
  X(kFileAlreadyOpen, 55, "File already open")                     \
  X(kDeviceIOError, 57, "Device I/O error")                        \
  X(kFileAlreadyExists, 58, "File already exists")                 \
  X(kBadRecordLength, 59, "Bad record length")                     \
  X(kDiskFull, 61, "Disk full")                                    \
  X(kInputPastEndOfFile, 62, "Input past end of file")             \
  X(kBadRecordNumber, 63, "Bad record number")                     \
  X(kBadFileName, 64, "Bad file name")                             \
  X(kTooManyFiles, 67, "Too many files")                           \
  X(kDeviceUnavailable, 68, "Device unavailable")                  \
  X(kPermissionDenied, 70, "Permission denied")                    \
  X(kDiskNotReady, 71, "Disk not ready")                           \
  X(kDiskMediaError, 72, "Disk-media error")                       \
  X(kFeatureUnavailable, 73, "Feature unavailable")                \
  X(kRenameAcrossDisks, 74, "Rename across disks")                 \
  X(kPathFileAccessError, 75, "Path/File access error")            \
  X(kPathNotFound, 76, "Path not found")

enum ErrorNumber : int {
#define CORVANE_ERROR_NUMBER(name, number, message) name = number,
  CORVANE_ERRORS(CORVANE_ERROR_NUMBER)
#undef CORVANE_ERROR_NUMBER
};

struct ErrorText {
  ErrorNumber number;
  const char* message;
};

// The list as a table, in the order of the numbers.
inline constexpr ErrorText kErrorTexts[] = {
#define CORVANE_ERROR_TEXT(name, number, message) {name, message},
    CORVANE_ERRORS(CORVANE_ERROR_TEXT)
#undef CORVANE_ERROR_TEXT
};

// Each number has one text: the numbers rise through the table (so none
// comes twice), each fits the error stop's 8 bits, and no text is empty.
constexpr bool ErrorTableIsSound() {
  int previous = 0;
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.number <= previous || entry.number > 255 || entry.message[0] == '\0') return false;
    previous = entry.number;
  }
  return true;
}
static_assert(ErrorTableIsSound(), "error numbers must rise, fit in 8 bits and have a text each");

// The message the error stop shows for an error number; "Unprintable error"
// for a number without one.
const char* ErrorMessage(int number);

#if defined(__cpp_lib_source_location)
using Site = std::source_location;
#else
// Compilers whose standard library lacks std::source_location (clang 14 with
// libstdc++, used for the fuzz build) get the same interface from the
// builtins that std::source_location is made of.
struct Site {
  static constexpr Site current(const char* file = __builtin_FILE(),
                                const char* function = __builtin_FUNCTION(),
                                unsigned line = __builtin_LINE()) noexcept {
    Site site;
    site.file_ = file;
    site.function_ = function;
    site.line_ = line;
    return site;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return 0; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
#endif

// The address shown by the error stop: four upper-case hex digits, ":", four
// more. The first half identifies the source file, the second is the line,
// so the same call site gives the same address on every run and every build.
std::string SiteAddress(const Site& site);

class ErrorStop : public std::exception {
 public:
  ErrorStop(int number, const Site& site) : number_(number), site_(site) {}
  int number() const { return number_; }
  const Site& site() const { return site_; }
  const char* what() const noexcept override { return ErrorMessage(number_); }

 private:
  int number_;
  Site site_;
};

// Raises the error stop for `number` at `site`. Never returns.
[[noreturn]] void Raise(int number, const Site& site);

// The error number that `call` stopped with, 0 when it ran through: for a
// caller that tells what a stop would be instead of stopping (the checks).
template <typename Call>
int StopOf(const Call& call) {
  try {
    call();
    return 0;
  } catch (const ErrorStop& stop) {
    return stop.number();
  }
}

// The other ends of a run unwind the same way, so that every open file is
// closed on the way out: the normal end (EndProgram), a break typed at a
// prompt, and a stop signal. A stop signal sent from outside (SIGTERM,
// SIGHUP, SIGINT, SIGQUIT) becomes an orderly stop: the handler only records
// it, and the console raises SignalEnd at its next operation or key wait; a
// write to standard output whose reader has gone raises it for SIGPIPE at
// once. The run closes the files and hands the terminal back; the entry then
// ends the process by the same signal.
struct NormalEnd {};
struct BreakEnd {};
struct SignalEnd {
  int signal;
};

}  // namespace corvane
