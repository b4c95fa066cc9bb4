// The small installations the end-to-end fault tests run the programs on,
// what a complete run makes of them, and the promise every run must keep
// however it ends: nothing that existed before is lost, beyond what the
// upgrade replaces by design, and every file holds what the run had got to.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::faults {

// The regular files of a directory, by name.
using Files = std::map<std::string, std::string>;

Files ReadFiles(const std::filesystem::path& directory);
void WriteFiles(const std::filesystem::path& directory, const Files& files);

// A program, the directory it starts in, its answers, what a complete run
// leaves, and the check of the promise on whatever a run left.
struct Scenario {
  std::string program;  // corvtext, acctconv
  std::string module;   // as the error stop shows it: "CORVTEXT"
  Files before;
  std::string answers;
  Files after;  // what a complete run leaves
  // The files opened as record files: an open refused read-write is tried
  // again write-only.
  std::vector<std::string> recordFiles;
  // Problems with the files a run left, in words; none when the promise holds.
  std::vector<std::string> (*check)(const Files& before, const Files& left);
};

// A record of a door-ready file as corvtext writes it for a line of text.
std::string DoorRecord(std::string_view text);

// corvtext converting a text of five lines over a CORVTEXT.DOC of eight
// older records.
Scenario CorvtextScenario();

// acctconv on five members, two older index files, a script file of two
// scripts with an older backup, and two configuration files: numbering with
// the prefix AB, the indexes, the script upgrade, both configuration files.
Scenario AcctconvScenario();

// The first question of each script, as acctconv's transcript shows it.
inline constexpr char kScriptQuestion[] =
    "What is the Minimum Security for Current Users to answer this script?? ";

// How many times `part` is found in `text` (overlapping finds too).
std::size_t Count(std::string_view text, std::string_view part);

}  // namespace corvane::faults
