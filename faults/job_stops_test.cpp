// acctconv stopped as a job of an interactive shell while it waits at a
// question (Ctrl-Z, or SIGTSTP from outside) and continued with `fg`: the
// shell gets the terminal as the program found it, and the program then
// takes it again, shows its whole screen and takes the answer.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/testing/faults_fixture.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/tmux.h"

namespace corvane::faults {
namespace {

using corvane::testing::kShellPrompt;
using corvane::testing::ScratchDir;
using corvane::testing::TmuxOptions;
using corvane::testing::TmuxSession;

// Rows are read without their trailing blanks: the questions as they show
// before an answer.
constexpr std::string_view kQuestion = "Do you want to continue with the update? (Y/n)?";
constexpr std::string_view kNextQuestion = "What is the Account Number Prefix to use?";
// The column (1-based) where the answer to kQuestion starts.
constexpr int kAnswerColumn = static_cast<int>(kQuestion.size()) + 2;

void Install(const ScratchDir& dir) { WriteFiles(dir.path(), AcctconvScenario().before); }

bool Shows(const std::vector<std::string>& rows, std::string_view text) {
  for (const std::string& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

// The last row with anything on it.
std::string LastRow(const std::vector<std::string>& rows) {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!row->empty()) return *row;
  }
  return {};
}

TEST(JobStop, HandsTheTerminalToTheShellAndTakesItAgainOnFg) {
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "Ctrl-Z" : "SIGTSTP from outside");
    ScratchDir dir;
    Install(dir);
    TmuxOptions options;
    options.directory = dir.path();
    options.jobControl = true;
    TmuxSession tmux({corvane::testing::ProgramPath("acctconv").string()}, options);
    const std::string modes = tmux.ModesBefore();
    ASSERT_FALSE(modes.empty());
    ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
    if (byKey) {
      tmux.Press({"C-z"});
    } else {
      ASSERT_EQ(kill(tmux.ProgramId(), SIGTSTP), 0);
    }

    // The shell's prompt below the program's screen, the cursor shown after
    // it, and the terminal in the shell's modes.
    ASSERT_TRUE(tmux.WaitFor([](const auto& rows) { return LastRow(rows) == kShellPrompt; }))
        << tmux.Screen();
    EXPECT_TRUE(tmux.WaitForText(kQuestion, std::chrono::seconds(0))) << tmux.Screen();
    EXPECT_EQ(tmux.ModesNow(), modes);
    EXPECT_TRUE(tmux.CursorVisible());
    EXPECT_EQ(tmux.Cursor().second, static_cast<int>(kShellPrompt.size()) + 2);

    // fg: the whole screen again, over what the shell wrote, with the
    // cursor at the answer.
    tmux.Type("fg");
    tmux.Press({"Enter"});
    ASSERT_TRUE(tmux.WaitFor([](const auto& rows) {
      return Shows(rows, kQuestion) && !Shows(rows, kShellPrompt) && !Shows(rows, "Stopped");
    })) << tmux.Screen();
    EXPECT_EQ(tmux.Row(2), "Corvane 3.3 to 4.0 conversion program.");
    EXPECT_TRUE(tmux.CursorVisible());
    EXPECT_EQ(tmux.Cursor().second, kAnswerColumn);

    // Typing works as before: Enter ends the answer, and the run goes on.
    tmux.Type("y");
    tmux.Press({"Enter"});
    ASSERT_TRUE(tmux.WaitForText(kNextQuestion)) << tmux.Screen();
    EXPECT_TRUE(tmux.WaitForText(std::string(kQuestion) + " y", std::chrono::seconds(0))) << tmux.Screen();
  }
}

// Stopped from outside by SIGSTOP, which the program cannot see: the shell
// takes the terminal and sets its own modes. Continued in the background
// first (kill -CONT), the program asks and writes nothing, so nothing lands
// on the shell's command line; brought back with `fg`, it takes the
// terminal again and the answer is typed as before.
TEST(JobStop, StoppedFromOutsideTakesTheTerminalAgainOnFg) {
  for (const bool continuedFirst : {false, true}) {
    SCOPED_TRACE(continuedFirst ? "kill -STOP, kill -CONT, fg" : "kill -STOP, fg");
    ScratchDir dir;
    Install(dir);
    TmuxOptions options;
    options.directory = dir.path();
    options.jobControl = true;
    // A shell that sets its own modes again when its job stops.
    options.shell = {"/bin/bash", "--norc", "--noprofile", "-i"};
    TmuxSession tmux({corvane::testing::ProgramPath("acctconv").string()}, options);
    ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
    ASSERT_EQ(kill(tmux.ProgramId(), SIGSTOP), 0);
    ASSERT_TRUE(tmux.WaitFor([](const auto& rows) { return LastRow(rows) == kShellPrompt; }))
        << tmux.Screen();
    if (continuedFirst) {
      ASSERT_EQ(kill(tmux.ProgramId(), SIGCONT), 0);
      // A command typed at the shell meanwhile runs as typed.
      tmux.Type("echo next");
      tmux.Press({"Enter"});
      ASSERT_TRUE(tmux.WaitFor([](const auto& rows) {
        return LastRow(rows) == kShellPrompt && Shows(rows, std::string(kShellPrompt) + " echo");
      })) << tmux.Screen();
      const std::vector<std::string> rows = tmux.Rows();
      const auto command = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.rfind(std::string(kShellPrompt) + " echo", 0) == 0;
      });
      ASSERT_NE(command, rows.end()) << tmux.Screen();
      EXPECT_EQ(*command, std::string(kShellPrompt) + " echo next") << tmux.Screen();
      ASSERT_NE(command + 1, rows.end()) << tmux.Screen();
      EXPECT_EQ(*(command + 1), "next") << tmux.Screen();
    }
    tmux.Type("fg");
    tmux.Press({"Enter"});
    ASSERT_TRUE(tmux.WaitFor([](const auto& rows) {
      return Shows(rows, kQuestion) && !Shows(rows, kShellPrompt) && !Shows(rows, "Stopped");
    })) << tmux.Screen();
    EXPECT_EQ(tmux.Cursor().second, kAnswerColumn);
    tmux.Type("y");
    tmux.Press({"Enter"});
    ASSERT_TRUE(tmux.WaitForText(kNextQuestion)) << tmux.Screen();
    EXPECT_TRUE(tmux.WaitForText(std::string(kQuestion) + " y", std::chrono::seconds(0))) << tmux.Screen();
  }
}

// A shell without job control may start the program with SIGTSTP ignored:
// it stays ignored, Ctrl-Z does nothing, and the question still takes its
// answer.
TEST(JobStop, IgnoredAtStartCtrlZDoesNothing) {
  ScratchDir dir;
  Install(dir);
  TmuxOptions options;
  options.directory = dir.path();
  options.jobControl = true;
  options.before = "trap '' TSTP";
  TmuxSession tmux({corvane::testing::ProgramPath("acctconv").string()}, options);
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  tmux.Press({"C-z"});
  EXPECT_FALSE(tmux.WaitForText("Stopped")) << tmux.Screen();
  tmux.Type("y");
  tmux.Press({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(kNextQuestion)) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForText(std::string(kQuestion) + " y", std::chrono::seconds(0))) << tmux.Screen();
}

}  // namespace
}  // namespace corvane::faults
