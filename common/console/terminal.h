// The terminal backends: the screen model shown on a real terminal through
// terminfo, and keys read from it in raw mode.
#pragma once

#include <memory>

#include "common/console/backend.h"

namespace corvane {

// A display on the terminal open on `fd` (standard output).
std::unique_ptr<Display> MakeTerminalDisplay(int fd);
// A keyboard on the terminal open on `fd` (standard input), in raw mode
// until it is finished or destroyed.
std::unique_ptr<Keyboard> MakeTerminalKeyboard(int fd);

}  // namespace corvane
