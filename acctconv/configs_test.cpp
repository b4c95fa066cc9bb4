// The configuration file upgrade: its naming rule in-process, the stage end
// to end through the real program with its answers redirected. Every run
// skips the numbering and the script upgrade ("n", "n"), then answers the
// display question and names the files.
#include "acctconv/configs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/upgrade_fixture.h"
#include "common/testing/scratch.h"
#include "common/testing/stops.h"

namespace corvane::acctconv {
namespace {

// BackupName keeps all but the last four characters, whatever they are: NODE1.CFG has nine, so
// five stay and .BAK follows, while NODECFG1 loses CFG1 although it has no dot. ABCD is the
// shortest name that passes, with nothing kept.
TEST(BackupName, DropsTheLastFourCharactersAndAddsBak) {
  // A null backup marks a name that must stop with an error instead of giving a result.
  struct Case { const char* typed; const char* backup; };
  for (const Case& c : {Case{"NODE1.CFG", "NODE1.BAK"}, Case{"C:\\BBS\\NODE1.CFG", "C:\\BBS\\NODE1.BAK"},
                        Case{"node1.cfg", "node1.BAK"}, Case{"NODECFG1", "NODE.BAK"},
                        Case{"ABCD", ".BAK"}, Case{"a.b", nullptr}, Case{"", nullptr}}) {
    if (c.backup != nullptr) {
      EXPECT_EQ(BackupName(c.typed), c.backup) << c.typed;
      continue;
    }
    // The kept length is computed as a signed number, so "a.b" gives 3 - 4 = -1 and the empty name
    // -4; both must end in the error, not in a huge length.
    EXPECT_EQ(corvane::testing::ErrorOf([&] { BackupName(c.typed); }), kIllegalFunctionCall) << c.typed;
  }
}

using corvane::testing::ScratchDir;
using testing::kDisplay;
using testing::Lines;
using testing::RunResult;
using testing::RunUpgrade;


// The input of a run: the display path, then each file name, then whatever
// ends the run (an empty answer unless the run is expected to stop first).
std::string Input(std::string_view display, std::initializer_list<std::string_view> names) {
  // Input("", {"NODE1.CFG"}) gives n, n, an empty line, NODE1.CFG and an empty line: the first
  // empty line answers the display question, the last one ends the file loop.
  std::string input = "n\nn\n";
  input.append(display).append("\n");
  for (std::string_view name : names) input.append(name).append("\n");
  return input + "\n";
}

// The pieces UpgradeConfigFiles prints for one file, joined as they appear in the captured output,
// where a line ends in CR LF. It must change together with those prints.
std::string Shown(std::string_view name, std::string_view backup) {
  return "Your config file [" + std::string(name) + "] is being saved as: " + std::string(backup) + "\r\n";
}

// Each case upgrades two files in one run, so the second one also shows that channels 1 and 2 were
// closed and can be opened again.
TEST(UpgradeConfigFiles, InsertsTheDisplayPathAsLineEleven) {
  struct Case {
    const char* what;
    const char* name;  // as typed and as on disk
    std::string old;
    std::string expected;
    const char* backup;
  };
  // The result for old files of eleven lines. Its last line ends in CR LF even where the old
  // file's did not, since lines are read without their end and written with one.
  const std::string upgraded11 = Lines(1, 10) + kDisplay + "\r\n" + "config line 11\r\n";
  const std::vector<Case> cases = {
      {"15 lines", "NODE1.CFG", Lines(1, 15), Lines(1, 10) + kDisplay + "\r\n" + Lines(11, 15), "NODE1.BAK"},
      {"11 lines", "NODE1.CFG", Lines(1, 11), upgraded11, "NODE1.BAK"},
      {"exactly 10 lines", "NODE1.CFG", Lines(1, 10), Lines(1, 10) + kDisplay + "\r\n", "NODE1.BAK"},
      {"Ctrl-Z right after line 10", "NODE1.CFG", Lines(1, 10) + "\x1a" + "junk\r\n",
       Lines(1, 10) + kDisplay + "\r\n", "NODE1.BAK"},
      {"a last line without its line end", "NODE1.CFG", Lines(1, 10) + "config line 11", upgraded11,
       "NODE1.BAK"},
      {"lines with commas, quotes and blanks", "NODE1.CFG", Lines(1, 10) + " a, \"b\" ,c \r\n",
       Lines(1, 10) + kDisplay + "\r\n a, \"b\" ,c \r\n", "NODE1.BAK"},
      {"a name of four characters", "ABCD", Lines(1, 11), upgraded11, ".BAK"},
      {"a name without extension", "NODECFG1", Lines(1, 11), upgraded11, "NODE.BAK"},
      {"a lower-case name", "node1.cfg", Lines(1, 11), upgraded11, "node1.BAK"},
      {"a very long line", "NODE1.CFG", Lines(1, 2) + std::string(30000, 'L') + "\r\n" + Lines(4, 11),
       Lines(1, 2) + std::string(30000, 'L') + "\r\n" + Lines(4, 10) + kDisplay + "\r\n" + Lines(11, 11),
       "NODE1.BAK"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case: the backup names repeat, and a NODE1.BAK left from the case
    // before would stop the run with "File already exists".
    ScratchDir dir;
    dir.Write(c.name, c.old);
    dir.Write("NEXT.CFG", Lines(1, 12));
    const RunResult run = RunUpgrade(dir, Input(kDisplay, {c.name, "NEXT.CFG"}));
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find(Shown(c.name, c.backup)), std::string::npos) << c.what << "\n" << run.out;
    EXPECT_EQ(dir.Read(c.name), c.expected) << c.what;
    // The backup is the renamed old file, not a copy, so it matches byte for byte, with the junk
    // after Ctrl-Z and a missing last line end.
    EXPECT_EQ(dir.Read(c.backup), c.old) << c.what;
    // The next file is asked for and done as well.
    EXPECT_EQ(dir.Read("NEXT.CFG"), Lines(1, 10) + kDisplay + "\r\n" + Lines(11, 12)) << c.what;
  }
}

TEST(UpgradeConfigFiles, ShowsItsScreenAndQuestions) {
  ScratchDir dir;
  dir.Write("NODE1.CFG", Lines(1, 11));
  const RunResult run = RunUpgrade(dir, Input("", {"NODE1.CFG"}));
  EXPECT_EQ(run.status, 0);
  // One search for the whole stretch checks order and blank lines too. The typed name shows after
  // the question mark; an empty answer shows only the line end.
  EXPECT_NE(run.out.find("\r\n\r\nNow we have to upgrade your CONFIG files:\r\n\r\n"
                         "There is a new display file for your script questionnaire menu.\r\n"
                         "This path filename goes into the old config file after line #10.\r\n\r\n"
                         "What is the display path/filename (Enter='SCRIPTS')? \r\n"
                         "\r\n\r\n"
                         "What is the first configuration file to update? NODE1.CFG\r\n" +
                         Shown("NODE1.CFG", "NODE1.BAK") +
                         "\r\n\r\n"
                         "What is the next configuration file to update (Enter=quit)? \r\n"),
            std::string::npos)
      << run.out;
}

// The display question comes once, before the file loop, so its default has to reach the second
// file as well as the first.
TEST(UpgradeConfigFiles, EmptyDisplayAnswerWritesScriptsIntoEveryFile) {
  ScratchDir dir;
  dir.Write("NODE1.CFG", Lines(1, 11));
  dir.Write("NODE2.CFG", Lines(1, 13));
  const RunResult run = RunUpgrade(dir, Input("", {"NODE1.CFG", "NODE2.CFG"}));
  EXPECT_EQ(run.status, 0) << run.out;
  // SCRIPTS is spelled out here, so a changed kDefaultDisplayPath makes this test fail.
  EXPECT_EQ(dir.Read("NODE1.CFG"), Lines(1, 10) + "SCRIPTS\r\n" + Lines(11, 11));
  EXPECT_EQ(dir.Read("NODE2.CFG"), Lines(1, 10) + "SCRIPTS\r\n" + Lines(11, 13));
}

TEST(UpgradeConfigFiles, EmptyFirstAnswerEndsWithNothingTouched) {
  ScratchDir dir;
  dir.Write("NODE1.CFG", Lines(1, 11));
  const RunResult run = RunUpgrade(dir, Input(kDisplay, {}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.Read("NODE1.CFG"), Lines(1, 11));
  EXPECT_FALSE(dir.Exists("NODE1.BAK"));
  EXPECT_EQ(run.out.find("Your config file ["), std::string::npos);
  // Nothing is shown after the answer.
  const std::string last = "What is the first configuration file to update? \r\n";
  // The min keeps the start from wrapping below zero: output shorter than the question is compared
  // whole and fails as a mismatch, where substr would otherwise throw.
  EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), last.size())), last);
}

// The old file is renamed before its name is opened for output, so a stop at the rename leaves it
// as it was, and a later stop leaves its content in the backup.
TEST(UpgradeConfigFiles, StopsKeepTheOldContent) {
  struct File {
    const char* name;
    // Empty means the file is not there before the run.
    std::string before;
    std::string after;  // empty: the file does not exist afterwards
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<std::string_view> names;  // typed, in order
    std::string message;
    const char* backup;  // the backup name shown for the last name; nullptr: no line shown
  };
  // Asking for the tenth line stops the run after the rename, with nine lines already written and
  // no display path, so both files hold the same nine lines.
  const std::string nine = Lines(1, 9);
  // The content after one upgrade. A second attempt must leave it so, without a second display
  // path.
  const std::string once = Lines(1, 10) + kDisplay + "\r\n" + Lines(11, 11);
  // With the same file named twice, the first pass makes NODE1.BAK and the second stops at the
  // rename. A backup spelled in another case blocks it too. The three-character name stops inside
  // BackupName, before the line naming the backup is printed.
  const std::vector<Case> cases = {
      {"nine lines", {{"NODE1.CFG", nine, nine}, {"NODE1.BAK", "", nine}}, {"NODE1.CFG"},
       "Input past end of file", "NODE1.BAK"},
      {"the same file named twice",
       {{"NODE1.CFG", Lines(1, 11), once}, {"NODE1.BAK", "", Lines(1, 11)}},
       {"NODE1.CFG", "NODE1.CFG"}, "File already exists", "NODE1.BAK"},
      {"a backup from an earlier run",
       {{"NODE1.CFG", once, once}, {"NODE1.BAK", Lines(1, 11), Lines(1, 11)}}, {"NODE1.CFG"},
       "File already exists", "NODE1.BAK"},
      {"a backup in another case", {{"node1.cfg", once, once}, {"NODE1.BAK", Lines(1, 11), Lines(1, 11)}},
       {"node1.cfg"}, "File already exists", "node1.BAK"},
      {"a name of three characters", {{"ABC", Lines(1, 11), Lines(1, 11)}}, {"ABC"},
       "Illegal function call", nullptr},
      {"a missing file", {}, {"MISSING.CFG"}, "File not found", "MISSING.BAK"},
      {"a missing directory", {}, {"NODIR\\NODE1.CFG"}, "Path not found", "NODIR\\NODE1.BAK"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const File& f : c.files)
      if (!f.before.empty()) dir.Write(f.name, f.before);
    // Built by hand because the names are in a vector here, which Input's initializer_list does
    // not accept.
    std::string input = "n\nn\n" + std::string(kDisplay) + "\n";
    for (std::string_view name : c.names) input.append(name).append("\n");
    const RunResult run = RunUpgrade(dir, input + "\n");
    EXPECT_EQ(run.status, 255) << c.what;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.what << "\n" << run.out;
    const std::string_view last = c.names.back();
    if (c.backup != nullptr) {
      // The message must follow the last file's line with only one blank line between. For the
      // file named twice this matches the second attempt alone, as the first is followed by the
      // next question.
      EXPECT_NE(run.out.find(Shown(last, c.backup) + "\r\n" + c.message), std::string::npos)
          << c.what << "\n" << run.out;
    } else {
      EXPECT_EQ(run.out.find("Your config file [" + std::string(last)), std::string::npos) << c.what;
    }
    for (const File& f : c.files) {
      if (f.after.empty()) {
        EXPECT_FALSE(dir.Exists(f.name)) << c.what << ": " << f.name;
      } else {
        EXPECT_EQ(dir.Read(f.name), f.after) << c.what << ": " << f.name;
      }
    }
    // Nothing else appeared beside the files of the run itself.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // Names are compared with their case, so a twin in another spelling counts as unknown. For
      // the missing file the list is empty, so even an empty MISSING.CFG would fail here.
      const bool known = name == "MAILLIST.DAT" || name.starts_with("MAILNDX.") ||
                         std::any_of(c.files.begin(), c.files.end(),
                                     [&](const File& f) { return name == f.name; });
      EXPECT_TRUE(known) << c.what << ": " << name;
    }
  }
}

// The file is node1.cfg on disk but typed as NODE1.CFG: the new file takes the spelling on disk,
// the backup the typed one.
TEST(UpgradeConfigFiles, RewrittenFileKeepsItsHostNameAndMode) {
  ScratchDir dir;
  dir.Write("node1.cfg", Lines(1, 11));
  chmod((dir / "node1.cfg").c_str(), 0600);
  const RunResult run = RunUpgrade(dir, Input(kDisplay, {"NODE1.CFG"}));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(dir.Exists("NODE1.CFG"));
  ASSERT_TRUE(dir.Exists("node1.cfg"));
  EXPECT_EQ(dir.Read("node1.cfg"), Lines(1, 10) + kDisplay + "\r\n" + Lines(11, 11));
  EXPECT_EQ(dir.Read("NODE1.BAK"), Lines(1, 11));
  // The rewritten file is a new one after the rename, so the 0600 of the old file must have been
  // carried over; equality also rules out group and other bits.
  EXPECT_EQ(std::filesystem::status(dir / "node1.cfg").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace corvane::acctconv
