// Text values: byte strings of 0 to 32,767 bytes in the PC character set.
// Nothing here converts code pages; comparisons are unsigned, byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace corvane {

inline constexpr std::size_t kMaxTextLength = 32767;

// How many bytes at the start of `bytes`, in whole groups of eight, hold no
// byte below the blank (0x20, below which every control byte is), looked at
// eight at a time; the printing paths go on byte by byte from there. A byte
// below 0x20 is the only one whose subtraction of 0x20 borrows into a top
// bit that was clear.
inline std::size_t BlankOrAboveByEights(std::string_view bytes) {
  std::size_t plain = 0;
  for (std::uint64_t word; plain + 8 <= bytes.size(); plain += 8) {
    std::memcpy(&word, bytes.data() + plain, sizeof word);
    if (((word - 0x2020202020202020) & ~word & 0x8080808080808080) != 0) break;
  }
  return plain;
}

// a to z become A to Z; every other byte stays.
std::string UpperCase(std::string_view text);

// Remove blanks (0x20 only, not tabs) from one end or both.
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

// The first `count` bytes; the whole text when count is larger than its
// length. A negative count stops with "Illegal function call".
std::string LeadingPart(std::string_view text, long count, const Site& site = Site::current());

// The value 0 to 255 of the first byte; an empty text stops with
// "Illegal function call".
int FirstByteCode(std::string_view text, const Site& site = Site::current());

// The one-byte text for a value 0 to 255; anything else stops with
// "Illegal function call".
std::string ByteAsText(long value, const Site& site = Site::current());

// A blank for 0 and above or "-", then the decimal digits: 7 -> " 7",
// -7 -> "-7", 0 -> " 0".
std::string NumberAsText(std::int32_t number);

// The bytes of `first`, then those of `second`. A result longer than
// 32,767 bytes stops with "Illegal function call".
std::string Join(std::string_view first, std::string_view second, const Site& site = Site::current());

// Appends `tail` to `text` in place under the same limit as Join, so that a
// line built piece by piece costs time linear in its length.
void Append(std::string& text, std::string_view tail, const Site& site = Site::current());

// Assigns a text to a fixed-width field of a record: the first bytes of the
// text, left-justified, the rest of the field filled with blanks.
void AssignFixedText(std::span<std::uint8_t> field, std::string_view text);

// Unsigned byte-by-byte comparison; the shorter of two texts where one is the
// start of the other is less. Negative, zero or positive.
int CompareText(std::string_view first, std::string_view second);

}  // namespace corvane
