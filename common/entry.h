// The programs' entry: the one place that sees both the console and the
// files, and chooses the real backends.
#pragma once

#include <functional>
#include <string_view>

namespace corvane {

// Runs a program's body on the console and turns its end into an exit
// status: 0 for EndProgram or a body that returns, 0 after a break typed at a
// prompt, 255 after an error stop. `module` is the name the error stop shows
// (ACCTCONV, CORVTEXT). Backends are chosen from whether standard input and
// output are terminals; a signal stop ends the process by that signal.
int RunProgram(std::string_view module, const std::function<void()>& body);

}  // namespace corvane
