// acctconv's screens in a real 80x25 terminal (tmux), row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/installation_fixture.h"
#include "common/testing/run.h"
#include "common/testing/tmux.h"

namespace corvane::acctconv::testing {
namespace {

using corvane::testing::ProgramPath;
using corvane::testing::TmuxOptions;
using corvane::testing::TmuxSession;

// AskField puts a question mark and a blank after the text it is given, so main.cpp passes this
// question without the last "?".
constexpr char kContinuePrompt[] = "Do you want to continue with the update? (Y/n)?";

// An installation in the session's own directory; the program starts there.
TmuxOptions InDirectory(const std::filesystem::path& directory) {
  TmuxOptions options;
  options.directory = directory;
  return options;
}

// Checks the whole screen, then an empty answer: anything that does not start with n or N goes on
// to the prefix question.
TEST(Screens, OpeningScreenAndTheContinueQuestion) {
  corvane::testing::ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"ANNA", "BEN"}));
  TmuxSession session({ProgramPath("acctconv").string()}, InDirectory(dir.path()));
  ASSERT_TRUE(session.WaitForText(kContinuePrompt)) << session.Screen();

  // RunUpgrade sets the cursor to row 2 before printing, so row 1 is blank, the 15 opening lines
  // fill rows 2 to 16 and the question lands on row 17. Eight blank rows make up the 25 of the
  // terminal.
  const std::vector<std::string> expected = {
      "",
      "Corvane 3.3 to 4.0 conversion program.",
      "Adds Account numbers to current records.",
      "",
      "",
      "You can use up to a 4 character prefix with the account numbers.",
      "This prefix must be added to your configuration files as well.",
      "Put it in line 5 of each config file: its first 4 characters, blanks trimmed.",
      "",
      "You can also use this program to reset your account numbers and",
      "assign a new prefix at any time.  It will sequentially number all",
      "of your current records in the order they are currently stored.",
      "",
      "If you want your numbers alphabetically sorted, run LISTMGR.EXE",
      "first to sort the records.",
      "",
      "Do you want to continue with the update? (Y/n)?",
      "", "", "", "", "", "", "", "",
  };
  EXPECT_EQ(session.Rows(), expected) << session.Screen();
  // Row and column count from 1. The question is 47 characters long and a blank follows it, so the
  // cursor waits in column 49.
  EXPECT_EQ(session.Cursor(), (std::pair<int, int>{17, 49}));

  session.Press({"Enter"});
  ASSERT_TRUE(session.WaitForText("What is the Account Number Prefix to use?")) << session.Screen();
  // Enter moves from row 17 to row 18, and the empty line printed after the answer leaves row 18
  // blank. Row() counts from 1, while the vector that Rows() gives is indexed from 0.
  EXPECT_EQ(session.Row(18), "");
  EXPECT_EQ(session.Row(19), "What is the Account Number Prefix to use?");
}

// Twelve members are more than the ten-row window set by NumberMembers can hold, so the lines must
// scroll while the title above and the saving message below stay in place.
TEST(Screens, NumberingScrollsItsWindowOnly) {
  corvane::testing::ScratchDir dir;
  std::vector<std::string> names;
  for (int k = 1; k <= 12; ++k) names.push_back("Member " + std::string(k < 10 ? "0" : "") + std::to_string(k));
  dir.Write("MAILLIST.DAT", MemberFile(names));
  // ACCOUNT.NUM cannot be written: the run stops, and waits for a key, right
  // after the numbering screen is complete.
  std::filesystem::create_directory(dir / "ACCOUNT.NUM");
  TmuxSession session({ProgramPath("acctconv").string()}, InDirectory(dir.path()));
  ASSERT_TRUE(session.Answer(kContinuePrompt, "")) << session.Screen();
  ASSERT_TRUE(session.Answer("Prefix to use?", "AB")) << session.Screen();
  ASSERT_TRUE(session.WaitForText("Hit any key to return to system")) << session.Screen();

  const std::vector<std::string> rows = session.Rows();
  ASSERT_EQ(rows.size(), 25u) << session.Screen();
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "Updating User Records in MAILLIST.DAT.....");
  // The title is on row 3 and the window begins at row 8; the rows between them must stay blank
  // however far the list scrolls.
  for (int row = 4; row <= 7; ++row) EXPECT_EQ(rows[row - 1], "") << "row " << row;
  // Twelve lines through a window of ten rows: the last line's end scrolled
  // too, so rows 8 to 16 hold members 4 to 12 and row 17 is blank.
  for (int row = 8; row <= 16; ++row) {
    const std::string& line = rows[static_cast<std::size_t>(row - 1)];
    const int k = row - 4;
    std::string digits = std::to_string(k);
    if (k < 10) digits.insert(digits.begin(), '0');
    EXPECT_EQ(line.substr(0, 15), "    User Name: ") << "row " << row;
    // The name fills its whole 25-byte field, blanks included, which puts the label after it at
    // column offset 15 + 25 = 40 and the number at 40 + 17 = 57.
    EXPECT_EQ(line.substr(15, 25), Padded("Member " + digits)) << "row " << row;
    EXPECT_EQ(line.substr(40, 17), "  Accout Number: ") << "row " << row;
    // The number is ten characters: prefix, zeros, counter. Member 4 gets 10 - 1 - 2 = 7 zeros,
    // AB00000004; member 12 gets six, AB00000012.
    EXPECT_EQ(line.substr(57), "AB000000" + digits) << "row " << row;
  }
  EXPECT_EQ(rows[16], "");
  EXPECT_EQ(rows[17], "");
  EXPECT_EQ(rows[18], "Saving current Account Number....  Do Not Delete the file ACCOUNT.NUM!");
  EXPECT_EQ(rows[19], "");
  // The row of the stop message is left open; it has to start a row somewhere below the saving
  // message.
  bool stopShown = false;
  for (std::size_t row = 20; row < rows.size(); ++row) {
    stopShown = stopShown || rows[row].starts_with("Path/File access error in module ACCTCONV");
  }
  EXPECT_TRUE(stopShown) << session.Screen();

  EXPECT_EQ(session.AnswerKeyWait(), 255);
}

// Both members belong to the A and B files, so building the indexes never touches MAILNDX.Z. The
// sort goes through all letters and prints each one before it opens the file, which is why Z is
// still shown when its open fails.
TEST(Screens, IndexProgressShowsEveryLetter) {
  corvane::testing::ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"ANNA", "BEN"}));
  // The last letter's file cannot be opened: the run stops there, with the
  // progress lines on the screen.
  std::filesystem::create_directory(dir / "MAILNDX.Z");
  TmuxSession session({ProgramPath("acctconv").string()}, InDirectory(dir.path()));
  ASSERT_TRUE(session.Answer(kContinuePrompt, "n")) << session.Screen();
  ASSERT_TRUE(session.WaitForText("Hit any key to return to system")) << session.Screen();

  const std::vector<std::string> rows = session.Rows();
  ASSERT_EQ(rows.size(), 25u) << session.Screen();
  const auto sorting = std::find(rows.begin(), rows.end(), "Sorting the Indexes: ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  ASSERT_NE(sorting, rows.end()) << session.Screen();
  const std::size_t at = static_cast<std::size_t>(sorting - rows.begin());
  // The checks below look up to seven rows back, and an unsigned index below zero would wrap.
  ASSERT_GE(at, 7u) << session.Screen();
  // Read upwards from the sorting line, these rows follow the prints of BuildQuickIndexes and
  // RunUpgrade. "Creating New Index Files.." is printed without a line end, so the first of the
  // two empty prints after it just ends that row and the second gives the blank one.
  EXPECT_EQ(rows[at - 1], "");
  EXPECT_EQ(rows[at - 2], "Creating New Index Files..");
  EXPECT_EQ(rows[at - 3], "");
  EXPECT_EQ(rows[at - 4], "Updating quick index files for the new formats.");
  EXPECT_EQ(rows[at - 5], "");
  EXPECT_EQ(rows[at - 6], "");
  EXPECT_EQ(rows[at - 7], std::string(kContinuePrompt) + " n");
  EXPECT_EQ(session.AnswerKeyWait(), 255);
}

}  // namespace
}  // namespace corvane::acctconv::testing
