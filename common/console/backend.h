// What the console needs from the outside world: a display that shows the
// screen model (a terminal, or a byte stream when output is redirected) and a
// keyboard (a terminal in raw mode, or a byte stream when input is
// redirected). The console chooses them once at start; tests inject their own.
#pragma once

#include <optional>
#include <string_view>

#include "common/console/keys.h"
#include "common/console/screen.h"

namespace corvane {

enum class CursorShape { kHidden, kUnderline, kBlock };

// Backends call this before they wait for the outside world (room in a
// full pipe or a terminal that takes nothing): what the run's files hold in
// their buffers is handed to the system first, so that an end the program
// cannot delay (SIGKILL) loses no finished line. Nothing outside a run.
void BeforeWait();

class Display {
 public:
  virtual ~Display() = default;

  // The run starts with a blank screen model, its cursor at row 1, column
  // 1: a terminal makes room for the screen below what the shell showed.
  virtual void Start() {}

  // Bytes given to the screen by PrintText, PrintLine, the prompts and the
  // error stop, control bytes included, in order. A terminal ignores them (it
  // shows the model); a stream writes them.
  virtual void Printed(std::string_view bytes) = 0;
  // The line the editor returns when Enter (or break) ends it; a stream
  // writes it as the echo of the answer.
  virtual void Answered(std::string_view line) = 0;
  virtual void Beep() = 0;
  // While a line is edited, at its start and after every key: the line as
  // it stands and the edit position in it. A display that shows the screen
  // has it in the model already; a stream may show the field on the
  // terminal the keys are typed at. Never raises.
  virtual void Editing(std::string_view /*line*/, std::size_t /*position*/) {}

  // The model changed; a terminal may refresh if enough time has passed
  // since the last refresh (refreshes are coalesced).
  virtual void Changed(Screen& screen) = 0;
  // Between the steps of work that shows nothing (the file layer's host
  // calls): a terminal shows what changed since its last refresh once that
  // has waited as long as Changed lets a change wait. Nothing to show costs
  // no system call. Never raises.
  virtual void CatchUp(Screen&) {}
  // Show the model now, with the cursor in the given shape. Called before
  // every key read and every wait.
  virtual void Refresh(Screen& screen, CursorShape cursor) = 0;
  // The run ends: show the model, leave the terminal's cursor at the start of
  // a line of its own, restore the terminal, write all pending output. Safe
  // to call more than once.
  virtual void Finish(Screen& screen) = 0;
  // A stop signal ends the run: show the model as the display last had it
  // (a terminal draws it, a stream writes what it holds), leave the cursor
  // as Finish does and restore the terminal, raising nothing.
  virtual void Abandon() { }
  virtual bool IsTerminal() const = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key, waiting for it. std::nullopt when the input has ended (a
  // stream at its end) or a signal interrupted the wait (the console then
  // checks for the signal).
  virtual std::optional<Key> Next() = 0;
  // Throws away keys already typed.
  virtual void Discard() = 0;
  // Whether the keys come from a terminal.
  virtual bool IsTerminal() const = 0;
  virtual void Finish() { }
};

}  // namespace corvane
