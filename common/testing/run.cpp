/*
 * Starts programs as child processes, waits for them under a deadline and collects their exit
 * status and output. Each kind of run is first turned into a Launch; Start forks a Child from it,
 * WaitForOne watches the children through their pidfds and kills the late ones, and Reap takes the
 * status and reads the output files. RunLaunches drives that cycle for whole runs, while
 * RunningProgram holds one Child and leaves the waiting to the test. A Child's pid is positive
 * exactly while the process is still to be reaped, and its destructor relies on that.
 */
#include "common/testing/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/testing/nobody.h"

extern char** environ;

namespace corvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The message is taken from errno, so call this before anything else can change it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The status of a child that could not drop root's privileges.
constexpr int kNotDropped = 125;

// What to start. Unless the test gives descriptors of its own, input and
// output go through memory files, which never fill up the way a pipe does: a
// run that the test does not read meanwhile (one stopped by a signal, say)
// can write all it likes.
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path directory;
  std::optional<std::string_view> input;  // nullopt: /dev/null
  std::vector<std::string> environment;   // added to the test's own
  bool unprivileged = false;
  std::vector<gid_t> groups;  // of the unprivileged run, besides nobody's own
  bool joinOutput = false;  // standard error into the same file as standard output
  // When these are set, `input` and `joinOutput` have no effect and nothing is captured.
  std::optional<std::array<int, 3>> descriptors;  // the test's own, in place of the above
  std::chrono::milliseconds limit = kRunLimit;
  std::vector<int> ignoredSignals;  // ignored when the program starts
  std::optional<std::uint64_t> fileSizeLimit;
};

// What came of a Launch. `status` stays -1 when a signal ended the process; `err` stays empty when
// the streams were joined, and both texts do when the test gave its own descriptors.
struct Ended {
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

int MemoryFile(const char* name, std::string_view bytes) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  WriteAll(fd, bytes);
  // The child's copy shares this file offset, so without the rewind the program would start
  // reading behind the input and see an empty stream.
  if (::lseek(fd, 0, SEEK_SET) != 0) Fail("lseek");
  return fd;
}

// The offset is shared with the ended run and stands wherever that left it, so the file is rewound
// before it is read.
std::string ReadAll(int fd) {
  std::string bytes;
  if (::lseek(fd, 0, SEEK_SET) != 0) Fail("lseek");
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("reading a memory file");
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A started process: its id, a descriptor that becomes readable when it
// ends, its output files and its deadline.
struct RunningProgram::Child {
  // Set back to -1 once reaped.
  pid_t pid = -1;
  int pidfd = -1;
  int out = -1;
  int err = -1;  // -1 when joined with `out`
  Clock::time_point deadline;
  bool killed = false;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {  // never waited for: it goes with its holder
      ::kill(pid, SIGKILL);
      // Collects the killed child so that no zombie is left. SIGKILL ends a stopped process too,
      // so this wait comes to an end.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    CloseFd(pidfd);
    CloseFd(out);
    CloseFd(err);
  }
};

namespace {

using Child = RunningProgram::Child;

// In the child after fork: only async-signal-safe calls until exec. The
// descriptors are moved out of the way first, so that none is overwritten
// before it is used.
[[noreturn]] void BecomeProgram(const Launch& launch, std::array<int, 3> fds, char* const* argv,
                                char* const* envp) {
  ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
  // Comes after the SIGPIPE reset, so a launch that lists SIGPIPE itself still starts with it
  // ignored.
  for (const int ignored : launch.ignoredSignals) ::signal(ignored, SIG_IGN);
  // Exit status 126 stands for a preparation step that failed in the child and 127 for a failed
  // exec; the parent sees either as the status of the run.
  if (launch.fileSizeLimit) {
    const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  // Copies numbered 10 or higher cannot be hit by the dup2 calls below. With fds {4, 0, 5}, a
  // direct dup2(4, 0) would destroy the descriptor meant for output before its turn came.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = fds[i] == kClosed ? kClosed : ::fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    if (fds[i] != kClosed && moved[i] < 0) ::_exit(126);
  }
  // dup2 gives a copy without close-on-exec, so 0 to 2 survive the exec while the moved copies
  // close themselves.
  for (int i = 0; i < 3; ++i) {
    if (moved[i] == kClosed) {
      ::close(i);
    } else if (::dup2(moved[i], i) != i) {
      ::_exit(126);
    }
  }
  // Comes after the descriptors are in place, because the failure message must reach the run's own
  // standard error, where RunUnprivileged looks for it. It comes before chdir so that the
  // directory's permissions are tested against nobody.
  if (launch.unprivileged && !DropToNobody(launch.groups.data(), launch.groups.size())) {
    ::_exit(kNotDropped);
  }
  // From here on a relative program path would be looked up in the run's directory.
  if (::chdir(launch.directory.c_str()) != 0) ::_exit(126);
  ::execve(launch.program.c_str(), argv, envp);
  ::_exit(127);
}

// Everything that allocates is done before the fork, since the child may then make only
// async-signal-safe calls. The Child exists from the start, so a throw on the way closes its files
// and kills a process already started.
std::unique_ptr<Child> Start(const Launch& launch) {
  auto child = std::make_unique<Child>();
  int in = -1;
  std::array<int, 3> fds{};
  if (launch.descriptors) {
    fds = *launch.descriptors;
  } else {
    in = launch.input ? MemoryFile("input", *launch.input) : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail("open /dev/null");
    child->out = MemoryFile("output", "");
    if (!launch.joinOutput) child->err = MemoryFile("errors", "");
    fds = {in, child->out, child->err >= 0 ? child->err : child->out};
  }

  // argv points into these strings, so the list is complete before any pointer is taken: a growing
  // vector would move them.
  std::vector<std::string> words{launch.program.string()};
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  child->pid = ::fork();
  if (child->pid < 0) {
    if (in >= 0) ::close(in);
    Fail("fork");
  }
  // Does not return, so the child runs none of the parent's code below.
  if (child->pid == 0) BecomeProgram(launch, fds, argv.data(), envp.data());
  if (in >= 0) ::close(in);
  // The limit counts from the start of this process, not from the time a launch spent waiting for
  // its turn in RunLaunches.
  child->deadline = Clock::now() + launch.limit;
  // Works even if the child has already ended: until Reap waits for it, its process id cannot be
  // given to another process.
  child->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
  if (child->pidfd < 0) Fail("pidfd_open");  // the child goes with `child`
  return child;
}

// Reaps an ended child and takes what it wrote.
Ended Reap(Child& child) {
  int waitStatus = 0;
  while (::waitpid(child.pid, &waitStatus, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  // Keeps the destructor from signalling a process id that the system may have handed out again.
  child.pid = -1;
  Ended ended;
  if (WIFEXITED(waitStatus)) ended.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) ended.signal = WTERMSIG(waitStatus);
  if (child.out >= 0) ended.out = ReadAll(child.out);
  if (child.err >= 0) ended.err = ReadAll(child.err);
  return ended;
}

// Waits until one of `children` has ended and gives its index; kills those
// past their deadline on the way.
std::size_t WaitForOne(const std::vector<Child*>& children) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    Clock::time_point soonest = Clock::time_point::max();
    std::vector<pollfd> fds;
    for (Child* child : children) {
      if (!child->killed && now >= child->deadline) {
        ::kill(child->pid, SIGKILL);
        // A killed child stays in the poll list, since its end still has to be seen, but its
        // deadline no longer counts.
        child->killed = true;
      }
      if (!child->killed) soonest = std::min(soonest, child->deadline);
      fds.push_back({child->pidfd, POLLIN, 0});
    }
    // Without a pending deadline, when all of them have been killed, poll waits as long as it
    // takes.
    int timeout = -1;
    if (soonest != Clock::time_point::max()) {
      // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and poll would spin
      // until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - now);
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) Fail("poll");
    // After a timeout or an interrupted poll nothing is looked at, and the loop starts over with a
    // fresh time.
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents != 0) return i;
    }
  }
}

// Runs the launches to their ends, at most `parallel` at a time.
std::vector<Ended> RunLaunches(const std::vector<Launch>& launches, unsigned parallel) {
  // hardware_concurrency may give 0. At least one slot is needed, or nothing would start and
  // WaitForOne would wait on an empty list for good.
  if (parallel == 0) parallel = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Ended> ended(launches.size());
  std::vector<std::unique_ptr<Child>> running;
  std::vector<std::size_t> indexes;  // of the running ones, in `launches`
  std::size_t next = 0;
  while (next < launches.size() || !running.empty()) {
    while (next < launches.size() && running.size() < parallel) {
      running.push_back(Start(launches[next]));
      indexes.push_back(next++);
    }
    std::vector<Child*> children;
    for (const auto& child : running) children.push_back(child.get());
    const std::size_t one = WaitForOne(children);
    // Results go by the launch's place, not by the order of ending. With three launches two at a
    // time, if number 1 ends first it fills ended[1], `indexes` becomes {0}, and then {0, 2} once
    // the last one starts.
    ended[indexes[one]] = Reap(*running[one]);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(one));
    indexes.erase(indexes.begin() + static_cast<std::ptrdiff_t>(one));
  }
  return ended;
}

Launch LaunchOf(const ProgramRun& run) {
  Launch launch;
  launch.program = ProgramPath(run.program);
  launch.arguments = run.arguments;
  launch.directory = run.directory;
  // Only a view of the run's input, so the run must stay unchanged until Start has copied it into
  // a memory file.
  launch.input = run.input;
  launch.environment = run.environment;
  // Both streams then share one file offset, so their pieces line up in the order written instead
  // of overwriting each other.
  launch.joinOutput = true;
  launch.descriptors = run.descriptors;
  launch.limit = run.limit;
  launch.ignoredSignals = run.ignoredSignals;
  launch.fileSizeLimit = run.fileSizeLimit;
  return launch;
}

void Fill(ProgramRun& run, Ended ended) {
  run.status = ended.status;
  run.signal = ended.signal;
  run.output = std::move(ended.out);
}

Launch LaunchOf(const std::filesystem::path& program, const std::filesystem::path& workdir,
                std::optional<std::string_view> input, const std::vector<std::string>& arguments) {
  Launch launch;
  launch.program = program;
  launch.arguments = arguments;
  launch.directory = workdir;
  launch.input = input;
  return launch;
}

RunResult Run(Launch launch) {
  Ended ended = std::move(RunLaunches({launch}, 1).front());
  return RunResult{ended.status, ended.signal, std::move(ended.out), std::move(ended.err)};
}

}  // namespace

RunResult RunExecutable(const std::filesystem::path& program, const std::filesystem::path& workdir,
                        std::optional<std::string_view> input,
                        const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  Launch launch = LaunchOf(program, workdir, input, arguments);
  launch.limit = limit;
  return Run(launch);
}

std::optional<RunResult> RunUnprivileged(const std::filesystem::path& program,
                                         const std::filesystem::path& workdir,
                                         std::optional<std::string_view> input,
                                         const std::vector<std::string>& arguments,
                                         const std::vector<gid_t>& groups) {
  Launch launch = LaunchOf(program, workdir, input, arguments);
  launch.unprivileged = true;
  launch.groups = groups;
  RunResult result = Run(launch);
  // The program could exit with 125 of its own accord, so the exact message on standard error must
  // be there as well.
  if (::geteuid() == 0 && result.status == kNotDropped && result.err == kNotDroppedMessage) {
    return std::nullopt;
  }
  return result;
}

void GiveToUnprivileged(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  auto give = [](const std::filesystem::path& one) {
    // lchown changes a symbolic link itself and leaves the file it points to alone.
    if (::lchown(one.c_str(), kNobody, kNoGroup) != 0) Fail("chown " + one.string());
  };
  give(path);
  if (!std::filesystem::is_directory(path)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) give(entry.path());
}

// An absolute `name` replaces the directory when the paths are joined, so ProgramRun::program may
// also be a full path. The variable must be set even then.
std::filesystem::path ProgramPath(std::string_view name) {
  const char* dir = std::getenv("CORVANE_BIN_DIR");
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("CORVANE_BIN_DIR is not set");
  // Absolute, because the program starts in a working directory of its own.
  return std::filesystem::absolute(std::filesystem::path(dir) / name);
}

void RunAll(std::vector<ProgramRun>& runs, unsigned parallel) {
  std::vector<Launch> launches;
  for (const ProgramRun& run : runs) launches.push_back(LaunchOf(run));
  std::vector<Ended> ended = RunLaunches(launches, parallel);
  for (std::size_t i = 0; i < runs.size(); ++i) Fill(runs[i], std::move(ended[i]));
}

void RunOne(ProgramRun& run) {
  std::vector<ProgramRun> runs{run};
  RunAll(runs, 1);
  run = std::move(runs.front());
}

// Keeps a reference, so `run` must outlive this object. The old status and signal are cleared only
// after a successful start; the old output stays until Wait replaces it.
RunningProgram::RunningProgram(ProgramRun& run) : run_(run), child_(Start(LaunchOf(run))) {
  run_.status = -1;
  run_.signal = 0;
}

// Defined here because unique_ptr needs the complete Child to delete it.
RunningProgram::~RunningProgram() = default;

int RunningProgram::pid() const { return child_->pid; }

bool RunningProgram::ReadUntil(int fd, std::string& seen,
                               const std::function<bool(const std::string&)>& done) {
  char buffer[4096];
  // Tested before the first read, so bytes left in `seen` by an earlier call can be enough. A read
  // may also bring in more than `done` asked for; the surplus stays in `seen`.
  while (!done(seen)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(child_->deadline - Clock::now());
    // Running out of time only ends the reading; the process is killed by Wait or by the
    // destructor.
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) Fail("poll");
    if (polled == 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("reading from a run");
    if (n == 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::string RunningProgram::ReadToEnd(int fd) {
  std::string bytes;
  // The stream ends only when every write end is closed, the test's own copy included; otherwise
  // this lasts until the limit.
  ReadUntil(fd, bytes, [](const std::string&) { return false; });
  return bytes;
}

bool RunningProgram::Ended() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by Wait. While it still runs, waitid also returns 0 but
  // leaves si_pid at 0, hence the second test.
  return ::waitid(P_PID, static_cast<id_t>(child_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child_->pid;
}

void RunningProgram::WaitUntilInPollOrEnded() {
  // Returns without saying which condition was met, so a caller that needs to know must ask.
  while (!WaitsInPoll(child_->pid) && !Ended() && Clock::now() < child_->deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void RunningProgram::Wait() {
  // Already reaped, so a second call changes nothing.
  if (child_->pid < 0) return;
  WaitForOne({child_.get()});
  Fill(run_, Reap(*child_));
}

Pipe::Pipe() {
  // Close-on-exec matters for more than tidiness: a write end inherited by some other run would
  // hold off the end of the stream.
  if (::pipe2(ends_, O_CLOEXEC) != 0) Fail("pipe");
}

Pipe::~Pipe() {
  CloseRead();
  CloseWrite();
}

void Pipe::Close(int& end) {
  if (end != kClosed) ::close(end);
  end = kClosed;
}

int OpenDescriptor(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open " + path.string());
  return fd;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure, since repeating it could loop forever. A short write
    // just goes on: 4 of 10 bytes taken leaves 6 for the next round.
    if (n <= 0) Fail("write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// On a blocking descriptor the last write would hang instead of giving EAGAIN. An empty pipe with
// room for 65536 bytes takes 16 blocks, and the 17th write ends the loop.
std::size_t FillPipe(int fd) {
  const std::string block(4096, '.');  // a whole page: a full pipe has no room left for any
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return filled;
    if (n <= 0) Fail("filling a pipe");
    filled += static_cast<std::size_t>(n);
  }
}

bool WaitsInPoll(pid_t pid, pid_t thread) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" +
                   std::to_string(thread != 0 ? thread : pid) + "/syscall");
  // Stays -1 if the file cannot be opened, as when the thread is gone. A thread on a processor
  // shows the word "running", which does not parse and gives 0, on x86-64 the number of read; both
  // come out as not waiting.
  long number = -1;
  in >> number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  // Architectures without a poll system call, such as arm64, carry out poll() through ppoll.
  return number == SYS_ppoll;
}

}  // namespace corvane::testing
