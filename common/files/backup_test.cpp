// The backup of a run, in-process: a fault while copying stops before the
// change it was for, with the error of the failing call; names outside the
// data directory are refused; names met twice are copied once.
#include "common/files/backup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/files/fault_plan.h"
#include "common/files/files.h"
#include "common/testing/scratch.h"

namespace corvane {
namespace {

using corvane::testing::InDirectory;
using corvane::testing::ScratchDir;

struct BackupRun {
  ScratchDir data, elsewhere;
  std::filesystem::path directory = elsewhere / "backup";
  BackupRun() {
    data.Write("MAILLIST.DAT", std::string(320, 'm'));
    data.Write("node1.cfg", "old\r\n");
  }
  ~BackupRun() {
    EndBackup();
    hostio::ClearFaults();
  }
};

TEST(Backup, AFaultWhileCopyingStopsWithItsErrorAndChangesNothing) {
  const struct {
    hostio::Call call;
    int error;
    ErrorNumber stop;
  } cases[] = {
      {hostio::Call::kWrite, ENOSPC, kDiskFull},
      {hostio::Call::kRead, EIO, kDeviceIOError},
      {hostio::Call::kOpen, EMFILE, kTooManyFiles},
      {hostio::Call::kChmod, EIO, kDeviceIOError},
      {hostio::Call::kRename, ENOSPC, kDiskFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hostio::CallName(c.call));
    BackupRun run;
    const InDirectory in(run.data.path());
    const FileLayerScope files;
    ASSERT_EQ(StartBackup(run.directory.string()), "");
    hostio::PlanFault(c.call, 1, c.error);
    try {
      BackUpBeforeChange(std::string("MAILLIST.DAT"));
      ADD_FAILURE() << "no stop";
    } catch (const ErrorStop& stop) {
      EXPECT_EQ(stop.number(), c.stop);
    }
    EXPECT_EQ(run.data.Read("MAILLIST.DAT"), std::string(320, 'm'));
    EXPECT_EQ(run.data.Read("node1.cfg"), "old\r\n");
    // No copy cut short where the restore command would put it back.
    EXPECT_TRUE(std::filesystem::is_empty(run.directory / "files"));
  }
}

TEST(Backup, CopiesEachNameOnceInItsHostSpellingAndListsTheMissing) {
  BackupRun run;
  const InDirectory in(run.data.path());
  const FileLayerScope files;
  ASSERT_EQ(StartBackup(run.directory.string()), "");
  BackUpBeforeChange(std::string("NODE1.CFG"));
  run.data.Write("node1.cfg", "changed\r\n");
  BackUpBeforeChange(std::string("node1.CFG"));  // met before: the first copy stays
  BackUpBeforeChange(std::string("NODE1.BAK"));
  BackUpBeforeChange(std::string("node1..BAK"));  // the name rules refuse it: left to the change
  EXPECT_EQ(corvane::testing::ReadFileBytes(run.directory / "files" / "node1.cfg"), "old\r\n");
  EXPECT_EQ(corvane::testing::ReadFileBytes(run.directory / "created"), std::string("NODE1.BAK") + '\0');
  for (const char* outside : {"SUB\\NODE1.CFG", "C:\\NODE1.CFG", "..\\NODE1.CFG"}) {
    SCOPED_TRACE(outside);
    try {
      BackUpBeforeChange(std::string(outside));
      ADD_FAILURE() << "no stop";
    } catch (const ErrorStop& stop) {
      EXPECT_EQ(stop.number(), kPathFileAccessError);
    }
  }
}

TEST(Backup, WithoutOneNothingIsMade) {
  ScratchDir data;
  data.Write("NODE1.CFG", "old\r\n");
  const InDirectory in(data.path());
  const FileLayerScope files;
  BackUpBeforeChange(std::string("NODE1.CFG"));
  EXPECT_EQ(RestoreCommand(), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path()), {}), 1);
}

}  // namespace
}  // namespace corvane
