// Both programs at the edge between the process and the system: started
// with standard descriptors closed, with a reader of standard output that
// goes away in the middle of a run, and with a non-blocking standard output
// whose reader comes late. Whatever the other side does, no file receives a
// byte it should not, and nothing finished is lost.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "faults/fixtures.h"

namespace corvane::faults {
namespace {

using corvane::testing::ScratchDir;

constexpr int kClosed = -1;
constexpr int kHangLimit = 60'000;  // milliseconds

// Starts `program` in `directory` with the test's descriptors `fds` as its
// standard input, output and error; kClosed leaves that one closed.
pid_t Start(const std::string& program, const std::filesystem::path& directory,
            std::array<int, 3> fds) {
  const std::string path = corvane::testing::ProgramPath(program).string();
  const std::string where = directory.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The descriptors are moved
    // out of the way first, so that none is overwritten before it is used.
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = fds[i] == kClosed ? -1 : ::fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) {
      if (fds[i] != kClosed && moved[i] < 0) ::_exit(126);
      if (moved[i] < 0) {
        ::close(i);
      } else if (::dup2(moved[i], i) != i) {
        ::_exit(126);
      }
    }
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    ::_exit(127);
  }
  return pid;
}

struct Ended {
  int status = -1;  // the exit status; -1 when a signal ended the process
  int signal = 0;
};

Ended Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Ended ended;
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

int OpenOrThrow(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open " + path.string() + ": " + std::strerror(errno));
  return fd;
}

std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A normal run of the scenario, redirected: its transcript.
std::string NormalTranscript(const Scenario& scenario) {
  ScratchDir directory;
  WriteFiles(directory.path(), scenario.before);
  const auto run = corvane::testing::RunExecutable(corvane::testing::ProgramPath(scenario.program),
                                                   directory.path(), scenario.answers);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadFiles(directory.path()), scenario.after);
  return run.out;
}

// Each program with standard output, error output, both, or input closed:
// the closed ones behave as /dev/null. The files come out as in a normal
// run, byte for byte; no transcript lands in MAILLIST.DAT, no file's bytes
// are read as answers.
TEST(ClosedStandardDescriptors, BehaveAsDevNull) {
  struct Closed {
    const char* name;
    std::set<int> fds;
  };
  const Closed kCases[] = {
      {"output", {1}}, {"error output", {2}}, {"output and error output", {1, 2}}, {"input", {0}}};
  for (const Scenario& scenario : {AcctconvScenario(), CorvtextScenario()}) {
    const std::string transcript = NormalTranscript(scenario);
    for (const Closed& closed : kCases) {
      SCOPED_TRACE(scenario.program + " with standard " + closed.name + " closed");
      ScratchDir directory;
      ScratchDir io;
      WriteFiles(directory.path(), scenario.before);
      io.Write("answers", scenario.answers);
      const int in = OpenOrThrow(io / "answers", O_RDONLY);
      const int out = OpenOrThrow(io / "out", O_WRONLY | O_CREAT | O_TRUNC);
      const int err = OpenOrThrow(io / "err", O_WRONLY | O_CREAT | O_TRUNC);
      std::array<int, 3> fds = {in, out, err};
      for (const int fd : closed.fds) fds[static_cast<std::size_t>(fd)] = kClosed;
      const Ended ended = Wait(Start(scenario.program, directory.path(), fds));
      ::close(in);
      ::close(out);
      ::close(err);

      if (closed.fds.contains(0)) {
        // No answers at all: the first question stops the run, and nothing
        // is changed.
        EXPECT_EQ(ended.status, 255);
        EXPECT_NE(io.Read("out").find("\r\nInput past end of file in module "), std::string::npos)
            << io.Read("out");
        EXPECT_EQ(ReadFiles(directory.path()), scenario.before);
      } else {
        EXPECT_EQ(ended.status, 0) << "signal " << ended.signal;
        EXPECT_EQ(ReadFiles(directory.path()), scenario.after);
        if (!closed.fds.contains(1)) {
          EXPECT_EQ(io.Read("out"), transcript);
        }
      }
      EXPECT_EQ(io.Read("err"), "");
    }
  }
}

std::string OldScript(int k) {
  return "Script" + std::to_string(k) + ",1,2,3,4,5,rest of script " + std::to_string(k) + "\r\n";
}

constexpr int kScripts = 5;
// The first question of each script, as the transcript shows it.
constexpr char kScriptQuestion[] = "What is the Minimum Security for Current Users to answer this script?? ";

std::string ScriptAnswers(int from, int to) {
  std::string answers;
  for (int k = from; k <= to; ++k) {
    for (int value = 1; value <= 4; ++value) answers += std::to_string(10 * k + value) + "\n";
  }
  return answers;
}

std::size_t Count(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The reader of standard output goes away while the scripts are upgraded
// (acctconv < answers | head, say). The run ends by SIGPIPE, and the
// scripts finished before the stop are in SCRIPTS.DAT, whole, in spite of
// its output buffer.
//
// The answers are given as the run asks for them: the reader goes away
// while the run waits for the first answer of the fourth script, and only
// then gets it, so the stop comes at the first write after it, however fast
// or slow the machine.
TEST(GoneReader, DuringTheScriptUpgradeKeepsTheFinishedScripts) {
  ::signal(SIGPIPE, SIG_IGN);  // the test writes to the run's input
  Scenario scenario = AcctconvScenario();
  std::string scripts;
  for (int k = 1; k <= kScripts; ++k) scripts += OldScript(k);
  scenario.before["SCRIPTS.DAT"] = scripts;
  const std::string head = "\nAB\ny\n";

  // What a complete run makes of the scripts.
  ScratchDir complete;
  WriteFiles(complete.path(), scenario.before);
  const auto run = corvane::testing::RunExecutable(corvane::testing::ProgramPath("acctconv"),
                                                   complete.path(),
                                                   head + ScriptAnswers(1, kScripts) + "\n\n");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string upgraded = complete.Read("SCRIPTS.DAT");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < upgraded.size();) {
    const std::size_t end = upgraded.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(upgraded.substr(at, end + 2 - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kScripts));

  ScratchDir directory;
  WriteFiles(directory.path(), scenario.before);
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = Start("acctconv", directory.path(), {in[0], out[1], out[1]});
  ::close(in[0]);
  ::close(out[1]);

  constexpr int kFinished = 3;
  WriteAllTo(in[1], head + ScriptAnswers(1, kFinished));
  std::string seen;
  char buffer[4096];
  while (Count(seen, kScriptQuestion) < kFinished + 1) {
    // A run that waits for other answers than these would wait for ever:
    // a limit ends the test instead of hanging it.
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, kHangLimit) == 0) {
      ::kill(pid, SIGKILL);
      Wait(pid);
      FAIL() << "the run did not come to the fourth script:\n" << seen;
    }
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "the run ended before the fourth script:\n" << seen;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  WriteAllTo(in[1], ScriptAnswers(kFinished + 1, kFinished + 1));
  ::close(in[1]);
  const Ended ended = Wait(pid);

  EXPECT_EQ(ended.signal, SIGPIPE) << "status " << ended.status;
  EXPECT_EQ(directory.Read("SCRIPTS.BAK"), scripts);
  std::string finished;
  for (int k = 0; k < kFinished; ++k) finished += lines[static_cast<std::size_t>(k)];
  EXPECT_EQ(directory.Read("SCRIPTS.DAT"), finished);
  // The stages before are complete.
  const Files left = ReadFiles(directory.path());
  for (const char* name : {"MAILLIST.DAT", "ACCOUNT.NUM", "MAILNDX.C"}) {
    EXPECT_EQ(left.at(name), scenario.after.at(name)) << name;
  }
}

// Standard output a pipe that its opener left non-blocking, with a reader
// that comes late: the pipe is full before the run starts, so the run's
// first write finds no room. The run waits for the reader; every member is
// numbered, every record written, and the whole transcript arrives.
TEST(NonBlockingOutput, ReadLateLosesNothing) {
  for (const Scenario& scenario : {AcctconvScenario(), CorvtextScenario()}) {
    SCOPED_TRACE(scenario.program);
    const std::string transcript = NormalTranscript(scenario);
    ScratchDir directory;
    ScratchDir io;
    WriteFiles(directory.path(), scenario.before);
    io.Write("answers", scenario.answers);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, '.');
    std::size_t filler = 0;
    for (;;) {
      const ssize_t n = ::write(out[1], block.data(), block.size());
      if (n < 0) {
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        break;
      }
      filler += static_cast<std::size_t>(n);
    }
    const int in = OpenOrThrow(io / "answers", O_RDONLY);
    const pid_t pid = Start(scenario.program, directory.path(), {in, out[1], out[1]});
    ::close(in);
    ::close(out[1]);
    const std::string read = ReadToEnd(out[0]);
    ::close(out[0]);
    const Ended ended = Wait(pid);

    EXPECT_EQ(ended.status, 0) << "signal " << ended.signal;
    EXPECT_EQ(ReadFiles(directory.path()), scenario.after);
    ASSERT_GE(read.size(), filler);
    EXPECT_EQ(read.substr(filler), transcript);
  }
}

}  // namespace
}  // namespace corvane::faults
