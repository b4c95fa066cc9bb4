// What a check found, as one value: the state of the installation, the exit
// status, the answers the simulated run was given and one finding per line
// of the report. The report's text is made from it (ReportText), and so is
// any other form of the same report, without deriving anything again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The exit statuses of a check.
inline constexpr int kCheckReady = 0;       // a run would complete
inline constexpr int kCheckTrouble = 1;     // a stop, damage, partly upgraded, nothing to upgrade
inline constexpr int kCheckComplete = 3;    // upgraded, every stage complete
inline constexpr int kCheckUnreadable = 255;  // the check could not read something

enum class CheckState {
  kReady,       // a run with these answers would complete and lose nothing
  kStops,       // a run would stop
  kDamage,      // a run would complete but duplicate or corrupt data
  kPartly,      // upgraded in part; a run from here is not a complete one
  kComplete,    // upgraded: the files are what a complete run makes
  kNothing,     // no data to upgrade in this directory
  kUnreadable,  // the check could not read a file
};

// The state's name, as a word or two: "ready", "partly upgraded".
const char* StateName(CheckState state);

struct Finding {
  enum class Severity { kNote, kWarning, kDamage, kStop };
  std::string stage;    // the stage of the run it concerns ("numbering", ...), "" for none
  Severity severity = Severity::kNote;
  std::string file;     // the file it concerns, as the run names it; "" for none
  std::string message;  // the run's own message for a stop, otherwise what was found
  std::string why;      // what in the files causes it; may be empty
  std::string fix;      // what to do about that cause; may be empty
};

const char* SeverityName(Finding::Severity severity);

struct CheckFindings {
  CheckState state = CheckState::kReady;
  int status = kCheckReady;
  std::string verdict;               // the report's first and last line, at most 80 columns
  std::vector<std::string> answers;  // the answer lines the simulated run was given, in order
  std::vector<Finding> findings;
};

// The report: the verdict, one line per finding, the verdict again.
std::string ReportText(const CheckFindings& findings);

// A whole number with thousands separators: 2,426; -1,025,095.
std::string Grouped(std::int64_t number);
// "1 line", "2,426 lines": a count and its noun, with an s for any count but
// 1 (or the plural given).
std::string Counted(std::int64_t count, std::string_view noun, std::string_view plural = "");
// "record 1", "records 1 to 12", "no record": the records first to last.
std::string RecordRange(std::int64_t first, std::int64_t last);

}  // namespace corvane
