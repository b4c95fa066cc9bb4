// The invariant check of the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace corvane::testing {

// Ends the fuzz run with a finding when an invariant does not hold, and says
// which check it was.
inline void Check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

}  // namespace corvane::testing
