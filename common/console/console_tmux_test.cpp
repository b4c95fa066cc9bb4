// The console in a real terminal: the test program run inside tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/scratch.h"
#include "common/testing/tmux.h"

namespace corvane {
namespace {

using testing::TmuxOptions;
using testing::TmuxSession;

// The test program, built beside the tests.
std::string Demo() {
  if (const char* dir = std::getenv("CORVANE_BIN_DIR")) return std::string(dir) + "/consoledemo";
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "consoledemo").string();
}

// The last row that starts with `prefix`, or "" when none does.
std::string LastRowStarting(const std::vector<std::string>& rows, std::string_view prefix) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->rfind(prefix, 0) == 0) return *it;
  }
  return {};
}

struct EditCase {
  const char* name;
  std::vector<std::vector<std::string>> steps;  // {"text"} typed, {"key", "names"...} pressed
  std::string shown;     // the prompt row while the line is edited
  int cursorColumn;      // the terminal's cursor then
  std::string returned;  // the line the editor gave back
};

void Play(TmuxSession& tmux, const std::vector<std::vector<std::string>>& steps) {
  for (const auto& step : steps) {
    if (step.front() == "key") {
      tmux.Press(std::vector<std::string>(step.begin() + 1, step.end()));
    } else {
      tmux.Type(step.front());
    }
  }
}

TEST(ConsoleInTmuxTest, PromptShowsWhatTheEditorHolds) {
  const EditCase cases[] = {
      {"insert mode", {{"hello world"}, {"key", "Left", "Left", "Left", "Left", "Left", "IC"}, {"big "}},
       "Line: hello big world", 17, "hello big world"},
      {"overwrite, then backspace at the end",
       {{"abcdef"}, {"key", "Home"}, {"X"}, {"key", "End", "BSpace"}},
       "Line: Xbcde", 12, "Xbcde"},
      {"Ctrl-End after a word move",
       {{"one two three"}, {"key", "Home", "C-Right", "C-End"}},
       "Line: one", 11, "one "},
      {"backspace at the start deletes under the cursor",
       {{"abc"}, {"key", "Home", "BSpace"}}, "Line: bc", 7, "bc"},
      {"Del", {{"abcd"}, {"key", "Home", "Right", "DC"}}, "Line: acd", 8, "acd"},
      {"Esc clears the line", {{"junk"}, {"key", "Escape"}, {"ok"}}, "Line: ok", 9, "ok"},
      {"Right at the end stores a blank", {{"ab"}, {"key", "Right"}}, "Line: ab", 10, "ab "},
      {"typed UTF-8 is its PC character", {{"caf\xc3\xa9"}}, "Line: caf\xc3\xa9", 11,
       "caf\xc3\xa9"},
  };

  TmuxSession tmux({Demo(), "ask"});
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tmux.WaitFor([](const auto& rows) { return LastRowStarting(rows, "Line:") == "Line:"; }))
        << tmux.Screen();
    Play(tmux, c.steps);
    ASSERT_TRUE(tmux.WaitFor([&](const auto& rows) { return LastRowStarting(rows, "Line:") == c.shown; }))
        << tmux.Screen();
    EXPECT_EQ(tmux.Cursor().second, c.cursorColumn);
    EXPECT_TRUE(tmux.CursorVisible());
    tmux.Press({"Enter"});
    ASSERT_TRUE(tmux.WaitFor([&](const auto& rows) {
      return LastRowStarting(rows, "[") == "[" + c.returned + "]";
    })) << tmux.Screen();
  }
  tmux.Press({"Enter"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

struct EndCase {
  const char* name;
  const char* mode;
  std::vector<std::string> keys;  // pressed once the prompt shows
  enum { kNoWait, kKeyWait, kTerminate } then;
  const char* lastWords;  // shown at the end
  int status;
};

TEST(ConsoleInTmuxTest, EveryEndGivesTheTerminalBackAsItWas) {
  const EndCase cases[] = {
      {"normal end", "ask", {"x", "Enter", "Enter"}, EndCase::kNoWait, "[x]", 0},
      {"error stop", "error", {}, EndCase::kKeyWait,
       "File not found in module CONSDEMO at address", 255},
      {"break", "ask", {"a", "b", "C-c"}, EndCase::kKeyWait, "Line: ab*Break*", 0},
      {"SIGTERM", "ask", {"a", "b", "c"}, EndCase::kTerminate, "Line: abc", 128 + SIGTERM},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession tmux({Demo(), c.mode});
    const std::string before = tmux.ModesBefore();
    ASSERT_FALSE(before.empty());
    if (!c.keys.empty()) {
      ASSERT_TRUE(tmux.WaitForText("Line:")) << tmux.Screen();
      tmux.Press(c.keys);
    }
    std::optional<int> status;
    if (c.then == EndCase::kKeyWait) {
      ASSERT_TRUE(tmux.WaitForText("Hit any key to return to system")) << tmux.Screen();
      EXPECT_FALSE(tmux.CursorVisible());
      status = tmux.AnswerKeyWait("q");
    } else if (c.then == EndCase::kTerminate) {
      ASSERT_TRUE(tmux.WaitForText(c.lastWords)) << tmux.Screen();
      kill(tmux.ProgramId(), SIGTERM);
      status = tmux.WaitForExit();
    } else {
      status = tmux.WaitForExit();
    }
    EXPECT_EQ(status, c.status) << tmux.Screen();
    EXPECT_EQ(tmux.ModesAfter(), before);
    EXPECT_TRUE(tmux.WaitForText(c.lastWords)) << tmux.Screen();
    // The cursor is shown again, at the start of a line of its own.
    EXPECT_TRUE(tmux.CursorVisible());
    EXPECT_EQ(tmux.Cursor().second, 1);
  }
}

TEST(ConsoleInTmuxTest, PcBytesShowAsTheirCharacters) {
  struct Case {
    const char* locale;
    const char* glyphs;
    const char* echo;
  };
  const Case cases[] = {
      {"C.UTF-8", "Caf\xc3\xa9 \xe2\x94\x82\xe2\x94\x80\xe2\x94\x8c \xce\xb1\xc3\x9f \xe2\x98\xba",
       "[82 ]"},
      // Without UTF-8 the terminal gets ASCII only, and typed bytes beyond it are refused.
      {"C", "Caf? ??? ?? ?", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TmuxOptions options;
    options.environment["LC_ALL"] = c.locale;
    TmuxSession tmux({Demo(), "glyphs"}, options);
    ASSERT_TRUE(tmux.WaitForText("Type:")) << tmux.Screen();
    EXPECT_EQ(LastRowStarting(tmux.Rows(), "Caf"), c.glyphs);
    tmux.Type("\xc3\xa9");
    tmux.Press({"Enter"});
    ASSERT_TRUE(tmux.WaitForText("[")) << tmux.Screen();
    EXPECT_EQ(LastRowStarting(tmux.Rows(), "["), c.echo);
    EXPECT_EQ(tmux.WaitForExit(), 0);
  }
}

// The screen of the "window" mode once it asks: its last nine lines in rows
// 8 to 16 of the window, the question on row 17, the rest blank.
std::vector<std::string> WindowScreen() {
  std::vector<std::string> rows(25);
  for (int line = 22; line <= 30; ++line) rows[static_cast<std::size_t>(line - 15)] = "Window line " + std::to_string(line);
  rows[16] = "Done?";
  return rows;
}

// A shell command that prints "shell 1" to "shell <count>", one a line.
std::string ShellLines(int count) {
  return "i=1; while [ $i -le " + std::to_string(count) + " ]; do echo \"shell $i\"; i=$((i+1)); done";
}

TEST(ConsoleInTmuxTest, WhatTheShellShowedStaysAboveOrInTheScrollback) {
  struct Case {
    const char* name;
    int height;
    std::string before;
    int lines;  // the shell's lines, "shell 1" on
  };
  const Case cases[] = {
      {"after 10 lines", 25, ShellLines(10), 10},
      {"after 24 lines and a text without a line end", 25, ShellLines(24) + "; printf 'shell 25'", 25},
      {"in a taller terminal after 60 lines", 40, ShellLines(60), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxOptions options;
    options.height = c.height;
    options.before = c.before;
    TmuxSession tmux({Demo(), "window"}, options);
    ASSERT_TRUE(tmux.WaitForText("Done?")) << tmux.Screen();
    // The program's screen is the terminal's last 25 rows.
    std::vector<std::string> rows = tmux.Rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.height));
    const std::vector<std::string> area(rows.end() - 25, rows.end());
    EXPECT_EQ(area, WindowScreen()) << tmux.Screen();
    // Every line the shell showed, in order, once, above the screen.
    std::vector<std::string> shell;
    const std::vector<std::string> history = tmux.History();
    ASSERT_GE(history.size(), 25u);
    for (auto it = history.begin(); it != history.end() - 25; ++it) {
      if (it->rfind("shell ", 0) == 0) shell.push_back(*it);
    }
    std::vector<std::string> expected;
    for (int line = 1; line <= c.lines; ++line) expected.push_back("shell " + std::to_string(line));
    EXPECT_EQ(shell, expected);
    tmux.Type("ok");
    tmux.Press({"Enter"});
    EXPECT_EQ(tmux.WaitForExit(), 0);
  }
}

TEST(ConsoleInTmuxTest, WindowScrollsLeaveNothingInTheHistory) {
  // The window shows its last lines while the program asks; the line that
  // follows the answer scrolls them up once more.
  struct Case {
    const char* name;
    int width, height;
  };
  const Case cases[] = {
      {"in the window's rows", 80, 25},
      {"a terminal lower than the screen follows the cursor", 60, 15},
      {"a taller terminal", 80, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxOptions options;
    options.width = c.width;
    options.height = c.height;
    options.before = ShellLines(30);
    TmuxSession tmux({Demo(), "window"}, options);
    ASSERT_TRUE(tmux.Answer("Done?", "ok")) << tmux.Screen();
    EXPECT_EQ(tmux.WaitForExit(), 0);
    ASSERT_TRUE(tmux.WaitForText("[ok]")) << tmux.Screen();
    // Above the program's screen: the shell's lines, each once, and
    // nothing of the program's window.
    const std::vector<std::string> history = tmux.History();
    const int area = std::min(c.height, 25);
    ASSERT_GE(history.size(), static_cast<std::size_t>(area));
    std::vector<std::string> shell;
    for (auto it = history.begin(); it != history.end() - area; ++it) {
      EXPECT_EQ(it->find("Window line"), std::string::npos) << "above the screen: " << *it;
      if (it->rfind("shell ", 0) == 0) shell.push_back(*it);
    }
    std::vector<std::string> expected;
    for (int line = 1; line <= 30; ++line) expected.push_back("shell " + std::to_string(line));
    EXPECT_EQ(shell, expected);
  }
}

// GNU screen keeps every line that leaves a scroll region in its history,
// lines deleted as well as lines fed: there a window's rows are drawn
// again instead, and its history holds the shell's lines only.
TEST(ConsoleInTmuxTest, GnuScreenKeepsNothingOfTheWindowInItsHistory) {
  if (std::system("command -v screen > /dev/null 2>&1") != 0) GTEST_SKIP() << "GNU screen is not installed";
  // screen's sockets, its settings and its copy of what it shows, in a
  // folder of the test's own.
  testing::ScratchDir screens;
  const std::filesystem::path sockets = screens / "sockets";
  std::filesystem::create_directory(sockets);
  std::filesystem::permissions(sockets, std::filesystem::perms::owner_all);
  screens.Write("screenrc", "startup_message off\ndefscrollback 1000\n");
  const std::string name = "corvane-test-" + std::to_string(getpid());
  const std::string screen = "SCREENDIR='" + sockets.string() + "' screen -S " + name;
  struct Quit {
    std::string screen;
    ~Quit() {
      if (std::system((screen + " -X quit > /dev/null 2>&1").c_str()) != 0) {
        // Gone already.
      }
    }
  } quit{screen};

  TmuxOptions options;
  options.environment["SCREENDIR"] = sockets.string();
  // Inside, TERM says xterm: $STY tells the program it is GNU screen.
  TmuxSession tmux({"screen", "-c", (screens / "screenrc").string(), "-S", name, "-T", "xterm-256color", "sh", "-c",
                    ShellLines(30) + "; \"$0\" window; exec sleep 1000", Demo()},
                   options);
  ASSERT_TRUE(tmux.Answer("Done?", "ok")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitForText("[ok]")) << tmux.Screen();
  const std::filesystem::path copy = screens / "hardcopy";
  ASSERT_EQ(std::system((screen + " -X hardcopy -h '" + copy.string() + "'").c_str()), 0);
  std::vector<std::string> lines;
  for (int tenth = 0; tenth < 50 && lines.empty(); ++tenth) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(copy);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Its history, then its rows.
  ASSERT_GE(lines.size(), 25u);
  std::vector<std::string> shell;
  for (auto it = lines.begin(); it != lines.end() - 25; ++it) {
    EXPECT_EQ(it->find("Window line"), std::string::npos) << "in the history: " << *it;
    if (it->rfind("shell ", 0) == 0) shell.push_back(*it);
  }
  std::vector<std::string> expected;
  for (int line = 1; line <= 30; ++line) expected.push_back("shell " + std::to_string(line));
  EXPECT_EQ(shell, expected);
}

// The shell's lines in `history`, in order, and how many of its rows are
// `text`.
std::vector<std::string> ShellLinesIn(const std::vector<std::string>& history) {
  std::vector<std::string> shell;
  for (const std::string& line : history) {
    if (line.rfind("shell ", 0) == 0) shell.push_back(line);
  }
  return shell;
}
std::size_t RowsOf(const std::vector<std::string>& rows, std::string_view text) {
  return static_cast<std::size_t>(std::count(rows.begin(), rows.end(), text));
}

TEST(ConsoleInTmuxTest, AResizeLeavesOneCopyOfTheScreenAndTheScrollback) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> sizes;  // width × height, one after the other
  };
  const Case cases[] = {
      {"taller and wider", {{132, 43}}},
      {"taller", {{80, 40}}},
      {"shorter", {{80, 20}}},
      {"wider", {{132, 25}}},
      {"narrower", {{60, 25}}},
      {"a sequence", {{132, 43}, {80, 20}, {100, 50}, {60, 30}, {80, 25}, {132, 43}}},
  };
  std::vector<std::string> shellLines;
  for (int line = 1; line <= 30; ++line) shellLines.push_back("shell " + std::to_string(line));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxOptions options;
    options.before = ShellLines(30);
    TmuxSession tmux({Demo(), "window"}, options);
    ASSERT_TRUE(tmux.WaitForText("Done?")) << tmux.Screen();
    for (const auto& size : c.sizes) {
      // Named, not bound: a lambda below uses the height.
      const int width = size.first;
      const int height = size.second;
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      tmux.Resize(width, height);
      // The question once, under the window's last line, and every line of
      // the shell once in what the terminal kept.
      const auto shown = [&](const std::vector<std::string>& rows) {
        const auto question = std::find(rows.begin(), rows.end(), "Done?");
        if (rows.size() != static_cast<std::size_t>(height) || question == rows.begin() ||
            question == rows.end() || *(question - 1) != "Window line 30") {
          return false;
        }
        const std::vector<std::string> history = tmux.History();
        return RowsOf(history, "Done?") == 1 && ShellLinesIn(history) == shellLines;
      };
      EXPECT_TRUE(tmux.WaitFor(shown)) << tmux.Screen() << "history:\n" << [&] {
        std::string all;
        for (const std::string& line : tmux.History()) all += line + "\n";
        return all;
      }();
    }
    ASSERT_TRUE(tmux.Answer("Done?", "ok")) << tmux.Screen();
    EXPECT_EQ(tmux.WaitForExit(), 0);
    EXPECT_EQ(RowsOf(tmux.History(), "[ok]"), 1u) << tmux.Screen();
  }
}

// tmux rewraps its lines at a new width: narrower, it splits the screen's
// long rows, pushing the top ones into its history, and marks them; wider
// again, it pulls its history down and joins each marked row with the
// next. The screen shows once, its rows in order after what the terminal
// pulled down, and nothing right of column 80.
TEST(ConsoleInTmuxTest, ARewrapLeavesOneCopyAndNothingRightOfColumn80) {
  struct Case {
    int narrowHeight;  // at 60 columns: lower than the screen, or as high
    int width, height;
  };
  for (const Case& c : {Case{20, 80, 30}, Case{20, 100, 35}, Case{25, 80, 30}}) {
    // Named, not bound: clang captures no structured binding in a lambda.
    const int narrowHeight = c.narrowHeight;
    const int width = c.width;
    const int height = c.height;
    SCOPED_TRACE("60x" + std::to_string(narrowHeight) + ", then " + std::to_string(width) + "x" +
                 std::to_string(height));
    TmuxOptions options;
    options.height = 30;
    options.before = "clear";
    TmuxSession tmux({Demo(), "ask"}, options);
    ASSERT_TRUE(tmux.WaitForText("Line:")) << tmux.Screen();
    std::vector<std::string> answers;
    for (int k = 1; k <= 8; ++k) {
      answers.push_back("answer " + std::to_string(k) + " " + std::string(55, static_cast<char>('a' + k)));
      tmux.Type(answers.back());
      tmux.Press({"Enter"});
    }
    ASSERT_TRUE(tmux.WaitForText("[" + answers.back() + "]")) << tmux.Screen();
    tmux.Resize(60, narrowHeight);
    ASSERT_TRUE(tmux.WaitFor([&](const auto& rows) {
      return rows.size() == static_cast<std::size_t>(narrowHeight) && rows[0].size() <= 60;
    })) << tmux.Screen();
    tmux.Resize(width, height);
    // The screen from the terminal's first row, as it was before: each
    // answer, then its echo.
    const auto once = [&](const std::vector<std::string>& rows) {
      if (rows.size() != static_cast<std::size_t>(height)) return false;
      for (std::size_t k = 0; k < answers.size(); ++k) {
        if (rows[2 * k] != "Line: " + answers[k] || rows[2 * k + 1] != "[" + answers[k] + "]") return false;
      }
      if (rows[16] != "Line:") return false;
      return std::all_of(rows.begin() + 17, rows.end(), [](const std::string& row) { return row.empty(); });
    };
    EXPECT_TRUE(tmux.WaitFor(once)) << tmux.Screen();
    tmux.Press({"Enter"});
    EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Screen();
  }
}

TEST(ConsoleInTmuxTest, CtrlZLeavesTheShellBelowTheScreen) {
  // A terminal taller than the screen: the shell goes on below the
  // screen's last row, and nothing of the screen is written over.
  TmuxOptions options;
  options.height = 40;
  options.jobControl = true;
  TmuxSession tmux({Demo(), "window"}, options);
  ASSERT_TRUE(tmux.WaitForText("Done?")) << tmux.Screen();
  tmux.Type("ok");
  ASSERT_TRUE(tmux.WaitForText("Done? ok")) << tmux.Screen();
  tmux.Press({"C-z"});
  const auto stopped = [](const std::vector<std::string>& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const std::string& row) { return row.find("Stopped") != std::string::npos; });
  };
  ASSERT_TRUE(tmux.WaitFor(stopped)) << tmux.Screen();
  const std::vector<std::string> history = tmux.History();
  const auto question = std::find(history.begin(), history.end(), "Done? ok");
  ASSERT_NE(question, history.end()) << tmux.Screen();
  // The question is on the screen's row 18; rows 19 to 25 stay blank, and
  // the shell writes from row 26 on.
  const auto shell = std::find_if(question + 1, history.end(), [](const std::string& row) { return !row.empty(); });
  ASSERT_NE(shell, history.end()) << tmux.Screen();
  EXPECT_GE(shell - question, 8) << tmux.Screen();
  EXPECT_NE(shell->find("Stopped"), std::string::npos) << tmux.Screen();
  EXPECT_EQ(*(question - 1), "Window line 30") << tmux.Screen();
  tmux.Type("fg");
  tmux.Press({"Enter"});
  // Taken again: the screen once more, below the shell's lines.
  ASSERT_TRUE(tmux.WaitFor([&](const auto&) { return RowsOf(tmux.History(), "Done? ok") == 2; })) << tmux.Screen();
  tmux.Press({"Enter"});
  EXPECT_TRUE(tmux.WaitForText("[ok]")) << tmux.Screen();
}

TEST(ConsoleInTmuxTest, NothingRightOfColumn80Changes) {
  // tmux has no left and right margins, whatever the TERM set in its shell
  // claims, and whoever started tmux.
  struct Case {
    const char* name;
    const char* term;  // exported in the shell; "" keeps tmux's own
  };
  const Case cases[] = {
      {"tmux's own TERM", ""},
      {"TERM=xterm-256color in tmux started from xterm", "xterm-256color"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell's rows carry text in columns 81 to 100, and its cursor went
    // back to the top left: the screen goes over the rows' first 80 columns.
    TmuxOptions options;
    options.width = 100;
    options.height = 30;
    options.environment["XTERM_VERSION"] = "XTerm(379)";
    options.before = std::string(*c.term ? "export TERM=" : ":") + c.term +
                     "; i=1; while [ $i -le 29 ]; do printf '%80s%s\\n' '' \"right $i\"; i=$((i+1)); done;"
                     " printf '\\033[H'";
    TmuxSession tmux({Demo(), "window"}, options);
    ASSERT_TRUE(tmux.WaitForText("Done?")) << tmux.Screen();
    tmux.Type("ok");
    ASSERT_TRUE(tmux.WaitForText("Done? ok")) << tmux.Screen();
    const std::vector<std::string> rows = tmux.Rows();
    const std::vector<std::string> screen = WindowScreen();
    ASSERT_EQ(rows.size(), 30u);
    for (std::size_t row = 0; row < 29; ++row) {
      SCOPED_TRACE(row + 1);
      ASSERT_GE(rows[row].size(), 80u) << tmux.Screen();
      EXPECT_EQ(rows[row].substr(80), "right " + std::to_string(row + 1));
      if (row < 25 && row != 16) {
        EXPECT_EQ(rows[row].substr(0, screen[row].size()), screen[row]);
      }
    }
    tmux.Press({"Enter"});
    EXPECT_EQ(tmux.WaitForExit(), 0);
  }
}

TEST(ConsoleInTmuxTest, ANarrowTerminalPansToTheAnswer) {
  TmuxOptions options;
  options.width = 60;
  options.height = 20;
  TmuxSession tmux({Demo(), "long"}, options);
  const std::string prompt = "What is the next configuration file to update (Enter=quit)? ";
  // The prompt ends past column 60: the view moves right with the cursor,
  // which stays in the terminal's last column as the answer is typed.
  ASSERT_TRUE(tmux.WaitForText("(Enter=quit)?")) << tmux.Screen();
  tmux.Type("node1.cfg");
  const std::string typed = prompt + "node1.cfg";
  ASSERT_TRUE(tmux.WaitFor([&](const auto& rows) { return rows[0] == typed.substr(typed.size() - 59); }))
      << tmux.Screen();
  EXPECT_EQ(tmux.Cursor(), std::make_pair(1, 60));

  // At 80 columns the whole row shows again.
  tmux.Resize(80, 25);
  EXPECT_TRUE(tmux.WaitForText("What is the next configuration file to update (Enter=quit)? node1.cfg"))
      << tmux.Screen();
  tmux.Resize(60, 20);
  ASSERT_TRUE(tmux.WaitFor([&](const auto& rows) { return rows[0] == typed.substr(typed.size() - 59); }))
      << tmux.Screen();
  tmux.Press({"Enter"});
  // With the line ended, the view is back at column 1.
  EXPECT_TRUE(tmux.WaitFor([](const auto& rows) {
    return LastRowStarting(rows, "[") == "[node1.cfg]" && LastRowStarting(rows, "What is") != "";
  })) << tmux.Screen();
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

TEST(ConsoleInTmuxTest, TheCursorAnswerNeverReachesTheShell) {
  // An interactive shell runs the program with its answers from a file and
  // its screen on the terminal: the next command line is empty.
  TmuxOptions options;
  options.before = "printf 'hello\\n\\n' > \"$S/answers\"; echo 'PS1=\"prompt$ \"' > \"$S/rc\"";
  TmuxSession tmux(
      {"/bin/sh", "-c", "exec /bin/bash --rcfile \"$PWD/rc\" --noprofile -i 2>/dev/tty"}, options);
  ASSERT_TRUE(tmux.WaitForText("prompt$")) << tmux.Screen();
  tmux.Type(Demo() + " ask < \"" + (tmux.Directory() / "answers").string() + "\" > /dev/tty");
  tmux.Press({"Enter"});
  // The program has ended once the shell's prompt follows its last screen;
  // keys typed before that could meet the terminal still in the program's
  // modes.
  ASSERT_TRUE(tmux.WaitFor([](const auto& rows) {
    const auto shown = std::find_if(rows.begin(), rows.end(),
                                    [](const std::string& row) { return row.find("[hello]") != std::string::npos; });
    return shown != rows.end() && std::any_of(std::next(shown), rows.end(), [](const std::string& row) {
             return row.rfind("prompt$", 0) == 0;
           });
  })) << tmux.Screen();
  // Anything left in the terminal's input reaches the shell's command line
  // before the next command typed there.
  tmux.Type("echo next");
  tmux.Press({"Enter"});
  // The command has run once a new prompt follows it.
  ASSERT_TRUE(tmux.WaitFor([](const auto& rows) {
    return LastRowStarting(rows, "prompt$") == "prompt$" &&
           std::any_of(rows.begin(), rows.end(),
                       [](const std::string& row) { return row.find("echo next") != std::string::npos; });
  })) << tmux.Screen();
  EXPECT_EQ(LastRowStarting(tmux.Rows(), "prompt$ echo"), "prompt$ echo next") << tmux.Screen();
  tmux.Type("exit");
  tmux.Press({"Enter"});
}

// A terminal without cursor addressing: plain lines, not one escape
// sequence. Where it echoes what is typed, as a shell leaves it, the program
// shows the field and reads the keys itself, so Ctrl-C is the break key as
// on the full screen; where its echo is off (an editor's shell buffer shows
// the typed line itself), the answers are typed in its own line mode, which
// shows nothing the program would, and Ctrl-C is its interrupt: the run
// still ends in order.
TEST(ConsoleInTmuxTest, ATerminalWithoutAddressingGetsPlainLines) {
  struct Case {
    const char* name;
    const char* modes;  // stty, before the program
    int status;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"echoing", "echo", 0, {"Line: hello", "[hello]", "Line: ab*Break*"}},
      {"not echoing", "-echo", 128 + SIGINT, {"Line: [hello]", "Line:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxOptions options;
    // tmux sets TERM itself; the program gets it from the shell before it.
    // The shell around the program outlives the interrupt, as a login shell
    // does.
    // The modes the program finds are noted in `found`.
    options.before = std::string("trap : INT; export TERM=dumb; stty ") + c.modes +
                     "; stty -g > \"$S/found.tmp\"; mv \"$S/found.tmp\" \"$S/found\";"
                     " while [ ! -e \"$S/go\" ]; do sleep 0.05; done";
    TmuxSession tmux({Demo(), "ask"}, options);
    const std::filesystem::path found = tmux.Directory() / "found";
    for (int wait = 0; wait < 600 && !std::filesystem::exists(found); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string modes;
    std::getline(std::ifstream(found), modes);
    ASSERT_FALSE(modes.empty()) << "the shell did not get to the program";
    const std::filesystem::path recorded = tmux.Directory() / "output";
    tmux.RecordOutput(recorded);
    std::ofstream(tmux.Directory() / "go").put('\n');
    ASSERT_TRUE(tmux.Answer("Line:", "hello")) << tmux.Screen();
    ASSERT_TRUE(tmux.WaitForText("[hello]")) << tmux.Screen();
    tmux.Type("ab");
    tmux.Press({"C-c"});
    EXPECT_EQ(tmux.WaitForExit(), c.status) << tmux.Screen();
    EXPECT_EQ(tmux.ModesAfter(), modes);
    std::vector<std::string> rows = tmux.Rows();
    rows.resize(c.rows.size());
    EXPECT_EQ(rows, c.rows) << tmux.Screen();
    std::ifstream in(recorded, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("Line: "), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << bytes;
  }
}

TEST(ConsoleInTmuxTest, ProgressAfterAnAnswerKeepsTheCursorHidden) {
  TmuxSession tmux({Demo(), "progress"});
  const std::filesystem::path recorded = tmux.Directory() / "output";
  tmux.RecordOutput(recorded);
  ASSERT_TRUE(tmux.Answer("Line:", "x")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitForText("Done?")) << tmux.Screen();
  EXPECT_TRUE(tmux.CursorVisible());
  tmux.Press({"Enter"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
  std::ifstream in(recorded, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // From the answer's end to the next question, refreshes a few tens of
  // milliseconds apart: the cursor hidden before the first record and never
  // shown until the question.
  const std::size_t first = bytes.find("#1");
  const std::size_t question = bytes.find("Done?");
  ASSERT_NE(first, std::string::npos) << bytes;
  ASSERT_NE(question, std::string::npos) << bytes;
  EXPECT_GT(bytes.rfind("\x1b[?25l", first), bytes.rfind("\x1b[?25h", first)) << bytes;
  EXPECT_EQ(bytes.substr(first, question - first).find("\x1b[?25h"), std::string::npos) << bytes;
}

TEST(ConsoleInTmuxTest, SmallTerminalKeepsTheCursorRowInView) {
  TmuxOptions options;
  options.width = 60;
  options.height = 15;
  TmuxSession tmux({Demo(), "window"}, options);
  ASSERT_TRUE(tmux.WaitForText("Done?")) << tmux.Screen();
  // Model rows 3 to 17 are shown: the window's last lines end on row 16,
  // the prompt on row 17 at the bottom.
  tmux.Rows();
  EXPECT_EQ(tmux.Row(15), "Done?");
  EXPECT_EQ(tmux.Row(14), "Window line 30");
  EXPECT_EQ(tmux.Row(6), "Window line 22");
  tmux.Type("ok");
  EXPECT_TRUE(tmux.WaitForText("Done? ok")) << tmux.Screen();
  EXPECT_EQ(tmux.Cursor(), std::make_pair(15, 9));

  // Grown to full size, the terminal shows the whole screen again.
  tmux.Resize(80, 25);
  EXPECT_TRUE(tmux.WaitFor([](const auto& rows) {
    return rows.size() == 25 && rows[7] == "Window line 22" && rows[16] == "Done? ok";
  })) << tmux.Screen();
  tmux.Press({"Enter"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

TEST(ConsoleInTmuxTest, KeysTypedBeforeTheProgramStartsAreKept) {
  TmuxOptions options;
  options.before = "while [ ! -e \"$S/go\" ]; do sleep 0.05; done";
  TmuxSession tmux({Demo(), "ask"}, options);
  tmux.ModesBefore();  // the shell is waiting now
  // Two answers ahead, each ended by Enter, which the shell's modes turn
  // into LF: still two answers. Then one begun.
  tmux.Type("early");
  tmux.Press({"Enter"});
  tmux.Type("two");
  tmux.Press({"Enter"});
  tmux.Type("three");
  std::ofstream(tmux.Directory() / "go").put('\n');
  ASSERT_TRUE(tmux.WaitForText("Line: three")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForText("[early]", std::chrono::seconds(0))) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForText("[two]", std::chrono::seconds(0))) << tmux.Screen();
  tmux.Press({"Enter"});
  EXPECT_TRUE(tmux.WaitForText("[three]")) << tmux.Screen();
  tmux.Press({"Enter"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

TEST(ConsoleInTmuxTest, AnswersFromAFileStillShowOnTheTerminal) {
  // Standard input redirected, standard output the terminal: the terminal
  // stays in its own modes and the answers come from the file.
  TmuxOptions options;
  options.before = "printf 'hello\\n\\n' > \"$S/answers\"";
  TmuxSession tmux({"/bin/sh", "-c", "exec \"$0\" ask < \"$1\"", Demo(), "answers"}, options);
  ASSERT_TRUE(tmux.WaitForText("[hello]")) << tmux.Screen();
  EXPECT_EQ(tmux.WaitForExit(), 0);
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[0], "Line: hello");
  EXPECT_EQ(rows[1], "[hello]");
  EXPECT_EQ(rows[2], "Line:");
  EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
}

TEST(ConsoleInTmuxTest, UnknownTerminalGetsTheCommonSequences) {
  TmuxOptions options;
  options.before = "export TERM=corvane-unknown";
  TmuxSession tmux({Demo(), "ask"}, options);
  ASSERT_TRUE(tmux.WaitForText("Line:")) << tmux.Screen();
  tmux.Type("abc");
  tmux.Press({"Left", "Left", "DC"});
  EXPECT_TRUE(tmux.WaitForText("Line: ac")) << tmux.Screen();
  tmux.Press({"Enter"});
  EXPECT_TRUE(tmux.WaitForText("[ac]")) << tmux.Screen();
  tmux.Press({"Enter"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

}  // namespace
}  // namespace corvane
