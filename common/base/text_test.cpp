#include "common/base/text.h"

#include <gtest/gtest.h>

#include <array>

#include "common/testing/stops.h"

namespace corvane {
namespace {

using testing::ErrorOf;

TEST(Text, UpperCaseChangesOnlyAtoZ) {
  EXPECT_EQ(UpperCase("readme.txt"), "README.TXT");
  EXPECT_EQ(UpperCase(std::string("az{`@\x82\xe9", 7)), std::string("AZ{`@\x82\xe9", 7));
}

TEST(Text, TrimmingRemovesBlanksOnly) {
  EXPECT_EQ(Trim("  yes  "), "yes");
  EXPECT_EQ(TrimLeft("  a b "), "a b ");
  EXPECT_EQ(TrimRight(" a b  "), " a b");
  EXPECT_EQ(Trim("\tyes\t"), "\tyes\t");
  EXPECT_EQ(Trim("    "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(TrimRight("x"), "x");
}

// The run of bytes at or above the blank, against a byte-by-byte count:
// every length up to three words and a half, a byte below the blank at
// every place (alone, and after bytes of the upper half that a word test
// could mistake), and the bytes on either side of the blank.
TEST(Text, BlankOrAboveRunStopsAtTheFirstByteBelowTheBlank) {
  const auto byByte = [](std::string_view bytes) {
    std::size_t n = 0;
    while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) >= 0x20) ++n;
    return n;
  };
  for (const char filler : {' ', 'A', '\x80', '\x9f', '\xa0', '\xff'}) {
    for (std::size_t length = 0; length <= 28; ++length) {
      const std::string plain(length, filler);
      EXPECT_EQ(BlankOrAboveRun(plain), length) << int(filler) << " " << length;
      for (std::size_t at = 0; at < length; ++at) {
        for (const char low : {'\0', '\x1f', '\r'}) {
          std::string bytes = plain;
          bytes[at] = low;
          if (at + 1 < length) bytes[at + 1] = '\x01';  // a second one after it
          EXPECT_EQ(BlankOrAboveRun(bytes), byByte(bytes)) << int(filler) << " " << length << " " << at;
        }
      }
    }
  }
  // PlainRun goes on past bytes below the blank that are not in its mask.
  struct Case {
    std::string_view bytes;
    std::uint32_t controls;
    std::size_t run;
  };
  const Case cases[] = {
      {"ab\x01" "cd\rxy", 1u << 13, 5},                // \x01 passed over, CR stops
      {"0123456789\x1b" "ab\tc", 1u << 9, 13},         // past the first eight
      {"ab\x80\xff\x1f", 0xFFFFFFFFu, 4},              // no byte at or above the blank stops
      {std::string_view("a\0b\x1f", 4), 1u << 31, 3},  // ... nor one outside the mask
  };
  for (const Case& c : cases) EXPECT_EQ(PlainRun(c.bytes, c.controls), c.run) << c.bytes;
}

TEST(Text, LeadingPart) {
  EXPECT_EQ(LeadingPart("AB", 5), "AB");
  EXPECT_EQ(LeadingPart("ABCDEF", 4), "ABCD");
  EXPECT_EQ(LeadingPart("AB", 0), "");
  EXPECT_EQ(ErrorOf([] { LeadingPart("AB", -1); }), kIllegalFunctionCall);
}

TEST(Text, ByteCodes) {
  EXPECT_EQ(FirstByteCode("\xff"), 255);
  EXPECT_EQ(ErrorOf([] { FirstByteCode(""); }), kIllegalFunctionCall);
  EXPECT_EQ(ByteAsText(0), std::string(1, '\0'));
  EXPECT_EQ(ErrorOf([] { ByteAsText(256); }), kIllegalFunctionCall);
  EXPECT_EQ(ErrorOf([] { ByteAsText(-1); }), kIllegalFunctionCall);
}

TEST(Text, NumberAsTextHasSignBlank) {
  struct Case { std::int32_t number; const char* text; };
  for (const Case& c : {Case{0, " 0"}, Case{250, " 250"}, Case{-7, "-7"},
                        Case{INT32_MAX, " 2147483647"}, Case{INT32_MIN, "-2147483648"}}) {
    EXPECT_EQ(NumberAsText(c.number), c.text) << c.number;
  }
}

TEST(Text, JoiningStopsPastTheLimit) {
  const std::string half(16384, 'x');
  EXPECT_EQ(Join(half, std::string(16383, 'y')).size(), kMaxTextLength);
  EXPECT_EQ(ErrorOf([&] { Join(half, half); }), kIllegalFunctionCall);
  std::string line(kMaxTextLength, 'z');
  EXPECT_EQ(ErrorOf([&] { Append(line, "!"); }), kIllegalFunctionCall);
  EXPECT_EQ(line.size(), kMaxTextLength);  // the failed append changed nothing
}

TEST(Text, FixedTextIsBlankPaddedOrCut) {
  std::array<std::uint8_t, 5> field;
  field.fill(0);
  AssignFixedText(field, "ab");
  EXPECT_EQ(std::string(field.begin(), field.end()), "ab   ");
  AssignFixedText(field, "abcdefg");
  EXPECT_EQ(std::string(field.begin(), field.end()), "abcde");
  AssignFixedText(field, "");
  EXPECT_EQ(std::string(field.begin(), field.end()), "     ");
}

TEST(Text, ComparingIsUnsignedByteOrder) {
  EXPECT_LT(CompareText("ADAMS", "Abbot"), 0);
  EXPECT_LT(CompareText("Abbot", "adams"), 0);
  EXPECT_LT(CompareText("SMITH ", "SMITHERS"), 0);
  EXPECT_LT(CompareText("z", "\x80"), 0);  // 0x80 is above every ASCII byte
  EXPECT_LT(CompareText("AB", "ABC"), 0);
  EXPECT_EQ(CompareText("", ""), 0);
  EXPECT_GT(CompareText("b", "abc"), 0);
}

}  // namespace
}  // namespace corvane
