// In-process tests of the upgrade's pure pieces: account numbers, index
// letters, the record encodings and the quick sort of index entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "acctconv/stages.h"
#include "common/base/errors.h"
#include "common/testing/stops.h"

namespace corvane::acctconv {
namespace {

TEST(FormatAccountNumber, PrefixThenZeroPaddedCounter) {
  struct Case {
    const char* prefix;
    std::int32_t counter;
    const char* number;
  };
  const Case cases[] = {
      {"", 1, "0000000001"},
      {"", 0, "0000000000"},
      {"AB", 123, "AB00000123"},
      {"ABCD", 12, "ABCD000012"},
      {"ABCD", 32767, "ABCD032767"},
      {"x7", 5, "x700000005"},
      {"A B", 7, "A B0000007"},
      // Exactly ten characters without padding, and longer: no zeros at all.
      {"ABCD", 123456, "ABCD123456"},
      {"ABCD", 1234567, "ABCD1234567"},
  };
  for (const Case& c : cases) {
    Upgrade upgrade;
    upgrade.AccountPrefix = c.prefix;
    EXPECT_EQ(FormatAccountNumber(upgrade, c.counter), c.number)
        << "prefix '" << c.prefix << "', counter " << c.counter;
  }
}

TEST(IndexLetter, UpperCasesThenClampsToAToZ) {
  struct Case {
    std::uint8_t first;
    char letter;
  };
  const Case cases[] = {
      {0x00, 'A'}, {' ', 'A'}, {'0', 'A'}, {'9', 'A'}, {'@', 'A'},
      {'A', 'A'},  {'M', 'M'}, {'Z', 'Z'}, {'a', 'A'}, {'b', 'B'},
      {'z', 'Z'},  {'[', 'Z'}, {'`', 'Z'}, {'{', 'Z'}, {0x7F, 'Z'},
      {0x80, 'Z'}, {0x82, 'Z'}, {0xFF, 'Z'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexLetter(c.first), c.letter) << "first byte " << int{c.first};
  }
}

TEST(Records, IndexEntryIsLittleEndianNumberThenName) {
  IndexEntry entry;
  entry.RecordNumber = 0x1234;
  for (std::size_t k = 0; k < entry.Name.size(); ++k) entry.Name[k] = static_cast<std::uint8_t>('a' + k);
  const EntryBytes bytes = EncodeIndexEntry(entry);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 'a');
  EXPECT_EQ(bytes[26], 'a' + 24);

  for (std::int16_t number : {std::int16_t{1}, std::int16_t{255}, std::int16_t{256},
                              std::int16_t{32767}, std::int16_t{-1}}) {
    entry.RecordNumber = number;
    EXPECT_EQ(DecodeIndexEntry(EncodeIndexEntry(entry)).RecordNumber, number);
  }
  entry.RecordNumber = 32767;
  EXPECT_EQ(EncodeIndexEntry(entry)[0], 0xFF);
  EXPECT_EQ(EncodeIndexEntry(entry)[1], 0x7F);
}

TEST(Records, MemberRecordFieldsSitAtTheirOffsets) {
  MemberBytes bytes;
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k);
  const MemberRecord record = DecodeMemberRecord(bytes);
  EXPECT_EQ(record.Name.front(), 0);
  EXPECT_EQ(record.Name.back(), 24);
  EXPECT_EQ(record.Details.front(), 25);
  EXPECT_EQ(record.AccountNumber.front(), 148);
  EXPECT_EQ(record.AccountNumber.back(), 157);
  EXPECT_EQ(record.Trailer.front(), 158);
  EXPECT_EQ(record.Trailer.back(), 159);
  EXPECT_EQ(EncodeMemberRecord(record), bytes);
}

// A table of entries with the given names; slot k holds record number k.
std::vector<IndexEntry> TableOf(const std::vector<std::string>& names) {
  std::vector<IndexEntry> table(names.size() + 1);
  for (std::size_t k = 1; k <= names.size(); ++k) {
    table[k].RecordNumber = static_cast<std::int16_t>(k);
    table[k].Name.fill(' ');
    std::copy(names[k - 1].begin(), names[k - 1].end(), table[k].Name.begin());
  }
  return table;
}

std::vector<int> RecordNumbers(const std::vector<IndexEntry>& table) {
  std::vector<int> numbers;
  for (std::size_t k = 1; k < table.size(); ++k) numbers.push_back(table[k].RecordNumber);
  return numbers;
}

// A scan that runs past the end of its range reads beyond the table: the
// sort then never ends or crashes. Each test runs in a child with a
// deadline, so that it fails in seconds, saying so, instead of holding the
// suite up to its timeout.
void SortWithinDeadline(const std::function<void()>& body) {
  corvane::testing::WithinDeadline(5, "the quick sort did not end", body);
}

// Worked through by hand from the partition steps: the pivot is the middle
// slot's name, both scans stop on an equal name, and equal names are
// exchanged too. That decides the order of members with the same name.
TEST(QuickSortEntries, LeavesIdenticalNamesInTheOrderThePartitionGives) {
  SortWithinDeadline([] {
    struct Case {
      std::vector<std::string> names;
      std::vector<int> order;
    };
    const Case cases[] = {
        {{"CARL", "CARL"}, {2, 1}},
        {{"CARL", "CARL", "CARL"}, {3, 2, 1}},
        {{"C", "A", "C", "B", "A"}, {2, 5, 4, 1, 3}},
        // An even range: the pivot is the lower of the two middle slots.
        {{"B", "A", "B", "A"}, {4, 2, 1, 3}},
        {{"BOB", "ALF"}, {2, 1}},
        {{"ALF", "BOB"}, {1, 2}},
    };
    for (const Case& c : cases) {
      auto table = TableOf(c.names);
      QuickSortEntries(1, static_cast<std::int16_t>(c.names.size()), table);
      EXPECT_EQ(RecordNumbers(table), c.order) << "first name " << c.names.front();
    }

    // A second run's file: the first run left CARL 2, CARL 1; the appends add
    // CARL 1, CARL 2.
    auto table = TableOf({"CARL", "CARL", "CARL", "CARL"});
    for (std::size_t k = 1; k <= 4; ++k) table[k].RecordNumber = std::vector<std::int16_t>{2, 1, 1, 2}[k - 1];
    QuickSortEntries(1, 4, table);
    EXPECT_EQ(RecordNumbers(table), (std::vector<int>{1, 2, 2, 1}));
  });
}

TEST(QuickSortEntries, OrdersByUnsignedBytesWithBlanksTakingPart) {
  SortWithinDeadline([] {
    auto table = TableOf({"adams", "SMITHERS", "Abbot", "SMITH", "ADAMS", "\x82mile"});
    QuickSortEntries(1, 6, table);
    EXPECT_EQ(RecordNumbers(table), (std::vector<int>{5, 3, 4, 2, 1, 6}));
  });
}

TEST(QuickSortEntries, SortsOnlyTheGivenRange) {
  SortWithinDeadline([] {
    auto table = TableOf({"D", "C", "B", "A", "Z"});
    table[0].RecordNumber = 99;
    QuickSortEntries(2, 4, table);
    EXPECT_EQ(table[0].RecordNumber, 99);
    EXPECT_EQ(RecordNumbers(table), (std::vector<int>{1, 4, 3, 2, 5}));
  });
}

TEST(QuickSortEntries, RandomTablesComeOutSortedAndComplete) {
  SortWithinDeadline([] {
    std::mt19937 random(20240601);
    // Few distinct bytes so that long runs of equal names and shared leading
    // parts are common.
    const std::string alphabet = "AaB \x80";
    for (int round = 0; round < 40; ++round) {
      const int count = round < 20 ? 1 + static_cast<int>(random() % 40) : 2426;
      std::vector<std::string> names;
      for (int k = 0; k < count; ++k) {
        std::string name(1 + random() % 4, ' ');
        for (char& c : name) c = alphabet[random() % alphabet.size()];
        names.push_back(name);
      }
      auto table = TableOf(names);
      const auto before = table;
      QuickSortEntries(1, static_cast<std::int16_t>(count), table);

      for (int k = 2; k <= count; ++k) {
        ASSERT_LE(table[k - 1].Name, table[k].Name) << "round " << round << ", slot " << k;
      }
      for (int k = 1; k <= count; ++k) {
        const IndexEntry& entry = table[k];
        ASSERT_EQ(entry.Name, before[static_cast<std::size_t>(entry.RecordNumber)].Name);
      }
      auto numbers = RecordNumbers(table);
      std::sort(numbers.begin(), numbers.end());
      for (int k = 1; k <= count; ++k) ASSERT_EQ(numbers[k - 1], k) << "round " << round;
    }
  });
}

TEST(CreateSortTable, HoldsUpTo2426EntriesInOneTable) {
  Upgrade upgrade;
  CreateSortTable(upgrade, 2426);
  EXPECT_EQ(upgrade.SortTable.size(), 2427u);
  CreateSortTable(upgrade, 0);
  EXPECT_EQ(upgrade.SortTable.size(), 1u);
  EXPECT_EQ(corvane::testing::ErrorOf([&] { CreateSortTable(upgrade, 2427); }), kSubscriptOutOfRange);
}

}  // namespace
}  // namespace corvane::acctconv
