// File names: the DOS name rules, and where a name lives on the host.
//
// A name the program or the operator gives is first made a full name by the
// DOS rules (drive, separators, upper-casing, 8.3 per path part, forbidden
// bytes, the 129-byte limit, wildcards). The host side then finds it:
//   - the current drive is C:, the host's root; other drive letters do not
//     exist;
//   - a relative name starts at the host's current directory, whatever its
//     own length or case;
//   - an existing file or directory is found ignoring case, one path part
//     at a time: the spelling given wins, then the upper-case spelling, then
//     the first entry in byte order that matches ignoring case;
//   - a new file is created under the name as given: after the rules, but
//     with its letters in the case given;
//   - name bytes above 0x7F are PC code page 437; on a UTF-8 host their host
//     spelling is the UTF-8 of the same character.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "common/files/hostio.h"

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

// ---- Host spelling --------------------------------------------------------

enum class HostNameEncoding {
  kUtf8,   // bytes above 0x7F as the UTF-8 of their PC character
  kBytes,  // bytes unchanged
};

// UTF-8, unless the locale of the environment names another codeset than
// UTF-8 or plain ASCII. Decided once.
HostNameEncoding CurrentHostNameEncoding();
// For tests.
void SetHostNameEncoding(HostNameEncoding encoding);

// A PC name part as the host spells it, and back; the way back gives nothing
// for a host name that has no PC spelling (invalid UTF-8, a character outside
// code page 437).
std::string HostSpelling(std::string_view pcPart);
std::optional<std::string> PcSpelling(std::string_view hostPart);

// The host path of the name spelled exactly as given ("dir/File.txt", or
// "/dir/File.txt" for an absolute name): what the common case opens in one
// call.
std::string GivenHostPath(const FullName& name);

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
// that is gone stops with "Path not found". Nothing is never the answer of
// a kept listing alone.
std::optional<std::string> FindHostSpelling(int directory, std::string_view pcPart,
                                            const Site& site, ListingUse use = ListingUse::kKept);

// Every entry of `directory` that is not a directory and matches the PC
// pattern `pcPattern` (wildcards allowed) ignoring case, as host spellings in
// byte order. Entries whose names are not DOS names never match.
std::vector<std::string> MatchHostEntries(int directory, std::string_view pcPattern,
                                          const Site& site);

}  // namespace corvane
