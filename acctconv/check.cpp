// The check of the upgrade: the run itself, twice, on the simulated file
// layer. Once from the files as they are, with the answers the run will
// get: its end is the verdict. Once from the installation that the backups
// describe (SCRIPTS.BAK, each configuration file's backup, no index file,
// the member file as it is, since the numbering repeats exactly), with the
// answers the files show: what a complete run makes. The files as they
// are, and what the first run would make of them, are compared with that.
#include "acctconv/check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acctconv/configs.h"
#include "acctconv/stages.h"
#include "common/base/text.h"
#include "common/check.h"
#include "common/files/files.h"
#include "common/files/simulation.h"

namespace corvane::acctconv {
namespace {

constexpr const char* kModule = "ACCTCONV";
constexpr const char* kMemberFile = "MAILLIST.DAT";
constexpr const char* kScriptFile = "SCRIPTS.DAT";
constexpr const char* kScriptBackup = "SCRIPTS.BAK";
// Scripts whose values are taken from SCRIPTS.DAT at most; later ones get
// the assumed values.
constexpr std::size_t kMostShownScripts = 100000;

using Severity = Finding::Severity;

// A read of the check's own that met a fault of the disk: the check then
// cannot tell what a run would meet.
int g_unreadable = 0;

bool IsDeviceFault(int error) { return error == kDeviceIOError || error == kDiskMediaError; }

// The error number that `call` stopped with, as StopOf gives it; a fault of
// the disk is remembered.
template <typename Call>
int Look(const Call& call) {
  const int error = StopOf(call);
  if (IsDeviceFault(error) && g_unreadable == 0) g_unreadable = error;
  return error;
}

// What a name leads to in the view, found as a run finds it.
std::optional<FoundFile> ViewFound(std::string_view name) {
  std::optional<FoundFile> found;
  if (Look([&] { found = LookUpFile(name); }) != 0) return std::nullopt;
  if (found && !found->exists) return std::nullopt;
  return found;
}

// What a name leads to on the host, for the lookups made before a view
// differs from the host: found as spelled, or ignoring case, the names of
// the installation looked for together in one reading of the directory. A
// name with a directory in it is found as a run finds it.
std::optional<FoundFile> Found(std::string_view name) {
  if (name.find_first_of("/\\:") != std::string_view::npos) return ViewFound(name);
  const std::optional<std::string> spelled = HostNameOf(name);
  struct stat status;
  if (!spelled || ::stat(spelled->c_str(), &status) != 0) return std::nullopt;
  FoundFile found;
  found.hostName = *spelled;
  found.exists = true;
  found.regular = S_ISREG(status.st_mode);
  found.size = status.st_size;
  found.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return found;
}

// The names of an installation, looked for on the host at once.
void LookForInstallation(std::span<const std::string> configs) {
  std::vector<std::string> names = {kMemberFile, "ACCOUNT.NUM", kScriptFile, kScriptBackup};
  for (char letter = 'A'; letter <= 'Z'; ++letter) names.push_back(IndexFileName(letter));
  for (const std::string& name : configs) {
    names.push_back(name);
    Look([&] { names.push_back(BackupName(name)); });
  }
  LookForHostNames(names);
}

// What the files show of the answers the run that upgraded them was given.
struct ShownAnswers {
  std::optional<std::string> prefix;
  std::vector<std::array<std::string, 4>> scripts;
  std::optional<std::string> displayPath;
  // A run got past a stage that left no trace: it was declined.
  bool numberingDeclined = false;
  bool scriptsDeclined = false;
};

// The prefix that numbers record 1 as it is numbered, if any does: the
// shortest, since zeros after a prefix number it the same.
std::optional<std::string> PrefixShown() {
  std::optional<std::string> prefix;
  Look([&] {
    OpenRecordFile(kMemberFile, kMemberChannel, MemberRecord::kSize,
                   std::uint16_t{kRecord} | kAccessRead | kShareDenyNone);
    if (FileLength(kMemberChannel) >= static_cast<std::int32_t>(MemberRecord::kSize)) {
      MemberBytes bytes{};
      ReadRecord(kMemberChannel, 1, bytes);
      const MemberRecord record = DecodeMemberRecord(bytes);
      Upgrade upgrade;
      for (long n = 0; n <= 4 && !prefix; ++n) {
        upgrade.AccountPrefix = TrimRight(TrimLeft(LeadingPart(FieldText(record.AccountNumber), n)));
        MemberRecord numbered = record;
        AssignFixedText(numbered.AccountNumber, FormatAccountNumber(upgrade, 1));
        if (numbered.AccountNumber == record.AccountNumber) prefix = upgrade.AccountPrefix;
      }
    }
  });
  Look([] { CloseChannel(kMemberChannel); });
  return prefix;
}

// The four values each script of an upgraded SCRIPTS.DAT carries after its
// name and five old values, read as the script stage reads a script.
std::vector<std::array<std::string, 4>> ScriptValuesShown() {
  std::vector<std::array<std::string, 4>> values;
  constexpr int kChannel = 2;
  Look([&] {
    OpenTextFile(kScriptFile, kChannel, kInput);
    while (!AtEnd(kChannel) && values.size() < kMostShownScripts) {
      for (int field = 1; field <= 6; ++field) ReadField(kChannel);
      const std::string rest = ReadLine(kChannel);
      std::array<std::string, 4> four;
      std::size_t at = 0;
      for (std::string& value : four) {
        const std::size_t comma = rest.find(',', at);
        if (comma == std::string::npos) return;
        value = rest.substr(at, comma - at);
        at = comma + 1;
      }
      values.push_back(four);
    }
  });
  Look([] { CloseChannel(kChannel); });
  return values;
}

// Line 11 of the first named configuration file whose backup is there.
std::optional<std::string> DisplayPathShown(std::span<const std::string> configs) {
  constexpr int kChannel = 1;
  for (const std::string& name : configs) {
    std::string backup;
    if (Look([&] { backup = BackupName(name); }) != 0 || !Found(backup) || !Found(name)) continue;
    std::string line;
    const int stopped = Look([&] {
      OpenTextFile(name, kChannel, kInput);
      for (int n = 0; n <= kLinesBeforeDisplayPath; ++n) line = ReadLine(kChannel);
    });
    Look([] { CloseChannel(kChannel); });
    if (stopped == 0) return line;
  }
  return std::nullopt;
}

ShownAnswers AnswersShown(std::span<const std::string> configs) {
  ShownAnswers shown;
  shown.prefix = PrefixShown();
  const bool scriptsBackedUp = Found(kScriptBackup).has_value();
  if (scriptsBackedUp && Found(kScriptFile)) shown.scripts = ScriptValuesShown();
  shown.displayPath = DisplayPathShown(configs);
  // A configuration file's backup shows a run that got past the scripts;
  // SCRIPTS.BAK, one that got past the numbering. Past a stage and without
  // its mark, the stage was declined.
  bool pastScripts = false;
  for (const std::string& name : configs) {
    std::string backup;
    pastScripts = pastScripts || (Look([&] { backup = BackupName(name); }) == 0 && Found(backup));
  }
  shown.scriptsDeclined = pastScripts && !scriptsBackedUp;
  shown.numberingDeclined = (pastScripts || scriptsBackedUp) && !shown.prefix;
  return shown;
}

bool Asks(std::string_view prompt, const char* question) { return prompt.find(question) != std::string_view::npos; }

// The answers of a typical run, made as it asks: what the files show, or
// what is assumed.
std::function<std::string(std::string_view)> TypicalAnswers(const ShownAnswers& shown,
                                                             std::span<const std::string> configs) {
  struct Place {
    std::size_t script = 0;
    std::size_t config = 0;
  };
  auto place = std::make_shared<Place>();
  std::vector<std::string> names(configs.begin(), configs.end());
  return [shown, names, place](std::string_view prompt) -> std::string {
    const auto value = [&](std::size_t item) -> std::string {
      return place->script < shown.scripts.size() ? shown.scripts[place->script][item]
                                                  : kAssumedScriptValues[item];
    };
    if (Asks(prompt, kContinuePrompt)) return shown.numberingDeclined ? "n" : "";
    if (Asks(prompt, kPrefixPrompt)) return FieldAnswer(shown.prefix.value_or(kAssumedPrefix));
    if (Asks(prompt, kScriptsPrompt)) return shown.scriptsDeclined ? "n" : "y";
    if (Asks(prompt, kMinimumSecurityPrompt)) return FieldAnswer(value(0));
    if (Asks(prompt, kNewSecurityPrompt)) return value(1);
    if (Asks(prompt, kNewDaysToExpirePrompt)) return value(2);
    if (Asks(prompt, kNewExpiredSecurityPrompt)) {
      const std::string last = value(3);
      place->script += 1;
      return last;
    }
    if (Asks(prompt, kDisplayPathPrompt)) return shown.displayPath ? FieldAnswer(*shown.displayPath) : "";
    if (Asks(prompt, kFirstConfigPrompt) || Asks(prompt, kNextConfigPrompt)) {
      return place->config < names.size() ? names[place->config++] : "";
    }
    return "";
  };
}

// A file the view differs from the host in, as a simulated run left it.
struct ViewFile {
  std::string hostName;
  bool present = false;  // false: deleted in the view
  FileDigest digest;
  std::int64_t bareLineFeeds = 0;  // LF bytes that no CR comes before
  std::string stage;     // the stage of the run that first changed it
  std::size_t order = 0;  // its place among the changes
};
using ViewFiles = std::map<std::string, ViewFile>;  // by the name upper-cased

// Digests a view file, counting its line feeds that no CR comes before.
struct TextDigest {
  DigestBuilder digest;
  bool text = false;  // only a text file's line ends are looked at
  std::int64_t bare = 0;
  bool afterCr = false;
  void Add(std::span<const std::uint8_t> bytes) {
    digest.Add(bytes);
    if (!text) return;
    for (const std::uint8_t byte : bytes) {
      if (byte == '\n' && !afterCr) bare += 1;
      afterCr = byte == '\r';
    }
  }
};

ViewFiles FilesOf(const SimulatedLayerScope& scope, const SimulatedEnd& end) {
  ViewFiles files;
  const std::vector<ViewChange> changes = scope.Changes();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ViewFile file;
    file.hostName = changes[i].hostName;
    file.order = i;
    for (const auto& [stage, start] : end.stageStarts) {
      if (start <= i) file.stage = stage;
    }
    if (changes[i].kind != ViewChange::kDeleted) {
      TextDigest text;
      text.text = UpperCase(file.hostName) == kScriptFile;
      file.present = scope.ReadViewFile(file.hostName, [&](std::span<const std::uint8_t> bytes) { text.Add(bytes); });
      file.digest = text.digest.Result();
      file.bareLineFeeds = text.bare;
    }
    files[UpperCase(file.hostName)] = file;
  }
  return files;
}

// The content of a file under a view: the view's version where it has one,
// the host's otherwise; nothing for a file that is not there.
std::optional<FileDigest> ContentUnder(const ViewFiles& files, const std::string& key, const std::string& hostName,
                                       bool deletedIsHost) {
  const auto found = files.find(key);
  if (found == files.end() || (!found->second.present && deletedIsHost)) return HostFileDigest(hostName);
  if (!found->second.present) return std::nullopt;
  return found->second.digest;
}

std::string SizeText(const std::optional<FileDigest>& digest) {
  return digest ? Counted(digest->size, "byte") : std::string("no file");
}

// What a complete run is made from, and the commands that give it back.
struct Rebuilt {
  std::vector<std::pair<std::string, std::string>> restored;  // backup, file (host spellings)
  std::vector<std::string> indexFiles;                        // host spellings
};

// The installation the backups describe, made in the view: each backup
// back under its file's name, no index file. The member file stays: the
// numbering makes the same of it whatever numbers it carries.
Rebuilt RebuildOriginal(std::span<const std::string> configs, bool scripts = true) {
  Rebuilt rebuilt;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (const auto found = Found(IndexFileName(letter))) rebuilt.indexFiles.push_back(found->hostName);
  }
  if (!rebuilt.indexFiles.empty()) Look([] { DeleteFile("MAILNDX.?"); });
  if (const auto backup = scripts ? Found(kScriptBackup) : std::nullopt) {
    const auto file = Found(kScriptFile);
    const std::string name = file ? file->hostName : kScriptFile;
    if (Look([&] {
          if (file) DeleteFile(kScriptFile);
          RenameFile(kScriptBackup, name);
        }) == 0) {
      rebuilt.restored.emplace_back(backup->hostName, name);
    }
  }
  std::vector<FileIdentity> done;
  for (const std::string& name : configs) {
    std::string backupName;
    if (Look([&] { backupName = BackupName(name); }) != 0) continue;
    const auto backup = Found(backupName);
    if (!backup) continue;
    const auto file = Found(name);
    if (file && std::find(done.begin(), done.end(), file->identity) != done.end()) continue;
    if (Look([&] {
          if (file) DeleteFile(name);
          RenameFile(backupName, name);
        }) == 0) {
      rebuilt.restored.emplace_back(backupName, file ? file->hostName : name);
      std::optional<FoundFile> now;
      Look([&] { now = LookUpFile(name); });
      if (now) done.push_back(now->identity);
    }
  }
  return rebuilt;
}

// Whether the host's SCRIPTS.DAT is what the view's complete run wrote
// into SCRIPTS.DAT, or the start of it (a run stopped half-way): that is,
// whether SCRIPTS.BAK is the backup of this SCRIPTS.DAT, and not an older
// file of another's.
bool UpgradedFromBackup(const SimulatedLayerScope& scope) {
  const std::optional<std::string> host = HostNameOf(kScriptFile);
  const auto view = ViewFound(kScriptFile);
  if (!host || !view) return false;
  const std::optional<FileDigest> hostDigest = HostFileDigest(*host);
  if (!hostDigest) return false;
  // The view's file, as far as the host's goes.
  DigestBuilder start;
  std::int64_t left = hostDigest->size;
  scope.ReadViewFile(view->hostName, [&](std::span<const std::uint8_t> bytes) {
    const std::size_t taken = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(bytes.size())));
    start.Add(bytes.first(taken));
    left -= static_cast<std::int64_t>(taken);
  });
  return start.Result() == *hostDigest;
}

// The commands that give back the installation the backups describe.
std::string CommandsBack(const Rebuilt& rebuilt) {
  std::vector<std::string> commands;
  for (const auto& [backup, file] : rebuilt.restored) commands.push_back("mv " + ShellWord(backup) + " " + ShellWord(file));
  if (!rebuilt.indexFiles.empty()) {
    std::vector<std::string> all;
    for (char letter = 'A'; letter <= 'Z'; ++letter) all.push_back(IndexFileName(letter));
    if (rebuilt.indexFiles == all) {
      commands.push_back("rm MAILNDX.[A-Z]");
    } else {
      std::string rm = "rm";
      for (const std::string& name : rebuilt.indexFiles) rm += " " + ShellWord(name);
      commands.push_back(rm);
    }
  }
  std::string text;
  for (const std::string& command : commands) text += (text.empty() ? "" : "; ") + command;
  return text;
}

std::int64_t HostSize(const std::string& name) {
  struct stat status;
  const std::optional<std::string> spelled = HostNameOf(name);
  return spelled && ::stat(spelled->c_str(), &status) == 0 ? status.st_size : 0;
}

// The lines of a text file as a run reads them, in the view.
std::int64_t LinesOf(const std::string& name) {
  constexpr int kChannel = 1;
  std::int64_t lines = 0;
  Look([&] {
    OpenTextFile(name, kChannel, kInput);
    while (!AtEnd(kChannel)) {
      ReadLine(kChannel);
      lines += 1;
    }
  });
  Look([] { CloseChannel(kChannel); });
  return lines;
}

// Whether a text file of the view (the host's, where the view has not
// changed it) has line feeds that no CR comes before, in its first
// megabyte.
bool HasBareLineFeeds(const SimulatedLayerScope& scope, const std::string& name) {
  const auto found = ViewFound(name);
  if (!found) return false;
  std::int64_t seen = 0;
  std::int64_t bare = 0;
  bool afterCr = false;
  scope.ReadViewFile(found->hostName, [&](std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
      if (seen++ > (1 << 20)) return;
      if (byte == '\n' && !afterCr) bare += 1;
      afterCr = byte == '\r';
    }
  });
  return bare > 0;
}

// Why a run stops where it does, and what to do about it, from what the
// host and the view hold.
Cause StopCause(const SimulatedEnd& end, const SimulatedLayerScope& scope, const ViewFiles& files,
                std::string_view backup) {
  const std::string& file = end.file;
  const std::string shown = ShellWord(file);
  if (end.error == kDiskFull && !backup.empty() && (end.stage == kBackupStage || BackupBesideData(backup))) {
    return BackupRoomCause(scope, backup);
  }
  if (end.stage == kBackupStage) {
    return {"the backup in " + ShellWord(backup) + " could not be made",
            "give --backup a new directory that you may make there"};
  }
  switch (end.error) {
    case kPathFileAccessError:
    case kPermissionDenied:
      return RefusalCause(file);
    case kIllegalFunctionCall:
      if (end.stage == kConfigsStage && Look([&] { BackupName(file); }) != 0) {
        return {"a name of fewer than four characters has no backup name", "name it with its extension"};
      }
      return RefusalCause(file);
    case kFileAlreadyExists: {
      std::string backup;
      Look([&] { backup = BackupName(file); });
      if (HostNameOf(backup)) {
        return {backup + " exists: " + file + " was upgraded before, or " + backup + " is an older copy",
                "leave " + file + " out if it is upgraded; otherwise mv " + ShellWord(backup) + " " +
                    ShellWord(backup + ".old")};
      }
      if (const std::vector<std::string> spellings = SpellingsOf(file); spellings.size() > 1) {
        std::string listed;
        std::string moves;
        for (const std::string& spelling : spellings) {
          listed += (listed.empty() ? "" : ", ") + spelling;
          if (spelling == file) continue;
          moves += (moves.empty() ? "" : "; ") + std::string("mv ") + ShellWord(spelling) + " " +
                   ShellWord(spelling + ".old");
        }
        return {file + " has a second spelling beside it (" + listed +
                    "); a run rewrites no file that has one",
                "keep the one the door uses and rename the others: " + moves};
      }
      return {file + " was named twice, in two spellings; the first upgraded it",
              "name each configuration file once"};
    }
    case kFileNotFound:
      return {"there is no " + file + " here", "check the name (ls)"};
    case kPathNotFound:
      return {"the directory of " + file + " does not exist", "check the path in the name"};
    case kBadFileName: {
      // The 8.3 form of the name's last part: eight characters, a dot,
      // three more.
      const std::size_t slash = file.find_last_of("/\\");
      const std::string part = slash == std::string::npos ? file : file.substr(slash + 1);
      const std::size_t dot = part.rfind('.');
      std::string short83 = UpperCase(part.substr(0, std::min<std::size_t>(dot, 8)));
      if (dot != std::string::npos) short83 += "." + UpperCase(part.substr(dot + 1, 3));
      const std::string renamed = (slash == std::string::npos ? "" : file.substr(0, slash + 1)) + short83;
      std::string backup;
      if (end.stage == kConfigsStage && Look([&] { backup = BackupName(file); }) == 0 && backup != file) {
        return {"its backup name " + backup + " is no DOS name (at most 8 characters, a dot, 3 more)",
                "mv " + shown + " " + ShellWord(renamed) + ", and name " + renamed};
      }
      return {file + " is no DOS name (at most 8 characters, a dot, 3 more)", "give its 8.3 form, " + renamed};
    }
    case kDiskFull: {
      struct statvfs disk {};
      ::statvfs(".", &disk);
      const std::int64_t freeBytes = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
      if (scope.BytesAllocated() < freeBytes) {
        return {"the file system has " + Counted(static_cast<std::int64_t>(disk.f_favail), "free inode") +
                    "; a run makes " + Counted(scope.InodesAllocated(), "file") + " more",
                "free inodes on it (df -i .)"};
      }
      return {"a run writes " + Counted(scope.BytesAllocated(), "byte") + " more; " + Counted(freeBytes, "byte") +
                  " are free",
              "free space on this file system (df .)"};
    }
    case kInputPastEndOfFile:
      if (end.answersRanOut) return {"the answers ran out", "give an answer for every question"};
      if (end.stage == kConfigsStage) {
        std::string backup;
        Look([&] { backup = BackupName(file); });
        if (HasBareLineFeeds(scope, backup)) {
          return {"its lines end in LF alone, which a run does not take as line ends",
                  "convert it first: unix2dos " + shown};
        }
        return {"it holds " + Counted(LinesOf(backup), "line") + "; a run copies " +
                    Grouped(kLinesBeforeDisplayPath) + ", then needs one more",
                "check that it is a configuration file"};
      }
      if (end.stage == kScriptsStage) {
        return {"SCRIPTS.DAT ends within a script: a blank last line, or a last script cut short",
                "remove the blank last line, or complete the last script"};
      }
      return {};
    case kSubscriptOutOfRange: {
      const auto found = files.find(UpperCase(file));
      const std::int64_t now = found != files.end() ? found->second.digest.size : HostSize(file);
      const std::int64_t old = HostSize(file);
      const std::int64_t entry = static_cast<std::int64_t>(IndexEntry::kSize);
      return {file + " would hold " + Counted(now / entry, "entry", "entries") + ", " + Grouped(old / entry) +
                  " of them there before the run; a run sorts at most " + Grouped(kMostSortSlots - 1),
              old > 0 ? "remove the old index files first (rm MAILNDX.[A-Z])"
                      : "fewer members under this letter"};
    }
    case kOverflow:
      return {"MAILLIST.DAT holds " +
                  Counted(HostSize(kMemberFile) / static_cast<std::int64_t>(MemberRecord::kSize), "record") +
                  ", more than the " + Grouped(std::numeric_limits<std::int16_t>::max()) + " a run numbers",
              "split the member file"};
    case kOutOfStringSpace:
      return {"a line of " + file + " is longer than 32,767 bytes", "split the line"};
    default:
      return {};
  }
}

// The notes of what a run changes, a line per stage.
void AddChanges(const ViewFiles& files, CheckFindings& findings) {
  std::vector<const ViewFile*> ordered;
  for (const auto& [key, file] : files) ordered.push_back(&file);
  std::sort(ordered.begin(), ordered.end(), [](const ViewFile* a, const ViewFile* b) { return a->order < b->order; });
  for (std::size_t i = 0; i < ordered.size();) {
    std::size_t j = i;
    std::int64_t bytes = 0;
    while (j < ordered.size() && ordered[j]->stage == ordered[i]->stage) bytes += ordered[j++]->digest.size;
    const ViewFile& first = *ordered[i];
    std::string low = first.hostName, high = first.hostName;
    for (std::size_t k = i; k < j; ++k) {
      low = std::min(low, ordered[k]->hostName);
      high = std::max(high, ordered[k]->hostName);
    }
    if (j - i == 1) {
      findings.findings.push_back({first.stage, Severity::kNote, first.hostName,
                                   first.present ? "a run writes it: " + Counted(first.digest.size, "byte")
                                                 : std::string("a run deletes it"),
                                   "", ""});
    } else {
      findings.findings.push_back({first.stage, Severity::kNote, "",
                                   "a run writes " + Grouped(static_cast<std::int64_t>(j - i)) + " files, " +
                                       low + " to " + high + ": " +
                                       Counted(bytes, "byte"),
                                   "", ""});
    }
    i = j;
  }
}

std::string Fitted(std::string line) {
  if (line.size() > 80) line = line.substr(0, 77) + "...";
  return line;
}

// The complete run's files against the host's: those that differ, in the
// order the run from the files as they are changed them.
std::vector<const ViewFile*> Differing(ViewFiles& completeFiles, const ViewFiles& runFiles) {
  // The rebuilding changed files before the complete run began: their
  // stage and place are those of the run from the files as they are.
  for (auto& [key, file] : completeFiles) {
    const auto inRun = runFiles.find(key);
    if (inRun != runFiles.end()) {
      file.stage = inRun->second.stage;
      file.order = inRun->second.order;
    } else if (file.stage.empty()) {
      file.order += runFiles.size() + completeFiles.size();
    }
  }
  std::vector<std::string> names;
  for (const auto& [key, file] : completeFiles) names.push_back(file.hostName);
  for (const auto& [key, file] : runFiles) names.push_back(file.hostName);
  LookForHostNames(names);
  std::vector<const ViewFile*> differing;
  for (const auto& [key, file] : completeFiles) {
    if (!file.present) continue;
    if (HostFileDigest(file.hostName) != std::optional<FileDigest>(file.digest)) differing.push_back(&file);
  }
  std::sort(differing.begin(), differing.end(), [](const ViewFile* a, const ViewFile* b) { return a->order < b->order; });
  return differing;
}

// The verdict of a complete installation: every file what a complete run
// makes, and the lines of none run together. False when it is not.
bool CompleteVerdict(const SimulatedEnd& complete, const ViewFiles& completeFiles,
                     const std::vector<const ViewFile*>& differing, const Rebuilt& rebuilt, CheckFindings& result) {
  if (complete.error != 0 || complete.broken || !differing.empty()) return false;
  result.answers = complete.answers;
  for (const auto& [key, file] : completeFiles) {
    if (key != kScriptFile || file.bareLineFeeds == 0) continue;
    result.state = CheckState::kDamage;
    result.status = kCheckTrouble;
    result.verdict = Fitted("upgraded, but the upgrade ran the lines of " + file.hostName + " together");
    result.findings.push_back({kScriptsStage, Severity::kDamage, file.hostName,
                               "it holds " + Counted(file.bareLineFeeds, "line feed") + " that no CR comes before",
                               "the old file's lines end in LF alone, which a run does not take as line ends",
                               "get back (" + CommandsBack(rebuilt) + "), then unix2dos SCRIPTS.DAT and run again"});
    return true;
  }
  result.state = CheckState::kComplete;
  result.status = kCheckComplete;
  result.verdict = "upgraded, complete: the files are what a complete run makes";
  return true;
}

bool Unreadable(const SimulatedEnd& run, const SimulatedEnd& complete, CheckFindings& result) {
  if (!IsDeviceFault(run.error) && !IsDeviceFault(complete.error) && g_unreadable == 0) return false;
  const int error = IsDeviceFault(run.error) ? run.error : IsDeviceFault(complete.error) ? complete.error : g_unreadable;
  result.state = CheckState::kUnreadable;
  result.status = kCheckUnreadable;
  result.verdict = Fitted(std::string("the check could not read the files: ") + ErrorMessage(error) +
                          (IsDeviceFault(run.error) && !run.file.empty() ? " (" + run.file + ")" : ""));
  result.findings.clear();
  return true;
}

}  // namespace

CheckFindings CheckInstallation(std::span<const std::string> operands, int answers, std::string_view backup) {
  g_unreadable = 0;
  CheckFindings result;
  ShownAnswers shown;
  bool nothing = false;

  // What a complete run makes from the installation the backups describe:
  // made first, since an upgraded installation needs no other run. Where
  // there is nothing to rebuild, it is the run from the files as they are.
  SimulatedEnd complete;
  ViewFiles completeFiles;
  Rebuilt rebuilt;
  SimulatedEnd run;
  ViewFiles runFiles;
  const bool given = answers >= 0;
  // Given answers are read once and handed to each run that takes them:
  // the run from the files as they are, and the run from the installation
  // the backups describe that it is compared with.
  std::string givenLines;
  if (given) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(answers, buffer, sizeof buffer)) > 0 && givenLines.size() < (std::size_t{16} << 20)) {
      givenLines.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The configuration files are those named, and with given answers those
  // the answers name, found as the runs take them: from the files as they
  // are, then from the installation rebuilt for the names found so far,
  // until no run names one more.
  std::vector<std::string> named(operands.begin(), operands.end());
  for (int round = 0; given && round < 8; ++round) {
    SimulatedLayerScope scope;
    if (round > 0) RebuildOriginal(named);
    CheckAnswers answered;
    answered.fd = AnswerStream(givenLines);
    const SimulatedEnd end = RunSimulated(kModule, RunUpgrade, answered);
    if (answered.fd >= 0) ::close(answered.fd);
    bool more = false;
    for (std::size_t i = 0; i < end.answers.size() && i < end.prompts.size(); ++i) {
      const std::string& prompt = end.prompts[i];
      const bool asked = prompt.rfind(kFirstConfigPrompt, 0) == 0 || prompt.rfind(kNextConfigPrompt, 0) == 0;
      const std::string name = TrimRight(TrimLeft(end.answers[i]));
      if (asked && !name.empty() && std::find(named.begin(), named.end(), name) == named.end()) {
        named.push_back(name);
        more = true;
      }
    }
    if (!more && round > 0) break;
  }
  const std::span<const std::string> configs = named;

  // One run: with the given answers or the typical ones, kept as the run
  // that the verdict is, as the complete run, or as both.
  const auto runIn = [&](SimulatedLayerScope& scope, bool withGiven, bool asRun, bool asComplete) {
    CheckAnswers answered;
    if (withGiven) {
      answered.fd = AnswerStream(givenLines);
    } else {
      answered.make = TypicalAnswers(shown, configs);
    }
    // The run that the verdict is makes its backup first, as the run will.
    SimulatedEnd end = RunSimulated(kModule, RunUpgrade, answered, [&scope] { return scope.Changes().size(); },
                                    asRun ? backup : std::string_view());
    if (answered.fd >= 0) ::close(answered.fd);
    ViewFiles files = FilesOf(scope, end);
    // Every operation of the configuration stage is on the file named last.
    if (end.stage == kConfigsStage && !end.answersRanOut && !end.answers.empty()) end.file = end.answers.back();
    if (asRun) {
      if (end.error != 0 && !IsDeviceFault(end.error)) {
        const Cause cause = StopCause(end, scope, files, backup);
        result.findings.push_back(
            {end.stage, Severity::kStop, end.file, ErrorMessage(end.error), cause.why, cause.fix});
      }
      run = end;
      runFiles = files;
    }
    if (asComplete) {
      complete = end;
      completeFiles = std::move(files);
    }
  };

  bool plain = false;
  bool staleBackup = false;
  {
    SimulatedLayerScope scope;
    LookForInstallation(configs);
    nothing = !Found(kMemberFile);
    shown = AnswersShown(configs);
    rebuilt = RebuildOriginal(configs);
    // Nothing to rebuild: the view is the host's, and the complete run is
    // the run from the files as they are.
    plain = rebuilt.restored.empty() && rebuilt.indexFiles.empty();
    if (nothing || plain) {
      runIn(scope, given, true, true);
    } else {
      runIn(scope, false, false, true);
      staleBackup = !rebuilt.restored.empty() && UpperCase(rebuilt.restored.front().first) == kScriptBackup &&
                    !UpgradedFromBackup(scope);
    }
  }
  if (staleBackup) {
    // SCRIPTS.BAK is no backup of this SCRIPTS.DAT: the installation is
    // the one here, SCRIPTS.DAT as it is.
    shown.scripts.clear();
    SimulatedLayerScope scope;
    rebuilt = RebuildOriginal(configs, false);
    runIn(scope, false, false, true);
  }
  if (!nothing && !plain) {
    if (Unreadable(SimulatedEnd{}, complete, result)) return result;
    std::vector<const ViewFile*> differing = Differing(completeFiles, ViewFiles{});
    if (CompleteVerdict(complete, completeFiles, differing, rebuilt, result)) return result;
  }

  // The run from the files as they are, with the answers it will get, in a
  // view of its own; and, with given answers, the complete run beside it.
  std::int64_t bareInText = 0;
  std::string bareFile;
  if (!nothing && !plain) {
    SimulatedLayerScope scope;
    runIn(scope, given, true, false);
  }
  if (!nothing && given) {
    if (plain) {
      // The same answers from the same files: the run is its own measure.
      complete = run;
      completeFiles = runFiles;
    } else {
      // What a complete run with the same answers makes from the
      // installation the backups describe.
      SimulatedLayerScope scope;
      RebuildOriginal(configs, !staleBackup);
      runIn(scope, true, false, true);
    }
  }
  result.answers = run.answers;
  if (nothing) {
    result.state = CheckState::kNothing;
    result.status = kCheckTrouble;
    result.verdict = "nothing to upgrade here: no MAILLIST.DAT in this directory";
    result.findings.clear();
    result.findings.push_back({kNumberingStage, Severity::kWarning, kMemberFile,
                               "not here; a run would make it empty and " +
                                   Counted(static_cast<std::int64_t>(runFiles.size()) - 1, "other file") + " beside it",
                               "", "run in the directory that holds the door's data files"});
    return result;
  }
  for (const auto& [key, file] : runFiles) {
    if (key == kScriptFile && file.bareLineFeeds > 0) {
      bareInText = file.bareLineFeeds;
      bareFile = file.hostName;
    }
  }
  if (Unreadable(run, complete, result)) return result;

  std::vector<const ViewFile*> differing = Differing(completeFiles, runFiles);
  if (CompleteVerdict(complete, completeFiles, differing, rebuilt, result)) return result;

  // What the run would make against what a complete run makes.
  std::vector<std::string> keys;
  for (const auto& [key, file] : runFiles) keys.push_back(key);
  for (const auto& [key, file] : completeFiles) {
    if (!runFiles.count(key)) keys.push_back(key);
  }
  std::vector<Finding> damage;
  struct {
    std::int64_t files = 0, made = 0, wanted = 0;
    std::string first, last, stage;
  } indexDamage;
  for (const std::string& key : keys) {
    const auto inRun = runFiles.find(key);
    const auto inComplete = completeFiles.find(key);
    const ViewFile& any = inRun != runFiles.end() ? inRun->second : inComplete->second;
    const std::optional<FileDigest> made = ContentUnder(runFiles, key, any.hostName, false);
    const std::optional<FileDigest> wanted = ContentUnder(completeFiles, key, any.hostName, true);
    if (made == wanted) continue;
    const bool index = key.starts_with("MAILNDX.");
    std::string why, fix;
    if (index) {
      why = "it holds " +
            Counted(HostSize(any.hostName) / static_cast<std::int64_t>(IndexEntry::kSize), "entry", "entries") +
            " already; a run adds its own beside them";
      fix = "remove the old index files first";
    } else if (key == kScriptFile || key == kScriptBackup) {
      why = HostNameOf(kScriptBackup) ? "SCRIPTS.DAT is upgraded already; a run would upgrade it a second time "
                                          "and replace SCRIPTS.BAK, the only old copy"
                                        : "a run would make it otherwise than a complete run";
      fix = HostNameOf(kScriptBackup) ? "mv SCRIPTS.BAK SCRIPTS.DAT before the run" : "";
    } else if (any.stage == kConfigsStage) {
      why = "it differs from what a complete run makes of its backup";
    }
    if (index && made && wanted) {
      indexDamage.files += 1;
      indexDamage.made += made->size;
      indexDamage.wanted += wanted->size;
      indexDamage.first = indexDamage.first.empty() ? any.hostName : std::min(indexDamage.first, any.hostName);
      indexDamage.last = std::max(indexDamage.last, any.hostName);
      indexDamage.stage = any.stage;
      continue;
    }
    damage.push_back({any.stage, Severity::kDamage, any.hostName,
                      "a run would make " + SizeText(made) + " where a complete run makes " + SizeText(wanted), why,
                      fix});
  }
  if (indexDamage.files > 0) {
    const std::int64_t entry = static_cast<std::int64_t>(IndexEntry::kSize);
    const std::string which = indexDamage.files == 1 ? indexDamage.first
                                                     : Grouped(indexDamage.files) + " index files, " +
                                                           indexDamage.first + " to " + indexDamage.last;
    damage.insert(damage.begin(),
                  {indexDamage.stage, Severity::kDamage, which,
                   "a run would leave " + Counted(indexDamage.made / entry, "entry", "entries") +
                       " where a complete run makes " + Counted(indexDamage.wanted / entry, "entry", "entries"),
                   "they hold entries already, and a run adds its own beside them: old entries listed twice",
                   "remove the old index files first"});
  }
  if (bareInText > 0) {
    damage.push_back({kScriptsStage, Severity::kDamage, bareFile,
                      "a run would write " + Counted(bareInText, "line feed") + " that no CR comes before",
                      "the old file's lines end in LF alone, which a run does not take as line ends, so lines run "
                      "together",
                      "convert it first: unix2dos " + ShellWord(bareFile)});
  }

  const bool partly = !rebuilt.restored.empty();
  const std::string back = CommandsBack(rebuilt);
  std::vector<Finding> state;
  if (partly && !differing.empty()) {
    const ViewFile& first = *differing.front();
    std::string names;
    for (std::size_t i = 0; i < differing.size() && i < 4; ++i) names += (i ? ", " : "") + differing[i]->hostName;
    if (differing.size() > 4) names += " and " + Grouped(static_cast<std::int64_t>(differing.size() - 4)) + " more";
    state.push_back({first.stage, Severity::kWarning, "",
                     "an earlier run stopped in this stage: " + names + " differ from a complete run", "",
                     back.empty() ? "" : "to get back: " + back});
  }
  if (partly && (complete.error != 0 || complete.broken)) {
    // No run completes from the installation the backups describe either.
    state.push_back({complete.stage, Severity::kWarning, complete.file,
                     std::string("from the installation the backups describe, a run stops too: \"") +
                         (complete.broken ? "*Break*" : ErrorMessage(complete.error)) + "\"",
                     differing.empty() ? "an earlier run stopped here" : "",
                     back.empty() ? "" : "to get back: " + back + "; then see to its cause"});
  }
  result.findings.insert(result.findings.begin(), state.begin(), state.end());

  if (!result.findings.empty() && result.findings.back().severity == Severity::kStop) {
    result.state = partly ? CheckState::kPartly : CheckState::kStops;
    result.status = kCheckTrouble;
    result.verdict = Fitted(std::string(partly ? "partly upgraded; " : "") + "a run would stop in the " + run.stage +
                            " stage: \"" + ErrorMessage(run.error) + "\"");
    AddChanges(runFiles, result);
    return result;
  }
  if (run.broken) {
    result.state = CheckState::kStops;
    result.status = kCheckTrouble;
    result.verdict = Fitted("a run would end at a break in the " + run.stage + " stage");
    return result;
  }
  if (!damage.empty()) {
    result.state = partly ? CheckState::kPartly : CheckState::kDamage;
    result.status = kCheckTrouble;
    result.verdict = Fitted(std::string(partly ? "partly upgraded; " : "") + "a run would duplicate or corrupt " +
                            Counted(static_cast<std::int64_t>(damage.size()), "file"));
    for (Finding& f : damage) {
      if (f.fix.empty() && !back.empty()) f.fix = back;
      result.findings.push_back(f);
    }
    if (!partly && !back.empty() && !rebuilt.indexFiles.empty()) {
      result.findings.push_back({"", Severity::kNote, "", "before the run: " + back, "", ""});
    }
    return result;
  }
  result.state = CheckState::kReady;
  result.status = kCheckReady;
  result.verdict = "ready: a run would complete";
  AddChanges(runFiles, result);
  return result;
}

}  // namespace corvane::acctconv
