// Text values: byte strings of 0 to 32,767 bytes in the PC character set.
// Nothing here converts code pages; comparisons are unsigned, byte by byte.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace corvane {

inline constexpr std::size_t kMaxTextLength = 32767;

// How many bytes at the start of `bytes` are at or above the blank (0x20,
// below which every control byte is): the run that the printing paths copy
// as it is. Looked at eight bytes at a time, the last eight overlapping the
// ones before when the length is not a multiple of eight. Subtracting 0x20
// from every byte of a word borrows into a top bit that was clear first at
// the lowest byte below 0x20, and only there.
inline std::size_t BlankOrAboveRun(std::string_view bytes) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  constexpr std::uint64_t kTopBits = 0x8080808080808080;
  std::size_t at = 0;
  if (bytes.size() >= 8) {
    for (;;) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + at, sizeof word);
      if (const std::uint64_t low = (word - kBlanks) & ~word & kTopBits; low != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          return at + static_cast<std::size_t>(std::countr_zero(low)) / 8;
        }
        break;  // the byte loop below finds it
      }
      if (at + 8 == bytes.size()) return bytes.size();
      at = std::min(at + 8, bytes.size() - 8);
    }
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 0x20) ++at;
  return at;
}

// How many bytes at the start of `bytes` come before the first byte below the
// blank whose bit is set in `controls` (bit n for byte n).
inline std::size_t PlainRun(std::string_view bytes, std::uint32_t controls) {
  std::size_t at = BlankOrAboveRun(bytes);
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 32 && ((controls >> byte) & 1u) != 0) break;
    ++at;
  }
  return at;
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
