// The check of a conversion: what `corvtext` would write for a text file
// and an extension, and where it would stop, told without changing a file.
#pragma once

#include <string>

namespace corvane::corvtext {

// The exit statuses of the check.
inline constexpr int kCheckClean = 0;  // a run would complete
inline constexpr int kCheckStops = 1;  // a run would stop
inline constexpr int kCheckUnreadable = 255;

struct CheckOutcome {
  std::string text;  // the report: one line per finding, each starting with its subject
  int status = kCheckClean;
};

// The check for the answers `textFile` and `extension`, in the current
// directory; the file layer runs read-only throughout.
CheckOutcome CheckConversion(const std::string& textFile, const std::string& extension);

}  // namespace corvane::corvtext
