// Bad input end to end, one table: each case sets up a directory, runs a
// program with redirected answers, and checks that the run ends with a clear
// stop (or a normal end where the input is merely odd), never a crash, a
// hang or a silent cut, and that nothing that existed is lost.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/testing/installation_fixture.h"
#include "common/testing/locks.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/tmux.h"
#include "common/testing/faults_fixture.h"

namespace corvane::faults {
namespace {

using acctconv::testing::Entries;
using acctconv::testing::Entry;
using acctconv::testing::EntryBytes;
using acctconv::testing::kEntryLength;
using acctconv::testing::kMemberLength;
using acctconv::testing::MemberFile;
using acctconv::testing::MemberRecordBytes;
using acctconv::testing::RunAnswers;
using corvane::testing::ScratchDir;

constexpr char kOpeningTitle[] = "Corvane 3.3 to 4.0 conversion program.";

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::set<std::string> Names(const Files& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

// Entries under one letter, numbered 1..count, in descending name order.
std::string ReversedIndex(char letter, int count) {
  std::string file;
  for (int k = 1; k <= count; ++k) {
    const int rank = count - k;
    file += EntryBytes(k, std::string(1, letter) + static_cast<char>('a' + rank / 676) +
                              static_cast<char>('a' + rank / 26 % 26) + static_cast<char>('a' + rank % 26));
  }
  return file;
}

// Bytes of every value but 0x1A (which would end the data), shuffled, and
// an unfinished script at the end: no field ends there.
std::string BinaryScripts() {
  std::string bytes;
  unsigned state = 12345;
  for (int i = 0; i < 4096; ++i) {
    state = state * 1103515245u + 12345u;
    char byte = static_cast<char>((state >> 16) & 0xFF);
    if (byte == '\x1A') byte = '\x1B';
    bytes += byte;
  }
  return bytes + "\r\nunfinished";
}

struct BadInput {
  const char* name;
  Scenario scenario;   // the program and the files before the run
  std::string answers;
  std::function<void(const std::filesystem::path&)> prepare;  // beyond the files
  bool unprivileged = false;  // run as nobody when the test is root
  int status;           // 0 or 255
  std::string message;  // shown by the stop; empty for a normal end
  std::function<void(const Files& left, const std::string& output)> check;
  std::string lockedFile;  // held locked by another process for the whole run
};

void ReadOnlyDirectory(const std::filesystem::path& directory) {
  std::filesystem::permissions(directory, std::filesystem::perms(0555));
}

std::vector<BadInput> Cases() {
  const Scenario corvtext = CorvtextScenario();
  const Scenario acctconv = AcctconvScenario();
  std::vector<BadInput> cases;

  // SCRIPTS.DAT of binary bytes: read as whatever fields it holds, to the
  // unfinished script at its end; the backup holds it unchanged.
  {
    BadInput c{"BinaryScripts", acctconv, "", {}, false, 255, "Input past end of file", {}, {}};
    c.scenario.before["SCRIPTS.DAT"] = BinaryScripts();
    c.answers = "n\ny\n";
    for (int i = 0; i < 400; ++i) c.answers += "1\n";
    c.check = [before = c.scenario.before](const Files& left, const std::string&) {
      EXPECT_EQ(left.at("SCRIPTS.BAK"), before.at("SCRIPTS.DAT"));
      EXPECT_EQ(left.at("MAILLIST.DAT"), before.at("MAILLIST.DAT"));
      const std::string& scripts = left.at("SCRIPTS.DAT");
      EXPECT_TRUE(scripts.empty() || scripts.ends_with("\r\n")) << "a script written in part";
    };
    cases.push_back(c);
  }

  // NUL bytes in the text, the answers and the records: dropped from lines
  // and answers, kept in records.
  {
    BadInput c{"NulBytesInTextAndAnswers", corvtext, "", {}, false, 0, "", {}, {}};
    c.answers = std::string("no\0tes.txt\nd\0oc\n", 16);
    c.scenario.before["NOTES.TXT"] = std::string("\0a\0b\0\r\n\0\0\r\nend\0", 15);
    c.check = [](const Files& left, const std::string&) {
      EXPECT_EQ(left.at("CORVTEXT.DOC").substr(0, 240), DoorRecord("ab") + DoorRecord("") + DoorRecord("end"));
    };
    cases.push_back(c);
  }
  {
    BadInput c{"NulMemberName", acctconv, "", {}, false, 0, "", {}, {}};
    const std::string member = std::string(148, '\0') + "OLD0000001" + std::string(2, '\0');
    c.scenario.before = {{"MAILLIST.DAT", member}};
    c.answers = std::string("\n\0\n\n\n\n", 6);  // number with an empty prefix; no scripts
    c.check = [member](const Files& left, const std::string&) {
      EXPECT_EQ(left.at("MAILLIST.DAT"), member.substr(0, 148) + "0000000001" + member.substr(158));
      EXPECT_EQ(left.at("MAILNDX.A"), std::string("\x01\0", 2) + std::string(25, '\0'));
      EXPECT_EQ(left.at("ACCOUNT.NUM"), " 1 \r\n");
    };
    cases.push_back(c);
  }

  // A line past the 32,767-byte text limit stops the run there; the lines
  // before it are converted, nothing of it is written cut short.
  {
    BadInput c{"LongTextLine", corvtext, corvtext.answers, {}, false, 255, "Out of string space", {}, {}};
    c.scenario.before["NOTES.TXT"] = "first\r\n" + std::string(40000, 'x') + "\r\nlast\r\n";
    c.check = [old = corvtext.before.at("CORVTEXT.DOC")](const Files& left, const std::string&) {
      EXPECT_EQ(left.at("CORVTEXT.DOC"), DoorRecord("first") + old.substr(80));
    };
    cases.push_back(c);
  }
  {
    BadInput c{"LongScriptField", acctconv, "n\ny\n1\n2\n3\n4\n", {}, false, 255, "Out of string space", {}, {}};
    c.scenario.before["SCRIPTS.DAT"] = "Welcome,1,2,3,4,5,x\r\n" + std::string(40000, 'f') + ",1,2,3,4,5\r\n";
    c.check = [before = c.scenario.before](const Files& left, const std::string&) {
      EXPECT_EQ(left.at("SCRIPTS.BAK"), before.at("SCRIPTS.DAT"));
      EXPECT_EQ(left.at("SCRIPTS.DAT"), "Welcome,1,2,3,4,5,1,2,3,4,x\r\n");
    };
    cases.push_back(c);
  }

  // MAILLIST.DAT that is no file: refused at once, without waiting on a
  // FIFO, and nothing else is touched.
  for (const bool fifo : {false, true}) {
    BadInput c{fifo ? "MemberFileIsFifo" : "MemberFileIsDirectory", acctconv, acctconv.answers, {}, false,
               255, "Path/File access error", {}, {}};
    c.scenario.before.erase("MAILLIST.DAT");
    c.prepare = [fifo](const std::filesystem::path& directory) {
      if (fifo) {
        ASSERT_EQ(::mkfifo((directory / "MAILLIST.DAT").c_str(), 0644), 0);
      } else {
        std::filesystem::create_directory(directory / "MAILLIST.DAT");
      }
    };
    c.check = [before = c.scenario.before](const Files& left, const std::string& output) {
      EXPECT_EQ(left, before);
      EXPECT_FALSE(Contains(output, kOpeningTitle));
    };
    cases.push_back(c);
  }

  // MAILLIST.DAT that another program holds locked for itself, or that may
  // not be written: refused before the opening screen, nothing changed.
  {
    BadInput c{"MemberFileLocked", acctconv, RunAnswers("", "AB"), {}, false, 255, "Permission denied", {}, {}};
    c.scenario.before = {{"MAILLIST.DAT", MemberFile({"ANNA"})}};
    c.lockedFile = "MAILLIST.DAT";
    c.check = [before = c.scenario.before](const Files& left, const std::string& output) {
      EXPECT_EQ(left, before);
      EXPECT_FALSE(Contains(output, kOpeningTitle));
    };
    cases.push_back(c);
  }
  {
    // Its owner may read but not write it: root's permission to write any
    // file would hide the refusal.
    BadInput c{"MemberFileReadOnly", acctconv, RunAnswers("", "AB"), {}, true, 255, "Path/File access error", {}, {}};
    c.scenario.before = {{"MAILLIST.DAT", MemberFile({"ANNA"})}};
    c.prepare = [](const std::filesystem::path& directory) {
      corvane::testing::GiveToUnprivileged(directory);
      std::filesystem::permissions(directory / "MAILLIST.DAT", std::filesystem::perms::owner_read);
    };
    c.check = [before = c.scenario.before](const Files& left, const std::string& output) {
      EXPECT_EQ(left, before);  // no ACCOUNT.NUM either
      EXPECT_FALSE(Contains(output, kOpeningTitle));
    };
    cases.push_back(c);
  }

  // More whole member records than a 16-bit count holds: stopped before any
  // question, nothing written. 32,767 records and a part of one are counted,
  // and all blank they fill MAILNDX.A beyond what its sort takes.
  {
    BadInput c{"MoreMembersThanACountHolds", acctconv, RunAnswers("", "AB"), {}, false, 255, "Overflow", {}, {}};
    c.scenario.before = {{"MAILLIST.DAT", MemberRecordBytes("ANNA", 1)}};
    c.prepare = [](const std::filesystem::path& directory) {
      std::filesystem::resize_file(directory / "MAILLIST.DAT", 32768 * kMemberLength);
    };
    c.check = [](const Files& left, const std::string& output) {
      EXPECT_FALSE(Contains(output, kOpeningTitle));
      EXPECT_EQ(Names(left), std::set<std::string>{"MAILLIST.DAT"});
      const std::string& members = left.at("MAILLIST.DAT");
      EXPECT_EQ(members.size(), 32768 * kMemberLength);
      EXPECT_EQ(members.substr(0, kMemberLength), MemberRecordBytes("ANNA", 1));
    };
    cases.push_back(c);
  }
  {
    BadInput c{"LargestMemberCountAndAPartialRecord", acctconv, RunAnswers("n", std::nullopt), {}, false, 255,
               "Subscript out of range", {}, {}};
    c.scenario.before = {{"MAILLIST.DAT", ""}};
    c.prepare = [](const std::filesystem::path& directory) {
      std::filesystem::resize_file(directory / "MAILLIST.DAT", 32767 * kMemberLength + 159);
    };
    c.check = [](const Files& left, const std::string& output) {
      EXPECT_TRUE(Contains(output, kOpeningTitle));
      ASSERT_TRUE(left.contains("MAILNDX.A"));
      EXPECT_EQ(left.at("MAILNDX.A").size(), 32767 * kEntryLength);
    };
    cases.push_back(c);
  }

  // An index file of more entries than the sort table holds stops the sort
  // before that file is rewritten; the letters before it are sorted, those
  // after it untouched.
  {
    BadInput c{"IndexLargerThanTheSortTable", acctconv, RunAnswers("n", std::nullopt), {}, false, 255,
               "Subscript out of range", {}, {}};
    c.scenario.before = {{"MAILLIST.DAT", ""},
                         {"MAILNDX.A", ReversedIndex('A', 3)},
                         {"MAILNDX.B", ReversedIndex('B', 2426)},
                         {"MAILNDX.C", ReversedIndex('C', 2427)},
                         {"MAILNDX.D", ReversedIndex('D', 2)}};
    c.check = [](const Files& left, const std::string& output) {
      EXPECT_TRUE(Contains(output, "Sorting the Indexes: ABC\r\nSubscript out of range")) << output;
      for (char letter : {'A', 'B'}) {
        const std::vector<Entry> entries = Entries(left.at(std::string("MAILNDX.") + letter));
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                                   [](const Entry& a, const Entry& b) { return a.name < b.name; }))
            << letter;
        ASSERT_FALSE(entries.empty()) << letter;
        EXPECT_EQ(entries.front().number, letter == 'A' ? 3 : 2426);
      }
      EXPECT_EQ(left.at("MAILNDX.C"), ReversedIndex('C', 2427));
      EXPECT_EQ(left.at("MAILNDX.D"), ReversedIndex('D', 2));
      EXPECT_FALSE(left.contains("MAILNDX.E"));
    };
    cases.push_back(c);
  }

  // A data directory that may not be written: the member file opens
  // read-only, so the first record written back stops the run; nothing
  // changes. corvtext cannot create its output.
  {
    BadInput c{"ReadOnlyDirectoryAcctconv", acctconv, acctconv.answers, ReadOnlyDirectory, true, 255,
               "Path/File access error", {}, {}};
    c.check = [before = acctconv.before](const Files& left, const std::string&) { EXPECT_EQ(left, before); };
    cases.push_back(c);
  }
  {
    BadInput c{"ReadOnlyDirectoryCorvtext", corvtext, corvtext.answers, ReadOnlyDirectory, true, 255,
               "Path/File access error", {}, {}};
    c.scenario.before.erase("CORVTEXT.DOC");
    c.check = [before = c.scenario.before](const Files& left, const std::string&) { EXPECT_EQ(left, before); };
    cases.push_back(c);
  }

  // Answers that end in the middle of the run stop it at that question.
  {
    BadInput c{"AnswersEndInAScript", acctconv, "\nAB\ny\n10\n", {}, false, 255, "Input past end of file", {}, {}};
    c.check = [](const Files& left, const std::string& output) {
      const Scenario complete = AcctconvScenario();
      EXPECT_TRUE(complete.check(complete.before, left).empty());
      EXPECT_EQ(left.at("MAILLIST.DAT"), complete.after.at("MAILLIST.DAT"));
      EXPECT_EQ(left.at("SCRIPTS.BAK"), complete.before.at("SCRIPTS.DAT"));
      EXPECT_EQ(left.at("SCRIPTS.DAT"), "");
      EXPECT_NE(output.find("New Security: "), std::string::npos);
    };
    cases.push_back(c);
  }
  {
    BadInput c{"AnswersEndBeforeTheExtension", corvtext, "notes.txt\n", {}, false, 255,
               "Input past end of file", {}, {}};
    c.check = [before = corvtext.before](const Files& left, const std::string&) { EXPECT_EQ(left, before); };
    cases.push_back(c);
  }
  return cases;
}

// Shown by name in test listings, not as the bytes of the case.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadInputTable : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTable, StopsClearlyAndLosesNothing) {
  const BadInput& c = GetParam();
  ScratchDir scratch;
  // A directory of its own, which a run as another user can reach.
  const std::filesystem::path directory = scratch / "data";
  std::filesystem::create_directory(directory);
  std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
  WriteFiles(directory, c.scenario.before);
  if (c.prepare) c.prepare(directory);
  std::optional<corvane::testing::LockInOtherProcess> locked;
  if (!c.lockedFile.empty()) {
    locked.emplace(directory / c.lockedFile, LOCK_EX);
    ASSERT_TRUE(locked->held());
  }

  const std::filesystem::path program = corvane::testing::ProgramPath(c.scenario.program);
  std::optional<corvane::testing::RunResult> run =
      c.unprivileged ? corvane::testing::RunUnprivileged(program, directory, c.answers)
                     : corvane::testing::RunExecutable(program, directory, c.answers);
  locked.reset();
  std::filesystem::permissions(directory, std::filesystem::perms(0755));
  if (!run) GTEST_SKIP() << "root's privileges cannot be dropped here";
  const corvane::testing::RunResult& result = *run;

  EXPECT_EQ(result.signal, 0) << result.out << result.err;
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  std::string module = c.scenario.module;
  module.resize(8, ' ');
  if (c.message.empty()) {
    EXPECT_EQ(result.out.find(" in module "), std::string::npos) << result.out;
  } else {
    EXPECT_NE(result.out.find("\r\n" + c.message + " in module " + module + " at address "), std::string::npos)
        << result.out;
  }
  c.check(ReadFiles(directory), result.out);
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadInputTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// At the terminal, an answer stops growing at 255 bytes: keys typed beyond
// it are refused, and the answer goes on as it is. Here it is the extension,
// which the name rules then cut to three characters.
TEST(BadInputTerminal, AnswerOf255BytesThenMoreKeys) {
  const Scenario scenario = CorvtextScenario();
  ScratchDir directory;
  WriteFiles(directory.path(), scenario.before);
  corvane::testing::TmuxOptions options;
  options.directory = directory.path();
  corvane::testing::TmuxSession tmux({corvane::testing::ProgramPath("corvtext").string()}, options);
  ASSERT_TRUE(tmux.Answer("Name of the Corvane Text file to Convert?", "notes.txt")) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Extension of the Door-Ready File to Write?", std::string(255, 'e') + "zzzz"))
      << tmux.Screen();
  const auto status = tmux.WaitForExit();
  ASSERT_TRUE(status.has_value()) << tmux.Screen();
  EXPECT_EQ(*status, 0) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForText("Done....")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find('z'), std::string::npos) << tmux.Screen();
  const Files left = ReadFiles(directory.path());
  ASSERT_TRUE(left.contains("CORVTEXT.EEE"));
  EXPECT_EQ(left.at("CORVTEXT.EEE"), scenario.after.at("CORVTEXT.DOC").substr(0, 5 * 80));
  EXPECT_EQ(left.at("CORVTEXT.DOC"), scenario.before.at("CORVTEXT.DOC"));
}

}  // namespace
}  // namespace corvane::faults
