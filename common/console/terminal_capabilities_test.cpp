// Capabilities: terminfo's parameter language read without terminfo, and
// the capabilities of every installed terminal description beside what
// terminfo itself makes of them.
#include "common/console/terminal_capabilities.h"

#include <gtest/gtest.h>
#include <term.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/testing/pty.h"

#undef lines
#undef columns

namespace corvane::terminal {
namespace {

TEST(TerminalParameters, ExpandAsTerminfoDefinesThem) {
  struct Case {
    const char* name;
    const char* capability;
    std::vector<int> parameters;
    std::string expected;
  };
  // %i adds 1 to the first two parameters, hence 4 and 9 print as 5 and 10. The if/else-if/else
  // rows share one string: 2 is below 8 and prints 3 then 2; 10 is below 16 and prints 9 then 10 -
  // 8; 100 falls to the last branch and prints 38;5;100.
  const Case cases[] = {
      {"cursor address, counted from 1", "\x1b[%i%p1%d;%p2%dH", {4, 9}, "\x1b[5;10H"},
      {"%i on a single parameter", "%i%p1%d", {0}, "1"},
      {"a parameter not given is 0", "%p9%d", {1}, "0"},
      {"widths and flags", "%p1%3d|%p1%03d|%p1%:-4d|", {7}, "  7|007|7   |"},
      {"hexadecimal and octal", "%p1%x %p1%X %p1%o", {255}, "ff FF 377"},
      {"characters with an offset", "\x1b=%p1%' '%+%c%p2%' '%+%c", {0, 1}, "\x1b= !"},
      {"a zero character goes out as 0200", "%p1%c", {0}, "\x80"},
      {"constants and arithmetic", "%p1%{10}%*%p2%+%d", {3, 4}, "34"},
      {"remainder", "%p1%{3}%m%d", {10}, "1"},
      {"division", "%p1%{2}%/%d", {9}, "4"},
      {"division by zero", "%p1%{0}%/%d", {9}, "0"},
      {"bits", "%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d", {6, 3}, "2 7 5"},
      {"logic", "%p1%p2%A%d %p1%p2%O%d %p1%!%d %p1%~%d", {1, 0}, "0 1 0 -2"},
      {"comparisons", "%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d", {3, 3}, "100"},
      {"variables", "%p1%Pa%ga%ga%+%d %p1%PZ%gZ%d", {5}, "10 5"},
      {"if, then", "%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", {2}, "32"},
      {"else if", "%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", {10}, "92"},
      {"else", "%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", {100}, "38;5;100"},
      {"nested: then, else", "%?%p1%t%?%p2%tA%eB%;%eC%;", {1, 0}, "B"},
      {"nested: else", "%?%p1%t%?%p2%tA%eB%;%eC%;", {0, 1}, "C"},
      {"nested: then, then", "%?%p1%t%?%p2%tA%eB%;%eC%;x", {1, 1}, "Ax"},
      {"a percent sign", "100%%", {}, "100%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandParameters(c.capability, c.parameters), c.expected) << c.name;
  }
}

TEST(TerminalParameters, DelaysBecomePadBytesAtTheLinesSpeed) {
  const Padding line{38400, true, '\0'};  // 38400 / 9 bits: 4.27 bytes a millisecond
  struct Case {
    const char* name;
    const char* capability;
    Padding padding;
    std::string expected;
  };
  // At 4.27 bytes a millisecond, 5 ms make 21.3, cut to 21, and 2 ms make 8.5, cut to 8. The flags
  // * and / leave the count as it is. In $<1x> the 1 ms gives 4 bytes, x is swallowed and the >
  // stays as text.
  const Case cases[] = {
      {"a delay", "A$<5>B", line, "A" + std::string(21, '\0') + "B"},
      {"mandatory, per line", "A$<5*/>B", line, "A" + std::string(21, '\0') + "B"},
      {"the terminal's own pad byte", "A$<2>B", {38400, true, '@'}, "A@@@@@@@@B"},
      {"less than a millisecond", "A$<.5>B", line, "AB"},
      {"no pad bytes: nothing", "A$<5>B", {38400, false, '\0'}, "AB"},
      {"no line speed: nothing", "A$<5>B", {0, true, '\0'}, "AB"},
      {"not a delay", "A$<x>B $5 $$<5> $<5", line, "A$<x>B $5 $$<5> $<5"},
      {"the byte after a delay is taken for its close", "A$<1x>B", line, "A" + std::string(4, '\0') + ">B"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pad(c.capability, c.padding), c.expected) << c.name;
}

TEST(TerminalCapabilities, AnUnknownTerminalGetsTheXtermSequences) {
  testing::Pty pty;
  // setupterm fails for this name, so ReadCapabilities returns the default sequences; MoveTo(0,
  // 79) counts from 0 and prints 1;80. The key list stays empty because it is filled from a loaded
  // entry.
  const Capabilities unknown = ReadCapabilities(pty.terminal(), "no-such-terminal-here");
  EXPECT_TRUE(unknown.canAddress);
  EXPECT_EQ(unknown.MoveTo(0, 79), "\x1b[1;80H");
  EXPECT_EQ(unknown.ScrollRegion(7, 16), "\x1b[8;17r");
  EXPECT_EQ(unknown.CursorShape(3), "\x1b[3 q");
  EXPECT_FALSE(unknown.HasMargins());
  EXPECT_EQ(unknown.DeleteLines(2), "\x1b[2M");
  EXPECT_EQ(unknown.InsertLines(1), "\x1b[1L");
  EXPECT_TRUE(unknown.keys.empty());
  // dumb does have an entry, but no cup in it, which takes the other early return.
  EXPECT_FALSE(ReadCapabilities(pty.terminal(), "dumb").canAddress);
}

TEST(TerminalCapabilities, TheCursorStyleIsNotAskedOfGnuScreen) {
  // Both facts are passed in, so the $TERM and $STY of the test run do not matter. Either one is
  // enough to forbid the question.
  const struct {
    const char* term;
    bool inScreen;  // $STY set
    bool asked;
  } cases[] = {
      {"xterm-256color", false, true},
      {"tmux-256color", false, true},
      {"xterm-256color", true, false},  // a window's TERM declared as xterm's
      {"screen", false, false},          // over ssh from a screen window
      {"screen.xterm-256color", false, false},
      {"screen-256color", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayAskCursorStyle(c.term, c.inScreen), c.asked) << c.term << " " << c.inScreen;
  }
}

TEST(TerminalCapabilities, MarginsOnlyWhereTheTerminalIsKnownToHaveThem) {
  struct Case {
    const char* name;
    Identity identity;
    bool margins;
  };
  // The rows cover all combinations of the two flags, and just one of them keeps the margins.
  const Case cases[] = {
      {"xterm itself", {.xterm = true, .multiplexer = false}, true},
      {"tmux or screen started from xterm", {.xterm = true, .multiplexer = true}, false},
      {"inside tmux or screen", {.xterm = false, .multiplexer = true}, false},
      {"another terminal that shares xterm's TERM", {.xterm = false, .multiplexer = false}, false},
  };
  testing::Pty pty;
  for (const Case& c : cases) {
    // Read again for each case, since the margins are cleared in place.
    Capabilities capabilities = ReadCapabilities(pty.terminal(), "xterm-256color");
    // Without margins to begin with, the rows that expect none would pass without testing
    // anything.
    ASSERT_TRUE(capabilities.HasMargins()) << "the entry claims them";
    KeepMarginsOnlyWhereKnown(capabilities, c.identity);
    EXPECT_EQ(capabilities.HasMargins(), c.margins) << c.name;
    EXPECT_EQ(capabilities.clearMargins.empty(), !c.margins) << c.name;
  }
}

// What terminfo's own routines send for a capability, padding resolved for
// the terminal as it stands.
std::string* sink = nullptr;
// tputs hands its bytes to a plain function with no argument for context, so the target string is
// reached through `sink`, which must be set before the call.
int PutToSink(int c) {
  sink->push_back(static_cast<char>(c));
  return c;
}
std::string Sent(const char* capability) {
  std::string out;
  if (capability == nullptr || capability == reinterpret_cast<char*>(-1)) return out;
  sink = &out;
  // The 1 is the number of lines affected, by which tputs multiplies a delay marked with *.
  tputs(capability, 1, PutToSink);
  sink = nullptr;
  return out;
}
// Works on the entry loaded at the time. An absent capability gives an empty string, and the
// result is a copy, since tiparm reuses its buffer for the next call.
std::string Expanded(const char* name, int first, int second = 0) {
  const char* capability = tigetstr(name);
  if (capability == nullptr || capability == reinterpret_cast<char*>(-1)) return "";
  return Sent(tiparm(capability, first, second));
}

std::set<std::string> InstalledTerminals() {
  std::set<std::string> names;
  for (const char* root : {"/lib/terminfo", "/usr/share/terminfo", "/etc/terminfo"}) {
    std::error_code error;
    // With an error code given, a missing root ends its loop instead of throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      // The set folds a name found under several roots into one. Files are not checked for being
      // descriptions; the test below skips those that setupterm refuses.
      if (it->is_regular_file()) names.insert(it->path().filename().string());
    }
  }
  return names;
}

TEST(TerminalCapabilities, EveryInstalledTerminalAsTerminfoSendsIt) {
  testing::Pty pty;  // terminfo asks the terminal for its speed, which padding depends on
  const std::set<std::string> names = InstalledTerminals();
  // Guards against an empty list, with which the loop would pass without comparing anything.
  ASSERT_TRUE(names.count("xterm")) << "no terminal descriptions installed";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Taken first, because ReadCapabilities loads and unloads an entry of its own; the one loaded
    // next stays current for Sent and Expanded until this round ends.
    const Capabilities capabilities = ReadCapabilities(pty.terminal(), name.c_str());
    // What terminfo itself makes of the entry is the measure.
    int error = 0;
    if (setupterm(name.c_str(), pty.terminal(), &error) != 0) continue;  // not a description
    struct Unload {
      // Runs at the continue below as well as at the end of the round, so loaded entries do not
      // pile up.
      ~Unload() { del_curterm(cur_term); }
    } unload;
    if (!capabilities.canAddress) {
      EXPECT_EQ(tigetstr("cup"), nullptr);
      continue;
    }
    // Delays: pad bytes at the line's speed, or none where the terminal
    // takes none.
    EXPECT_EQ(Pad("A$<5>B$<2/>C", capabilities.padding), Sent("A$<5>B$<2/>C"));
    // Where the entry counts from 1, 9 becomes 10 and 99 becomes 100, so the values straddle
    // changes in the number of digits.
    for (const int row : {0, 1, 9, 23, 24, 99}) {
      for (const int column : {0, 1, 9, 79, 99}) {
        // ASSERT, so a mismatch ends the test at once rather than reporting up to 30 for one
        // terminal.
        ASSERT_EQ(capabilities.MoveTo(row, column), Expanded("cup", row, column)) << row << "," << column;
      }
    }
    if (capabilities.HasScrollRegion()) {
      EXPECT_EQ(capabilities.ScrollRegion(7, 16), Expanded("csr", 7, 16));
      EXPECT_EQ(capabilities.ScrollRegion(0, 24), Expanded("csr", 0, 24));
    }
    // HasMargins also depends on mgc, so an entry with smglr alone is passed over here.
    if (capabilities.HasMargins()) {
      EXPECT_EQ(capabilities.Margins(0, 79), Expanded("smglr", 0, 79));
    }
    if (capabilities.HasCursorShapes()) {
      for (const int style : {0, 1, 3, 4}) EXPECT_EQ(capabilities.CursorShape(style), Expanded("Ss", style));
    }
    // No fallback applies to these two: where the entry lacks them, both sides are empty.
    EXPECT_EQ(capabilities.hideCursor, Sent(tigetstr("civis")));
    EXPECT_EQ(capabilities.showCursor, Sent(tigetstr("cnorm")));
    // Lines by count where the entry has it, else one at a time.
    for (const auto& [lines, many, one] : {std::tuple(capabilities.DeleteLines(3), "dl", "dl1"),
                                          std::tuple(capabilities.InsertLines(3), "il", "il1")}) {
      const std::string each = Sent(tigetstr(one));
      // An entry with neither form gives an empty string on both sides.
      EXPECT_EQ(lines, !Expanded(many, 3).empty() ? Expanded(many, 3) : each + each + each) << many;
    }
    // Compared just where the entry has it: otherwise ReadCapabilities puts a line feed in, while
    // Sent gives nothing.
    if (tigetstr("ind") != nullptr) {
      EXPECT_EQ(capabilities.scrollUp, Sent(tigetstr("ind")));
    }
    if (tigetstr("sgr0") != nullptr) {
      EXPECT_EQ(capabilities.plainText, Sent(tigetstr("sgr0")));
    }
  }
}

}  // namespace
}  // namespace corvane::terminal
