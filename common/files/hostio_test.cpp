#include "common/files/hostio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/errors.h"
#include "common/base/host_errors.h"
#include "common/testing/files_fixture.h"

namespace corvane {
namespace {

using files_test::Bytes;

TEST(HostDevices, DevFullReportsDiskFull) {
  // Devices cannot be opened as files; /dev/full shows the mapping of the
  // host's own full-device error.
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hostio::Write(fd, Bytes("x")), -1);
  EXPECT_EQ(HostErrorNumber(errno, HostCall::kFile), kDiskFull);
  close(fd);
}

}  // namespace
}  // namespace corvane
