// Where a full name (names.h) lives on the host:
//   - the current drive is C:, the host's root; other drive letters do not
//     exist;
//   - a relative name starts at the host's current directory, whatever its
//     own length or case;
//   - an existing file or directory is found ignoring case, one path part
//     at a time: the spelling given wins, then the upper-case spelling, then
//     the first entry in byte order that matches ignoring case;
//   - a new file is created under the name as given: after the rules, but
//     with its letters in the case given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "common/files/hostio.h"
#include "common/files/names.h"

namespace corvane {

// The directory that holds the name's last part, found part by part ignoring
// case; opened O_PATH. A missing directory stops with "Path not found".
hostio::UniqueFd OpenHostDirectory(const FullName& name, const Site& site);

// What may answer a lookup: a listing kept since the directory last changed
// (listings.h), or only the directory as it is now.
enum class ListingUse { kKept, kFresh };

// The spelling of `pcPart` in the current directory that the listing kept
// of it gives, when that is another than the spelling given: an open can go
// there at once instead of first failing on the spelling given. Asks the
// host nothing unless the listing gives such a spelling, and then one stat
// to see that the directory is still as listed.
std::optional<std::string> KeptOtherSpelling(std::string_view pcPart);

// The host spelling under which the PC name `pcPart` exists in `directory`
// (given, upper-case, then the first match ignoring case in byte order), or
// nothing. A directory that cannot be listed has no other spellings; one
// that is gone stops with "Path not found". A kept listing answers while the
// directory is as listed; `kFresh` asks the directory as it is now.
std::optional<std::string> FindHostSpelling(int directory, std::string_view pcPart,
                                            const Site& site, ListingUse use = ListingUse::kKept);

// Every host spelling under which the PC name `pcPart` exists in
// `directory` now, in byte order (a kept listing answers while only the
// program changed the directory). A directory that cannot be listed gives
// only the spellings it shows: the one given and the upper-case one.
std::vector<std::string> HostSpellings(int directory, std::string_view pcPart, const Site& site);

// Every entry of `directory` that is not a directory and matches the PC
// pattern `pcPattern` (wildcards allowed) ignoring case, as host spellings in
// byte order. Entries whose names are not DOS names never match.
std::vector<std::string> MatchHostEntries(int directory, std::string_view pcPattern,
                                          const Site& site);

}  // namespace corvane
