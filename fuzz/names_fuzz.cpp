// Fuzzes the file-name rules over arbitrary bytes. The first byte chooses
// what the name is given to (open, rename, delete); the rest is the name.
// A name either stops with one of the name errors or comes out as a full
// name that keeps every rule: at most 129 bytes, "C:" then the upper-cased
// parts joined by "\", no forbidden byte, every part a DOS 8.3 name (or "." or ".."),
// wildcards only in the last part of a name given to a delete.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "common/files/names.h"
#include "fuzz/fuzz_file.h"
#include "common/base/text.h"

namespace {

using corvane::testing::Check;

bool Forbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}
bool Wildcard(char c) { return c == '*' || c == '?'; }

void CheckPart(const std::string& part, bool last, corvane::NameUse use) {
  Check(!part.empty());
  for (char c : part) {
    Check(!Forbidden(c) && c != '\\' && c != '/');
    Check(!Wildcard(c) || (last && use == corvane::NameUse::kDelete));
  }
  if (part == "." || part == "..") return;
  const auto dot = static_cast<std::size_t>(std::find(part.begin(), part.end(), '.') - part.begin());
  if (dot == part.size()) {
    Check(part.size() <= 8);
    return;
  }
  Check(dot <= 8);
  Check(std::count(part.begin(), part.end(), '.') == 1);
  const std::size_t extension = part.size() - dot - 1;
  Check(extension >= 1 && extension <= 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const corvane::NameUse use = static_cast<corvane::NameUse>(data[0] % 3);
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const corvane::FullName full = corvane::MakeFullName(name, use, corvane::Site::current());
    Check(full.full.size() <= 129);
    Check(!full.parts.empty());
    std::string expected = full.absolute ? "C:\\" : "C:";
    for (std::size_t i = 0; i < full.parts.size(); ++i) {
      CheckPart(full.parts[i], i + 1 == full.parts.size(), use);
      if (i > 0) expected += '\\';
      expected += corvane::UpperCase(full.parts[i]);
    }
    Check(full.full == expected);
    Check(std::none_of(full.full.begin(), full.full.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    Check(full.wildcards == std::any_of(full.parts.back().begin(), full.parts.back().end(), Wildcard));
  } catch (const corvane::ErrorStop& stop) {
    const int number = stop.number();
    Check(number == corvane::kBadFileName || number == corvane::kDeviceUnavailable ||
          (number == corvane::kBadFileNameOrNumber && name.empty() && use == corvane::NameUse::kOpen));
  }
  return 0;
}
