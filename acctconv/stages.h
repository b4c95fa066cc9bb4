// The stages of the upgrade and the program-wide values they share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace corvane::acctconv {

// Channels of the upgrade. MAILLIST.DAT stays open on channel 2 from the
// start until the quick indexes are rebuilt.
inline constexpr int kAccountChannel = 1;
inline constexpr int kMemberChannel = 2;
inline constexpr int kIndexChannel = 11;

// The 160-byte record of MAILLIST.DAT. Only the name and the account number
// mean anything here; every other byte is carried through unchanged.
struct MemberRecord {
  static constexpr std::size_t kSize = 160;
  std::array<std::uint8_t, 25> Name{};            // bytes 0..24, blank padded
  std::array<std::uint8_t, 123> Details{};        // bytes 25..147, other member data
  std::array<std::uint8_t, 10> AccountNumber{};   // bytes 148..157
  std::array<std::uint8_t, 2> Trailer{};          // bytes 158..159, other member data
};

// The bytes of a fixed-width field as a text, to print or compare.
template <std::size_t Width>
std::string_view FieldText(const std::array<std::uint8_t, Width>& field) {
  return {reinterpret_cast<const char*>(field.data()), Width};
}

using MemberBytes = std::array<std::uint8_t, MemberRecord::kSize>;
MemberRecord DecodeMemberRecord(const MemberBytes& bytes);
MemberBytes EncodeMemberRecord(const MemberRecord& record);

// The 27-byte record of MAILNDX.A to MAILNDX.Z: the member's record number
// in MAILLIST.DAT (16-bit signed, little-endian) and a copy of the name.
struct IndexEntry {
  static constexpr std::size_t kSize = 27;
  std::int16_t RecordNumber = 0;
  std::array<std::uint8_t, 25> Name{};
};

using EntryBytes = std::array<std::uint8_t, IndexEntry::kSize>;
IndexEntry DecodeIndexEntry(const EntryBytes& bytes);
EntryBytes EncodeIndexEntry(const IndexEntry& entry);

// Program-wide state, created at start and kept for the whole run.
struct Upgrade {
  std::int16_t MemberCount = 0;
  std::string AccountPrefix;  // 0 to 4 characters
  MemberRecord Member;        // the one record buffer of the run
  std::vector<IndexEntry> SortTable;  // slots 0..N; slot 0 is never used
};

// Members and account numbers.
void OpenMemberFile(Upgrade& upgrade);
// The member count of a MAILLIST.DAT of `length` bytes: whole records only;
// more than 32,767 stops with "Overflow".
std::int16_t MemberCountOf(std::int32_t length, const Site& site = Site::current());
void NumberMembers(Upgrade& upgrade);
std::string FormatAccountNumber(const Upgrade& upgrade, std::int32_t counter);

// Quick indexes.
inline constexpr std::int32_t kMostSortSlots = 2427;  // 27 x 2,427 bytes fit in 64 KB
// Discards the table and makes slots 0 to lastSlot; more than 2,426 entries
// stop with "Subscript out of range", no memory with "Out of memory".
void CreateSortTable(Upgrade& upgrade, std::int32_t lastSlot, const Site& site = Site::current());
// The letter of the index file for a name beginning with `firstByte`.
char IndexLetter(std::uint8_t firstByte);
// MAILNDX.<letter>.
std::string IndexFileName(char letter);
void BuildQuickIndexes(Upgrade& upgrade);
void SortQuickIndexes(Upgrade& upgrade);
void QuickSortEntries(std::int16_t first, std::int16_t last, std::vector<IndexEntry>& table);

// Script file and configuration files.
void UpgradeScripts();
[[noreturn]] void UpgradeConfigFiles();

// The whole upgrade, the stages in their order: the body of a run, and of
// its check. Each stage is marked as it begins (EnterStage) with the names
// below.
void RunUpgrade();
inline constexpr const char* kNumberingStage = "numbering";
inline constexpr const char* kIndexesStage = "indexes";
inline constexpr const char* kScriptsStage = "scripts";
inline constexpr const char* kConfigsStage = "configs";

// The questions of the upgrade, as their prompts read (AskField adds "? ").
inline constexpr const char* kContinuePrompt = "Do you want to continue with the update? (Y/n)";
inline constexpr const char* kPrefixPrompt = "What is the Account Number Prefix to use";
inline constexpr const char* kScriptsPrompt = "Do you wish to do the upgrade? (Enter=no)";
inline constexpr const char* kMinimumSecurityPrompt =
    "What is the Minimum Security for Current Users to answer this script?";
inline constexpr const char* kNewSecurityPrompt = "(-1 = No Change in Security)  New Security: ";
inline constexpr const char* kNewDaysToExpirePrompt = "(0=No Expire, -1 = No Change)  New Days to Expire: ";
inline constexpr const char* kNewExpiredSecurityPrompt = "(-1 = No Change in Security)  New Expired Security: ";
inline constexpr const char* kDisplayPathPrompt = "What is the display path/filename (Enter='SCRIPTS')";
inline constexpr const char* kFirstConfigPrompt = "What is the first configuration file to update";
inline constexpr const char* kNextConfigPrompt = "What is the next configuration file to update (Enter=quit)";

}  // namespace corvane::acctconv
