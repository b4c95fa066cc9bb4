// The quick index files MAILNDX.A to MAILNDX.Z: one entry per member under
// the initial letter of the name, each file sorted by name.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "acctconv/stages.h"
#include "common/console/console.h"
#include "common/files/files.h"
#include "common/base/text.h"

namespace corvane::acctconv {
std::string IndexFileName(char letter) { return std::string("MAILNDX.") + letter; }

IndexEntry DecodeIndexEntry(const EntryBytes& bytes) {
  IndexEntry entry;
  entry.RecordNumber = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
  std::copy_n(bytes.begin() + 2, entry.Name.size(), entry.Name.begin());
  return entry;
}

EntryBytes EncodeIndexEntry(const IndexEntry& entry) {
  EntryBytes bytes;
  const auto number = static_cast<std::uint16_t>(entry.RecordNumber);
  bytes[0] = static_cast<std::uint8_t>(number & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(number >> 8);
  std::copy(entry.Name.begin(), entry.Name.end(), bytes.begin() + 2);
  return bytes;
}

void CreateSortTable(Upgrade& upgrade, std::int32_t lastSlot, const Site& site) {
  // The table is one block of at most 64 KB of 27-byte entries.
  if (lastSlot < 0 || lastSlot + 1 > kMostSortSlots) Raise(kSubscriptOutOfRange, site);
  try {
    upgrade.SortTable.assign(static_cast<std::size_t>(lastSlot) + 1, IndexEntry{});
  } catch (const std::bad_alloc&) {
    Raise(kOutOfMemory, site);
  }
}

char IndexLetter(std::uint8_t firstByte) {
  std::uint8_t letter = firstByte;
  if (letter >= 'a' && letter <= 'z') letter = static_cast<std::uint8_t>(letter - 0x20);
  if (letter < 'A') letter = 'A';
  if (letter > 'Z') letter = 'Z';
  return static_cast<char>(letter);
}

void BuildQuickIndexes(Upgrade& upgrade) {
  PrintText("Creating New Index Files..");
  MemberBytes record;
  for (std::int32_t k = 1; k <= upgrade.MemberCount; ++k) {
    ReadRecord(kMemberChannel, k, record);
    upgrade.Member = DecodeMemberRecord(record);
    const char letter = IndexLetter(upgrade.Member.Name[0]);

    // Each member opens its letter file anew and appends after the whole
    // entries already there; a partial trailing entry is overwritten.
    OpenRecordFile(IndexFileName(letter), kIndexChannel, IndexEntry::kSize);
    const std::int32_t next = FileLength(kIndexChannel) / static_cast<std::int32_t>(IndexEntry::kSize) + 1;
    IndexEntry entry;
    entry.RecordNumber = static_cast<std::int16_t>(k);
    entry.Name = upgrade.Member.Name;
    WriteRecord(kIndexChannel, next, EncodeIndexEntry(entry));
    CloseChannel(kIndexChannel);
  }
  PrintLine("");
  PrintLine("");
  PrintText("Sorting the Indexes: ");
  SortQuickIndexes(upgrade);
}

void SortQuickIndexes(Upgrade& upgrade) {
  EntryBytes bytes;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    PrintText(std::string(1, letter));
    OpenRecordFile(IndexFileName(letter), kIndexChannel, IndexEntry::kSize);
    const std::int32_t count = FileLength(kIndexChannel) / static_cast<std::int32_t>(IndexEntry::kSize);
    // Refuses a file too large for the table before any entry is rewritten.
    CreateSortTable(upgrade, count);
    for (std::int32_t k = 1; k <= count; ++k) {
      ReadRecord(kIndexChannel, k, bytes);
      upgrade.SortTable[static_cast<std::size_t>(k)] = DecodeIndexEntry(bytes);
    }
    if (count != 0) QuickSortEntries(1, static_cast<std::int16_t>(count), upgrade.SortTable);
    for (std::int32_t k = 1; k <= count; ++k) {
      WriteRecord(kIndexChannel, k, EncodeIndexEntry(upgrade.SortTable[static_cast<std::size_t>(k)]));
    }
    CloseChannel(kIndexChannel);
  }
  PrintLine("");
  PrintLine("");
}

// Hoare's partition around the name in the middle slot. Entries equal to the
// pivot stop both scans and are exchanged too, which decides where members
// of the same name end up. The smaller part is sorted by recursion and the
// larger by the loop, so the depth stays logarithmic. Names compare as texts
// (CompareText: byte by byte, unsigned).
void QuickSortEntries(std::int16_t first, std::int16_t last, std::vector<IndexEntry>& table) {
  const auto name = [&](int slot) { return FieldText(table[static_cast<std::size_t>(slot)].Name); };
  for (;;) {
    int i = first;
    int j = last;
    const auto pivot = table[static_cast<std::size_t>((first + last) / 2)].Name;
    do {
      while (CompareText(name(j), FieldText(pivot)) > 0) j -= 1;
      while (CompareText(name(i), FieldText(pivot)) < 0) i += 1;
      if (i <= j) {
        std::swap(table[static_cast<std::size_t>(i)], table[static_cast<std::size_t>(j)]);
        i += 1;
        j -= 1;
      }
    } while (i <= j);

    const bool sortLeft = first < j;
    const bool sortRight = i < last;
    if (sortLeft && sortRight) {
      if (j - first < last - i) {
        QuickSortEntries(first, static_cast<std::int16_t>(j), table);
        first = static_cast<std::int16_t>(i);
      } else {
        QuickSortEntries(static_cast<std::int16_t>(i), last, table);
        last = static_cast<std::int16_t>(j);
      }
    } else if (sortLeft) {
      last = static_cast<std::int16_t>(j);
    } else if (sortRight) {
      first = static_cast<std::int16_t>(i);
    } else {
      return;
    }
  }
}

}  // namespace corvane::acctconv
