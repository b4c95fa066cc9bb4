// Capabilities: delays as terminfo sends them, and the capabilities of
// every installed terminal description beside what terminfo itself makes
// of them.
#include "common/console/terminal_capabilities.h"

#include <gtest/gtest.h>
#include <curses.h>
#include <term.h>
#include <termios.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/testing/pty.h"
#include "common/testing/scratch.h"

#undef lines
#undef columns

namespace corvane::terminal {
namespace {

using namespace std::string_literals;

// Terminals of a description made here, compiled by terminfo's own
// compiler, with delays in every form, on a line of a given speed.
constexpr char kPaddedTerminals[] =
    "corvane-pads|delays of every kind,\n"
    "\tcup=\\E[%i%p1%d;%p2%dH$<5>, csr=\\E[%i%i%p1%d;%p2%dr,\n"
    "\tdl=\\E[%p1%dM$<2*>, il1=\\E[L$<3/>, ind=\\n$<1>, sgr0=\\E[m,\n"
    "corvane-pads-xon|flow control: only mandatory delays,\n"
    "\txon, use=corvane-pads,\n"
    "corvane-pads-pb|padding from 9600 bits per second,\n"
    "\tpb#9600, use=corvane-pads,\n"
    "corvane-pads-at|its own pad byte,\n"
    "\tpad=@, use=corvane-pads,\n";

// TERMINFO names the scratch folder while it lives.
class PaddedTerminals {
 public:
  // TERMINFO is set only after tic has run, so from then on terminfo looks in the scratch folder
  // first. A description using one of these terminals must be read while this object lives.
  PaddedTerminals() {
    scratch_.Write("pads.ti", kPaddedTerminals);
    const std::string compile = "tic -o '" + scratch_.path().string() + "' '" + (scratch_ / "pads.ti").string() + "'";
    // A tic that is missing or rejects the source gives a status other than 0; the test then stops
    // at its first assertion instead of comparing fallback sequences.
    compiled_ = std::system(compile.c_str()) == 0;
    ::setenv("TERMINFO", scratch_.path().c_str(), 1);
  }
  // The destructor's body runs before scratch_ is destroyed, so TERMINFO never names a folder
  // whose owner is gone.
  ~PaddedTerminals() { ::unsetenv("TERMINFO"); }
  bool compiled() const { return compiled_; }

 private:
  testing::ScratchDir scratch_;
  bool compiled_ = false;
};

// Changes only the output speed, the one padding is counted from; the other modes are written back
// as they were read.
void SetLineSpeed(int fd, speed_t speed) {
  termios modes = testing::ModesOf(fd);
  cfsetospeed(&modes, speed);
  ::tcsetattr(fd, TCSANOW, &modes);
}

TEST(TerminalParameters, DelaysArePaddedAsACursesScreenSendsThem) {
  // Lives to the end of the test, because each case looks its terminal up again through TERMINFO.
  PaddedTerminals terminals;
  ASSERT_TRUE(terminals.compiled());
  // The count is given explicitly because a plain C string would end at its first NUL, and the
  // padding would drop out of the comparison.
  const auto nul = [](int n) { return std::string(static_cast<std::size_t>(n), '\0'); };
  struct Case {
    const char* name;
    const char* term;
    speed_t speed;
    // Positions count from 0 and %i adds one to both, hence 8;17. The 5 ms delay is 21.3 pad bytes
    // at 38400, cut to 21, and 5.3 at 9600, cut to 5.
    std::string moveTo;       // to row 7, column 16
    // 2 ms for each of 3 lines is 6 ms: 25.6 bytes at 38400, cut to 25, and 6.4 at 9600, cut to 6.
    std::string deleteLines;  // 3, a delay per line
    // The slash in $<3/> makes the delay mandatory, so it stays under xon and below pb. At 4800, 3
    // ms is 1.6 bytes, cut to 1.
    std::string insertLine;   // a mandatory delay
  };
  // At 38400 bits per second, nine bits a byte: 4.27 pad bytes a millisecond.
  const Case cases[] = {
      {"pad bytes at the line's speed", "corvane-pads", B38400, "\x1b[8;17H" + nul(21), "\x1b[3M" + nul(25),
       "\x1b[L" + nul(12)},
      {"slower line, fewer bytes", "corvane-pads", B9600, "\x1b[8;17H" + nul(5), "\x1b[3M" + nul(6),
       "\x1b[L" + nul(3)},
      {"flow control: the mandatory only", "corvane-pads-xon", B38400, "\x1b[8;17H", "\x1b[3M",
       "\x1b[L" + nul(12)},
      {"at the padding speed: padded", "corvane-pads-pb", B9600, "\x1b[8;17H" + nul(5), "\x1b[3M" + nul(6),
       "\x1b[L" + nul(3)},
      {"below it: the mandatory only", "corvane-pads-pb", B4800, "\x1b[8;17H", "\x1b[3M", "\x1b[L\0"s},
      {"the terminal's own pad byte", "corvane-pads-at", B9600, "\x1b[8;17H@@@@@", "\x1b[3M@@@@@@", "\x1b[L@@@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pseudo-terminal for each case, its speed set before the capabilities are read from
    // it.
    testing::Pty pty;
    SetLineSpeed(pty.terminal(), c.speed);
    Capabilities capabilities = ReadCapabilities(pty.terminal(), c.term);
    ASSERT_TRUE(capabilities.canAddress);
    EXPECT_EQ(capabilities.MoveTo(7, 16), c.moveTo);
    EXPECT_EQ(capabilities.DeleteLines(3), c.deleteLines);
    // The entry has il1 and no il, so one inserted line is il1 with its own delay.
    EXPECT_EQ(capabilities.InsertLines(1), c.insertLine);
    // %i counts once, however often it is written.
    EXPECT_EQ(capabilities.ScrollRegion(7, 16), "\x1b[8;17r");
  }
}

TEST(TerminalCapabilities, AnUnknownTerminalGetsTheXtermSequences) {
  testing::Pty pty;
  const Capabilities unknown = ReadCapabilities(pty.terminal(), "no-such-terminal-here");
  EXPECT_TRUE(unknown.canAddress);
  EXPECT_EQ(unknown.MoveTo(0, 79), "\x1b[1;80H");
  EXPECT_EQ(unknown.ScrollRegion(7, 16), "\x1b[8;17r");
  EXPECT_EQ(unknown.CursorShape(3), "\x1b[3 q");
  EXPECT_FALSE(unknown.HasMargins());
  EXPECT_EQ(unknown.DeleteLines(2), "\x1b[2M");
  EXPECT_EQ(unknown.InsertLines(1), "\x1b[1L");
  EXPECT_TRUE(unknown.keys.empty());
  // A known entry without cup must not get the xterm fallback: that is for names terminfo cannot
  // find, not for terminals that cannot place the cursor.
  EXPECT_FALSE(ReadCapabilities(pty.terminal(), "dumb").canAddress);
}

TEST(TerminalCapabilities, TheCursorStyleIsNotAskedOfGnuScreen) {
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
  // Either sign is enough for a no: a TERM of the screen family without $STY, or $STY under a TERM
  // that looks like xterm's.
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
  const Case cases[] = {
      {"xterm itself", {.xterm = true}, true},
      {"tmux started from xterm", {.xterm = true, .tmux = true}, false},
      {"GNU screen started from xterm", {.xterm = true, .screen = true}, false},
      {"inside tmux", {.tmux = true}, false},
      {"another terminal that shares xterm's TERM", {}, false},
  };
  testing::Pty pty;
  for (const Case& c : cases) {
    // Read anew for each case, since KeepMarginsOnlyWhereKnown changes the capabilities in place.
    Capabilities capabilities = ReadCapabilities(pty.terminal(), "xterm-256color");
    // Without margins to begin with, the cases that expect none would pass even if nothing were
    // removed.
    ASSERT_TRUE(capabilities.HasMargins()) << "the entry claims them";
    KeepMarginsOnlyWhereKnown(capabilities, c.identity);
    EXPECT_EQ(capabilities.HasMargins(), c.margins) << c.name;
    EXPECT_EQ(capabilities.clearMargins.empty(), !c.margins) << c.name;
  }
}

TEST(TerminalCapabilities, WhichScrolledLinesTheTerminalKeeps) {
  const struct {
    Identity identity;
    History history;
  } cases[] = {
      {{.term = "tmux-256color", .tmux = true}, History::kFedOffTheTop},
      {{.term = "screen-256color", .tmux = true}, History::kFedOffTheTop},  // tmux's own TERM
      {{.term = "xterm-256color", .xterm = true, .tmux = true}, History::kFedOffTheTop},
      {{.term = "xterm-256color", .screen = true}, History::kEveryScroll},  // a window's TERM as xterm's
      {{.term = "screen"}, History::kEveryScroll},                          // over ssh from one
      {{.term = "screen.xterm-256color", .tmux = true, .screen = true}, History::kEveryScroll},
      {{.term = "xterm-256color"}, History::kDeletedAtTheTop},
      {{.term = "vt220", .xterm = true}, History::kDeletedAtTheTop},
      {{.term = "linux"}, History::kFedOffTheTop},
  };
  // A multiplexer outweighs the xterm flag. A TERM of the screen family counts as tmux when only
  // the tmux flag is set, but with both flags set GNU screen decides.
  for (const auto& c : cases) {
    EXPECT_EQ(HistoryOf(c.identity), c.history)
        << c.identity.term << " tmux " << c.identity.tmux << " screen " << c.identity.screen;
  }
}

// What terminfo's own routines send for a capability on a curses screen of
// the terminal loaded, its delays by the screen's rules for its line.
std::string* sink = nullptr;
// tputs_sp hands its callback no context of the caller's, so the bytes go through the global sink,
// which must be set for the whole call.
int PutToSink(SCREEN*, int c) {
  sink->push_back(static_cast<char>(c));
  return c;
}
// Gives an empty string for a capability that is absent (null) or not a string (-1). `affected`
// multiplies the delays marked with an asterisk.
std::string Sent(const char* capability, int affected = 1) {
  // One screen serves every call and is kept until the process ends; it borrows whichever terminal
  // is loaded at the time.
  static SCREEN* const screen = new_prescr();
  std::string out;
  if (capability == nullptr || capability == reinterpret_cast<char*>(-1)) return out;
  // Delays are counted with this terminal's speed, pad byte and flow control; the terminal that
  // was current is put back after sending.
  TERMINAL* const loaded = set_curterm_sp(screen, cur_term);
  sink = &out;
  tputs_sp(screen, capability, affected, PutToSink);
  sink = nullptr;
  set_curterm_sp(screen, loaded);
  return out;
}
// Both parameters are always passed, and a capability that takes one ignores the second. An empty
// result also tells callers that the entry lacks the capability.
std::string Expanded(const char* name, int first, int second = 0, int affected = 1) {
  const char* capability = tigetstr(name);
  if (capability == nullptr || capability == reinterpret_cast<char*>(-1)) return "";
  return Sent(tiparm(capability, first, second), affected);
}

// Descriptions lie in subfolders and bear the terminal's name as file name, so the walk is
// recursive; the set merges names found under several roots. A root that does not exist sets
// `error` and is passed over.
std::set<std::string> InstalledTerminals() {
  std::set<std::string> names;
  for (const char* root : {"/lib/terminfo", "/usr/share/terminfo", "/etc/terminfo"}) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file()) names.insert(it->path().filename().string());
    }
  }
  return names;
}

TEST(TerminalCapabilities, EveryInstalledTerminalAsTerminfoSendsIt) {
  testing::Pty pty;  // terminfo asks the terminal for its speed, which padding depends on
  const std::set<std::string> names = InstalledTerminals();
  ASSERT_TRUE(names.count("xterm")) << "no terminal descriptions installed";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Capabilities capabilities = ReadCapabilities(pty.terminal(), name.c_str());
    // What terminfo itself makes of the entry is the measure.
    int error = 0;
    // With an error pointer given, setupterm returns on failure instead of ending the process. An
    // error of 1 means the entry exists but is a hardcopy terminal's.
    const bool loaded = setupterm(name.c_str(), pty.terminal(), &error) == 0;
    // Frees the loaded terminal at the end of each round, also when the round leaves by `continue`
    // or a failed ASSERT.
    struct Unload {
      ~Unload() {
        if (cur_term != nullptr) del_curterm(cur_term);
      }
    } unload;
    if (!loaded && error == 1) {  // a hardcopy terminal
      EXPECT_FALSE(capabilities.canAddress);
      continue;
    }
    if (!loaded) continue;  // not a description
    // Addressing may be denied only where the entry really has no cup.
    if (!capabilities.canAddress) {
      EXPECT_EQ(tigetstr("cup"), nullptr);
      continue;
    }
    // The values straddle the changes in digit count: 9 is sent as 10 and 99 as 100 where the
    // entry uses %i. ASSERT ends the test at the first mismatch, sparing up to 30 failures per
    // terminal.
    for (const int row : {0, 1, 9, 23, 24, 99}) {
      for (const int column : {0, 1, 9, 79, 99}) {
        ASSERT_EQ(capabilities.MoveTo(row, column), Expanded("cup", row, column)) << row << "," << column;
      }
    }
    if (capabilities.HasScrollRegion()) {
      EXPECT_EQ(capabilities.ScrollRegion(7, 16), Expanded("csr", 7, 16));
      EXPECT_EQ(capabilities.ScrollRegion(0, 24), Expanded("csr", 0, 24));
    }
    if (capabilities.HasMargins()) {
      EXPECT_EQ(capabilities.Margins(0, 79), Expanded("smglr", 0, 79));
    }
    if (capabilities.HasCursorShapes()) {
      for (const int style : {0, 1, 3, 4}) EXPECT_EQ(capabilities.CursorShape(style), Expanded("Ss", style));
    }
    // Where the entry lacks civis or cnorm, Sent gives an empty string, so the field must be empty
    // too.
    EXPECT_EQ(capabilities.hideCursor, Sent(tigetstr("civis")));
    EXPECT_EQ(capabilities.showCursor, Sent(tigetstr("cnorm")));
    // Lines by count where the entry has it, else one at a time.
    for (const auto& [lines, many, one] : {std::tuple(capabilities.DeleteLines(3), "dl", "dl1"),
                                          std::tuple(capabilities.InsertLines(3), "il", "il1")}) {
      const std::string each = Sent(tigetstr(one));
      // The 3 goes in twice: as the parameter written into the sequence, and as the lines
      // affected, which scale its delay.
      const std::string byCount = Expanded(many, 3, 0, 3);
      // Three single-line sequences each carry their own delay, so the fallback repeats the padded
      // string rather than padding once at the end.
      EXPECT_EQ(lines, !byCount.empty() ? byCount : each + each + each) << many;
    }
    // Compared only where the entry has ind; without it, scrollUp is not held to be empty. The
    // same goes for sgr0 and plainText.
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
