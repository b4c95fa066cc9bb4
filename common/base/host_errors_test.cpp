#include "common/base/host_errors.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "common/base/errors.h"

namespace corvane {
namespace {

TEST(HostErrors, OneTable) {
  struct Case { int error; int number; };
  for (const Case& c : {Case{ENOENT, kFileNotFound}, Case{ENOTDIR, kPathNotFound},
                        Case{EACCES, kPathFileAccessError}, Case{EPERM, kPathFileAccessError},
                        Case{EISDIR, kPathFileAccessError}, Case{EBADF, kPathFileAccessError},
                        Case{EROFS, kPermissionDenied}, Case{EWOULDBLOCK, kPermissionDenied},
                        Case{ENOSPC, kDiskFull}, Case{EDQUOT, kDiskFull}, Case{EFBIG, kDiskFull},
                        Case{EIO, kDeviceIOError}, Case{EMFILE, kTooManyFiles},
                        Case{ENFILE, kTooManyFiles}, Case{ENAMETOOLONG, kBadFileName},
                        Case{EXDEV, kRenameAcrossDisks}, Case{EEXIST, kFileAlreadyExists},
                        Case{ENOMEDIUM, kDiskNotReady}, Case{EUCLEAN, kDiskMediaError}}) {
    EXPECT_EQ(HostErrorNumber(c.error, -1), c.number) << c.error;
  }
  EXPECT_EQ(HostErrorNumber(EPROTO, kDeviceIOError), kDeviceIOError);
}

}  // namespace
}  // namespace corvane
