// Runs the real executables, many at once: each run in its own directory,
// with its answers as standard input (not a terminal) and its standard
// output and error collected.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

struct ProgramRun {
  std::string program;               // an executable of the build (ProgramPath)
  std::filesystem::path directory;   // the current directory of the run
  std::string input;                 // standard input, whole
  std::vector<std::string> environment;  // "NAME=value" added to the test's own
  // What happened.
  int status = -1;  // the exit status, or -1 when a signal ended the run
  int signal = 0;   // the signal that ended it
  std::string output;  // standard output and standard error, in order
};

// Runs every run to its end, at most `parallel` at a time (0: one per
// processor).
void RunAll(std::vector<ProgramRun>& runs, unsigned parallel = 0);

// One run, on its own.
void RunOne(ProgramRun& run);

// One run started now and waited for later, for tests that act on the
// running process (stop it, send it a signal).
class RunningProgram {
 public:
  explicit RunningProgram(ProgramRun& run);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  // Waits for the end and fills in the run's results.
  void Wait();

 private:
  ProgramRun& run_;
  int pid_ = -1;
  int output_ = -1;
};

}  // namespace corvane::testing
