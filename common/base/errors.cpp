#include "common/base/errors.h"

#include <cstdio>
#include <string_view>

namespace corvane {

const char* ErrorMessage(int number) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.number == number) return entry.message;
  }
  return "Unprintable error";
}

std::string SiteAddress(const Site& site) {
  // Only the file's base name takes part, so that the address does not
  // depend on where the tree was checked out or built.
  std::string_view file = site.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : file) {
    hash = (hash ^ c) * 16777619u;
  }
  const unsigned segment = (hash ^ (hash >> 16)) & 0xFFFFu;
  const unsigned offset = site.line() & 0xFFFFu;
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

void Raise(int number, const Site& site) { throw ErrorStop(number, site); }

}  // namespace corvane
