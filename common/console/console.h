// The console operations the stages call, and the run they are called in.
// The programs' entry (common/entry.h) chooses the real backends and starts
// the run; stages see only the operations.
//
// Rows and columns are 1-based on the 80x25 screen. Every refusal raises the
// error stop at the caller's site.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/console/backend.h"
#include "common/base/errors.h"

namespace corvane {

void ClearScreen(const Site& site = Site::current());
void LocateCursor(int row, int column, const Site& site = Site::current());
void SetTextWindow(int top, int bottom, const Site& site = Site::current());
void ResetTextWindow(const Site& site = Site::current());
void PrintText(std::string_view text, const Site& site = Site::current());
void PrintLine(std::string_view text, const Site& site = Site::current());

// Shows the prompt and "? ", reads a line, returns its single field; asks
// again ("Redo from start") on a line that does not hold exactly one field.
std::string AskField(std::string_view prompt, const Site& site = Site::current());
// The single field of an answer line, as AskField takes it, or nothing when
// the line does not hold exactly one field.
std::optional<std::string> TakeField(const std::string& line);

// Shows the prompt unchanged and returns the line exactly as typed.
std::string AskLine(std::string_view prompt, const Site& site = Site::current());

// The error stop for `number` at `site`, and the normal end: both unwind to
// the run (errors.h), which shows the stop, closes the files and ends.
[[noreturn]] void StopWithError(int number, const Site& site = Site::current());
[[noreturn]] void EndProgram(const Site& site = Site::current());

// The moment the error stop's key wait lets pass before it takes a key: keys
// typed meanwhile (as the stop appeared) are thrown away.
inline constexpr std::chrono::milliseconds kKeyWaitPause{500};

// What a run needs besides its display and keyboard. The entry gives the
// file layer's CloseAllChannels and the signal handler's PendingSignal;
// tests give their own.
struct RunHooks {
  // Closes every open file, writing pending output first; may raise the
  // error stop. Empty: there are no files to close.
  std::function<void()> closeFiles;
  // The stop signal that arrived, 0 for none. Empty: signals never arrive.
  std::function<int()> pendingSignal;
  // Hands what the files hold in their buffers to the system, raising
  // nothing; called before every wait for the operator, the terminal or a
  // pipe. Empty: there is nothing to hand over.
  std::function<void()> handOverFiles;
  // The key wait's pause (kKeyWaitPause); tests of the stops shorten it.
  std::chrono::milliseconds keyWaitPause = kKeyWaitPause;
};

struct RunOutcome {
  int status = 0;  // the exit status: 0 or 255
  int signal = 0;  // a stop signal ended the run; the process should end by it
  int error = 0;   // the error stop's number (its message: ErrorMessage), 0 for none
  bool broken = false;  // a break typed at a prompt ended the run
};

// A run of `body` with given backends and hooks (the entry, RunProgram,
// passes the real ones): its end (EndProgram or a body that returns, a
// break, an error stop, no memory left, a stop signal) becomes the outcome,
// the files closed and the terminal handed back. It never raises the signal
// itself; any other exception passes through once the terminal is handed
// back.
RunOutcome RunProgramWith(std::string_view module, const std::function<void()>& body,
                          std::unique_ptr<Display> display, std::unique_ptr<Keyboard> keyboard,
                          const RunHooks& hooks);

// Lets the display catch up with the model between the steps of work that
// shows nothing (the entry calls it from the file layer's host calls):
// changes that have waited the display's interval are drawn. Outside a run,
// and when nothing waits, it does nothing. Raises nothing.
void CatchUpScreen() noexcept;

// The screen model of the running program, or of the last run once it has
// ended (tests look at it).
const Screen& CurrentScreen();

}  // namespace corvane
