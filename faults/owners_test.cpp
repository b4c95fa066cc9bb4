// Who owns the files both programs leave, run as root in a data directory
// of another account (`sudo acctconv` in the door's directory): each file a
// run creates is the directory owner's, with the mode of any new file; the
// files that were there keep their own owners, also when rewritten in place.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/testing/nobody.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/faults_fixture.h"

namespace corvane::faults {
namespace {

namespace fs = std::filesystem;
using corvane::testing::kNobody;
using corvane::testing::kNoGroup;
using corvane::testing::ScratchDir;

// The owner of the files that are there before the run: neither root nor
// the directory's owner.
constexpr uid_t kEarlierOwner = 4321;
constexpr gid_t kEarlierGroup = 4322;

// The owner and group of the data directory run in as root: ids of no
// account, the group's another number than the owner's, so that a file
// given the owner's id as its group shows.
constexpr uid_t kDoorOwner = 5101;
constexpr gid_t kDoorGroup = 5107;

// Sets the umask for the runs of one test.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

struct Case {
  const char* what;
  Scenario scenario;  // its `before` is the directory the run starts in
  std::set<std::string> created;
};

std::set<std::string> IndexNames(const std::string& letters) {
  std::set<std::string> names;
  for (const char letter : letters) names.insert(std::string("MAILNDX.") + letter);
  return names;
}

std::vector<Case> Cases() {
  Scenario corvtext = CorvtextScenario();
  corvtext.before.erase("CORVTEXT.DOC");

  // Every file but the index files B and C is there, and is rewritten or
  // renamed: ACCOUNT.NUM is emptied and written, SCRIPTS.DAT and the
  // configuration files rewritten in place.
  const Scenario upgrade = AcctconvScenario();

  // Nothing is there: MAILLIST.DAT, ACCOUNT.NUM, the index files, and, for
  // the script upgrade, SCRIPTS.BAK and SCRIPTS.DAT are all created.
  Scenario fresh = AcctconvScenario();
  fresh.before = {};
  fresh.answers = "\nAB\ny\n\n\n";  // numbering, prefix, upgrade, display path, end
  std::set<std::string> everything = IndexNames("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  everything.insert({"MAILLIST.DAT", "ACCOUNT.NUM", "SCRIPTS.DAT", "SCRIPTS.BAK"});

  return {{"corvtext, its output", corvtext, {"CORVTEXT.DOC"}},
          {"acctconv, an installation", upgrade, IndexNames("ADEFGHIJKLMNOPQRSTUVWXYZ")},
          {"acctconv, an empty directory", fresh, everything}};
}

// The directory's files after a run, by name, with their status.
std::map<std::string, struct stat> Statuses(const fs::path& directory) {
  std::map<std::string, struct stat> statuses;
  for (const auto& entry : fs::directory_iterator(directory)) {
    struct stat status;
    if (::lstat(entry.path().c_str(), &status) == 0) statuses[entry.path().filename()] = status;
  }
  return statuses;
}

TEST(FileOwners, AsRootACreatedFileIsTheDirectoryOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const Umask mask(027);
  for (const Case& c : Cases()) {
    ScratchDir dir;
    WriteFiles(dir.path(), c.scenario.before);
    for (const auto& [name, bytes] : c.scenario.before) {
      ASSERT_EQ(chown((dir / name).c_str(), kEarlierOwner, kEarlierGroup), 0);
    }
    ASSERT_EQ(chown(dir.path().c_str(), kDoorOwner, kDoorGroup), 0);

    const auto run = corvane::testing::RunExecutable(corvane::testing::ProgramPath(c.scenario.program),
                                                     dir.path(), c.scenario.answers);
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.out;
    const auto statuses = Statuses(dir.path());
    for (const std::string& name : c.created) EXPECT_TRUE(statuses.contains(name)) << c.what << ": " << name;
    for (const auto& [name, status] : statuses) {
      ASSERT_TRUE(S_ISREG(status.st_mode)) << c.what << ": " << name;
      if (c.created.contains(name)) {
        EXPECT_EQ(status.st_uid, kDoorOwner) << c.what << ": " << name;
        EXPECT_EQ(status.st_gid, kDoorGroup) << c.what << ": " << name;
        EXPECT_EQ(status.st_mode & 07777, 0640u) << c.what << ": " << name;
      } else {
        EXPECT_EQ(status.st_uid, kEarlierOwner) << c.what << ": " << name;
        EXPECT_EQ(status.st_gid, kEarlierGroup) << c.what << ": " << name;
      }
    }
  }
}

// Not run as root, a created file is the creator's own, wherever it is
// made: the directory's owner has no part in it.
TEST(FileOwners, NotAsRootACreatedFileIsTheRunnersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can set up a directory of another account";
  const Umask mask(027);
  for (const Case& c : Cases()) {
    ScratchDir dir;
    WriteFiles(dir.path(), c.scenario.before);
    corvane::testing::GiveToUnprivileged(dir.path());
    // Another account's directory that anybody may write.
    ASSERT_EQ(chown(dir.path().c_str(), kEarlierOwner, kEarlierGroup), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);

    const auto run = corvane::testing::RunUnprivileged(corvane::testing::ProgramPath(c.scenario.program),
                                                       dir.path(), c.scenario.answers);
    if (!run) GTEST_SKIP() << "root's privileges cannot be dropped here";
    ASSERT_EQ(run->status, 0) << c.what << "\n" << run->out;
    for (const auto& [name, status] : Statuses(dir.path())) {
      EXPECT_EQ(status.st_uid, kNobody) << c.what << ": " << name;
      EXPECT_EQ(status.st_gid, kNoGroup) << c.what << ": " << name;
      if (c.created.contains(name)) {
        EXPECT_EQ(status.st_mode & 07777, 0640u) << c.what << ": " << name;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::faults
