// Reading the command line: the options a start asks for, or the one line
// that refuses it. The programs' own answers, run as processes, are in
// faults/arguments_test.cpp.
#include "common/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using Arguments = std::vector<const char*>;

std::string Traced(const Arguments& arguments) {
  std::string line = "arguments:";
  for (const char* argument : arguments) line += std::string(" [") + argument + "]";
  return line;
}

TEST(ParseArguments, AcceptedLinesGiveTheirMode) {
  const struct {
    Arguments arguments;
    Mode mode;
  } cases[] = {
      {{}, Mode::kRun},
      {{"--help"}, Mode::kHelp},
      {{"--version"}, Mode::kVersion},
      // With several, each must be one of the two, and the first decides.
      {{"--help", "--version"}, Mode::kHelp},
      {{"--version", "--help"}, Mode::kVersion},
      {{"--version", "--version", "--help"}, Mode::kVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Traced(c.arguments));
    const ParsedArguments parsed = ParseArguments("acctconv", c.arguments);
    EXPECT_EQ(parsed.usageError, "");
    EXPECT_EQ(parsed.options.mode, c.mode);
    EXPECT_TRUE(parsed.options.operands.empty());
  }
}

TEST(ParseArguments, RefusedLinesGiveOneLineNamingTheFirstBadArgument) {
  const struct {
    Arguments arguments;
    const char* shown;  // the argument the line names, as it shows it
  } cases[] = {
      // Whole words only, in their own case.
      {{"-h"}, "-h"},
      {{"--HELP"}, "--HELP"},
      {{"--help="}, "--help="},
      {{"--hel"}, "--hel"},
      {{""}, ""},
      {{"NODE1.CFG"}, "NODE1.CFG"},
      // A bad word anywhere refuses the line, and the first one is named.
      {{"--help", "x"}, "x"},
      {{"--version", "--help", "y", "z"}, "y"},
      {{"x", "--help"}, "x"},
      // Bytes a terminal would take as controls are named, not written.
      {{"\x1b[2J"}, "\\x1B[2J"},
      {{"a\tb\x7f"}, "a\\x09b\\x7F"},
      {{"\x01\x1f "}, "\\x01\\x1F "},
      // Bytes above 0x7F are characters of the operator's locale.
      {{"caf\xc3\xa9"}, "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Traced(c.arguments));
    EXPECT_EQ(ParseArguments("acctconv", c.arguments).usageError,
              std::string("acctconv: unknown argument '") + c.shown + "'; try 'acctconv --help'\n");
  }
  EXPECT_EQ(ParseArguments("corvtext", Arguments{"-x"}).usageError,
            "corvtext: unknown argument '-x'; try 'corvtext --help'\n");
}

TEST(ParseArguments, CheckTakesTheWordsAfterItAsItsOperands) {
  const CheckOperands any{"[CONFIG ...]"};
  const CheckOperands two{"TEXTFILE EXT", 2, 2};
  const struct {
    Arguments arguments;
    CheckOperands check;
    std::vector<std::string> operands;  // of a line accepted
    const char* error;                  // of a line refused
  } cases[] = {
      {{"--check"}, any, {}, ""},
      {{"--check", "NODE1.CFG", "--help"}, any, {"NODE1.CFG", "--help"}, ""},
      {{"--check", "in.txt", "doc"}, two, {"in.txt", "doc"}, ""},
      {{"--check", "in.txt"}, two, {}, "acctconv: --check takes TEXTFILE EXT; try 'acctconv --help'\n"},
      {{"--check", "a", "b", "c"}, two, {}, "acctconv: --check takes TEXTFILE EXT; try 'acctconv --help'\n"},
      // Only as the first word, and only for a program that has a check.
      {{"--help", "--check"}, any, {}, "acctconv: unknown argument '--check'; try 'acctconv --help'\n"},
      {{"--check"}, {}, {}, "acctconv: unknown argument '--check'; try 'acctconv --help'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Traced(c.arguments));
    const ParsedArguments parsed = ParseArguments("acctconv", c.arguments, c.check);
    EXPECT_EQ(parsed.usageError, c.error);
    if (parsed.usageError.empty()) {
      EXPECT_EQ(parsed.options.mode, Mode::kCheck);
      EXPECT_EQ(parsed.options.operands, c.operands);
    }
  }
}

}  // namespace
}  // namespace corvane
