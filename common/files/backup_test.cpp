// The backup of a run, in-process: a fault while copying stops before the
// change it was for, with the error of the failing call; names outside the
// data directory are refused; names met twice are copied once.
#include "common/files/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files/fault_plan.h"
#include "common/files/files.h"
#include "common/files/hostio.h"
#include "common/files/simulation.h"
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

// In a simulated run the whole backup is made in the view: DIR and its
// files, each copy with its mode and times, a link as a link, the list of
// created files and the restore command; it takes blocks and inodes as on
// the host, is no change of the run's files, and nothing of it reaches the
// host.
TEST(Backup, InASimulatedRunItIsMadeWholeInTheView) {
  BackupRun run;
  ASSERT_EQ(::chmod((run.data / "MAILLIST.DAT").c_str(), 0640), 0);
  const struct timespec old[2] = {{978307200, 5}, {978310800, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (run.data / "MAILLIST.DAT").c_str(), old, 0), 0);
  std::filesystem::create_symlink("node1.cfg", run.data / "NODE2.CFG");
  const InDirectory in(run.data.path());
  {
    SimulatedLayerScope view;
    ASSERT_EQ(StartBackup(run.directory.string()), "");
    const std::vector<std::string> names = {"MAILLIST.DAT", "NODE2.CFG", "NODE3.CFG"};
    BackUpBeforeChange(names);
    const auto text = [&](const std::filesystem::path& path) {
      std::string bytes;
      EXPECT_TRUE(view.ReadViewFile(path.string(), [&](std::span<const std::uint8_t> piece) {
        bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      })) << path;
      return bytes;
    };
    const std::filesystem::path files = run.directory / "files";
    EXPECT_EQ(text(files / "MAILLIST.DAT"), std::string(320, 'm'));
    struct stat copy {};
    ASSERT_EQ(hostio::FStatAt(AT_FDCWD, (files / "MAILLIST.DAT").c_str(), &copy, 0), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, old[1].tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, old[1].tv_nsec);
    std::string link;
    ASSERT_EQ(hostio::ReadLinkAt(AT_FDCWD, (files / "NODE2.CFG").c_str(), link), 0);
    EXPECT_EQ(link, "node1.cfg");
    EXPECT_EQ(text(run.directory / "created"), std::string("NODE3.CFG") + '\0');
    EXPECT_EQ(text(run.directory / "restore"), RestoreCommand() + "\n");
    EXPECT_TRUE(view.Changes().empty());
    // DIR, files/, created, restore, the copy and the link.
    EXPECT_EQ(view.InodesAllocated(), 6);
    EXPECT_GE(view.BytesAllocated(), 320);
    EXPECT_EQ(view.BytesAllocatedOn(run.elsewhere.path().c_str()), view.BytesAllocated());
    EndBackup();
  }
  EXPECT_FALSE(std::filesystem::exists(run.directory));
  EXPECT_EQ(run.data.Read("MAILLIST.DAT"), std::string(320, 'm'));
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
