// The check: what a run of the upgrade would do in the current directory and
// where it would stop, told without changing a file; and, after a run,
// whether the upgrade is complete.
//
// The check reads every file the run would read, through the file layer in
// its read-only mode, and applies the stages' own rules to them. It assumes
// the answers of a whole run: number the members, upgrade the scripts,
// name the given configuration files in that order, then Enter.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "acctconv/stages.h"

namespace corvane::acctconv {

// The stages as the report names them, in the order a run meets them.
enum class CheckStage { kNumbering, kIndexes, kScripts, kConfigs, kHost };
const char* StageName(CheckStage stage);

// How far a stage of the upgrade has been done in this directory.
enum class Done { kNo, kPartly, kYes };

// One line of the report.
struct Finding {
  enum Weight {
    kNote,     // what a run would do
    kWarning,  // worth knowing, but the run completes and loses nothing
    kHarm,     // the run completes but duplicates or corrupts data
    kStop,     // the run stops here
  };
  CheckStage stage;
  Weight weight;
  std::string text;
  // For a stop: the stage of the run that meets it, and its place in that
  // stage (a member, a letter, a script, a configuration file), so that the
  // first stop of the run can be told.
  CheckStage runStage = CheckStage::kNumbering;
  std::int32_t place = 0;
  std::string file;  // for a stop: the file, and the error it meets
  int error = 0;
};

struct CheckReport {
  std::vector<Finding> findings;
  Done numbering = Done::kNo;
  Done indexes = Done::kNo;
  Done scripts = Done::kNo;
  // Each named configuration file; the whole stage is done only when each is.
  std::vector<Done> configs;

  void Add(CheckStage stage, Finding::Weight weight, std::string text);
  // A predicted stop: `file`, the run's `message` and why, and what to do.
  // A stop already reported for the same file and error is not repeated
  // (an exclusive lock refuses both the stage's open and the host's look).
  void Stop(CheckStage stage, CheckStage runStage, std::int32_t place, const std::string& file, int error,
            const std::string& why, const std::string& fix);
};

// What the members and index stages found, for the stages after them.
struct MemberFacts {
  bool found = false;                        // MAILLIST.DAT exists
  std::int32_t count = 0;                    // whole records (0 when more than a run takes)
  std::array<std::int32_t, 26> perLetter{};  // members under each letter
  std::int64_t indexBytesWritten = 0;        // what the index stage adds
};

// One line of what to do about a stop with `error` at an open or a rename.
const char* FixFor(int error);

// Whether the text file `name` has a line feed that no CR comes before (up
// to a Ctrl-Z): lines that end in LF alone, which a run does not see as
// lines. Reads it as records on `channel`.
bool HasBareLineFeeds(const std::string& name, int channel);

// The stages of the check. Each adds its findings to the report.
MemberFacts CheckMembers(CheckReport& report);
void CheckIndexes(const MemberFacts& members, CheckReport& report);
// Bytes a run's script stage would write.
std::int64_t CheckScripts(CheckReport& report);
// Bytes a run's configuration stage would write.
std::int64_t CheckConfigs(std::span<const std::string> names, CheckReport& report);
void CheckHost(std::span<const std::string> configs, std::int64_t bytesWritten, CheckReport& report);

// The exit statuses of the check.
inline constexpr int kCheckClean = 0;     // not upgraded; a run would complete
inline constexpr int kCheckTrouble = 1;   // a run would stop or harm data, or partly upgraded
inline constexpr int kCheckUpgraded = 3;  // every stage complete
inline constexpr int kCheckUnreadable = 255;

// The whole check in the current directory: the report's text and the exit
// status. The file layer runs read-only throughout.
struct CheckOutcome {
  std::string text;
  int status = kCheckClean;
};
CheckOutcome CheckInstallation(std::span<const std::string> configs);

}  // namespace corvane::acctconv
