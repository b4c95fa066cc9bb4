// The check of the member numbering and of the quick indexes: what a run
// would number and append, whether a letter would overflow the sort table,
// and whether an earlier run left them complete.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acctconv/check.h"
#include "acctconv/stages.h"
#include "common/base/text.h"
#include "common/files/files.h"

namespace corvane::acctconv {
namespace {

// The member file is opened denying nothing, so the check can read it while another program holds
// it open; the index files get no such flag.
constexpr std::uint16_t kReadShared = std::uint16_t{kRecord} | kAccessRead | kShareDenyNone;
// Without the share flag, an index file that another program holds refuses the open, and
// CheckIndexes reports that as a stop.
constexpr std::uint16_t kRead = std::uint16_t{kRecord} | kAccessRead;
// The table takes one entry fewer than it has slots. This figure only goes into the report texts;
// whether a letter fits is decided by CreateSortTable itself.
constexpr std::int32_t kMostEntries = kMostSortSlots - 1;
constexpr std::size_t kMostPrefix = 4;

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Groups the digits in threes with commas, so 1234567 becomes "1,234,567".
std::string Number(std::int64_t n) {
  std::string digits = std::to_string(n);
  // Working from the right keeps the positions still to come valid after each insertion. For a
  // negative number the limit is 1, so -123 does not become "-,123".
  for (int at = static_cast<int>(digits.size()) - 3; at > (n < 0 ? 1 : 0); at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

// A count and what it counts: "1 member", "2,427 members".
std::string Counted(std::int64_t n, const char* one, const char* many) {
  return Number(n) + " " + (n == 1 ? one : many);
}

// The account number the numbering pass gives record `k` under `prefix`,
// as the record's field holds it.
std::string NumberedField(const std::string& prefix, std::int32_t k) {
  // The number passes through a real ten-byte field, so whatever fixed-width storage does to the
  // text has happened to both sides when Sequence compares it with a record.
  Upgrade upgrade;
  upgrade.AccountPrefix = prefix;
  std::array<std::uint8_t, 10> field{};
  AssignFixedText(field, FormatAccountNumber(upgrade, k));
  return std::string(FieldText(field));
}

// An empty field counts as blank too, since all_of holds for an empty range.
bool Blank(std::string_view field) {
  return std::all_of(field.begin(), field.end(), [](char c) { return c == ' ' || c == '\0'; });
}

// The prefixes under which the records seen so far are numbered 1, 2, ...
// in sequence: at most the five leading parts of record 1's number.
class Sequence {
 public:
  // Takes one record's account number. Calls must come for k = 1, 2, 3 and so on without gaps:
  // record 1 sets up the candidate prefixes, and each later record can only remove some.
  void See(std::int32_t k, std::string_view field) {
    // Once broken, later records are ignored even if their numbers would fit again, so length_
    // stays at the last record of the unbroken run.
    if (broken_) return;
    if (k == 1) {
      for (std::size_t n = 0; n <= kMostPrefix; ++n) {
        const std::string prefix(field.substr(0, n));
        // A candidate stays only if numbering record 1 under it gives back the whole field.
        // Several can fit at once: a prefix replaces as many leading zeros, so a prefix of "0" can
        // give the same text as none.
        if (NumberedField(prefix, 1) == field) prefixes_.push_back(prefix);
      }
    } else {
      std::erase_if(prefixes_, [&](const std::string& p) { return NumberedField(p, k) != field; });
    }
    if (prefixes_.empty()) {
      broken_ = true;
    } else {
      length_ = k;
    }
  }
  std::int32_t length() const { return length_; }  // records 1 to length() are in sequence
  // Candidates are added from shortest to longest and erasing keeps their order, so the front is
  // the shortest that fits. The result is empty for no prefix and also when no candidate is left.
  std::string prefix() const { return prefixes_.empty() ? "" : prefixes_.front(); }

 private:
  std::vector<std::string> prefixes_;
  std::int32_t length_ = 0;
  bool broken_ = false;
};

// What ACCOUNT.NUM holds now, trimmed; nothing when there is none.
std::optional<std::string> AccountNumberFile(CheckReport& report) {
  const int opened = StopOf([] { OpenTextFile("ACCOUNT.NUM", kAccountChannel, kInput); });
  if (opened == kFileNotFound) return std::nullopt;
  if (opened != 0) {
    report.Stop(CheckStage::kNumbering, CheckStage::kNumbering, 1 << 20, "ACCOUNT.NUM", opened,
                "a run replaces it after the last member", FixFor(opened));
    return std::nullopt;
  }
  std::string line;
  // A stop during this read is dropped and leaves the line empty. The caller then gets an empty
  // string, which is distinct from no file and equals no member count.
  StopOf([&] { line = ReadLine(kAccountChannel); });
  CloseChannel(kAccountChannel);
  return Trim(line);
}

}  // namespace

// Counts the members per letter and judges how far an earlier numbering got. Once the member file
// is open, the channel is left open on return, because CheckIndexes reads names through it and
// closes it at its end.
MemberFacts CheckMembers(CheckReport& report) {
  constexpr CheckStage kStage = CheckStage::kNumbering;
  MemberFacts facts;
  const int opened =
      StopOf([] { OpenRecordFile("MAILLIST.DAT", kMemberChannel, MemberRecord::kSize, kReadShared); });
  // A missing member file is only a warning, as a run creates it; the function goes on to look at
  // ACCOUNT.NUM. Any other failed open is a stop and ends this check at once.
  if (opened == kFileNotFound) {
    report.Add(kStage, Finding::kWarning,
               "MAILLIST.DAT: not found. A run creates it empty, numbers no member, and creates "
               "ACCOUNT.NUM, MAILNDX.A to MAILNDX.Z, SCRIPTS.DAT and SCRIPTS.BAK, some thirty files: "
               "is this the door's data directory?");
  } else if (opened != 0) {
    report.Stop(kStage, kStage, 0, "MAILLIST.DAT", opened, "the run's first open, before anything is asked",
                FixFor(opened));
    return facts;
  }
  facts.found = opened == 0;
  const std::optional<std::string> accountNum = AccountNumberFile(report);
  const std::string accountNow = accountNum ? Quoted(*accountNum) : "nothing (there is none)";
  if (!facts.found) {
    report.Add(kStage, Finding::kNote, "ACCOUNT.NUM holds " + accountNow + "; a run writes 0");
    // With no member to number, a finished run can be recognised only by the 0 it writes to
    // ACCOUNT.NUM.
    report.numbering = accountNum && *accountNum == "0" ? Done::kYes : Done::kNo;
    return facts;
  }

  const std::int32_t length = FileLength(kMemberChannel);
  // MemberCountOf stops when there are more than 32,767 whole records, just as the run would. The
  // records are then not read at all.
  const int counted = StopOf([&] { facts.count = MemberCountOf(length); });
  if (counted != 0) {
    report.Stop(kStage, kStage, 0, "MAILLIST.DAT", counted,
                "it holds " + Number(length / static_cast<std::int32_t>(MemberRecord::kSize)) +
                    " whole records, more than the 32,767 a run takes; the run stops before anything is "
                    "asked or changed",
                "split the member file (LISTMGR) so that it holds at most 32,767 members");
    return facts;
  }

  Sequence sequence;
  std::int32_t holding = 0;
  std::string firstHeld;
  MemberBytes buffer;
  for (std::int32_t k = 1; k <= facts.count; ++k) {
    ReadRecord(kMemberChannel, k, buffer);
    const MemberRecord member = DecodeMemberRecord(buffer);
    // Each member stands for one entry a run would append under this letter. CheckIndexes adds
    // these counts to what the files hold now, and also compares the two to recognise a finished
    // index.
    facts.perLetter[static_cast<std::size_t>(IndexLetter(member.Name[0]) - 'A')] += 1;
    const std::string_view field = FieldText(member.AccountNumber);
    sequence.See(k, field);
    if (!Blank(field)) {
      if (holding == 0) firstHeld = "record " + Number(k) + " holds " + Quoted(field);
      holding += 1;
    }
  }
  facts.indexBytesWritten = static_cast<std::int64_t>(facts.count) * IndexEntry::kSize;

  report.Add(kStage, Finding::kNote,
             "MAILLIST.DAT: " + Counted(facts.count, "member", "members") + "; a run numbers them " +
                 (facts.count == 0 ? std::string("none")
                                   : NumberedField("", 1) + " to " + NumberedField("", facts.count)) +
                 " with no prefix (a prefix replaces as many leading zeros)");
  // What is left after the last whole record: two records followed by seven stray bytes give a
  // count of 2 and a rest of 7.
  if (const std::int32_t rest = length % static_cast<std::int32_t>(MemberRecord::kSize); rest != 0) {
    report.Add(kStage, Finding::kNote,
               "MAILLIST.DAT ends in a partial record of " + Number(rest) + " bytes; a run leaves it alone");
  }

  // The test for a count above zero matters: with no records the sequence length is also 0 and
  // would otherwise pass as a complete numbering.
  const bool allInSequence = facts.count > 0 && sequence.length() == facts.count;
  // A run writes ACCOUNT.NUM after the last member, so the right count there is the sign that the
  // numbering reached its end.
  const bool accountNumDone = accountNum && *accountNum == Trim(NumberAsText(facts.count));
  if (allInSequence || (facts.count == 0 && accountNumDone)) {
    // If all records are in sequence but ACCOUNT.NUM is absent or holds another value, the run
    // stopped between the last record and that file, so the numbering is only partly done.
    report.numbering = accountNumDone ? Done::kYes : Done::kPartly;
    report.Add(kStage, Finding::kNote,
               "numbered: every record holds its number in sequence (prefix " + Quoted(sequence.prefix()) +
                   "), ACCOUNT.NUM holds " + accountNow +
                   (accountNumDone ? ": as a complete numbering leaves them"
                                   : ": not the last number, so the numbering did not end"));
    return facts;
  }
  // The sequence began at record 1 but broke before the last. With five records of which the first
  // three fit, the length is 3 and record 4 is named as the first that does not.
  if (sequence.length() > 0) {
    report.numbering = Done::kPartly;
    report.Add(kStage, Finding::kWarning,
               "records 1 to " + Number(sequence.length()) + " are numbered in sequence (prefix " +
                   Quoted(sequence.prefix()) + "), record " + Number(sequence.length() + 1) +
                   " on not: a run stopped while numbering; a new run numbers every record again");
  } else if (holding > 0) {
    // Record 1 does not start a sequence, so the numbers found are not taken for a stopped run's
    // work and report.numbering is left as it was.
    report.Add(kStage, Finding::kWarning,
               Counted(holding, "record", "records") + (holding == 1 ? " already holds" : " already hold") + " an account number (" + firstHeld +
                   "); a run replaces every one");
  }
  report.Add(kStage, Finding::kNote,
             "ACCOUNT.NUM holds " + accountNow + "; a run writes " + Trim(NumberAsText(facts.count)));
  return facts;
}

// Must follow CheckMembers, whose counts, numbering verdict and open member channel it uses. It
// first counts the entries in each letter file, then works out the totals after a run, and last
// tests whether the present files are already a complete index.
void CheckIndexes(const MemberFacts& members, CheckReport& report) {
  constexpr CheckStage kStage = CheckStage::kIndexes;
  std::array<std::int32_t, 26> now{};
  std::array<bool, 26> present{};
  std::int64_t held = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::size_t at = static_cast<std::size_t>(letter - 'A');
    const std::string name = IndexFileName(letter);
    const int opened = StopOf([&] { OpenRecordFile(name, kIndexChannel, IndexEntry::kSize, kRead); });
    // A missing file keeps a count of 0 and is not marked present, which is enough to rule out a
    // complete index.
    if (opened == kFileNotFound) continue;
    if (opened != 0) {
      report.Stop(kStage, kStage, letter, name, opened, "the run opens it to append and to sort",
                  FixFor(opened));
      continue;
    }
    present[at] = true;
    const std::int32_t length = FileLength(kIndexChannel);
    CloseChannel(kIndexChannel);
    // Integer division leaves a partial last entry out of the count; the remainder is reported
    // separately below.
    now[at] = length / static_cast<std::int32_t>(IndexEntry::kSize);
    held += now[at];
    if (const std::int32_t rest = length % static_cast<std::int32_t>(IndexEntry::kSize); rest != 0) {
      report.Add(kStage, Finding::kWarning,
                 name + " ends in a partial entry of " + Number(rest) + " bytes; " +
                     (members.perLetter[at] > 0 ? "a run writes its first new entry over it"
                                                : "a run leaves it alone"));
    }
  }

  // Per letter, old and new together against what the sort table holds.
  Upgrade table;
  char largest = 'A';
  bool overflows = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::size_t at = static_cast<std::size_t>(letter - 'A');
    const std::int32_t after = now[at] + members.perLetter[at];
    const std::size_t largestAt = static_cast<std::size_t>(largest - 'A');
    // The comparison is strict, so on a tie the earlier letter stays, and with no entries at all
    // the answer is A.
    if (after > now[largestAt] + members.perLetter[largestAt]) largest = letter;
    if (after != 0) {
      report.Add(kStage, Finding::kNote,
                 IndexFileName(letter) + ": " + Counted(now[at], "entry", "entries") + " now, " + Number(after) +
                     " after a run (at most " + Number(kMostEntries) + ")");
    }
    // Asks for a table of the size the run would need, so 2,426 entries pass and 2,427 do not.
    // Only the first letter that fails is reported, because a run would get no further; the loop
    // still goes on for the notes and the largest letter.
    if (const int sorted = StopOf([&] { CreateSortTable(table, after); }); sorted != 0 && !overflows) {
      overflows = true;
      // The value 100 + letter gives 165 to 190, above the 65 to 90 used for files that do not
      // open, in keeping with a run that appends all entries before it sorts.
      report.Stop(kStage, kStage, 100 + letter, IndexFileName(letter), sorted,
                  Counted(now[at], "entry", "entries") + " now and " + Counted(members.perLetter[at], "member", "members") + " under " +
                      letter + " make more than " + Number(kMostEntries) +
                      "; a run numbers the members and appends every entry, then stops sorting at " + letter +
                      " (the letters before it sorted, " + letter + " and those after not)",
                  now[at] > 0 ? std::string("delete the old index entries first (rm MAILNDX.?)")
                              : "no run can sort more than " + Number(kMostEntries) +
                                    " members under one letter: rename or remove members under " + letter +
                                    " first");
    }
  }
  const std::size_t largestAt = static_cast<std::size_t>(largest - 'A');
  report.Add(kStage, Finding::kNote,
             std::string("the largest letter: ") + largest + ", " +
                 Counted(now[largestAt] + members.perLetter[largestAt], "entry", "entries") + " after a run");

  // Complete: each letter file sorted, holding each member under its letter
  // once, and no entry naming a record of another name.
  bool complete = members.found && held == members.count &&
                  std::all_of(present.begin(), present.end(), [](bool p) { return p; });
  // Equal totals are not enough: A one entry short and B one over would still add up to the member
  // count.
  for (std::size_t at = 0; complete && at < 26; ++at) complete = now[at] == members.perLetter[at];
  if (complete) {
    // Record numbers start at 1, so slot 0 is unused. As the entries are as many as the members,
    // finding each number in range and none twice proves that every member is listed exactly once.
    std::vector<bool> seen(static_cast<std::size_t>(members.count) + 1, false);
    EntryBytes bytes;
    MemberBytes record;
    for (char letter = 'A'; complete && letter <= 'Z'; ++letter) {
      // This open and the reads below are not wrapped in StopOf, so a failure leaves the function
      // as an error instead of being reported as a stop of the run.
      OpenRecordFile(IndexFileName(letter), kIndexChannel, IndexEntry::kSize, kRead);
      IndexEntry previous;
      const std::int32_t count = now[static_cast<std::size_t>(letter - 'A')];
      for (std::int32_t k = 1; complete && k <= count; ++k) {
        ReadRecord(kIndexChannel, k, bytes);
        const IndexEntry entry = DecodeIndexEntry(bytes);
        const std::int32_t r = entry.RecordNumber;
        // The range test comes first because r is then used as an index into seen. Equal names may
        // follow each other, and the first entry of a file has no previous one to compare with.
        complete = r >= 1 && r <= members.count && !seen[static_cast<std::size_t>(r)] &&
                   (k == 1 || CompareText(FieldText(previous.Name), FieldText(entry.Name)) <= 0);
        // Leaves before a bad record number can be used to mark seen or to read the member file.
        // The index channel is still closed after the loop.
        if (!complete) break;
        seen[static_cast<std::size_t>(r)] = true;
        ReadRecord(kMemberChannel, r, record);
        complete = DecodeMemberRecord(record).Name == entry.Name;
        previous = entry;
      }
      CloseChannel(kIndexChannel);
    }
  }
  // Closes the channel that CheckMembers opened; it has to stay open until the names have been
  // compared.
  CloseChannel(kMemberChannel);

  if (complete) {
    report.indexes = Done::kYes;
    report.Add(kStage, Finding::kNote,
               "indexed: every letter file sorted, each member in it once: as a complete run leaves them");
  } else if (held > 0 && report.numbering != Done::kNo) {
    // Entries count as a stopped run's work only if some numbering was found, since a run numbers
    // the members before it appends. Otherwise they are left to the general warning about existing
    // entries below.
    report.indexes = Done::kPartly;
    report.Add(kStage, Finding::kWarning,
               "the index files are not what a complete run leaves (an entry missing, unsorted or "
               "naming another record): a run stopped while appending or sorting");
  }
  if (held > 0) {
    // Reported even when the index is complete, because a run appends without looking: two members
    // already indexed would give four entries.
    report.Add(kStage, Finding::kHarm,
               "MAILNDX.A to MAILNDX.Z hold " + Counted(held, "entry", "entries") +
                   " now; a run appends every member once more, so each is listed again. Fix: "
                   "if these are old or a stopped run's entries, delete them first (rm MAILNDX.?)");
  } else if (std::none_of(present.begin(), present.end(), [](bool p) { return p; })) {
    // When files are present but hold no whole entry, neither this note nor the one about existing
    // entries is given.
    report.Add(kStage, Finding::kNote, "no index file yet; a run creates MAILNDX.A to MAILNDX.Z");
  }
}

}  // namespace corvane::acctconv
