// A file rewritten in place (SCRIPTS.DAT, a configuration file) beside a
// second spelling of its name, planted by another user: the run stops with
// "File already exists" before the rename, and neither file changes. Run
// as root in a directory another user can write, the lookup would otherwise
// take nobody's twin for the file and write root's private lines into it;
// run as that user, the twin's own content would be lost, in no backup.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/faults_fixture.h"
#include "common/testing/nobody.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"

namespace corvane::faults {
namespace {

namespace fs = std::filesystem;
using corvane::testing::kNobody;
using corvane::testing::kNoGroup;
using corvane::testing::ScratchDir;

TEST(Rewrites, ATwinOfTheFileStopsTheRunBeforeTheRename) {
  if (geteuid() != 0) GTEST_SKIP() << "the cases set up files of two accounts";
  struct Case { const char* what; const char* file; const char* twin; const char* answers; };
  for (const Case& c : {Case{"scripts", "SCRIPTS.DAT", "scripts.dat", nullptr},
                        Case{"a configuration file", "NODE1.CFG", "node1.cfg", "\nAB\nn\n\nNODE1.CFG\nNODE2.CFG\n\n"}}) {
    for (const bool asRoot : {true, false}) {
      const std::string what = std::string(c.what) + (asRoot ? ", as root" : ", as the directory's owner");
      Scenario scenario = AcctconvScenario();
      if (c.answers != nullptr) scenario.answers = c.answers;
      ScratchDir dir;
      WriteFiles(dir.path(), scenario.before);
      // Root's private file, or the user's own; the twin another user's
      // (nobody's, empty, as planted) or the user's own with lines of its own.
      const std::string twinBytes = asRoot ? "" : "the twin's own lines\r\n";
      dir.Write(c.twin, twinBytes);
      fs::permissions(dir / c.file, fs::perms(0600));
      fs::permissions(dir / c.twin, fs::perms(asRoot ? 0644 : 0666));
      if (asRoot) {
        ASSERT_EQ(chown((dir / c.twin).c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNoGroup), 0);
      } else {
        corvane::testing::GiveToUnprivileged(dir.path());
      }
      const Files before = ReadFiles(dir.path());

      corvane::testing::RunResult run;
      if (asRoot) {
        run = corvane::testing::RunExecutable(corvane::testing::ProgramPath("acctconv"), dir.path(),
                                              scenario.answers);
      } else {
        const auto unprivileged = corvane::testing::RunUnprivileged(corvane::testing::ProgramPath("acctconv"),
                                                                    dir.path(), scenario.answers);
        if (!unprivileged) GTEST_SKIP() << "root's privileges cannot be dropped here";
        run = *unprivileged;
      }
      EXPECT_EQ(run.status, 255) << what << "\n" << run.out;
      EXPECT_NE(run.out.find("File already exists in module ACCTCONV"), std::string::npos) << what << "\n" << run.out;
      const Files left = ReadFiles(dir.path());
      EXPECT_EQ(left.at(c.file), before.at(c.file)) << what;
      EXPECT_EQ(left.at(c.twin), twinBytes) << what;
      // No backup of this run's (the script upgrade deletes an older
      // SCRIPTS.BAK before it renames, as ever).
      const std::string backup = std::string(c.file).substr(0, std::string(c.file).size() - 4) + ".BAK";
      EXPECT_FALSE(left.contains(backup)) << what;
      struct stat twin;
      ASSERT_EQ(stat((dir / c.twin).c_str(), &twin), 0);
      EXPECT_EQ(twin.st_uid, kNobody) << what;
      EXPECT_EQ(twin.st_mode & 07777, asRoot ? 0644u : 0666u) << what;
    }
  }
}

}  // namespace
}  // namespace corvane::faults
