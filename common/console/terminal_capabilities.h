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
// conditions ...), given its numbers: the bytes the terminal takes, without
// terminfo's padding. Pure.
std::string ExpandParameters(std::string_view capability, std::span<const int> parameters);
// A capability without terminfo's padding ($<5>).
std::string DropPadding(std::string_view capability);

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
  std::string resetShape = "\x1b[0 q";
  // The PC's light grey on black is the terminal's own plain text: whatever
  // colours or boldness the shell left set are turned off before drawing.
  std::string plainText = "\x1b[m";
  // The terminal's own sequences of the special keys.
  std::vector<std::pair<std::string, Key>> keys;

  std::string MoveTo(int row, int column) const { return Expand(cursorAddress, {row, column}); }  // 0-based
  bool HasScrollRegion() const { return !scrollRegionOf.empty(); }
  std::string ScrollRegion(int top, int bottom) const {  // 0-based, inclusive
    return Expand(scrollRegionOf, {top, bottom});
  }
  bool HasMargins() const { return !marginsOf.empty(); }
  std::string Margins(int left, int right) const { return Expand(marginsOf, {left, right}); }  // 0-based
  bool HasCursorShapes() const { return !cursorShapeOf.empty(); }
  // DECSCUSR: 1 blinking block, 3 blinking underline.
  std::string CursorShape(int style) const { return Expand(cursorShapeOf, {style}); }

 private:
  static std::string Expand(const std::string& capability, std::initializer_list<int> parameters) {
    return ExpandParameters(capability, std::span<const int>(parameters.begin(), parameters.size()));
  }
};

// The capabilities of the terminal named `name` (null: $TERM) from its
// terminfo entry, `fd` being the terminal; the default value when terminfo
// does not know it.
Capabilities ReadCapabilities(int fd, const char* name = nullptr);

}  // namespace corvane::terminal
