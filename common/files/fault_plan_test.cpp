/*
 * Drives the fault plan through the hostio write wrappers on /dev/null, where an unfaulted
 * one-byte write returns 1, so a -1 shows the planned fault. Plans are process-wide, so tests that
 * set one in this process end by clearing it. Files are opened and closed with plain system calls,
 * which the plan does not touch.
 */
#include "common/files/fault_plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/testing/files_fixture.h"
#include "common/files/hostio.h"

namespace corvane {
namespace {

using files_test::Bytes;
using hostio::Call;

TEST(FaultPlan, CountsAndFailsTheNthCall) {
  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  // The counter runs for the whole process, so only the difference is checked: one faulted and two
  // real writes give 3.
  const auto before = hostio::CallCount(Call::kWrite);
  hostio::PlanFault(Call::kWrite, 2, EIO);
  EXPECT_EQ(hostio::Write(fd, Bytes("a")), 1);
  EXPECT_EQ(hostio::Write(fd, Bytes("b")), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(hostio::Write(fd, Bytes("c")), 1);
  EXPECT_EQ(hostio::CallCount(Call::kWrite) - before, 3u);

  hostio::PlanFault(Call::kWrite, 1, ENOSPC, /*persistent=*/true);
  EXPECT_EQ(hostio::Write(fd, Bytes("d")), -1);
  EXPECT_EQ(hostio::Write(fd, Bytes("e")), -1);
  hostio::ClearFaults();
  EXPECT_EQ(hostio::Write(fd, Bytes("f")), 1);
  close(fd);
}

TEST(FaultPlan, ParsesPlans) {
  EXPECT_TRUE(hostio::ConfigureFaults(""));
  EXPECT_TRUE(hostio::ConfigureFaults("pwrite:3:EIO"));
  EXPECT_TRUE(hostio::ConfigureFaults("write:2+:ENOSPC,close:1:5,open:10:EMFILE"));
  // An empty plan is valid, but a trailing comma is not; error 0 is refused although the number 5
  // passes above.
  for (const char* bad : {"pwrite", "pwrite:3", "pwrite:0:EIO", "pwrite:x:EIO", "bogus:1:EIO",
                          "open:1:EFOO", "open:1:0", "open:1:EIO,", "open:-1:EIO", "open:1+1:EIO"}) {
    EXPECT_FALSE(hostio::ConfigureFaults(bad)) << bad;
  }
  hostio::ClearFaults();

  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_TRUE(hostio::ConfigureFaults("write:1:ENOSPC"));
  EXPECT_EQ(hostio::Write(fd, Bytes("x")), -1);
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
  hostio::ClearFaults();
}

TEST(FaultPlanDeathTest, AMalformedEnvironmentPlanEndsTheProcess) {
  // This style re-executes the test binary for the child, whose setenv never reaches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CORVANE_FAULT", "write:zero:EIO", 1);
        hostio::ConfigureFaultsFromEnvironment();
      },
      ::testing::ExitedWithCode(2), "malformed fault plan");
}

TEST(FaultPlan, TheEnvironmentPlanFailsTheCall) {
  setenv("CORVANE_FAULT", "pwrite:1:EIO", 1);
  hostio::ConfigureFaultsFromEnvironment();
  // The plan is already read, so it still fires below.
  unsetenv("CORVANE_FAULT");
  const int fd = open("/dev/null", O_WRONLY);
  EXPECT_EQ(hostio::PWrite(fd, Bytes("x"), 0), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  hostio::ClearFaults();
}

}  // namespace
}  // namespace corvane
