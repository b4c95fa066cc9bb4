// The stages of the upgrade and the program-wide values they share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::acctconv {

// The 160-byte record of MAILLIST.DAT. Only the name (offset 0, 25 bytes) and
// the account number (offset 148, 10 bytes) mean anything here; every other
// byte is carried through unchanged.
struct MemberRecord {
  static constexpr std::size_t kSize = 160;
  static constexpr std::size_t kNameOffset = 0;
  static constexpr std::size_t kNameWidth = 25;
  static constexpr std::size_t kAccountOffset = 148;
  static constexpr std::size_t kAccountWidth = 10;
  std::array<std::uint8_t, kSize> bytes{};
};

// The 27-byte record of MAILNDX.A to MAILNDX.Z.
struct IndexEntry {
  static constexpr std::size_t kSize = 27;
  static constexpr std::size_t kNameWidth = 25;
  std::int16_t RecordNumber = 0;
  std::array<std::uint8_t, kNameWidth> Name{};
};

// Program-wide state, created at start and kept for the whole run.
struct Upgrade {
  std::int16_t MemberCount = 0;
  std::string AccountPrefix;
  MemberRecord member;
  std::vector<IndexEntry> sortTable;  // slots 0..N, slot 0 unused
};

// Members and account numbers.
void OpenMemberFile(Upgrade& upgrade);
void NumberMembers(Upgrade& upgrade);
std::string FormatAccountNumber(const Upgrade& upgrade, std::int32_t counter);

// Quick indexes.
void BuildQuickIndexes(Upgrade& upgrade);
void SortQuickIndexes(Upgrade& upgrade);
void QuickSortEntries(std::int16_t first, std::int16_t last, std::vector<IndexEntry>& table);

// Script file and configuration files.
void UpgradeScripts();
[[noreturn]] void UpgradeConfigFiles();

}  // namespace corvane::acctconv
