// The read-only run: every call that would change a file aborts the process
// before it is made, whichever way it is reached; reading goes on as usual
// and takes only shared locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

#include "common/files/files.h"
#include "common/files/hostio.h"
#include "common/testing/files_fixture.h"

namespace corvane::files_test {
namespace {

class ReadOnlyTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    scratch_.Write("DATA.TXT", "one\r\ntwo\r\n");
    scratch_.Write("OLD.BAK", "old\r\n");
  }
  void TearDown() override {
    hostio::SetReadOnly(false);
    FilesTest::TearDown();
  }
};

// An open descriptor of DATA.TXT for the wrappers that take one.
int DataFd() { return ::open("DATA.TXT", O_RDONLY | O_CLOEXEC); }

struct Refused {
  const char* what;
  const char* call;  // as the abort's line names it
  std::function<void()> body;
};

TEST_F(ReadOnlyTest, EveryChangingCallAbortsBeforeItIsMade) {
  std::array<std::uint8_t, 1> byte{'x'};
  const Refused cases[] = {
      {"open for writing", "openat for writing", [] { hostio::OpenAt(AT_FDCWD, "DATA.TXT", O_WRONLY); }},
      {"open for both", "openat for writing", [] { hostio::OpenAt(AT_FDCWD, "DATA.TXT", O_RDWR); }},
      {"create", "openat for writing", [] { hostio::OpenAt(AT_FDCWD, "NEW.TXT", O_RDONLY | O_CREAT, 0666); }},
      {"truncate at open", "openat for writing",
       [] { hostio::OpenAt(AT_FDCWD, "DATA.TXT", O_RDONLY | O_TRUNC); }},
      {"append", "openat for writing", [] { hostio::OpenAt(AT_FDCWD, "DATA.TXT", O_RDONLY | O_APPEND); }},
      {"write", "write", [&] { hostio::Write(DataFd(), byte); }},
      {"pwrite", "pwrite", [&] { hostio::PWrite(DataFd(), byte, 0); }},
      {"rename", "renameat2",
       [] { hostio::RenameAt2(AT_FDCWD, "DATA.TXT", AT_FDCWD, "MOVED.TXT", RENAME_NOREPLACE); }},
      {"link", "linkat", [] { hostio::LinkAt(AT_FDCWD, "DATA.TXT", AT_FDCWD, "LINKED.TXT"); }},
      {"delete", "unlinkat", [] { hostio::UnlinkAt(AT_FDCWD, "DATA.TXT", 0); }},
      {"truncate", "ftruncate", [] { hostio::FTruncate(DataFd(), 0); }},
      {"mode", "fchmod", [] { hostio::FChmod(DataFd(), 0600); }},
      {"owner", "fchown", [] { hostio::FChown(DataFd(), 0, 0); }},
      {"exclusive lock", "flock LOCK_EX", [] { hostio::Flock(DataFd(), LOCK_EX | LOCK_NB); }},
      // The file operations reach the same wrappers.
      {"OpenTextFile for output", "openat for writing", [] { OpenTextFile("DATA.TXT", 1, kOutput); }},
      {"OpenTextFile to append", "openat for writing", [] { OpenTextFile("DATA.TXT", 1, kAppend); }},
      {"OpenRecordFile read/write", "openat for writing", [] { OpenRecordFile("DATA.TXT", 1, 5); }},
      {"DeleteFile", "unlinkat", [] { DeleteFile("DATA.TXT"); }},
      {"RenameFile", "flock LOCK_EX|renameat2", [] { RenameFile("DATA.TXT", "NEW.TXT"); }},
  };
  const std::set<std::string> before = Entries();
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          hostio::SetReadOnly(true);
          c.body();
        },
        std::string("a read-only run made a changing call: (") + c.call + ")");
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(scratch_.Read("DATA.TXT"), "one\r\ntwo\r\n");
  }
}

TEST_F(ReadOnlyTest, ReadingWorksWithSharedLocksAndCreatesNothing) {
  hostio::SetReadOnly(true);
  OpenTextFile("DATA.TXT", 1, kInput);
  EXPECT_EQ(ReadLine(1), "one");
  // A text file, opened exclusively in a normal run, holds a reader's lock
  // here: another reader may open it, a writer may not.
  EXPECT_TRUE(OtherProcessCanLock(scratch_ / "DATA.TXT", LOCK_SH));
  EXPECT_FALSE(OtherProcessCanLock(scratch_ / "DATA.TXT", LOCK_EX));
  OpenRecordFile("OLD.BAK", 2, 5, std::uint16_t{kRecord} | kAccessRead);
  std::array<std::uint8_t, 5> record{};
  ReadRecord(2, 1, record);
  EXPECT_EQ(Text(record), "old\r\n");
  EXPECT_EQ(FileLength(2), 5);
  CloseAllChannels();

  // What a normal run would create is not found.
  EXPECT_EQ(ErrorOf([] { OpenRecordFile("MISSING.DAT", 3, 5, std::uint16_t{kRecord} | kAccessRead); }),
            kFileNotFound);
  EXPECT_EQ(Entries(), (std::set<std::string>{"DATA.TXT", "OLD.BAK"}));
}

}  // namespace
}  // namespace corvane::files_test
