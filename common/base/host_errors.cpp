#include "common/base/host_errors.h"

#include <cerrno>

#include "common/base/errors.h"

namespace corvane {

int HostErrorNumber(int error, int other) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBADF:  // a write on a channel whose open fell back to read-only
    case ENXIO:  // a FIFO or device without its other end
    case ELOOP: return kPathFileAccessError;
    case EROFS:
    case EWOULDBLOCK:  // a lock held by another process
    case ETXTBSY:
    case EBUSY: return kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EIO: return kDeviceIOError;
    case EUCLEAN:  // a corrupted file system
    case EBADMSG: return kDiskMediaError;
    case ENOMEDIUM: return kDiskNotReady;
    case ETIMEDOUT: return kDeviceTimeout;
    case ENODEV: return kDeviceUnavailable;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    case ENAMETOOLONG:
    case EILSEQ: return kBadFileName;
    case EXDEV: return kRenameAcrossDisks;
    case EEXIST:
    case ENOTEMPTY: return kFileAlreadyExists;
    case ENOMEM: return kOutOfMemory;
    default: return other;
  }
}

}  // namespace corvane
