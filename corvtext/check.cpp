// The check of a conversion: the run on the simulated file layer, its end,
// and what it wrote into the output, as record counts.
#include "corvtext/check.h"

#include <unistd.h>

#include <string>

#include "common/base/text.h"
#include "common/check.h"
#include "common/files/files.h"
#include "common/files/simulation.h"
#include "corvtext/corvtext.h"

namespace corvane::corvtext {
namespace {

using Severity = Finding::Severity;

// An input larger than this is not read a second time for the counts.
constexpr std::int64_t kMostCounted = std::int64_t{64} << 20;

struct Counts {
  std::int64_t lines = 0;
  std::int64_t cut = 0;  // lines longer than a record's text
};

// The input's lines as the conversion reads them, in the view.
std::optional<Counts> CountLines(const std::string& inputName) {
  Counts counts;
  // The loop has the shape of ConvertTextFile, reading before it asks AtEnd, so a text without a
  // line stops here too instead of counting as zero lines.
  const int stopped = StopOf([&] {
    OpenTextFile(inputName, kInputChannel, kInput);
    do {
      const std::string line = ReadLine(kInputChannel);
      counts.lines += 1;
      if (line.size() > DoorTextRecord::kTextWidth) counts.cut += 1;
    } while (!AtEnd(kInputChannel));
  });
  // The channel is closed after a stop as well, under a StopOf of its own, so that an error in
  // closing does not replace `stopped`.
  StopOf([] { CloseChannel(kInputChannel); });
  if (stopped != 0) return std::nullopt;
  return counts;
}

// Turns the error of a stopped run into a reason and a remedy. The backup tests must precede the
// switch, because the same error codes can come from the backup or from the conversion's own
// files. An error with no case gives an empty Cause, and the finding then carries the message
// alone.
Cause StopCause(const SimulatedEnd& end, const std::string& inputName, const std::string& output,
                const SimulatedLayerScope& scope, std::string_view backup) {
  const std::string& file = end.file;
  // A full disk is laid to the backup even when a later stage hit it, provided BackupBesideData
  // holds; otherwise it falls through to the general kDiskFull case.
  if (end.error == kDiskFull && !backup.empty() && (end.stage == kBackupStage || BackupBesideData(backup))) {
    return BackupRoomCause(scope, backup);
  }
  if (end.stage == kBackupStage) {
    return {"the backup in " + ShellWord(backup) + " could not be made",
            "give --backup a new directory that you may make there"};
  }
  switch (end.error) {
    case kFileNotFound:
      // OpenFiles opens the output before the input, so a wrong input name still leaves a new
      // output behind; the addition is made only when the missing file is that input.
      return {"there is no " + file + " here" + (file == inputName ? "; a run makes " + output + " first" : ""),
              "check the name (ls)"};
    case kPathNotFound:
      return {"the directory of " + file + " does not exist", "check the path in the name"};
    case kPathFileAccessError:
    case kPermissionDenied:
      return RefusalCause(file);
    // Both the questions and the text can run past their end; answersRanOut tells which one did.
    case kInputPastEndOfFile:
      if (end.answersRanOut) return {"the answers ran out", "give the text file and the extension"};
      return {file + " holds no line at all; a run writes no record", "give a text file of at least one line"};
    case kOutOfStringSpace:
      // Each record is written before the next line is read, so a line too long to read leaves the
      // earlier records in place.
      return {"a line of " + file + " is longer than 32,767 bytes; the records before it are written",
              "split the long lines (fold -w 75), or give it CR LF line ends"};
    case kFileAlreadyOpen:
      return {"the text is the output itself", "choose another extension"};
    case kBadFileName:
      return {file + " is no DOS name (at most 8 characters, a dot, 3 more)", "give its 8.3 form"};
    case kDiskFull:
      return {"a run writes more than the file system has free", "free space on it (df .)"};
    default:
      return {};
  }
}

}  // namespace

CheckFindings CheckConversion(const std::string& textFile, const std::string& extension, int answers,
                              std::string_view backup) {
  CheckFindings result;
  SimulatedLayerScope scope;
  // With no descriptor from the caller, the two answers become a stream made here, which is closed
  // after the run; a caller's descriptor stays open.
  const int given = answers >= 0 ? answers : AnswerStream(textFile + "\n" + extension + "\n");
  CheckAnswers stream;
  stream.fd = given;
  const SimulatedEnd run = RunSimulated("CORVTEXT", [] { ConvertOneFile(Options{}); }, stream,
                                        [&scope] { return scope.Changes().size(); }, backup);
  if (answers < 0 && given >= 0) ::close(given);
  result.answers = run.answers;

  Conversion names;
  // Upper-cased as AskNames does it. A run that stopped before its second answer leaves both names
  // empty.
  if (run.answers.size() >= 2) {
    names.inputName = UpperCase(run.answers[0]);
    names.extension = UpperCase(run.answers[1]);
  }
  // The output as the view holds it: the file the run made or changed.
  std::string output = OutputName(names);
  // -1 means that the run touched no file, while 0 is a file created and left empty, as after a
  // missing input.
  std::int64_t outputBytes = -1;
  for (const ViewChange& change : scope.Changes()) {
    if (change.kind == ViewChange::kDeleted) continue;
    // The name in the view can differ from the one answered: the extension "data" gives
    // CORVTEXT.DATA as text but CORVTEXT.DAT as the file.
    output = change.hostName;
    DigestBuilder digest;
    scope.ReadViewFile(change.hostName, [&](std::span<const std::uint8_t> bytes) { digest.Add(bytes); });
    outputBytes = digest.Result().size;
  }
  // Taken from the host, which the simulated run leaves unchanged, so this is still the output as
  // it was before. The division drops a partial last record: 250 bytes count as 3 records.
  const std::optional<FileDigest> before = HostFileDigest(output);
  const std::int64_t recordsBefore = before ? before->size / static_cast<std::int64_t>(DoorTextRecord::kSize) : 0;

  // These two errors say that the check itself failed to read, so it gives no forecast of a run
  // and no findings.
  if (run.error == kDeviceIOError || run.error == kDiskMediaError) {
    result.state = CheckState::kUnreadable;
    result.status = kCheckUnreadable;
    result.verdict = std::string("the check could not read the files: ") + ErrorMessage(run.error) +
                     (run.file.empty() ? std::string() : " (" + run.file + ")");
    // 77 characters and three dots make 80.
    if (result.verdict.size() > 80) result.verdict = result.verdict.substr(0, 77) + "...";
    return result;
  }
  if (run.error != 0 || run.broken) {
    const Cause cause = StopCause(run, names.inputName, output, scope, backup);
    result.state = CheckState::kStops;
    result.status = kCheckTrouble;
    const std::string message = run.broken ? "*Break*" : ErrorMessage(run.error);
    result.verdict = "a run would stop: \"" + message + "\"" + (run.file.empty() ? "" : " (" + run.file + ")");
    if (result.verdict.size() > 80) result.verdict = result.verdict.substr(0, 77) + "...";
    result.findings.push_back({run.stage, Severity::kStop, run.file, message, cause.why, cause.fix});
    if (outputBytes >= 0) {
      result.findings.push_back({run.stage, Severity::kNote, output,
                                 before ? "a run opens it, holding " + Counted(recordsBefore, "record")
                                        : std::string("a run creates it"),
                                 "", ""});
    }
    return result;
  }

  result.state = CheckState::kReady;
  result.status = kCheckReady;
  result.verdict = "ready: a run would complete";
  std::optional<Counts> counts;
  if (HostFileDigest(names.inputName).value_or(FileDigest{}).size <= kMostCounted) {
    // CountLines opens the text on kInputChannel, the number the run itself used, so the channels
    // are freed first.
    CloseAllChannels();
    counts = CountLines(names.inputName);
  }
  if (counts) {
    const std::int64_t records = counts->lines;
    // With 10 records before and 3 lines, 7 old records stay; with 3 before and 10 lines, none do.
    const std::int64_t after = recordsBefore > records ? recordsBefore - records : 0;
    result.findings.push_back({kRecordsStage, Severity::kNote, names.inputName, Counted(records, "line"), "", ""});
    std::string writes = "a run writes " + RecordRange(1, records) + " (" +
                         Counted(records * static_cast<std::int64_t>(DoorTextRecord::kSize), "byte") + ")";
    if (!before) {
      writes += ", a new file";
    } else if (after > 0) {
      writes += "; the " + Counted(after, "record") + " after them stay as they are";
    }
    result.findings.push_back({kRecordsStage, Severity::kNote, output, writes, "", ""});
    // Cut lines are only a warning: the state stays kReady, since a run completes in spite of
    // them.
    if (counts->cut > 0) {
      result.findings.push_back({kRecordsStage, Severity::kWarning, names.inputName,
                                 Counted(counts->cut, "line") + " longer than " +
                                     Grouped(static_cast<std::int64_t>(DoorTextRecord::kTextWidth)) + " bytes",
                                 "a record keeps the first " +
                                     Grouped(static_cast<std::int64_t>(DoorTextRecord::kTextWidth)) + " bytes of a line",
                                 "fold -w 75 the text first, if the rest matters"});
    }
  } else {
    // Without counts, because the input is over kMostCounted or its second reading stopped, the
    // size found in the view is given instead.
    result.findings.push_back({kRecordsStage, Severity::kNote, output,
                               "a run writes " + Counted(outputBytes < 0 ? 0 : outputBytes, "byte") + " of records",
                               "", ""});
  }
  return result;
}

}  // namespace corvane::corvtext
