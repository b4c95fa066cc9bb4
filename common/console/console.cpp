#include "common/console/console.h"

#include <optional>
#include <stdexcept>
#include <thread>

#include "common/console/editor.h"

namespace corvane {

namespace {

// The one console of a run: the model, the backends that show it and feed
// it keys, and what the entry needs at the end.
struct Console {
  Screen screen;
  std::unique_ptr<Display> display;
  std::unique_ptr<Keyboard> keyboard;
  std::string module;
  RunHooks hooks;
  CursorShape cursor = CursorShape::kHidden;
  bool running = false;
};

Console& State() {
  static Console console;
  return console;
}

void CheckSignal(const Console& console) {
  if (!console.hooks.pendingSignal) return;
  if (const int signal = console.hooks.pendingSignal(); signal != 0) throw SignalEnd{signal};
}

void HandOverFiles(const Console& console) {
  if (console.running && console.hooks.handOverFiles) console.hooks.handOverFiles();
}

// Every operation starts here: only inside a run, and a stop signal that
// arrived since the last operation ends the run now.
Console& Begin() {
  Console& console = State();
  if (!console.running) throw std::logic_error("console operation outside a run");
  CheckSignal(console);
  return console;
}

// A backend reports its own failures (output that cannot be written) as an
// error stop; the stop names the stage's call that met it.
template <class Call>
decltype(auto) AtSite(const Site& site, Call&& call) {
  try {
    return call();
  } catch (const ErrorStop& stop) {
    Raise(stop.number(), site);
  }
}

// Tells the display the model changed.
void Changed(Console& console, const Site& site) {
  AtSite(site, [&] { console.display->Changed(console.screen); });
}

void Show(Console& console, int beeps) {
  for (int i = 0; i < beeps; ++i) console.display->Beep();
  console.display->Changed(console.screen);
}

// Writes bytes at the cursor with no placement rule: prompts, the stop.
void Write(Console& console, std::string_view bytes, const Site& site) {
  const int beeps = console.screen.Write(bytes);
  AtSite(site, [&] {
    console.display->Printed(bytes);
    Show(console, beeps);
  });
}

void EndLine(Console& console, const Site& site) { Write(console, "\r", site); }

void Print(Console& console, std::string_view text, bool endLine, const Site& site) {
  bool endedFirst = false;
  const int beeps = endLine ? console.screen.PrintLine(text, &endedFirst)
                            : console.screen.PrintText(text, &endedFirst);
  AtSite(site, [&] {
    if (endedFirst) console.display->Printed("\r");
    console.display->Printed(text);
    if (endLine) console.display->Printed("\r");
    Show(console, beeps);
  });
}

// One line from the editor. Running out of input stops the run; a break
// ends it.
std::string ReadAnswer(Console& console, const Site& site) {
  EditorHooks hooks;
  hooks.nextKey = [&]() -> std::optional<Key> {
    AtSite(site, [&] { console.display->Refresh(console.screen, console.cursor); });
    // A stop signal that ended the wait for the output ends the run here.
    CheckSignal(console);
    std::optional<Key> key = AtSite(site, [&] { return console.keyboard->Next(); });
    if (!key) CheckSignal(console);
    return key;
  };
  hooks.beep = [&] { console.display->Beep(); };
  hooks.changed = [&](bool insertMode) {
    console.cursor = insertMode ? CursorShape::kBlock : CursorShape::kUnderline;
    Changed(console, site);
  };
  hooks.edited = [&](std::string_view line, std::size_t position) {
    console.display->Editing(line, position);
  };
  hooks.discard = [&] { console.keyboard->Discard(); };

  // Nothing writes the files while the line is edited: handed over once,
  // before the first key is waited for.
  HandOverFiles(console);
  console.cursor = CursorShape::kUnderline;
  EditResult result = EditLine(console.screen, hooks);
  console.cursor = CursorShape::kHidden;

  AtSite(site, [&] { console.display->Answered(result.line); });
  if (result.endOfInput) Raise(kInputPastEndOfFile, site);
  if (result.broken) {
    AtSite(site, [&] {
      console.display->Printed("*Break*");
      console.display->Changed(console.screen);
    });
    throw BreakEnd{};
  }
  return result.line;
}

std::string ModuleName(std::string_view module) {
  std::string name(module.substr(0, 8));
  name.resize(8, ' ');
  return name;
}

// The error stop's text, at the cursor and over the whole screen whatever
// the window; the display may already be failing, which changes nothing.
void ShowStop(Console& console, const ErrorStop& stop) {
  Screen& screen = console.screen;
  if (screen.FunctionKeyLine()) screen.ToggleFunctionKeyLine();
  const int row = screen.CursorRow();
  const int column = screen.CursorColumn();
  const bool pending = screen.WrapPending();
  screen.ResetWindow();
  screen.PlaceCursor(row, column, pending);
  std::string text = "\r";
  text += ErrorMessage(stop.number());
  text += " in module ";
  text += ModuleName(console.module);
  text += " at address ";
  text += SiteAddress(stop.site());
  text += "\r";
  try {
    Write(console, text, stop.site());
  } catch (const ErrorStop&) {
  }
}

// Closes the files at the end of a run that already has its outcome.
void CloseQuietly(Console& console) {
  if (!console.hooks.closeFiles) return;
  try {
    console.hooks.closeFiles();
  } catch (const ErrorStop&) {
  }
}

// The key wait of the error stop and the break, on a console that is not
// redirected. Returns a stop signal that arrived meanwhile, or 0.
int KeyWait(Console& console) {
  if (!console.display->IsTerminal() || !console.keyboard->IsTerminal()) return 0;
  try {
    const Site site = Site::current();
    EndLine(console, site);
    Write(console, "Hit any key to return to system", site);
    console.display->Refresh(console.screen, CursorShape::kHidden);
    std::this_thread::sleep_for(console.hooks.keyWaitPause);
    CheckSignal(console);
    console.keyboard->Discard();
    if (!console.keyboard->Next()) CheckSignal(console);
    console.keyboard->Discard();
    EndLine(console, site);
  } catch (const ErrorStop&) {
  } catch (const SignalEnd& end) {
    return end.signal;
  }
  return 0;
}

// The backends go with the run; the screen stays for whoever looks at it.
void EndRun(Console& console) {
  console.display.reset();
  console.keyboard.reset();
  console.hooks = RunHooks{};
  console.running = false;
}

// The end of a run that no signal ended: its files closed (one that cannot
// be closed after a normal end or a break, its last output not fitting on
// the disk, turns the end into an error stop), the stop shown, the key wait
// after a stop or a break, the display finished; the status becomes 255,
// and the error its number, for a stop or for last output that could not
// be written. Gives the signal that
// ended the run after all (one the key wait met, or a stop the display met
// while the end was written: the reader of standard output went away), 0
// for none.
int EndInOrder(Console& console, std::optional<ErrorStop> stop, bool broken, RunOutcome& outcome) {
  try {
    if (!stop && console.hooks.closeFiles) {
      try {
        console.hooks.closeFiles();
      } catch (const ErrorStop& raised) {
        stop = raised;
      }
    }
    if (stop) {
      ShowStop(console, *stop);
      CloseQuietly(console);
      outcome.status = 255;
      outcome.error = stop->number();
    }
    if (stop || broken) {
      if (const int signal = KeyWait(console); signal != 0) return signal;
    }
    try {
      console.display->Finish(console.screen);
    } catch (const ErrorStop& failed) {
      outcome.status = 255;
      if (outcome.error == 0) outcome.error = failed.number();
    }
    return 0;
  } catch (const SignalEnd& end) {
    return end.signal;
  }
}

}  // namespace

void BeforeWait() { HandOverFiles(State()); }

std::optional<std::string> TakeField(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
  if (i < line.size() && line[i] == '"') {
    const std::size_t close = line.find('"', i + 1);
    if (close == std::string::npos) return line.substr(i + 1);
    std::size_t rest = close + 1;
    while (rest < line.size() && line[rest] == ' ') ++rest;
    if (rest != line.size()) return std::nullopt;
    return line.substr(i + 1, close - i - 1);
  }
  const std::size_t comma = line.find(',', i);
  if (comma != std::string::npos) return std::nullopt;
  std::size_t end = line.size();
  while (end > i && line[end - 1] == ' ') --end;
  return line.substr(i, end - i);
}

void ClearScreen(const Site& site) {
  Console& console = Begin();
  console.screen.Clear();
  Changed(console, site);
}

void LocateCursor(int row, int column, const Site& site) {
  Console& console = Begin();
  if (!console.screen.Locate(row, column)) Raise(kIllegalFunctionCall, site);
  Changed(console, site);
}

void SetTextWindow(int top, int bottom, const Site& site) {
  Console& console = Begin();
  if (!console.screen.SetWindow(top, bottom)) Raise(kIllegalFunctionCall, site);
  Changed(console, site);
}

void ResetTextWindow(const Site& site) {
  Console& console = Begin();
  console.screen.ResetWindow();
  Changed(console, site);
}

void PrintText(std::string_view text, const Site& site) {
  Print(Begin(), text, false, site);
}

void PrintLine(std::string_view text, const Site& site) {
  Print(Begin(), text, true, site);
}

std::string AskField(std::string_view prompt, const Site& site) {
  Console& console = Begin();
  std::string shown(prompt);
  shown += "? ";
  for (;;) {
    Write(console, shown, site);
    const std::string line = ReadAnswer(console, site);
    EndLine(console, site);
    if (std::optional<std::string> field = TakeField(line)) return *field;
    EndLine(console, site);
    Write(console, "Redo from start", site);
    EndLine(console, site);
  }
}

std::string AskLine(std::string_view prompt, const Site& site) {
  Console& console = Begin();
  Write(console, prompt, site);
  std::string line = ReadAnswer(console, site);
  EndLine(console, site);
  return line;
}

void StopWithError(int number, const Site& site) { Raise(number, site); }

void EndProgram(const Site&) {
  Begin();
  throw NormalEnd{};
}

RunOutcome RunProgramWith(std::string_view module, const std::function<void()>& body,
                          std::unique_ptr<Display> display, std::unique_ptr<Keyboard> keyboard,
                          const RunHooks& hooks) {
  Console& console = State();
  if (console.running) throw std::logic_error("a run is already going on");
  console.screen = Screen();
  console.display = std::move(display);
  console.keyboard = std::move(keyboard);
  console.module = std::string(module);
  console.hooks = hooks;
  console.cursor = CursorShape::kHidden;
  console.running = true;

  RunOutcome outcome;
  std::optional<ErrorStop> stop;
  bool broken = false;
  try {
    try {
      console.display->Start();
      console.display->Changed(console.screen);
      body();
    } catch (const NormalEnd&) {
    } catch (const BreakEnd&) {
      broken = true;
    } catch (const ErrorStop& raised) {
      stop = raised;
    } catch (const SignalEnd& end) {
      outcome.signal = end.signal;
    } catch (const std::bad_alloc&) {
      stop = ErrorStop(kOutOfMemory, Site::current());
    }

    if (outcome.signal == 0) outcome.signal = EndInOrder(console, stop, broken, outcome);
    outcome.broken = broken;
    if (outcome.signal != 0) {
      CloseQuietly(console);
      console.display->Abandon();
    }
    console.keyboard->Finish();
  } catch (...) {
    // Not an end of the run's own: put the terminal back before it goes on.
    CloseQuietly(console);
    console.display->Abandon();
    console.keyboard->Finish();
    EndRun(console);
    throw;
  }
  EndRun(console);
  return outcome;
}

void CatchUpScreen() noexcept {
  Console& console = State();
  if (console.running) console.display->CatchUp(console.screen);
}

const Screen& CurrentScreen() { return State().screen; }

}  // namespace corvane
