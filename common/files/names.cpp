#include "common/files/names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "common/base/text.h"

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

}  // namespace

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

bool IsDosName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (IsForbidden(c) || IsWildcard(c) || IsSeparator(c)) return false;
  }
  const auto shortened = Shorten(name);
  return shortened && *shortened == name;
}

}  // namespace corvane
