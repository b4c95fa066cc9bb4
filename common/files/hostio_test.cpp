#include "common/files/hostio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "common/base/errors.h"
#include "common/base/host_errors.h"
#include "common/testing/files_fixture.h"

namespace corvane {
namespace {

using files_test::Bytes;
using files_test::FilesTest;

TEST(HostDevices, DevFullReportsDiskFull) {
  // Devices cannot be opened as files; /dev/full shows the mapping of the
  // host's own full-device error.
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hostio::Write(fd, Bytes("x")), -1);
  EXPECT_EQ(HostErrorNumber(errno, HostCall::kFile), kDiskFull);
  close(fd);
}

int g_between = 0;
void CountBetween() { ++g_between; }

// The counters only serve as differences here: a caller takes the sum before and after a step and
// subtracts.
std::uint64_t HostCalls() {
  std::uint64_t calls = 0;
  for (int kind = 0; kind < hostio::kCallKinds; ++kind) calls += hostio::CallCount(static_cast<hostio::Call>(kind));
  return calls;
}

// Every host call that a wrapper makes first gives the rest of the program
// its turn (the display's catch-up), so that no stretch of file work goes
// without one: once per call, and never after the hook is cleared.
TEST_F(FilesTest, EveryHostCallGivesTheHookItsTurn) {
  // Set by the "openat" row and used by the rows after it until "close"; moving a row across
  // either would hand it a descriptor that is not open.
  int fd = -1;
  std::array<std::uint8_t, 4> buffer{};
  struct stat status {};
  struct statvfs volume {};
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"openat", [&] { fd = hostio::OpenAt(AT_FDCWD, "F", O_RDWR | O_CREAT, 0644); }},
      {"write", [&] { hostio::Write(fd, Bytes("abcd")); }},
      {"pwrite", [&] { hostio::PWrite(fd, Bytes("xy"), 1); }},
      {"read", [&] { hostio::Read(fd, buffer); }},
      {"pread", [&] { hostio::PRead(fd, buffer, 0); }},
      {"lseek", [&] { hostio::LSeek(fd, 0, SEEK_SET); }},
      {"fstat", [&] { hostio::FStat(fd, &status); }},
      {"fstatat", [&] { hostio::FStatAt(AT_FDCWD, "F", &status, 0); }},
      {"faccessat", [&] { hostio::AccessAt(AT_FDCWD, "F", R_OK); }},
      {"fstatvfs", [&] { hostio::FStatVfs(fd, &volume); }},
      {"flock", [&] { hostio::Flock(fd, LOCK_EX | LOCK_NB); }},
      {"fcntl F_OFD_GETLK", [&] {
         // Zeroed on purpose: an open file description lock needs l_pid 0, and l_start and l_len
         // of 0 cover the whole file.
         struct flock lock {};
         lock.l_type = F_WRLCK;
         lock.l_whence = SEEK_SET;
         hostio::GetRecordLock(fd, &lock);
       }},
      {"readlinkat", [&] {
         std::string text;
         hostio::ReadLinkAt(AT_FDCWD, "F", text);
       }},
      {"ftruncate", [&] { hostio::FTruncate(fd, 2); }},
      {"fchmod", [&] { hostio::FChmod(fd, 0600); }},
      {"fchown", [&] { hostio::FChown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1)); }},
      {"close", [&] { hostio::Close(fd); }},
      {"linkat", [&] { hostio::LinkAt(AT_FDCWD, "F", AT_FDCWD, "G"); }},
      {"renameat2", [&] { hostio::RenameAt2(AT_FDCWD, "G", AT_FDCWD, "H", RENAME_NOREPLACE); }},
      {"unlinkat", [&] { hostio::UnlinkAt(AT_FDCWD, "H", 0); }},
      {"a listing (open, getdents, close)",
       [&] { hostio::ListDirectory(AT_FDCWD, [](std::string_view, unsigned char) {}); }},
  };
  hostio::SetBetweenCalls(CountBetween);
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    g_between = 0;
    const std::uint64_t before = HostCalls();
    c.call();
    // Without this a row that made no host call would pass the next check as 0 == 0.
    EXPECT_GT(HostCalls(), before);
    // Compared with the counters, not with 1, because one row may make several calls, as the
    // listing does.
    EXPECT_EQ(static_cast<std::uint64_t>(g_between), HostCalls() - before);
  }
  hostio::SetBetweenCalls(nullptr);
  g_between = 0;
  // F is still there: the rows linked it as G, renamed G to H and removed only H.
  hostio::Close(hostio::OpenAt(AT_FDCWD, "F", O_RDONLY));
  EXPECT_EQ(g_between, 0);
}

// A hook called each tick runs once for the calls of one tick of the coarse
// clock, and again once the clock has moved on.
TEST(BetweenCalls, AHookCalledEachTickRunsOncePerTick) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat status;
  timespec tick{};
  ::clock_getres(CLOCK_MONOTONIC_COARSE, &tick);
  hostio::SetBetweenCallsEachTick(CountBetween);
  g_between = 0;
  timespec first{}, last{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &first);
  for (int n = 0; n < 10000; ++n) hostio::FStat(fd, &status);
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &last);
  const std::int64_t ticks =
      ((last.tv_sec - first.tv_sec) * 1'000'000'000 + (last.tv_nsec - first.tv_nsec)) /
      (tick.tv_sec * 1'000'000'000 + tick.tv_nsec);
  EXPECT_GE(g_between, 1);
  // The coarse clock moves at the timer's interrupts, which a loaded
  // machine does not space exactly one resolution apart: one move more than
  // the time measured may fall inside the loop.
  EXPECT_LE(g_between, ticks + 2);
  const int before = g_between;
  ::usleep(static_cast<useconds_t>(2 * (tick.tv_sec * 1'000'000 + tick.tv_nsec / 1000)) + 1000);
  hostio::FStat(fd, &status);
  EXPECT_EQ(g_between, before + 1);
  hostio::SetBetweenCalls(nullptr);
  ::close(fd);
}

}  // namespace
}  // namespace corvane
