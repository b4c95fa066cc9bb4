// File names: the DOS name rules.
//
// A name the program or the operator gives is first made a full name by the
// DOS rules (drive, separators, upper-casing, 8.3 per path part, forbidden
// bytes, the 129-byte limit, wildcards). Where such a name lives on the host
// is the business of host_spelling.h and host_lookup.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace corvane {

// What a name is given to; decides the empty-name error and wildcards.
enum class NameUse {
  kOpen,    // empty: "Bad file name or number"; wildcards refused
  kRename,  // empty: "Bad file name"; wildcards refused
  kDelete,  // empty: "Bad file name"; wildcards allowed in the last part
};

// A name after the rules.
struct FullName {
  // "C:\DIR\FILE.TXT" for an absolute name, "C:DIR\FILE.TXT" for a relative
  // one: upper-cased, at most 129 bytes.
  std::string full;
  bool absolute = false;
  // The path parts in the case given, each after the 8.3 rule; "." and ".."
  // kept. Never empty; the last part names the file.
  std::vector<std::string> parts;
  bool wildcards = false;  // the last part holds * or ?
};

// Applies the rules to `name`; a name that breaks them stops at `site`.
FullName MakeFullName(std::string_view name, NameUse use, const Site& site);

// Whether `name` (PC bytes) matches `pattern` ignoring the case of a to z:
// each of the name's two fields (before and after the dot) against the
// pattern's; "?" matches one character or the end of the field, "*" the rest
// of the field. A pattern without a dot matches only names without one.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// Whether a PC name could have been given as it is: what a wildcard may
// match in a directory.
bool IsDosName(std::string_view name);

}  // namespace corvane
