// What the display and the keyboard of one terminal share: reading its
// descriptor, the codeset of its characters, keys that arrived before the
// keyboard asked for them, and the note that the terminal changed size.
#pragma once

#include <signal.h>

#include <chrono>
#include <csignal>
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

// Keys typed before the program asked the terminal something, read together
// with its answer: the keyboard takes them first.
std::string& TypedAhead();

// Set by SIGWINCH; the display fits itself to the new size at its next
// refresh, and a key wait asks it to do so at once.
extern volatile std::sig_atomic_t resizePending;
void RedrawAfterResize();

}  // namespace corvane::terminal
