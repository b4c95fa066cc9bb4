// The configuration file upgrade's naming rule.
#pragma once

#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace corvane::acctconv {

// The name under which a configuration file's old content is kept: the name
// as typed less its last four characters, then ".BAK". No dot is looked for;
// case, drive and path stay as typed (node1.cfg -> node1.BAK, NODECFG1 ->
// NODE.BAK, ABCD -> .BAK). A name of fewer than four characters stops with
// "Illegal function call".
std::string BackupName(std::string_view name, const Site& site = Site::current());

// The old lines that come before the display path, which becomes the next.
inline constexpr int kLinesBeforeDisplayPath = 10;

// The display path written when the operator answers its question with Enter.
inline constexpr const char* kDefaultDisplayPath = "SCRIPTS";

}  // namespace corvane::acctconv
