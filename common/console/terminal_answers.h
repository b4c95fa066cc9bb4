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

// The answer to the request of the cursor style (DECRQSS, ESC P $ q SP q
// ESC \): ESC P 1 $ r style SP q ESC \, or ESC P 0 $ r ESC \ from a terminal
// that keeps no style. The first whole answer is removed from `bytes`; the
// style (the DECSCUSR number) is returned when it names one. Some terminals
// send the two flags the other way round, so the flag is not trusted.
std::optional<int> TakeCursorStyleAnswer(std::string& bytes);

// The answer to Primary Device Attributes (ESC [ c), which every terminal
// that answers at all gives, after the answers to what was asked before it:
// ESC [ ? numbers separated by ; c. The first whole answer is removed from
// `bytes`; true when there was one.
bool TakeDeviceAttributesAnswer(std::string& bytes);

}  // namespace corvane::terminal
