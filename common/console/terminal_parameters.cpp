// terminfo's language spoken by terminfo itself: a terminal's entry loaded
// once, its capabilities with parameters expanded by tiparm, and their
// delays sent by tputs on a screen of the terminal, so by the rules a curses
// program's output follows: pad bytes at the line's speed where that is at
// least the padding speed (pb) and the terminal has no flow control (xon),
// mandatory delays always, and no pad bytes where it takes none (npc;
// terminfo waits the delay out instead).
#include <curses.h>
#include <term.h>

#include <array>
#include <memory>
#include <span>
#include <string>

#include "common/console/terminal_capabilities.h"

// term.h and curses.h define macros named after capabilities and
// routines; none is used below.
#undef lines
#undef columns

namespace corvane::terminal {
namespace {

// The screen terminfo's delays are sent on: only its rules are used, never
// its output, and it lives as long as the program.
SCREEN* PaddingScreen() {
  static SCREEN* const screen = new_prescr();
  return screen;
}

// Where tputs puts what it sends, for the call under way.
std::string* sink = nullptr;
int Append(SCREEN*, int c) {
  sink->push_back(static_cast<char>(c));
  return c;
}
int AppendWithoutScreen(int c) { return Append(nullptr, c); }

// Makes `entry` the current terminal while it lives.
class Current {
 public:
  explicit Current(TERMINAL* entry) : previous_(set_curterm(entry)) {}
  ~Current() { set_curterm(previous_); }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

 private:
  TERMINAL* previous_;
};

}  // namespace

std::shared_ptr<const Terminfo> Terminfo::Load(const char* name, int fd) {
  TERMINAL* const previous = cur_term;
  int error = 0;
  // Error 1: a hardcopy terminal, refused for curses, its entry loaded.
  const bool loaded = setupterm(name, fd, &error) == 0 || error == 1;
  TERMINAL* const entry = cur_term != previous ? cur_term : nullptr;
  set_curterm(previous);
  if (entry == nullptr) return nullptr;
  if (!loaded) {
    del_curterm(entry);
    return nullptr;
  }
  return std::shared_ptr<const Terminfo>(new Terminfo(entry));
}

Terminfo::~Terminfo() { del_curterm(entry_); }

const char* Terminfo::String(const char* name) const {
  Current current(entry_);
  const char* value = tigetstr(name);
  return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

std::string Pad(const Terminfo* terminfo, const std::string& capability, int affected) {
  if (terminfo == nullptr) return capability;
  std::string out;
  sink = &out;
  if (SCREEN* screen = PaddingScreen(); screen != nullptr) {
    TERMINAL* const previous = set_curterm_sp(screen, terminfo->entry_);
    tputs_sp(screen, capability.c_str(), affected, Append);
    set_curterm_sp(screen, previous);
  } else {
    Current current(terminfo->entry_);
    tputs(capability.c_str(), affected, AppendWithoutScreen);
  }
  sink = nullptr;
  return out;
}

std::string ExpandParameters(const Terminfo* terminfo, const std::string& capability,
                             std::span<const int> parameters, int affected) {
  std::array<int, 9> p{};
  for (std::size_t i = 0; i < parameters.size() && i < p.size(); ++i) p[i] = parameters[i];
  const char* expanded = nullptr;
  {
    Current current(terminfo != nullptr ? terminfo->entry_ : nullptr);
    expanded = tiparm(capability.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
  }
  if (expanded == nullptr) return {};
  return Pad(terminfo, expanded, affected);
}

}  // namespace corvane::terminal
