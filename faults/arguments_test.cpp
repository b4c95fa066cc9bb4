// The programs' arguments: --help and --version answer on standard output,
// anything else is a one-line usage error on standard error with status 2.
// None of them opens or creates a file, and none touches the terminal: run
// on a terminal, they leave its modes as they were and write no escape
// sequence.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/pty.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"

namespace corvane::faults {
namespace {

using corvane::testing::ScratchDir;

struct Case {
  const char* argument;
  int status;
  bool onOutput;  // the answer goes to standard output, not standard error
  const char* shown = nullptr;  // the usage error's fault, for a refused line
  const char* then = nullptr;   // a second argument
};

const Case kCases[] = {
    {"--help", 0, true},
    {"--version", 0, true},
    {"-x", 2, false, "unknown argument '-x'"},
    {"foo", 2, false, "a run takes no operand ('foo'): it asks for its files"},
    {"--hlep", 2, false, "unknown argument '--hlep'"},
    // A terminal would take the bytes of a bad argument as an escape
    // sequence: they are named, not written.
    {"\x1b[2J", 2, false, "a run takes no operand ('\\x1B[2J'): it asks for its files"},
    // --help wins wherever it is.
    {"--version", 0, true, nullptr, "--help"},
    {"--check", 0, true, nullptr, "--help"},
    {"foo", 0, true, nullptr, "--help"},
    {"--version", 2, false, "--version takes no other option", "--check"},
    {"--json", 2, false, "--json goes only with --check"},
    {"--answers", 2, false, "--answers needs a FILE"},
};

std::vector<std::string> Arguments(const Case& c) {
  std::vector<std::string> arguments = {c.argument};
  if (c.then != nullptr) arguments.emplace_back(c.then);
  return arguments;
}

// The command line, for failure messages.
std::string Named(const std::string& program, const Case& c) {
  std::string line = program + " " + c.argument;
  if (c.then != nullptr) line += std::string(" ") + c.then;
  return line;
}

bool AsksForHelp(const Case& c) {
  return std::string(c.argument) == "--help" || (c.then != nullptr && std::string(c.then) == "--help");
}

const char* const kPrograms[] = {"acctconv", "corvtext"};

bool Empty(const std::filesystem::path& directory) {
  return std::filesystem::directory_iterator(directory) == std::filesystem::directory_iterator();
}

// What each argument answers, and where.
void CheckAnswer(const std::string& program, const Case& c, const std::string& text) {
  if (c.status == 0 && AsksForHelp(c)) {
    EXPECT_EQ(text.rfind("Usage: " + program + " [--answers FILE]", 0), 0u) << text;
    for (const char* option : {"--answers FILE", "--backup DIR", "--check", "--json", "--version"}) {
      EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    // Only acctconv's check tells a complete run, which --checked needs.
    EXPECT_EQ(text.find("--checked") != std::string::npos, program == "acctconv") << text;
    EXPECT_NE(text.find("man " + program), std::string::npos) << text;
    EXPECT_NE(text.find("standard input"), std::string::npos) << text;
  } else if (c.status == 0) {
    EXPECT_EQ(text, program + " (corvane-upgrade-tools) " CORVANE_VERSION "\n");
  } else {
    // One line, naming the fault and the way to help.
    EXPECT_EQ(text, program + ": " + c.shown + "; try '" + program + " --help'\n");
  }
}

TEST(Arguments, AnswerWithoutFilesOrTerminal) {
  for (const std::string program : kPrograms) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(Named(program, c));
      ScratchDir directory;
      const auto run = corvane::testing::RunExecutable(corvane::testing::ProgramPath(program),
                                                       directory.path(), std::nullopt, Arguments(c));
      EXPECT_EQ(run.status, c.status);
      CheckAnswer(program, c, c.onOutput ? run.out : run.err);
      EXPECT_EQ(c.onOutput ? run.err : run.out, "");
      EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
      EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
      EXPECT_TRUE(Empty(directory.path()));
    }
  }
}

// Standard output and error on a full disk: --help and --version, whose
// answer is lost, end with status 1; a usage error stays a usage error.
TEST(Arguments, StatusWhenTheAnswerCannotBeWritten) {
  for (const std::string program : kPrograms) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(Named(program, c));
      ScratchDir directory;
      const int input = corvane::testing::OpenDescriptor("/dev/null", O_RDONLY);
      const int full = corvane::testing::OpenDescriptor("/dev/full", O_WRONLY);
      corvane::testing::ProgramRun run;
      run.program = program;
      run.directory = directory.path();
      run.arguments = Arguments(c);
      run.descriptors = {input, full, full};
      corvane::testing::RunOne(run);
      ::close(input);
      ::close(full);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.status, c.status == 0 ? 1 : c.status);
      EXPECT_TRUE(Empty(directory.path()));
    }
  }
}

// A run with all three standard descriptors on a terminal, in an empty
// directory: it ends by itself, leaves the terminal's modes as they were,
// writes no escape byte and makes no file. Gives what the terminal showed.
std::string RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          int status) {
  ScratchDir directory;
  corvane::testing::Pty pty;
  termios before{};
  EXPECT_EQ(::tcgetattr(pty.terminal(), &before), 0);
  // A program that took the terminal would wait for a key for ever: the
  // run's limit ends the test instead of hanging it.
  corvane::testing::ProgramRun run;
  run.program = program;
  run.directory = directory.path();
  run.arguments = arguments;
  run.descriptors = {pty.terminal(), pty.terminal(), pty.terminal()};
  corvane::testing::RunOne(run);
  const std::string shown = pty.Output();
  EXPECT_EQ(run.signal, 0) << "it did not end by itself: " << shown;
  EXPECT_EQ(run.status, status);
  termios after{};
  EXPECT_EQ(::tcgetattr(pty.terminal(), &after), 0);
  EXPECT_TRUE(corvane::testing::SameModes(before, after));
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_TRUE(Empty(directory.path()));
  return shown;
}

// On a terminal: the same answers, and the terminal left alone.
TEST(Arguments, LeaveTheTerminalAlone) {
  for (const std::string program : kPrograms) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(Named(program, c));
      const std::string shown = RunOnTerminal(program, Arguments(c), c.status);
      EXPECT_NE(shown.find(c.status == 0 ? program : " --help'"), std::string::npos) << shown;
    }
  }
}

// The checks on a terminal: their report as plain lines, and the terminal
// left alone.
TEST(Arguments, ChecksLeaveTheTerminalAlone) {
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    const char* shown;
  } cases[] = {
      {"acctconv", {"--check"}, 1, "nothing to upgrade here: no MAILLIST.DAT"},
      {"corvtext", {"--check", "IN.TXT", "DOC"}, 1, "\"File not found\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string shown = RunOnTerminal(c.program, c.arguments, c.status);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace corvane::faults
