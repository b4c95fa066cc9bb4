// Runs ended from outside by stop signals. A long corvtext run ended by
// SIGTERM, SIGHUP or any other signal whose default would end it (SIGUSR1,
// SIGALRM, SIGXCPU, a real-time one ...): the conversion stops between records, the files are
// closed with whole records only, the terminal is put back as it was,
// pending screen output is written, and the process ends by the signal it
// was sent. Two signals close together end the run as one does; a signal
// also ends a wait on a standard output that nobody reads; a signal that
// the program was started with ignored stays ignored. A write past the
// file-size limit stops the run with "Disk full" instead of ending it by
// SIGXFSZ.
//
// The run is stopped (SIGSTOP) while it works, sent the signals, and let go
// on (SIGCONT), so that they always arrive in the middle of the work however
// fast the machine is.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/faults_fixture.h"
#include "common/testing/installation_fixture.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/tmux.h"

namespace corvane::faults {
namespace {

using corvane::testing::Pipe;
using corvane::testing::ProgramRun;
using corvane::testing::RunningProgram;
using corvane::testing::ScratchDir;

constexpr int kLines = 300000;

std::string Line(int k) { return "line " + std::to_string(k) + " of a long door text"; }

void WriteLongText(const ScratchDir& directory) {
  std::string text;
  for (int k = 1; k <= kLines; ++k) text += Line(k) + "\r\n";
  directory.Write("LONG.TXT", text);
}

// The records of CORVTEXT.TXT are whole and each is its line; gives their
// count.
std::size_t CheckRecords(const ScratchDir& directory) {
  const std::string records = directory.Read("CORVTEXT.TXT");
  EXPECT_EQ(records.size() % 80, 0u) << "a record cut short";
  const std::size_t count = records.size() / 80;
  for (std::size_t k = 1; k <= count; ++k) {
    std::string expected = Line(static_cast<int>(k));
    expected.resize(75, ' ');
    expected.append(5, '\0');
    if (records.compare((k - 1) * 80, 80, expected) != 0) {
      ADD_FAILURE() << "record " << k << " is not its line";
      break;
    }
  }
  return count;
}

std::uintmax_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

class SignalInTerminal : public ::testing::TestWithParam<int> {};

TEST_P(SignalInTerminal, EndsTheConversionBetweenRecordsAndRestoresTheTerminal) {
  const int signal = GetParam();
  ScratchDir directory;
  WriteLongText(directory);
  corvane::testing::TmuxOptions options;
  options.directory = directory.path();
  corvane::testing::TmuxSession tmux({corvane::testing::ProgramPath("corvtext").string()}, options);
  ASSERT_TRUE(tmux.Answer("Name of the Corvane Text file to Convert?", "long.txt")) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Extension of the Door-Ready File to Write?", "txt")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitForText("Writing Record #")) << tmux.Screen();

  const pid_t pid = tmux.ProgramId();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_LT(FileSize(directory / "CORVTEXT.TXT"), 80u * kLines) << "the conversion was over already";
  ASSERT_EQ(kill(pid, signal), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);

  const auto status = tmux.WaitForExit();
  ASSERT_TRUE(status.has_value()) << tmux.Screen();
  EXPECT_EQ(*status, 128 + signal);
  EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
  EXPECT_TRUE(tmux.CursorVisible());
  EXPECT_FALSE(tmux.WaitForText("Done....", std::chrono::seconds(0))) << tmux.Screen();
  const std::size_t records = CheckRecords(directory);
  EXPECT_GT(records, 0u);
  EXPECT_LT(records, static_cast<std::size_t>(kLines));
}

// Every signal that ends the run in order, by its short name.
struct NamedSignal {
  int number;
  const char* name;
};
const NamedSignal kOrderlySignals[] = {
    {SIGTERM, "Term"}, {SIGHUP, "Hup"},     {SIGUSR1, "Usr1"},     {SIGUSR2, "Usr2"},
    {SIGALRM, "Alrm"}, {SIGVTALRM, "Vtalrm"}, {SIGPROF, "Prof"}, {SIGIO, "Io"},
    {SIGXCPU, "Xcpu"}, {SIGPWR, "Pwr"},     {SIGRTMIN, "Rtmin"}, {SIGRTMAX, "Rtmax"},
};

std::string SignalName(const ::testing::TestParamInfo<int>& info) {
  for (const NamedSignal& known : kOrderlySignals) {
    if (known.number == info.param) return known.name;
  }
  return "Signal" + std::to_string(info.param);
}

std::vector<int> OrderlySignals() {
  std::vector<int> numbers;
  for (const NamedSignal& known : kOrderlySignals) numbers.push_back(known.number);
  return numbers;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalInTerminal, ::testing::ValuesIn(OrderlySignals()), SignalName);

// With standard output redirected, the transcript is held in a buffer; the
// signal's stop writes it out, so it reaches the record being converted.
class SignalRedirected : public ::testing::TestWithParam<int> {};

TEST_P(SignalRedirected, WritesThePendingTranscript) {
  const int signal = GetParam();
  ScratchDir directory;
  WriteLongText(directory);
  corvane::testing::ProgramRun run;
  run.program = "corvtext";
  run.directory = directory.path();
  run.input = "long.txt\ntxt\n";
  corvane::testing::RunningProgram program(run);
  // Until the conversion is well under way (or, failing the test below, over).
  while (FileSize(directory / "CORVTEXT.TXT") < 80u * 1000 && ::kill(program.pid(), 0) == 0 &&
         FileSize(directory / "CORVTEXT.TXT") < 80u * kLines) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
  ASSERT_EQ(kill(program.pid(), signal), 0);
  ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
  program.Wait();
  EXPECT_EQ(run.signal, signal) << "status " << run.status;

  const std::size_t records = CheckRecords(directory);
  EXPECT_NE(run.output.find("Reading From: LONG.TXT\r\n"), std::string::npos);
  // The signal may end the run between a label and its number, which
  // leaves the label last: the one before it has its number.
  const std::string label = "Writing Record #";
  auto last = run.output.rfind(label);
  if (last != std::string::npos && last > 0 && last + label.size() == run.output.size()) {
    last = run.output.rfind(label, last - 1);
  }
  ASSERT_NE(last, std::string::npos);
  const std::size_t shown = std::stoul(run.output.substr(last + label.size()));
  // The last number shown is the record being converted: written already or
  // next. Output left in the buffer would end the transcript records early.
  EXPECT_TRUE(records == shown || records + 1 == shown) << records << " records, " << shown << " shown";
  EXPECT_EQ(run.output.find("Done...."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalRedirected, ::testing::ValuesIn(OrderlySignals()), SignalName);

// A file-size limit (ulimit -f) below the converted file: the write that
// meets it fails, and the run stops with "Disk full" (status 255) with
// whole records up to the limit, instead of dying by SIGXFSZ with the
// terminal left raw. Redirected, and at a terminal, where the stop waits
// for a key and the terminal comes back as it was.
constexpr std::uint64_t kRecordsBelowTheLimit = 1000;

TEST(FileSizeLimit, StopsWithDiskFullRedirected) {
  ScratchDir directory;
  WriteLongText(directory);
  ProgramRun run;
  run.program = "corvtext";
  run.directory = directory.path();
  run.input = "long.txt\ntxt\n";
  run.fileSizeLimit = 80 * kRecordsBelowTheLimit;
  corvane::testing::RunOne(run);
  EXPECT_EQ(run.signal, 0) << "ended by " << strsignal(run.signal);
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.output.find("\r\nDisk full in module CORVTEXT at address "), std::string::npos)
      << run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0);
  EXPECT_EQ(CheckRecords(directory), kRecordsBelowTheLimit);
}

TEST(FileSizeLimit, StopsWithDiskFullInTheTerminal) {
  ScratchDir directory;
  WriteLongText(directory);
  corvane::testing::TmuxOptions options;
  options.directory = directory.path();
  // The wrapper's shell counts in blocks of 512 bytes or of 1024: the test
  // only needs a limit far below the converted file.
  options.before = "ulimit -f 200";
  corvane::testing::TmuxSession tmux({corvane::testing::ProgramPath("corvtext").string()}, options);
  ASSERT_TRUE(tmux.Answer("Name of the Corvane Text file to Convert?", "long.txt")) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Extension of the Door-Ready File to Write?", "txt")) << tmux.Screen();
  const auto status = tmux.AnswerKeyWait();
  ASSERT_TRUE(status.has_value()) << tmux.Screen();
  EXPECT_EQ(*status, 255) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForText("Disk full in module CORVTEXT at address ", std::chrono::seconds(0)))
      << tmux.Screen();
  EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
  EXPECT_TRUE(tmux.CursorVisible());
  const std::size_t records = CheckRecords(directory);
  EXPECT_GT(records, 0u);
  EXPECT_LT(records, static_cast<std::size_t>(kLines));
}


// Two stop signals close together while the index entries are appended
// (a sender that insists): the second does not end the program half-way.
// The run stops where one signal stops it, after the last entry, so that
// every letter holds all of this run's entries after its old ones.
TEST(TwoSignals, WhileTheEntriesAreAppendedLeaveEveryEntry) {
  using acctconv::testing::EntryBytes;
  constexpr int kMembers = 30000;
  constexpr std::size_t kEntry = 27;  // bytes of an index entry
  std::vector<std::string> names;
  std::map<char, std::string> entries;  // what each letter file holds after the appends
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    entries[letter] = EntryBytes(0, std::string(1, letter) + "OLD");
  }
  for (int k = 1; k <= kMembers; ++k) {
    const char letter = static_cast<char>('A' + k % 26);
    names.push_back(std::string(1, letter) + "MEMBER " + std::to_string(k));
    entries[letter] += EntryBytes(k, names.back());
  }
  ScratchDir directory;
  directory.Write("MAILLIST.DAT", acctconv::testing::MemberFile(names));
  for (const auto& [letter, bytes] : entries) {
    directory.Write(std::string("MAILNDX.") + letter, bytes.substr(0, kEntry));
  }
  ProgramRun run;
  run.program = "acctconv";
  run.directory = directory.path();
  run.input = "n\n";  // no numbering: the appends come first
  RunningProgram program(run);
  const std::filesystem::path last = directory / "MAILNDX.Z";
  while (FileSize(directory / "MAILNDX.B") < 100 * kEntry && ::kill(program.pid(), 0) == 0 &&
         FileSize(last) < entries['Z'].size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
  ASSERT_LT(FileSize(last), entries['Z'].size()) << "the appends were over already";
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  ASSERT_EQ(kill(program.pid(), SIGHUP), 0);
  ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
  program.Wait();

  EXPECT_TRUE(run.signal == SIGTERM || run.signal == SIGHUP)
      << "status " << run.status << " signal " << run.signal;
  EXPECT_EQ(run.output.find("Sorting the Indexes"), std::string::npos);
  std::string differing;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string name = std::string("MAILNDX.") + letter;
    if (directory.Read(name) != entries[letter]) {
      differing += " " + name + " (" + std::to_string(FileSize(directory / name) / kEntry) + " of " +
                   std::to_string(entries[letter].size() / kEntry) + " entries)";
    }
  }
  EXPECT_EQ(differing, "") << "letters not as the appends leave them";
}

// The names whose files differ between `expected` and `left`, for a failure
// message that a listing of whole member files would bury.
std::string Differing(const Files& expected, const Files& left) {
  std::string names;
  for (const auto& [name, bytes] : expected) {
    const auto found = left.find(name);
    if (found == left.end()) names += " " + name + " (missing)";
    else if (found->second != bytes) names += " " + name;
  }
  for (const auto& [name, bytes] : left) {
    if (!expected.contains(name)) names += " " + name + " (new)";
  }
  return names;
}


// Standard output a pipe that is full and that nobody reads: filled before
// the run (which then waits at its first question), or once the first
// script is finished (the run waits at the second question of the second
// script). One SIGTERM ends the wait and the run, in order; so do two
// signals close together. Before the run waits, what it has written to its
// files is with the system: the finished script is in SCRIPTS.DAT while the
// run waits, so not even SIGKILL could lose it.
TEST(BlockedOutput, ASignalEndsTheWaitAndKeepsWhatWasFinished) {
  struct Case {
    const char* what;
    bool atTheSecondScript;  // else: full before the run
    std::vector<int> signals;
  };
  const Case kCases[] = {
      {"full before the run, SIGTERM", false, {SIGTERM}},
      {"full before the run, SIGTERM and SIGHUP", false, {SIGTERM, SIGHUP}},
      {"full at the second script, SIGTERM", true, {SIGTERM}},
      {"full at the second script, SIGTERM and SIGHUP", true, {SIGTERM, SIGHUP}},
  };
  ::signal(SIGPIPE, SIG_IGN);  // the test writes to the run's input
  const Scenario scenario = AcctconvScenario();
  const std::string& upgraded = scenario.after.at("SCRIPTS.DAT");
  const std::string firstScript = upgraded.substr(0, upgraded.find("\r\n") + 2);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir directory;
    WriteFiles(directory.path(), scenario.before);
    Pipe in;
    Pipe out;
    // A description of the pipe's own, non-blocking, to fill it with.
    const int filler = corvane::testing::OpenDescriptor(
        "/proc/self/fd/" + std::to_string(out.write()), O_WRONLY | O_NONBLOCK);
    if (!c.atTheSecondScript) corvane::testing::FillPipe(filler);
    ProgramRun run;
    run.program = "acctconv";
    run.directory = directory.path();
    run.descriptors = {in.read(), out.write(), out.write()};
    run.limit = std::chrono::seconds(60);  // a run that never ends fails, however slowly
    RunningProgram program(run);
    in.CloseRead();
    out.CloseWrite();
    if (c.atTheSecondScript) {
      // Answers up to the second script's first question; the run then
      // waits for its answer, with the first script finished.
      corvane::testing::WriteAll(in.write(), "\nAB\ny\n10\n20\n30\n40\n");
      std::string seen;
      ASSERT_TRUE(program.ReadUntil(out.read(), seen, [](const std::string& text) {
        return Count(text, kScriptQuestion) == 2;
      })) << seen;
      corvane::testing::FillPipe(filler);
      corvane::testing::WriteAll(in.write(), "11\n");
    }
    program.WaitUntilInPollOrEnded();
    ASSERT_FALSE(program.Ended());
    if (c.atTheSecondScript) {
      EXPECT_EQ(directory.Read("SCRIPTS.DAT"), firstScript) << "not with the system while the run waits";
    }
    ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
    for (const int signal : c.signals) ASSERT_EQ(kill(program.pid(), signal), 0);
    ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
    program.Wait();
    in.CloseWrite();
    out.CloseRead();
    ::close(filler);

    EXPECT_TRUE(std::find(c.signals.begin(), c.signals.end(), run.signal) != c.signals.end())
        << "status " << run.status << " signal " << run.signal;
    Files expected = scenario.before;
    if (c.atTheSecondScript) {
      expected = scenario.after;
      expected["SCRIPTS.DAT"] = firstScript;
      for (const auto& [name, old] : scenario.before) {
        if (name.ends_with(".CFG")) expected[name] = old;
      }
      for (const auto& [name, bytes] : scenario.after) {
        if (name.ends_with(".BAK") && name != "SCRIPTS.BAK") expected.erase(name);
      }
    }
    EXPECT_EQ(Differing(expected, ReadFiles(directory.path())), "");
  }
}

// A signal that a shell or nohup had the program start with ignored (SIGHUP
// under nohup, SIGINT and SIGQUIT for a background job, SIGPIPE by a parent
// that ignores it, SIGUSR1 by a parent that uses it for itself) stays ignored: sent while the run waits for its first
// answer, it changes nothing, and the run completes.
TEST(IgnoredSignal, StaysIgnored) {
  ::signal(SIGPIPE, SIG_IGN);  // the test writes to the run's input
  const Scenario scenario = AcctconvScenario();
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir directory;
    WriteFiles(directory.path(), scenario.before);
    Pipe in;
    Pipe out;
    ProgramRun run;
    run.program = "acctconv";
    run.directory = directory.path();
    run.descriptors = {in.read(), out.write(), out.write()};
    run.ignoredSignals = {signal};
    RunningProgram program(run);
    in.CloseRead();
    out.CloseWrite();
    std::string seen;
    ASSERT_TRUE(program.ReadUntil(out.read(), seen, [](const std::string& text) {
      return text.find("(Y/n)? ") != std::string::npos;
    })) << seen;
    ASSERT_EQ(kill(program.pid(), signal), 0);
    corvane::testing::WriteAll(in.write(), scenario.answers);
    in.CloseWrite();
    program.ReadToEnd(out.read());
    out.CloseRead();
    program.Wait();

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Differing(scenario.after, ReadFiles(directory.path())), "");
  }
}

}  // namespace
}  // namespace corvane::faults
