#include "common/base/host_errors.h"

#include <cerrno>

namespace corvane {
namespace {

// The table: what each host error means to any call; `other` for an error
// it does not name.
ErrorNumber TableNumber(int error, ErrorNumber other) {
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

}  // namespace

ErrorNumber HostErrorNumber(int error, HostCall call) {
  // Each call's own rule first; then the table, with what a failure of that
  // call means where the table names nothing.
  switch (call) {
    case HostCall::kOpen:
    case HostCall::kLookup:
    case HostCall::kLock:
    case HostCall::kDelete: return TableNumber(error, kPathFileAccessError);
    case HostCall::kCreate:
      // No entry to create the file in: its directory is missing, or the
      // name is a link into a directory that is.
    case HostCall::kListing:
      // The directory went away.
      return error == ENOENT ? kPathNotFound : TableNumber(error, kPathFileAccessError);
    case HostCall::kPath:
      // A directory on the path that cannot be entered is one not found.
      return error == ENOENT ? kPathNotFound : TableNumber(error, kPathNotFound);
    case HostCall::kRename:
      // A refusal other than a missing file, a missing directory, an
      // existing name or another drive.
      switch (const ErrorNumber number = TableNumber(error, kIllegalFunctionCall)) {
        case kFileNotFound:
        case kPathNotFound:
        case kFileAlreadyExists:
        case kRenameAcrossDisks: return number;
        default: return kIllegalFunctionCall;
      }
    case HostCall::kFile:
    case HostCall::kStandardOutput: return TableNumber(error, kDeviceIOError);
    case HostCall::kStandardInput:
      // Whatever the host says, the stream the answers come from failed.
      return kDeviceIOError;
  }
  return TableNumber(error, kPathFileAccessError);  // not reached: every call is named above
}

}  // namespace corvane
