#include "common/base/host_errors.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/base/errors.h"

namespace corvane {
namespace {

// The messages, short, for the table below.
constexpr const char* FNF = "File not found";
constexpr const char* PNF = "Path not found";
constexpr const char* PAF = "Path/File access error";
constexpr const char* PDN = "Permission denied";
constexpr const char* DFL = "Disk full";
constexpr const char* DIO = "Device I/O error";
constexpr const char* DME = "Disk-media error";
constexpr const char* DNR = "Disk not ready";
constexpr const char* DTO = "Device timeout";
constexpr const char* DUN = "Device unavailable";
constexpr const char* TMF = "Too many files";
constexpr const char* BFN = "Bad file name";
constexpr const char* RAD = "Rename across disks";
constexpr const char* FAE = "File already exists";
constexpr const char* OOM = "Out of memory";
constexpr const char* IFC = "Illegal function call";

constexpr std::size_t kCalls = 11;

// The column of each call in the table. A call added to HostCall and not
// here does not build (-Wswitch), and one given no column fails the test.
std::size_t ColumnOf(HostCall call) {
  switch (call) {
    case HostCall::kOpen: return 0;
    case HostCall::kCreate: return 1;
    case HostCall::kLookup: return 2;
    case HostCall::kPath: return 3;
    case HostCall::kListing: return 4;
    case HostCall::kLock: return 5;
    case HostCall::kRename: return 6;
    case HostCall::kDelete: return 7;
    case HostCall::kFile: return 8;
    case HostCall::kStandardOutput: return 9;
    case HostCall::kStandardInput: return 10;
  }
  return kCalls;
}

constexpr HostCall kEveryCall[] = {HostCall::kOpen,   HostCall::kCreate, HostCall::kLookup,
                                   HostCall::kPath,   HostCall::kListing, HostCall::kLock,
                                   HostCall::kRename, HostCall::kDelete, HostCall::kFile,
                                   HostCall::kStandardOutput, HostCall::kStandardInput};

// Every host error the file layer and the standard streams can meet, and
// what it means to each call. The host's own errors on top (missing file or
// directory, no permission, a directory, read-only file system, no space or
// quota, EIO, no descriptors, a name too long, another drive, a write on a
// channel that fell back to read-only), then the rarer ones, then one that
// the table does not name.
TEST(HostErrors, EachCallGivesOneMessageForEveryError) {
  struct Row { int error; std::array<const char*, kCalls> messages; };
  //                  open create lookup path listing lock rename delete file stdout stdin
  const Row rows[] = {
      {ENOENT,       {FNF, PNF, FNF, PNF, PNF, FNF, FNF, FNF, FNF, FNF, DIO}},
      {ENOTDIR,      {PNF, PNF, PNF, PNF, PNF, PNF, PNF, PNF, PNF, PNF, DIO}},
      {EACCES,       {PAF, PAF, PAF, PAF, PAF, PAF, IFC, PAF, PAF, PAF, DIO}},
      {EPERM,        {PAF, PAF, PAF, PAF, PAF, PAF, IFC, PAF, PAF, PAF, DIO}},
      {EISDIR,       {PAF, PAF, PAF, PAF, PAF, PAF, IFC, PAF, PAF, PAF, DIO}},
      {EROFS,        {PDN, PDN, PDN, PDN, PDN, PDN, IFC, PDN, PDN, PDN, DIO}},
      {ENOSPC,       {DFL, DFL, DFL, DFL, DFL, DFL, IFC, DFL, DFL, DFL, DIO}},
      {EDQUOT,       {DFL, DFL, DFL, DFL, DFL, DFL, IFC, DFL, DFL, DFL, DIO}},
      {EIO,          {DIO, DIO, DIO, DIO, DIO, DIO, IFC, DIO, DIO, DIO, DIO}},
      {EMFILE,       {TMF, TMF, TMF, TMF, TMF, TMF, IFC, TMF, TMF, TMF, DIO}},
      {ENFILE,       {TMF, TMF, TMF, TMF, TMF, TMF, IFC, TMF, TMF, TMF, DIO}},
      {ENAMETOOLONG, {BFN, BFN, BFN, BFN, BFN, BFN, IFC, BFN, BFN, BFN, DIO}},
      {EXDEV,        {RAD, RAD, RAD, RAD, RAD, RAD, RAD, RAD, RAD, RAD, DIO}},
      {EBADF,        {PAF, PAF, PAF, PAF, PAF, PAF, IFC, PAF, PAF, PAF, DIO}},
      {EEXIST,       {FAE, FAE, FAE, FAE, FAE, FAE, FAE, FAE, FAE, FAE, DIO}},
      {ENOTEMPTY,    {FAE, FAE, FAE, FAE, FAE, FAE, FAE, FAE, FAE, FAE, DIO}},
      {EWOULDBLOCK,  {PDN, PDN, PDN, PDN, PDN, PDN, IFC, PDN, PDN, PDN, DIO}},
      {ETXTBSY,      {PDN, PDN, PDN, PDN, PDN, PDN, IFC, PDN, PDN, PDN, DIO}},
      {EBUSY,        {PDN, PDN, PDN, PDN, PDN, PDN, IFC, PDN, PDN, PDN, DIO}},
      {ELOOP,        {PAF, PAF, PAF, PAF, PAF, PAF, IFC, PAF, PAF, PAF, DIO}},
      {ENXIO,        {PAF, PAF, PAF, PAF, PAF, PAF, IFC, PAF, PAF, PAF, DIO}},
      {EFBIG,        {DFL, DFL, DFL, DFL, DFL, DFL, IFC, DFL, DFL, DFL, DIO}},
      {EUCLEAN,      {DME, DME, DME, DME, DME, DME, IFC, DME, DME, DME, DIO}},
      {EBADMSG,      {DME, DME, DME, DME, DME, DME, IFC, DME, DME, DME, DIO}},
      {ENOMEDIUM,    {DNR, DNR, DNR, DNR, DNR, DNR, IFC, DNR, DNR, DNR, DIO}},
      {ETIMEDOUT,    {DTO, DTO, DTO, DTO, DTO, DTO, IFC, DTO, DTO, DTO, DIO}},
      {ENODEV,       {DUN, DUN, DUN, DUN, DUN, DUN, IFC, DUN, DUN, DUN, DIO}},
      {EILSEQ,       {BFN, BFN, BFN, BFN, BFN, BFN, IFC, BFN, BFN, BFN, DIO}},
      {ENOMEM,       {OOM, OOM, OOM, OOM, OOM, OOM, IFC, OOM, OOM, OOM, DIO}},
      {EPROTO,       {PAF, PAF, PAF, PNF, PAF, PAF, IFC, PAF, DIO, DIO, DIO}},
  };
  for (const Row& row : rows) {
    for (const HostCall call : kEveryCall) {
      const std::size_t column = ColumnOf(call);
      ASSERT_LT(column, kCalls) << "a call without a column";
      EXPECT_STREQ(ErrorMessage(HostErrorNumber(row.error, call)), row.messages[column])
          << strerrorname_np(row.error) << " in column " << column;
    }
  }
}

// Whatever the host says, every call stops with a message of the error
// stop's list, never "Unprintable error"; a rename only with one of its own.
TEST(HostErrors, EveryErrorOfTheHostHasAMessage) {
  for (int error = 1; error < 134; ++error) {
    for (const HostCall call : kEveryCall) {
      const int number = HostErrorNumber(error, call);
      EXPECT_STRNE(ErrorMessage(number), "Unprintable error") << error << " in column " << ColumnOf(call);
      if (call == HostCall::kRename) {
        EXPECT_TRUE(number == kFileNotFound || number == kPathNotFound || number == kFileAlreadyExists ||
                    number == kRenameAcrossDisks || number == kIllegalFunctionCall)
            << error;
      }
    }
  }
}

}  // namespace
}  // namespace corvane
