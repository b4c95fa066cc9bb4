// The fault sweep: each program's main path run once for every call of
// every kind that can fail, with every errno of a failing disk, and once
// for every answer with the reader of its standard output gone while it
// waits for that answer; what every run left is checked against the promise
// that nothing is lost.
//
// Only a build with CORVANE_FAULT_INJECTION has programs that take a fault
// plan (.ci/sweep makes one); in other builds only the gone reader is swept.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/faults_fixture.h"

namespace corvane::faults {
namespace {

using corvane::testing::ProgramRun;

// The answers of a scenario, one line each with its line end.
std::vector<std::string> AnswerLines(const std::string& answers) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < answers.size();) {
    std::size_t end = answers.find('\n', at);
    end = end == std::string::npos ? answers.size() : end + 1;
    lines.push_back(answers.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += lines[i];
  return text;
}

// The reader of standard output goes away while the run waits for answer
// n + 1, which it then gets, with the rest: the run ends by SIGPIPE at its
// next write (the next question, or the last output after its normal end),
// its files closed. It then leaves exactly what a run given only the first
// n + 1 answers leaves when its input ends at the next question, or, after
// the last answer, a complete run.
//
// What the run writes before it waits for answer n + 1 is the transcript
// of a run given only n answers, less its stop at the end of its input;
// the test reads exactly that much, so the reader goes away at that wait on
// any machine.
void SweepGoneReader(const Scenario& scenario) {
  ::signal(SIGPIPE, SIG_IGN);  // the test writes the answers to a pipe
  corvane::testing::ScratchDir root;
  const std::vector<std::string> answers = AnswerLines(scenario.answers);
  const std::string stopMark = "\r\nInput past end of file in module ";

  // Runs with the first m answers only, m = 0 to all of them.
  std::vector<ProgramRun> cut(answers.size() + 1);
  for (std::size_t m = 0; m < cut.size(); ++m) {
    cut[m].program = scenario.program;
    cut[m].directory = root / ("answers-" + std::to_string(m));
    std::filesystem::create_directory(cut[m].directory);
    WriteFiles(cut[m].directory, scenario.before);
    cut[m].input = Joined(answers, m);
  }
  corvane::testing::RunAll(cut);
  ASSERT_EQ(cut.back().status, 0) << cut.back().output;
  ASSERT_EQ(ReadFiles(cut.back().directory), scenario.after);

  std::size_t points = 0;
  for (std::size_t n = 0; n < answers.size(); ++n) {
    SCOPED_TRACE(scenario.program + ": reader gone before answer " + std::to_string(n + 1));
    const std::string& shortOf = cut[n].output;
    const std::size_t stop = shortOf.rfind(stopMark);
    ASSERT_EQ(cut[n].status, 255) << shortOf;
    ASSERT_NE(stop, std::string::npos) << shortOf;
    const std::string waiting = shortOf.substr(0, stop);
    const std::string& given = cut[n].input;  // the first n answers

    const std::filesystem::path directory = root / ("gone-" + std::to_string(n));
    std::filesystem::create_directory(directory);
    WriteFiles(directory, scenario.before);
    corvane::testing::Pipe in;
    corvane::testing::Pipe out;
    ProgramRun piped;
    piped.program = scenario.program;
    piped.directory = directory;
    piped.descriptors = {in.read(), out.write(), out.write()};
    corvane::testing::RunningProgram running(piped);
    in.CloseRead();
    out.CloseWrite();
    corvane::testing::WriteAll(in.write(), given);
    std::string seen;
    const bool reached = running.ReadUntil(
        out.read(), seen, [&](const std::string& text) { return text.size() >= waiting.size(); });
    out.CloseRead();
    if (reached) {
      corvane::testing::WriteAll(in.write(), scenario.answers.substr(given.size()));
    } else {
      ::kill(running.pid(), SIGKILL);
    }
    in.CloseWrite();
    running.Wait();
    ASSERT_TRUE(reached) << "the run did not come to answer " << n + 1 << ":\n" << seen;
    EXPECT_EQ(seen, waiting);

    EXPECT_EQ(piped.signal, SIGPIPE) << "status " << piped.status;
    const Files left = ReadFiles(directory);
    for (const std::string& problem : scenario.check(scenario.before, left)) ADD_FAILURE() << problem;
    EXPECT_EQ(left, ReadFiles(cut[n + 1].directory));
    ++points;
  }
  std::cout << scenario.program << ": gone reader swept at " << points << " answers\n";
}

TEST(FaultSweep, GoneReaderAtEveryAnswerCorvtext) { SweepGoneReader(CorvtextScenario()); }

TEST(FaultSweep, GoneReaderAtEveryAnswerAcctconv) { SweepGoneReader(AcctconvScenario()); }

}  // namespace
}  // namespace corvane::faults

#ifdef CORVANE_FAULT_INJECTION

namespace corvane::faults {
namespace {

struct Errno {
  const char* name;
  int value;
  const char* message;  // what the error stop shows for it
};

const Errno kErrnos[] = {
    {"ENOSPC", ENOSPC, "Disk full"},
    {"EIO", EIO, "Device I/O error"},
    {"EACCES", EACCES, "Path/File access error"},
    {"EROFS", EROFS, "Permission denied"},
    {"EMFILE", EMFILE, "Too many files"},
};

const char* const kKinds[] = {"open",   "read",   "pread", "write", "pwrite",
                              "rename", "unlink", "close", "watch"};

// What the program reported: the fault that fired, and the calls it made.
struct Report {
  bool fired = false;
  std::string kind;
  std::uint64_t nth = 0;
  int error = 0;
  std::string type;  // dir, file or none
  std::string path;
  std::map<std::string, std::uint64_t> counts;
};

Report ReadReport(const std::filesystem::path& path) {
  Report report;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "count") {
      std::string kind;
      std::uint64_t count = 0;
      words >> kind >> count;
      report.counts[kind] = count;
    } else {
      report.fired = true;
      report.kind = first;
      words >> report.nth >> report.error >> report.type;
      std::getline(words >> std::ws, report.path);
    }
  }
  return report;
}

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

struct Point {
  const char* kind;
  const Errno* error;
  std::uint64_t nth;
  std::filesystem::path directory;
  std::filesystem::path report;
};

struct SweepResult {
  std::size_t faultPoints = 0;  // runs in which the planned fault fired
  std::size_t recovered = 0;    // of those, runs that still ended normally
  std::map<std::string, std::size_t> calls;  // calls of each kind in a run without faults
  std::map<std::string, std::size_t> why;    // the recovered runs, by reason
  std::vector<std::string> problems;
  std::size_t runAgain = 0;  // runs made again because their calls moved
};

// How many times a point whose calls moved is run again.
constexpr int kRunsAgain = 3;

// Why a run whose fault fired may still end normally with every file
// complete, or may stop with another message than the errno's own:
//  - closing a directory handle: nothing was written through it, so its
//    close loses nothing;
//  - opening a directory to search it for other spellings of a name, when
//    the directory may not be read (EACCES): nothing in it can be seen, so
//    the name as given is all there is;
//  - an open of a record file refused read-write (EACCES, EROFS) is tried
//    again write-only, then read-only; the run goes on, and stops with
//    "Path/File access error" only if it then reads or writes what that
//    access does not allow. An append open retried write-only stops with
//    that message too.
bool IgnoredOnDirectory(const Point& point, const Report& report) {
  if (report.type != "dir") return false;
  const std::string kind = point.kind;
  return kind == "close" || (kind == "open" && point.error->value == EACCES);
}

bool RetriedOpen(const Point& point, const Report& report) {
  return std::string(point.kind) == "open" && report.type != "dir" &&
         (point.error->value == EACCES || point.error->value == EROFS);
}

bool RecordFileOpen(const Scenario& scenario, const Report& report) {
  const std::string name = BaseName(report.path);
  return std::find(scenario.recordFiles.begin(), scenario.recordFiles.end(), name) !=
         scenario.recordFiles.end();
}

void Judge(const Scenario& scenario, const Point& point, const ProgramRun& run,
           std::uint64_t calls, SweepResult& result) {
  const std::string label = scenario.program + " " + point.kind + ":" + std::to_string(point.nth) +
                            ":" + point.error->name;
  auto problem = [&](const std::string& text) {
    result.problems.push_back(label + ": " + text + "\n" + run.output);
  };
  const Report report = ReadReport(point.report);
  const Files left = ReadFiles(point.directory);
  for (const std::string& text : scenario.check(scenario.before, left)) problem(text);

  if (point.nth > calls) {
    // One past the last call: nothing fails, and the run is complete.
    if (report.fired) problem("a fault fired past the last call counted");
    if (run.status != 0) problem("no fault, yet status " + std::to_string(run.status));
    if (left != scenario.after) problem("no fault, yet the files differ from a complete run");
    return;
  }
  if (!report.fired || report.kind != point.kind || report.nth != point.nth) {
    problem("the planned fault did not fire");
    return;
  }
  ++result.faultPoints;
  const std::string where = " (" + report.type + " " + BaseName(report.path) + ")";
  if (run.status == 0) {
    if (IgnoredOnDirectory(point, report)) {
      ++result.why[std::string(point.kind) + " of a directory handle, " + point.error->name];
    } else if (RetriedOpen(point, report) && RecordFileOpen(scenario, report)) {
      ++result.why["record file open retried with less access"];
    } else if (std::string(point.kind) == "watch") {
      // Without a watch no listing is kept: the directory is read again.
      ++result.why[std::string("watch refused, ") + point.error->name];
    } else {
      problem("the fault was hidden: status 0" + where);
    }
    if (left != scenario.after) problem("status 0, yet the files differ from a complete run" + where);
    ++result.recovered;
    return;
  }
  if (run.status != 255) {
    problem("status " + std::to_string(run.status) + " signal " + std::to_string(run.signal) + where);
    return;
  }
  std::string module = scenario.module;
  module.resize(8, ' ');
  std::vector<std::string> messages;
  if (std::string(point.kind) == "rename") {
    messages.push_back("Illegal function call");
  } else {
    messages.push_back(point.error->message);
  }
  if (RetriedOpen(point, report)) messages.push_back("Path/File access error");
  bool shown = false;
  for (const std::string& message : messages) {
    shown = shown || run.output.find("\r\n" + message + " in module " + module + " at address ") !=
                         std::string::npos;
  }
  if (!shown) problem("the stop does not show \"" + messages.front() + "\"" + where);
}

// Every run, the counted one too, starts a moment after its files were
// written, so that nothing of their writing is still going on when it
// reads its directory.
void PastTheTimestampTick() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

SweepResult Sweep(const Scenario& scenario) {
  corvane::testing::ScratchDir root;
  SweepResult result;

  // A run without faults: how many calls of each kind the main path makes.
  const std::filesystem::path baseDirectory = root / "base";
  std::filesystem::create_directory(baseDirectory);
  WriteFiles(baseDirectory, scenario.before);
  PastTheTimestampTick();
  ProgramRun base;
  base.program = scenario.program;
  base.directory = baseDirectory;
  base.input = scenario.answers;
  base.environment = {"CORVANE_FAULT_REPORT=" + (root / "base.report").string()};
  corvane::testing::RunOne(base);
  EXPECT_EQ(base.status, 0) << base.output;
  EXPECT_EQ(ReadFiles(baseDirectory), scenario.after);
  const Report counted = ReadReport(root / "base.report");
  EXPECT_FALSE(counted.fired);
  for (const char* kind : kKinds) {
    if (counted.counts.contains(kind)) result.calls[kind] = counted.counts.at(kind);
  }

  // Every call of every kind, with every errno, and one past the last call.
  std::vector<Point> points;
  std::vector<ProgramRun> runs;
  for (const char* kind : kKinds) {
    const auto calls = counted.counts.find(kind);
    EXPECT_NE(calls, counted.counts.end()) << kind;
    if (calls == counted.counts.end()) continue;
    for (const Errno& error : kErrnos) {
      for (std::uint64_t nth = 1; nth <= calls->second + 1; ++nth) {
        const std::string name = std::string(kind) + "-" + error.name + "-" + std::to_string(nth);
        Point point{kind, &error, nth, root / name, root / (name + ".report")};
        std::filesystem::create_directory(point.directory);
        WriteFiles(point.directory, scenario.before);
        ProgramRun run;
        run.program = scenario.program;
        run.directory = point.directory;
        run.input = scenario.answers;
        run.environment = {"CORVANE_FAULT=" + std::string(kind) + ":" + std::to_string(nth) + ":" + error.name,
                           "CORVANE_FAULT_REPORT=" + point.report.string()};
        points.push_back(point);
        runs.push_back(std::move(run));
      }
    }
  }
  PastTheTimestampTick();
  corvane::testing::RunAll(runs);
  // A kept listing is dropped by any change another process makes to its
  // directory, so a run may read a directory once more than the run
  // without faults did, and its calls of a kind move by one: the planned
  // fault then does not fire, or fires one past the last call counted.
  // Such a point is run again, from the start, a few times before it
  // counts as a problem.
  for (int again = 0; again < kRunsAgain; ++again) {
    std::vector<std::size_t> moved;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const bool fired = ReadReport(points[i].report).fired;
      if (fired == (points[i].nth > counted.counts.at(points[i].kind))) moved.push_back(i);
    }
    if (moved.empty()) break;
    std::vector<ProgramRun> reruns;
    for (const std::size_t i : moved) {
      std::filesystem::remove_all(points[i].directory);
      std::filesystem::remove(points[i].report);
      std::filesystem::create_directory(points[i].directory);
      WriteFiles(points[i].directory, scenario.before);
      ProgramRun rerun = runs[i];
      rerun.status = -1;
      rerun.signal = 0;
      rerun.output.clear();
      reruns.push_back(std::move(rerun));
    }
    PastTheTimestampTick();
    corvane::testing::RunAll(reruns);
    for (std::size_t k = 0; k < moved.size(); ++k) runs[moved[k]] = std::move(reruns[k]);
    result.runAgain += moved.size();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Judge(scenario, points[i], runs[i], counted.counts.at(points[i].kind), result);
  }
  return result;
}

void Summarize(const Scenario& scenario, const SweepResult& result) {
  std::cout << scenario.program << ": " << result.faultPoints << " fault points swept, "
            << result.recovered << " of them recovered or harmless\n  calls:";
  for (const auto& [kind, count] : result.calls) std::cout << " " << kind << " " << count;
  std::cout << "\n";
  for (const auto& [reason, count] : result.why) std::cout << "  " << count << " x " << reason << "\n";
  if (result.runAgain > 0) std::cout << "  " << result.runAgain << " runs made again: their calls moved\n";
  ::testing::Test::RecordProperty(scenario.program + "_fault_points", static_cast<int>(result.faultPoints));
  std::string shown;
  for (std::size_t i = 0; i < result.problems.size() && i < 20; ++i) shown += result.problems[i] + "\n";
  EXPECT_TRUE(result.problems.empty()) << result.problems.size() << " problems, the first:\n" << shown;
}

TEST(FaultSweep, CorvtextKeepsEveryRecordWhole) {
  const Scenario scenario = CorvtextScenario();
  Summarize(scenario, Sweep(scenario));
}

TEST(FaultSweep, AcctconvLosesNothing) {
  const Scenario scenario = AcctconvScenario();
  Summarize(scenario, Sweep(scenario));
}

}  // namespace
}  // namespace corvane::faults

#endif  // CORVANE_FAULT_INJECTION
