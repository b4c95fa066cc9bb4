// Reading a terminal, for its display and its keyboard alike: its
// descriptor, and the codeset of its characters.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

namespace corvane::terminal {

using Clock = std::chrono::steady_clock;

// Whether the locale's codeset is UTF-8: the terminal then shows and sends
// its characters in UTF-8.
bool LocaleIsUtf8();

enum class ReadOutcome {
  kRead,         // bytes were appended
  kTimedOut,     // the deadline passed first
  kInterrupted,  // a signal, or nothing to read after all: look, then ask again
  kEnded,        // the terminal hung up or cannot be read
};

// Waits for input on `fd` until `deadline` (none: for as long as it takes)
// and appends what one read gives to `into`. While waiting, the signal mask
// is `during` (null: the mask in force), so a signal blocked outside the wait
// still ends it.
ReadOutcome ReadInput(int fd, std::string& into, std::optional<Clock::time_point> deadline,
                      const sigset_t* during = nullptr);

}  // namespace corvane::terminal
