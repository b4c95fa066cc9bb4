// The check: what a run of the upgrade would do in the current directory,
// found by running it, every stage, on the simulated file layer (nothing on
// the host changes); and after a run, whether the files are what a complete
// run makes.
//
// Without an answers stream the run gets the answers of a typical run, made
// as it asks: go on; the prefix the numbered member file carries, or CV;
// upgrade the scripts, with the values SCRIPTS.DAT carries for each script
// (when SCRIPTS.BAK is there), or 10, 20, 30 and 40; the display path line
// 11 of an upgraded configuration file carries, or Enter; the given
// configuration files in order; then Enter. Where the files show an
// earlier run that declined the numbering or the scripts, that question is
// answered n.
#pragma once

#include <span>
#include <string>

#include "common/findings.h"

namespace corvane::acctconv {

// The assumed prefix and script values of a typical run.
inline constexpr const char* kAssumedPrefix = "CV";
inline constexpr const char* kAssumedScriptValues[4] = {"10", "20", "30", "40"};

// The whole check in the current directory, the configuration files
// `configs` named to the run. `answers` is a descriptor of answer lines to
// give the run instead of the assumed ones (an answers file), -1 for none.
// `backup`: the DIR of --backup, for the check of a run that makes its
// backup there first ("" for none).
CheckFindings CheckInstallation(std::span<const std::string> configs, int answers = -1,
                                std::string_view backup = {});

}  // namespace corvane::acctconv
