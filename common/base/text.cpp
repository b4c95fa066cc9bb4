/*
 * Builds, trims, cuts, joins and compares byte strings, independent of any locale. The trimming
 * helpers narrow a view and copy nothing; the public functions make the one copy at the end.
 * Arguments out of range raise an error stop at the site handed in, which Join passes on to Append
 * so that the stop names Join's caller.
 */
#include "common/base/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace corvane {

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return result;
}

namespace {

// The text without its blanks at one end or both.
std::string_view WithoutLeadingBlanks(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  // For a text of blanks only, first equals the size, which substr accepts and answers with an
  // empty view.
  return text.substr(first);
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

}  // namespace

std::string TrimLeft(std::string_view text) { return std::string(WithoutLeadingBlanks(text)); }

std::string TrimRight(std::string_view text) { return std::string(WithoutTrailingBlanks(text)); }

std::string Trim(std::string_view text) {
  return std::string(WithoutTrailingBlanks(WithoutLeadingBlanks(text)));
}

std::string LeadingPart(std::string_view text, long count, const Site& site) {
  // Must come before the cast below, which would turn -1 into a huge count and return the whole
  // text.
  if (count < 0) Raise(kIllegalFunctionCall, site);
  return std::string(text.substr(0, static_cast<std::size_t>(count)));
}

int FirstByteCode(std::string_view text, const Site& site) {
  if (text.empty()) Raise(kIllegalFunctionCall, site);
  // Without the cast, byte 0xFF would give -1 where char is signed.
  return static_cast<unsigned char>(text.front());
}

std::string ByteAsText(long value, const Site& site) {
  if (value < 0 || value > 255) Raise(kIllegalFunctionCall, site);
  return std::string(1, static_cast<char>(value));
}

std::string NumberAsText(std::int32_t number) {
  // Widened because -2147483648 has no positive counterpart in 32 bits.
  const std::int64_t wide = number;
  // The sign's place, then the digits: at most 1 + 10 bytes.
  std::array<char, 12> text;
  text[0] = wide < 0 ? '-' : ' ';
  const auto end = std::to_chars(text.data() + 1, text.data() + text.size(), wide < 0 ? -wide : wide).ptr;
  return std::string(text.data(), end);
}

std::string Join(std::string_view first, std::string_view second, const Site& site) {
  std::string result(first);
  Append(result, second, site);
  return result;
}

void Append(std::string& text, std::string_view tail, const Site& site) {
  // Tested before anything is appended, so a refused tail leaves the text as it was: 16384 + 16384
  // is one byte too many.
  if (text.size() + tail.size() > kMaxTextLength) Raise(kIllegalFunctionCall, site);
  text.append(tail);
}

void AssignFixedText(std::span<std::uint8_t> field, std::string_view text) {
  // With "ab" and a field of five, two bytes are copied and three blanked.
  const std::size_t kept = std::min(text.size(), field.size());
  std::copy_n(text.begin(), kept, field.begin());
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(kept), field.end(), ' ');
}

int CompareText(std::string_view first, std::string_view second) {
  const std::size_t common = std::min(first.size(), second.size());
  // An empty view may hold a null pointer, which memcmp must not be given.
  if (common != 0) {
    // memcmp compares as unsigned char.
    if (const int order = std::memcmp(first.data(), second.data(), common); order != 0) {
      return order < 0 ? -1 : 1;
    }
  }
  if (first.size() == second.size()) return 0;
  return first.size() < second.size() ? -1 : 1;
}

}  // namespace corvane
