// The configuration file upgrade: every configuration file the operator names
// gets the display file of the script questionnaire menu as a new line 11.
// Each old file stays under its backup name. The program ends here, when the
// operator gives an empty file name.
#include "acctconv/configs.h"

#include "acctconv/stages.h"
#include "common/console/console.h"
#include "common/files/backup.h"
#include "common/files/files.h"
#include "common/base/text.h"

namespace corvane::acctconv {
namespace {

// The backup is read on channel 1, the configuration file written on 2.
constexpr int kBackup = 1;
constexpr int kConfig = 2;

}  // namespace

std::string BackupName(std::string_view name, const Site& site) {
  const long kept = static_cast<long>(name.size()) - 4;
  return Join(LeadingPart(name, kept, site), ".BAK", site);
}

void UpgradeConfigFiles() {
  // The screen and the display path, the same for every file.
  ClearScreen();
  PrintLine("");
  PrintLine("");
  PrintLine("Now we have to upgrade your CONFIG files:");
  PrintLine("");
  PrintLine("There is a new display file for your script questionnaire menu.");
  PrintLine("This path filename goes into the old config file after line #10.");
  PrintLine("");
  std::string DisplayPath = AskField(kDisplayPathPrompt);
  if (DisplayPath.empty()) DisplayPath = kDefaultDisplayPath;

  // One file per question until an empty answer.
  for (bool first = true;; first = false) {
    PrintLine("");
    PrintLine("");
    const std::string name = AskField(first ? kFirstConfigPrompt : kNextConfigPrompt);
    if (name.empty()) EndProgram();

    const std::string backupName = BackupName(name);
    PrintText("Your config file [");
    PrintText(name);
    PrintText("] is being saved as: ");
    PrintLine(backupName);

    BackUpBeforeChange(name);  // with --backup: both names as they are now
    BackUpBeforeChange(backupName);
    RenameFile(name, backupName);
    OpenTextFile(backupName, kBackup, kInput);
    OpenTextFile(name, kConfig, kOutput);

    for (int line = 1; line <= kLinesBeforeDisplayPath; ++line) WriteLine(kConfig, ReadLine(kBackup));
    WriteLine(kConfig, DisplayPath);
    // The rest, the end looked for before each line: a file of exactly ten
    // lines is complete here and the next file is asked for.
    while (!AtEnd(kBackup)) WriteLine(kConfig, ReadLine(kBackup));

    CloseChannel(kBackup);
    CloseChannel(kConfig);
  }
}

}  // namespace corvane::acctconv
