// The terminal's answers picked out of what arrived with them.
#include "common/console/terminal_answers.h"

#include <gtest/gtest.h>

namespace corvane::terminal {
namespace {

// Checks the remaining bytes as well as the position: a failed search must leave its input as it
// was, a successful one must cut out the answer alone.
TEST(PositionAnswerTest, FindsTheFirstWholeAnswerAndLeavesTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::pair<int, int>> position;
    std::string left;  // what stays for the keyboard
  };
  // In the broken-then-whole case the 5 and its ';' pass, but x is no digit, so the search goes on
  // from the next ESC [ and finds 7;8, leaving the broken start in place.
  const Case cases[] = {
      {"the answer alone", "\x1b[12;5R", std::make_pair(12, 5), ""},
      {"keys typed before it", "xy\x1b[3;80R", std::make_pair(3, 80), "xy"},
      {"keys typed after it", "\x1b[1;1Rab", std::make_pair(1, 1), "ab"},
      {"a key sequence before it", "\x1b[A\x1b[25;1R", std::make_pair(25, 1), "\x1b[A"},
      {"row 1, column 5 reads as Ctrl-F3 does: the answer comes first", "\x1b[1;5Rq",
       std::make_pair(1, 5), "q"},
      {"not arrived whole", "\x1b[12;", std::nullopt, "\x1b[12;"},
      {"no column", "\x1b[12R", std::nullopt, "\x1b[12R"},
      {"row 0 is no position", "\x1b[0;4R", std::nullopt, "\x1b[0;4R"},
      {"column 0 is no position", "\x1b[4;0R", std::nullopt, "\x1b[4;0R"},
      {"six digits are no number of a terminal", "\x1b[123456;1R", std::nullopt,
       "\x1b[123456;1R"},
      {"five digits are", "\x1b[10000;2R", std::make_pair(10000, 2), ""},
      {"a broken one, then a whole one", "\x1b[5;x\x1b[7;8R", std::make_pair(7, 8), "\x1b[5;x"},
      {"nothing", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // A copy, because the function erases from the string it is given and the cases are const.
    std::string bytes = c.bytes;
    EXPECT_EQ(TakePositionAnswer(bytes), c.position) << c.name;
    EXPECT_EQ(bytes, c.left) << c.name;
  }
}

// No style can mean two things, which only the remaining bytes tell apart: an answer without a
// style is removed, an unfinished one stays whole until its end arrives.
TEST(CursorStyleAnswerTest, TakesTheStyleAndLeavesTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<int> style;
    std::string left;
  };
  // For the other setting the body is 0m: the digit is read, but what follows is not a blank and
  // q, so the answer goes and no style is returned. The zz string fails the $r comparison and
  // stays.
  const Case cases[] = {
      {"a steady underline", "\x1bP1$r4 q\x1b\\", 4, ""},
      {"the flag the other way round", "\x1bP0$r2 q\x1b\\", 2, ""},
      {"the default style", "\x1bP1$r0 q\x1b\\", 0, ""},
      {"keys around it, the position after it", "a\x1bP1$r6 q\x1b\\b\x1b[3;1R", 6,
       "ab\x1b[3;1R"},
      {"no style kept: taken away, nothing to restore", "\x1bP0$r\x1b\\x", std::nullopt, "x"},
      {"the answer to another setting", "\x1bP1$r0m\x1b\\", std::nullopt, ""},
      {"not arrived whole", "\x1bP1$r4 q", std::nullopt, "\x1bP1$r4 q"},
      {"another string, not an answer", "\x1bPzz\x1b\\", std::nullopt, "\x1bPzz\x1b\\"},
      {"no answer at all", "\x1b[5;5R", std::nullopt, "\x1b[5;5R"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    EXPECT_EQ(TakeCursorStyleAnswer(bytes), c.style) << c.name;
    EXPECT_EQ(bytes, c.left) << c.name;
  }
}

// Session stops waiting once this answer is found, so neither a partial answer nor a key sequence
// may pass for one.
TEST(DeviceAttributesAnswerTest, TakesTheAnswerAndLeavesTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    std::string left;
  };
  const Case cases[] = {
      {"tmux's", "\x1b[?1;2c", true, ""},
      {"a VT level and its features", "a\x1b[?64;1;2;6;9;15;22c\x1b[A", true, "a\x1b[A"},
      {"after the position", "\x1b[5;1R\x1b[?6c", true, "\x1b[5;1R"},
      {"not arrived whole", "\x1b[?64;1", false, "\x1b[?64;1"},
      {"no number", "\x1b[?c", false, "\x1b[?c"},
      {"a key, not an answer", "\x1b[1;5C", false, "\x1b[1;5C"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    EXPECT_EQ(TakeDeviceAttributesAnswer(bytes), c.found) << c.name;
    // Without its final c, ESC [ ? 64;1 must stay complete, so that the rest can be appended to
    // it.
    EXPECT_EQ(bytes, c.left) << c.name;
  }
}

}  // namespace
}  // namespace corvane::terminal
