/*
 * Checks the PC character table in both directions, the UTF-8 encoder at one, two and three bytes,
 * and the codeset reported for several locales. The last test changes LC_ALL for the whole process
 * and puts it back at the end.
 */
#include "common/base/cp437.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // Starts at 1 because 0x00 shows as a blank, which comes back as 0x20.
  for (int byte = 1; byte <= 0xFF; ++byte) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(byte))), byte) << byte;
  }
  EXPECT_EQ(UnicodeToCp437(U'\0'), 0x00);
  // A control character keeps its own byte, although 0x0A is also the byte of the glyph U+25D9.
  EXPECT_EQ(UnicodeToCp437(U'\n'), 0x0A);
}

TEST(Cp437, CharactersWithoutAByte) {
  for (char32_t c : {U'€', U'ő', U'\u0100', U'\U0001F600', char32_t{0x110000}}) {
    EXPECT_EQ(UnicodeToCp437(c), -1) << static_cast<unsigned>(c);
  }
}

TEST(Cp437, Utf8OfEachLength) {
  for (const auto& [character, bytes] : {std::pair{U'A', std::string("A")},
                                         std::pair{U'é', std::string("\xC3\xA9")},
                                         std::pair{U'│', std::string("\xE2\x94\x82")}}) {
    // The leading "x" shows that existing text is kept.
    std::string out = "x";
    AppendUtf8(out, character);
    EXPECT_EQ(out, "x" + bytes) << static_cast<unsigned>(character);
  }
}

TEST(Cp437, CodesetOfTheEnvironmentsLocale) {
  const char* saved = std::getenv("LC_ALL");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case { const char* locale; HostCodeset codeset; };
  std::vector<Case> cases = {{"C", HostCodeset::kAscii}, {"POSIX", HostCodeset::kAscii},
                             {"xx_NOWHERE.NOPE", HostCodeset::kUnknown}};
  // C.UTF-8 is there on current glibc systems; say so rather than guess.
  if (locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    freelocale(utf8);
    cases.push_back({"C.UTF-8", HostCodeset::kUtf8});
  }
  for (const Case& c : cases) {
    // LC_ALL overrides LC_CTYPE and LANG, so setting it alone decides the result.
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(EnvironmentCodeset(), c.codeset) << c.locale;
  }
  // A failed EXPECT_EQ does not leave the test, so this restoring still runs. A variable that was
  // unset is removed again rather than left empty.
  if (previous) {
    setenv("LC_ALL", previous->c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace corvane
