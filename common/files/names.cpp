#include "common/files/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/base/cp437.h"
#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/listings.h"

namespace corvane {
namespace {

constexpr std::size_t kMaxFullName = 129;

constexpr std::array<std::string_view, 9> kDevices = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                      "LPT1", "LPT2", "LPT3", "PIPE"};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Bytes below 0x20 and " + , : ; < = > [ ] |.
bool IsForbidden(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

bool IsDeviceName(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  const std::string device = UpperCase(name.substr(0, 4));
  return std::find(kDevices.begin(), kDevices.end(), device) != kDevices.end();
}

// The 8.3 rule for one path part: a dot before a ninth character that
// follows eight without a dot, at most three characters after the dot, a
// trailing dot dropped; nothing when the part holds a second dot.
std::optional<std::string> Shorten(std::string_view part) {
  if (part == "." || part == "..") return std::string(part);
  const auto dot = part.find('.');
  std::string base(part.substr(0, dot));
  std::string extension(dot == std::string_view::npos ? std::string_view() : part.substr(dot + 1));
  if (base.size() > 8) {
    // A dot goes before the ninth character; a dot the part already has is
    // then its second one.
    if (dot != std::string_view::npos) return std::nullopt;
    extension = base.substr(8);
    base.resize(8);
  }
  if (extension.find('.') != std::string::npos) return std::nullopt;
  if (extension.size() > 3) extension.resize(3);
  if (extension.empty()) return base;  // a trailing dot is dropped
  return base + "." + extension;
}

// Whether a PC name could have been given as it is: what a wildcard may
// match in a directory.
bool IsDosName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (IsForbidden(c) || IsWildcard(c) || IsSeparator(c)) return false;
  }
  const auto shortened = Shorten(name);
  return shortened && *shortened == name;
}

// One field of an 8.3 name against its pattern field.
bool FieldMatches(std::string_view pattern, std::string_view field) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char p = pattern[i];
    if (p == '*') return true;
    if (p == '?') continue;  // one character, or nothing at the end
    if (i >= field.size() || FoldCase(field[i]) != FoldCase(p)) return false;
  }
  return field.size() <= pattern.size();
}

void SplitAtDot(std::string_view name, std::string_view& base, std::string_view& extension) {
  const auto dot = name.find('.');
  base = name.substr(0, dot);
  extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// ---- Host encoding ----------------------------------------------------------

std::optional<HostNameEncoding> g_encodingOverride;

HostNameEncoding DetectEncoding() {
  // The C locale says nothing about the file system, whose names are UTF-8
  // on any current Linux; nor does a locale the system does not have.
  switch (EnvironmentCodeset()) {
    case HostCodeset::kUnknown:
    case HostCodeset::kUtf8:
    case HostCodeset::kAscii: return HostNameEncoding::kUtf8;
    case HostCodeset::kOther: break;
  }
  return HostNameEncoding::kBytes;
}

// ---- Host lookup -------------------------------------------------------------

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The host spellings in `directory` of entries equal to `pcPart` ignoring
// case, in byte order, from a listing read now. A directory that may not be
// read has none that can be seen; any other failure to list it stops, since
// taking the name for missing would create a second file beside the one in
// another case.
std::vector<std::string> CaseVariants(int directory, std::string_view pcPart, const Site& site) {
  const SharedListing listing = ReadListing(directory, site);
  if (!listing) return {};
  return listing->Variants(UpperCase(pcPart));
}

// The spelling a listing gives for a PC name: the spelling given, the
// upper-case one, the first in byte order.
std::optional<std::string> SpellingIn(const DirectoryListing& listing, std::string_view pcPart) {
  const std::vector<std::string>& variants = listing.Variants(UpperCase(pcPart));
  if (variants.empty()) return std::nullopt;
  for (const std::string& preferred : {HostSpelling(pcPart), HostSpelling(UpperCase(pcPart))}) {
    if (std::binary_search(variants.begin(), variants.end(), preferred)) return preferred;
  }
  return variants.front();
}

// Whether `name` exists in `directory` (a dangling link counts).
bool EntryExists(int directory, const std::string& name, const Site& site) {
  struct stat status;
  if (hostio::FStatAt(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  Raise(HostErrorNumber(errno, HostCall::kLookup), site);
}

// The subdirectory `part` of `directory`, found ignoring case.
hostio::UniqueFd EnterDirectory(int directory, const std::string& part, const Site& site) {
  auto tryOpen = [&](const std::string& hostName) {
    hostio::UniqueFd fd(hostio::OpenAt(directory, hostName.c_str(), kDirectoryFlags));
    if (!fd.valid() && errno != ENOENT && errno != ENOTDIR) {
      Raise(HostErrorNumber(errno, HostCall::kPath), site);
    }
    return fd;
  };
  const std::string given = HostSpelling(part);
  if (auto fd = tryOpen(given); fd.valid()) return fd;
  if (part == "." || part == "..") Raise(kPathNotFound, site);
  const std::string upper = HostSpelling(UpperCase(part));
  if (upper != given) {
    if (auto fd = tryOpen(upper); fd.valid()) return fd;
  }
  // A kept listing first; what it does not lead to, a listing read now.
  if (const SharedListing kept = KeptListing(directory)) {
    for (const std::string& variant : kept->Variants(UpperCase(part))) {
      if (auto fd = tryOpen(variant); fd.valid()) return fd;
    }
  }
  for (const std::string& variant : CaseVariants(directory, part, site)) {
    if (auto fd = tryOpen(variant); fd.valid()) return fd;
  }
  Raise(kPathNotFound, site);
}

}  // namespace

// ---- The rules -----------------------------------------------------------------

FullName MakeFullName(std::string_view name, NameUse use, const Site& site) {
  // Device names.
  if (IsDeviceName(name)) Raise(kBadFileName, site);

  // The empty name.
  if (name.empty()) Raise(use == NameUse::kOpen ? kBadFileNameOrNumber : kBadFileName, site);

  // The drive: only C: exists.
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' && FoldCase(rest[0]) >= 'A' && FoldCase(rest[0]) <= 'Z') {
    if (FoldCase(rest[0]) != 'C') Raise(kDeviceUnavailable, site);
    rest.remove_prefix(2);
  }

  // Absolute or relative to the current directory.
  FullName result;
  result.absolute = !rest.empty() && IsSeparator(rest.front());
  if (result.absolute) rest.remove_prefix(1);

  // Forbidden bytes (the drive's colon is gone by now).
  for (char c : rest) {
    if (IsForbidden(c)) Raise(kBadFileName, site);
  }

  // Each part by the 8.3 rule.
  for (;;) {
    const auto separator = std::find_if(rest.begin(), rest.end(), IsSeparator);
    const std::string_view part(rest.begin(), separator);
    auto shortened = part.empty() ? std::nullopt : Shorten(part);
    if (!shortened) Raise(kBadFileName, site);
    result.parts.push_back(std::move(*shortened));
    if (separator == rest.end()) break;
    rest.remove_prefix(part.size() + 1);
  }

  // Wildcards: only in the last part, and only where allowed.
  for (std::size_t i = 0; i < result.parts.size(); ++i) {
    const std::string& part = result.parts[i];
    if (std::none_of(part.begin(), part.end(), IsWildcard)) continue;
    if (i + 1 < result.parts.size() || use != NameUse::kDelete) Raise(kBadFileName, site);
    result.wildcards = true;
  }

  // Upper-cased full name, and its limit.
  result.full = result.absolute ? "C:\\" : "C:";
  for (std::size_t i = 0; i < result.parts.size(); ++i) {
    if (i > 0) result.full += '\\';
    result.full += UpperCase(result.parts[i]);
  }
  if (result.full.size() > kMaxFullName) Raise(kBadFileName, site);
  return result;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  std::string_view patternBase, patternExtension, nameBase, nameExtension;
  SplitAtDot(pattern, patternBase, patternExtension);
  SplitAtDot(name, nameBase, nameExtension);
  return FieldMatches(patternBase, nameBase) && FieldMatches(patternExtension, nameExtension);
}

// ---- Host spelling ---------------------------------------------------------------

HostNameEncoding CurrentHostNameEncoding() {
  if (g_encodingOverride) return *g_encodingOverride;
  static const HostNameEncoding detected = DetectEncoding();
  return detected;
}

void SetHostNameEncoding(HostNameEncoding encoding) { g_encodingOverride = encoding; }

std::string HostSpelling(std::string_view pcPart) {
  // ASCII is spelled the same in every encoding.
  const bool ascii = std::all_of(pcPart.begin(), pcPart.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || CurrentHostNameEncoding() == HostNameEncoding::kBytes) return std::string(pcPart);
  std::string host;
  host.reserve(pcPart.size());
  // ASCII as it is; the upper half as its character.
  for (char c : pcPart) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      host += c;
    } else {
      AppendUtf8(host, Cp437ToUnicode(byte));
    }
  }
  return host;
}

std::optional<std::string> PcSpelling(std::string_view hostPart) {
  if (CurrentHostNameEncoding() == HostNameEncoding::kBytes) return std::string(hostPart);
  std::string pc;
  pc.reserve(hostPart.size());
  for (std::string_view rest = hostPart; !rest.empty();) {
    const Utf8Character c = DecodeUtf8(rest);
    if (c.status != Utf8Character::kCharacter) return std::nullopt;
    rest.remove_prefix(c.length);
    if (c.character < 0x80) {
      pc += static_cast<char>(c.character);
      continue;
    }
    // Only the upper half: a host ☺ is not how the PC byte 0x01 is spelled.
    const int byte = UnicodeToCp437(c.character);
    if (byte < 0x80) return std::nullopt;
    pc += static_cast<char>(byte);
  }
  return pc;
}

std::string GivenHostPath(const FullName& name) {
  // The common case: a name in the current directory.
  if (!name.absolute && name.parts.size() == 1) return HostSpelling(name.parts.front());
  std::string path = name.absolute ? "/" : "";
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    if (i > 0) path += '/';
    path += HostSpelling(name.parts[i]);
  }
  return path;
}

hostio::UniqueFd OpenHostDirectory(const FullName& name, const Site& site) {
  hostio::UniqueFd current(hostio::OpenAt(AT_FDCWD, name.absolute ? "/" : ".", kDirectoryFlags));
  if (!current.valid()) {
    Raise(HostErrorNumber(errno, HostCall::kPath), site);
  }
  for (std::size_t i = 0; i + 1 < name.parts.size(); ++i) {
    current = EnterDirectory(current.get(), name.parts[i], site);
  }
  return current;
}

std::optional<std::string> FindHostSpelling(int directory, std::string_view pcPart, const Site& site,
                                            ListingUse use) {
  // A kept listing answers what it holds; a name it lacks is looked for in
  // the directory as it is now, so that a stale listing can never make the
  // name seem missing (and its file get a twin in another case).
  if (use == ListingUse::kKept) {
    if (const SharedListing kept = KeptListing(directory)) {
      if (auto spelling = SpellingIn(*kept, pcPart)) return spelling;
    }
  }
  const std::string given = HostSpelling(pcPart);
  if (EntryExists(directory, given, site)) return given;
  const std::string upper = HostSpelling(UpperCase(pcPart));
  if (upper != given && EntryExists(directory, upper, site)) return upper;
  auto variants = CaseVariants(directory, pcPart, site);
  if (variants.empty()) return std::nullopt;
  return variants.front();
}

std::optional<std::string> KeptOtherSpelling(std::string_view pcPart) {
  const SharedListing last = LastKeptListingOfCurrentDirectory();
  if (!last) return std::nullopt;
  const std::string given = HostSpelling(pcPart);
  std::optional<std::string> spelling = SpellingIn(*last, pcPart);
  if (!spelling || *spelling == given) return std::nullopt;
  // The guess holds only while the directory is as it was listed.
  const SharedListing kept = KeptListing(AT_FDCWD);
  if (!kept) return std::nullopt;
  if (kept != last) spelling = SpellingIn(*kept, pcPart);
  if (!spelling || *spelling == given) return std::nullopt;
  return spelling;
}

std::vector<std::string> MatchHostEntries(int directory, std::string_view pcPattern,
                                          const Site& site) {
  std::vector<hostio::DirectoryEntry> entries;
  if (hostio::ListDirectory(directory, entries) != 0) {
    Raise(HostErrorNumber(errno, HostCall::kListing), site);
  }
  std::vector<std::string> matches;
  for (const hostio::DirectoryEntry& entry : entries) {
    const auto pc = PcSpelling(entry.name);
    if (!pc || !IsDosName(*pc) || !MatchesPattern(pcPattern, *pc)) continue;
    bool isDirectory = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      struct stat status;
      isDirectory = hostio::FStatAt(directory, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(status.st_mode);
    }
    if (!isDirectory) matches.push_back(entry.name);
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace corvane
