// The one table from host errors (errno) to the programs' error numbers,
// used by the file layer and by the console's standard streams alike.
#pragma once

namespace corvane {

// The error number for host error `error`; `other` for an error the table
// does not name (each caller knows what a failure of its own call means).
int HostErrorNumber(int error, int other);

}  // namespace corvane
