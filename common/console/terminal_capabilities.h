// What the terminal can do and which bytes do it: from its terminfo entry
// for $TERM, or the xterm/VT sequences when the terminal is unknown.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/console/keys.h"

namespace corvane::terminal {

class Capabilities {
 public:
  // Loads once per process: terminfo keeps one terminal description.
  static const Capabilities& For(int fd);

  // Whether the terminal can place its cursor anywhere: without that it
  // gets plain lines (TERM=dumb, say).
  bool CanAddress() const { return canAddress_; }
  std::string MoveTo(int row, int column) const;  // 0-based
  bool HasScrollRegion() const { return !terminfo_ || !csr_.empty(); }
  std::string ScrollRegion(int top, int bottom) const;  // 0-based, inclusive
  // Left and right margins (DECSLRM), so that a scroll moves only the
  // columns between them.
  bool HasMargins() const { return !margins_.empty(); }
  std::string Margins(int left, int right) const;  // 0-based, inclusive
  std::string clearMargins;
  bool HasCursorShapes() const { return !terminfo_ || !shape_.empty(); }
  // DECSCUSR: 1 blinking block, 3 blinking underline.
  std::string CursorShape(int style) const;

  // Until terminfo says otherwise: what xterm and its kin understand, which
  // is also what an unknown terminal gets.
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

 private:
  explicit Capabilities(int fd);

  bool terminfo_ = false;
  bool canAddress_ = true;
  std::string cup_, csr_, shape_, margins_;  // terminfo's, when it knows the terminal
};

}  // namespace corvane::terminal
