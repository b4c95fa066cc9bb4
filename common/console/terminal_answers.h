// The terminal's answers to what the display asks it at start, found among
// whatever else arrived with them (keys typed meanwhile). Pure functions.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace corvane::terminal {

// The answer to the cursor position request (ESC [ 6 n): ESC [ row ; column
// R, both at least 1. The first whole answer in `bytes` is removed from them
// and returned as (row, column); nothing when there is none.
std::optional<std::pair<int, int>> TakePositionAnswer(std::string& bytes);

}  // namespace corvane::terminal
