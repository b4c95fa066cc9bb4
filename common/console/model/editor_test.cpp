/*
 * Runs the line editor on scripted keys against a real Screen, then checks both the returned line
 * and what the screen shows. Edit feeds the keys to EditLine through hooks that count beeps and
 * discards and note the last reported insert mode. The key table covers the effect of single keys
 * on the line, while the separate tests cover echo, wrapping, scrolling, Break and the
 * function-key line. Two random tests at the end check limits that must hold for long key mixes,
 * with fixed seeds so that a failure can be repeated.
 */
#include "common/console/model/editor.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>

#include "common/testing/console_fakes.h"

namespace corvane {
namespace {

using testing::Keys;
using enum SpecialKey;

// What one call of EditLine gave, together with what its hooks saw. The counters start at zero, so
// a hook that is never called leaves its default to compare against.
struct Edited {
  EditResult result;
  int beeps = 0;
  int discards = 0;
  std::size_t keysLeft = 0;
  bool lastInsertMode = false;
  bool insertModeAtLastKey = false;  // as reported when the last key was asked for
};

// Takes the screen from the caller, so a test can set the window, prompt and cursor first and look
// at the cells afterwards. A second call on the same screen goes on from where the first left it.
Edited Edit(Screen& screen, const std::vector<Key>& keys) {
  Edited edited;
  std::deque<Key> queue(keys.begin(), keys.end());
  EditorHooks hooks;
  // An empty queue answers nullopt, which the editor takes as the end of input. A script without
  // Enter therefore still returns instead of waiting.
  hooks.nextKey = [&]() -> std::optional<Key> {
    if (queue.empty()) return std::nullopt;
    const Key key = queue.front();
    queue.pop_front();
    // Sampled while the last key is handed over, before the editor acts on it. Enter ends insert
    // mode, so reading lastInsertMode after the edit would show false whatever the mode had been.
    if (queue.empty()) edited.insertModeAtLastKey = edited.lastInsertMode;
    return key;
  };
  hooks.beep = [&] { ++edited.beeps; };
  hooks.changed = [&](bool insertMode) { edited.lastInsertMode = insertMode; };
  // Stands in for dropping type-ahead: the keys still queued are lost, so keysLeft is 0 after a
  // Break even when the script had more.
  hooks.discard = [&] {
    ++edited.discards;
    queue.clear();
  };
  edited.result = EditLine(screen, hooks);
  edited.keysLeft = queue.size();
  return edited;
}

// For tests that look only at the line and the hooks: a fresh screen with the cursor at the start
// of row 5.
Edited Edit(const std::vector<Key>& keys) {
  Screen screen;
  screen.PlaceCursor(5, 1);
  return Edit(screen, keys);
}

// Drops trailing blanks only. For a row of nothing but blanks find_last_not_of gives npos, and
// npos + 1 wraps to 0, so the whole text is erased.
std::string Trimmed(const Screen& screen, int row) {
  std::string text = screen.RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The bytes that Ctrl with each of `keys` gives: CtrlBytes("AB") is bytes 1, 2.
std::string CtrlBytes(std::string_view keys) {
  std::string bytes;
  for (const char key : keys) bytes += static_cast<char>(Ctrl(key));
  return bytes;
}

// One table case: the keys typed, the line they must give and the exact number of beeps. Cases
// that leave beeps at 0 thus also check that no key was refused.
struct Script {
  const char* name;
  std::vector<Key> keys;
  std::string line;
  int beeps = 0;
  // The mode the editor reported before the last key (Enter, which ends
  // insert mode itself); unchecked when not given.
  std::optional<bool> insertBeforeEnter = std::nullopt;
};

// Shown by name in test listings, not as the bytes of the case.
void PrintTo(const Script& c, std::ostream* os) { *os << c.name; }

class KeyTable : public ::testing::TestWithParam<Script> {};

TEST_P(KeyTable, ScriptGivesLine) {
  const Script& script = GetParam();
  const Edited edited = Edit(script.keys);
  EXPECT_EQ(edited.result.line, script.line);
  EXPECT_EQ(edited.beeps, script.beeps);
  // Compared only where a case asks for it, as in EscEndsInsert, where the line would be "cd" in
  // either mode and cannot show the difference.
  if (script.insertBeforeEnter) {
    EXPECT_EQ(edited.insertModeAtLastKey, *script.insertBeforeEnter) << "insert mode before Enter";
  }
  // The scripts end with Enter, so an edit that stopped for Break or for lack of keys is an error
  // even if its line matches.
  EXPECT_FALSE(edited.result.broken);
  EXPECT_FALSE(edited.result.endOfInput);
}

// A line at the length limit: one more byte is refused with a beep, while overwriting a byte
// inside it is still allowed.
const std::string k255(255, 'x');
const std::string kY254 = std::string(1, 'y').append(254, 'x');  // k255 with a y over its first byte

INSTANTIATE_TEST_SUITE_P(
    Editor, KeyTable,
    ::testing::Values(
        Script{"Typed", Keys({"abc\r"}), "abc"},
        Script{"OverwriteReplaces", Keys({"abc", kHome, "X\r"}), "Xbc"},
        Script{"InsertInserts", Keys({"abc", kHome, kInsert, "XY\r"}), "XYabc"},
        Script{"CtrlRTogglesInsert", Keys({"abc", kHome, Ctrl('R'), "X", Ctrl('R'), "Y\r"}), "XYbc"},
        // Moves end insert mode; Backspace, Del, Tab and beeps keep it.
        Script{"RightEndsInsert", Keys({"abc", kHome, kInsert, kRight, "X\r"}), "aXc"},
        Script{"BackspaceKeepsInsert", Keys({"abcd", kLeft, kLeft, kInsert, "\bX\r"}), "aXcd"},
        Script{"DelKeepsInsert", Keys({"abcd", kHome, kInsert, kDelete, "X\r"}), "Xbcd", 0, true},
        Script{"BeepKeepsInsert", Keys({"abc", kHome, kInsert, kUp, "X\r"}), "Xabc", 1},
        Script{"CtrlJIsIgnoredAndEndsInsert", Keys({"ab", kHome, kInsert, "\nX\r"}), "Xb"},
        // Every move ends insert mode too, and after the deletion every
        // stored byte extends the line: only the reported mode tells.
        Script{"EscEndsInsert", Keys({"ab", kInsert, kKeyEscape, "cd\r"}), "cd", 0, false},
        Script{"CtrlUEndsInsert", Keys({"ab", kInsert, Ctrl('U'), "cd\r"}), "cd", 0, false},
        Script{"BackspaceDeletesLeft", Keys({"abc\b\r"}), "ab"},
        Script{"BackspaceAtStartDeletesUnder", Keys({"abc", kHome, "\b\r"}), "bc"},
        Script{"BackspaceOnEmptyLine", Keys({"\b\b\r"}), ""},
        Script{"DelUnderPosition", Keys({"abc", kLeft, kLeft, kDelete, "\r"}), "ac"},
        Script{"DelAtEndDoesNothing", Keys({"abc", kDelete, "\r"}), "abc"},
        Script{"LeftStopsAtStart", Keys({"ab", kLeft, kLeft, kLeft, "X\r"}), "Xb"},
        Script{"RightAtEndStoresABlank", Keys({"ab", kRight, kRight, "c\r"}), "ab  c"},
        Script{"CtrlLetterTwinsOfMoves",
               Keys({"abcd", Ctrl('K'), "1", Ctrl('N'), "2", Ctrl(']'), Ctrl(']'), "3", Ctrl('\\'), "4\r"}),
               "1bc324"},
        Script{"TabToMultipleOfEight", Keys({"ab\tc\t\r"}), "ab      c       "},
        Script{"TabOverwritesInOverwriteMode", Keys({"abcdefghij", kHome, "\tX\r"}), "        Xj"},
        Script{"TabInsertsInInsertMode", Keys({"abc", kHome, kInsert, "\t\r"}), "        abc"},
        Script{"CtrlLeftToPreviousWordStart",
               Keys({"one, two  three", kCtrlLeft, kCtrlLeft, kInsert, "X\r"}), "one, Xtwo  three"},
        Script{"CtrlBTwin", Keys({"ab-cd", Ctrl('B'), Ctrl('B'), kInsert, "X\r"}), "Xab-cd"},
        // Digits are word bytes, at a word's start and inside it.
        Script{"CtrlLeftOverDigitsInAWord", Keys({"x 2y3z", kCtrlLeft, kInsert, "X\r"}), "x X2y3z"},
        Script{"CtrlRightToNextWordStart", Keys({"one, two", kHome, kCtrlRight, kInsert, "X\r"}),
               "one, Xtwo"},
        Script{"CtrlRightOverDigitsInAWord", Keys({"a1b 2c", kHome, kCtrlRight, kInsert, "X\r"}),
               "a1b X2c"},
        Script{"CtrlFWithoutNextWordGoesToEnd", Keys({"ab..", kHome, Ctrl('F'), Ctrl('F'), "X\r"}), "ab..X"},
        Script{"CtrlEndDeletesToEnd", Keys({"abcdef", kLeft, kLeft, kLeft, kCtrlEnd, "\r"}), "abc"},
        Script{"CtrlETwin", Keys({"abcdef", kHome, kRight, Ctrl('E'), "\r"}), "a"},
        Script{"EscDeletesTheLine", Keys({"abc", kKeyEscape, "d\r"}), "d"},
        Script{"CtrlUDeletesTheLine", Keys({"abc", Ctrl('U'), "\r"}), ""},
        Script{"StoredControlBytes", Keys({CtrlBytes("ADOPQSVWXYZ"), "\r"}), CtrlBytes("ADOPQSVWXYZ")},
        Script{"HighBytesAreCharacters", Keys({"\x82\xff\x7f\r"}), "\x82\xff\x7f"},
        Script{"FunctionKeysAreIgnored", Keys({"a", kF1, kF10, kF12, "b\r"}), "ab"},
        Script{"BeepingKeys",
               Keys({"a", kUp, kDown, kCtrlHome, kCtrlPageDown, kPageUp, kOther, Ctrl('G'), Ctrl('L'),
                     Ctrl('@'), Ctrl('^'), Ctrl('_'), "b\r"}),
               "ab", 11},
        Script{"TwoHundredFiftySixthByteRefused", Keys({k255, "y\r"}), k255, 1},
        Script{"InsertIntoFullLineRefused", Keys({k255, kHome, kInsert, "y\r"}), k255, 1},
        Script{"OverwriteInFullLineAllowed", Keys({k255, kHome, "y\r"}), kY254},
        Script{"RightAtEndOfFullLineRefused", Keys({k255, kRight, "\r"}), k255, 1},
        Script{"TabStopsAtTheLimit", Keys({std::string(250, 'x'), "\t\r"}),
               std::string(250, 'x') + "     ", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// These scripts leave out Enter, since it would end insert mode and hide the state under test. The
// ignored key F3 must not change the mode.
TEST(Editor, InsertModeIsReportedForTheCursorShape) {
  EXPECT_TRUE(Edit(Keys({"a", kInsert})).lastInsertMode);
  EXPECT_FALSE(Edit(Keys({"a", kInsert, kLeft})).lastInsertMode);
  EXPECT_TRUE(Edit(Keys({"a", kInsert, "b", kF3})).lastInsertMode);
}

TEST(Editor, RunningOutOfKeysEndsTheInput) {
  const Edited edited = Edit(Keys({"abc"}));
  EXPECT_TRUE(edited.result.endOfInput);
  EXPECT_EQ(edited.result.line, "abc");
}

// The prompt leaves the cursor in column 7. Deleting a gives "bcdef", inserting after the b gives
// "bXYcdef", and Backspace at the end leaves six bytes, so the cursor stops in column 7 + 6 = 13.
TEST(Editor, EchoesAtTheCursorAndRedrawsToTheEnd) {
  Screen screen;
  screen.PlaceCursor(3, 1);
  screen.Write("Name? ");
  Edit(screen, Keys({"abcdef", kHome, kDelete, kRight, kInsert, "XY", kEnd, "\b\r"}));
  // Del shifted the rest left and blanked the old last cell; the inserts
  // pushed it right again.
  EXPECT_EQ(Trimmed(screen, 3), "Name? bXYcde");
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 13);
}

// From column 71 ten bytes fit in row 3. The inserted "<" makes 21, so one a is pushed over the
// row's edge and row 4 holds 11. Enter is typed at position 1, yet the cursor ends behind the
// whole text, in column 12.
TEST(Editor, LongLineContinuesOnTheNextRows) {
  Screen screen;
  screen.PlaceCursor(3, 71);
  Edit(screen, Keys({std::string(10, 'a') + std::string(10, 'b'), kHome, kInsert, "<\r"}));
  EXPECT_EQ(screen.RowText(3).substr(70), "<aaaaaaaaa");
  EXPECT_EQ(Trimmed(screen, 4), "abbbbbbbbbb");
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorColumn(), 12);
}

TEST(Editor, LineReachingTheWindowBottomScrollsTheWindow) {
  Screen screen;
  screen.Put(25, 1, 'L');
  // SetWindow moves the cursor to the window's top row, so Locate has to come after it.
  ASSERT_TRUE(screen.SetWindow(8, 17));
  ASSERT_TRUE(screen.Locate(17, 1));
  screen.Write("Prompt? ");
  // The 8-byte prompt leaves room for 72 of the 80 bytes. The other 8 need a new row, which
  // scrolls rows 8 to 17 once and carries the prompt up to row 16.
  Edit(screen, Keys({std::string(80, 'x'), "\r"}));
  EXPECT_EQ(screen.TakeScrolls(), (std::vector<ScrollEvent>{{8, 17}}));
  EXPECT_EQ(screen.RowText(16), "Prompt? " + std::string(72, 'x'));
  EXPECT_EQ(Trimmed(screen, 17), std::string(8, 'x'));
  EXPECT_EQ(screen.At(25, 1).byte, 'L');
  EXPECT_EQ(screen.CursorRow(), 17);
  EXPECT_EQ(screen.CursorColumn(), 9);
}

// Row 25 lies below the window here. Screen::EndLine would scroll the window from there and move
// the cursor into it, so the editor must continue the line by scrolling row 25 alone. After "Q? "
// 77 bytes fit and the other 23 follow after one scroll.
TEST(Editor, LineOnTheLastRowKeepsTheRowsBetweenItAndTheWindow) {
  Screen screen;
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) screen.Put(row, column, '#');
  }
  ASSERT_TRUE(screen.SetWindow(8, 17));
  ASSERT_TRUE(screen.Locate(25, 1));
  screen.Write("Q? ");
  const Edited edited = Edit(screen, Keys({std::string(100, 'x'), "\r"}));
  EXPECT_EQ(edited.result.line, std::string(100, 'x'));
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(screen.RowText(row), std::string(80, '#')) << row;
  // The line went on in its own row: its last 23 bytes show there.
  EXPECT_EQ(Trimmed(screen, 25), std::string(23, 'x'));
  EXPECT_EQ(screen.TakeScrolls(), (std::vector<ScrollEvent>{{25, 25}}));
}

// 70 dots and 10 bytes fill the row exactly. The wrap stays pending, so the EndLine that follows
// moves down one row and leaves no empty row between.
TEST(Editor, LineEndingInColumnEightyLeavesTheNextRowPending) {
  Screen screen;
  screen.PlaceCursor(5, 1);
  screen.Write(std::string(70, '.'));
  Edit(screen, Keys({std::string(10, 'x'), "\r"}));
  EXPECT_EQ(screen.CursorRow(), 5);
  EXPECT_TRUE(screen.WrapPending());
  screen.EndLine();
  EXPECT_EQ(screen.CursorRow(), 6);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

// The full row and the EndLine after it must cost one scroll together: the text moves from row 24
// to 23. A second scroll would carry it to row 22.
TEST(Editor, FullRowAtTheBottomScrollsOnceOnly) {
  Screen screen;
  ASSERT_TRUE(screen.Locate(24, 1));
  Edit(screen, Keys({std::string(80, 'x'), "\r"}));
  screen.EndLine();
  EXPECT_EQ(screen.TakeScrolls().size(), 1u);  // for the cursor after column 80
  EXPECT_EQ(screen.RowText(23), std::string(80, 'x'));
  EXPECT_EQ(screen.CursorRow(), 24);
}

// Home puts the position at the start before Break, so the row shows that *Break* goes behind the
// text and does not overwrite it. The line typed so far is still returned.
TEST(Editor, BreakShowsBreakAfterTheTextAndDropsTypeAhead) {
  Screen screen;
  screen.PlaceCursor(4, 1);
  screen.Write("Answer? ");
  const Edited edited = Edit(screen, Keys({"abc", kHome, kKeyBreak, "more keys\r"}));
  EXPECT_TRUE(edited.result.broken);
  EXPECT_EQ(edited.result.line, "abc");
  EXPECT_EQ(edited.discards, 1);
  EXPECT_EQ(edited.keysLeft, 0u);
  EXPECT_EQ(Trimmed(screen, 4), "Answer? abc*Break*");
}

// Showing the labels saves row 25 and hiding them copies it back, so the '=' cells must survive
// both edits. Each label slot is eight columns wide, which puts the 2 in column 9.
TEST(Editor, CtrlTShowsAndHidesTheFunctionKeyLine) {
  Screen screen;
  for (int column = 1; column <= 80; ++column) screen.Put(25, column, '=');
  screen.PlaceCursor(10, 1);
  Edit(screen, Keys({"a", Ctrl('T'), "b\r"}));
  EXPECT_TRUE(screen.FunctionKeyLine());
  EXPECT_EQ(screen.RowText(25).substr(0, 10), "1       2 ");
  Edit(screen, Keys({Ctrl('T'), "\r"}));
  EXPECT_FALSE(screen.FunctionKeyLine());
  EXPECT_EQ(screen.RowText(25), std::string(80, '='));
}

// With the window reaching row 25, showing the labels scrolls the screen up and moves the cursor
// to row 24. The editor has to follow, or the d typed next would be drawn away from its line.
TEST(Editor, LabelsShownWhileEditingOnTheLastRowMoveTheLineUp) {
  Screen screen;
  screen.ResetWindow();
  ASSERT_TRUE(screen.Locate(25, 1));
  screen.Write("Q? ");
  const Edited edited = Edit(screen, Keys({"abc", Ctrl('T'), "d\r"}));
  EXPECT_EQ(edited.result.line, "abcd");
  EXPECT_EQ(Trimmed(screen, 24), "Q? abcd");
  EXPECT_EQ(screen.RowText(25).substr(0, 2), "1 ");
  EXPECT_EQ(screen.CursorRow(), 24);
}

// Any keys at all keep the line within 255 bytes, the cursor in the window,
// the rows outside the window untouched, and the screen showing the line.
TEST(Editor, RandomTypeAheadKeepsLineAndScreenConsistent) {
  std::mt19937 random(20240601);
  std::vector<Key> alphabet;
  for (int byte = 0; byte < 256; ++byte) {
    // Enter and Break would end the edit early, and Ctrl-T would write the labels into row 25,
    // which this test expects to stay untouched.
    if (byte != kKeyEnter && byte != kKeyBreak && byte != Ctrl('T')) {
      alphabet.push_back(Key::Byte(static_cast<std::uint8_t>(byte)));
    }
  }
  for (int i = 0; i < 30; ++i) alphabet.push_back(Key::Byte('a'));  // long lines happen
  for (int special = 1; special <= static_cast<int>(kOther); ++special) {
    alphabet.push_back(Key::Special(static_cast<SpecialKey>(special)));
  }
  for (int round = 0; round < 20; ++round) {
    Screen screen;
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) screen.Put(row, column, '#');
    }
    const int top = 1 + static_cast<int>(random() % 20);
    // Top is 1 to 20 and bottom at most 24, so row 25 is outside the window in each round.
    const int bottom = top + static_cast<int>(random() % (25 - top));
    ASSERT_TRUE(screen.SetWindow(top, bottom));
    ASSERT_TRUE(screen.Locate(bottom - static_cast<int>(random() % (bottom - top + 1)),
                              1 + static_cast<int>(random() % 80)));
    const int startRow = screen.CursorRow();
    const int startColumn = screen.CursorColumn();
    std::vector<Key> keys;
    for (int k = 0; k < 10000; ++k) keys.push_back(alphabet[random() % alphabet.size()]);
    keys.push_back(Key::Byte(kKeyEnter));
    const Edited edited = Edit(screen, keys);
    ASSERT_LE(edited.result.line.size(), kMaxLineLength);
    ASSERT_FALSE(edited.result.endOfInput);
    const int scrolls = static_cast<int>(screen.TakeScrolls().size());
    for (int row = 1; row <= 25; ++row) {
      if (row >= top && row <= bottom) continue;
      ASSERT_EQ(screen.RowText(row), std::string(80, '#')) << "round " << round << " row " << row;
    }
    const std::string& line = edited.result.line;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const int linear = startColumn - 1 + static_cast<int>(i);
      // Each scroll moved the line's first row up by one. For example, with start column 71 the
      // byte at index 10 has linear 80, which is column 1 of the row after the first.
      const int row = startRow - scrolls + linear / 80;
      // A long line in a small window loses its first rows off the top, and those bytes can no
      // longer be compared.
      if (row < top || row > bottom) continue;
      ASSERT_EQ(screen.At(row, linear % 80 + 1).byte, static_cast<std::uint8_t>(line[i]))
          << "round " << round << " index " << i;
    }
    ASSERT_GE(screen.CursorRow(), top);
    ASSERT_LE(screen.CursorRow(), bottom);
  }
}

// Function-key toggles, breaks and every key mixed in: the line keeps to
// its rows whatever the window.
TEST(Editor, RandomKeysWithTogglesKeepTheModelInLimits) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    Screen screen;
    if (round % 2 == 0) {
      screen.ResetWindow();
    } else {
      const int top = 1 + static_cast<int>(random() % 25);
      // The bottom can be 25 here, and a window may be a single row, so labels can appear while
      // the line is on the last row.
      ASSERT_TRUE(screen.SetWindow(top, top + static_cast<int>(random() % (26 - top))));
    }
    // Every fourth round starts on row 25, which may lie below the window; the others start at the
    // window's top.
    const int row = (round % 4 == 1) ? 25 : screen.WindowTop();
    ASSERT_TRUE(screen.Locate(row, 1 + static_cast<int>(random() % 80)));
    std::vector<Key> keys;
    for (int k = 0; k < 10000; ++k) {
      const unsigned pick = random() % 300;
      const auto byte = static_cast<std::uint8_t>(pick);
      // Enter and Break become Ctrl-T, which keeps the edit going to the end and makes toggles
      // more frequent. Picks from 256 to 299 map to special keys: 256 % 29 is 24, giving number
      // 25.
      keys.push_back(pick < 256 ? Key::Byte(byte == kKeyBreak || byte == kKeyEnter ? Ctrl('T') : byte)
                                : Key::Special(static_cast<SpecialKey>(1 + pick % static_cast<int>(kOther))));
    }
    keys.push_back(Key::Byte(round % 3 == 0 ? kKeyBreak : kKeyEnter));
    // The rows the line may use: the window's and its own.
    const int top = std::min(screen.WindowTop(), row);
    const int bottom = std::max(screen.WindowBottom(), row);
    const Edited edited = Edit(screen, keys);
    ASSERT_LE(edited.result.line.size(), kMaxLineLength);
    ASSERT_GE(screen.CursorRow(), top) << "round " << round;
    ASSERT_LE(screen.CursorRow(), bottom) << "round " << round;
    // Row 25 belongs to the labels while they show, so the limit is tighter than the one above.
    if (screen.FunctionKeyLine()) {
      ASSERT_LE(screen.CursorRow(), 24);
    }
  }
}

}  // namespace
}  // namespace corvane
