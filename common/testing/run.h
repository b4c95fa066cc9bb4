// Runs real executables the way a sysop's script would: in a given working
// directory, with given bytes (or /dev/null) on standard input, capturing
// what they write; or, for the tests that play the other end of its
// streams, with standard descriptors of the test's choosing (pipes, files, a
// terminal, or closed). One run or many at once; every run has a time
// limit, so that a hanging program fails its test instead of stalling the
// suite.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

// The longest a run may take unless its caller says otherwise. A run still
// going at its limit is killed, and SIGKILL shows in its result.
inline constexpr std::chrono::milliseconds kRunLimit = std::chrono::minutes(2);

struct RunResult {
  int status = -1;  // the exit status; -1 when a signal ended the process
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs `program` with `arguments` in `workdir`. `input` is its standard
// input, whole; std::nullopt gives it /dev/null.
RunResult RunExecutable(const std::filesystem::path& program, const std::filesystem::path& workdir,
                        std::optional<std::string_view> input = std::nullopt,
                        const std::vector<std::string>& arguments = {},
                        std::chrono::milliseconds limit = kRunLimit);

// As RunExecutable, but when the caller is root the program runs as nobody
// (user and group 65534, supplementary groups only those in `groups`), so
// that permission bits refuse what they say. Nothing when root's privileges
// cannot be dropped (a user namespace without that account, say). A caller
// that is not root runs the program as itself.
std::optional<RunResult> RunUnprivileged(const std::filesystem::path& program,
                                         const std::filesystem::path& workdir,
                                         std::optional<std::string_view> input = std::nullopt,
                                         const std::vector<std::string>& arguments = {},
                                         const std::vector<gid_t>& groups = {});

// When the caller is root, gives `path` and everything under it to nobody,
// the account RunUnprivileged runs as; nothing otherwise.
void GiveToUnprivileged(const std::filesystem::path& path);

// The built executable `name` (acctconv, corvtext) in the directory named by
// CORVANE_BIN_DIR.
std::filesystem::path ProgramPath(std::string_view name);

// In place of a descriptor in ProgramRun::descriptors: that standard
// descriptor is left closed.
inline constexpr int kClosed = -1;

// A run of a built executable with its answers as standard input (not a
// terminal), and what came of it.
struct ProgramRun {
  std::string program;               // an executable of the build (ProgramPath), or a path
  std::filesystem::path directory;   // the current directory of the run
  std::vector<std::string> arguments;  // after the program's name
  std::string input;                 // standard input, whole
  std::vector<std::string> environment;  // "NAME=value" added to the test's own
  // The test's own descriptors as standard input, output and error (kClosed
  // for one left closed), in place of `input` and the captured `output`.
  // The run gets copies; the test keeps its own and closes them.
  std::optional<std::array<int, 3>> descriptors;
  std::chrono::milliseconds limit = kRunLimit;
  // Signals the run starts with ignored, as nohup or a shell's background
  // job leaves them (the test's own ignored SIGPIPE is not passed on).
  std::vector<int> ignoredSignals;
  // The largest file the run may write (RLIMIT_FSIZE), as `ulimit -f` sets
  // it; none when not given.
  std::optional<std::uint64_t> fileSizeLimit;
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
// running process (stop it, send it a signal) or play the other end of its
// streams.
class RunningProgram {
 public:
  explicit RunningProgram(ProgramRun& run);
  ~RunningProgram();  // kills a run not waited for
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const;
  // Reads from `fd` (the test's end of a pipe from the run) into `seen`
  // until `done` holds for what was seen; false at the end of the stream, or
  // when the run's limit comes first.
  bool ReadUntil(int fd, std::string& seen, const std::function<bool(const std::string&)>& done);
  // All that comes from `fd` until the end of the stream (or the limit).
  std::string ReadToEnd(int fd);
  // Whether the run has ended (it is still to be waited for).
  bool Ended() const;
  // Waits until the run waits in poll (for room to write, or for input) or
  // has ended, at most until the run's limit: the test acts on the stream
  // only once the code under test has met it full or empty.
  void WaitUntilInPollOrEnded();
  // Waits for the end (at most the run's limit) and fills in its results.
  void Wait();

  struct Child;  // the started process, as the runner keeps it

 private:
  ProgramRun& run_;
  std::unique_ptr<Child> child_;
};

// A pipe of the test's, its ends close-on-exec, for a run to have one end
// of (ProgramRun::descriptors) while the test plays the other. Whatever end
// is still open when it goes is closed, so that a failed assertion leaves
// none behind; Close closes one sooner (the run's end once the run has its
// copy, or the test's when the reader goes away or the input ends).
class Pipe {
 public:
  Pipe();  // throws on failure
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read() const { return ends_[0]; }
  int write() const { return ends_[1]; }
  void CloseRead() { Close(ends_[0]); }
  void CloseWrite() { Close(ends_[1]); }

 private:
  static void Close(int& end);
  int ends_[2] = {kClosed, kClosed};
};

// The test's side of a run's descriptors: opens `path` with `flags`
// (O_CLOEXEC added, mode 0644 for a new file), and writes all of `bytes` to
// `fd`. Both throw on failure.
int OpenDescriptor(const std::filesystem::path& path, int flags);
void WriteAll(int fd, std::string_view bytes);
// Fills the non-blocking pipe `fd` with dots until it has no room left, so
// that the next write to it finds none; gives how many went in.
std::size_t FillPipe(int fd);
// Whether thread `thread` of process `pid` (its main thread when 0) waits in
// poll, as /proc shows the system call it is in: the other end of a stream
// acts only once the code under test has met the stream empty or full.
bool WaitsInPoll(pid_t pid, pid_t thread = 0);

}  // namespace corvane::testing
