// The installations of the end-to-end fault tests and the checks of what a
// run left of them (faults_fixture.h).
#include "common/testing/faults_fixture.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>

#include "common/testing/installation_fixture.h"

namespace corvane::faults {

Files ReadFiles(const std::filesystem::path& directory) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

void WriteFiles(const std::filesystem::path& directory, const Files& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream out(directory / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

std::string DoorRecord(std::string_view text) {
  std::string record(text.substr(0, 75));
  record.resize(75, ' ');
  record.append(5, '\0');
  return record;
}

namespace {

std::optional<std::string> Get(const Files& files, const std::string& name) {
  const auto it = files.find(name);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Files other than those named must not appear.
void CheckNames(const Files& left, const std::set<std::string>& allowed,
                std::vector<std::string>& problems) {
  for (const auto& [name, bytes] : left) {
    if (!allowed.contains(name)) problems.push_back("unexpected file " + name);
  }
}

// A file of fixed-length records rewritten in order: records 1 to j hold
// their new bytes, the rest their old ones, and the length is the old one.
// Gives j, or nothing (with a problem) when the file is not like that.
std::optional<std::size_t> RewrittenRecords(const std::string& name, const std::string& old,
                                            const std::string& complete,
                                            const std::optional<std::string>& left,
                                            std::size_t length,
                                            std::vector<std::string>& problems) {
  if (!left) {
    problems.push_back(name + " is gone");
    return std::nullopt;
  }
  if (left->size() != old.size()) {
    problems.push_back(name + " changed its length");
    return std::nullopt;
  }
  const std::size_t records = old.size() / length;
  std::size_t done = 0;
  while (done < records && left->compare(done * length, length, complete, done * length, length) == 0 &&
         complete.compare(done * length, length, old, done * length, length) != 0) {
    ++done;
  }
  for (std::size_t k = done; k < records; ++k) {
    if (left->compare(k * length, length, old, k * length, length) != 0) {
      problems.push_back(name + " record " + std::to_string(k + 1) +
                         " holds neither its old nor, after the old ones, its new bytes");
      return std::nullopt;
    }
  }
  if (left->compare(records * length, std::string::npos, old, records * length) != 0) {
    problems.push_back(name + " lost the bytes after its last whole record");
  }
  return done;
}

// ---- corvtext -------------------------------------------------------------------

const std::vector<std::string> kTextLines = {
    "A door text of five lines",
    "",
    std::string(90, 'w'),  // longer than a record's text: cut to 75 bytes
    "commas, \"quotes\" and\ttabs stay",
    "the last line has no line end",
};

std::vector<std::string> CheckCorvtext(const Files& before, const Files& left) {
  std::vector<std::string> problems;
  CheckNames(left, {"NOTES.TXT", "CORVTEXT.DOC"}, problems);
  if (Get(left, "NOTES.TXT") != Get(before, "NOTES.TXT")) problems.push_back("NOTES.TXT changed");
  const Files complete = CorvtextScenario().after;
  RewrittenRecords("CORVTEXT.DOC", before.at("CORVTEXT.DOC"), complete.at("CORVTEXT.DOC"),
                   Get(left, "CORVTEXT.DOC"), 80, problems);
  return problems;
}

// ---- acctconv -------------------------------------------------------------------

using acctconv::testing::EntryBytes;
using acctconv::testing::IndexName;
using acctconv::testing::kEntryLength;
using acctconv::testing::kMemberLength;
using acctconv::testing::MemberRecordBytes;

const std::vector<std::string> kMembers = {"CARL", "bob", "CARL", "Zed", "adams"};
const char kTrailing[] = "partial";  // an incomplete last record

char IndexLetter(const std::string& name) {
  auto first = static_cast<unsigned char>(name[0]);
  if (first >= 'a' && first <= 'z') first = static_cast<unsigned char>(first - 0x20);
  return static_cast<char>(std::clamp<unsigned char>(first, 'A', 'Z'));
}

// The entries the first `members` members add to the letter's file.
std::multiset<std::string> NewEntries(char letter, std::size_t members) {
  std::multiset<std::string> entries;
  for (std::size_t k = 0; k < members; ++k) {
    if (IndexLetter(kMembers[k]) == letter) entries.insert(EntryBytes(static_cast<int>(k + 1), kMembers[k]));
  }
  return entries;
}

// The whole entries of an index file, in any order.
std::multiset<std::string> EntrySet(const std::string& file) {
  std::multiset<std::string> entries;
  for (std::size_t at = 0; at + kEntryLength <= file.size(); at += kEntryLength) {
    entries.insert(file.substr(at, kEntryLength));
  }
  return entries;
}

const std::vector<std::string> kOldScripts = {
    "Welcome,1,2,3,4,5,x,y",
    "\"Quiz\", a ,b,c,d,e",
    "rest of the quiz",
};
const std::vector<std::string> kNewScripts = {
    "Welcome,1,2,3,4,5,10,20,30,40,x,y",
    "Quiz,a,b,c,d,e,11,21,31,41,rest of the quiz",
};

std::vector<std::string> ConfigLines(const std::string& node, int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(node + " setting " + std::to_string(i));
  return lines;
}

std::vector<std::string> Upgraded(std::vector<std::string> lines) {
  lines.insert(lines.begin() + 10, "SCRIPTS");
  return lines;
}

struct Config {
  std::string name, backup, old, complete;
};

std::vector<Config> Configs() {
  return {{"NODE1.CFG", "NODE1.BAK", Lines(ConfigLines("node1", 12)),
           Lines(Upgraded(ConfigLines("node1", 12)))},
          {"NODE2.CFG", "NODE2.BAK", Lines(ConfigLines("node2", 11)),
           Lines(Upgraded(ConfigLines("node2", 11)))}};
}

// Whether a file rewritten in place was touched, and its content kept: the
// old content stays in the file until it is renamed to its backup; after
// that the backup holds it and the file is gone or holds a start of its new
// content. Gives 0 untouched, 1 begun, 2 complete.
int CheckRewritten(const std::string& name, const std::string& backup, const std::string& old,
                   const std::optional<std::string>& oldBackup, const std::string& complete,
                   const Files& left, std::vector<std::string>& problems) {
  const auto file = Get(left, name);
  const auto kept = Get(left, backup);
  if (kept != old) {
    // Not yet moved to its backup: the file itself holds its content, and the
    // backup is the older one (or, for the scripts, deleted).
    if (file != old) problems.push_back(name + " lost its content: neither it nor " + backup + " holds it");
    if (kept && kept != oldBackup) problems.push_back(backup + " holds something else than before");
    return 0;
  }
  if (file && !StartsWith(complete, *file)) problems.push_back(name + " holds more than its new content");
  return file == complete ? 2 : 1;
}

std::vector<std::string> CheckAcctconv(const Files& before, const Files& left) {
  std::vector<std::string> problems;
  std::set<std::string> allowed;
  for (const auto& [name, bytes] : before) allowed.insert(name);
  for (char letter = 'A'; letter <= 'Z'; ++letter) allowed.insert(IndexName(letter));
  for (const Config& config : Configs()) allowed.insert(config.backup);
  CheckNames(left, allowed, problems);
  const Files complete = AcctconvScenario().after;

  // Members: renumbered in order, every record either old or new.
  const auto numbered = RewrittenRecords("MAILLIST.DAT", before.at("MAILLIST.DAT"),
                                         complete.at("MAILLIST.DAT"), Get(left, "MAILLIST.DAT"),
                                         kMemberLength, problems);
  const bool allNumbered = numbered == kMembers.size();
  // ACCOUNT.NUM: written only once every record is numbered.
  const auto number = Get(left, "ACCOUNT.NUM");
  if (!allNumbered && number != before.at("ACCOUNT.NUM")) {
    problems.push_back("ACCOUNT.NUM written before the numbering finished");
  }
  if (allNumbered && number != before.at("ACCOUNT.NUM") && number != "" &&
      number != complete.at("ACCOUNT.NUM")) {
    problems.push_back("ACCOUNT.NUM holds neither its old nor its new number");
  }

  // Indexes: the old entries and those of the first m members, for one m,
  // in every letter file; only the file whose sort was writing back may
  // hold some of them twice and others not, at the same length.
  std::optional<std::size_t> built;
  std::vector<std::string> indexProblems;
  for (std::size_t m = 0; m <= kMembers.size() && !built; ++m) {
    std::vector<std::string> found;
    int scrambled = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string name = IndexName(letter);
      std::multiset<std::string> expected = EntrySet(Get(before, name).value_or(""));
      for (const std::string& entry : NewEntries(letter, m)) expected.insert(entry);
      const auto file = Get(left, name);
      if (!file) {
        if (!expected.empty()) found.push_back(name + " is gone");
        continue;
      }
      const std::multiset<std::string> entries = EntrySet(*file);
      if (entries == expected && file->size() % kEntryLength == 0) continue;
      const bool fromTheTable =
          file->size() == expected.size() * kEntryLength &&
          std::all_of(entries.begin(), entries.end(), [&](const std::string& e) { return expected.contains(e); });
      if (fromTheTable && ++scrambled == 1) continue;
      found.push_back(name + " holds other entries than the old ones and those of members 1 to " +
                      std::to_string(m));
    }
    if (found.empty()) built = m;
    if (m == 0) indexProblems = found;
  }
  if (!built) {
    problems.insert(problems.end(), indexProblems.begin(), indexProblems.end());
    built = 0;
  }
  if (*built > 0 && !allNumbered) problems.push_back("index entries added before the numbering finished");

  // Scripts, then the configuration files, in this order.
  const int scripts = CheckRewritten("SCRIPTS.DAT", "SCRIPTS.BAK", before.at("SCRIPTS.DAT"),
                                     before.at("SCRIPTS.BAK"), complete.at("SCRIPTS.DAT"), left, problems);
  const auto backup = Get(left, "SCRIPTS.BAK");
  if (scripts == 0 && backup != before.at("SCRIPTS.BAK") && *built < kMembers.size()) {
    problems.push_back("SCRIPTS.BAK touched before the indexes were built");
  }
  int previous = scripts;
  for (const Config& config : Configs()) {
    const int state = CheckRewritten(config.name, config.backup, config.old, std::nullopt,
                                     config.complete, left, problems);
    if (state > 0 && previous < 2) problems.push_back(config.name + " touched before the stage before it finished");
    previous = state;
  }
  return problems;
}

}  // namespace

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Scenario CorvtextScenario() {
  Scenario scenario;
  scenario.program = "corvtext";
  scenario.module = "CORVTEXT";
  std::string text;
  for (std::size_t i = 0; i < kTextLines.size(); ++i) {
    text += kTextLines[i];
    if (i + 1 < kTextLines.size()) text += "\r\n";
  }
  std::string old;
  for (int k = 1; k <= 8; ++k) old += DoorRecord("older record " + std::to_string(k));
  scenario.before = {{"NOTES.TXT", text}, {"CORVTEXT.DOC", old}};
  scenario.answers = "notes.txt\ndoc\n";
  std::string converted;
  for (const std::string& line : kTextLines) converted += DoorRecord(line);
  scenario.after = scenario.before;
  scenario.after["CORVTEXT.DOC"] = converted + old.substr(converted.size());
  scenario.recordFiles = {"CORVTEXT.DOC"};
  scenario.check = CheckCorvtext;
  return scenario;
}

Scenario AcctconvScenario() {
  Scenario scenario;
  scenario.program = "acctconv";
  scenario.module = "ACCTCONV";
  std::string members, numbered;
  for (std::size_t k = 0; k < kMembers.size(); ++k) {
    const int number = static_cast<int>(k + 1);
    const std::string record = MemberRecordBytes(kMembers[k], number);
    members += record;
    numbered += record.substr(0, 148) + "AB0000000" + std::to_string(number) + record.substr(158);
  }
  members += kTrailing;
  numbered += kTrailing;
  scenario.before = {
      {"MAILLIST.DAT", members},
      {"ACCOUNT.NUM", " 99 \r\n"},
      {"MAILNDX.B", EntryBytes(7, "BARRY")},
      {"MAILNDX.C", EntryBytes(9, "CAESAR") + EntryBytes(8, "ADA")},
      {"SCRIPTS.DAT", Lines(kOldScripts)},
      {"SCRIPTS.BAK", Lines({"an older backup"})},
  };
  for (const Config& config : Configs()) scenario.before[config.name] = config.old;
  scenario.answers =
      "\nAB\n"                          // number the members, prefix AB
      "y\n10\n20\n30\n40\n11\n21\n31\n41\n"  // upgrade both scripts
      "\nNODE1.CFG\nNODE2.CFG\n\n";     // display path SCRIPTS, two files, end

  scenario.after = scenario.before;
  scenario.after["MAILLIST.DAT"] = numbered;
  scenario.after["ACCOUNT.NUM"] = " 5 \r\n";
  for (char letter = 'A'; letter <= 'Z'; ++letter) scenario.after[IndexName(letter)] = "";
  // Sorted by the 25 name bytes; the old entries stay.
  scenario.after["MAILNDX.A"] = EntryBytes(5, "adams");
  scenario.after["MAILNDX.B"] = EntryBytes(7, "BARRY") + EntryBytes(2, "bob");
  scenario.after["MAILNDX.C"] = EntryBytes(8, "ADA") + EntryBytes(9, "CAESAR") + EntryBytes(3, "CARL") +
                                EntryBytes(1, "CARL");  // as the quicksort leaves equal names
  scenario.after["MAILNDX.Z"] = EntryBytes(4, "Zed");
  scenario.after["SCRIPTS.DAT"] = Lines(kNewScripts);
  scenario.after["SCRIPTS.BAK"] = Lines(kOldScripts);
  for (const Config& config : Configs()) {
    scenario.after[config.name] = config.complete;
    scenario.after[config.backup] = config.old;
  }
  scenario.recordFiles = {"MAILLIST.DAT"};
  for (char letter = 'A'; letter <= 'Z'; ++letter) scenario.recordFiles.push_back(IndexName(letter));
  scenario.check = CheckAcctconv;
  return scenario;
}

}  // namespace corvane::faults
