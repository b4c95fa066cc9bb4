// The upgrade's driver: the member file opened, the opening screen, the
// continue question and the prefix, then the stages in their fixed order.
#include <string>
#include <vector>

#include "acctconv/stages.h"
#include "common/base/text.h"
#include "common/check.h"
#include "common/console/console.h"
#include "common/files/backup.h"
#include "common/files/files.h"

namespace corvane::acctconv {
namespace {

constexpr const char* kOpeningScreen[] = {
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
};

}  // namespace

void RunUpgrade() {
  // With --backup, the files every run may change are copied first, before
  // the member file is opened (which creates a missing one); the
  // configuration files, named later, are copied before their rename.
  std::vector<std::string> changed = {"MAILLIST.DAT", "ACCOUNT.NUM"};
  for (char letter = 'A'; letter <= 'Z'; ++letter) changed.push_back(std::string("MAILNDX.") + letter);
  changed.insert(changed.end(), {"SCRIPTS.DAT", "SCRIPTS.BAK"});
  BackUpBeforeChange(changed);

  EnterStage(kNumberingStage);
  Upgrade upgrade;
  CreateSortTable(upgrade, 100);
  ClearScreen();
  OpenMemberFile(upgrade);

  LocateCursor(2, 1);
  for (const char* line : kOpeningScreen) PrintLine(line);
  const std::string answer = AskField(kContinuePrompt);
  PrintLine("");

  // Only an answer starting with n or N skips the numbering.
  if (UpperCase(LeadingPart(answer, 1)) != "N") {
    const std::string prefix = AskField(kPrefixPrompt);
    upgrade.AccountPrefix = TrimRight(TrimLeft(LeadingPart(prefix, 4)));
    NumberMembers(upgrade);
  }

  EnterStage(kIndexesStage);
  PrintLine("");
  PrintLine("Updating quick index files for the new formats.");
  PrintLine("");
  BuildQuickIndexes(upgrade);
  CloseChannel(kMemberChannel);

  EnterStage(kScriptsStage);
  UpgradeScripts();
  EnterStage(kConfigsStage);
  UpgradeConfigFiles();
}

}  // namespace corvane::acctconv
