// ACCTCONV, the Corvane 3.3 to 4.0 conversion program: numbers the members,
// rebuilds the quick indexes, then upgrades the script file and the
// configuration files. The stages run once each, in this order.
#include <unistd.h>

#include <string>
#include <vector>

#include "acctconv/check.h"
#include "acctconv/stages.h"
#include "common/check_json.h"
#include "common/console/console.h"
#include "common/console/stream.h"
#include "common/entry.h"
#include "common/files/backup.h"
#include "common/files/files.h"
#include "common/base/text.h"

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

// The body the entry runs, with the options of the command line; a run is
// the one thing the program does, and reads none of them.
void RunUpgrade(const Options&) {
  // With --backup, the files every run may change are copied first, before
  // the member file is opened (which creates a missing one); the
  // configuration files, named later, are copied before their rename.
  std::vector<std::string> changed = {"MAILLIST.DAT", "ACCOUNT.NUM"};
  for (char letter = 'A'; letter <= 'Z'; ++letter) changed.push_back(std::string("MAILNDX.") + letter);
  changed.insert(changed.end(), {"SCRIPTS.DAT", "SCRIPTS.BAK"});
  BackUpBeforeChange(changed);

  Upgrade upgrade;
  CreateSortTable(upgrade, 100);
  ClearScreen();
  OpenMemberFile(upgrade);

  LocateCursor(2, 1);
  for (const char* line : kOpeningScreen) PrintLine(line);
  const std::string answer = AskField("Do you want to continue with the update? (Y/n)");
  PrintLine("");

  // Only an answer starting with n or N skips the numbering.
  if (UpperCase(LeadingPart(answer, 1)) != "N") {
    const std::string prefix = AskField("What is the Account Number Prefix to use");
    upgrade.AccountPrefix = TrimRight(TrimLeft(LeadingPart(prefix, 4)));
    NumberMembers(upgrade);
  }

  PrintLine("");
  PrintLine("Updating quick index files for the new formats.");
  PrintLine("");
  BuildQuickIndexes(upgrade);
  CloseChannel(kMemberChannel);

  UpgradeScripts();
  UpgradeConfigFiles();
}

// --check [CONFIG ...]: the report (or with --json its JSON document) on
// standard output, the verdict in the exit status.
int Check(const Options& options) {
  const CheckOutcome outcome = CheckInstallation(options.operands);
  const std::string text =
      options.json ? FindingsJson("acctconv", FindingsFromReport(outcome.text, outcome.status)) : outcome.text;
  return WriteAll(STDOUT_FILENO, text) == 0 ? outcome.status : kCheckUnreadable;
}

}  // namespace
}  // namespace corvane::acctconv

int main(int argc, char* argv[]) {
  const corvane::ProgramText program{
      "acctconv", "ACCTCONV",
      "The Corvane 3.3 to 4.0 conversion program: gives every member in\n"
      "MAILLIST.DAT an account number, rebuilds the quick indexes MAILNDX.A to\n"
      "MAILNDX.Z and, on request, upgrades SCRIPTS.DAT and the configuration\n"
      "files it is given, keeping the old ones as .BAK files.\n",
      {"[CONFIG ...]"},
      "  --check [CONFIG ...]\n"
      "             tell what a run would change and where it would stop, naming\n"
      "             these configuration files, without changing a file: status 0\n"
      "             a run would complete, 1 it would stop or harm data or the\n"
      "             upgrade is partly done, 3 it is complete, 255 unreadable files\n"};
  return corvane::RunProgram(program, argc, argv, corvane::acctconv::RunUpgrade,
                             corvane::acctconv::Check);
}
