// What the terminal can do and which bytes do it, as a plain value: read
// from the terminfo entry of $TERM once at start (ReadCapabilities), or the
// xterm/VT sequences a default value holds, which an unknown terminal gets.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/console/keys.h"
#include "common/console/terminal/parameters.h"

namespace corvane::terminal {

// Which lines a terminal keeps in its history when a scroll moves them out,
// beyond those a line feed pushes off the top of the whole screen: what
// decides how a window scrolls there, since no row of it may go into that
// history.
enum class History {
  kFedOffTheTop,    // only those (tmux, and most): lines deleted are gone
  kDeletedAtTheTop, // also lines deleted at the terminal's first row (xterm)
  kEveryScroll,     // every line that leaves a scroll region, deleted or fed (GNU screen)
};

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
  // Lines deleted or inserted at the cursor's row, the rows below it in the
  // scroll region moving up or down: how a window scrolls without a line
  // of it going into the terminal's history, as a line feed at the
  // region's bottom does in some terminals.
  std::string deleteLinesOf = "\x1b[%p1%dM";  // dl: count
  std::string insertLinesOf = "\x1b[%p1%dL";  // il: count
  std::string deleteLine;                     // dl1, where the terminal has no dl
  std::string insertLine;                     // il1, where it has no il

  // What xterm and its kin understand, which is also what an unknown
  // terminal gets.
  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  std::string bellSound = "\a";
  std::string scrollUp = "\n";
  // Erases from the cursor to the end of its row (el): after a resize, what
  // the terminal's own rewrap left on the area's rows, beside them too.
  std::string clearToLineEnd = "\x1b[K";
  // Which scrolled-out lines the terminal keeps in its history.
  History history = History::kFedOffTheTop;
  // Whether the terminal rewraps its lines at a new width (tmux): narrower,
  // a line longer than the width becomes as many lines as it then needs,
  // the top ones pushed into its history; wider, those lines are joined
  // again, the history's included as it pulls them down.
  bool rewrapsLines = false;
  // Whether the terminal may be asked its cursor style (DECRQSS): GNU
  // screen prints the query on the screen instead of answering it, whatever
  // TERM its window declares.
  bool asksCursorStyle = true;
  // The PC's light grey on black is the terminal's own plain text: whatever
  // colours or boldness the shell left set are turned off before drawing.
  std::string plainText = "\x1b[m";
  // The terminal's own sequences of the special keys.
  std::vector<std::pair<std::string, Key>> keys;
  // The entry that expands the capabilities with parameters (the others
  // hold their delays as sent already); none for the defaults, which have
  // no delays.
  std::shared_ptr<const Terminfo> terminfo;

  std::string MoveTo(int row, int column) const { return Expand(cursorAddress, {row, column}); }  // 0-based
  bool HasScrollRegion() const { return !scrollRegionOf.empty(); }
  std::string ScrollRegion(int top, int bottom) const {  // 0-based, inclusive
    return Expand(scrollRegionOf, {top, bottom});
  }
  bool HasMargins() const { return !marginsOf.empty(); }
  std::string Margins(int left, int right) const { return Expand(marginsOf, {left, right}); }  // 0-based
  bool CanDeleteLines() const { return !deleteLinesOf.empty() || !deleteLine.empty(); }
  bool CanInsertLines() const { return !insertLinesOf.empty() || !insertLine.empty(); }
  // `count` lines, by count where the terminal has it, else one at a time.
  std::string DeleteLines(int count) const { return Repeat(deleteLinesOf, deleteLine, count); }
  std::string InsertLines(int count) const { return Repeat(insertLinesOf, insertLine, count); }
  bool HasCursorShapes() const { return !cursorShapeOf.empty(); }
  // DECSCUSR: 0 the terminal's own default, 1 blinking block, 3 blinking
  // underline.
  std::string CursorShape(int style) const { return Expand(cursorShapeOf, {style}); }

 private:
  std::string Repeat(const std::string& ofCount, const std::string& one, int count) const {
    if (!ofCount.empty()) return Expand(ofCount, {count}, count);
    std::string out;
    for (int i = 0; i < count; ++i) out += one;
    return out;
  }
  std::string Expand(const std::string& capability, std::initializer_list<int> parameters,
                     int affected = 1) const {
    return ExpandParameters(terminfo.get(), capability,
                            std::span<const int>(parameters.begin(), parameters.size()), affected);
  }
};

// Who the terminal is, as far as the environment of the program tells,
// beyond the TERM its entry was read for.
struct Identity {
  std::string term{};   // $TERM
  bool xterm = false;   // xterm started the shell ($XTERM_VERSION)
  bool tmux = false;    // tmux stands between ($TMUX)
  bool screen = false;  // GNU screen stands between ($STY)
  bool multiplexer() const { return tmux || screen; }
};
Identity IdentityFromEnvironment();

// Pure: GNU screen where $STY or a TERM of screen's says so outside tmux
// (over ssh neither $STY nor $TMUX is passed on, TERM is); xterm's rule
// for xterm and whatever shares its TERM; the plain one otherwise.
History HistoryOf(const Identity& identity);

// Left and right margins go only where the terminal is known to have them:
// an entry may claim them for a terminal that only shares its TERM (tmux
// with TERM=xterm-256color moves whole rows then), so they are kept where
// the terminal is xterm itself with no multiplexer between, and dropped
// otherwise; the window's cells are drawn again instead.
void KeepMarginsOnlyWhereKnown(Capabilities& capabilities, const Identity& identity);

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
