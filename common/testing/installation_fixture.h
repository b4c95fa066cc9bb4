// Test fixtures of an installation: member files, index files, and the
// answers a whole redirected run of acctconv reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/testing/upgrade_fixture.h"

namespace corvane::acctconv::testing {

inline constexpr std::size_t kMemberLength = 160;
inline constexpr std::size_t kEntryLength = 27;

// Member record k with the given name (blank padded to 25 bytes), an old
// account field and other data whose bytes differ from record to record, so
// that any byte moved or changed outside the account field shows.
inline std::string MemberRecordBytes(std::string_view name, int k) {
  std::string record(kMemberLength, ' ');
  record.replace(0, std::min<std::size_t>(name.size(), 25), name.substr(0, 25));
  for (std::size_t i = 25; i < 148; ++i) record[i] = static_cast<char>((k * 31 + i * 7) & 0xFF);
  record.replace(148, 10, "old-number");
  record[158] = static_cast<char>(k & 0xFF);
  record[159] = static_cast<char>(0xA5);
  return record;
}

inline std::string MemberFile(const std::vector<std::string>& names) {
  std::string file;
  for (std::size_t k = 0; k < names.size(); ++k) {
    file += MemberRecordBytes(names[k], static_cast<int>(k + 1));
  }
  return file;
}

// The account-number field of member record k (1-based) in a member file;
// a file too short to hold it gives a text that says so.
inline std::string AccountField(const std::string& file, int k) {
  const std::size_t at = static_cast<std::size_t>(k - 1) * kMemberLength + 148;
  if (file.size() < at + 10) return "(no record " + std::to_string(k) + ")";
  return file.substr(at, 10);
}

struct Entry {
  int number;
  std::string name;  // all 25 bytes
  bool operator==(const Entry&) const = default;
};

inline std::string Padded(std::string_view name) {
  std::string padded(name.substr(0, 25));
  padded.resize(25, ' ');
  return padded;
}

inline std::string EntryBytes(int number, std::string_view name) {
  std::string bytes;
  bytes += static_cast<char>(number & 0xFF);
  bytes += static_cast<char>((number >> 8) & 0xFF);
  return bytes + Padded(name);
}

// The whole entries of an index file; a trailing partial entry is left out.
inline std::vector<Entry> Entries(const std::string& file) {
  std::vector<Entry> entries;
  for (std::size_t at = 0; at + kEntryLength <= file.size(); at += kEntryLength) {
    const auto low = static_cast<std::uint8_t>(file[at]);
    const auto high = static_cast<std::uint8_t>(file[at + 1]);
    entries.push_back({static_cast<std::int16_t>(low | (high << 8)), file.substr(at + 2, 25)});
  }
  return entries;
}

inline std::vector<int> Numbers(const std::vector<Entry>& entries) {
  std::vector<int> numbers;
  for (const Entry& entry : entries) numbers.push_back(entry.number);
  return numbers;
}

inline std::string IndexName(char letter) { return std::string("MAILNDX.") + letter; }

// Answers of a whole run: the continue question, the prefix (asked only when
// the members are numbered), no script upgrade, the default display path and
// no configuration file.
inline std::string RunAnswers(std::string_view continueAnswer, std::optional<std::string_view> prefix) {
  std::string answers(continueAnswer);
  answers += '\n';
  if (prefix) {
    answers += *prefix;
    answers += '\n';
  }
  return answers + "n\n\n\n";
}

}  // namespace corvane::acctconv::testing
