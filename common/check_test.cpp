#include "common/check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/console/console.h"

namespace corvane {
namespace {

// An answer made for a field reads back, through the field rule of the
// questions, as the value it was made for.
TEST(Check, AFieldAnswerReadsBackAsItsValue) {
  for (const char* value : {"CV", "", "A B", " lead", "trail ", "a,b", "C:\\BBS\\SCRIPTQ"}) {
    SCOPED_TRACE(value);
    const std::optional<std::string> field = TakeField(FieldAnswer(value));
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(*field, value);
  }
  EXPECT_EQ(FieldAnswer("CV"), "CV");
}

TEST(Check, ShellWordsQuoteWhatAShellWouldTake) {
  EXPECT_EQ(ShellWord("NODE1.CFG"), "NODE1.CFG");
  EXPECT_EQ(ShellWord("SUB/NODE1.BAK"), "SUB/NODE1.BAK");
  EXPECT_EQ(ShellWord("my node.cfg"), "'my node.cfg'");
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellWord("$HOME"), "'$HOME'");
}

// Pieces broken anywhere give the digest of the whole.
TEST(Check, ADigestDoesNotDependOnWhereThePiecesBreak) {
  const std::string text = "Welcome,1,2,3,4,5,10,20,30,40,x,y\r\n";
  const auto bytes = [&](std::size_t from, std::size_t to) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()) + from, to - from);
  };
  DigestBuilder whole;
  whole.Add(bytes(0, text.size()));
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    DigestBuilder pieces;
    pieces.Add(bytes(0, cut));
    pieces.Add(bytes(cut, text.size()));
    EXPECT_EQ(pieces.Result(), whole.Result()) << cut;
  }
  DigestBuilder shorter;
  shorter.Add(bytes(0, text.size() - 1));
  EXPECT_NE(shorter.Result(), whole.Result());
  // One byte other, in a whole word and in the tail.
  for (const std::size_t at : {std::size_t{3}, text.size() - 1}) {
    std::string other = text;
    other[at] ^= 1;
    DigestBuilder changed;
    changed.Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()));
    EXPECT_NE(changed.Result(), whole.Result()) << at;
  }
}

}  // namespace
}  // namespace corvane
