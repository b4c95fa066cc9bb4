// Error numbers, their messages, and the one way a run stops on an error.
//
// No operation returns an error to its caller: it raises an ErrorStop, which
// unwinds to the program's entry (RunProgram in console.h). The stop carries
// the call site of the operation the stage called, so that the address shown
// by the error stop names the stage's line, not a line inside the library.
// Every operation that a stage calls therefore takes a defaulted
// std::source_location and passes it down.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>

namespace corvane {

enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kSubscriptOutOfRange = 9,
  kOutOfStringSpace = 14,
  kStringFormulaTooComplex = 16,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIOError = 57,
  kFileAlreadyExists = 58,
  kBadRecordLength = 59,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kFeatureUnavailable = 73,
  kRenameAcrossDisks = 74,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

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

// The normal end of a run (EndProgram) and a break typed at a prompt also
// unwind to the entry, so that every open file is closed on the way out.
struct NormalEnd {};
struct BreakEnd {};

}  // namespace corvane

namespace corvane {
// A termination signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) sent from outside
// becomes an orderly stop: the handler only records it, and the console
// raises this at its next operation or key wait. The entry closes the files,
// restores the terminal and ends the process by the same signal.
struct SignalEnd {
  int signal;
};
}  // namespace corvane
