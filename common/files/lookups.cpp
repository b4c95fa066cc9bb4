/*
 * Describes the file a name leads to without opening it: the DOS rules make a full name, its
 * directory is opened, and the host spelling found there is what the stats and the link guards
 * then work on. A name with no spelling there yields nothing, while a link that leads nowhere
 * still yields a result. A name that breaks the rules or a stat that fails stops at the caller's
 * site.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/files.h"
#include "common/files/link_guard.h"
#include "common/files/host_lookup.h"
#include "common/files/host_spelling.h"
#include "common/files/hostio.h"
#include "common/files/listings.h"
#include "common/files/names.h"

// Looking a name up without opening it.
namespace corvane {

std::optional<FoundFile> LookUpFile(std::string_view name, const Site& site) {
  const FullName full = MakeFullName(name, NameUse::kRename, site);
  const hostio::UniqueFd directory = OpenHostDirectory(full, site);
  const auto spelling = FindHostSpelling(directory.get(), full.parts.back(), site, ListingUse::kFresh);
  if (!spelling) return std::nullopt;

  FoundFile found;
  found.hostName = *spelling;
  // Twins in other cases: a directory that cannot be listed has none.
  const std::string upper = UpperCase(full.parts.back());
  // Case is levelled on both sides, so with BOTH.TXT and both.txt present the name Both.txt adds
  // two; an entry without a PC spelling is skipped.
  hostio::ListDirectory(directory.get(), [&](std::string_view entry, unsigned char) {
    const auto pc = PcSpelling(entry);
    if (pc && UpperCase(*pc) == upper) found.spellings += 1;
  });
  struct stat link;
  // The entry itself comes first: following a link at once would hide that it is one, and would
  // fail for a link to nothing.
  if (hostio::FStatAt(directory.get(), spelling->c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kLookup), site);
  }
  found.link = S_ISLNK(link.st_mode);
  struct stat target = link;
  if (found.link && hostio::FStatAt(directory.get(), spelling->c_str(), &target, 0) != 0) {
    if (errno != ENOENT) Raise(HostErrorNumber(errno, HostCall::kLookup), site);
    return found;  // a link to nothing
  }
  found.exists = true;
  found.regular = S_ISREG(target.st_mode);
  // The rule every open, rename and delete applies.
  try {
    GuardLink(directory.get(), spelling->c_str(), target, site);
    if (!found.link) GuardHardLinks(directory.get(), target, site);
  } catch (const ErrorStop& stop) {
    // Only this error becomes part of the result; any other stop goes on to the caller.
    if (stop.number() != kPathFileAccessError) throw;
    found.rootMayWriteThrough = false;
  }
  found.mode = target.st_mode & 07777;
  found.owner = target.st_uid;
  found.group = target.st_gid;
  found.hardLinks = target.st_nlink;
  found.size = target.st_size;
  found.identity = {static_cast<std::uint64_t>(target.st_dev), static_cast<std::uint64_t>(target.st_ino)};
  return found;
}

}  // namespace corvane
