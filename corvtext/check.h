// The check of a conversion: the conversion itself, run on the simulated
// file layer with the answers TEXTFILE and EXT (nothing on the host
// changes), and what it wrote, read back from the view.
#pragma once

#include <string>
#include <string_view>

#include "common/findings.h"

namespace corvane::corvtext {

// The check for the answers `textFile` and `extension`, typed as they are,
// in the current directory. `answers` is a descriptor of answer lines to
// give the run instead (an answers file), -1 for none. `backup`: the DIR
// of --backup, for the check of a run that makes its backup there first
// ("" for none).
CheckFindings CheckConversion(const std::string& textFile, const std::string& extension, int answers = -1,
                              std::string_view backup = {});

}  // namespace corvane::corvtext
