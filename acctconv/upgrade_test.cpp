// acctconv end to end, redirected: the real executable in a scratch
// installation, answers on standard input, files compared byte by byte. Bad
// member and index files are rows of the bad-input table (faults/).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/installation_fixture.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"

namespace corvane::acctconv::testing {
namespace {

using corvane::testing::RunResult;
using corvane::testing::ScratchDir;

// This prompt is printed only when the numbering stage runs, so its presence in a transcript tells
// a numbered run from a skipped one.
constexpr char kPrefixQuestion[] = "What is the Account Number Prefix to use? ";

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// An account number is ten characters wide: the prefix, then the record number filled with zeros
// to the rest. The prefix is cut to four characters first and trimmed afterwards. "A B C" becomes
// "A B " and then "A B", which leaves seven digits: "A B0000001". An empty answer leaves all ten
// places to the digits, and letters keep their case.
TEST(Numbering, PrefixAnswerBecomesTheAccountNumbersLeadingPart) {
  struct Case {
    const char* answer;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"ABCDEF", "ABCD000001", "ABCD000002"},
      {"A B C", "A B0000001", "A B0000002"},  // the fourth character is a blank
      {"", "0000000001", "0000000002"},
      {"abc", "abc0000001", "abc0000002"},
      {"\" ABCD\"", "ABC0000001", "ABC0000002"},  // quoted: first four, then trimmed
      {"7-", "7-00000001", "7-00000002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDir dir;
    dir.Write("MAILLIST.DAT", MemberFile({"ANNA", "BEN"}));
    const RunResult run = RunUpgrade(dir, RunAnswers("", c.answer));
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string members = dir.Read("MAILLIST.DAT");
    EXPECT_EQ(AccountField(members, 1), c.first);
    EXPECT_EQ(AccountField(members, 2), c.second);
  }
}

// Numbering is the default: an empty answer or one starting with any other letter goes ahead.
// Member 3 is CLARA, so with prefix Q her number has nine digits, and she is the one entry
// expected in MAILNDX.C on both paths.
TEST(Numbering, OnlyAnAnswerStartingWithNSkipsIt) {
  struct Case {
    const char* answer;
    bool numbers;
  };
  const Case cases[] = {
      {"", true},    {"y", true},  {"Yes", true},  {"x", true},
      {"n", false},  {"N", false}, {"no", false},  {"Nope", false},
  };
  const std::string before = MemberFile({"ANNA", "BEN", "CLARA"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDir dir;
    dir.Write("MAILLIST.DAT", before);
    dir.Write("ACCOUNT.NUM", " 77 \r\n");
    // When numbering is skipped the prefix is never asked for, so nullopt leaves that answer out.
    // An extra line here would be read by a later question.
    const RunResult run =
        RunUpgrade(dir, RunAnswers(c.answer, c.numbers ? std::optional<std::string_view>("Q") : std::nullopt));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Contains(run.out, kPrefixQuestion), c.numbers);
    if (c.numbers) {
      EXPECT_EQ(AccountField(dir.Read("MAILLIST.DAT"), 3), "Q000000003");
      EXPECT_EQ(dir.Read("ACCOUNT.NUM"), " 3 \r\n");
    } else {
      // A skipped run must leave both files byte for byte as they were, including the old count of
      // 77 that a numbered run replaces.
      EXPECT_EQ(dir.Read("MAILLIST.DAT"), before);
      EXPECT_EQ(dir.Read("ACCOUNT.NUM"), " 77 \r\n");
    }
    // The index stage runs either way.
    EXPECT_EQ(Entries(dir.Read("MAILNDX.C")).size(), 1u);
  }
}

// The file is three records of 160 bytes and 100 bytes more, 580 in all. Only whole records count
// as members, so the count is 3 and the rest must come back unchanged, neither numbered nor cut
// off.
TEST(Numbering, ChangesOnlyTheAccountFieldOfWholeRecords) {
  ScratchDir dir;
  const std::string tail(100, '\x5E');
  const std::string before = MemberFile({"ANNA", "", "CLARA"}) + tail;
  dir.Write("MAILLIST.DAT", before);
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("", "")).status, 0);

  const std::string after = dir.Read("MAILLIST.DAT");
  ASSERT_EQ(after.size(), before.size());
  for (int k = 1; k <= 3; ++k) {
    // Records are numbered from 1 but start at offset 0, so record 2 begins at byte 160. The
    // account number takes bytes 148 to 157. The two comparisons cover the 148 bytes before it and
    // the 2 bytes after it, so nothing else in the record escapes the check.
    const std::size_t at = static_cast<std::size_t>(k - 1) * kMemberLength;
    EXPECT_EQ(after.substr(at, 148), before.substr(at, 148)) << "record " << k;
    EXPECT_EQ(after.substr(at + 158, 2), before.substr(at + 158, 2)) << "record " << k;
  }
  EXPECT_EQ(AccountField(after, 1), "0000000001");
  EXPECT_EQ(AccountField(after, 2), "0000000002");  // a blank name is numbered too
  EXPECT_EQ(AccountField(after, 3), "0000000003");
  EXPECT_EQ(after.substr(3 * kMemberLength), tail);
  EXPECT_EQ(dir.Read("ACCOUNT.NUM"), " 3 \r\n");
}

// The count is written with a blank on either side and a line end. With no members it is 0, since
// no number was issued.
TEST(Numbering, AccountNumFileHoldsTheLastNumberIssued) {
  struct Case {
    int members;
    const char* bytes;
  };
  const Case cases[] = {{0, " 0 \r\n"}, {1, " 1 \r\n"}, {12, " 12 \r\n"}, {250, " 250 \r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    ScratchDir dir;
    dir.Write("MAILLIST.DAT", MemberFile(std::vector<std::string>(static_cast<std::size_t>(c.members), "SAM")));
    // The old content is longer than any new one, so bytes left behind by a write without
    // truncation would show in the comparison.
    dir.Write("ACCOUNT.NUM", "a longer old content that must go\r\n");
    ASSERT_EQ(RunUpgrade(dir, RunAnswers("y", "ZZ")).status, 0);
    EXPECT_EQ(dir.Read("ACCOUNT.NUM"), c.bytes);
    // An empty file has no last record to look at. Otherwise the last member carries the count
    // itself: two prefix characters and eight digits, so 250 gives "ZZ00000250".
    if (c.members > 0) {
      EXPECT_EQ(AccountField(dir.Read("MAILLIST.DAT"), c.members),
                "ZZ" + std::string(8 - std::to_string(c.members).size(), '0') + std::to_string(c.members));
    }
  }
}

// Numbering does not continue from the count in ACCOUNT.NUM. After the first run it holds 4, yet
// the second run issues 1 to 4 again and not 5 to 8, and the AB numbers are overwritten in place.
TEST(Numbering, SecondRunRenumbersFromOneWithTheNewPrefix) {
  ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"ANNA", "BEN", "CLARA", "DORA"}));
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("", "AB")).status, 0);
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("", "CD")).status, 0);
  const std::string members = dir.Read("MAILLIST.DAT");
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(AccountField(members, k), "CD0000000" + std::to_string(k));
  EXPECT_EQ(dir.Read("ACCOUNT.NUM"), " 4 \r\n");
}

TEST(Numbering, MissingMemberFileIsCreatedEmptyAndTheRunGoesOn) {
  ScratchDir dir;
  const RunResult run = RunUpgrade(dir, RunAnswers("", "AB"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.Read("MAILLIST.DAT"), "");
  EXPECT_EQ(dir.Read("ACCOUNT.NUM"), " 0 \r\n");
  // All 26 index files must exist even when no member is filed in them.
  for (char letter = 'A'; letter <= 'Z'; ++letter) EXPECT_EQ(dir.Read(IndexName(letter)), "") << letter;
}

// The name is printed at its full 25 characters and two blanks follow, so "Anna Lee" has 19 blanks
// before the label and an entirely blank name has 27. That keeps the account numbers in one
// column.
TEST(Numbering, TranscriptShowsEveryRecordLine) {
  ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"Anna Lee", ""}));
  const RunResult run = RunUpgrade(dir, RunAnswers("", "AB"));
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.out, "Updating User Records in MAILLIST.DAT.....\r\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "    User Name: Anna Lee                   Accout Number: AB00000001\r\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "    User Name: " + std::string(25, ' ') + "  Accout Number: AB00000002\r\n"));
  // These lines are matched as one piece, which proves both the order of the stages and that
  // nothing is printed between them.
  EXPECT_TRUE(Contains(run.out,
                       "Saving current Account Number....  Do Not Delete the file ACCOUNT.NUM!\r\n\r\n"
                       "\r\nUpdating quick index files for the new formats.\r\n\r\n"
                       "Creating New Index Files..\r\n\r\n"
                       "Sorting the Indexes: ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n\r\n"))
      << run.out;
}

// A name whose tabs take the cursor near the row's end: the account number's
// label does not fit after it and starts on the next row, so the transcript
// ends the line there.
TEST(Numbering, ANameThatMovesTheCursorMovesTheLabelAfterIt) {
  ScratchDir dir;
  // 17 tabs and 8 letters fill the 25-byte name field exactly, so no padding follows. With tab
  // stops of eight on an 80-column row, the 15-character lead and the tabs end at column 64 of the
  // next row and the letters at 72. The 17 characters of the label no longer fit in the 8 that
  // remain.
  const std::string name = std::string(17, '\t') + "abcdefgh";
  dir.Write("MAILLIST.DAT", MemberFile({name}));
  const RunResult run = RunUpgrade(dir, RunAnswers("", "AB"));
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.out, "    User Name: " + name + "\r\n  Accout Number: AB00000001\r\n")) << run.out;
}

// First bytes below 'A' are filed under A, those above 'Z' under Z, and lower case goes with its
// capital. Bytes sort as unsigned values: 0x80 and 0xFF must come after '{', where a signed
// comparison would put them before "Zed".
TEST(QuickIndexes, EachMemberIsFiledUnderItsInitialLetter) {
  ScratchDir dir;
  // The literals are split after the hex escapes because 'b' and 'E' are hex digits and would be
  // read as part of them. The name with a leading zero byte needs its length given, or it would
  // end at once.
  const std::vector<std::string> names = {
      " Blank",  "7th Son", std::string("\0Nul", 4), "[Square", "{Brace", "\x80" "bove",
      "\xff" "End", "bob", "Zed", "Anna"};
  dir.Write("MAILLIST.DAT", MemberFile(names));
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("n", std::nullopt)).status, 0);

  EXPECT_EQ(Entries(dir.Read("MAILNDX.A")),
            (std::vector<Entry>{{3, Padded(names[2])}, {1, Padded(" Blank")}, {2, Padded("7th Son")},
                                {10, Padded("Anna")}}));
  EXPECT_EQ(Entries(dir.Read("MAILNDX.B")), (std::vector<Entry>{{8, Padded("bob")}}));
  EXPECT_EQ(Entries(dir.Read("MAILNDX.Z")),
            (std::vector<Entry>{{9, Padded("Zed")}, {4, Padded("[Square")}, {5, Padded("{Brace")},
                                {6, Padded("\x80" "bove")}, {7, Padded("\xff" "End")}}));
  for (char letter = 'C'; letter <= 'Y'; ++letter) EXPECT_EQ(dir.Read(IndexName(letter)), "") << letter;
}

// Index files are added to, not rebuilt, so a second run leaves two entries for each member. The
// sort is not stable: the equal names 1, 2 come out as 2, 1. The second run appends 1, 2 to that,
// and 2, 1, 1, 2 comes out as 1, 2, 2, 1.
TEST(QuickIndexes, EveryRunAppendsOneEntryPerMember) {
  ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"CARL", "CARL", "BOB"}));
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("n", std::nullopt)).status, 0);
  EXPECT_EQ(Numbers(Entries(dir.Read("MAILNDX.C"))), (std::vector<int>{2, 1}));
  EXPECT_EQ(Numbers(Entries(dir.Read("MAILNDX.B"))), (std::vector<int>{3}));

  ASSERT_EQ(RunUpgrade(dir, RunAnswers("", "")).status, 0);
  const std::string carls = dir.Read("MAILNDX.C");
  ASSERT_EQ(carls.size(), 4 * kEntryLength);
  EXPECT_EQ(Numbers(Entries(carls)), (std::vector<int>{1, 2, 2, 1}));
  EXPECT_EQ(Entries(carls)[0].name, Padded("CARL"));
  EXPECT_EQ(Numbers(Entries(dir.Read("MAILNDX.B"))), (std::vector<int>{3, 3}));
}

// The file has 30 bytes, one whole entry of 27 and 3 left over. New entries go after the last
// whole one, at byte 27, so Abe's entry replaces "xyz" and later entries stay aligned. Aaron's
// number 9 has no member behind it, and the entry is still kept.
TEST(QuickIndexes, AppendOverwritesAPartialTrailingEntry) {
  ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"Hugo", "Abe"}));
  dir.Write("MAILNDX.A", EntryBytes(9, "Aaron") + "xyz");
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("n", std::nullopt)).status, 0);
  EXPECT_EQ(dir.Read("MAILNDX.A"), EntryBytes(9, "Aaron") + EntryBytes(2, "Abe"));
}

TEST(QuickIndexes, SortLeavesAPartialTrailingEntryInPlace) {
  ScratchDir dir;
  // With no members nothing is appended, so any change in the index files comes from the sort
  // alone. It covers the two whole entries of MAILNDX.K and must write them back without touching
  // the last two bytes.
  dir.Write("MAILLIST.DAT", "");
  dir.Write("MAILNDX.K", EntryBytes(4, "Kurt") + EntryBytes(3, "Karl") + "\x01\x02");
  dir.Write("MAILNDX.L", EntryBytes(5, "Lea"));
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("n", std::nullopt)).status, 0);
  EXPECT_EQ(dir.Read("MAILNDX.K"), EntryBytes(3, "Karl") + EntryBytes(4, "Kurt") + "\x01\x02");
  EXPECT_EQ(dir.Read("MAILNDX.L"), EntryBytes(5, "Lea"));
}

// Capitals sort before small letters at every position, so "ADAMS" precedes "Abbot" ('D' before
// 'b') and "adams" comes last. Names are compared with their padding: "SMITH" precedes "SMITHERS"
// because a blank is below 'E'.
TEST(QuickIndexes, NamesSortByByteValue) {
  ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"adams", "SMITHERS", "Abbot", "SMITH", "ADAMS"}));
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("n", std::nullopt)).status, 0);
  EXPECT_EQ(Numbers(Entries(dir.Read("MAILNDX.A"))), (std::vector<int>{5, 3, 1}));
  EXPECT_EQ(Numbers(Entries(dir.Read("MAILNDX.S"))), (std::vector<int>{4, 2}));
}

// A stable sort would give 2, 4, 1, 3. The expected order is part of the file's exact bytes, so
// replacing the sort with another correct one would still fail here.
TEST(QuickIndexes, IdenticalNamesEndInTheOrderOfThePartition) {
  ScratchDir dir;
  dir.Write("MAILLIST.DAT", MemberFile({"Ann B", "Ann A", "Ann B", "Ann A"}));
  ASSERT_EQ(RunUpgrade(dir, RunAnswers("n", std::nullopt)).status, 0);
  EXPECT_EQ(Numbers(Entries(dir.Read("MAILNDX.A"))), (std::vector<int>{4, 2, 1, 3}));
}

// Splits at CR LF. A closing line end adds no empty line, and a last line without one is still
// returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

TEST(SampleInstallation, UpgradesFromStartToEnd) {
  const std::filesystem::path sample = CORVANE_ACCTCONV_SAMPLE;
  ScratchDir dir;
  for (const char* name : {"MAILLIST.DAT", "SCRIPTS.DAT", "NODE1.CFG", "NODE2.CFG"}) {
    std::filesystem::copy_file(sample / name, dir / name);
  }
  const std::string node1 = dir.Read("NODE1.CFG");
  // The answers must match the questions one for one: numbering accepted, prefix, script upgrade
  // accepted, four numbers for each of four scripts, an empty line for the default display path,
  // two configuration files and an empty line to quit. One too many or too few shifts all that
  // follow.
  std::string answers = "\nCV\ny\n";
  for (int script = 0; script < 4; ++script) answers += "10\n20\n30\n40\n";
  answers += "\nNODE1.CFG\nNODE2.CFG\n\n";
  const RunResult run = RunUpgrade(dir, answers);
  ASSERT_EQ(run.status, 0) << run.out;

  const std::string members = dir.Read("MAILLIST.DAT");
  ASSERT_EQ(members.size(), 40 * kMemberLength);
  EXPECT_EQ(AccountField(members, 1), "CV00000001");
  EXPECT_EQ(AccountField(members, 40), "CV00000040");
  EXPECT_EQ(dir.Read("ACCOUNT.NUM"), " 40 \r\n");
  // John Smith is members 1 and 39, Jack Frost 18.
  EXPECT_EQ(Numbers(Entries(dir.Read("MAILNDX.J"))), (std::vector<int>{18, 39, 1}));
  // The total shows that each run files as many entries as there are members, whatever letter they
  // fall under.
  std::size_t entries = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) entries += Entries(dir.Read(IndexName(letter))).size();
  EXPECT_EQ(entries, 40u);

  const std::vector<std::string> scripts = Lines(dir.Read("SCRIPTS.DAT"));
  ASSERT_EQ(scripts.size(), 4u);
  // The four answers go in after the sixth field, ahead of the description.
  EXPECT_EQ(scripts.front(), "Welcome,WELCOME.QST,10,1,0,Y,10,20,30,40,New member questionnaire,END");
  EXPECT_EQ(dir.Read("NODE1.BAK"), node1);
  const std::vector<std::string> lines = Lines(dir.Read("NODE1.CFG"));
  ASSERT_EQ(lines.size(), 15u);
  // Index 10 is the eleventh line. The default name is inserted there and the old eleventh line
  // moves down to index 11, so the file grows by one line.
  EXPECT_EQ(lines[10], "SCRIPTS");
  EXPECT_EQ(lines[11], Lines(node1)[10]);
  EXPECT_EQ(Lines(dir.Read("NODE2.CFG")).size(), 14u);
}

}  // namespace
}  // namespace corvane::acctconv::testing
