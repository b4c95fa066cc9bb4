// A long corvtext run ended from outside by SIGTERM or SIGHUP: the
// conversion stops between records, the files are closed with whole records
// only, the terminal is put back as it was, pending screen output is
// written, and the process ends by the signal it was sent.
//
// The run is stopped (SIGSTOP) while it converts, sent the signal, and let
// go on (SIGCONT), so that the signal always arrives in the middle of the
// text however fast the machine is.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/tmux.h"

namespace corvane::faults {
namespace {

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

INSTANTIATE_TEST_SUITE_P(Signals, SignalInTerminal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sighup"; });

// With standard output redirected, the transcript is held in a buffer; the
// signal's stop writes it out, so it reaches the record being converted.
TEST(SignalRedirected, WritesThePendingTranscript) {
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
  ASSERT_EQ(kill(program.pid(), SIGHUP), 0);
  ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
  program.Wait();
  EXPECT_EQ(run.signal, SIGHUP) << "status " << run.status;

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

}  // namespace
}  // namespace corvane::faults
