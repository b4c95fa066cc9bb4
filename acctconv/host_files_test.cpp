// The upgrade on files as real installations have them, end to end through
// the real program: names that may not be renamed, names that are links, and
// an installation spelled in lower case.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/installation_fixture.h"
#include "common/testing/locks.h"
#include "common/testing/nobody.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"

namespace corvane::acctconv {
namespace {

namespace fs = std::filesystem;
using corvane::testing::LockInOtherProcess;
using corvane::testing::ScratchDir;
using testing::kDisplay;
using testing::kNewScripts;
using testing::kOldScripts;
using testing::Lines;
using testing::RunResult;
using testing::RunUpgrade;

// Answers that skip the numbering, then upgrade the scripts (or not), then
// name one configuration file (or none).
std::string Input(bool scripts, std::string_view config) {
  std::string input = "n\n";
  input += scripts ? "y\n10\n20\n30\n40\n" : "n\n";
  input.append(kDisplay).append("\n");
  if (!config.empty()) input.append(config).append("\n");
  return input + "\n";
}

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// SCRIPTS.DAT or a configuration file that is no regular file, or that
// another program holds locked, shared or exclusive, with flock or a POSIX
// record lock: the stage stops with the message before anything is renamed,
// and nothing hangs on a FIFO.
TEST(RewrittenFiles, WhatMayNotBeRenamedStopsTheStage) {
  struct Case {
    const char* what;
    const char* name;  // SCRIPTS.DAT or NODE1.CFG
    std::function<void(const ScratchDir&)> make;
    int lock;  // 0, or the lock another process holds on the file (locks.h)
    const char* message;
  };
  const auto directory = [](const ScratchDir& dir, const char* name) {
    fs::create_directory(dir / name);
    dir.Write(std::string(name) + "/INNER.TXT", "inner");
  };
  const auto fifo = [](const ScratchDir& dir, const char* name) {
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0666), 0);
  };
  const auto file = [](const ScratchDir& dir, const char* name) { dir.Write(name, Lines(1, 11)); };
  const std::vector<Case> cases = {
      {"a configuration directory", "NODE1.CFG", [&](auto& d) { directory(d, "NODE1.CFG"); }, 0,
       "Path/File access error"},
      {"a configuration FIFO", "NODE1.CFG", [&](auto& d) { fifo(d, "NODE1.CFG"); }, 0,
       "Path/File access error"},
      {"a configuration file locked exclusively", "NODE1.CFG", [&](auto& d) { file(d, "NODE1.CFG"); },
       LOCK_EX, "Permission denied"},
      {"a configuration file locked shared", "NODE1.CFG", [&](auto& d) { file(d, "NODE1.CFG"); }, LOCK_SH,
       "Permission denied"},
      {"a configuration file held with lockf", "NODE1.CFG", [&](auto& d) { file(d, "NODE1.CFG"); },
       corvane::testing::kLockfLock, "Permission denied"},
      {"a configuration file read-locked with fcntl", "NODE1.CFG", [&](auto& d) { file(d, "NODE1.CFG"); },
       corvane::testing::kFcntlReadLock, "Permission denied"},
      {"a script directory", "SCRIPTS.DAT", [&](auto& d) { directory(d, "SCRIPTS.DAT"); }, 0,
       "Path/File access error"},
      {"a script FIFO", "SCRIPTS.DAT", [&](auto& d) { fifo(d, "SCRIPTS.DAT"); }, 0,
       "Path/File access error"},
      {"a script file locked exclusively", "SCRIPTS.DAT", [&](auto& d) { file(d, "SCRIPTS.DAT"); },
       LOCK_EX, "Permission denied"},
      {"a script file locked shared", "SCRIPTS.DAT", [&](auto& d) { file(d, "SCRIPTS.DAT"); }, LOCK_SH,
       "Permission denied"},
      {"a script file with an OFD read lock", "SCRIPTS.DAT", [&](auto& d) { file(d, "SCRIPTS.DAT"); },
       corvane::testing::kOfdReadLock, "Permission denied"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    c.make(dir);
    const bool scripts = std::string(c.name) == "SCRIPTS.DAT";
    std::optional<LockInOtherProcess> other;
    if (c.lock != 0) {
      other.emplace(dir / c.name, c.lock);
      ASSERT_TRUE(other->held()) << c.what;
    }
    const RunResult run = RunUpgrade(dir, Input(scripts, scripts ? "" : c.name));
    other.reset();
    EXPECT_EQ(run.status, 255) << c.what << "\n" << run.out;
    EXPECT_EQ(run.signal, 0) << c.what;
    EXPECT_NE(run.out.find(std::string(c.message) + " in module ACCTCONV"), std::string::npos)
        << c.what << "\n" << run.out;
    EXPECT_FALSE(dir.Exists(scripts ? "SCRIPTS.BAK" : "NODE1.BAK")) << c.what;
    EXPECT_TRUE(dir.Exists(c.name)) << c.what;
    if (fs::is_directory(dir / c.name)) {
      EXPECT_EQ(dir.Read(std::string(c.name) + "/INNER.TXT"), "inner") << c.what;
    } else if (fs::is_regular_file(dir / c.name)) {
      EXPECT_EQ(dir.Read(c.name), Lines(1, 11)) << c.what;
    }
  }
}

// SCRIPTS.DAT and a configuration file that are links (the one private to
// its owner, answered in another case), made by the account that owns the
// files they lead to: each becomes a regular file under
// the link's spelling with the mode (and, as root, owner and group) of the
// file the link led to; the backup is the moved link, leading to the old
// content, which stays as it was.
TEST(RewrittenFiles, LinksBecomeRegularFilesWithTheirTargetsMode) {
  ScratchDir dir;
  fs::create_directory(dir / "real");
  dir.Write("real/scripts.dat", kOldScripts);
  dir.Write("real/node1.cfg", Lines(1, 11));
  fs::permissions(dir / "real/scripts.dat", fs::perms(0640));
  fs::permissions(dir / "real/node1.cfg", fs::perms(0600));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "real/scripts.dat").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chown((dir / "real/node1.cfg").c_str(), 1234, 5678), 0);
  }
  fs::create_symlink("real/scripts.dat", dir / "SCRIPTS.DAT");
  fs::create_symlink("real/node1.cfg", dir / "NODE1.CFG");
  if (root) {
    // The links of the account that owns the files: followed by root too.
    ASSERT_EQ(lchown((dir / "SCRIPTS.DAT").c_str(), 1234, 5678), 0);
    ASSERT_EQ(lchown((dir / "NODE1.CFG").c_str(), 1234, 5678), 0);
  }

  const RunResult run = RunUpgrade(dir, Input(true, "node1.cfg"));
  ASSERT_EQ(run.status, 0) << run.out;

  struct Expected { const char* name; const char* backup; const char* target; std::string after;
                    std::string before; fs::perms mode; };
  for (const Expected& e : {Expected{"SCRIPTS.DAT", "SCRIPTS.BAK", "real/scripts.dat", kNewScripts,
                                     kOldScripts, fs::perms(0640)},
                            Expected{"NODE1.CFG", "node1.BAK", "real/node1.cfg",
                                     Lines(1, 10) + kDisplay + "\r\n" + Lines(11, 11), Lines(1, 11),
                                     fs::perms(0600)}}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / e.name))) << e.name;
    EXPECT_EQ(dir.Read(e.name), e.after) << e.name;
    EXPECT_EQ(fs::symlink_status(dir / e.name).permissions(), e.mode) << e.name;
    ASSERT_TRUE(fs::is_symlink(dir / e.backup)) << e.backup;
    EXPECT_EQ(fs::read_symlink(dir / e.backup), e.target) << e.backup;
    EXPECT_EQ(dir.Read(e.target), e.before) << e.target;
    EXPECT_EQ(fs::status(dir / e.target).permissions(), e.mode) << e.target;
    if (root) {
      struct stat status;
      ASSERT_EQ(lstat((dir / e.name).c_str(), &status), 0);
      EXPECT_EQ(status.st_uid, 1234u) << e.name;
      EXPECT_EQ(status.st_gid, 5678u) << e.name;
    }
  }
  EXPECT_FALSE(dir.Exists("node1.cfg"));
}

// SCRIPTS.DAT and a configuration file of mode 0660, rewritten by root, by
// a user in the files' group (the door's group, say) and by one outside it:
// root keeps owner and group, the member keeps the group, and the other user
// gets a file in a group of their own, the upgrade going on. The permission
// bits stay in every case.
TEST(RewrittenFiles, KeepTheirGroupWhereTheUserMayGiveIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the files another owner to start with";
  using corvane::testing::kNobody;
  using corvane::testing::kNoGroup;
  struct Case {
    const char* who;
    bool unprivileged;          // run as nobody
    std::vector<gid_t> groups;  // nobody's supplementary groups
    uid_t owner;                // of the files before
    gid_t group;
    uid_t ownerAfter;           // of the rewritten files
    gid_t groupAfter;
  };
  const Case kCases[] = {
      {"root", false, {}, 1234, 5678, 1234, 5678},
      {"a member of the files' group", true, {4242}, kNobody, 4242, kNobody, 4242},
      {"a user outside the files' group", true, {}, kNobody, 4242, kNobody, kNoGroup},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.who);
    ScratchDir scratch;
    // A directory of its own, which nobody can reach and write.
    const fs::path dir = scratch / "data";
    fs::create_directory(dir);
    fs::permissions(scratch.path(), fs::perms(0711));
    scratch.Write("data/SCRIPTS.DAT", kOldScripts);
    scratch.Write("data/NODE1.CFG", Lines(1, 11));
    if (c.unprivileged) corvane::testing::GiveToUnprivileged(dir);
    for (const char* name : {"SCRIPTS.DAT", "NODE1.CFG"}) {
      ASSERT_EQ(chown((dir / name).c_str(), c.owner, c.group), 0);
      fs::permissions(dir / name, fs::perms(0660));
    }

    const fs::path program = corvane::testing::ProgramPath("acctconv");
    const std::optional<corvane::testing::RunResult> run =
        c.unprivileged ? corvane::testing::RunUnprivileged(program, dir, Input(true, "NODE1.CFG"), {}, c.groups)
                       : corvane::testing::RunExecutable(program, dir, Input(true, "NODE1.CFG"));
    if (!run) GTEST_SKIP() << "root's privileges cannot be dropped here";
    ASSERT_EQ(run->status, 0) << run->out << run->err;

    for (const char* name : {"SCRIPTS.DAT", "NODE1.CFG"}) {
      struct stat status;
      ASSERT_EQ(lstat((dir / name).c_str(), &status), 0) << name;
      EXPECT_EQ(status.st_mode & 07777, 0660u) << name;
      EXPECT_EQ(status.st_uid, c.ownerAfter) << name;
      EXPECT_EQ(status.st_gid, c.groupAfter) << name;
    }
    EXPECT_EQ(scratch.Read("data/SCRIPTS.DAT"), kNewScripts);
  }
}

// An installation copied from DOS media in lower case upgrades exactly as
// the same installation in upper case, into its own files: no file of the
// run gets a twin in upper case.
TEST(LowerCaseInstallation, UpgradesLikeTheUpperCaseOne) {
  const std::vector<std::string> members = {"ANNA", "bob", "Carl", "ZED", "anders", "7th Son", "Mia"};
  ScratchDir upper, lower;
  for (const auto* dir : {&upper, &lower}) {
    const bool lowerCase = dir == &lower;
    const auto name = [&](std::string n) {
      if (lowerCase) std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
      return n;
    };
    dir->Write(name("MAILLIST.DAT"), testing::MemberFile(members));
    dir->Write(name("ACCOUNT.NUM"), " 99 \r\n");
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      // Some letters have entries of an earlier run, in an order to sort.
      const std::string earlier = letter % 3 == 0 ? testing::EntryBytes(9, std::string(1, letter) + "ZZ") +
                                                        testing::EntryBytes(8, std::string(1, letter) + "AA")
                                                  : "";
      dir->Write(name(testing::IndexName(letter)), earlier);
    }
    const RunResult run = RunUpgrade(*dir, testing::RunAnswers("", "CV"));
    ASSERT_EQ(run.status, 0) << (lowerCase ? "lower case\n" : "upper case\n") << run.out;
  }

  std::vector<std::string> lowered = Names(upper.path());
  for (std::string& n : lowered) {
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  EXPECT_EQ(Names(lower.path()), lowered);
  for (const std::string& n : Names(upper.path())) {
    std::string l = n;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.Read(l), upper.Read(n)) << n;
  }
}

}  // namespace
}  // namespace corvane::acctconv
