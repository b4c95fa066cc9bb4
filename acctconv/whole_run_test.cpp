// Whole runs from the first screen to the normal end: the sample
// installation with every answer redirected, and the script and
// configuration screens in a terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "common/testing/upgrade_fixture.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/tmux.h"

namespace corvane::acctconv {
namespace {

using corvane::testing::ScratchDir;
using testing::Answers;
using testing::RunResult;
using testing::RunUpgrade;

// Both ends are included, so Lines(1, 10) and Lines(11, 11) put together equal Lines(1, 11). The
// terminal test uses this to place a line between them.
std::string Lines(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) text += "node setting " + std::to_string(n) + "\r\n";
  return text;
}

// The old text with `line` put in after its tenth line.
std::string WithLineEleven(const std::string& old, const std::string& line) {
  // After each pass `at` is just past a CR LF, so ten passes leave it at the start of the eleventh
  // line. The old text must have at least ten line ends, since the search result is used
  // unchecked.
  std::size_t at = 0;
  for (int n = 0; n < 10; ++n) at = old.find("\r\n", at) + 2;
  return old.substr(0, at) + line + "\r\n" + old.substr(at);
}

// The sample installation's script and configuration files through a whole
// run, every script with answers of its own.
TEST(WholeRun, UpgradesTheSampleInstallationsScriptsAndConfigFiles) {
  const std::filesystem::path sample = CORVANE_ACCTCONV_SAMPLE;
  ScratchDir dir;
  for (const char* name : {"MAILLIST.DAT", "SCRIPTS.DAT", "NODE1.CFG", "NODE2.CFG"})
    std::filesystem::copy_file(sample / name, dir / name);
  const std::string scripts = dir.Read("SCRIPTS.DAT");
  const std::string node1 = dir.Read("NODE1.CFG");
  const std::string node2 = dir.Read("NODE2.CFG");

  // One answer for each question, in the order asked. The four scripts get different values, so an
  // answer written to the wrong script or in the wrong place shows up. They include -1 and 0,
  // which the prompts give a special meaning but which are stored as typed.
  const RunResult run = RunUpgrade(dir, Answers({"", "CV", "y",
                                                  "10", "-1", "365", "-1",
                                                  "20", "25", "0", "5",
                                                  "10", "-1", "-1", "-1",
                                                  "15", "30", "30", "10",
                                                  "MENUS\\SCRIPTQ", "NODE1.CFG", "NODE2.CFG", ""}));
  ASSERT_EQ(run.status, 0) << run.out;

  // The new values follow the sixth field in each line. The comma inside the quoted "Feedback,
  // General" does not count as a separator, and the quotes are kept. Empty fields at the end of a
  // line stay too.
  EXPECT_EQ(dir.Read("SCRIPTS.DAT"),
            "Welcome,WELCOME.QST,10,1,0,Y,10,-1,365,-1,New member questionnaire,END\r\n"
            "\"Feedback, General\",FEEDBACK.QST,20,2,0,N,20,25,0,5,Tell the sysop what you think\r\n"
            "Games,GAMES.QST,10,3,1,Y,10,-1,-1,-1,Favourite door games,\r\n"
            "fileswap,FILES.QST,15,4,0,N,15,30,30,10,\r\n");
  EXPECT_EQ(dir.Read("SCRIPTS.BAK"), scripts);
  EXPECT_EQ(dir.Read("NODE1.CFG"), WithLineEleven(node1, "MENUS\\SCRIPTQ"));
  EXPECT_EQ(dir.Read("NODE1.BAK"), node1);
  EXPECT_EQ(dir.Read("NODE2.CFG"), WithLineEleven(node2, "MENUS\\SCRIPTQ"));
  EXPECT_EQ(dir.Read("NODE2.BAK"), node2);

  // The stages follow one another in their order, and the run ends quietly
  // after the last question.
  std::size_t at = 0;
  // Each search starts where the last step was found, so a step that is printed too early is
  // missed and fails the test. The question for the next file comes up twice; the line end in the
  // last entry picks the one answered with an empty line, because the first is followed by
  // NODE2.CFG.
  for (const char* step : {"Corvane 3.3 to 4.0 conversion program.",
                           "What is the Account Number Prefix to use? CV",
                           "Updating quick index files for the new formats.",
                           "Do you wish to do the upgrade? (Enter=no)? y",
                           "Working with the script WELCOME:", "Working with the script FEEDBACK, GENERAL:",
                           "Working with the script GAMES:", "Working with the script FILESWAP:",
                           "What is the display path/filename (Enter='SCRIPTS')? MENUS\\SCRIPTQ",
                           "Your config file [NODE1.CFG] is being saved as: NODE1.BAK",
                           "Your config file [NODE2.CFG] is being saved as: NODE2.BAK",
                           "What is the next configuration file to update (Enter=quit)? \r\n"}) {
    const std::size_t found = run.out.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n" << run.out;
    at = found;
  }
  // Nothing may follow the line end after the last question, neither a closing message nor a wait
  // for a key.
  EXPECT_TRUE(run.out.ends_with("(Enter=quit)? \r\n")) << run.out;
}

// The script and configuration screens as the operator sees them in an
// 80x25 terminal.
TEST(WholeRun, ScriptAndConfigurationScreensOnATerminal) {
  using corvane::testing::TmuxSession;
  ScratchDir dir;
  // Six fields and a description, the shortest line that shows where the new values go. The
  // configuration file has eleven lines so that one remains after the insertion point.
  dir.Write("SCRIPTS.DAT", "welcome,1,2,3,4,5,x\r\n");
  dir.Write("NODE1.CFG", Lines(1, 11));
  corvane::testing::TmuxOptions options;
  options.directory = dir.path();
  TmuxSession term({corvane::testing::ProgramPath("acctconv").string()}, options);
  // Rows are read without their trailing blanks. An error stop or the end
  // of the run means the text is not coming: the wait ends there.
  auto shows = [&](std::string_view text) {
    bool shown = false;
    term.WaitFor([&](const std::vector<std::string>& rows) {
      for (const std::string& row : rows) {
        if (row.find(text) != std::string::npos) return shown = true;
      }
      for (const std::string& row : rows) {
        if (row.starts_with("Hit any key to return to system")) return true;
      }
      return term.Exited();
    });
    if (!shown) ADD_FAILURE() << "never shown: " << text << "\n" << term.Screen();
    return shown;
  };

  // Every answer is typed only after its question has appeared, so keys do not reach the program
  // ahead of the prompt they are meant for.
  ASSERT_TRUE(shows("(Y/n)?"));
  term.Type("n");
  term.Press({"Enter"});
  ASSERT_TRUE(shows("Do you wish to do the upgrade? (Enter=no)?"));
  EXPECT_EQ(term.Row(3), "Now we have to upgrade your SCRIPTS.DAT file for the new variables....");
  EXPECT_EQ(term.Row(5), "    This upgrade should only be done once, or your SCRIPTS.DAT");
  EXPECT_EQ(term.Row(6), "    file will become corrupted.");
  term.Type("y");
  term.Press({"Enter"});
  ASSERT_TRUE(shows("to answer this script??"));
  term.Type("10");
  term.Press({"Enter"});
  // The colon matters: "New Security" is also in the heading above the prompt, and without the
  // colon the wait could end before the prompt is there. The next two waits rely on the same
  // difference.
  ASSERT_TRUE(shows("New Security:"));
  term.Type("20");
  term.Press({"Enter"});
  ASSERT_TRUE(shows("New Days to Expire:"));
  term.Type("30");
  term.Press({"Enter"});
  // Kept with its closing blank, which the rows read from the screen lose. The cursor check below
  // needs the full length.
  const std::string lastPrompt = "(-1 = No Change in Security)  New Expired Security: ";
  ASSERT_TRUE(shows("New Expired Security:"));
  // The rows are compared from the top of the screen, so they also show that the upgrade question
  // and its warning are gone before the first script is shown.
  const std::vector<std::string> script = {
      "",
      "",
      "Working with the script WELCOME:",
      "What is the Minimum Security for Current Users to answer this script?? 10",
      "",
      "What is the New Security Level for Current Users?",
      "(-1 = No Change in Security)  New Security: 20",
      "",
      "What is the New Days til Expiration for Current Users?",
      "(0=No Expire, -1 = No Change)  New Days to Expire: 30",
      "",
      "What is the New Expired Security Level for Current Users",
      "(-1 = No Change in Security)  New Expired Security:",
  };
  for (std::size_t row = 0; row < script.size(); ++row)
    EXPECT_EQ(term.Row(static_cast<int>(row) + 1), script[row]) << term.Screen();
  // The prompt's trailing blank: typing starts one column after it.
  EXPECT_EQ(term.Cursor(), std::make_pair(13, static_cast<int>(lastPrompt.size()) + 1));

  term.Type("40");
  term.Press({"Enter"});
  ASSERT_TRUE(shows("(Enter='SCRIPTS')?"));
  term.Press({"Enter"});
  ASSERT_TRUE(shows("first configuration file to update?"));
  term.Type("NODE1.CFG");
  term.Press({"Enter"});
  ASSERT_TRUE(shows("(Enter=quit)?"));
  // The display path row ends at its question mark because only Enter was pressed; the default is
  // not echoed there. It shows up only in the file.
  const std::vector<std::string> config = {
      "",
      "",
      "Now we have to upgrade your CONFIG files:",
      "",
      "There is a new display file for your script questionnaire menu.",
      "This path filename goes into the old config file after line #10.",
      "",
      "What is the display path/filename (Enter='SCRIPTS')?",
      "",
      "",
      "What is the first configuration file to update? NODE1.CFG",
      "Your config file [NODE1.CFG] is being saved as: NODE1.BAK",
      "",
      "",
      "What is the next configuration file to update (Enter=quit)?",
  };
  for (std::size_t row = 0; row < config.size(); ++row)
    EXPECT_EQ(term.Row(static_cast<int>(row) + 1), config[row]) << term.Screen();
  term.Press({"Enter"});
  EXPECT_EQ(term.WaitForExit(), 0);
  // The last screen stays as it was.
  term.Rows();
  EXPECT_EQ(term.Row(12), "Your config file [NODE1.CFG] is being saved as: NODE1.BAK");
  // The script name appears in capitals on the screen but keeps its small letters in the file. The
  // four answers stand between the sixth field and "x".
  EXPECT_EQ(dir.Read("SCRIPTS.DAT"), "welcome,1,2,3,4,5,10,20,30,40,x\r\n");
  EXPECT_EQ(dir.Read("NODE1.CFG"), Lines(1, 10) + "SCRIPTS\r\n" + Lines(11, 11));
}

}  // namespace
}  // namespace corvane::acctconv
