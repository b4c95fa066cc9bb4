// The check of the script upgrade: every line a run would write, the first
// read that would stop it, and the signs of an earlier upgrade.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acctconv/check.h"
#include "acctconv/scripts.h"
#include "acctconv/stages.h"
#include "common/base/text.h"
#include "common/files/files.h"

namespace corvane::acctconv {
namespace {

constexpr CheckStage kStage = CheckStage::kScripts;
// The check reads on channels of its own: SCRIPTS.DAT, SCRIPTS.BAK, and
// either one again as records.
constexpr int kScripts = 3;
constexpr int kBackup = 4;
constexpr int kBytes = 5;

// Where the operator's four answers go in a line the check shows.
constexpr const char* kAnswers[] = {"<minimum security>", "<new security>", "<new days to expire>",
                                    "<new expired security>"};

// The stops a text read makes that are the file's own, not a failing disk.
bool TextStop(int error) {
  return error == kInputPastEndOfFile || error == kOutOfStringSpace || error == kIllegalFunctionCall;
}

// A file read in the new layout: the first six values of each line (the
// name and the five old values, as the stage wrote them), and whether the
// four items after them are whole numbers in every line, as an upgrade's
// answers usually are.
struct NewLayout {
  std::vector<std::string> heads;
  bool numericAnswers = true;
};

bool WholeNumber(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A script's name and its five values, read from `channel` as the stage
// reads and writes them.
std::string ReadScriptHead(int channel) {
  std::string head = ScriptItem(ReadField(channel));
  AppendScriptValues(head, channel);
  return head;
}

NewLayout ReadNewLayout(int channel) {
  NewLayout layout;
  const int error = StopOf([&] {
    while (!AtEnd(channel)) {
      std::string head = ReadScriptHead(channel);
      for (int answer = 1; answer <= 4; ++answer) {
        layout.numericAnswers = WholeNumber(ReadField(channel)) && layout.numericAnswers;
      }
      ReadLine(channel);
      layout.heads.push_back(head);
    }
  });
  if (error != 0 && !TextStop(error)) Raise(error, Site::current());
  if (error != 0) layout = {{}, false};
  return layout;
}

}  // namespace

bool HasBareLineFeeds(const std::string& name, int channel) {
  constexpr int kChunk = 4096;
  OpenRecordFile(name, channel, kChunk, std::uint16_t{kRecord} | kAccessRead);
  const std::int32_t length = FileLength(channel);
  std::vector<std::uint8_t> chunk(kChunk);
  bool bare = false;
  std::uint8_t previous = 0;
  for (std::int32_t record = 1; !bare && (record - 1) * kChunk < length; ++record) {
    ReadRecord(channel, record, chunk);
    const std::int32_t got = std::min(kChunk, length - (record - 1) * kChunk);
    for (std::int32_t at = 0; at < got && !bare; ++at) {
      const std::uint8_t byte = chunk[static_cast<std::size_t>(at)];
      if (byte == 0x1A) break;
      bare = byte == '\n' && previous != '\r';
      previous = byte;
    }
  }
  CloseChannel(channel);
  return bare;
}

std::int64_t CheckScripts(CheckReport& report) {
  const auto backup = LookUpFile("SCRIPTS.BAK");
  const int opened = StopOf([] { OpenTextFile("SCRIPTS.DAT", kScripts, kInput); });
  if (opened == kFileNotFound) {
    report.Add(kStage, Finding::kNote,
               "SCRIPTS.DAT: not found; a run writes an empty SCRIPTS.DAT and an empty SCRIPTS.BAK");
    if (backup) report.Add(kStage, Finding::kWarning, "a run deletes the SCRIPTS.BAK there now");
    return 0;
  }
  if (opened != 0) {
    report.Stop(kStage, kStage, 0, "SCRIPTS.DAT", opened, "a run renames it to SCRIPTS.BAK and reads it",
                FixFor(opened));
    return 0;
  }

  // The script loop of the stage, the answers left as placeholders.
  std::int64_t written = 0;
  std::int32_t scripts = 0;
  std::string name;
  const int stopped = StopOf([&] {
    while (!AtEnd(kScripts)) {
      scripts += 1;
      name = ReadField(kScripts);
      std::string line = ScriptItem(name);
      AppendScriptValues(line, kScripts);
      for (const char* answer : kAnswers) AppendItem(line, answer);
      AppendItem(line, ReadLine(kScripts));
      written += static_cast<std::int64_t>(line.size()) + 2;
      report.Add(kStage, Finding::kNote, "line " + std::to_string(scripts) + ": " + line);
    }
  });
  CloseChannel(kScripts);
  if (stopped != 0 && !TextStop(stopped)) Raise(stopped, Site::current());
  if (stopped != 0) {
    // An empty name is an empty line: the last of the file, since the
    // next read found the end.
    const bool blankLast = name.empty();
    report.Stop(
        kStage, kStage, scripts, "SCRIPTS.DAT", stopped,
        "at script " + std::to_string(scripts) +
            (stopped == kInputPastEndOfFile
                 ? (blankLast ? ", an empty line at the end of the file, which counts as one more script"
                              : ": the file ends before its six values and the rest of its line")
                 : ": a value or line over 32,767 bytes") +
            "; every script before it is written, and the configuration files are not reached",
        stopped == kInputPastEndOfFile
            ? (blankLast ? std::string("delete the empty lines at the end of SCRIPTS.DAT")
                         : "complete or delete the last script of SCRIPTS.DAT")
            : "shorten the line in SCRIPTS.DAT");
  } else {
    report.Add(kStage, Finding::kNote,
               scripts == 0
                   ? std::string("no script; a run writes an empty SCRIPTS.DAT, the old one as SCRIPTS.BAK")
                   : std::to_string(scripts) + (scripts == 1 ? " script" : " scripts") +
                         "; a run asks four answers for each and writes the lines above");
  }
  if (HasBareLineFeeds("SCRIPTS.DAT", kBytes)) {
    report.Add(kStage, Finding::kWarning,
               "SCRIPTS.DAT has lines ending in LF alone, which are not lines to a run: convert it first "
               "(unix2dos SCRIPTS.DAT)");
  }

  // SCRIPTS.DAT read in the new layout, once, when first wanted.
  std::optional<NewLayout> layoutRead;
  const auto newLayout = [&]() -> const NewLayout& {
    if (!layoutRead) {
      OpenTextFile("SCRIPTS.DAT", kScripts, kInput);
      layoutRead = ReadNewLayout(kScripts);
      CloseChannel(kScripts);
    }
    return *layoutRead;
  };

  // Upgraded before: SCRIPTS.DAT read in the new layout gives the scripts
  // of SCRIPTS.BAK read in the old one.
  if (backup) {
    std::vector<std::string> old;
    if (StopOf([] { OpenTextFile("SCRIPTS.BAK", kBackup, kInput); }) == 0) {
      const int error = StopOf([&] {
        while (!AtEnd(kBackup)) {
          old.push_back(ReadScriptHead(kBackup));
          ReadLine(kBackup);
        }
      });
      CloseChannel(kBackup);
      if (error != 0 && !TextStop(error)) Raise(error, Site::current());
      const std::vector<std::string>& heads = newLayout().heads;
      if (error == 0 && heads == old) {
        report.scripts = Done::kYes;
        report.Add(kStage, Finding::kHarm,
                   "upgraded: SCRIPTS.DAT holds the scripts of SCRIPTS.BAK in the new layout; a second "
                   "upgrade corrupts SCRIPTS.DAT and replaces SCRIPTS.BAK. Fix: answer the script question "
                   "with Enter, or put SCRIPTS.BAK back first (mv SCRIPTS.BAK SCRIPTS.DAT)");
      } else if (error == 0 && heads.size() < old.size() &&
                 std::equal(heads.begin(), heads.end(), old.begin())) {
        report.scripts = Done::kPartly;
        report.Add(kStage, Finding::kHarm,
                   "partly upgraded: SCRIPTS.DAT holds the first " + std::to_string(heads.size()) +
                       " of the " + std::to_string(old.size()) +
                       " scripts of SCRIPTS.BAK: a run stopped in the script upgrade, and a new one "
                       "deletes SCRIPTS.BAK. Fix: put it back first (mv SCRIPTS.BAK SCRIPTS.DAT)");
      }
    }
    if (report.scripts == Done::kNo) {
      report.Add(kStage, Finding::kWarning, "a run deletes the SCRIPTS.BAK there now");
    }
  }
  // Without the backup to tell: every line carries four whole numbers
  // after its first six values, as an upgraded file does.
  if (report.scripts == Done::kNo && scripts > 0) {
    const NewLayout& layout = newLayout();
    if (!layout.heads.empty() && layout.numericAnswers) {
      report.Add(kStage, Finding::kWarning,
                 "SCRIPTS.DAT may be upgraded already: in every line the four items after the first six are "
                 "whole numbers, as an upgrade's answers are; upgrading it again corrupts it. If so, answer "
                 "the script question with Enter");
    }
  }
  return written;
}

}  // namespace corvane::acctconv
