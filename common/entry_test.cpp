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

const CheckOperands kConfigs{"[CONFIG ...]", 0, static_cast<std::size_t>(-1), true, true};
const CheckOperands kTextAndExtension{"TEXTFILE EXT", 2, 2, true};

// What an accepted line gives, compared field by field.
struct Expected {
  Mode mode = Mode::kRun;
  std::vector<std::string> operands = {};
  std::string answers = "";
  bool checked = false;
  std::string backup = "";
  bool json = false;
};

TEST(ParseArguments, AcceptedLinesGiveTheirOptions) {
  const struct {
    Arguments arguments;
    Expected expected;
    CheckOperands check = kConfigs;
  } cases[] = {
      {{}, {}},
      {{"--version"}, {Mode::kVersion}},
      // --help anywhere among the options wins, over faults of the line too.
      {{"--help"}, {Mode::kHelp}},
      {{"--version", "--help"}, {Mode::kHelp}},
      {{"--check", "--help"}, {Mode::kHelp}},
      {{"--check", "NODE1.CFG", "--help"}, {Mode::kHelp}},
      {{"--bogus", "x", "--help"}, {Mode::kHelp}},
      {{"--answers", "--help"}, {Mode::kHelp}},
      {{"--check", "--backup", "B", "--help"}, {Mode::kHelp}},
      // The check and its operands.
      {{"--check"}, {Mode::kCheck}},
      {{"--check", "NODE1.CFG", "NODE2.CFG"}, {Mode::kCheck, {"NODE1.CFG", "NODE2.CFG"}}},
      {{"--check", "in.txt", "doc"}, {Mode::kCheck, {"in.txt", "doc"}}, kTextAndExtension},
      // With --answers, the answers name the files.
      {{"--json", "--check", "--answers", "A"}, {Mode::kCheck, {}, "A", false, "", true}},
      {{"--check", "--answers=A", "--json"}, {Mode::kCheck, {}, "A", false, "", true}, kTextAndExtension},
      // The check of a run that makes a backup.
      {{"--check", "--backup", "B", "NODE1.CFG"}, {Mode::kCheck, {"NODE1.CFG"}, "", false, "B"}},
      // "--" ends the options: what follows is an operand, whatever it looks like.
      {{"--check", "--", "--help", "-x"}, {Mode::kCheck, {"--help", "-x"}}},
      {{"--check", "--", "--"}, {Mode::kCheck, {"--"}}},
      // A lone "-" is an operand.
      {{"--check", "-"}, {Mode::kCheck, {"-"}}},
      // The run's options, in any order.
      {{"--answers", "ANS.TXT"}, {Mode::kRun, {}, "ANS.TXT"}},
      {{"--backup", "/srv/b", "--checked", "--answers", "a b"}, {Mode::kRun, {}, "a b", true, "/srv/b"}},
      {{"--backup=B"}, {Mode::kRun, {}, "", false, "B"}},
      {{"--answers", "-"}, {Mode::kRun, {}, "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Traced(c.arguments));
    const ParsedArguments parsed = ParseArguments("acctconv", c.arguments, c.check);
    EXPECT_EQ(parsed.usageError, "");
    const Options& got = parsed.options;
    EXPECT_EQ(got.mode, c.expected.mode);
    EXPECT_EQ(got.operands, c.expected.operands);
    EXPECT_EQ(got.answers, c.expected.answers);
    EXPECT_EQ(got.checked, c.expected.checked);
    EXPECT_EQ(got.backup, c.expected.backup);
    EXPECT_EQ(got.json, c.expected.json);
    EXPECT_EQ(got.answersFd, -1);
  }
}

TEST(ParseArguments, RefusedLinesGiveOneLineNamingTheFault) {
  const struct {
    Arguments arguments;
    const char* fault;  // the line without "acctconv: " and "; try 'acctconv --help'"
    CheckOperands check = kConfigs;
  } cases[] = {
      // Unknown options: whole words only, in their own case.
      {{"-h"}, "unknown argument '-h'"},
      {{"--HELP"}, "unknown argument '--HELP'"},
      {{"--help="}, "unknown argument '--help='"},
      {{"--json=yes", "--check"}, "unknown argument '--json=yes'"},
      {{"--hel"}, "unknown argument '--hel'"},
      // Bytes a terminal would take as controls are named, not written;
      // bytes above 0x7F are characters of the operator's locale.
      {{"--\x1b[2J"}, "unknown argument '--\\x1B[2J'"},
      {{"--a\tb\x7f"}, "unknown argument '--a\\x09b\\x7F'"},
      {{"--caf\xc3\xa9"}, "unknown argument '--caf\xc3\xa9'"},
      // The first fault is the one named.
      {{"--x", "--y"}, "unknown argument '--x'"},
      // Operands where none are taken.
      {{"NODE1.CFG"}, "a run takes no operand ('NODE1.CFG'): it asks for its files"},
      {{""}, "a run takes no operand (''): it asks for its files"},
      {{"--answers", "A", "\x01"}, "a run takes no operand ('\\x01'): it asks for its files"},
      {{"--version", "x"}, "--version takes no other option"},
      {{"--version", "--check"}, "--version takes no other option"},
      // A missing FILE or DIR: at the end, empty, or an option in its place.
      {{"--answers"}, "--answers needs a FILE"},
      {{"--answers="}, "--answers needs a FILE"},
      {{"--answers", ""}, "--answers needs a FILE"},
      {{"--answers", "--checked"}, "--answers needs a FILE"},
      {{"--backup"}, "--backup needs a DIR"},
      // Options come first.
      {{"--check", "NODE1.CFG", "--json"},
       "option '--json' after an operand; options come first, and -- before a name that starts with -"},
      // Each option once.
      {{"--check", "--check"}, "--check given twice"},
      {{"--answers", "A", "--answers", "B"}, "--answers given twice"},
      // Combinations that contradict each other.
      {{"--check", "--checked"}, "--check and --checked do not go together"},
      {{"--json"}, "--json goes only with --check"},
      {{"--checked", "--json"}, "--json goes only with --check"},
      // The operands of the check.
      {{"--check", "in.txt"}, "--check takes TEXTFILE EXT", kTextAndExtension},
      {{"--check", "--answers", "A", "in.txt", "doc"},
       "with --answers, --check takes no operand ('in.txt'): the answers name the files", kTextAndExtension},
      {{"--check", "a", "b", "c"}, "--check takes TEXTFILE EXT", kTextAndExtension},
      // A program without a check has none of its options.
      {{"--check"}, "unknown argument '--check'", CheckOperands{}},
      {{"--checked"}, "unknown argument '--checked'", CheckOperands{}},
      // Nor --checked one whose check does not run with the run's answers,
      // or cannot tell a complete run.
      {{"--checked"}, "unknown argument '--checked'", CheckOperands{"[CONFIG ...]"}},
      {{"--checked"}, "unknown argument '--checked'", kTextAndExtension},
      {{"--check", "--answers", "A"}, "this check assumes the answers of a whole run and takes no --answers",
       CheckOperands{"[CONFIG ...]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Traced(c.arguments));
    EXPECT_EQ(ParseArguments("acctconv", c.arguments, c.check).usageError,
              std::string("acctconv: ") + c.fault + "; try 'acctconv --help'\n");
  }
  EXPECT_EQ(ParseArguments("corvtext", Arguments{"-x"}).usageError,
            "corvtext: unknown argument '-x'; try 'corvtext --help'\n");
}

}  // namespace
}  // namespace corvane
