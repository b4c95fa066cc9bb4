// An acctconv run of 32,767 members at a terminal, ended by SIGTERM at
// several moments: whatever the moment, the screen it leaves tells how far
// the files got. The last account number shown is that of the last record
// numbered, no index entry exists unless the index stage shows, ACCOUNT.NUM
// exists only once its saving line shows, and the letters shown as sorted
// are exactly the sorted index files.
//
// The run goes on in short slices between SIGSTOPs; the files are looked at
// only while it is stopped, so that the moment of the signal is known from
// the files themselves, however fast or loaded the machine is.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/installation_fixture.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/tmux.h"

namespace corvane::faults {
namespace {

using acctconv::testing::Entries;
using acctconv::testing::Entry;
using acctconv::testing::IndexName;
using acctconv::testing::kMemberLength;
using acctconv::testing::MemberRecordBytes;
using corvane::testing::ScratchDir;

constexpr int kMembers = 32767;
constexpr std::string_view kPrefix = "CV";

// Member k's name starts with letter k mod 26, and within a letter the
// names fall as k grows: every index file is unsorted as appended (its
// record numbers rising) and sorted the other way round.
std::string MemberName(int k) {
  char name[26];
  std::snprintf(name, sizeof name, "%cmember %05d", 'A' + k % 26, 99999 - k);
  return name;
}

std::string AccountNumber(int k) {
  std::string digits = std::to_string(k);
  return std::string(kPrefix) + std::string(10 - kPrefix.size() - digits.size(), '0') + digits;
}

void WriteInstallation(const ScratchDir& directory) {
  std::string members;
  members.reserve(static_cast<std::size_t>(kMembers) * kMemberLength);
  for (int k = 1; k <= kMembers; ++k) members += MemberRecordBytes(MemberName(k), k);
  directory.Write("MAILLIST.DAT", members);
}

// How far the files got, read while the run is stopped.
struct Progress {
  int numbered = 0;  // records that hold their account number: always the first ones
  bool accountFile = false;
  std::array<std::vector<Entry>, 26> entries;  // by letter
  int appended = 0;
};

bool Numbered(int descriptor, int k) {
  char field[10];
  const off_t at = static_cast<off_t>(k - 1) * kMemberLength + 148;
  return ::pread(descriptor, field, sizeof field, at) == static_cast<ssize_t>(sizeof field) &&
         std::string_view(field, sizeof field) == AccountNumber(k);
}

Progress ProgressOf(const ScratchDir& directory) {
  Progress progress;
  const int members = ::open((directory / "MAILLIST.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  // The numbered records are the first ones.
  int low = 0;
  int high = kMembers;
  while (low < high) {
    const int middle = (low + high + 1) / 2;
    if (Numbered(members, middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  ::close(members);
  progress.numbered = low;
  progress.accountFile = directory.Exists("ACCOUNT.NUM");
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!directory.Exists(IndexName(letter))) continue;
    std::vector<Entry>& entries = progress.entries[static_cast<std::size_t>(letter - 'A')];
    entries = Entries(directory.Read(IndexName(letter)));
    progress.appended += static_cast<int>(entries.size());
  }
  return progress;
}

bool SortedByName(const std::vector<Entry>& entries) {
  return std::is_sorted(entries.begin(), entries.end(),
                        [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

bool InAppendOrder(const std::vector<Entry>& entries) {
  return std::is_sorted(entries.begin(), entries.end(),
                        [](const Entry& a, const Entry& b) { return a.number < b.number; });
}

// The sort stage is under way: every entry appended, the first letter
// sorted, the last not yet.
bool Sorting(const Progress& progress) {
  return progress.appended == kMembers && SortedByName(progress.entries.front()) &&
         !SortedByName(progress.entries.back());
}

bool SortOver(const Progress& progress) {
  return progress.appended == kMembers && SortedByName(progress.entries.back());
}

struct Moment {
  const char* name;
  std::function<bool(const Progress&)> reached;  // the signal goes now
  std::function<bool(const Progress&)> passed;   // too late: the run went beyond
};

const Moment kMoments[] = {
    {"NumberingEarly", [](const Progress& p) { return p.numbered >= 200; },
     [](const Progress& p) { return p.numbered == kMembers; }},
    {"NumberingLate", [](const Progress& p) { return p.numbered >= 30000; },
     [](const Progress& p) { return p.numbered == kMembers; }},
    // The signal takes effect once the last entry is appended.
    {"Appending", [](const Progress& p) { return p.appended > 0; },
     [](const Progress& p) { return p.appended == kMembers; }},
    {"Sorting", Sorting, SortOver},
};

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

bool IsStopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// Lets the run go on a slice at a time, looking at the files only while it
// is stopped, until `until` holds for them; leaves it stopped then and gives
// what the files hold. Nothing when the run ended first.
std::optional<Progress> StepUntil(pid_t pid, const ScratchDir& directory,
                                  const std::function<bool(const Progress&)>& until) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, SIGSTOP) != 0) return std::nullopt;
    while (!IsStopped(pid)) {
      if (::kill(pid, 0) != 0) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    Progress progress = ProgressOf(directory);
    if (until(progress)) return progress;
    ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::nullopt;
}

// A run of acctconv at a terminal on the installation, numbering with the
// prefix.
struct TerminalRun {
  TerminalRun() {
    WriteInstallation(directory);
    corvane::testing::TmuxOptions options;
    options.directory = directory.path();
    tmux.emplace(std::vector<std::string>{corvane::testing::ProgramPath("acctconv").string()}, options);
    started = tmux->Answer("Do you want to continue with the update? (Y/n)", "") &&
              tmux->Answer("What is the Account Number Prefix to use?", std::string(kPrefix));
    if (started) pid = tmux->ProgramId();
  }
  // A run left stopped (one tried again) must not outlive its test.
  ~TerminalRun() {
    if (pid > 0 && !tmux->Exited()) ::kill(pid, SIGKILL);
  }
  ScratchDir directory;
  std::optional<corvane::testing::TmuxSession> tmux;
  bool started = false;
  pid_t pid = 0;
};

// The first row that contains `text`, or nothing.
std::optional<std::string> RowWith(const std::vector<std::string>& rows, std::string_view text) {
  for (const std::string& row : rows) {
    if (row.find(text) != std::string::npos) return row;
  }
  return std::nullopt;
}

// The account number on the lowest row that shows one whole.
std::optional<std::string> LastNumberShown(const std::vector<std::string>& rows) {
  constexpr std::string_view kLabel = "Accout Number: ";
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    const std::size_t at = row->find(kLabel);
    if (at != std::string::npos && row->size() >= at + kLabel.size() + 10) {
      return row->substr(at + kLabel.size(), 10);
    }
  }
  return std::nullopt;
}

// What the screen shows against what the files hold.
void CheckScreenAgainstFiles(const std::vector<std::string>& rows, const Progress& files,
                             const std::string& members) {
  const std::string screen = [&] {
    std::string all;
    for (const std::string& row : rows) all += row + "\n";
    return all;
  }();
  SCOPED_TRACE(screen);

  const std::optional<std::string> shown = LastNumberShown(rows);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, AccountNumber(files.numbered)) << files.numbered << " records numbered";
  // The numbered records are the first ones; the others are as they were.
  for (int k = 1; k <= kMembers; ++k) {
    const std::string expected = k <= files.numbered ? AccountNumber(k) : "old-number";
    if (acctconv::testing::AccountField(members, k) != expected) {
      ADD_FAILURE() << "record " << k << ": " << acctconv::testing::AccountField(members, k);
      break;
    }
  }

  if (!RowWith(rows, "Saving current Account Number....")) {
    EXPECT_FALSE(files.accountFile) << "ACCOUNT.NUM written, its saving line not shown";
  }
  if (!RowWith(rows, "Creating New Index Files..")) {
    EXPECT_EQ(files.appended, 0) << "index entries appended, the index stage not shown";
  }

  // The letters shown as sorted are the sorted files; the others are as
  // the appending left them.
  std::string sorted;
  if (const std::optional<std::string> row = RowWith(rows, "Sorting the Indexes: ")) {
    sorted = row->substr(row->find(": ") + 2);
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    SCOPED_TRACE(std::string("MAILNDX.") + letter);
    const std::vector<Entry>& entries = files.entries[static_cast<std::size_t>(letter - 'A')];
    if (sorted.find(letter) != std::string::npos) {
      EXPECT_TRUE(SortedByName(entries)) << "shown sorted, not sorted";
    } else {
      EXPECT_TRUE(InAppendOrder(entries)) << "not shown sorted, sorted";
    }
  }
}

class ScreenAtStop : public ::testing::TestWithParam<Moment> {};

TEST_P(ScreenAtStop, TellsHowFarTheFilesGot) {
  const Moment& moment = GetParam();
  // A run that goes beyond the moment within one slice (a machine far
  // too busy) is tried again.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    TerminalRun run;
    auto& tmux = *run.tmux;
    ASSERT_TRUE(run.started) << tmux.Screen();
    const pid_t pid = run.pid;
    const std::optional<Progress> at =
        StepUntil(pid, run.directory, [&](const Progress& p) { return moment.reached(p) || moment.passed(p); });
    ASSERT_TRUE(at.has_value()) << tmux.Screen();
    if (moment.passed(*at)) continue;
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);

    const std::optional<int> status = tmux.WaitForExit();
    ASSERT_TRUE(status.has_value()) << tmux.Screen();
    EXPECT_EQ(*status, 128 + SIGTERM);
    CheckScreenAgainstFiles(tmux.Rows(), ProgressOf(run.directory), run.directory.Read("MAILLIST.DAT"));
    return;
  }
  FAIL() << "every run went beyond the moment before it could be stopped there";
}

INSTANTIATE_TEST_SUITE_P(Sigterm, ScreenAtStop, ::testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::faults

namespace corvane::faults {
namespace {

// Work that shows nothing still lets the screen catch up: an index entry
// appended well after the index stage was printed finds it drawn, long
// before the appends end. The run's own clock goes on while it is stopped,
// so the wait below is the run's as much as the test's.
TEST(ScreenWhileAppending, ShowsTheIndexStageLongBeforeTheAppendsEnd) {
  const auto allAppended = [](const Progress& p) { return p.appended == kMembers; };
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    TerminalRun run;
    auto& tmux = *run.tmux;
    ASSERT_TRUE(run.started) << tmux.Screen();
    const pid_t pid = run.pid;
    // The stage has been printed once an entry is there.
    std::optional<Progress> at = StepUntil(pid, run.directory, [](const Progress& p) { return p.appended > 0; });
    ASSERT_TRUE(at.has_value()) << tmux.Screen();
    // Well beyond the display's interval later, and one more entry after that.
    const auto printedBefore = std::chrono::steady_clock::now();
    at = StepUntil(pid, run.directory, [&](const Progress& p) {
      return allAppended(p) || std::chrono::steady_clock::now() - printedBefore >= std::chrono::milliseconds(100);
    });
    ASSERT_TRUE(at.has_value()) << tmux.Screen();
    if (allAppended(*at)) continue;
    const int appended = at->appended;
    at = StepUntil(pid, run.directory, [&](const Progress& p) { return p.appended > appended; });
    ASSERT_TRUE(at.has_value()) << tmux.Screen();
    if (allAppended(*at)) continue;

    // Stopped there: the terminal shows what the run wrote before the stop
    // as soon as tmux has read it.
    EXPECT_TRUE(tmux.WaitForText("Creating New Index Files..", std::chrono::seconds(5))) << tmux.Screen();
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    EXPECT_EQ(tmux.WaitForExit(), 128 + SIGTERM);
    return;
  }
  FAIL() << "every run appended all its entries before it could be looked at";
}

}  // namespace
}  // namespace corvane::faults
