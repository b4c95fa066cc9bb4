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

// Run as root in a directory of nobody's, what the programs read is judged
// as what they write: nobody's link to root's file, nobody's link to root's
// directory in a typed path, a second name of root's file. The run stops
// with "Path/File access error" before it copies or changes any of root's
// bytes; a second name of the directory owner's own file is read as ever.
TEST(PlantedLinks, AsRootWhatIsReadIsJudgedToo) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs with more privilege than a link's owner";
  constexpr const char* kSecret = "root's secret\r\n";
  enum class Plant { kLink, kDirectoryLink, kHardLink, kTheirHardLink };
  struct Case {
    const char* what; Scenario (*scenario)(); const char* name; Plant plant;
    const char* typed = nullptr;  // the answer to give in place of `name`, if any
  };
  for (const Case& c : {Case{"corvtext, its text through their link", CorvtextScenario, "NOTES.TXT", Plant::kLink},
                        Case{"acctconv, a typed SUB\\NODE1.CFG through their directory link", AcctconvScenario,
                             "NODE1.CFG", Plant::kDirectoryLink, "SUB\\NODE1.CFG"},
                        Case{"corvtext, its text a second name of root's file", CorvtextScenario, "NOTES.TXT",
                             Plant::kHardLink},
                        Case{"corvtext, its output a second name of root's file", CorvtextScenario,
                             "CORVTEXT.DOC", Plant::kHardLink},
                        Case{"acctconv, an index a second name of root's file", AcctconvScenario, "MAILNDX.C",
                             Plant::kHardLink},
                        Case{"corvtext, its text a second name of their own file", CorvtextScenario, "NOTES.TXT",
                             Plant::kTheirHardLink}}) {
    Scenario scenario = c.scenario();
    ScratchDir dir, outside;
    // Root's file (or, for the last case, nobody's), with the bytes the
    // scenario has under that name.
    const std::string content = c.plant == Plant::kLink ? kSecret : scenario.before.at(c.name);
    outside.Write(c.name, content);
    fs::permissions(outside / c.name, fs::perms(0600));
    Files before = scenario.before;
    before.erase(c.name);
    WriteFiles(dir.path(), before);
    switch (c.plant) {
      case Plant::kLink:
      case Plant::kDirectoryLink: {
        const fs::path link = dir / (c.plant == Plant::kLink ? c.name : "SUB");
        const fs::path target = c.plant == Plant::kLink ? outside / c.name : outside.path();
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), kNobody, kNoGroup), 0);
        break;
      }
      case Plant::kTheirHardLink:
        ASSERT_EQ(chown((outside / c.name).c_str(), kNobody, kNoGroup), 0);
        [[fallthrough]];
      case Plant::kHardLink:
        ASSERT_EQ(link((outside / c.name).c_str(), (dir / c.name).c_str()), 0) << c.what;
        break;
    }
    ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNoGroup), 0);
    if (c.typed != nullptr) {
      const std::string given = std::string("\n") + c.name + "\n";
      const auto at = scenario.answers.find(given);
      ASSERT_NE(at, std::string::npos) << c.what;
      scenario.answers.replace(at, given.size(), std::string("\n") + c.typed + "\n");
    }

    const auto run = corvane::testing::RunExecutable(corvane::testing::ProgramPath(scenario.program),
                                                     dir.path(), scenario.answers);
    if (c.plant == Plant::kTheirHardLink) {
      EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
      continue;
    }
    EXPECT_EQ(run.status, 255) << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find("Path/File access error in module " + scenario.module), std::string::npos)
        << c.what << "\n" << run.out;
    // Root's file as it was, alone in its directory, and none of its bytes
    // copied into nobody's.
    EXPECT_EQ(outside.Read(c.name), content) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1) << c.what;
    if (c.plant == Plant::kLink) {
      for (const auto& [name, bytes] : ReadFiles(dir.path())) {
        if (name == c.name) continue;  // the link itself
        EXPECT_EQ(bytes.find("secret"), std::string::npos) << c.what << ": " << name;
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
