/*
 * Converts between PC bytes and Unicode characters, writes and reads UTF-8, and classifies the
 * codeset of the environment's locale. Bytes turn into characters by direct indexing of two glyph
 * tables; characters turn into bytes by a binary search of a reverse table, built from those same
 * two on first use. The UTF-8 functions keep no state, so a caller holding an incomplete sequence
 * must pass its bytes again together with the ones that follow.
 */
#include "common/base/cp437.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <utility>

namespace corvane {
namespace {

// Glyphs of 0x00 to 0x1F; 0x00 shows as an empty cell.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char32_t kGlyph7F = 0x2302;  // ⌂

// 0x80 to 0xFF.
constexpr std::array<char32_t, 128> kHighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Every character above U+007F that has a PC byte, sorted by character, so
// that the reverse lookup is a binary search.
struct Reverse {
  std::array<std::pair<char32_t, std::uint8_t>, 32 + 1 + 128> entries{};
  std::size_t size = 0;
};

Reverse MakeReverse() {
  Reverse reverse;
  auto add = [&](char32_t character, int byte) {
    if (character >= 0x80) reverse.entries[reverse.size++] = {character, static_cast<std::uint8_t>(byte)};
  };
  for (int byte = 0; byte < 32; ++byte) add(kLowGlyphs[byte], byte);
  add(kGlyph7F, 0x7F);
  for (int byte = 0x80; byte <= 0xFF; ++byte) add(kHighHalf[byte - 0x80], byte);
  // Only the filled part is sorted. The blank of 0x00 is below 0x80 and dropped, so 160 of the 161
  // slots are used; sorting the spare zero pair too would move it to the front and push the last
  // real entry out of the searched range.
  std::sort(reverse.entries.begin(), reverse.entries.begin() + static_cast<long>(reverse.size));
  return reverse;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  // Tested before the ASCII range, which would otherwise return the control character U+007F.
  if (byte == 0x7F) return kGlyph7F;
  if (byte < 0x80) return byte;
  return kHighHalf[byte - 0x80];
}

int UnicodeToCp437(char32_t character) {
  if (character < 0x80) return static_cast<int>(character);
  // Built once, by the first call that gets past the ASCII range.
  static const Reverse reverse = MakeReverse();
  const auto* first = reverse.entries.begin();
  const auto* last = first + reverse.size;
  // Pairs compare by character first, and 0 is the lowest byte, so the search cannot skip an entry
  // for this character: U+00E9 lands on {0xE9, 0x82} and gives 0x82.
  const auto* found = std::lower_bound(first, last, std::pair<char32_t, std::uint8_t>{character, 0});
  if (found == last || found->first != character) return -1;
  return found->second;
}

void AppendUtf8(std::string& out, char32_t character) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | (character >> 6));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    // U+2502 gives E2 94 82: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xE0 | (character >> 12));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

Utf8Character DecodeUtf8(std::string_view bytes) {
  // `bytes` must not be empty, since front() has no check.
  const auto lead = static_cast<unsigned char>(bytes.front());
  if (lead < 0x80) return {Utf8Character::kCharacter, lead, 1};
  std::size_t length;
  char32_t code;
  // 0xC0 and 0xC1 could only start overlong forms, so they are left out here and the overlong test
  // below needs no two-byte case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {Utf8Character::kInvalid, 0, 1};
  }
  // A bad byte is not counted in the length, so the caller can decode it afresh: E2 41 is invalid
  // with length 1, leaving the 'A'. E2 94 alone is incomplete.
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Utf8Character::kIncomplete, 0, 0};
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return {Utf8Character::kInvalid, 0, i};
    code = (code << 6) | (next & 0x3F);
  }
  // Judged only once all bytes are there: ED A0 stays incomplete, and ED A0 80 is then rejected as
  // the surrogate U+D800.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return {Utf8Character::kInvalid, 0, length};
  return {Utf8Character::kCharacter, code, length};
}

HostCodeset EnvironmentCodeset() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return HostCodeset::kUnknown;
  const char* name = nl_langinfo_l(CODESET, locale);
  HostCodeset codeset = HostCodeset::kOther;
  if (name != nullptr && (strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0)) {
    codeset = HostCodeset::kUtf8;
  } else if (name != nullptr && std::strcmp(name, "ANSI_X3.4-1968") == 0) {
    codeset = HostCodeset::kAscii;
  }
  // `name` may point into the locale's own data, so the comparisons come before this.
  freelocale(locale);
  return codeset;
}

}  // namespace corvane
