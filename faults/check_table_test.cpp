// The check against the run, over one table of installations: each is
// checked, then run with the answers the check gave its own run (the real
// executable, redirected), then checked again. What the check said a run
// would do (its status, the stage and the message of a stop) must be what
// the run then did, the check must leave the directory as it was, and the
// check after the run must say what the files then are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acctconv/check.h"
#include "common/check.h"
#include "common/files/fault_plan.h"
#include "common/findings.h"
#include "common/testing/installation_fixture.h"
#include "common/testing/locks.h"
#include "common/testing/nobody.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/upgrade_fixture.h"
#include "corvtext/check.h"

namespace corvane::faults {
namespace {

namespace fs = std::filesystem;
using corvane::testing::RunResult;
using corvane::testing::ScratchDir;
using acctconv::testing::MemberFile;

// Every entry of a directory: its bytes, mode, owner and times to the
// nanosecond, access times included, and the directory's own times. Read
// without moving an access time itself.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // Two snapshots are compared as whole maps, so each value packs the bytes and the metadata into
  // one string. A subdirectory is recorded by its own metadata only; its contents are not walked.
  std::map<std::string, std::string> entries;
  const auto time = [](const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); };
  struct stat status;
  ::stat(dir.c_str(), &status);
  entries["."] = time(status.st_mtim) + "|" + time(status.st_atim);
  // O_NOATIME keeps reading the listing from moving the directory's access time, which would
  // otherwise show up as a change in the next snapshot. Linux grants the flag only to the file's
  // owner or a privileged process. On success fdopendir takes the descriptor over, and closedir
  // closes it.
  const int directory = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOATIME | O_CLOEXEC);
  DIR* listing = ::fdopendir(directory);
  if (!listing) return entries;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.push_back(entry->d_name);
  }
  ::closedir(listing);
  // lstat describes a link itself, not its target.
  for (const std::string& name : names) {
    const fs::path path = dir / name;
    ::lstat(path.c_str(), &status);
    std::string bytes;
    // Only regular files are opened. Opening a FIFO for reading would block until a writer came,
    // and one row puts a FIFO in the directory; for such an entry the bytes stay empty and the
    // mode tells its type.
    if (S_ISREG(status.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
      char buffer[65536];
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
      if (fd >= 0) ::close(fd);
    }
    entries[name] = bytes + "|" + std::to_string(status.st_mode) + "|" + std::to_string(status.st_uid) + "|" +
                    time(status.st_mtim) + "|" + time(status.st_ctim) + "|" + time(status.st_atim);
  }
  return entries;
}

// The names whose entries differ between two snapshots.
std::string Changed(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  // The result is empty exactly when the snapshots agree. Otherwise each name follows a space, so
  // a changed A and a removed B give " A B(gone)", which a failed expectation can print as it
  // stands.
  std::string names;
  for (const auto& [name, entry] : after) {
    const auto was = before.find(name);
    // A name that is new in `after` counts as changed too. The second loop is needed for names
    // that only `before` holds.
    if (was == before.end() || was->second != entry) names += " " + name;
  }
  for (const auto& [name, entry] : before) {
    if (!after.count(name)) names += " " + name + "(gone)";
  }
  return names;
}

// What the check found, as its findings value holds it, from a check made
// in a child process (in `dir`, as nobody when asked).
struct Found {
  // Stays -1 when the child sent no usable result. No row expects that status, so a child that
  // failed early fails the comparison.
  int status = -1;
  std::string verdict;
  std::string stopStage;
  std::string stopMessage;
  std::vector<std::string> answers;
};

// The check runs in a forked child, so the change of directory, the drop to nobody and whatever
// `before` sets up end with that child and never touch the test process. The findings come back
// through a pipe as fields that each end in a NUL: status, verdict, stop stage, stop message, then
// one field per answer.
Found CheckInChild(const std::string& program, const fs::path& dir, const std::vector<std::string>& operands,
                   bool unprivileged, const std::function<void()>& before = {},
                   const std::optional<std::string>& answers = std::nullopt) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    // Leaving without writing gives the parent an empty pipe, which it returns as a Found of
    // status -1. The directory is entered before the privileges are dropped.
    if (::chdir(dir.c_str()) != 0 || (unprivileged && !corvane::testing::DropToNobody())) ::_exit(2);
    // Runs in the child just before the check, so faults planned here can hit only the check's own
    // calls and not the parent's reads.
    if (before) before();
    // With -1 no answers are handed in and the check chooses its own; otherwise it reads them as
    // lines from the stream.
    const int stream = answers ? AnswerStream(*answers) : -1;
    const CheckFindings findings = program == "corvtext"
                                       ? corvtext::CheckConversion(operands.at(0), operands.at(1), stream)
                                       : acctconv::CheckInstallation(operands, stream);
    // The NUL is appended as a character. Written as the string "\0" it would add nothing, and the
    // fields would run together.
    std::string out = std::to_string(findings.status) + '\0' + findings.verdict + '\0';
    std::string stage, message;
    for (const Finding& f : findings.findings) {
      // Without a stop both strings stay empty, and the tests read an empty stage as "the run
      // would complete". Should there be several stops, the last one is kept.
      if (f.severity == Finding::Severity::kStop) {
        stage = f.stage;
        message = f.message;
      }
    }
    out += stage + '\0' + message + '\0';
    for (const std::string& answer : findings.answers) out += answer + '\0';
    // _exit then ends the child without running the exit handlers or flushing the stdio buffers it
    // copied from the test process.
    corvane::testing::WriteAll(ends[1], out);
    ::_exit(0);
  }
  ::close(ends[1]);
  // The parent has closed its own write end by now, or the read loop would never see the end of
  // the pipe. It reads everything before waitpid, because a child whose output overfills the pipe
  // blocks until someone reads, and waiting first would then hang both.
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int wait = 0;
  ::waitpid(pid, &wait, 0);
  std::vector<std::string> parts;
  // Each field ends in a NUL, so empty ones survive: "0", "ready", "" and "" arrive as four parts,
  // the last two empty. An empty answer, meaning just the Enter key, is kept the same way.
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    parts.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  Found found;
  // The four fixed fields are always written together, so fewer means that the child ended before
  // it had a result.
  if (parts.size() < 4) return found;
  found.status = std::stoi(parts[0]);
  found.verdict = parts[1];
  found.stopStage = parts[2];
  found.stopMessage = parts[3];
  found.answers.assign(parts.begin() + 4, parts.end());
  return found;
}

// Runs the real executable, as opposed to CheckInChild, which calls the check's functions
// directly. `input` is what the program reads as its standard input; the checks pass nullopt and
// the runs pass the answers.
RunResult Execute(const std::string& program, const fs::path& dir, std::optional<std::string_view> input,
                  const std::vector<std::string>& arguments, bool unprivileged) {
  const fs::path path = corvane::testing::ProgramPath(program);
  if (!unprivileged) return corvane::testing::RunExecutable(path, dir, input, arguments);
  std::optional<RunResult> run = corvane::testing::RunUnprivileged(path, dir, input, arguments);
  // Throwing keeps a run that could not be started from being compared as if it had a status.
  if (!run) throw std::runtime_error("cannot run as nobody");
  return *run;
}

using corvane::testing::SmallDisk;

using Make = std::function<void(const ScratchDir&)>;
using FileList = std::vector<std::pair<std::string, std::string>>;

// Exactly these files.
Make Bare(FileList files) {
  // The list is captured by value because the table keeps the returned function long after the
  // arguments it was built from are gone.
  return [files](const ScratchDir& d) {
    for (const auto& [name, bytes] : files) d.Write(name, bytes);
  };
}

// These files, and a member file of one member unless they hold one.
Make Files(FileList files) {
  // The name is matched exactly as spelled here. A row that brings its own MAILLIST.DAT keeps it;
  // any other gets one member, so that acctconv finds something to upgrade.
  bool members = false;
  for (const auto& [name, bytes] : files) members = members || name == "MAILLIST.DAT";
  if (!members) files.emplace_back("MAILLIST.DAT", MemberFile({"ADAMS"}));
  return Bare(files);
}

// One member, ADAMS, and these files besides.
Make Adams(FileList files = {}) {
  // The member file is added first, so Files finds it in the list and adds no second one.
  files.emplace_back("MAILLIST.DAT", MemberFile({"ADAMS"}));
  return Files(files);
}

std::string Sample(const char* name) {
  return corvane::testing::ReadFileBytes(fs::path(CORVANE_ACCTCONV_SAMPLE) / name);
}

void WriteSample(const ScratchDir& dir) {
  for (const char* name : {"MAILLIST.DAT", "SCRIPTS.DAT", "NODE1.CFG", "NODE2.CFG"}) dir.Write(name, Sample(name));
}

// The sample, then a whole run of acctconv over it: an upgraded installation.
void UpgradedSample(const ScratchDir& dir) {
  WriteSample(dir);
  // The lines follow the order of the questions: an empty line accepts the numbering, CV is the
  // prefix, y accepts the scripts. Then come sixteen lines, four for each of four scripts, and an
  // empty line that leads to the configuration file names, which another empty line ends. A
  // missing line would shift every later answer to the wrong question.
  std::string answers = "\nCV\ny\n";
  for (int script = 0; script < 4; ++script) answers += "10\n20\n30\n40\n";
  answers += "\nNODE1.CFG\nNODE2.CFG\n\n";
  const RunResult run = acctconv::testing::RunUpgrade(dir, answers);
  // ASSERT_EQ returns from the function it stands in, which is why the functions that build a
  // directory return void.
  ASSERT_EQ(run.status, 0) << run.out;
}

std::vector<std::string> Names(int count, const std::string& stem) {
  std::vector<std::string> names;
  // Counts from 1, so Names(3, "SMITH") gives SMITH1, SMITH2 and SMITH3. All share a first letter
  // and therefore fall into one index file.
  for (int k = 1; k <= count; ++k) names.push_back(stem + std::to_string(k));
  return names;
}

// Member record k numbered with `prefix` as a run numbers it (k < 10).
std::string Numbered(const std::string& file, int first, int last, const std::string& prefix) {
  std::string numbered = file;
  for (int k = first; k <= last; ++k) {
    // The number is always ten characters: "ABCD" and k = 1 give five zeros between them,
    // "ABCD000001". It replaces ten bytes at offset 148 of a 160-byte record, so record 2 is
    // written at 160 + 148 = 308. A k of 10 would make eleven characters and push every later
    // record out of place.
    std::string number = prefix + std::string(10 - prefix.size() - 1, '0') + std::to_string(k);
    numbered.replace(static_cast<std::size_t>(k - 1) * 160 + 148, 10, number);
  }
  return numbered;
}

// Must stay above kRows. Objects in one source file are initialised in the order they are defined,
// and the rows copy this string while the table is built.
const std::string kTwelveLines = acctconv::testing::Lines(1, 12);
const fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// Hands the directory to nobody, after `make`; then `restrict` takes a
// permission away.
Make ForNobody(Make make, std::function<void(const ScratchDir&)> restrict) {
  // The order matters: `make` still needs the write permission that `restrict` takes away, and the
  // permission is removed once the files have their final owner.
  return [make, restrict](const ScratchDir& d) {
    make(d);
    corvane::testing::GiveToUnprivileged(d.path());
    restrict(d);
  };
}

// Root passes over ordinary permission bits, so a row about a refused write means something only
// as nobody. A kRoot row is passed over when the tests run without root.
enum class Who { kAsIs, kNobody, kRoot };

struct Row {
  const char* what;
  const char* program;
  Make make;
  std::vector<std::string> operands;  // acctconv: the configuration files; corvtext: TEXTFILE EXT
  // 0 when a run would complete, 1 for a stop or for damage, 3 when there is nothing left to
  // upgrade. A status of 1 with no stage is a directory the check objects to although a run would
  // go through to its end.
  int status;                   // the check's
  const char* stage;            // the stage of the stop, nullptr when a run completes
  // May be nullptr beside a stage: then only the stage is fixed here, and the message is still
  // held against what the run prints.
  const char* message;          // the stop's message
  const char* finding;          // a text the report holds, or nullptr
  int after;                    // the check's status after the run
  Who who = Who::kAsIs;         // kNobody: check and run as nobody; kRoot: a row only root can make
  // Locked once `make` has created the file, and released after the run, before the last check.
  const char* locked = nullptr;  // a file another program holds locked throughout
  // 0 means no file system is mounted and the row uses the plain scratch directory.
  std::size_t disk = 0;          // a file system of this many bytes of its own (root)
  std::size_t inodes = 0;        // and so many inodes
  const char* afterFinding = nullptr;  // a text the report after the run holds
  // Compared with whole answers, not searched for inside them.
  const char* answer = nullptr;        // an answer the check's run must have taken
};

// What a run's transcript shows once it has reached a stage of acctconv.
const char* StageMarker(std::string_view stage) {
  // A stage without a marker of its own gives an empty string. find() locates that at position 0
  // of any text, so the caller's "stage reached" test holds for it without a special case.
  if (stage == "indexes") return "Updating quick index files for the new formats.";
  if (stage == "scripts") return "Now we have to upgrade your SCRIPTS.DAT";
  if (stage == "configs") return "Now we have to upgrade your CONFIG files";
  return "";
}
const char* NextStage(std::string_view stage) {
  // The order in which acctconv goes through its stages. The last one, and any name not listed,
  // gives an empty string, which tells the caller that there is no later stage to rule out.
  if (stage == "numbering") return "indexes";
  if (stage == "indexes") return "scripts";
  if (stage == "scripts") return "configs";
  return "";
}

// Both table tests walk these rows and call `make` on a fresh directory each time, so a row must
// not rely on another. Rows about limits sit just past them: 32,768 member records against 32,767,
// and 2,427 names under one letter against 2,426. In the long script line "Long,1,2,3,4,5," is 15
// bytes, so 32,752 - 15 x's fill it to 32,752.
const Row kRows[] = {
    {"the sample installation", "acctconv", WriteSample, {"NODE1.CFG", "NODE2.CFG"}, 0, nullptr, nullptr,
     "ready: a run would complete", 3},
    {"no member file: the wrong directory", "acctconv", Bare({}), {}, 1, nullptr, nullptr,
     "nothing to upgrade here", 3},
    {"a blank last script line", "acctconv", Files({{"SCRIPTS.DAT", std::string(acctconv::testing::kOldScripts) + "\r\n"}}),
     {}, 1, "scripts", "Input past end of file", "a blank last line", 1},
    {"a last script cut short", "acctconv", Files({{"SCRIPTS.DAT", std::string(acctconv::testing::kOldScripts) + "Short,1,2\r\n"}}),
     {}, 1, "scripts", "Input past end of file", "cut short", 1},
    {"SCRIPTS.DAT with LF line ends", "acctconv",
     Files({{"SCRIPTS.DAT", "One,1,2,3,4,5,a\nTwo,1,2,3,4,5,b\nThree,1,2,3,4,5,c\n"}}), {}, 1, nullptr, nullptr,
     "unix2dos SCRIPTS.DAT", 1},
    {"SCRIPTS.DAT upgraded before, its backup the only old copy", "acctconv",
     Files({{"SCRIPTS.DAT", acctconv::testing::kNewScripts}, {"SCRIPTS.BAK", acctconv::testing::kOldScripts}}), {}, 1,
     nullptr, nullptr, "the only old copy", 3},
    {"an older SCRIPTS.BAK beside SCRIPTS.DAT not yet upgraded", "acctconv",
     Files({{"SCRIPTS.DAT", acctconv::testing::kOldScripts}, {"SCRIPTS.BAK", "Older,1,2,3,4,5,z\r\n"}}), {}, 0,
     nullptr, nullptr, "ready: a run would complete", 3},
    {"a configuration file name with a comma", "acctconv", Files({{"NODE1.CFG", kTwelveLines}}), {"NODE,1.CFG"}, 0,
     nullptr, nullptr, nullptr, 3},
    {"one configuration file named in two spellings", "acctconv", Files({{"NODE1.CFG", kTwelveLines}}),
     {"NODE1.CFG", ".\\NODE1.CFG"}, 1, "configs", "File already exists", "named twice", 1},
    {"a configuration file with a second spelling beside it", "acctconv",
     Files({{"NODE1.CFG", kTwelveLines}, {"node1.cfg", ""}}), {"NODE1.CFG"}, 1, "configs", "File already exists",
     "mv node1.cfg node1.cfg.old", 1},
    {"SCRIPTS.DAT with a second spelling beside it", "acctconv",
     Files({{"SCRIPTS.DAT", acctconv::testing::kOldScripts}, {"scripts.dat", ""}}), {}, 1, "scripts",
     "File already exists", "second spelling beside it (SCRIPTS.DAT, scripts.dat)", 1},
    {"one configuration file named as C: and as SUB\\..\\", "acctconv",
     [](const ScratchDir& d) {
       // Adams() returns a function, which is called at once on this directory. SUB has to exist
       // for SUB\..\NODE1.CFG to lead back to the same file as NODE1.CFG.
       Adams()(d);
       fs::create_directory(d / "SUB");
       d.Write("NODE1.CFG", kTwelveLines);
     },
     {"NODE1.CFG", "SUB\\..\\NODE1.CFG"}, 1, "configs", "File already exists", nullptr, 1},
    {"a configuration file of nine lines", "acctconv", Files({{"NODE1.CFG", acctconv::testing::Lines(1, 9)}}),
     {"NODE1.CFG"}, 1, "configs", "Input past end of file", "holds 9 lines", 1},
    {"a configuration file with LF line ends", "acctconv",
     Files({{"NODE1.CFG", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n"}}), {"NODE1.CFG"}, 1, "configs",
     "Input past end of file", "unix2dos NODE1.CFG", 1},
    {"a configuration file whose old lines after line 10 end in LF", "acctconv",
     Files({{"NODE1.CFG", acctconv::testing::Lines(1, 10) + "eleven\ntwelve\n"}}), {"NODE1.CFG"}, 0, nullptr,
     nullptr, nullptr, 3},
    {"a backup name that exists", "acctconv", Files({{"NODE1.CFG", kTwelveLines}, {"NODE1.BAK", "older\r\n"}}),
     {"NODE1.CFG"}, 1, "configs", "File already exists", "NODE1.BAK exists", 1},
    {"node1.conf: a backup name with two dots", "acctconv", Files({{"node1.conf", kTwelveLines}}), {"node1.conf"}, 1,
     "configs", "Bad file name", "mv node1.conf NODE1.CON", 1},
    {"a name of three characters", "acctconv", Files({{"ABC", kTwelveLines}}), {"ABC"}, 1, "configs",
     "Illegal function call", "fewer than four characters", 1},
    {"more than 32,767 members", "acctconv",
     Files({{"MAILLIST.DAT", std::string(32768 * acctconv::testing::kMemberLength, 'A')}}), {}, 1, "numbering",
     "Overflow", "32,768 records", 1},
    {"more than 2,426 members under one letter", "acctconv", Files({{"MAILLIST.DAT", MemberFile(Names(2427, "SMITH"))}}),
     {}, 1, "indexes", "Subscript out of range", "2,427 entries", 1},
    {"old entries counted toward the 2,426 of a letter", "acctconv",
     [](const ScratchDir& d) {
       // Neither half passes the limit alone: 2,000 old entries and 500 new members are each below
       // 2,426, but together they make 2,500.
       std::string old;
       for (int k = 1; k <= 2000; ++k) old += acctconv::testing::EntryBytes(k, "SMITH" + std::to_string(k));
       d.Write("MAILNDX.S", old);
       d.Write("MAILLIST.DAT", MemberFile(Names(500, "SMITH")));
     },
     {}, 1, "indexes", "Subscript out of range", "2,000 of them there before the run", 1},
    {"index files that hold old entries", "acctconv", Adams({{"MAILNDX.A", acctconv::testing::EntryBytes(1, "ADAMS")}}),
     {}, 1, nullptr, nullptr, "old entries listed twice", 1},
    {"an empty read-only index file with no member under its letter", "acctconv",
     ForNobody(Adams({{"MAILNDX.Q", ""}}), [](const ScratchDir& d) { fs::permissions(d / "MAILNDX.Q", kReadOnly); }),
     {}, 0, nullptr, nullptr, nullptr, 3, Who::kNobody},
    {"a four-character prefix in a partly numbered member file", "acctconv",
     Files({{"MAILLIST.DAT", Numbered(MemberFile({"ADAMS", "BAKER", "CARTER", "DAVIS"}), 1, 2, "ABCD")}}), {}, 0,
     nullptr, nullptr, nullptr, 3, Who::kAsIs, nullptr, 0, 0, nullptr, "ABCD"},
    {"restored file by file after a run: only the numbering stays", "acctconv",
     [](const ScratchDir& d) {
       // Puts back everything the run changed except MAILLIST.DAT, whose records keep the numbers
       // they were given.
       UpgradedSample(d);
       // fs::remove returns false for a name that is not there instead of throwing, so all 26
       // letters can be tried.
       for (char letter = 'A'; letter <= 'Z'; ++letter) fs::remove(d / acctconv::testing::IndexName(letter));
       fs::remove(d / "ACCOUNT.NUM");
       // Renaming replaces the upgraded file and frees the backup's name in one step. The freed
       // NODE1.BAK and NODE2.BAK matter, since a backup that already exists stops the
       // configuration stage.
       fs::rename(d / "SCRIPTS.BAK", d / "SCRIPTS.DAT");
       fs::rename(d / "NODE1.BAK", d / "NODE1.CFG");
       fs::rename(d / "NODE2.BAK", d / "NODE2.CFG");
     },
     {"NODE1.CFG", "NODE2.CFG"}, 0, nullptr, nullptr, nullptr, 3},
    {"an index file out of order after a complete run", "acctconv",
     [](const ScratchDir& d) {
       // The complete run leaves its backups behind, so a second run is expected to stop at the
       // configuration files, whatever the state of the index.
       UpgradedSample(d);
       const std::string index = d.Read("MAILNDX.A");
       // Swapping needs two whole entries of 27 bytes, and substr throws when it starts beyond the
       // end.
       ASSERT_GE(index.size(), 54u);
       // Bytes 27 to 53 go before bytes 0 to 26 and the rest follows unchanged. The file keeps its
       // size and its entries; just their order is wrong.
       d.Write("MAILNDX.A", index.substr(27, 27) + index.substr(0, 27) + index.substr(54));
     },
     {"NODE1.CFG", "NODE2.CFG"}, 1, "configs", "File already exists", nullptr, 1},
    {"an index file another program holds open", "acctconv", Adams({{"MAILNDX.B", ""}}), {}, 1, "indexes",
     "Permission denied", "fuser MAILNDX.B", 1, Who::kAsIs, "MAILNDX.B"},
    {"a FIFO in place of an index file", "acctconv",
     [](const ScratchDir& d) {
       Adams()(d);
       // Made after the member file, so that numbering passes and the index stage is the one that
       // meets it.
       ASSERT_EQ(::mkfifo((d / "MAILNDX.C").c_str(), 0644), 0);
     },
     {}, 1, "indexes", "Path/File access error", "MAILNDX.C is not a regular file", 1},
    {"a directory named MAILNDX.N before a missing configuration file", "acctconv",
     [](const ScratchDir& d) {
       Adams()(d);
       // There are two obstacles here, this directory and the missing NODE9.CFG. The expected stop
       // is the first in stage order, so indexes wins over configs.
       fs::create_directory(d / "MAILNDX.N");
     },
     {"NODE9.CFG"}, 1, "indexes", "Path/File access error", "MAILNDX.N is not a regular file", 1},
    {"a member file the run may not write", "acctconv",
     ForNobody(Adams(), [](const ScratchDir& d) { fs::permissions(d / "MAILLIST.DAT", kReadOnly); }), {}, 1,
     "numbering", "Path/File access error", "chmod u+w MAILLIST.DAT", 1, Who::kNobody},
    {"an unwritable member file of 32,768 records", "acctconv",
     ForNobody(Files({{"MAILLIST.DAT", std::string(32768 * acctconv::testing::kMemberLength, 'A')}}),
               [](const ScratchDir& d) { fs::permissions(d / "MAILLIST.DAT", kReadOnly); }),
     {}, 1, "numbering", "Path/File access error", nullptr, 1, Who::kNobody},
    {"a directory the run may not create files in", "acctconv",
     ForNobody(Adams(), [](const ScratchDir& d) {
       // Without write permission on the directory no file can be created or renamed in it, while
       // MAILLIST.DAT itself stays writable. The stop therefore concerns the directory and not the
       // member file.
       fs::permissions(d.path(), fs::perms::owner_write, fs::perm_options::remove);
     }),
     {}, 1, "numbering", "Path/File access error", "chmod u+w .", 1, Who::kNobody},
    {"a configuration file in a directory the run may not write", "acctconv",
     ForNobody(
         [](const ScratchDir& d) {
           Adams()(d);
           // Only SUB loses its write permission afterwards. The top directory stays writable, so
           // the earlier stages pass and the stop comes at the configuration file.
           fs::create_directory(d / "SUB");
           d.Write("SUB/NODE1.CFG", kTwelveLines);
         },
         [](const ScratchDir& d) { fs::permissions(d / "SUB", fs::perms::owner_write, fs::perm_options::remove); }),
     {"SUB\\NODE1.CFG"}, 1, "configs", nullptr, "chmod u+w SUB", 1, Who::kNobody},
    {"an append-only index file", "acctconv",
     [](const ScratchDir& d) {
       Adams({{"MAILNDX.A", ""}})(d);
       // Needs root and a file system that knows the attribute. Where either is lacking, the
       // exception below makes the tests pass over the row instead of failing it.
       const std::string command = "chattr +a " + (d / "MAILNDX.A").string() + " 2>/dev/null";
       if (std::system(command.c_str()) != 0) throw std::runtime_error("no chattr here");
     },
     {}, 1, "indexes", nullptr, "chattr -a MAILNDX.A", 1, Who::kRoot},
    {"too few free inodes for the backups", "acctconv",
     Files({{"MAILLIST.DAT", MemberFile({"ADAMS"})}, {"NODE1.CFG", kTwelveLines}, {"NODE2.CFG", kTwelveLines}}),
     {"NODE1.CFG", "NODE2.CFG"}, 1, "configs", "Disk full", "inode", 1, Who::kRoot, nullptr, 1 << 20, 34},
    {"a script line of 32,752 bytes", "acctconv",
     Files({{"SCRIPTS.DAT", "Long,1,2,3,4,5," + std::string(32752 - 15, 'x') + "\r\n"}}), {}, 0, nullptr, nullptr,
     nullptr, 3},

    {"three lines", "corvtext", Bare({{"IN.TXT", "one\r\ntwo\r\nthree\r\n"}}), {"in.txt", "doc"}, 0, nullptr,
     nullptr, "records 1 to 3", 0},
    {"three lines over ten records: counts never negative", "corvtext",
     Bare({{"IN.TXT", "one\r\ntwo\r\nthree"}, {"CORVTEXT.DOC", std::string(800, 'r')}}), {"IN.TXT", "DOC"}, 0,
     nullptr, nullptr, "the 7 records after them stay as they are", 0},
    {"lines longer than 75 bytes", "corvtext", Bare({{"IN.TXT", std::string(80, 'x') + "\r\nshort\r\n"}}),
     {"IN.TXT", "DOC"}, 0, nullptr, nullptr, "1 line longer than 75 bytes", 0},
    {"an empty text", "corvtext", Bare({{"IN.TXT", ""}}), {"IN.TXT", "DOC"}, 1, "records",
     "Input past end of file", "writes no record", 1},
    {"an extension of four letters", "corvtext",
     Bare({{"IN.TXT", "one\r\n"}, {"CORVTEXT.DOC", std::string(160, 'r')}}), {"IN.TXT", "docx"}, 0, nullptr,
     nullptr, "CORVTEXT.DOC", 0},
    {"the output in another case", "corvtext", Bare({{"IN.TXT", "one\r\n"}, {"corvtext.doc", std::string(80, 'r')}}),
     {"IN.TXT", "doc"}, 0, nullptr, nullptr, "corvtext.doc", 0},
    {"a missing text", "corvtext", Bare({}), {"IN.TXT", "DOC"}, 1, "files", "File not found", "there is no IN.TXT",
     1},
    {"a read-only output and a missing text", "corvtext",
     ForNobody(Bare({{"CORVTEXT.DOC", ""}}), [](const ScratchDir& d) { fs::permissions(d / "CORVTEXT.DOC", kReadOnly); }),
     {"IN.TXT", "DOC"}, 1, "files", "File not found", "there is no IN.TXT", 1, Who::kNobody},
    {"100,000 lines on a file system of 1 MB", "corvtext",
     [](const ScratchDir& d) {
       std::string text;
       // Six bytes a line make a text of 600,000 bytes, which fits on the file system of
       // 1,048,576. The 80-byte records made from it would take 8,000,000, so the space runs out
       // while records are being written.
       for (int k = 0; k < 100000; ++k) text += "line\r\n";
       d.Write("IN.TXT", text);
     },
     {"IN.TXT", "DOC"}, 1, "records", "Disk full", "free space", 1, Who::kRoot, nullptr, 1 << 20},
};

TEST(CheckTable, TheCheckSaysWhatTheRunThenDoes) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    if (row.who == Who::kRoot && ::geteuid() != 0) continue;
    const bool nobody = row.who == Who::kNobody;
    // Declared before the disk and the lock, so it is destroyed after them: neither outlives the
    // directory it works on.
    ScratchDir dir;
    std::optional<SmallDisk> disk;
    if (row.disk != 0) {
      // Has to come before `make`: files written first would be hidden beneath the mount.
      disk.emplace(dir.path(), row.disk, row.inodes);
      if (!disk->mounted()) {
        std::cerr << row.what << ": skipped, cannot mount a file system: " << std::strerror(errno) << "\n";
        continue;
      }
    }
    try {
      row.make(dir);
    } catch (const std::exception& e) {
      std::cerr << row.what << ": skipped, " << e.what() << "\n";
      continue;
    }
    const std::vector<std::string>& operands = row.operands;
    std::unique_ptr<corvane::testing::LockInOtherProcess> lock;
    if (row.locked) {
      // Taken after `make`, because the file must exist, and held by another process, as a program
      // that has the file open would hold it.
      lock = std::make_unique<corvane::testing::LockInOtherProcess>(dir / row.locked, LOCK_SH);
      ASSERT_TRUE(lock->held());
    }

    // The check: its findings, and its report as the program prints it.
    const auto before = Snapshot(dir.path());
    // The check is made twice between the two snapshots, once through its functions for the
    // structured findings and once through the program for its printed report. One comparison then
    // shows that neither changed anything.
    const Found found = CheckInChild(row.program, dir.path(), operands, nobody);
    std::vector<std::string> arguments = {"--check"};
    arguments.insert(arguments.end(), operands.begin(), operands.end());
    const RunResult check = Execute(row.program, dir.path(), std::nullopt, arguments, nobody);
    // Comparing names and not whole maps keeps a failure readable, since the maps hold the files'
    // bytes.
    EXPECT_EQ(Changed(before, Snapshot(dir.path())), "") << "the check changed the directory";
    EXPECT_EQ(check.status, row.status) << check.out;
    EXPECT_EQ(found.status, check.status);
    EXPECT_EQ(check.err, "");
    const std::string first = check.out.substr(0, check.out.find('\n'));
    EXPECT_EQ(first, found.verdict);
    EXPECT_LE(first.size(), 80u) << first;
    // Entered when something follows the first line. The final newline is cut off and the text
    // after the last remaining one taken: "V\na\nV\n" becomes "V\na\nV", whose last line is V. A
    // report of one line, "V\n", passes by.
    if (check.out.find('\n') + 1 < check.out.size()) {
      // The verdict again, as the last line.
      const std::string body = check.out.substr(0, check.out.size() - 1);
      EXPECT_EQ(body.substr(body.rfind('\n') + 1), first) << check.out;
    }
    if (row.finding) {
      EXPECT_NE(check.out.find(row.finding), std::string::npos) << check.out;
    }
    // This is how a range over no records would read; the row with an empty text is the one that
    // could produce it.
    EXPECT_EQ(check.out.find("records 1 to 0"), std::string::npos) << check.out;
    if (row.stage) {
      EXPECT_EQ(found.stopStage, row.stage) << check.out;
      if (row.message) {
        EXPECT_EQ(found.stopMessage, row.message) << check.out;
      }
    } else {
      // Holds for rows of status 1 as well: damage without a stop must not be reported as a stop.
      EXPECT_EQ(found.stopStage, "") << check.out;
    }

    if (row.answer) {
      EXPECT_NE(std::find(found.answers.begin(), found.answers.end(), row.answer), found.answers.end());
    }

    // The run with the answers the check's run took.
    std::string answers;
    // Each answer gets its own line end, so an empty answer becomes an empty line and still
    // reaches its question.
    for (const std::string& answer : found.answers) answers += answer + "\n";
    // The run gets no arguments. File names reach it as answers, in the order the check's own run
    // took them.
    const RunResult run = Execute(row.program, dir.path(), answers, {}, nobody);
    const std::string module = row.program == std::string("corvtext") ? "CORVTEXT" : "ACCTCONV";
    if (!found.stopStage.empty()) {
      // From here the run is held against what the check found, not against the row, so the two
      // have to agree even where the row leaves the message open.
      EXPECT_EQ(run.status, 255) << run.out;
      EXPECT_NE(run.out.find(found.stopMessage + " in module " + module), std::string::npos) << run.out;
      if (module == "ACCTCONV") {
        // Being in the right stage takes two tests. For a stop in indexes the transcript must show
        // the quick index line and must not show the SCRIPTS.DAT line that follows it.
        EXPECT_NE(run.out.find(StageMarker(found.stopStage)), std::string::npos) << run.out;
        // An empty name means that there is no later stage. Searching for an empty marker would
        // succeed at position 0 and fail the expectation below.
        if (*NextStage(found.stopStage) != '\0') {
          EXPECT_EQ(run.out.find(StageMarker(NextStage(found.stopStage))), std::string::npos) << run.out;
        }
      }
    } else {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.out.find(" in module "), std::string::npos) << run.out;
    }

    // The last check should judge the files as the run left them, not the lock.
    lock.reset();
    const RunResult after = Execute(row.program, dir.path(), std::nullopt, arguments, nobody);
    EXPECT_EQ(after.status, row.after) << after.out;
    if (row.afterFinding) {
      EXPECT_NE(after.out.find(row.afterFinding), std::string::npos) << after.out;
    }
    if (after.status != 0) {
      EXPECT_EQ(after.out.find("a run would complete"), std::string::npos) << after.out;
    }
  }
}

// The unattended options over the same table: the check's JSON document,
// read by python3's json module, says what its report says; the check with
// the answers its own run took, given as a file (--answers), says the same;
// and acctconv --checked with that file changes nothing where the check
// finds a stop or damage (status 1), and otherwise ends 0 exactly where the
// check after a run says the upgrade is complete.
TEST(CheckTable, UnattendedOverEveryRow) {
  // `command -v` is built into the shell, so it has to go through /bin/sh. Without python3 the
  // JSON is not parsed, but its exit status and everything after it are still tested.
  const bool python = corvane::testing::RunExecutable("/bin/sh", fs::current_path(), std::nullopt,
                                                      {"-c", "command -v python3"}).status == 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    if (row.who == Who::kRoot && ::geteuid() != 0) continue;
    const bool nobody = row.who == Who::kNobody;
    // The answers file goes into a directory of its own, since writing it beside the installation
    // would change the snapshot.
    ScratchDir dir, elsewhere;
    std::optional<SmallDisk> disk;
    if (row.disk != 0) {
      disk.emplace(dir.path(), row.disk, row.inodes);
      if (!disk->mounted()) continue;
    }
    try {
      row.make(dir);
    } catch (const std::exception&) {
      continue;
    }
    std::unique_ptr<corvane::testing::LockInOtherProcess> lock;
    if (row.locked) lock = std::make_unique<corvane::testing::LockInOtherProcess>(dir / row.locked, LOCK_SH);
    const auto before = Snapshot(dir.path());
    const Found found = CheckInChild(row.program, dir.path(), row.operands, nobody);
    std::string answers;
    // These lines end in CR LF, while the test above feeds the run plain LF. The expectations on
    // `given` below then also require that the CR does not become part of an answer.
    for (const std::string& answer : found.answers) answers += answer + "\r\n";
    elsewhere.Write("answers", answers);
    // The program runs as nobody in these rows and must be able to open the answers file.
    if (nobody) corvane::testing::GiveToUnprivileged(elsewhere.path());
    const std::string file = (elsewhere / "answers").string();

    std::vector<std::string> json = {"--check", "--json"};
    json.insert(json.end(), row.operands.begin(), row.operands.end());
    const RunResult document = Execute(row.program, dir.path(), std::nullopt, json, nobody);
    EXPECT_EQ(document.status, row.status);
    if (python) {
      // The script prints the status on the first line and then one line "severity|message" for
      // each finding. It runs in the other directory, so nothing it does can touch the
      // installation.
      const RunResult read = corvane::testing::RunExecutable(
          "/bin/sh", elsewhere.path(), document.out,
          {"-c", "python3 -c 'import json,sys; d=json.load(sys.stdin); print(d[\"status\"]); "
                 "[print(f[\"severity\"], f[\"message\"], sep=\"|\") for f in d[\"findings\"]]'"});
      // json.load raises on malformed input and python3 then ends with a status other than 0, so
      // this line is the test of the syntax.
      ASSERT_EQ(read.status, 0) << read.err << document.out;
      EXPECT_EQ(read.out.substr(0, read.out.find('\n')), std::to_string(row.status)) << read.out;
      if (row.stage && row.message) {
        // The line end belongs to the searched text: "stop|Disk full" must be the whole message
        // and not the start of a longer one.
        EXPECT_NE(read.out.find(std::string("stop|") + row.message + "\n"), std::string::npos) << read.out;
      }
    }
    // No operands are given here: what a run would be told comes from the file alone, and the
    // verdict must still match.
    const RunResult given =
        Execute(row.program, dir.path(), std::nullopt, {"--check", "--answers", file}, nobody);
    EXPECT_EQ(given.status, row.status) << given.out;
    EXPECT_EQ(given.out.substr(0, given.out.find('\n')), found.verdict) << given.out;
    // One comparison covers the three checks made since `before`: in the child, with --json and
    // with --answers.
    EXPECT_EQ(Snapshot(dir.path()), before) << "a check changed the directory";

    // What follows tests --checked, which is tried on acctconv only.
    if (row.program != std::string("acctconv")) continue;
    const RunResult checked = Execute("acctconv", dir.path(), std::nullopt, {"--checked", "--answers", file}, nobody);
    // Covers the rows without a stage as well: a run would go through there, yet --checked must
    // refuse and leave each byte and time alone.
    if (row.status != 0) {
      EXPECT_EQ(checked.status, 1) << checked.out;
      EXPECT_EQ(Snapshot(dir.path()), before) << "--checked changed the directory";
    } else {
      EXPECT_EQ(checked.status, row.after == 3 ? 0 : 1) << checked.out;
    }
  }
}

// A complete run that declined the numbering or the scripts is complete:
// the files show those answers.
TEST(CheckTable, ACompleteRunThatDeclinedAStageIsComplete) {
  // In the first case the numbering is accepted and CV given, then n declines the scripts, so no
  // script answers follow. In the second, n declines the numbering, no prefix is asked for, and y
  // is followed by the sixteen script answers.
  const struct {
    const char* what;
    const char* answers;
  } cases[] = {
      {"the scripts declined", "\nCV\nn\n\nNODE1.CFG\nNODE2.CFG\n\n"},
      {"the numbering declined", "n\ny\n10\n20\n30\n40\n10\n20\n30\n40\n10\n20\n30\n40\n10\n20\n30\n40\n"
                                 "\nNODE1.CFG\nNODE2.CFG\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteSample(dir);
    const RunResult run = acctconv::testing::RunUpgrade(dir, c.answers);
    ASSERT_EQ(run.status, 0) << run.out;
    const RunResult after = Execute("acctconv", dir.path(), std::nullopt, {"--check", "NODE1.CFG", "NODE2.CFG"}, false);
    EXPECT_EQ(after.status, kCheckComplete) << after.out;
  }
}

// Answers given as a stream of lines (an answers file) are the ones the
// check's run takes: the check says what a run with them does.
TEST(CheckTable, TheCheckTakesTheAnswersItIsGiven) {
  // The second case accepts the numbering and ends at the prefix; the check afterwards still says
  // that a run would complete. The third names a missing second file, so its run stops after it
  // has begun on the configuration files, and the check afterwards gives 1.
  const struct {
    const char* what;
    const char* answers;
    int status;             // the check's
    const char* message;    // the stop's, or nullptr
    int after;              // the check's, with its typical answers, after the run
  } cases[] = {
      {"no script upgrade", "\nCV\nn\n\nNODE1.CFG\nNODE2.CFG\n\n", 0, nullptr, 3},
      {"answers that run out at the prefix", "\n", 1, "Input past end of file", 0},
      {"a second configuration file that is not there", "\nCV\nn\n\nNODE1.CFG\nNODE9.CFG\n", 1, "File not found", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteSample(dir);
    // The operands name NODE2.CFG while the third case answers NODE9.CFG. The stop expected there
    // shows that the given answers count and not the operands.
    const Found found = CheckInChild("acctconv", dir.path(), {"NODE1.CFG", "NODE2.CFG"}, false, {}, std::string(c.answers));
    EXPECT_EQ(found.status, c.status) << found.verdict;
    EXPECT_EQ(found.stopMessage, c.message ? c.message : "") << found.verdict;
    std::string taken;
    for (const std::string& answer : found.answers) taken += answer + "\n";
    // rfind with position 0 looks at the very start only, so this asks whether `taken` is a
    // prefix. The check may stop before it has used all the answers, but it may not skip, reorder
    // or invent one.
    EXPECT_EQ(std::string(c.answers).rfind(taken, 0), 0u) << taken;
    // The run is given the full text, not just the part taken, so it would show if it read further
    // than the check said.
    const RunResult run = acctconv::testing::RunUpgrade(dir, c.answers);
    if (c.message) {
      EXPECT_NE(run.out.find(std::string(c.message) + " in module ACCTCONV"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, 0) << run.out;
    }
    const RunResult after = Execute("acctconv", dir.path(), std::nullopt, {"--check", "NODE1.CFG", "NODE2.CFG"}, false);
    EXPECT_EQ(after.status, c.after) << after.out;
  }
}

// A read the check cannot make is status 255, and never "a run would
// complete".
TEST(CheckTable, ACheckThatCannotReadIs255) {
  ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"ADAMS", "BAKER"}));
  for (const char* program : {"acctconv", "corvtext"}) {
    SCOPED_TRACE(program);
    // Both programs share the directory. The text is added only for corvtext, which is checked
    // second.
    if (program == std::string("corvtext")) dir.Write("IN.TXT", "one\r\ntwo\r\n");
    const Found found = CheckInChild(program, dir.path(), program == std::string("corvtext")
                                         ? std::vector<std::string>{"IN.TXT", "DOC"} : std::vector<std::string>{},
                                     false, [] {
                                       // Both kinds of read are made to fail with EIO, so the test
                                       // does not depend on which of them a check uses. The plan
                                       // is made in the child, so the parent's reads and the next
                                       // program's check start without it.
                                       hostio::PlanFault(hostio::Call::kPread, 1, EIO, true);
                                       hostio::PlanFault(hostio::Call::kRead, 1, EIO, true);
                                     });
    EXPECT_EQ(found.status, kCheckUnreadable) << found.verdict;
    // The wording is tested beside the status, so that a failed read cannot pass for a finding
    // about the files.
    EXPECT_NE(found.verdict.find("could not read"), std::string::npos) << found.verdict;
    EXPECT_EQ(found.verdict.find("a run would complete"), std::string::npos) << found.verdict;
  }
}

}  // namespace
}  // namespace corvane::faults
