// The programs' entry: the one place that sees both the console and the
// files, and chooses the real backends.
#pragma once

#include <functional>
#include <string_view>

namespace corvane {

// What a program says of itself when asked (--help, --version).
struct ProgramText {
  std::string_view name;     // the command as typed: acctconv
  std::string_view module;   // the name the error stop shows: ACCTCONV
  std::string_view purpose;  // what the program does, lines ending in "\n"
};

// A program's main, given main's own argc and argv. Without arguments the
// body runs on the console (RunProgram below). `--help` writes the usage to
// standard output and `--version` the name and version (status 0);
// anything else is a usage error, one line on standard error (status 2).
// None of the three opens a file or touches the terminal.
int RunProgram(const ProgramText& program, int argc, const char* const* argv,
               const std::function<void()>& body);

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
