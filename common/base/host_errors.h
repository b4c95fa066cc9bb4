// The one table from host errors (errno) to the programs' error numbers,
// used by the file layer and by the console's standard streams alike.
//
// What a host error means depends on the call that met it: a missing entry
// is "File not found" to an open but "Path not found" to a create, and a
// rename refused for a reason of its own is "Illegal function call". So
// every caller names its call, and each call's rule lives here, beside the
// table, not beside the call.
#pragma once

#include "common/base/errors.h"

namespace corvane {

// The kinds of host call whose failure becomes an error stop.
enum class HostCall {
  kOpen,            // opening an existing file (a rename's probe too)
  kCreate,          // creating a missing file, giving it its owner and mode
  kLookup,          // looking at one entry of a directory (stat)
  kPath,            // opening a directory on a name's path
  kListing,         // reading the entries of a directory
  kLock,            // taking a sharing lock
  kRename,          // renaming, and the looks at the file before it
  kDelete,          // deleting a file
  kFile,            // reading, writing, measuring or closing an open file
  kStandardOutput,  // writing the console's standard output
  kStandardInput,   // reading the console's standard input
};

// The error number for host error `error` met by a call of kind `call`.
ErrorNumber HostErrorNumber(int error, HostCall call);

}  // namespace corvane
