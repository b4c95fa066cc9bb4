/*
 * Checks the code page 437 conversion both ways: known pairs, the round trip from byte to
 * character and back, and characters without a byte.
 */
#include "common/cp437.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Cp437, KnownCharacters) {
  struct Case { int byte; char32_t character; };
  for (const Case& c : {Case{0x00, U' '}, Case{0x01, U'☺'}, Case{0x1A, U'→'}, Case{0x41, U'A'},
                        Case{0x7F, U'⌂'}, Case{0x82, U'é'}, Case{0x90, U'É'}, Case{0x9E, U'₧'},
                        Case{0xB3, U'│'}, Case{0xC4, U'─'}, Case{0xDB, U'█'}, Case{0xE1, U'ß'},
                        Case{0xFE, U'■'}, Case{0xFF, U'\u00A0'}}) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(c.byte)), c.character) << c.byte;
  }
}

TEST(Cp437, EveryByteExceptNulComesBack) {
  // Byte 0 reads as a space, so it cannot come back as itself. An 8-bit counter would wrap from
  // 255 to 0 and never end the loop.
  for (int byte = 1; byte <= 0xFF; ++byte) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(byte))), byte) << byte;
  }
  EXPECT_EQ(UnicodeToCp437(U'\0'), 0x00);
  EXPECT_EQ(UnicodeToCp437(U'\n'), 0x0A);
}

TEST(Cp437, CharactersWithoutAByte) {
  // U+0100 cut to its low byte would give 0, and 0x110000 is one past Unicode's last code point.
  for (char32_t c : {U'€', U'ő', U'\u0100', U'\U0001F600', char32_t{0x110000}}) {
    EXPECT_EQ(UnicodeToCp437(c), -1) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace corvane
