// The member file MAILLIST.DAT, the numbering pass and ACCOUNT.NUM.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "acctconv/stages.h"
#include "common/console/console.h"
#include "common/files/files.h"
#include "common/base/text.h"

namespace corvane::acctconv {
namespace {

// Conversion of a count into a 16-bit signed integer: a value it cannot hold
// stops with "Overflow" rather than wrapping.
std::int16_t ToInteger16(std::int32_t value, const Site& site = Site::current()) {
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    Raise(kOverflow, site);
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace

// Field offsets of a member record: name 0, other data 25, account number
// 148, other data 158.
MemberRecord DecodeMemberRecord(const MemberBytes& bytes) {
  MemberRecord record;
  std::copy_n(bytes.begin() + 0, record.Name.size(), record.Name.begin());
  std::copy_n(bytes.begin() + 25, record.Details.size(), record.Details.begin());
  std::copy_n(bytes.begin() + 148, record.AccountNumber.size(), record.AccountNumber.begin());
  std::copy_n(bytes.begin() + 158, record.Trailer.size(), record.Trailer.begin());
  return record;
}

MemberBytes EncodeMemberRecord(const MemberRecord& record) {
  MemberBytes bytes;
  std::copy(record.Name.begin(), record.Name.end(), bytes.begin() + 0);
  std::copy(record.Details.begin(), record.Details.end(), bytes.begin() + 25);
  std::copy(record.AccountNumber.begin(), record.AccountNumber.end(), bytes.begin() + 148);
  std::copy(record.Trailer.begin(), record.Trailer.end(), bytes.begin() + 158);
  return bytes;
}

void OpenMemberFile(Upgrade& upgrade) {
  // Shared for reading and writing: other programs of the door may have the
  // member file open at the same time.
  constexpr std::uint16_t kShared = std::uint16_t{kRecord} | kAccessReadWrite | kShareDenyNone;
  static_assert(kShared == 0x4304);
  OpenRecordFile("MAILLIST.DAT", kMemberChannel, MemberRecord::kSize, kShared);
  upgrade.MemberCount = MemberCountOf(FileLength(kMemberChannel));
}

std::int16_t MemberCountOf(std::int32_t length, const Site& site) {
  // A partial last record is not counted (and never touched).
  return ToInteger16(length / static_cast<std::int32_t>(MemberRecord::kSize), site);
}

std::string FormatAccountNumber(const Upgrade& upgrade, std::int32_t counter) {
  // The number as text without the blank before it (a minus stays).
  std::array<char, 12> text;
  const std::string_view digits(
      text.data(),
      static_cast<std::size_t>(std::to_chars(text.data(), text.data() + text.size(), counter).ptr - text.data()));
  const std::int16_t zeros = ToInteger16(10 - static_cast<std::int32_t>(digits.size()) -
                                         static_cast<std::int32_t>(upgrade.AccountPrefix.size()));
  std::string number = upgrade.AccountPrefix;
  if (zeros >= 1) number.append(static_cast<std::size_t>(zeros), '0');
  number.append(digits);
  return number;
}

void NumberMembers(Upgrade& upgrade) {
  std::int32_t counter = 0;
  ClearScreen();
  PrintLine("");
  PrintLine("");
  PrintLine("Updating User Records in MAILLIST.DAT.....");
  SetTextWindow(8, 17);

  MemberBytes buffer;
  for (std::int32_t k = 1; k <= upgrade.MemberCount; ++k) {
    counter += 1;
    ReadRecord(kMemberChannel, k, buffer);
    upgrade.Member = DecodeMemberRecord(buffer);
    AssignFixedText(upgrade.Member.AccountNumber, FormatAccountNumber(upgrade, counter));
    PrintText("    User Name: ");
    PrintText(FieldText(upgrade.Member.Name));
    PrintText("  Accout Number: ");
    PrintLine(FieldText(upgrade.Member.AccountNumber));
    buffer = EncodeMemberRecord(upgrade.Member);
    WriteRecord(kMemberChannel, k, buffer);
  }

  ResetTextWindow();
  LocateCursor(19, 1);
  PrintLine("Saving current Account Number....  Do Not Delete the file ACCOUNT.NUM!");
  PrintLine("");
  // Only a complete pass records its last number.
  OpenTextFile("ACCOUNT.NUM", kAccountChannel, kOutput);
  WriteNumber(kAccountChannel, counter);
  CloseChannel(kAccountChannel);
}

}  // namespace corvane::acctconv
