// The invariant check of the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "common/base/errors.h"

namespace corvane::testing {

// Ends the fuzz run with a finding when an invariant does not hold, and says
// which check it was. The place is a Site, which the fuzz build's compiler
// has even where its library lacks std::source_location.
inline void Check(bool condition, Site where = Site::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

}  // namespace corvane::testing
