#include "common/testing/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "common/testing/scratch.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

RunResult Shell(const std::string& script, std::optional<std::string_view> input = std::nullopt,
                const std::filesystem::path& workdir = "/") {
  return RunExecutable("/bin/sh", workdir, input, {"-c", script});
}

TEST(RunExecutable, ReportsExitStatusOrSignal) {
  EXPECT_EQ(Shell("exit 0").status, 0);
  EXPECT_EQ(Shell("exit 255").status, 255);
  const RunResult killed = Shell("kill -TERM $$");
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.signal, SIGTERM);
}

TEST(RunExecutable, RunsInTheGivenDirectory) {
  ScratchDir dir;
  dir.Write("HERE.TXT", "x");
  const RunResult result = Shell("ls; pwd -P", std::nullopt, dir.path());
  EXPECT_EQ(result.out, "HERE.TXT\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunExecutable, KeepsStandardOutputAndErrorApart) {
  const RunResult result = Shell("printf 'to out'; printf 'to err' >&2");
  EXPECT_EQ(result.out, "to out");
  EXPECT_EQ(result.err, "to err");
}

TEST(RunExecutable, GivesInputBytesExactlyOrDevNull) {
  const std::string bytes("a\r\nb\0c\x1a\xff", 8);
  EXPECT_EQ(Shell("cat", bytes).out, bytes);
  EXPECT_EQ(Shell("cat", "").out, "");
  EXPECT_EQ(Shell("cat").out, "");
  EXPECT_EQ(Shell("readlink /proc/self/fd/0").out, "/dev/null\n");
}

// Far more than a pipe holds in either direction: the runner must read while
// it writes, or both sides wait for ever.
TEST(RunExecutable, MovesLargeInputAndOutputTogether) {
  std::string bytes(4 << 20, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 1000) bytes[i] = static_cast<char>(i / 1000);
  const RunResult result = Shell("cat; cat /dev/zero | head -c 1000000 >&2", bytes);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, bytes);
  EXPECT_EQ(result.err, std::string(1000000, '\0'));
}

// A program that ends without reading its input must not take the test
// process down with SIGPIPE.
TEST(RunExecutable, SurvivesAProgramThatLeavesItsInputUnread) {
  const RunResult result = Shell("exit 7", std::string(1 << 20, 'x'));
  EXPECT_EQ(result.status, 7);
}

// A run past its limit is killed, so that a hanging program fails its test.
TEST(RunExecutable, KillsARunPastItsLimit) {
  const RunResult result =
      RunExecutable("/bin/sh", "/", std::nullopt, {"-c", "echo started; exec sleep 600"}, 200ms);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.out, "started\n");
}

// Runs side by side, each with its own directory, input and environment,
// output and errors in the order written; one that hangs is killed at its
// limit while the others end normally.
TEST(RunAll, GivesEachRunItsOwnResult) {
  ScratchDir dir;
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directory(bin);
  dir.Write("bin/show", "#!/bin/sh\necho \"$(cat) in $(basename \"$PWD\") $SHOWN\"; echo err >&2; exit 3\n");
  dir.Write("bin/hang", "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(bin / "show", std::filesystem::perms(0755));
  std::filesystem::permissions(bin / "hang", std::filesystem::perms(0755));

  std::vector<ProgramRun> runs;
  for (const char* name : {"one", "two", "three"}) {
    std::filesystem::create_directory(dir / name);
    ProgramRun run;
    run.program = (bin / "show").string();
    run.directory = dir / name;
    run.input = std::string("input of ") + name;
    run.environment = {std::string("SHOWN=") + name};
    runs.push_back(run);
  }
  ProgramRun hang;
  hang.program = (bin / "hang").string();
  hang.directory = dir.path();
  hang.limit = 200ms;
  runs.insert(runs.begin() + 1, hang);
  RunAll(runs, 2);

  const std::vector<std::string> names = {"one", "", "two", "three"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i == 1) {
      EXPECT_EQ(runs[i].signal, SIGKILL);
      continue;
    }
    EXPECT_EQ(runs[i].status, 3) << names[i];
    EXPECT_EQ(runs[i].output, "input of " + names[i] + " in " + names[i] + " " + names[i] + "\nerr\n");
  }
}

// A started run can be acted on (here stopped and ended by a signal) and
// waited for later.
TEST(RunningProgram, StartsNowAndIsWaitedForLater) {
  ScratchDir dir;
  dir.Write("wait", "#!/bin/sh\necho waiting; exec sleep 600\n");
  std::filesystem::permissions(dir / "wait", std::filesystem::perms(0755));
  ProgramRun run;
  run.program = (dir / "wait").string();
  run.directory = dir.path();
  RunningProgram program(run);
  ASSERT_GT(program.pid(), 0);
  EXPECT_EQ(run.signal, 0);
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  program.Wait();
  EXPECT_EQ(run.signal, SIGTERM);
}

// A run on the test's own descriptors: the test plays the other end of a
// pipe for input and one for output, standard error is closed, and the
// test's own standard descriptors are not the run's.
TEST(RunningProgram, TakesTheTestsDescriptors) {
  ScratchDir dir;
  dir.Write("echo", "#!/bin/sh\necho \"$1\"; read line; echo \"got $line\"\n"
                    "[ -e /dev/fd/2 ] && echo error open || echo error closed\n");
  std::filesystem::permissions(dir / "echo", std::filesystem::perms(0755));
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ProgramRun run;
  run.program = (dir / "echo").string();
  run.directory = dir.path();
  run.arguments = {"asking"};
  run.descriptors = {in[0], out[1], kClosed};
  RunningProgram program(run);
  ::close(in[0]);
  ::close(out[1]);
  std::string seen;
  EXPECT_TRUE(program.ReadUntil(out[0], seen, [](const std::string& text) { return text == "asking\n"; }));
  WriteAll(in[1], "an answer\n");
  ::close(in[1]);
  EXPECT_EQ(program.ReadToEnd(out[0]), "got an answer\nerror closed\n");
  ::close(out[0]);
  program.Wait();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
}

// Reading from a run that writes nothing ends at the run's limit.
TEST(RunningProgram, ReadsNoLongerThanTheRunsLimit) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ProgramRun run;
  run.program = "/bin/sleep";
  run.directory = "/";
  run.arguments = {"600"};
  run.descriptors = {kClosed, out[1], out[1]};
  run.limit = 200ms;
  RunningProgram program(run);
  ::close(out[1]);
  std::string seen;
  EXPECT_FALSE(program.ReadUntil(out[0], seen, [](const std::string& text) { return !text.empty(); }));
  ::close(out[0]);
  program.Wait();
  EXPECT_EQ(run.signal, SIGKILL);
}

TEST(RunUnprivileged, RunsRootsProgramAsNobodyWithoutGroups) {
  ScratchDir dir;
  GiveToUnprivileged(dir.path());
  const auto run = RunUnprivileged("/bin/sh", dir.path(), std::nullopt,
                                   {"-c", "id -u; id -G; touch MINE"});
  if (!run) GTEST_SKIP() << "root's privileges cannot be dropped here";
  if (::geteuid() == 0) {
    EXPECT_EQ(run->out, "65534\n65534\n");
  } else {
    EXPECT_EQ(run->out.substr(0, run->out.find('\n')), std::to_string(::geteuid()));
  }
  EXPECT_TRUE(dir.Exists("MINE"));  // the directory belongs to the user it ran as
}

}  // namespace
}  // namespace corvane::testing
