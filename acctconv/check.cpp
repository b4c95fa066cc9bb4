// The check's driver and its report: the stages in the order a run meets
// them, the installation's state, the stop a run would meet first, and the
// exit status.
#include "acctconv/check.h"

#include <algorithm>
#include <string>

#include "common/files/files.h"
#include "common/files/hostio.h"

namespace corvane::acctconv {
namespace {

// Runs the stages of the check in the order a real run meets them, lets each add findings to one
// shared CheckReport, and turns that into the report text and an exit status. Findings come in
// through Add and Stop; StateLine then picks the stop a run would reach first and sums up how far
// each stage is done. Read-only mode is on before the first stage and stays on until the channels
// are closed. An ErrorStop that ends the stages early leaves the findings gathered so far in the
// text.
const char* WeightTag(Finding::Weight weight) {
  switch (weight) {
    case Finding::kNote:
      return "";
    case Finding::kWarning:
      return "warning: ";
    case Finding::kHarm:
      return "DAMAGE: ";
    case Finding::kStop:
      // No tag here, because Stop already begins the text with STOP.
      return "";
  }
  return "";
}

// "numbering, indexes and scripts".
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names give "a, b and c", two give "a and b".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The report's first line, and the status that goes with it.
std::string StateLine(const CheckReport& report, std::span<const std::string> configs, int& status) {
  std::vector<std::string> done, partly, notDone;
  const auto sort = [&](const std::string& name, Done state) {
    (state == Done::kYes ? done : state == Done::kPartly ? partly : notDone).push_back(name);
  };
  sort("numbering", report.numbering);
  sort("indexes", report.indexes);
  sort("scripts", report.scripts);
  // report.configs is still empty when an error ended the check before CheckConfigs, and then no
  // configuration file is listed.
  for (std::size_t i = 0; i < report.configs.size(); ++i) sort(configs[i], report.configs[i]);

  const Finding* firstStop = nullptr;
  bool harm = false;
  for (const Finding& f : report.findings) {
    harm = harm || f.weight == Finding::kHarm;
    if (f.weight != Finding::kStop) continue;
    // CheckStage is declared in run order, so the smaller runStage comes first and place decides
    // within a stage. On a tie the finding added earlier stays.
    if (!firstStop || f.runStage < firstStop->runStage ||
        (f.runStage == firstStop->runStage && f.place < firstStop->place)) {
      firstStop = &f;
    }
  }
  // substr(5) drops the leading "STOP " that CheckReport::Stop writes, so the two must change
  // together.
  std::string verdict = firstStop ? std::string("a run would stop in the ") + StageName(firstStop->runStage) +
                                        " stage: " + firstStop->text.substr(5)
                                  : "a run would complete";

  // Stops do not count here: a file upgraded before still yields one, since its backup name
  // exists, and the status is upgraded all the same.
  if (partly.empty() && notDone.empty()) {
    status = kCheckUpgraded;
    return "state: upgraded: " + Listed(done) + " complete";
  }
  if (done.empty() && partly.empty()) {
    status = firstStop || harm ? kCheckTrouble : kCheckClean;
    return "state: not upgraded; " + verdict;
  }
  status = kCheckTrouble;
  std::string line = "state: partly upgraded: done: " + (done.empty() ? std::string("none") : Listed(done));
  if (!partly.empty()) line += "; stopped half-way: " + Listed(partly);
  if (!notDone.empty()) line += "; not done: " + Listed(notDone);
  return line + "; " + verdict;
}

}  // namespace

const char* StageName(CheckStage stage) {
  switch (stage) {
    case CheckStage::kNumbering:
      return "numbering";
    case CheckStage::kIndexes:
      return "indexes";
    case CheckStage::kScripts:
      return "scripts";
    case CheckStage::kConfigs:
      return "configs";
    case CheckStage::kHost:
      return "host";
  }
  return "";
}

void CheckReport::Add(CheckStage stage, Finding::Weight weight, std::string text) {
  // The last four values matter only for stops; StateLine and Stop test the weight before they
  // read them.
  findings.push_back({stage, weight, std::move(text), CheckStage::kNumbering, 0, "", 0});
}

void CheckReport::Stop(CheckStage stage, CheckStage runStage, std::int32_t place, const std::string& file,
                       int error, const std::string& why, const std::string& fix) {
  for (const Finding& f : findings) {
    // The first report wins, so a stage's own account of a file is kept over that of CheckHost,
    // which runs last.
    if (f.weight == Finding::kStop && f.file == file && f.error == error) return;
  }
  std::string text = "STOP " + file;
  if (runStage != stage) text += std::string(" (") + StageName(runStage) + " stage)";
  text += std::string(": \"") + ErrorMessage(error) + "\": " + why + ". Fix: " + fix;
  findings.push_back({stage, Finding::kStop, std::move(text), runStage, place, file, error});
}

const char* FixFor(int error) {
  switch (error) {
    case kPermissionDenied:
      return "stop the door and every other program that uses the files (another holds it locked), "
             "or mount the file system for writing";
    case kPathFileAccessError:
      return "run as the account that owns the data, and make it a regular file (a link of another "
             "user's is refused as root)";
    case kPathNotFound:
      return "check the directory in the name";
    case kBadFileName:
      return "give a DOS name (8 characters, a dot, 3 more, no \" + , ; < = > [ ] |)";
    case kTooManyFiles:
      return "raise the limit of open files (ulimit -n)";
    default:
      return "see the message; a run meets the same";
  }
}

CheckOutcome CheckInstallation(std::span<const std::string> configs) {
  hostio::SetReadOnly(true);
  CheckReport report;
  CheckOutcome outcome;
  int failure = 0;
  try {
    const MemberFacts members = CheckMembers(report);
    CheckIndexes(members, report);
    std::int64_t written = members.indexBytesWritten + 8;  // ACCOUNT.NUM
    written += CheckScripts(report);
    written += CheckConfigs(configs, report);
    // Needs the byte total of all the stages before it, to compare with the free space.
    CheckHost(configs, written, report);
  } catch (const ErrorStop& stop) {
    failure = stop.number();
  }
  // A stage that stopped may have left channels open. An error from closing them counts only when
  // no stage failed before.
  const int closed = StopOf([] { CloseAllChannels(); });
  if (failure == 0) failure = closed;
  hostio::SetReadOnly(false);

  int status = kCheckClean;
  outcome.text = StateLine(report, configs, status) + "\n";
  for (const Finding& f : report.findings) {
    outcome.text += std::string(StageName(f.stage)) + ": " + WeightTag(f.weight) + f.text + "\n";
  }
  if (failure != 0) {
    outcome.text += std::string("check: could not read the files: ") + ErrorMessage(failure) + "\n";
    // Replaces the status from StateLine, which rests on states that may still be kNo only because
    // their stage was not reached.
    status = kCheckUnreadable;
  }
  outcome.status = status;
  return outcome;
}

}  // namespace corvane::acctconv
