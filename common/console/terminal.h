// The terminal backends: the screen model shown on a real terminal through
// terminfo, and keys read from it in raw mode.
#pragma once

#include <memory>

#include "common/console/backend.h"

namespace corvane {

// A display on the terminal open on `fd` (standard output). The terminal's
// answers to what the display asks at start are read from `answers`
// (standard input) when that is the same terminal, else from the
// controlling terminal when that is it; otherwise nothing is asked.
std::unique_ptr<Display> MakeTerminalDisplay(int fd, int answers);
// Whether the terminal open on `fd` can place its cursor. One that cannot
// (TERM=dumb, say) gets the screen's text as plain lines, as a redirected
// run does, and its answers are read in the terminal's own line mode.
bool TerminalCanAddress(int fd);
// The display of such a terminal while its answers are typed at it: the
// printed text as the stream display writes it, but no echo of an answer
// and no line end after it, since the terminal itself showed both as the
// line was typed.
std::unique_ptr<Display> MakeLineTerminalDisplay(int fd);

// A keyboard on the terminal open on `fd` (standard input), in raw mode
// until it is finished or destroyed.
std::unique_ptr<Keyboard> MakeTerminalKeyboard(int fd);

}  // namespace corvane
