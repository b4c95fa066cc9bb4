// The check of the configuration files named: each one's backup name, where
// the new line 11 goes, the stop a run would meet, and whether an earlier
// run upgraded it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acctconv/check.h"
#include "acctconv/configs.h"
#include "common/base/text.h"
#include "common/files/files.h"

namespace corvane::acctconv {
namespace {

// Predicts what a run's rename and rewrite would do to each configuration file named, without
// changing it. A name passes the same gates in turn: the name itself, its backup name, the rename,
// then a trial read of the lines; the first gate that fails adds a stop, and the loop goes on to
// the next name. As nothing is really renamed, the backups a run would have made are kept in a
// list. The outcome is a Done state for each name, findings in the report and the bytes a run
// would write.
constexpr CheckStage kStage = CheckStage::kConfigs;
constexpr int kConfig = 6;
constexpr int kBackup = 7;
constexpr int kBytes = 8;

// Every line of a text file, as ReadLine gives them.
std::vector<std::string> Lines(const std::string& name, int channel) {
  std::vector<std::string> lines;
  OpenTextFile(name, channel, kInput);
  while (!AtEnd(channel)) lines.push_back(ReadLine(channel));
  // Closed before returning, because CheckConfigs opens the configuration file again on the same
  // channel.
  CloseChannel(channel);
  return lines;
}

// What a run makes of the old lines: ten, the display path, the rest.
std::vector<std::string> Upgraded(const std::vector<std::string>& old, const std::string& displayPath) {
  std::vector<std::string> lines(old.begin(),
                                 old.begin() + std::min<std::size_t>(old.size(), kLinesBeforeDisplayPath));
  lines.push_back(displayPath);
  if (old.size() > kLinesBeforeDisplayPath)
    lines.insert(lines.end(), old.begin() + kLinesBeforeDisplayPath, old.end());
  return lines;
}

// A stop of the name rules rather than of the host.
bool NameRuleStop(int error) { return error != 0 && error != kPathNotFound; }

}  // namespace

std::int64_t CheckConfigs(std::span<const std::string> names, CheckReport& report) {
  std::int64_t written = 0;
  std::vector<std::string> backups;  // made by this run so far
  // Sized before the loop can break off, because StateLine pairs states and names by index. A name
  // not reached keeps kNo.
  report.configs.assign(names.size(), Done::kNo);
  if (names.empty()) {
    report.Add(kStage, Finding::kNote,
               "no configuration file named: a run given Enter at the first file question ends there");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const auto place = static_cast<std::int32_t>(i);
    if (name.empty()) {
      report.Add(kStage, Finding::kNote, "an empty name ends the run; the names after it are not reached");
      break;
    }
    if (name.find(',') != std::string::npos) {
      report.Stop(kStage, kStage, place, name, kIllegalFunctionCall,
                  "a name with a comma cannot be given at the question (Redo from start)",
                  "rename the file to a name without a comma");
      continue;
    }
    std::string backupName;
    if (const int error = StopOf([&] { backupName = BackupName(name); }); error != 0) {
      report.Stop(kStage, kStage, place, name, error,
                  "a name of fewer than four characters has no backup name; the run stops before the file "
                  "is touched",
                  "give the name with its extension (NODE1.CFG), or rename the file");
      continue;
    }
    report.Add(kStage, Finding::kNote, name + ": saved as " + backupName);
    if (backupName == ".BAK") {
      report.Add(kStage, Finding::kWarning,
                 name + ": a name of four characters gives the backup name .BAK, a hidden file (ls -a)");
    }

    // The rename, as RenameFile judges it: both names, then the file, then
    // the backup name.
    std::optional<FoundFile> from, to;
    const int fromError = StopOf([&] { from = LookUpFile(name); });
    const int toError = StopOf([&] { to = LookUpFile(backupName); });
    // The check makes no backup, so the disk alone would not show that an earlier name of this run
    // took it. Comparing in upper case makes names that differ only in case count as one.
    const bool madeThisRun =
        std::find(backups.begin(), backups.end(), UpperCase(backupName)) != backups.end();
    // The order of the tests decides which error is reported. A name-rule error in either name
    // comes before a missing file, and kPathNotFound for the backup name counts only once the
    // source is known to exist. If the source is missing and the backup is there, the answer is
    // kFileNotFound.
    int renameError = 0;
    if (NameRuleStop(fromError)) {
      renameError = fromError;
    } else if (NameRuleStop(toError)) {
      renameError = toError;
    } else if (fromError != 0) {
      renameError = fromError;
    } else if (!from || !from->exists) {
      renameError = kFileNotFound;
    } else if (toError != 0) {
      renameError = toError;
    } else if (to || madeThisRun) {
      // Anything found under the backup name blocks the rename, even an entry whose exists is
      // false.
      renameError = kFileAlreadyExists;
    } else if (!from->regular || !from->rootMayWriteThrough) {
      renameError = kPathFileAccessError;
    }

    // Upgraded before: the backup holds the old lines, the file the new.
    if (from && from->exists && from->regular && to && to->exists) {
      const std::vector<std::string> now = Lines(name, kConfig);
      const std::vector<std::string> old = Lines(backupName, kBackup);
      const bool tenLines = old.size() >= kLinesBeforeDisplayPath;
      const std::vector<std::string> whole =
          Upgraded(old, now.size() > kLinesBeforeDisplayPath ? now[kLinesBeforeDisplayPath] : "");
      if (tenLines && now == whole) {
        report.configs[i] = Done::kYes;
        report.Add(kStage, Finding::kNote,
                   name + ": upgraded: line 11 is '" + now[kLinesBeforeDisplayPath] + "', the old lines in " +
                       backupName);
      } else if (tenLines && now.size() < whole.size() && std::equal(now.begin(), now.end(), whole.begin())) {
        // The file is the beginning of the expected result and no more. With twelve lines in the
        // backup, 0 to 12 matching lines come here, so an emptied file counts too.
        report.configs[i] = Done::kPartly;
        report.Add(kStage, Finding::kWarning,
                   name + ": partly rewritten (" + std::to_string(now.size()) + " of " +
                       std::to_string(whole.size()) + " lines): a run stopped while rewriting it. Fix: mv " +
                       backupName + " " + name);
      }
    }
    // Files found upgraded or partly rewritten come through here as well, with kFileAlreadyExists,
    // since their backup is there.
    if (renameError != 0) {
      const std::string why =
          renameError == kFileAlreadyExists
              ? (report.configs[i] == Done::kYes ? "it was upgraded before: its backup name exists"
                 : madeThisRun                   ? "named twice: the first upgrade made its backup"
                                                 : "its backup name " + backupName + " exists")
          : renameError == kFileNotFound ? "there is no such file"
          : renameError == kBadFileName
              ? "the name, or its backup name " + backupName + ", breaks the DOS name rules"
              : "the rename to " + backupName + " is refused";
      const std::string fix =
          renameError == kFileAlreadyExists
              ? (report.configs[i] == Done::kYes ? "leave it out of the next run"
                                                 : "move " + backupName + " away, or leave the file out")
          : renameError == kFileNotFound ? "check the name and the directory (ls)"
          : renameError == kBadFileName  ? "rename the file to a DOS name such as NODE1.CFG and name that"
                                         : FixFor(renameError);
      report.Stop(kStage, kStage, place, name, renameError, why + "; the file stays as it is", fix);
      continue;
    }

    // The copy, as the stage reads the backup: ten lines, then the rest.
    if (const int error = StopOf([&] { OpenTextFile(name, kConfig, kInput); }); error != 0) {
      report.Stop(kStage, kStage, place, name, error, "a run reads it once renamed", FixFor(error));
      continue;
    }
    std::int32_t lines = 0;
    std::string line11;
    bool ended = false;
    // The first ten reads do not ask AtEnd, so a short file raises an error and lines keeps the
    // number read: 7 for a file of seven lines. A file of exactly ten skips the second loop and
    // ends normally.
    const int copied = StopOf([&] {
      for (; lines < kLinesBeforeDisplayPath; ++lines) ReadLine(kConfig);
      while (!AtEnd(kConfig)) {
        std::string line = ReadLine(kConfig);
        // The count does not yet include this line, so ten marks the eleventh.
        if (lines == kLinesBeforeDisplayPath) line11 = line;
        lines += 1;
      }
      ended = true;
    });
    CloseChannel(kConfig);
    // These outcomes describe the file's contents and become findings. Another error goes up to
    // CheckInstallation, which reports the files as unreadable; the channel is closed by then.
    if (copied != kInputPastEndOfFile && copied != kOutOfStringSpace && copied != 0)
      Raise(copied, Site::current());
    const bool lineFeeds = HasBareLineFeeds(name, kBytes);
    if (!ended) {
      report.Stop(kStage, kStage, place, name, copied,
                  copied == kOutOfStringSpace
                      ? std::string("a line over 32,767 bytes")
                      : std::to_string(lines) + (lines == 1 ? " line" : " lines") +
                            ", fewer than the ten before the new line" +
                            (lineFeeds ? " (its lines end in LF alone: one line to a run)" : "") +
                            "; the run renames it to " + backupName +
                            " first, and the file is left without its new line",
                  lineFeeds ? "convert it first: unix2dos " + name : "complete its first ten lines first");
      continue;
    }
    // Reached only when a run would finish this file, so later names are compared with backups the
    // run would have made.
    backups.push_back(UpperCase(backupName));
    // A lookup that found no file has already led to a rename error and the next name, so from is
    // set here. The length of the default path is used, as the answer at the question is not
    // known.
    written += from->size + static_cast<std::int64_t>(std::string(kDefaultDisplayPath).size()) + 4;
    report.Add(kStage, Finding::kNote,
               name + ": " + std::to_string(lines) + " lines; the new line 11 (the display path, " +
                   kDefaultDisplayPath + " for Enter) goes " +
                   (lines == kLinesBeforeDisplayPath ? std::string("at the end")
                                                     : "before the old line 11 '" + line11 + "'"));
    if (lineFeeds) {
      report.Add(kStage, Finding::kWarning,
                 name +
                     " has lines ending in LF alone, which a run copies as parts of lines: convert it "
                     "first (unix2dos " +
                     name + ")");
    }
  }
  return written;
}

}  // namespace corvane::acctconv
