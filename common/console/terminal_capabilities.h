// What the terminal can do and which bytes do it, as a plain value: read
// from the terminfo entry of $TERM once at start (ReadCapabilities), or the
// xterm/VT sequences a default value holds, which an unknown terminal gets.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/console/keys.h"

namespace corvane::terminal {

// A capability written in terminfo's language for parameters (%p1%d, %i,
// conditions ...), given its numbers. Pure.
std::string ExpandParameters(std::string_view capability, std::span<const int> parameters);

// What a delay in a capability ($<5>: 5 ms) becomes on the terminal's line:
// pad bytes enough to fill it at the line's speed, as terminfo sends them,
// or nothing where the terminal takes no pad bytes (terminfo would sleep
// instead; the display sends the same bytes without the sleep).
struct Padding {
  int baud = 0;           // the line's speed; 0: unknown, no pad bytes
  bool padBytes = false;  // whether the terminal takes them (no npc)
  char padByte = '\0';    // its pad character (pad), NUL by default
};
// The bytes the terminal takes for a capability: its delays as `padding` says.
std::string Pad(std::string_view capability, const Padding& padding);

struct Capabilities {
  // Whether the terminal can place its cursor anywhere: without that it
  // gets plain lines (TERM=dumb, say).
  bool canAddress = true;

  // With parameters, in terminfo's language; empty where the terminal has
  // no such capability.
  std::string cursorAddress = "\x1b[%i%p1%d;%p2%dH";      // cup: row, column
  std::string scrollRegionOf = "\x1b[%i%p1%d;%p2%dr";     // csr: top, bottom
  std::string cursorShapeOf = "\x1b[%p1%d q";             // Ss: DECSCUSR style
  // Left and right margins (DECSLRM), so that a scroll moves only the
  // columns between them; kept only where the terminal can also clear them.
  std::string marginsOf;     // smglr: left, right
  std::string clearMargins;  // mgc

  // What xterm and its kin understand, which is also what an unknown
  // terminal gets.
  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  std::string bellSound = "\a";
  std::string scrollUp = "\n";
  std::string scrollDown = "\x1bM";
  // Whether the terminal may be asked its cursor style (DECRQSS): GNU
  // screen prints the query on the screen instead of answering it, whatever
  // TERM its window declares.
  bool asksCursorStyle = true;
  // The PC's light grey on black is the terminal's own plain text: whatever
  // colours or boldness the shell left set are turned off before drawing.
  std::string plainText = "\x1b[m";
  // The terminal's own sequences of the special keys.
  std::vector<std::pair<std::string, Key>> keys;
  // How the delays of the parameterized capabilities go out (the others
  // hold theirs already).
  Padding padding;

  std::string MoveTo(int row, int column) const { return Expand(cursorAddress, {row, column}); }  // 0-based
  bool HasScrollRegion() const { return !scrollRegionOf.empty(); }
  std::string ScrollRegion(int top, int bottom) const {  // 0-based, inclusive
    return Expand(scrollRegionOf, {top, bottom});
  }
  bool HasMargins() const { return !marginsOf.empty(); }
  std::string Margins(int left, int right) const { return Expand(marginsOf, {left, right}); }  // 0-based
  bool HasCursorShapes() const { return !cursorShapeOf.empty(); }
  // DECSCUSR: 0 the terminal's own default, 1 blinking block, 3 blinking
  // underline.
  std::string CursorShape(int style) const { return Expand(cursorShapeOf, {style}); }

 private:
  std::string Expand(const std::string& capability, std::initializer_list<int> parameters) const {
    return Pad(ExpandParameters(capability, std::span<const int>(parameters.begin(), parameters.size())),
               padding);
  }
};

// The capabilities of the terminal named `name` (null: $TERM) from its
// terminfo entry, `fd` being the terminal; the default value when terminfo
// does not know it.
Capabilities ReadCapabilities(int fd, const char* name = nullptr);

// Whether a terminal may be asked its cursor style: not inside GNU screen,
// which a window's $STY tells, nor where TERM names one of screen's entries
// (screen, screen-256color, screen.xterm-256color ...; over ssh from a
// screen window $STY is not passed on, TERM is). Pure.
bool MayAskCursorStyle(std::string_view term, bool inScreen);

}  // namespace corvane::terminal
