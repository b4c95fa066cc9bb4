// The script file upgrade: how a value is written back, in-process against
// the field reader; the stage end to end through the real program with its
// answers redirected. Every run skips the numbering ("n"), and after the
// script stage gives the default display path and no configuration file.
#include "acctconv/scripts.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/testing/upgrade_fixture.h"
#include "common/files/files.h"
#include "common/testing/scratch.h"
#include "common/testing/stops.h"

namespace corvane::acctconv {
namespace {

using corvane::testing::ErrorOf;
using corvane::testing::InDirectory;
using corvane::testing::ScratchDir;

// Every field of `content`, read up to the end of the data.
std::vector<std::string> FieldsOf(const std::string& content) {
  // The file goes into the current directory, so the caller has to be in a scratch directory, and
  // channel 1 has to be free. If ReadField stops, the close below is skipped and the channel stays
  // open for the caller to deal with.
  corvane::testing::WriteFileBytes("FIELDS.TXT", content);
  OpenTextFile("FIELDS.TXT", 1, kInput);
  std::vector<std::string> fields;
  while (!AtEnd(1)) fields.push_back(ReadField(1));
  CloseChannel(1);
  return fields;
}

// Every value that the field reader gives from any text of up to four bytes
// over the bytes that its rules look at reads back the same from its item,
// and an item disturbs nothing after it.
TEST(ScriptItem, ReadsBackAsTheSameValue) {
  // Declared outside the block so that the directory outlives the InDirectory object, which is
  // gone before the directory is removed.
  ScratchDir dir;
  // A set, because many texts give the same values, and because its fixed order lets the last loop
  // match items to values by position.
  std::set<std::string> values;
  std::vector<std::string> back;
  {
    const InDirectory here(dir.path());
    const std::string bytes = "a\" \t,\r\n";
    std::vector<std::string> texts = {""};
    // Each round extends all texts of the previous length by each of the seven bytes: 7, 49, 343
    // and then 2401 texts, 2800 in all.
    for (int length = 1; length <= 4; ++length) {
      std::vector<std::string> longer;
      for (const std::string& text : texts) {
        for (char byte : bytes) longer.push_back(text + byte);
      }
      texts = std::move(longer);
      for (const std::string& text : texts) {
        // The values of a text are inserted after FieldsOf has returned, so a text that stops part
        // way adds none, not even the fields read before the stop.
        const int error = ErrorOf([&] {
          for (std::string& value : FieldsOf(text)) values.insert(std::move(value));
        });
        if (error != 0) {
          // Some texts run out in the middle of a field, and that is the one stop accepted here.
          // Channel 1 is then still open and must be closed before the next text can use it.
          ASSERT_EQ(error, kInputPastEndOfFile) << text;
          CloseAllChannels();
        }
      }
    }

    // All of them in one line, each item followed by a comma as in a script
    // line.
    std::string line;
    for (const std::string& value : values) line += ScriptItem(value) + ",";
    back = FieldsOf(line + "\r\n");
  }

  // More fields than values are allowed, since the comma after the last item can give one more
  // field before the line end.
  ASSERT_GE(back.size(), values.size());
  std::size_t at = 0;
  for (const std::string& value : values) {
    ASSERT_EQ(back[at], value) << "item " << ScriptItem(value);
    ++at;
  }
}

// The near misses matter as much as the quoted cases: a tab at the end, a blank inside and a
// double quote inside leave a value as it is, while a blank at the end or a tab at the start calls
// for quotes. A value that starts with a double quote gets a tab instead.
TEST(ScriptItem, QuotesOnlyWhatAnUnquotedFieldWouldChange) {
  struct Case { std::string value; std::string item; };
  for (const Case& c : std::vector<Case>{
           {"Welcome", "Welcome"},
           {"", ""},
           {"a b\tc\t", "a b\tc\t"},
           {"say \"hi\"", "say \"hi\""},
           {"Feedback, General", "\"Feedback, General\""},
           {"Pad  ", "\"Pad  \""},
           {" Lead", "\" Lead\""},
           {"\tTab", "\"\tTab\""},
           {"Two\r\nlines", "\"Two\r\nlines\""},
           {"\"Odd\"", "\t\"Odd\""},
       }) {
    EXPECT_EQ(ScriptItem(c.value), c.item) << c.value;
  }
}
using testing::kNewScripts;
using testing::kOldScripts;
using testing::RunResult;
using testing::RunUpgrade;

// These two texts show how far a run came: the first is printed once per script, the second by the
// stage after the scripts.
constexpr const char* kScriptScreen = "Working with the script ";
constexpr const char* kConfigScreen = "Now we have to upgrade your CONFIG files:";

// The whole input of a run: skip the numbering, answer the script question,
// then the answers for the scripts, then end at the first configuration
// question.
std::string Input(std::string_view upgrade, const std::vector<std::string>& answers) {
  // With "y" and the four usual answers the input is n, y, 10, 20, 30, 40 and two empty lines. The
  // empty lines take the default display path and name no configuration file.
  std::string input = "n\n";
  input.append(upgrade).append("\n");
  for (const std::string& answer : answers) input.append(answer).append("\n");
  return input + "\n\n";
}

// In the order asked: minimum security, new security, days to expiration, new expired security.
// They differ so that a swapped pair shows in the rewritten line.
const std::vector<std::string> kAnswers = {"10", "20", "30", "40"};

// Only the first letter counts, in either case, so "Yesterday" upgrades too. The older backup is
// there to show that an upgrade replaces it and a refusal leaves it alone.
TEST(UpgradeScripts, OnlyAnAnswerStartingWithYUpgrades) {
  for (const char* answer : {"y", "Y", "yes", "Yesterday"}) {
    ScratchDir dir;
    dir.Write("SCRIPTS.DAT", kOldScripts);
    dir.Write("SCRIPTS.BAK", "an older backup\r\n");
    const RunResult run = RunUpgrade(dir, Input(answer, kAnswers));
    EXPECT_EQ(run.status, 0) << answer << "\n" << run.out;
    EXPECT_EQ(dir.Read("SCRIPTS.DAT"), kNewScripts) << answer;
    EXPECT_EQ(dir.Read("SCRIPTS.BAK"), kOldScripts) << answer;
  }
  for (const char* answer : {"", "n", "no", "x", "1"}) {
    ScratchDir dir;
    dir.Write("SCRIPTS.DAT", kOldScripts);
    dir.Write("SCRIPTS.BAK", "an older backup\r\n");
    const RunResult run = RunUpgrade(dir, Input(answer, {}));
    EXPECT_EQ(run.status, 0) << answer << "\n" << run.out;
    EXPECT_EQ(dir.Read("SCRIPTS.DAT"), kOldScripts) << answer;
    EXPECT_EQ(dir.Read("SCRIPTS.BAK"), "an older backup\r\n") << answer;
    EXPECT_EQ(run.out.find(kScriptScreen), std::string::npos) << answer;
    // Refusing the script upgrade returns from that stage alone; the configuration stage still
    // follows.
    EXPECT_NE(run.out.find(kConfigScreen), std::string::npos) << answer;
  }
}

TEST(UpgradeScripts, ShowsTheWarningAndItsQuestions) {
  ScratchDir dir;
  dir.Write("SCRIPTS.DAT", "welcome,1,2,3,4,5,x\r\n");
  const RunResult run = RunUpgrade(dir, Input("y", kAnswers));
  EXPECT_NE(run.out.find("\r\n\r\nNow we have to upgrade your SCRIPTS.DAT file for the new variables....\r\n\r\n"
                         "    This upgrade should only be done once, or your SCRIPTS.DAT\r\n"
                         "    file will become corrupted.\r\n\r\n"
                         "Do you wish to do the upgrade? (Enter=no)? y\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Working with the script WELCOME:\r\n"
                         "What is the Minimum Security for Current Users to answer this script?? 10\r\n"
                         "\r\n"
                         "What is the New Security Level for Current Users?\r\n"
                         "(-1 = No Change in Security)  New Security: 20\r\n"
                         "\r\n"
                         "What is the New Days til Expiration for Current Users?\r\n"
                         "(0=No Expire, -1 = No Change)  New Days to Expire: 30\r\n"
                         "\r\n"
                         "What is the New Expired Security Level for Current Users\r\n"
                         "(-1 = No Change in Security)  New Expired Security: 40\r\n"),
            std::string::npos)
      << run.out;
}

TEST(UpgradeScripts, RewritesEachScriptAsOneLine) {
  struct Case {
    const char* what;
    std::string old;
    std::vector<std::string> answers;  // four per script, plus any asked again
    std::string expected;
    // A piece of text the output must contain, mostly the upper-cased script name.
    std::string shown;
  };
  // A line end closes the fifth value just as a comma does, so the rest of the script may be on
  // the next line. An empty rest still gets its comma, hence the "40," at the end. The minimum
  // goes through AskField, which refuses "1,2" and asks again, while AskLine takes "5,6" as typed
  // and the line gains an item. The NUL case gives its length, 24, because a string built from the
  // bare literal would end at the first NUL.
  const std::vector<Case> cases = {
      {"one old line", kOldScripts, kAnswers, kNewScripts, "WELCOME:"},
      {"the rest on the next line", "Welcome,1,2,3,4,5\r\nx,y\r\n", kAnswers, kNewScripts, "WELCOME:"},
      {"a comma before the line end", "Welcome,1,2,3,4,5,\r\n", kAnswers,
       "Welcome,1,2,3,4,5,10,20,30,40,\r\n", "WELCOME:"},
      {"blanks around values and needless quotes go, the rest stays as read",
       "\"Welcome\", 1 ,\"2\",3,4,5, \"q\" ,z\r\n", kAnswers,
       "Welcome,1,2,3,4,5,10,20,30,40, \"q\" ,z\r\n", "WELCOME:"},
      {"a value with a comma stays quoted", "\"Good, day\",1,2,3,4,\"5,6\",x,y\r\n", kAnswers,
       "\"Good, day\",1,2,3,4,\"5,6\",10,20,30,40,x,y\r\n", "GOOD, DAY:"},
      {"a value with blanks at its ends stays quoted", "\"Pad  \",\" 1\",2,3,4,5,x\r\n", kAnswers,
       "\"Pad  \",\" 1\",2,3,4,5,10,20,30,40,x\r\n", "PAD  :"},
      {"a value with a CR LF in it stays quoted", "\"Two\r\nlines\",1,2,3,4,5,x\r\n", kAnswers,
       "\"Two\r\nlines\",1,2,3,4,5,10,20,30,40,x\r\n", "TWO"},
      {"a value that starts with a quote is kept from opening one", "W,\t\"1\",2,3,4,5,x\r\n",
       kAnswers, "W,\t\"1\",2,3,4,5,10,20,30,40,x\r\n", "script W:"},
      {"answers to the last three questions are taken as typed", kOldScripts,
       {"10", "5,6", "  30 ", "\"40\""}, "Welcome,1,2,3,4,5,10,5,6,  30 ,\"40\",x,y\r\n", "WELCOME:"},
      {"a minimum with a comma is asked again", kOldScripts, {"1,2", "10", "20", "30", "40"}, kNewScripts,
       "Redo from start"},
      {"a lower-case name is shown upper-cased", "welcome,1,2,3,4,5,x\r\n", kAnswers,
       "welcome,1,2,3,4,5,10,20,30,40,x\r\n", "Working with the script WELCOME:"},
      {"Ctrl-Z after the last script ends the file", std::string(kOldScripts) + "\x1a" + "Junk,1,2\r\n",
       kAnswers, kNewScripts, "WELCOME:"},
      {"NUL bytes are dropped", std::string("Wel\0come,1,2,3,4,5,x\0y\r\n", 24), kAnswers,
       "Welcome,1,2,3,4,5,10,20,30,40,xy\r\n", "WELCOME:"},
      {"two scripts", "A,1,2,3,4,5,r\r\nb,6,7,8,9,0,s,t\r\n",
       {"10", "20", "30", "40", "11", "21", "31", "41"},
       "A,1,2,3,4,5,10,20,30,40,r\r\nb,6,7,8,9,0,11,21,31,41,s,t\r\n", "script B:"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("SCRIPTS.DAT", c.old);
    const RunResult run = RunUpgrade(dir, Input("y", c.answers));
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
    EXPECT_EQ(dir.Read("SCRIPTS.DAT"), c.expected) << c.what;
    // The backup is the old file renamed, so it must match byte for byte, including what the
    // rewrite drops, such as needless quotes and the text after Ctrl-Z.
    EXPECT_EQ(dir.Read("SCRIPTS.BAK"), c.old) << c.what;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.what << "\n" << run.out;
  }
}

// Opening SCRIPTS.DAT for append creates it when it is missing, so the rename has a file to work
// on. The loop then finds the end at once and asks nothing.
TEST(UpgradeScripts, MissingOrEmptyFileGivesTwoEmptyFiles) {
  // The optional without a value stands for no file at all, the one holding "" for a file of zero
  // bytes.
  for (const std::optional<std::string>& old : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScratchDir dir;
    if (old) dir.Write("SCRIPTS.DAT", *old);
    const RunResult run = RunUpgrade(dir, Input("y", {}));
    EXPECT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(dir.Exists("SCRIPTS.DAT") && dir.Exists("SCRIPTS.BAK"));
    EXPECT_EQ(dir.Read("SCRIPTS.DAT"), "");
    EXPECT_EQ(dir.Read("SCRIPTS.BAK"), "");
    EXPECT_EQ(run.out.find(kScriptScreen), std::string::npos);
  }
}

// A script's line is written after all its values, answers and remainder are in, so a stop leaves
// the scripts finished before it and no part of the current one. SCRIPTS.BAK still holds the
// complete old file.
TEST(UpgradeScripts, StopsKeepTheOldScripts) {
  struct Case {
    const char* what;
    std::string old;
    std::vector<std::string> answers;
    std::string finished;  // SCRIPTS.DAT after the stop
    std::string message;
  };
  // The end is tested between scripts only. A blank last line therefore starts a script with an
  // empty name, and the stop comes when its values are read. In the last case the fifth value is
  // there, so all four questions are asked before the missing remainder stops the run.
  const std::vector<Case> cases = {
      {"a blank last line is one more script", std::string(kOldScripts) + "\r\n", kAnswers, kNewScripts,
       "Working with the script :\r\n\r\nInput past end of file"},
      {"the file ends before the six values", "A,1,2,3,4,5,r\r\nB,1,2\r\n", kAnswers,
       "A,1,2,3,4,5,10,20,30,40,r\r\n", "Working with the script B:\r\n\r\nInput past end of file"},
      {"the file ends before the rest of the script", "A,1,2,3,4,5\r\n", kAnswers, "",
       "New Expired Security: 40\r\n\r\nInput past end of file"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("SCRIPTS.DAT", c.old);
    const RunResult run = RunUpgrade(dir, Input("y", c.answers));
    EXPECT_EQ(run.status, 255) << c.what;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.what << "\n" << run.out;
    // A stop ends the whole program, so the configuration stage is never reached.
    EXPECT_EQ(run.out.find(kConfigScreen), std::string::npos) << c.what;
    EXPECT_EQ(dir.Read("SCRIPTS.BAK"), c.old) << c.what;
    EXPECT_EQ(dir.Read("SCRIPTS.DAT"), c.finished) << c.what;
  }
}

TEST(UpgradeScripts, NewLineIsHeldToTheLongestText) {
  // "W,1,2,3,4,5" and ",10,20,30,40" and the comma before the rest: 24 bytes.
  const std::string fits = "W,1,2,3,4,5," + std::string(32767 - 24, 'r') + "\r\n";
  // The remainder of 32743 bytes brings the new line to exactly 32767, the longest text allowed.
  ScratchDir dir;
  dir.Write("SCRIPTS.DAT", fits);
  RunResult run = RunUpgrade(dir, Input("y", kAnswers));
  EXPECT_EQ(run.status, 0);
  // The first 12 bytes of the old line, "W,1,2,3,4,5,", give way to the 24 of the new start; the
  // remainder and the line end are kept.
  EXPECT_EQ(dir.Read("SCRIPTS.DAT"), "W,1,2,3,4,5,10,20,30,40," + fits.substr(12));

  ScratchDir over;
  const std::string tooLong = "W,1,2,3,4,5," + std::string(32767 - 23, 'r') + "\r\n";
  over.Write("SCRIPTS.DAT", tooLong);
  run = RunUpgrade(over, Input("y", kAnswers));
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("Illegal function call"), std::string::npos) << run.out.substr(0, 2000);
  EXPECT_EQ(over.Read("SCRIPTS.BAK"), tooLong);
  EXPECT_EQ(over.Read("SCRIPTS.DAT"), "");
}

// The upgrade opens SCRIPTS.BAK for append as its first step. A directory of that name makes this
// fail while SCRIPTS.DAT has not yet been renamed.
TEST(UpgradeScripts, BackupThatCannotBeWrittenStopsBeforeAnythingChanges) {
  ScratchDir dir;
  dir.Write("SCRIPTS.DAT", kOldScripts);
  std::filesystem::create_directory(dir / "SCRIPTS.BAK");
  const RunResult run = RunUpgrade(dir, Input("y", kAnswers));
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("Path/File access error"), std::string::npos) << run.out;
  EXPECT_EQ(dir.Read("SCRIPTS.DAT"), kOldScripts);
}

// The program asks for SCRIPTS.DAT and must find the lower-case file. The rewritten file takes
// over that name and its mode, while the backup gets the upper-case name the program gives it.
TEST(UpgradeScripts, RewrittenFileKeepsItsHostNameAndMode) {
  ScratchDir dir;
  dir.Write("scripts.dat", kOldScripts);
  // Mode 0600 is narrower than the 0644 that a new file gets under the common umask 022, so a mode
  // that was not carried over would show.
  chmod((dir / "scripts.dat").c_str(), 0600);
  const RunResult run = RunUpgrade(dir, Input("y", kAnswers));
  EXPECT_EQ(run.status, 0) << run.out;
  // This check needs a file system that tells upper and lower case apart.
  EXPECT_FALSE(dir.Exists("SCRIPTS.DAT"));
  ASSERT_TRUE(dir.Exists("scripts.dat"));
  EXPECT_EQ(dir.Read("scripts.dat"), kNewScripts);
  EXPECT_EQ(dir.Read("SCRIPTS.BAK"), kOldScripts);
  EXPECT_EQ(std::filesystem::status(dir / "scripts.dat").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace corvane::acctconv
