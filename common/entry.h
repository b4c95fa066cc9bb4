// The programs' entry: the one place that sees both the console and the
// files, and chooses the real backends.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The operands that --check takes: as the usage shows them, and how many.
struct CheckOperands {
  std::string_view shown;  // "[CONFIG ...]", "TEXTFILE EXT"
  std::size_t least = 0;
  std::size_t most = static_cast<std::size_t>(-1);
  // The check runs the program with the answers the run gets (those of
  // --answers): --check --answers.
  bool takesAnswers = false;
  // And it tells a complete run apart (its status 3), so that a run can
  // check itself first and after: --checked.
  bool tellsComplete = false;
};

// What a program says of itself when asked (--help, --version).
struct ProgramText {
  std::string_view name;     // the command as typed: acctconv
  std::string_view module;   // the name the error stop shows: ACCTCONV
  std::string_view purpose;  // what the program does, lines ending in "\n"
  CheckOperands check;       // the operands of --check
  std::string_view checkPurpose = "";  // what --check does, lines ending in "\n"
};

// What a start of the program asks for.
enum class Mode {
  kRun,      // the program's body on the console
  kHelp,     // --help: the usage on standard output
  kVersion,  // --version: the name and version on standard output
  kCheck,    // --check [OPERAND...]: what a run would do, told without changing a file
};

// Every option of the command line, read into one value that the entry
// hands to the program's body and to its check.
struct Options {
  Mode mode = Mode::kRun;
  // The words after the options, for a mode that takes them (--check).
  std::vector<std::string> operands;
  // --answers FILE: the answers come from FILE, one a line, as from
  // redirected standard input; empty for none.
  std::string answers;
  // --checked: a run that checks first and changes nothing when the check
  // finds a stop or damage, and checks again at its end.
  bool checked = false;
  // --backup DIR: before its first change the run copies every file it will
  // change into DIR, which it creates; empty for none. With --check (and
  // the check of --checked) the check's run makes that backup in its view,
  // so that its copies count against the room on DIR's file system.
  std::string backup;
  // --json: the check's findings as one JSON document.
  bool json = false;
  // Filled by the entry, not by the command line: the answers of --answers,
  // as a descriptor positioned at their first byte (a private copy of
  // FILE's bytes, so that a check and the run after it read the same
  // lines), or -1 without --answers. A check reads it as a byte stream of
  // lines, exactly as the run's keyboard does (StreamKeyboard).
  int answersFd = -1;
};

// The command line as read: its options, or the usage error that refuses it.
struct ParsedArguments {
  Options options;         // meaningful only when usageError is empty
  std::string usageError;  // the one line for standard error, with its line end
};

// Reads the arguments that follow the program's name: options first, then
// operands; "--" ends the options, and a word after an operand that looks
// like an option is refused rather than taken for a name. --help anywhere
// among the options wins over everything else, errors included. The
// options: --help, --version, --check, --answers FILE, --checked,
// --backup DIR and --json (FILE and DIR also as --answers=FILE); each at
// most once. Operands are taken only by --check, as many as `check` allows.
// Refused, with one line naming the fault and pointing at --help: an
// unknown option, a missing FILE or DIR, operands where none are taken,
// too few or too many for --check, and combinations that contradict each
// other (--check with --checked, --json without --check,
// --version with anything). Bytes that a terminal would take as controls
// are written as \xHH. `name` is the command as typed (acctconv); a
// program whose `check` shows no operands has no --check, --checked or
// --json; one whose check does not take the run's answers no --check
// --answers, and one whose check does not also tell a complete run no
// --checked.
ParsedArguments ParseArguments(std::string_view name, std::span<const char* const> arguments,
                               const CheckOperands& check = {});

// A program's main, given main's own argc and argv. The arguments are read
// with ParseArguments. A run hands the options to the body, which runs on
// the console (RunProgram below). `--help` writes the usage to standard
// output and `--version` the name and version (status 0); a usage error is
// its one line on standard error (status 2). None of these three opens a
// file or touches the terminal. --check hands the options to `check`,
// which runs without the console (it never touches the terminal) and
// gives the exit status; a program without one refuses --check.
int RunProgram(const ProgramText& program, int argc, const char* const* argv,
               const std::function<void(const Options&)>& body,
               const std::function<int(const Options&)>& check = {});

// Runs a program's body on the console and turns its end into an exit
// status: 0 for EndProgram or a body that returns, 0 after a break typed at a
// prompt, 255 after an error stop. `module` is the name the error stop shows
// (ACCTCONV, CORVTEXT). Standard descriptors found closed are first opened
// on /dev/null, so that no file of the run can take one. Backends are chosen
// from whether standard input and output are terminals; a signal stop (a
// gone reader of standard output among them) ends the process by that
// signal.
int RunProgram(std::string_view module, const std::function<void()>& body);

}  // namespace corvane
