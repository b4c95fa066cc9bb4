#include "common/console/keydecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = KeyDecoder::Clock;

const Clock::time_point t0{};
// The escape wait, and moments well inside it and long after it.
constexpr auto kWait = KeyDecoder::kEscapeWait;
constexpr auto kWithinWait = kWait * 4 / 5;
constexpr auto kLongAfter = kWait * 20;

Key S(SpecialKey key) { return Key::Special(key); }
Key B(std::uint8_t byte) { return Key::Byte(byte); }

std::string Describe(const Key& key) {
  if (key.IsByte()) return "byte " + std::to_string(key.byte);
  return "special " + std::to_string(static_cast<int>(key.special));
}

std::vector<std::string> Describe(const std::vector<Key>& keys) {
  std::vector<std::string> out;
  for (const Key& key : keys) out.push_back(Describe(key));
  return out;
}

// Every key that the bytes give at once, without any time passing.
std::vector<Key> DecodeAtOnce(KeyDecoder& decoder, std::string_view bytes) {
  decoder.Feed(bytes, t0);
  std::vector<Key> keys;
  while (auto key = decoder.Next(t0)) keys.push_back(*key);
  return keys;
}

// The bytes with ESC and control bytes spelled out, for failure messages.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == kKeyEscape) {
      out += "ESC ";
    } else if (c < 32 || c >= 127) {
      out += "\\x" + std::to_string(c) + " ";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Case {
  std::string bytes;
  std::vector<Key> keys;
};

TEST(KeyDecoderTest, DecodesSequencesAndBytesWithoutWaiting) {
  const Case cases[] = {
      {"\x1b[A", {S(SpecialKey::kUp)}},
      {"\x1bOA", {S(SpecialKey::kUp)}},
      {"\x1b[B", {S(SpecialKey::kDown)}},
      {"\x1b[C", {S(SpecialKey::kRight)}},
      {"\x1bOD", {S(SpecialKey::kLeft)}},
      {"\x1b[1;5D", {S(SpecialKey::kCtrlLeft)}},
      {"\x1bOd", {S(SpecialKey::kCtrlLeft)}},
      {"\x1b[1;5C", {S(SpecialKey::kCtrlRight)}},
      {"\x1b[1;2D", {S(SpecialKey::kLeft)}},  // Shift-Left is Left
      {"\x1b[H", {S(SpecialKey::kHome)}},
      {"\x1bOH", {S(SpecialKey::kHome)}},
      {"\x1b[1~", {S(SpecialKey::kHome)}},
      {"\x1b[7~", {S(SpecialKey::kHome)}},
      {"\x1b[F", {S(SpecialKey::kEnd)}},
      {"\x1b[4~", {S(SpecialKey::kEnd)}},
      {"\x1b[1;5H", {S(SpecialKey::kCtrlHome)}},
      {"\x1b[1;5F", {S(SpecialKey::kCtrlEnd)}},
      {"\x1b[4;5~", {S(SpecialKey::kCtrlEnd)}},
      {"\x1b[8^", {S(SpecialKey::kCtrlEnd)}},
      {"\x1b[2~", {S(SpecialKey::kInsert)}},
      {"\x1b[3~", {S(SpecialKey::kDelete)}},
      {"\x1b[5~", {S(SpecialKey::kPageUp)}},
      {"\x1b[6~", {S(SpecialKey::kPageDown)}},
      {"\x1b[5;5~", {S(SpecialKey::kCtrlPageUp)}},
      {"\x1b[6;5~", {S(SpecialKey::kCtrlPageDown)}},
      {"\x1bOP", {S(SpecialKey::kF1)}},
      {"\x1b[11~", {S(SpecialKey::kF1)}},
      {"\x1b[[A", {S(SpecialKey::kF1)}},
      {"\x1bOS", {S(SpecialKey::kF4)}},
      {"\x1b[15~", {S(SpecialKey::kF5)}},
      {"\x1b[21~", {S(SpecialKey::kF10)}},
      {"\x1b[24~", {S(SpecialKey::kF12)}},
      // Keys the PC keyboard does not have: the editor beeps on them.
      {"\x1b[1;2P", {S(SpecialKey::kOther)}},  // Shift-F1
      {"\x1b[1;3A", {S(SpecialKey::kOther)}},  // Alt-Up
      {"\x1b[1;5A", {S(SpecialKey::kOther)}},  // Ctrl-Up
      {"\x1b[Z", {S(SpecialKey::kOther)}},
      {"\x1b[200~", {S(SpecialKey::kOther)}},
      {"\x1bOM", {B(kKeyEnter)}},  // keypad Enter in application mode
      // Single bytes.
      {"a", {B('a')}},
      {"\r", {B(kKeyEnter)}},
      {"\n", {B(Ctrl('J'))}},
      {"\t", {B(kKeyTab)}},
      {"\x03", {B(kKeyBreak)}},
      {"\x7f", {B(kKeyBackspace)}},
      {"\x08", {B(kKeyBackspace)}},
      {std::string("\0", 1), {S(SpecialKey::kOther)}},  // Ctrl-@
      // ESC followed by something that starts no sequence is the Esc key.
      {"\x1bx", {B(kKeyEscape), B('x')}},
      {"\x1b\x1b[A", {B(kKeyEscape), S(SpecialKey::kUp)}},
      // Type-ahead: keys arriving together come out in order.
      {"ab\x1b[Dc\x1b[3~\r", {B('a'), B('b'), S(SpecialKey::kLeft), B('c'), S(SpecialKey::kDelete), B(kKeyEnter)}},
      // A sequence broken off by a byte that cannot be in it gives up, and
      // the byte still counts (a break typed then is not lost).
      {"\x1b[1;\x03", {S(SpecialKey::kOther), B(kKeyBreak)}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(true);
    EXPECT_EQ(Describe(DecodeAtOnce(decoder, c.bytes)), Describe(c.keys)) << Printable(c.bytes);
    EXPECT_TRUE(decoder.Empty()) << Printable(c.bytes);
  }
}

// xterm with modifyOtherKeys sends characters typed with modifiers as
// ESC [ 27 ; modifier ; code ~, and other terminals as ESC [ code ; modifier u:
// they are the keys the PC keyboard gives.
TEST(KeyDecoderTest, CharactersSentWithTheirModifiersAreThePcsKeys) {
  const Case cases[] = {
      {"\x1b[27;2;88~", {B('X')}},                 // Shift-X
      {"\x1b[27;2;33~", {B('!')}},                 // Shift-1
      {"\x1b[27;5;99~", {B(kKeyBreak)}},           // Ctrl-C
      {"\x1b[27;5;104~", {B(kKeyBackspace)}},      // Ctrl-H
      {"\x1b[27;6;67~", {B(kKeyBreak)}},           // Ctrl-Shift-C
      {"\x1b[27;5;91~", {B(kKeyEscape)}},          // Ctrl-[
      {"\x1b[27;5;13~", {B(Ctrl('J'))}},           // Ctrl-Enter, as on the PC
      {"\x1b[27;2;13~", {B(kKeyEnter)}},           // Shift-Enter
      {"\x1b[27;2;127~", {B(kKeyBackspace)}},      // Shift-Backspace
      {"\x1b[27;2;9~", {S(SpecialKey::kOther)}},   // Shift-Tab: no such byte
      {"\x1b[27;5;50~", {S(SpecialKey::kOther)}},  // Ctrl-2
      {"\x1b[27;3;97~", {S(SpecialKey::kOther)}},  // Alt-a
      {"\x1b[27;9;97~", {S(SpecialKey::kOther)}},  // Meta-a
      {"\x1b[99;5u", {B(kKeyBreak)}},
      {"\x1b[104;5u", {B(kKeyBackspace)}},
      {"\x1b[120;2u", {B('X')}},                   // the key without Shift, and Shift
      {"\x1b[97u", {B('a')}},
      {"\x1b[99;5:1u", {B(kKeyBreak)}},            // a press, said so
      {"\x1b[97:65;2u", {B('A')}},                 // with the key Shift gives
      {"\x1b[97;65u", {B('A')}},                   // Caps Lock
      {"\x1b[99;133u", {B(kKeyBreak)}},            // Ctrl-C with Num Lock
      {"\x1b[233u", {B(0x82)}},                    // é
      {"\x1b[8364u", {S(SpecialKey::kOther)}},     // € is not a PC character
      {"\x1b[27u", {B(kKeyEscape)}},
      {"\x1b[13;2u", {B(kKeyEnter)}},
      {"\x1b[27;5;99~\x1b[27;2;88~a", {B(kKeyBreak), B('X'), B('a')}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(true);
    EXPECT_EQ(Describe(DecodeAtOnce(decoder, c.bytes)), Describe(c.keys)) << Printable(c.bytes);
    EXPECT_TRUE(decoder.Empty()) << Printable(c.bytes);
  }
  // One in pieces is waited for.
  KeyDecoder decoder(true);
  decoder.Feed("\x1b[27;5", t0);
  EXPECT_FALSE(decoder.Next(t0 + kWithinWait).has_value());
  decoder.Feed(";99~", t0 + kWithinWait);
  EXPECT_EQ(decoder.Next(t0 + kWithinWait), B(kKeyBreak));
}

TEST(KeyDecoderTest, TypedUtf8BecomesThePcByteOrIsRefused) {
  const Case cases[] = {
      {"\xc3\xa9", {B(0x82)}},              // é
      {"\xe2\x94\x82", {B(0xB3)}},          // │
      {"\xc2\xa0", {B(0xFF)}},              // no-break space
      {"\xce\xb1x", {B(0xE0), B('x')}},     // α
      {"\xe2\x82\xac", {S(SpecialKey::kOther)}},  // € is not a PC character
      {"\xe2\x99\xa5", {S(SpecialKey::kOther)}},  // ♥ is byte 3, which would be a break
      {"\xf0\x9f\x98\x80", {S(SpecialKey::kOther)}},
      {"\xff", {S(SpecialKey::kOther)}},
      {"\xc3(", {S(SpecialKey::kOther), B('(')}},
      {"\xe0\x80\xaf", {S(SpecialKey::kOther)}},  // overlong
      {"\xed\xa0\x80", {S(SpecialKey::kOther)}},  // surrogate
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(true);
    EXPECT_EQ(Describe(DecodeAtOnce(decoder, c.bytes)), Describe(c.keys)) << Printable(c.bytes);
  }

  KeyDecoder notUtf8(false);
  EXPECT_EQ(Describe(DecodeAtOnce(notUtf8, "\xc3\xa9")),
            Describe(std::vector<Key>{S(SpecialKey::kOther), S(SpecialKey::kOther)}));
}

TEST(KeyDecoderTest, IncompleteInputWaitsAndIsNeverDropped) {
  const char* pieces[][3] = {
      {"\x1b", "[1;5", "D"},
      {"\x1b[", "3", "~"},
      {"\x1b", "O", "A"},
      {"\xe2", "\x94", "\x82"},
  };
  const Key expected[] = {S(SpecialKey::kCtrlLeft), S(SpecialKey::kDelete), S(SpecialKey::kUp),
                          B(0xB3)};
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    KeyDecoder decoder(true);
    Clock::time_point now = t0;
    for (int part = 0; part < 2; ++part) {
      decoder.Feed(pieces[i][part], now);
      now += kWithinWait;
      EXPECT_FALSE(decoder.Next(now).has_value()) << i << "/" << part;
    }
    decoder.Feed(pieces[i][2], now);
    auto key = decoder.Next(now);
    ASSERT_TRUE(key.has_value()) << i;
    EXPECT_EQ(Describe(*key), Describe(expected[i]));
    EXPECT_TRUE(decoder.Empty());
  }
}

TEST(KeyDecoderTest, LoneEscapeIsTheEscKeyAfterItsWait) {
  KeyDecoder decoder(true);
  decoder.Feed("\x1b", t0);
  ASSERT_TRUE(decoder.Deadline().has_value());
  EXPECT_EQ(*decoder.Deadline(), t0 + kWait);
  EXPECT_FALSE(decoder.Next(t0 + kWait - 1ms).has_value());
  auto key = decoder.Next(t0 + kWait);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, B(kKeyEscape));
  EXPECT_FALSE(decoder.Deadline().has_value());
  EXPECT_FALSE(decoder.Next(t0 + kLongAfter).has_value());
}

TEST(KeyDecoderTest, BrokenSequenceGivesUpAfterTheWaitCountedFromItsLastByte) {
  KeyDecoder decoder(true);
  const Clock::time_point last = t0 + kWithinWait;
  decoder.Feed("\x1b", t0);
  decoder.Feed("[", last);
  // Past the wait counted from the first byte, not from the last.
  EXPECT_FALSE(decoder.Next(t0 + kWait + (kWait - kWithinWait) / 2).has_value());
  EXPECT_FALSE(decoder.Next(last + kWait - 1ms).has_value());
  auto key = decoder.Next(last + kWait);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, S(SpecialKey::kOther));
  decoder.Feed("A", last + kWait);
  EXPECT_EQ(decoder.Next(last + kWait), B('A'));

  // A character cut short is refused the same way.
  decoder.Feed("\xc3", t0);
  EXPECT_FALSE(decoder.Next(t0 + kWait - 1ms).has_value());
  EXPECT_EQ(decoder.Next(t0 + kWait), S(SpecialKey::kOther));
}

TEST(KeyDecoderTest, EndlessSequenceIsCutOff) {
  KeyDecoder decoder(true);
  decoder.Feed("\x1b[" + std::string(40, '1'), t0);
  EXPECT_EQ(decoder.Next(t0), S(SpecialKey::kOther));
  decoder.Feed("a", t0);
  EXPECT_EQ(decoder.Next(t0), B('a'));
}

TEST(KeyDecoderTest, TerminfoSequencesJoinTheTable) {
  KeyDecoder decoder(true);
  decoder.AddSequence("\x1b[E", S(SpecialKey::kF5));
  decoder.AddSequence("\x1b[1~", S(SpecialKey::kF1));  // the terminal's description wins
  EXPECT_EQ(Describe(DecodeAtOnce(decoder, "\x1b[E\x1b[1~\x1b[2~")),
            Describe(std::vector<Key>{S(SpecialKey::kF5), S(SpecialKey::kF1), S(SpecialKey::kInsert)}));

  // A longer added sequence is waited for, not cut at a shorter match.
  decoder.AddSequence("\x1b[[[Q", S(SpecialKey::kF12));
  decoder.Feed("\x1b[[[", t0);
  EXPECT_FALSE(decoder.Next(t0).has_value());
  decoder.Feed("Q", t0);
  EXPECT_EQ(decoder.Next(t0), S(SpecialKey::kF12));
}

// The terminal's answers to the program's queries, however late they come,
// are dropped whole and never typed; the keys around them stay.
TEST(KeyDecoderTest, AnswersToTheProgramsQueriesAreNeverKeys) {
  const Case cases[] = {
      {"\x1b[24;1R", {}},
      {"a\x1b[12;40Rb", {B('a'), B('b')}},
      {"\x1b[?3;5R", {}},
      {"\x1b[1;5R", {}},  // xterm's Ctrl-F3 has the report's form
      {"a\x1b[?64;1;2cb", {B('a'), B('b')}},  // device attributes
      {"\x1bP1$r2 q\x1b\\", {}},
      {"x\x1bP0$r\x1b\\y", {B('x'), B('y')}},
      {"\x1bP1$r2 q\x1b[A", {S(SpecialKey::kUp)}},  // broken off by the next key
      {"\x1b[24R", {S(SpecialKey::kOther)}},        // no column: not a report
      {"\x1bPz", {}},                                // cut short, after its wait
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(true);
    std::vector<Key> keys = DecodeAtOnce(decoder, c.bytes);
    while (auto key = decoder.Next(t0 + kLongAfter)) keys.push_back(*key);
    EXPECT_EQ(Describe(keys), Describe(c.keys)) << Printable(c.bytes);
    EXPECT_TRUE(decoder.Empty()) << Printable(c.bytes);
  }
}

TEST(KeyDecoderTest, AnAnswerInPiecesIsWaitedForAndDropped) {
  KeyDecoder decoder(true);
  Clock::time_point now = t0;
  for (const char* piece : {"\x1bP", "1$r", "2 q\x1b"}) {
    decoder.Feed(piece, now);
    EXPECT_FALSE(decoder.Next(now).has_value()) << piece;
    now += kWithinWait;
  }
  decoder.Feed("\\a", now);
  EXPECT_EQ(decoder.Next(now), B('a'));
  EXPECT_TRUE(decoder.Empty());

  // ESC P and nothing after it was Esc and P typed.
  decoder.Feed("\x1bP", now);
  EXPECT_FALSE(decoder.Next(now).has_value());
  EXPECT_EQ(decoder.Next(now + kWait), B(kKeyEscape));
  EXPECT_EQ(decoder.Next(now + kWait), B('P'));

  // A string that never ends is not kept for ever.
  decoder.Feed("\x1bP" + std::string(300, 'x'), now);
  EXPECT_FALSE(decoder.Next(now).has_value());
  EXPECT_TRUE(decoder.Empty());
}

TEST(KeyDecoderTest, ClearThrowsAwayWhatIsPending) {
  KeyDecoder decoder(true);
  decoder.Feed("ab\x1b[", t0);
  EXPECT_EQ(decoder.Next(t0), B('a'));
  decoder.Clear();
  EXPECT_TRUE(decoder.Empty());
  EXPECT_FALSE(decoder.Next(t0 + kLongAfter).has_value());
  decoder.Feed("A", t0);
  EXPECT_EQ(decoder.Next(t0), B('A'));
}

}  // namespace
}  // namespace corvane
