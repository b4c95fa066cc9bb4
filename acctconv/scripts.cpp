// The script file upgrade: SCRIPTS.DAT is rewritten from the old layout (six
// values, then the rest of the line) into one line per script that carries
// four new values asked of the operator. The old file stays as SCRIPTS.BAK.
#include "acctconv/scripts.h"

#include "acctconv/stages.h"
#include "common/console/console.h"
#include "common/files/files.h"
#include "common/base/text.h"

namespace corvane::acctconv {
namespace {

// The new file is written on channel 1, the old one read on channel 2.
constexpr int kNewScripts = 1;
constexpr int kOldScripts = 2;

// Whether an unquoted field would read `value` back as something else.
bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return false;
  return value.find_first_of(",\r\n") != std::string_view::npos || value.front() == ' ' ||
         value.front() == '\t' || value.back() == ' ';
}

}  // namespace

void AppendItem(std::string& line, std::string_view item, const Site& site) {
  Append(line, ",", site);
  Append(line, item, site);
}

void AppendScriptValues(std::string& line, int channel, const Site& site) {
  for (int value = 1; value <= 5; ++value) AppendItem(line, ScriptItem(ReadField(channel, site), site), site);
}

std::string ScriptItem(std::string_view value, const Site& site) {
  if (value.starts_with('"')) return Join("\t", value, site);
  if (!NeedsQuotes(value)) return std::string(value);
  std::string item = Join("\"", value, site);
  Append(item, "\"", site);
  return item;
}

void UpgradeScripts() {
  // The warning and the question; only an answer starting with Y or y
  // goes on.
  ClearScreen();
  PrintLine("");
  PrintLine("");
  PrintLine("Now we have to upgrade your SCRIPTS.DAT file for the new variables....");
  PrintLine("");
  PrintLine("    This upgrade should only be done once, or your SCRIPTS.DAT");
  PrintLine("    file will become corrupted.");
  PrintLine("");
  const std::string answer = AskField(kScriptsPrompt);
  if (UpperCase(LeadingPart(answer, 1)) != "Y") return;

  // Make sure a SCRIPTS.BAK exists, then drop it.
  OpenTextFile("SCRIPTS.BAK", kNewScripts, kAppend);
  CloseChannel(kNewScripts);
  DeleteFile("SCRIPTS.BAK");
  // Make sure a SCRIPTS.DAT exists, then make it the backup.
  OpenTextFile("SCRIPTS.DAT", kNewScripts, kAppend);
  CloseChannel(kNewScripts);
  RenameFile("SCRIPTS.DAT", "SCRIPTS.BAK");
  // Read the backup, write a new SCRIPTS.DAT.
  OpenTextFile("SCRIPTS.BAK", kOldScripts, kInput);
  OpenTextFile("SCRIPTS.DAT", kNewScripts, kOutput);

  // One script at a time; the end is looked for only between scripts.
  while (!AtEnd(kOldScripts)) {
    ClearScreen();
    PrintLine("");
    PrintLine("");
    // The name and the five values go back as items that a reader with the
    // same field rules reads as the same values.
    const std::string ScriptName = ReadField(kOldScripts);
    std::string line = ScriptItem(ScriptName);
    PrintText("Working with the script ");
    PrintText(UpperCase(ScriptName));
    PrintLine(":");

    AppendScriptValues(line, kOldScripts);

    const std::string MinimumSecurity = AskField(kMinimumSecurityPrompt);
    AppendItem(line, MinimumSecurity);

    PrintLine("");
    PrintLine("What is the New Security Level for Current Users?");
    const std::string NewSecurity = AskLine(kNewSecurityPrompt);
    AppendItem(line, NewSecurity);

    PrintLine("");
    PrintLine("What is the New Days til Expiration for Current Users?");
    const std::string NewDaysToExpire = AskLine(kNewDaysToExpirePrompt);
    AppendItem(line, NewDaysToExpire);

    PrintLine("");
    PrintLine("What is the New Expired Security Level for Current Users");
    const std::string NewExpiredSecurity = AskLine(kNewExpiredSecurityPrompt);
    AppendItem(line, NewExpiredSecurity);

    const std::string ScriptRemainder = ReadLine(kOldScripts);
    AppendItem(line, ScriptRemainder);

    WriteLine(kNewScripts, line);
  }

  CloseChannel(kNewScripts);
  CloseChannel(kOldScripts);
}

}  // namespace corvane::acctconv
