// Both programs meeting symbolic links in place of their files: links that
// lead into a directory that does not exist, and, run as root in a data
// directory that another user can write, links that user planted.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

constexpr const char* kRootsFile = "root's own file\r\n";

TEST(PlantedLinks, AsRootALinkOfAnotherUserIsNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs with more privilege than a link's owner";
  struct Case { const char* what; Scenario (*scenario)(); const char* name; };
  for (const Case& c : {Case{"acctconv, the last number", AcctconvScenario, "ACCOUNT.NUM"},
                        Case{"acctconv, an index file", AcctconvScenario, "MAILNDX.A"},
                        Case{"corvtext, its output", CorvtextScenario, "CORVTEXT.DOC"}}) {
    for (const uid_t owner : {kNobody, uid_t{0}}) {
      const std::string what = std::string(c.what) + (owner == 0 ? ", root's link" : ", nobody's link");
      const Scenario scenario = c.scenario();
      ScratchDir dir, outside;
      Files before = scenario.before;
      before.erase(c.name);
      WriteFiles(dir.path(), before);
      outside.Write("TARGET", kRootsFile);
      ASSERT_EQ(symlink((outside / "TARGET").c_str(), (dir / c.name).c_str()), 0);
      ASSERT_EQ(lchown((dir / c.name).c_str(), owner, owner), 0);
      ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNoGroup), 0);

      const auto run = corvane::testing::RunExecutable(corvane::testing::ProgramPath(scenario.program),
                                                       dir.path(), scenario.answers);
      EXPECT_TRUE(fs::is_symlink(dir / c.name)) << what;
      if (owner == kNobody) {
        EXPECT_EQ(run.status, 255) << what << "\n" << run.out;
        EXPECT_NE(run.out.find("Path/File access error in module " + scenario.module), std::string::npos)
            << what << "\n" << run.out;
        EXPECT_EQ(outside.Read("TARGET"), kRootsFile) << what;
      } else {
        EXPECT_EQ(run.status, 0) << what << "\n" << run.out;
        EXPECT_NE(outside.Read("TARGET"), kRootsFile) << what;
      }
    }
  }
}

// A file the program would create, behind a link into a missing
// directory: "Path not found", and the link stays as it was.
TEST(DanglingLinks, CreatingThroughThemIsPathNotFound) {
  struct Case { const char* what; Scenario (*scenario)(); const char* name; };
  for (const Case& c : {Case{"corvtext, its output", CorvtextScenario, "CORVTEXT.DOC"},
                        Case{"acctconv, an index file", AcctconvScenario, "MAILNDX.C"}}) {
    const Scenario scenario = c.scenario();
    ScratchDir dir;
    Files before = scenario.before;
    before.erase(c.name);
    WriteFiles(dir.path(), before);
    const std::string target = std::string("NODIR/") + c.name;
    ASSERT_EQ(symlink(target.c_str(), (dir / c.name).c_str()), 0);
    const auto run = corvane::testing::RunExecutable(corvane::testing::ProgramPath(scenario.program),
                                                     dir.path(), scenario.answers);
    EXPECT_EQ(run.status, 255) << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find("Path not found in module " + scenario.module), std::string::npos)
        << c.what << "\n" << run.out;
    EXPECT_EQ(fs::read_symlink(dir / c.name), target) << c.what;
    EXPECT_FALSE(fs::exists(dir / "NODIR")) << c.what;
  }
}

}  // namespace
}  // namespace corvane::faults
