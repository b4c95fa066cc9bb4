// Both programs at the edge between the process and the system: started
// with standard descriptors closed, with a reader of standard output that
// goes away in the middle of a run, and with a non-blocking standard output
// whose reader comes late. Whatever the other side does, no file receives a
// byte it should not, and nothing finished is lost.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/tmux.h"
#include "common/testing/faults_fixture.h"

namespace corvane::faults {
namespace {

using corvane::testing::kClosed;
using corvane::testing::OpenDescriptor;
using corvane::testing::Pipe;
using corvane::testing::ProgramRun;
using corvane::testing::RunningProgram;
using corvane::testing::ScratchDir;
using corvane::testing::WriteAll;

// A run of `program` in `directory` on the test's descriptors.
ProgramRun OnDescriptors(const std::string& program, const std::filesystem::path& directory,
                         std::array<int, 3> fds) {
  ProgramRun run;
  run.program = program;
  run.directory = directory;
  run.descriptors = fds;
  return run;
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
      const int in = OpenDescriptor(io / "answers", O_RDONLY);
      const int out = OpenDescriptor(io / "out", O_WRONLY | O_CREAT | O_TRUNC);
      const int err = OpenDescriptor(io / "err", O_WRONLY | O_CREAT | O_TRUNC);
      std::array<int, 3> fds = {in, out, err};
      for (const int fd : closed.fds) fds[static_cast<std::size_t>(fd)] = kClosed;
      ProgramRun run = OnDescriptors(scenario.program, directory.path(), fds);
      corvane::testing::RunOne(run);
      ::close(in);
      ::close(out);
      ::close(err);

      if (closed.fds.contains(0)) {
        // No answers at all: the first question stops the run, and nothing
        // is changed.
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(io.Read("out").find("\r\nInput past end of file in module "), std::string::npos)
            << io.Read("out");
        EXPECT_EQ(ReadFiles(directory.path()), scenario.before);
      } else {
        EXPECT_EQ(run.status, 0) << "signal " << run.signal;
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

std::string ScriptAnswers(int from, int to) {
  std::string answers;
  for (int k = from; k <= to; ++k) {
    for (int value = 1; value <= 4; ++value) answers += std::to_string(10 * k + value) + "\n";
  }
  return answers;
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
  Pipe in;
  Pipe out;
  ProgramRun piped = OnDescriptors("acctconv", directory.path(), {in.read(), out.write(), out.write()});
  RunningProgram running(piped);
  in.CloseRead();
  out.CloseWrite();

  constexpr int kFinished = 3;
  WriteAll(in.write(), head + ScriptAnswers(1, kFinished));
  std::string seen;
  ASSERT_TRUE(running.ReadUntil(out.read(), seen, [](const std::string& text) {
    return Count(text, kScriptQuestion) == kFinished + 1;
  })) << "the run did not come to the fourth script:\n" << seen;  // the run goes with `running`
  out.CloseRead();
  WriteAll(in.write(), ScriptAnswers(kFinished + 1, kFinished + 1));
  in.CloseWrite();
  running.Wait();

  EXPECT_EQ(piped.signal, SIGPIPE) << "status " << piped.status;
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

// The keyboard on a terminal and standard output a pipe (corvtext | head,
// say), whose reader goes away after the first question: the answer typed
// then ends the run by SIGPIPE at its next write, and the terminal gets its
// modes back. The reader's end is a named pipe, so that the test knows when
// it has gone before it types.
TEST(GoneReader, WithTheKeyboardOnATerminalGivesTheTerminalBack) {
  const Scenario scenario = CorvtextScenario();
  ScratchDir directory;
  WriteFiles(directory.path(), scenario.before);
  corvane::testing::TmuxOptions options;
  options.directory = directory.path();
  options.before =
      "mkfifo \"$S/out\"\n"
      "(head -c 1 < \"$S/out\" > \"$S/seen\"; touch \"$S/gone\") &\n"
      "exec > \"$S/out\"";
  corvane::testing::TmuxSession tmux({corvane::testing::ProgramPath("corvtext").string()}, options);
  const std::filesystem::path gone = tmux.Directory() / "gone";
  const auto limit = std::chrono::steady_clock::now() + corvane::testing::TmuxSession::kDeadline;
  while (!std::filesystem::exists(gone) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(gone)) << tmux.Screen();
  tmux.Type("notes.txt");
  tmux.Press({"Enter"});

  const auto status = tmux.WaitForExit();
  ASSERT_TRUE(status.has_value()) << tmux.Screen();
  EXPECT_EQ(*status, 128 + SIGPIPE);
  EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
  EXPECT_EQ(ReadFiles(directory.path()), scenario.before);
}

// The reader of standard output gone before the run starts, and SIGPIPE
// ignored by whoever started the program: the signal stays ignored, and
// the run stops as it would by it, at its first write, before any file is
// changed, with the status a shell shows for SIGPIPE.
TEST(GoneReader, WithSigpipeIgnoredStopsTheSameWay) {
  for (const Scenario& scenario : {AcctconvScenario(), CorvtextScenario()}) {
    SCOPED_TRACE(scenario.program);
    ScratchDir directory;
    ScratchDir io;
    WriteFiles(directory.path(), scenario.before);
    io.Write("answers", scenario.answers);
    Pipe out;
    out.CloseRead();
    const int in = OpenDescriptor(io / "answers", O_RDONLY);
    ProgramRun run = OnDescriptors(scenario.program, directory.path(), {in, out.write(), out.write()});
    run.ignoredSignals = {SIGPIPE};
    corvane::testing::RunOne(run);
    ::close(in);
    out.CloseWrite();

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 128 + SIGPIPE);
    EXPECT_EQ(ReadFiles(directory.path()), scenario.before);
  }
}

// Standard output a pipe that its opener left non-blocking, with a reader
// that comes late: the pipe is full before the run starts, so the run's
// first write finds no room, and the test reads only once the run waits for
// room (or, wrongly, has ended). The run waits for the reader; every member
// is numbered, every record written, and the whole transcript arrives.
TEST(NonBlockingOutput, ReadLateLosesNothing) {
  for (const Scenario& scenario : {AcctconvScenario(), CorvtextScenario()}) {
    SCOPED_TRACE(scenario.program);
    const std::string transcript = NormalTranscript(scenario);
    ScratchDir directory;
    ScratchDir io;
    WriteFiles(directory.path(), scenario.before);
    io.Write("answers", scenario.answers);
    Pipe out;
    ASSERT_EQ(::fcntl(out.write(), F_SETFL, O_NONBLOCK), 0);
    const std::size_t filler = corvane::testing::FillPipe(out.write());
    const int in = OpenDescriptor(io / "answers", O_RDONLY);
    ProgramRun run = OnDescriptors(scenario.program, directory.path(), {in, out.write(), out.write()});
    RunningProgram running(run);
    ::close(in);
    out.CloseWrite();
    running.WaitUntilInPollOrEnded();
    const std::string read = running.ReadToEnd(out.read());
    out.CloseRead();
    running.Wait();

    EXPECT_EQ(run.status, 0) << "signal " << run.signal;
    EXPECT_EQ(ReadFiles(directory.path()), scenario.after);
    ASSERT_GE(read.size(), filler);
    EXPECT_EQ(read.substr(filler), transcript);
  }
}

}  // namespace
}  // namespace corvane::faults
