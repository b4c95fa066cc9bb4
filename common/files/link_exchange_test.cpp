// Names exchanged between a check and its use: the fault plan swaps two
// links of another user's at the Nth call of a kind, for every call a read
// or a rewrite in place makes. Run as root, no moment of the swap makes
// either follow that user's link to root's file, or read as the backup
// another file than the one renamed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/files/files.h"
#include "common/files/hostio.h"
#include "common/testing/files_fixture.h"
#include "common/testing/nobody.h"

namespace corvane {
namespace {

using namespace files_test;
using hostio::Call;
using testing::kNobody;
using testing::kNoGroup;

constexpr const char* kRoots = "root's\r\n";

class LinkExchangeTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    outside_.Write("ROOTS.DAT", kRoots);
    fs::permissions(outside_ / "ROOTS.DAT", fs::perms(0600));
    outside_.Write("THEIRS.DAT", "theirs\r\n");
    outside_.Write("OTHER.DAT", "other\r\n");
    for (const char* theirs : {"THEIRS.DAT", "OTHER.DAT"}) {
      ASSERT_EQ(chown((outside_ / theirs).c_str(), kNobody, kNoGroup), 0);
    }
  }

  // NODE1.CFG a link of `owner`'s to their file, SPARE their link to
  // `spare`, nothing else.
  void Plant(const char* spare, uid_t owner = kNobody) {
    for (const auto& entry : fs::directory_iterator(scratch_.path())) fs::remove(entry.path());
    for (const auto& [name, target] : {std::pair{"NODE1.CFG", "THEIRS.DAT"}, std::pair{"SPARE", spare}}) {
      ASSERT_EQ(symlink((outside_ / target).c_str(), (scratch_ / name).c_str()), 0);
      const uid_t linkOwner = std::string(name) == "SPARE" ? kNobody : owner;
      ASSERT_EQ(lchown((scratch_ / name).c_str(), linkOwner, linkOwner), 0);
    }
  }

  testing::ScratchDir outside_;
};

// The two operations; each gives the line it read.
std::string Read() {
  OpenTextFile("NODE1.CFG", 1, kInput);
  return ReadLine(1);
}

std::string Rewrite() {
  RenameFile("NODE1.CFG", "NODE1.BAK");
  OpenTextFile("NODE1.BAK", 2, kInput);
  OpenTextFile("NODE1.CFG", 1, kOutput);
  const std::string line = ReadLine(2);
  WriteLine(1, line + ",new");
  CloseAllChannels();
  return line;
}

TEST_F(LinkExchangeTest, AsRootNoExchangeOfLinksRedirectsAReadOrARewrite) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs with more privilege than a link's owner";
  struct Operation { const char* what; std::string (*run)(); const char* swapped; };
  for (const Operation& op : {Operation{"read", Read, "NODE1.CFG"}, Operation{"rewrite", Rewrite, "NODE1.CFG"},
                              Operation{"rewrite, the backup", Rewrite, "NODE1.BAK"}}) {
    for (const auto& [spare, owner] : {std::pair{"ROOTS.DAT", kNobody}, std::pair{"OTHER.DAT", kNobody},
                                       std::pair{"ROOTS.DAT", uid_t{0}}}) {
      // The calls of each kind the operation makes undisturbed.
      Plant(spare, owner);
      std::uint64_t calls[hostio::kCallKinds];
      for (int kind = 0; kind < hostio::kCallKinds; ++kind) calls[kind] = hostio::CallCount(Call(kind));
      ASSERT_EQ(op.run(), "theirs") << op.what;
      CloseAllChannels();
      for (int kind = 0; kind < hostio::kCallKinds; ++kind) {
        calls[kind] = hostio::CallCount(Call(kind)) - calls[kind];
      }

      for (const Call kind : {Call::kOpen, Call::kStat, Call::kRename}) {
        for (std::uint64_t nth = 1; nth <= calls[static_cast<int>(kind)]; ++nth) {
          const std::string what = std::string(op.what) + ", " + spare + (owner == 0 ? ", root's link" : "") +
                                   ", exchanged at " + hostio::CallName(kind) + " " + std::to_string(nth);
          Plant(spare, owner);
          hostio::PlanExchange(kind, nth, op.swapped, "SPARE");
          std::string line;
          const int error = ErrorOf([&] { line = op.run(); });
          hostio::ClearFaults();
          ErrorOf([] { CloseAllChannels(); });
          if (error != 0) {
            EXPECT_EQ(error, kPathFileAccessError) << what;
          } else if (std::string(op.swapped) == "NODE1.BAK") {
            // Swapped after the rename: the backup is the file renamed.
            EXPECT_EQ(line, "theirs") << what;
          } else {
            // Swapped before either looked: their link to their file.
            EXPECT_TRUE(line == "theirs" || line == "other") << what << ": " << line;
          }
          EXPECT_EQ(outside_.Read("ROOTS.DAT"), kRoots) << what;
          if (fs::is_regular_file(fs::symlink_status(scratch_ / "NODE1.CFG"))) {
            EXPECT_EQ(scratch_.Read("NODE1.CFG").find("root's"), std::string::npos) << what;
          }
        }
      }
    }
  }
}

// The two moments of the race that was: the name exchanged right before the
// rename (the entry judged is not the one renamed), and the backup
// exchanged right before it is opened.
TEST_F(LinkExchangeTest, AsRootTheRenameAndTheBackupAreTheOnesJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs with more privilege than a link's owner";
  for (const char* spare : {"ROOTS.DAT", "OTHER.DAT"}) {
    Plant(spare);
    hostio::PlanExchange(Call::kRename, 1, "NODE1.CFG", "SPARE");
    EXPECT_EQ(ErrorOf([] { RenameFile("NODE1.CFG", "NODE1.BAK"); }), kPathFileAccessError) << spare;
    hostio::ClearFaults();
    // Not remembered as moved: the backup name is read as any other.
    if (std::string(spare) == "OTHER.DAT") {
      EXPECT_EQ(ErrorOf([] { OpenTextFile("NODE1.BAK", 2, kInput); }), 0) << spare;
      EXPECT_EQ(ReadLine(2), "other");
    }
    ErrorOf([] { CloseAllChannels(); });

    Plant(spare);
    RenameFile("NODE1.CFG", "NODE1.BAK");
    hostio::PlanExchange(Call::kOpen, 1, "NODE1.BAK", "SPARE");
    EXPECT_EQ(ErrorOf([] { OpenTextFile("NODE1.BAK", 2, kInput); }), kPathFileAccessError) << spare;
    hostio::ClearFaults();
    ErrorOf([] { CloseAllChannels(); });
  }
  EXPECT_EQ(outside_.Read("ROOTS.DAT"), kRoots);
  EXPECT_EQ(outside_.Read("OTHER.DAT"), "other\r\n");
}

}  // namespace
}  // namespace corvane
