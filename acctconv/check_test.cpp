// acctconv --check against the run itself: installations, one per stop and
// warning, each checked and then upgraded with the answers the check
// assumes. The check's status, stage and message must be what the run then
// does, and the check must leave the directory exactly as it was.
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

#include "acctconv/check.h"
#include "common/files/fault_plan.h"
#include "common/files/hostio.h"
#include "common/testing/installation_fixture.h"
#include "common/testing/locks.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/upgrade_fixture.h"

namespace corvane::acctconv {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScratchDir;
using testing::MemberFile;
using testing::RunResult;

// Every entry of a directory: its bytes, mode, owner and times to the
// nanosecond.
struct Snapshot {
  struct File {
    std::string bytes;
    mode_t mode;
    uid_t owner;
    timespec modified;
    timespec changed;
    bool operator==(const File& o) const {
      return bytes == o.bytes && mode == o.mode && owner == o.owner &&
             modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
             changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
  };
  std::map<std::string, File> files;
  timespec directoryModified{};
  bool operator==(const Snapshot& o) const {
    return files == o.files && directoryModified.tv_sec == o.directoryModified.tv_sec &&
           directoryModified.tv_nsec == o.directoryModified.tv_nsec;
  }
};

Snapshot Take(const ScratchDir& dir) {
  Snapshot snapshot;
  struct stat status;
  ::stat(dir.path().c_str(), &status);
  snapshot.directoryModified = status.st_mtim;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ::lstat(entry.path().c_str(), &status);
    const std::string name = entry.path().filename().string();
    snapshot.files[name] = {S_ISREG(status.st_mode) ? dir.Read(name) : "", status.st_mode, status.st_uid,
                            status.st_mtim, status.st_ctim};
  }
  return snapshot;
}

RunResult RunAcctconv(const ScratchDir& dir, std::optional<std::string_view> input,
                     const std::vector<std::string>& arguments, bool unprivileged) {
  const fs::path program = corvane::testing::ProgramPath("acctconv");
  if (!unprivileged) return corvane::testing::RunExecutable(program, dir.path(), input, arguments);
  std::optional<RunResult> run = corvane::testing::RunUnprivileged(program, dir.path(), input, arguments);
  if (!run) throw std::runtime_error("cannot run as nobody");
  return *run;
}

RunResult Check(const ScratchDir& dir, const std::vector<std::string>& configs, bool unprivileged = false) {
  std::vector<std::string> arguments = {"--check"};
  arguments.insert(arguments.end(), configs.begin(), configs.end());
  return RunAcctconv(dir, std::nullopt, arguments, unprivileged);
}

// The answers the check assumes: number the members (no prefix), upgrade
// the scripts (four answers for each of `scripts`), the display path by
// Enter, the configuration files, then Enter.
std::string AssumedAnswers(int scripts, const std::vector<std::string>& configs) {
  std::string answers = "\n\ny\n";
  for (int s = 0; s < scripts; ++s) answers += "10\n-1\n0\n-1\n";
  answers += "\n";
  for (const std::string& config : configs) answers += config + "\n";
  return answers + "\n";
}

// What a run's transcript shows once it has reached a stage.
const char* StageMarker(const std::string& stage) {
  if (stage == "indexes") return "Creating New Index Files";
  if (stage == "scripts") return "Do you wish to do the upgrade?";
  if (stage == "configs") return "Now we have to upgrade your CONFIG files";
  return "";
}
const char* NextStage(const std::string& stage) {
  if (stage == "numbering") return "indexes";
  if (stage == "indexes") return "scripts";
  if (stage == "scripts") return "configs";
  return "";
}

std::string Sample(const char* name) {
  return corvane::testing::ReadFileBytes(fs::path(CORVANE_ACCTCONV_SAMPLE) / name);
}

void WriteSample(const ScratchDir& dir) {
  for (const char* name : {"MAILLIST.DAT", "SCRIPTS.DAT", "NODE1.CFG", "NODE2.CFG"}) {
    dir.Write(name, Sample(name));
  }
}

// `count` names spread over the letters, A1, B2, ..., Z26, A27, ...
std::vector<std::string> SpreadNames(int count) {
  std::vector<std::string> names;
  for (int k = 1; k <= count; ++k) names.push_back(static_cast<char>('A' + (k - 1) % 26) + std::to_string(k));
  return names;
}

std::vector<std::string> Names(int count, const std::string& stem) {
  std::vector<std::string> names;
  for (int k = 1; k <= count; ++k) names.push_back(stem + std::to_string(k));
  return names;
}

struct Installation {
  const char* what;
  std::function<void(const ScratchDir&)> make;
  std::vector<std::string> configs;
  int scripts;               // real scripts a run asks about
  int checkStatus;           // 0, 1 or 3
  const char* stopStage;     // the stage the check says a run stops in; nullptr for none
  const char* message;       // the run's message, as the check quotes it
  const char* finding;       // a text the report holds
  int afterStatus;           // the check's status after the run
  // A lock another program holds during the check and the run.
  const char* locked = nullptr;
  bool asRootOnly = false;  // the case shows only in a run as root
  bool unprivileged = false;  // check and run as nobody, so that permission bits refuse
  // The directory on a file system of its own of this many bytes (tmpfs,
  // mounted by root); 0 for none.
  std::size_t disk = 0;
};

// A small file system mounted over a directory for as long as it lives.
class SmallDisk {
 public:
  SmallDisk(const fs::path& directory, std::size_t bytes) : directory_(directory) {
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", directory.c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path directory_;
  bool mounted_ = false;
};

using Make = std::function<void(const ScratchDir&)>;

// Writes these files, name and bytes.
Make Files(std::vector<std::pair<std::string, std::string>> files) {
  return [files](const ScratchDir& d) {
    for (const auto& [name, bytes] : files) d.Write(name, bytes);
  };
}

// One member, ADAMS, and these files besides.
Make Adams(std::vector<std::pair<std::string, std::string>> files = {}) {
  files.emplace_back("MAILLIST.DAT", MemberFile({"ADAMS"}));
  return Files(files);
}

// Hands the directory to nobody, then `restrict` takes a permission away.
Make ForNobody(std::function<void(const ScratchDir&)> restrict) {
  return [restrict](const ScratchDir& d) {
    Adams()(d);
    corvane::testing::GiveToUnprivileged(d.path());
    restrict(d);
  };
}

const fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
const std::string kTwelveLines = testing::Lines(1, 12);

const Installation kInstallations[] = {
    {"the sample installation", WriteSample, {"NODE1.CFG", "NODE2.CFG"}, 4, 0, nullptr, nullptr,
     "NODE1.CFG: 14 lines; the new line 11", 3},
    {"no member file: the wrong directory", Files({}), {}, 0, 0, nullptr, nullptr, "MAILLIST.DAT: not found",
     3},
    {"a partial member record", Files({{"MAILLIST.DAT", MemberFile({"ADAMS", "BAKER"}) + "partial"}}), {}, 0,
     0, nullptr, nullptr, "partial record of 7 bytes", 3},
    {"more than 32,767 members", Files({{"MAILLIST.DAT", std::string(32768 * testing::kMemberLength, 'A')}}),
     {}, 0, 1, "numbering", "Overflow", "more than the 32,767", 1},
    {"SCRIPTS.DAT ending in a blank line", Files({{"SCRIPTS.DAT", std::string(testing::kOldScripts) + "\r\n"}}),
     {}, 1, 1, "scripts", "Input past end of file", "an empty line at the end", 1},
    {"SCRIPTS.DAT upgraded before",
     Files({{"SCRIPTS.DAT", testing::kNewScripts}, {"SCRIPTS.BAK", testing::kOldScripts}}), {}, 1, 1, nullptr,
     nullptr, "DAMAGE: upgraded: SCRIPTS.DAT holds the scripts", 3},
    {"SCRIPTS.DAT upgraded before, its backup gone", Files({{"SCRIPTS.DAT", testing::kNewScripts}}), {}, 1, 0,
     nullptr, nullptr, "warning: SCRIPTS.DAT may be upgraded already", 3},
    {"index files that hold entries", Adams({{"MAILNDX.A", testing::EntryBytes(1, "ADAMS")}}), {}, 0, 1,
     nullptr, nullptr, "DAMAGE: MAILNDX.A to MAILNDX.Z hold 1 entry now", 1},
    {"more than 2,426 entries under one letter", Files({{"MAILLIST.DAT", MemberFile(Names(2427, "SMITH"))}}),
     {}, 0, 1, "indexes", "Subscript out of range", "2,427 members under S", 1},
    {"a configuration file of nine lines", Files({{"NODE1.CFG", testing::Lines(1, 9)}}), {"NODE1.CFG"}, 0, 1,
     "configs", "Input past end of file", "9 lines, fewer than the ten", 1},
    {"a configuration file with LF line ends", Files({{"NODE1.CFG", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n"}}),
     {"NODE1.CFG"}, 0, 1, "configs", "Input past end of file", "its lines end in LF alone", 1},
    {"a configuration file of exactly ten lines", Files({{"NODE1.CFG", testing::Lines(1, 10)}}),
     {"NODE1.CFG"}, 0, 0, nullptr, nullptr, "10 lines; the new line 11", 3},
    {"node1.conf: a backup name with two dots", Files({{"node1.conf", kTwelveLines}}), {"node1.conf"}, 0, 1,
     "configs", "Bad file name", "node1..BAK", 1},
    {"a name of three characters", Files({{"ABC", kTwelveLines}}), {"ABC"}, 0, 1, "configs",
     "Illegal function call", "fewer than four characters", 1},
    {"a name of four characters", Files({{"ABCD", kTwelveLines}}), {"ABCD"}, 0, 0, nullptr, nullptr,
     "the backup name .BAK, a hidden file", 3},
    {"a backup name that exists", Files({{"NODE1.CFG", kTwelveLines}, {"NODE1.BAK", "older\r\n"}}),
     {"NODE1.CFG"}, 0, 1, "configs", "File already exists", "its backup name NODE1.BAK exists", 1},
    {"a configuration file named twice", Files({{"NODE1.CFG", kTwelveLines}}), {"NODE1.CFG", "node1.cfg"}, 0,
     1, "configs", "File already exists", "named twice", 3},
    {"a configuration file that is not there", Files({}), {"NODE9.CFG"}, 0, 1, "configs", "File not found",
     "there is no such file", 1},
    {"an index file another program holds open", Adams({{"MAILNDX.B", ""}}), {}, 0, 1, "indexes",
     "Permission denied", "holds it locked", 1, "MAILNDX.B"},
    {"the door holding the member file open, shared", Adams(), {}, 0, 0, nullptr, nullptr,
     "MAILLIST.DAT: 1 member;", 3, "MAILLIST.DAT"},
    {"an index file in two spellings", Adams({{"MAILNDX.A", ""}, {"mailndx.a", ""}}), {}, 0, 0, nullptr,
     nullptr, "MAILNDX.A exists in 2 spellings; a run uses MAILNDX.A", 3},
    {"an index file that is another user's link to root's file",
     [](const ScratchDir& d) {
       Adams({{"ROOTS", "root's own\n"}})(d);
       fs::create_symlink("ROOTS", d / "MAILNDX.A");
       ASSERT_EQ(::lchown((d / "MAILNDX.A").c_str(), 65534, 65534), 0);
     },
     {}, 0, 1, "indexes", "Path/File access error", "STOP MAILNDX.A", 1, nullptr, true},
    {"a member file the run may not write",
     ForNobody([](const ScratchDir& d) { fs::permissions(d / "MAILLIST.DAT", kReadOnly); }), {}, 0, 1,
     "numbering", "Path/File access error", "a run must write it, and may not", 1, nullptr, false, true},
    {"a directory the run may not create files in",
     ForNobody([](const ScratchDir& d) {
       fs::permissions(d.path(), fs::perms::owner_write, fs::perm_options::remove);
     }),
     {}, 0, 1, "numbering", "Path/File access error", "creates and renames files in this directory", 1,
     nullptr, false, true},
    // 1,000 members take 160,000 bytes; the 26 index files a block each of
    // what is left.
    {"a disk too small for the index files", Files({{"MAILLIST.DAT", MemberFile(SpreadNames(1000))}}), {}, 0,
     1, "indexes", "Disk full", "are free", 1, nullptr, true, false, 192 * 1024},
};

TEST(Check, PredictsWhatTheRunThenDoesAndChangesNothing) {
  for (const Installation& c : kInstallations) {
    SCOPED_TRACE(c.what);
    if (c.asRootOnly && ::geteuid() != 0) continue;
    ScratchDir dir;
    std::optional<SmallDisk> disk;
    if (c.disk != 0) {
      disk.emplace(dir.path(), c.disk);
      if (!disk->mounted()) {
        // A machine that lets no one mount (a container) cannot show it.
        std::cerr << "skipped, cannot mount a file system of " << c.disk
                  << " bytes: " << std::strerror(errno) << "\n";
        continue;
      }
    }
    c.make(dir);
    std::unique_ptr<corvane::testing::LockInOtherProcess> lock;
    if (c.locked) {
      lock = std::make_unique<corvane::testing::LockInOtherProcess>(dir / c.locked, LOCK_SH);
      ASSERT_TRUE(lock->held());
    }

    const Snapshot before = Take(dir);
    const RunResult check = Check(dir, c.configs, c.unprivileged);
    EXPECT_EQ(Take(dir), before) << "the check changed the directory";
    EXPECT_EQ(check.status, c.checkStatus) << check.out << check.err;
    EXPECT_EQ(check.err, "");
    const std::string state = check.out.substr(0, check.out.find('\n'));
    EXPECT_NE(check.out.find(c.finding), std::string::npos) << check.out;
    if (c.stopStage) {
      const std::string stop = std::string("a run would stop in the ") + c.stopStage + " stage";
      EXPECT_NE(state.find(stop), std::string::npos) << state;
      EXPECT_NE(state.find(std::string("\"") + c.message + "\""), std::string::npos) << state;
    } else if (c.checkStatus == 0) {
      EXPECT_EQ(state, "state: not upgraded; a run would complete");
    }

    const RunResult run = RunAcctconv(dir, AssumedAnswers(c.scripts, c.configs), {}, c.unprivileged);
    if (c.stopStage) {
      // The run stops with that message, in that stage.
      EXPECT_EQ(run.status, 255) << run.out;
      EXPECT_NE(run.out.find(std::string(c.message) + " in module ACCTCONV"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(StageMarker(c.stopStage)), std::string::npos) << run.out;
      if (*NextStage(c.stopStage) != '\0') {
        EXPECT_EQ(run.out.find(StageMarker(NextStage(c.stopStage))), std::string::npos) << run.out;
      }
    } else {
      // The run completes: its last question answered by Enter.
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("What is the "), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find(" in module ACCTCONV"), std::string::npos) << run.out;
    }

    lock.reset();
    const RunResult after = Check(dir, c.configs, c.unprivileged);
    EXPECT_EQ(after.status, c.afterStatus) << after.out;
  }
}

// The answers less their last `count` lines: they run out that many
// questions before the end.
std::string Before(const std::string& answers, std::size_t count) {
  return answers.substr(0, answers.size() - count);
}

// A run broken at each question is reported as partly done up to there.
TEST(Check, TellsWhereABrokenRunStopped) {
  const struct {
    const char* where;
    std::string answers;  // the answers given before they run out
    int status;
    const char* state;  // the report's first line begins so
  } cases[] = {
      {"at the continue question", "", 0, "state: not upgraded"},
      {"at the script question", "\nCV\n", 1,
       "state: partly upgraded: done: numbering and indexes; not done: scripts, NODE1.CFG and NODE2.CFG"},
      {"at the second script", "\nCV\ny\n10\n-1\n0\n-1\n", 1,
       "state: partly upgraded: done: numbering and indexes; stopped half-way: scripts; not done: NODE1.CFG "
       "and NODE2.CFG"},
      {"at the display path question", Before(AssumedAnswers(4, {}), 2), 1,
       "state: partly upgraded: done: numbering, indexes and scripts; not done: NODE1.CFG and NODE2.CFG"},
      {"at the second configuration file", Before(AssumedAnswers(4, {"NODE1.CFG"}), 1), 1,
       "state: partly upgraded: done: numbering, indexes, scripts and NODE1.CFG; not done: NODE2.CFG"},
      {"nowhere: the whole run", AssumedAnswers(4, {"NODE1.CFG", "NODE2.CFG"}), 3, "state: upgraded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ScratchDir dir;
    WriteSample(dir);
    testing::RunUpgrade(dir, c.answers);
    const RunResult check = Check(dir, {"NODE1.CFG", "NODE2.CFG"});
    EXPECT_EQ(check.status, c.status) << check.out;
    EXPECT_EQ(check.out.rfind(c.state, 0), 0u) << check.out;
  }
}

// A read the check cannot make ends it with status 255 and the message;
// a read that a run would meet the same way (an open refused) is a stop.
TEST(Check, AReadThatFailsIsStatus255WithItsMessage) {
  ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"ADAMS", "BAKER"}));
  corvane::testing::InDirectory in(dir.path());
  hostio::PlanFault(hostio::Call::kPread, 2, EIO);
  const CheckOutcome outcome = CheckInstallation({});
  hostio::ClearFaults();
  EXPECT_EQ(outcome.status, kCheckUnreadable) << outcome.text;
  EXPECT_NE(outcome.text.find("check: could not read the files: Device I/O error\n"), std::string::npos)
      << outcome.text;
  EXPECT_FALSE(hostio::ReadOnly());  // the mode ends with the check

  hostio::PlanFault(hostio::Call::kOpen, 1, EACCES);
  const CheckOutcome refused = CheckInstallation({});
  hostio::ClearFaults();
  EXPECT_EQ(refused.status, kCheckTrouble) << refused.text;
  EXPECT_NE(refused.text.find("numbering: STOP MAILLIST.DAT: \"Path/File access error\""), std::string::npos)
      << refused.text;
}

}  // namespace
}  // namespace corvane::acctconv
