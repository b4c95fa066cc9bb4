// The terminal display on a pseudo-terminal, the test playing the terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "common/console/console.h"
#include "common/console/terminal.h"
#include "common/testing/terminal_fixture.h"
#include "common/testing/pty.h"

namespace corvane {
namespace {

using testing::Pty;
using testing::TextOf;
using TerminalDisplayTest = testing::TerminalTest;

void SetSize(const Pty& pty, int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(pty.terminal(), TIOCSWINSZ, &size);
}

// What every terminal that answers sends after its other answers: its
// Primary Device Attributes.
constexpr std::string_view kAttributes = "\x1b[?1;2c";

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(TerminalDisplayTest, PutsTheScreenOnFreshRowsBelowTheShell) {
  struct Case {
    const char* name;
    int rows;                // the terminal's
    const char* answer;      // to the position request; "" for none
    int scrolled;            // rows the terminal scrolls up to make room
    int firstRow;            // the terminal row that shows model row 1
  };
  const Case cases[] = {
      {"cursor at the top left", 25, "\x1b[1;1R", 0, 1},
      {"cursor in column 1: from its row", 50, "\x1b[10;1R", 0, 10},
      {"cursor after text: from the next row", 50, "\x1b[10;7R", 0, 11},
      {"low on the terminal: scrolled as far as needed", 50, "\x1b[40;3R", 15, 26},
      {"on the last row", 25, "\x1b[25;1R", 24, 1},
      {"no answer: taken as on the last row, after text", 25, "", 25, 1},
      {"a smaller terminal: all its rows", 20, "\x1b[5;1R", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    SetSize(pty, c.rows, 80);
    auto session = OpenTerminalSession(pty.terminal(), pty.terminal());
    auto keyboard = MakeTerminalKeyboard(session);
    auto display = MakeTerminalDisplay(session);
    pty.Type(std::string("xy") + c.answer + (*c.answer != '\0' ? std::string(kAttributes) : ""));
    display->Start();
    const std::string start = pty.Output();
    EXPECT_NE(start.find("\x1b[6n"), std::string::npos);
    // Colours or boldness the shell left set are turned off first.
    EXPECT_NE(start.find("\x1b[m"), std::string::npos);
    const std::size_t bottom = start.find("\x1b[" + std::to_string(c.rows) + ";1H");
    const std::size_t scrolls = bottom == std::string::npos ? 0 : Count(start.substr(bottom), "\n");
    EXPECT_EQ(scrolls, static_cast<std::size_t>(c.scrolled)) << start;

    // The model starts blank at row 1, column 1: what is printed there is
    // drawn on the area's first row, and the area shows blanks elsewhere.
    Screen screen;
    screen.PrintText("abc");
    display->Refresh(screen, CursorShape::kHidden);
    const std::string drawn = pty.Output();
    EXPECT_NE(drawn.find("\x1b[" + std::to_string(c.firstRow) + ";1Habc" + std::string(77, ' ')),
              std::string::npos)
        << drawn;
    // Keys typed before the program asked are the keyboard's.
    EXPECT_EQ(keyboard->Next(), Key::Byte('x'));
    EXPECT_EQ(keyboard->Next(), Key::Byte('y'));
  }
}

TEST_F(TerminalDisplayTest, AsksNothingWhereTheAnswerCannotBeReadBack) {
  // The answers' descriptor is not the terminal, and the test has no
  // controlling terminal that is this one.
  Pty pty;
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  auto display = MakeTerminalDisplay(OpenTerminalSession(pty.terminal(), pipeEnds[0]));
  display->Start();
  const std::string start = pty.Output();
  EXPECT_EQ(start.find("\x1b[6n"), std::string::npos) << start;
  EXPECT_EQ(start.find("\x1bP"), std::string::npos) << start;
  EXPECT_EQ(Count(start, "\n"), 25u);  // the cursor taken as on the last row
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(TerminalDisplayTest, ReadsTheAnswerOnTheControllingTerminalAndLeavesItsModes) {
  // Standard input redirected: the display's terminal is the controlling
  // terminal, in the shell's line mode with echo. The answer is read there,
  // not left for the shell, and nothing of it is echoed.
  Pty pty;
  SetSize(pty, 50, 80);
  termios cooked = testing::ModesOf(pty.terminal());
  cooked.c_lflag |= ICANON | ECHO;
  tcsetattr(pty.terminal(), TCSANOW, &cooked);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(testing::kKeyWaitDeadlineSeconds);
    if (setsid() < 0 || ioctl(pty.terminal(), TIOCSCTTY, 0) != 0) _exit(3);
    auto display = MakeTerminalDisplay(OpenTerminalSession(pty.terminal(), ready[0]));
    display->Start();
    Screen screen;
    screen.PrintText("abc");
    display->Finish(screen);
    int pending = -1;
    ioctl(pty.terminal(), FIONREAD, &pending);
    if (pending != 0) _exit(1);
    _exit(testing::SameModes(testing::ModesOf(pty.terminal()), cooked) ? 0 : 2);
  }
  // The test plays the terminal: it answers once asked.
  std::string output;
  int status = 0;
  bool ended = false;
  while (output.find("\x1b[6n") == std::string::npos && !ended) {
    pollfd in{pty.master(), POLLIN, 0};
    if (poll(&in, 1, 100) == 1) {
      char buffer[256];
      const ssize_t n = read(pty.master(), buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      output.append(buffer, static_cast<std::size_t>(n));
    }
    ended = waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) {
    pty.Type("\x1b[10;1R" + std::string(kAttributes));
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answer left in the input, 2: modes changed, 3: no terminal";
  output += pty.Output();
  EXPECT_NE(output.find("\x1b[10;1Habc"), std::string::npos) << output;
  EXPECT_EQ(output.find("10;1R"), std::string::npos) << "echoed: " << output;
  close(ready[0]);
  close(ready[1]);
}

// A display on a pseudo-terminal whose cursor was on `row`, column 1 when
// the run started, and a screen model, output so far read.
struct StartedDisplay {
  // What the start sent goes to `start` when given; `clock` stands for the
  // display's own when given.
  // With `answered` false the terminal does not answer at all.
  explicit StartedDisplay(int row, int columns = 80, std::string answers = "", std::string* start = nullptr,
                          TerminalClock clock = nullptr, bool answered = true) {
    auto session = OpenTerminalSession(pty.terminal(), pty.terminal());
    keyboard = MakeTerminalKeyboard(session);
    display = clock != nullptr ? MakeTerminalDisplay(session, clock) : MakeTerminalDisplay(session);
    SetSize(pty, 25, columns);
    if (answered) pty.Type(answers + "\x1b[" + std::to_string(row) + ";1R" + std::string(kAttributes));
    display->Start();
    const std::string sent = pty.Output();
    if (start != nullptr) *start = sent;
  }
  Pty pty;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<Display> display;
  Screen screen;
};

TEST_F(TerminalDisplayTest, DrawsTheWholeAreaOnceThenOnlyWhatChanged) {
  StartedDisplay started(1);
  auto& [pty, keyboard, display, screen] = started;
  screen.PrintText("abc");
  display->Refresh(screen, CursorShape::kHidden);
  const std::string first = pty.Output();
  EXPECT_EQ(TextOf(first), "abc" + std::string(80 * 25 - 3, ' '));

  // Nothing changed: nothing to write.
  display->Refresh(screen, CursorShape::kHidden);
  EXPECT_EQ(pty.Output(), "");

  // Only the changed cell goes out again.
  screen.PlaceCursor(1, 2);
  screen.Write("X");
  display->Refresh(screen, CursorShape::kHidden);
  EXPECT_EQ(TextOf(pty.Output()), "X");
}

// The display's clock in the test below: it moves only when told.
std::chrono::steady_clock::time_point g_now;
std::chrono::steady_clock::time_point FakeNow() { return g_now; }

TEST_F(TerminalDisplayTest, AChangeWaitsNoLongerThanTheIntervalForItsRefresh) {
  using std::chrono::milliseconds;
  g_now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  const auto start = g_now;
  StartedDisplay started(1, 80, "", nullptr, FakeNow);
  auto& [pty, keyboard, display, screen] = started;
  enum Call { kChanged, kCatchUp, kAbandon };
  const struct {
    const char* name;
    int at;               // milliseconds since the start
    const char* printed;  // given to the model before the call
    Call call;
    std::string drawn;    // the text the call wrote
  } steps[] = {
      {"the first change is drawn at once", 0, "a", kChanged, "a" + std::string(80 * 25 - 1, ' ')},
      {"the next one waits", 5, "b", kChanged, ""},
      {"and is not drawn before the interval", 20, "", kCatchUp, ""},
      {"then any catch-up draws it", 30, "", kCatchUp, "b"},
      {"nothing waits: nothing is written", 40, "", kCatchUp, ""},
      {"several changes wait", 45, "c", kChanged, ""},
      {"together", 50, "d", kChanged, ""},
      {"a change after the interval draws them all", 100, "e", kChanged, "cde"},
      {"one more waits", 101, "f", kChanged, ""},
      {"the end by a signal draws it", 102, "", kAbandon, "f"},
      {"and nothing after that", 200, "g", kCatchUp, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    g_now = start + milliseconds(step.at);
    screen.PrintText(step.printed);
    switch (step.call) {
      case kChanged: display->Changed(screen); break;
      case kCatchUp: display->CatchUp(screen); break;
      case kAbandon: display->Abandon(); break;
    }
    const std::string out = pty.Output();
    EXPECT_EQ(TextOf(out), step.drawn) << out;
    if (step.drawn.empty() && step.call != kAbandon) {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(TerminalDisplayTest, TheCursorGoesWithTheAnswerAndIsNeverShownInARefreshBeforeItsEnd) {
  g_now = std::chrono::steady_clock::time_point(std::chrono::hours(2));
  StartedDisplay started(1, 80, "", nullptr, FakeNow);
  auto& [pty, keyboard, display, screen] = started;
  screen.PrintText("Name? ");
  display->Refresh(screen, CursorShape::kUnderline);
  ASSERT_NE(pty.Output().find("\x1b[?25h"), std::string::npos);

  // The answer ends the line: the change that follows at once, within the
  // interval, hides the cursor already, and progress after it keeps it so.
  display->Answered("x");
  screen.PrintLine("");
  screen.PrintText("Record #1");
  display->Changed(screen);
  const std::string hidden = pty.Output();
  EXPECT_NE(hidden.find("\x1b[?25l"), std::string::npos) << hidden;
  EXPECT_EQ(hidden.find("\x1b[?25h"), std::string::npos) << hidden;

  // While a line is edited, a resize: one refresh moves the area and draws
  // it, the cursor hidden before the first byte that moves anything and
  // shown again only as its last.
  screen.PrintText(" Next? ");
  g_now += std::chrono::seconds(1);
  display->Refresh(screen, CursorShape::kUnderline);
  pty.Output();
  SetSize(pty, 26, 80);
  // The terminal kept the area's rows but put them 8 rows down: the cursor
  // (row 2) now on row 10, the area's bottom below the terminal's last row.
  pty.Type("\x1b[10;17R" + std::string(kAttributes));
  raise(SIGWINCH);
  display->Refresh(screen, CursorShape::kUnderline);
  const std::string out = pty.Output();
  const std::size_t query = out.find("\x1b[6n\x1b[c");
  ASSERT_NE(query, std::string::npos) << out;
  const std::string refresh = out.substr(query + 7);
  EXPECT_EQ(refresh.rfind("\x1b[?25l", 0), 0u) << refresh;
  EXPECT_NE(refresh.find('\n'), std::string::npos) << "the terminal scrolled up: " << refresh;
  EXPECT_EQ(refresh.find("\x1b[?25h"), refresh.size() - 6) << refresh;
}

TEST_F(TerminalDisplayTest, EveryBeepSoundsUpToAFewPerRefresh) {
  StartedDisplay started(5);
  auto& [pty, keyboard, display, screen] = started;
  for (const int beeps : {2, 7}) {
    for (int i = 0; i < beeps; ++i) display->Beep();
    display->Refresh(screen, CursorShape::kHidden);
    const std::string out = pty.Output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), std::min(beeps, 3)) << beeps;
  }
}

TEST_F(TerminalDisplayTest, CursorShownOnlyWhileEditingAndPutBackAtTheEnd) {
  StartedDisplay started(3, 80, "\x1bP1$r6 q\x1b\\");  // the user's style: a bar
  auto& [pty, keyboard, display, screen] = started;
  screen.PrintText("Name? ");

  struct Step {
    CursorShape shape;
    std::vector<const char*> expected;  // sequences the step must send
  };
  const Step steps[] = {
      {CursorShape::kHidden, {"\x1b[?25l"}},
      {CursorShape::kUnderline, {"\x1b[3 q", "\x1b[?25h"}},  // overwrite: underline
      {CursorShape::kBlock, {"\x1b[1 q"}},                   // insert: block
      {CursorShape::kHidden, {"\x1b[?25l"}},
      {CursorShape::kBlock, {"\x1b[?25h"}},
  };
  for (const Step& step : steps) {
    display->Refresh(screen, step.shape);
    const std::string output = pty.Output();
    for (const char* expected : step.expected) {
      EXPECT_NE(output.find(expected), std::string::npos) << static_cast<int>(step.shape);
    }
  }

  // The end: a visible cursor, on a line of its own below the text.
  display->Finish(screen);
  const std::string end = pty.Output();
  EXPECT_NE(end.find("\r\n"), std::string::npos);
  EXPECT_EQ(end.substr(end.size() - 6), "\x1b[?25h");
}

TEST_F(TerminalDisplayTest, ProgressAfterAnAnswerKeepsTheCursorHidden) {
  // A run that asks a line, then prints progress lines far enough apart
  // that each is drawn by a refresh of its own.
  Pty pty;
  auto session = OpenTerminalSession(pty.terminal(), pty.terminal());
  auto keyboard = MakeTerminalKeyboard(session);
  auto display = MakeTerminalDisplay(session);
  pty.Type("\x1b[1;1R" + std::string(kAttributes) + "x\r");
  const RunOutcome outcome = RunProgramWith(
      "TEST",
      [] {
        AskLine("Name: ");
        for (int record = 1; record <= 3; ++record) {
          std::this_thread::sleep_for(std::chrono::milliseconds(60));
          PrintLine("Writing Record #" + std::to_string(record));
        }
      },
      std::move(display), std::move(keyboard), RunHooks{});
  EXPECT_EQ(outcome.status, 0);
  const std::string output = pty.Output();
  const std::size_t progress = output.find("#1");
  const std::size_t last = output.find("#3");
  ASSERT_NE(last, std::string::npos) << output;
  // Shown once for the question, hidden before the progress, shown again
  // only as the terminal is handed back.
  EXPECT_NE(output.rfind("\x1b[?25h", progress), std::string::npos);
  EXPECT_EQ(Count(output.substr(progress), "\x1b[?25h"), 1u) << output.substr(progress);
  EXPECT_EQ(output.substr(output.size() - 6), "\x1b[?25h");
  EXPECT_GT(output.rfind("\x1b[?25l", progress), output.rfind("\x1b[?25h", progress)) << output;
}

TEST_F(TerminalDisplayTest, TheUsersCursorStyleComesBackAtTheEnd) {
  struct Case {
    const char* name;
    std::string answer;  // to the cursor style request, before the position
    bool edited;         // whether a line was edited (the shape set)
    std::string restored;
    const char* screenSession = nullptr;  // $STY: inside GNU screen
    bool asked = true;                    // whether the style was asked
  };
  const Case cases[] = {
      {"answered: exactly that style", "\x1bP1$r4 q\x1b\\", true, "\x1b[4 q"},
      {"answered with the flags the other way round", "\x1bP0$r6 q\x1b\\", true, "\x1b[6 q"},
      // Where the style cannot be learnt the shape is never changed, so
      // the user's (a bar, say) stays.
      {"no style kept: never changed", "\x1bP0$r\x1b\\", true, ""},
      {"not answered (tmux): never changed", "", true, ""},
      {"never changed: nothing", "\x1bP1$r4 q\x1b\\", false, ""},
      {"inside GNU screen, which would print the query: not asked, never changed", "", true, "", "1.pts-0.host",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.screenSession != nullptr) setenv("STY", c.screenSession, 1);
    std::string start;
    StartedDisplay started(1, 80, c.answer, &start);
    unsetenv("STY");
    auto& [pty, keyboard, display, screen] = started;
    EXPECT_EQ(start.find("\x1bP$q q\x1b\\") != std::string::npos, c.asked) << start;
    if (c.edited) display->Refresh(screen, CursorShape::kUnderline);
    const std::string during = pty.Output();
    EXPECT_EQ(during.find(" q") != std::string::npos, c.edited && !c.restored.empty()) << during;
    display->Finish(screen);
    const std::string end = pty.Output();
    const std::size_t shape = end.find(" q");
    if (c.restored.empty()) {
      EXPECT_EQ(shape, std::string::npos) << end;
    } else {
      EXPECT_NE(end.find(c.restored), std::string::npos) << end;
      EXPECT_EQ(Count(end, " q"), 1u) << end;
    }
    // The answer is not taken for keys.
    pty.Type("k");
    EXPECT_EQ(keyboard->Next(), Key::Byte('k'));
  }
}

TEST_F(TerminalDisplayTest, AWiderTerminalScrollsOnlyTheScreensColumns) {
  StartedDisplay started(1, 100);
  auto& [pty, keyboard, display, screen] = started;
  display->Refresh(screen, CursorShape::kHidden);
  ASSERT_TRUE(screen.SetWindow(8, 17));
  for (int i = 0; i < 12; ++i) screen.PrintLine("line " + std::to_string(i));
  pty.Output();
  display->Refresh(screen, CursorShape::kHidden);
  const std::string out = pty.Output();
  // Left and right margins at columns 1 and 80 around the scroll, cleared
  // after it.
  const std::size_t margins = out.find("\x1b[?69h\x1b[1;80s");
  const std::size_t scroll = out.find("\x1b[8;1H\x1b[3M");
  const std::size_t cleared = out.find("\x1b[?69l");
  ASSERT_NE(margins, std::string::npos) << out;
  EXPECT_LT(margins, scroll);
  EXPECT_LT(scroll, cleared) << out;
}

TEST_F(TerminalDisplayTest, AResizeAsksWhereTheCursorWentAndDrawsTheAreaThere) {
  StartedDisplay started(1);
  auto& [pty, keyboard, display, screen] = started;
  screen.PlaceCursor(17, 7);
  display->Refresh(screen, CursorShape::kUnderline);
  pty.Output();
  // Taller by 18 rows, which the terminal filled from its history above:
  // the cursor went down with its row.
  SetSize(pty, 43, 132);
  pty.Type("\x1b[35;7R" + std::string(kAttributes));
  raise(SIGWINCH);
  display->Refresh(screen, CursorShape::kUnderline);
  const std::string out = pty.Output();
  // The position only: the style is the program's own by now.
  EXPECT_EQ(out.rfind("\x1b[6n", 0), 0u) << out;
  EXPECT_EQ(out.find("\x1bP"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[19;1H\x1b[K"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[1;1H"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[35;7H"), std::string::npos) << out;
}

TEST_F(TerminalDisplayTest, AResizeDuringWorkIsDrawnAtTheNextCatchUp) {
  g_now = std::chrono::steady_clock::time_point(std::chrono::hours(3));
  StartedDisplay started(1, 80, "", nullptr, FakeNow);
  auto& [pty, keyboard, display, screen] = started;
  screen.PrintText("Indexing");
  display->Changed(screen);
  pty.Output();
  // Nothing printed since, the terminal narrower: the work's next host
  // call draws the screen again for the new width.
  g_now += std::chrono::seconds(1);
  SetSize(pty, 25, 60);
  pty.Type("\x1b[1;9R" + std::string(kAttributes));
  raise(SIGWINCH);
  display->CatchUp(screen);
  const std::string out = pty.Output();
  EXPECT_NE(out.find("\x1b[1;1H\x1b[KIndexing"), std::string::npos) << out;
}

TEST_F(TerminalDisplayTest, AResizeIsDrawnAtOnceAndCorrectedByALateAnswer) {
  StartedDisplay started(1);
  auto& [pty, keyboard, display, screen] = started;
  screen.PlaceCursor(17, 7);
  display->Refresh(screen, CursorShape::kUnderline);
  pty.Output();
  // Taller by 18 rows, the terminal's answer still on its way: the area is
  // drawn where it was.
  SetSize(pty, 43, 80);
  raise(SIGWINCH);
  display->Refresh(screen, CursorShape::kUnderline);
  const std::string guessed = pty.Output();
  EXPECT_NE(guessed.find("\x1b[6n"), std::string::npos) << guessed;
  EXPECT_NE(guessed.find("\x1b[17;7H"), std::string::npos) << guessed;
  // The answer: the terminal filled 18 rows from its history above, and
  // the cursor went down with its row. The area is drawn there.
  pty.Type("\x1b[35;7R" + std::string(kAttributes));
  // The pty hands typed bytes over in its own time, later under load: the
  // refresh comes once they are there to read.
  pollfd arrived{pty.terminal(), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
  display->Refresh(screen, CursorShape::kUnderline);
  const std::string corrected = pty.Output();
  EXPECT_NE(corrected.find("\x1b[19;1H\x1b[K"), std::string::npos) << corrected;
  EXPECT_NE(corrected.find("\x1b[35;7H"), std::string::npos) << corrected;
  // The answer is no key: the next key is the one typed after it.
  pty.Type("x");
  EXPECT_EQ(keyboard->Next(), Key::Byte('x'));
}

TEST_F(TerminalDisplayTest, AResizeAsksATerminalThatNeverAnsweredNothing) {
  // The start's question is still unanswered: a resize, however many, asks
  // nothing more and waits for nothing; each is drawn at once.
  StartedDisplay started(1, 80, "", nullptr, nullptr, false);
  auto& [pty, keyboard, display, screen] = started;
  screen.PrintText("abc");
  display->Refresh(screen, CursorShape::kHidden);
  pty.Output();
  for (const int columns : {60, 70, 80, 100, 60, 70, 80, 100, 60, 80}) {
    SetSize(pty, 25, columns);
    raise(SIGWINCH);
    display->Refresh(screen, CursorShape::kHidden);
    const std::string out = pty.Output();
    EXPECT_EQ(out.find("\x1b[6n"), std::string::npos) << out;
    EXPECT_NE(out.find("abc"), std::string::npos) << columns << out;
  }
}

}  // namespace
}  // namespace corvane
