#include "common/testing/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "common/testing/scratch.h"

namespace corvane::testing {
namespace {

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
