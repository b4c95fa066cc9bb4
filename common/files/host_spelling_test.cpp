/*
 * Checks the conversion of name parts between PC bytes and host spelling, in both directions and
 * under both encodings. The encoding is a setting of the file layer, not an argument, so each test
 * sets it before converting.
 */
#include "common/files/host_spelling.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

class HostSpellingTest : public ::testing::Test {
 protected:
  // Puts UTF-8 back, so that the byte setting of one test does not reach the next.
  void TearDown() override { SetHostNameEncoding(HostNameEncoding::kUtf8); }
};

TEST_F(HostSpellingTest, Utf8BothWays) {
  SetHostNameEncoding(HostNameEncoding::kUtf8);
  EXPECT_EQ(HostSpelling("CAF\x82.TXT"), "CAFé.TXT");
  EXPECT_EQ(HostSpelling("\xb3\xff"), "│\u00a0");
  EXPECT_EQ(PcSpelling("CAFé.TXT"), std::optional<std::string>("CAF\x82.TXT"));
  EXPECT_EQ(PcSpelling("plain"), std::optional<std::string>("plain"));
  EXPECT_EQ(PcSpelling("€uro"), std::nullopt);        // not in code page 437
  EXPECT_EQ(PcSpelling("☺"), std::nullopt);           // a glyph of a control byte
  EXPECT_EQ(PcSpelling("\xff\xfe"), std::nullopt);    // not UTF-8
  // Two host bytes but one character, é, hence the single PC byte 0x82.
  EXPECT_EQ(PcSpelling("\xc3\xa9"), std::optional<std::string>("\x82"));
  EXPECT_EQ(PcSpelling("\xc0\xa9"), std::nullopt);    // overlong
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string pc(1, static_cast<char>(byte));
    EXPECT_EQ(PcSpelling(HostSpelling(pc)), std::optional<std::string>(pc)) << byte;
  }
}

TEST_F(HostSpellingTest, BytesUnchanged) {
  SetHostNameEncoding(HostNameEncoding::kBytes);
  EXPECT_EQ(HostSpelling("CAF\x82"), "CAF\x82");
  // Under UTF-8 a lone 0x82 would be invalid and give nothing.
  EXPECT_EQ(PcSpelling("CAF\x82"), std::optional<std::string>("CAF\x82"));
}

}  // namespace
}  // namespace corvane
