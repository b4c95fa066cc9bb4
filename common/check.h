// A program's check is its own run: the body that a run runs, on a file
// layer whose changes go to a view of the host (SimulatedLayerScope), with
// no screen and the answers the run will get. What the run met (its end,
// the stage and the file of a stop, the answers it took) is what the check
// reports; the files it made are read back from the view.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class SimulatedLayerScope;

// The stage of a stop met while the backup of a run (--backup DIR) copies
// a file, before the change it is for.
inline constexpr const char* kBackupStage = "backup";

// Marks the stage a run enters, so that a check can tell where it stopped.
// Outside a check it does nothing but remember the name.
void EnterStage(const char* stage);

// The answers of a simulated run: lines read from `fd`, exactly as a run
// reads redirected standard input (an answers file, handed in unchanged);
// or, when `fd` is -1, each line made as the run asks for it by `make`,
// given the prompt the run has just shown.
struct CheckAnswers {
  int fd = -1;
  std::function<std::string(std::string_view prompt)> make;
};

// The end of a simulated run.
struct SimulatedEnd {
  int status = 0;      // the run's exit status: 0, or 255 after an error stop
  int error = 0;       // the error stop's number; 0 for none
  bool broken = false;  // a break in the answers ended it
  bool answersRanOut = false;  // a question found no answer left
  std::string stage;   // the stage entered last
  std::string file;    // the file of the last file operation: the one a stop met
  std::vector<std::string> answers;  // the answer lines the run took, in order
  std::vector<std::string> prompts;  // the line shown before each, its prompt
  // For each stage entered, in order: its name and how many files the
  // view had changed when it began.
  std::vector<std::pair<std::string, std::size_t>> stageStarts;
};

// Runs `body` once, as the program `module` (ACCTCONV), on the file layer
// current now: the caller holds the SimulatedLayerScope, whose Changes()
// `changedFiles` reads (for the stage starts). No screen is shown and
// nothing is written to the terminal.
// With `backup` (the DIR of --backup), the run makes its backup as a run
// with --backup does, in the view: its copies take blocks and inodes of
// DIR's file system as every other write does, and a stop while copying is
// a stop of kBackupStage at the file being copied. DIR is one that a run
// could make (the entry refuses one it cannot, before the check); one that
// cannot be made after all is a stop of that stage at DIR.
SimulatedEnd RunSimulated(std::string_view module, const std::function<void()>& body,
                          const CheckAnswers& answers,
                          const std::function<std::size_t()>& changedFiles = {},
                          std::string_view backup = {});

// A descriptor that reads `bytes` from their start (a memory file), for
// answers held in memory; -1 when none can be made.
int AnswerStream(std::string_view bytes);

// The line that an AskField answer must be for the field to be `value`: the
// value itself, or the value in double quotes where AskField would change
// or refuse it (a comma, blanks around it).
std::string FieldAnswer(std::string_view value);

// A file's length and a digest of its bytes: enough to tell two versions
// of a file apart.
struct FileDigest {
  std::int64_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const FileDigest&) const = default;
};
// Builds a digest from pieces given in order.
class DigestBuilder {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  FileDigest Result() const;

 private:
  FileDigest digest_{0, 0xcbf29ce484222325ULL};
  std::uint64_t pending_ = 0;  // the bytes of a word not yet mixed in
  unsigned filled_ = 0;
};

// The host's own file `hostName`, relative to the current directory, read
// past any file layer (and so past a simulated view) without moving its
// access time where the host allows that: its digest, or nothing when it
// cannot be opened as a regular file. A name not found as spelled is
// looked for ignoring case (one reading of the directory per process).
std::optional<FileDigest> HostFileDigest(std::string_view hostName);
// The host's spelling of `name` in the current directory (ignoring case),
// or nothing.
std::optional<std::string> HostNameOf(std::string_view name);
// Every spelling of `name` (its last part, ignoring case) in the directory
// it names, in byte order: two or more are a file and its twin.
std::vector<std::string> SpellingsOf(std::string_view name);
// Looks for all of `names` at once: the spellings of those not found as
// spelled are then known without reading the directory again.
void LookForHostNames(std::span<const std::string> names);

// A file name as a shell command line needs it: as it is when it holds
// only safe characters, otherwise in single quotes.
std::string ShellWord(std::string_view name);

// What the host says about a file that a run could not change, for the
// "why" and "fix" of a stop: the cause found and what to do about it.
struct Cause {
  std::string why;
  std::string fix;
};
// The cause of a refusal ("Path/File access error", "Permission denied")
// to write, create, rename or delete `name` (relative to the current
// directory): a lock of another program, an attribute, the permission bits
// of the file or of its directory, a file system mounted read-only, a name
// that is no regular file. Nothing found: empty.
Cause RefusalCause(std::string_view name);

// Why a run with --backup `directory` found no room, at the copy of a
// file or at a write of its own on the same file system, and what to do:
// the free blocks or inodes of the file system DIR is made on, which the
// backup's copies (and, on the same file system, the run's writes) take
// more than.
Cause BackupRoomCause(const SimulatedLayerScope& scope, std::string_view directory);
// Whether the backup `directory` would be on the file system that holds
// the current directory.
bool BackupBesideData(std::string_view directory);

}  // namespace corvane
