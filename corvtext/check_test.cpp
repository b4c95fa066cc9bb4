// corvtext --check against the conversion itself: each text checked, then
// converted with the same answers. The check's status and message must be
// what the run then does, and the check must leave the directory as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/testing/run.h"
#include "common/testing/scratch.h"

namespace corvane::corvtext {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ProgramPath;
using corvane::testing::RunExecutable;
using corvane::testing::RunResult;
using corvane::testing::ScratchDir;

// Each entry's bytes and modification time to the nanosecond, and the
// directory's own.
std::map<std::string, std::string> Take(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  struct stat status;
  ::stat(dir.path().c_str(), &status);
  // The directory's own time changes when an entry is created, removed or renamed, so even a file
  // that was made and deleted again shows. The iterator never yields ".", so this key cannot clash
  // with a file's.
  files["."] = std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ::stat(entry.path().c_str(), &status);
    const std::string name = entry.path().filename().string();
    // The change time catches a write whose modification time was set back afterwards. Access
    // times are left out, since reading alone may alter them.
    files[name] = dir.Read(name) + "@" + std::to_string(status.st_mtim.tv_sec) + "." +
                  std::to_string(status.st_mtim.tv_nsec) + "/" + std::to_string(status.st_ctim.tv_nsec);
  }
  return files;
}

// Whole records of 80 bytes: a count of 10 gives 800 bytes, which the check has to report as 10
// records.
std::string Records(int count, char fill) { return std::string(static_cast<std::size_t>(count) * 80, fill); }

TEST(Check, PredictsWhatTheConversionThenDoesAndChangesNothing) {
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> make;
    const char* text;
    const char* extension;
    int status;           // of the check: 0 or 1
    const char* finding;  // a text the report holds
    const char* message;  // the run's stop, when it stops
    bool unprivileged = false;  // check and run as nobody, so that permission bits refuse
  } cases[] = {
      {"three lines", [](const ScratchDir& d) { d.Write("IN.TXT", "one\r\ntwo\r\nthree\r\n"); }, "in.txt",
       "doc", 0, "IN.TXT: 3 lines; a run writes records 1 to 3", nullptr},
      {"over an output of ten records",
       [](const ScratchDir& d) {
         // The last line has no CR LF and must still count as the third.
         d.Write("IN.TXT", "one\r\ntwo\r\nthree");
         d.Write("CORVTEXT.DOC", Records(10, 'x'));
       },
       "IN.TXT", "DOC", 0, "holds 10 records; a run overwrites 3 and leaves 7", nullptr},
      {"a line longer than a record",
       [](const ScratchDir& d) { d.Write("IN.TXT", std::string(76, 'a') + "\r\n"); }, "IN.TXT", "DOC", 0,
       "1 line is longer than 75 bytes", nullptr},
      {"a missing text", [](const ScratchDir&) {}, "NONE.TXT", "DOC", 1, "there is no such file",
       "File not found"},
      {"an empty text", [](const ScratchDir& d) { d.Write("EMPTY.TXT", ""); }, "EMPTY.TXT", "DOC", 1,
       "no line at all", "Input past end of file"},
      {"a line over 32,767 bytes",
       [](const ScratchDir& d) { d.Write("LONG.TXT", "short\r\n" + std::string(32768, 'a') + "\r\n"); },
       "LONG.TXT", "DOC", 1, "line 2 is over 32,767 bytes", "Out of string space"},
      {"the text is the output", [](const ScratchDir& d) { d.Write("CORVTEXT.TXT", "one\r\n"); },
       "CORVTEXT.TXT", "TXT", 1, "the text is the output itself", "File already open"},
      {"an output the run may not write",
       [](const ScratchDir& d) {
         d.Write("IN.TXT", "one\r\n");
         d.Write("CORVTEXT.DOC", Records(2, 'x'));
         corvane::testing::GiveToUnprivileged(d.path());
         // The bits are set last, after the file has been written and handed over. They would not
         // hold root back, which is why this case runs unprivileged.
         fs::permissions(d / "CORVTEXT.DOC", fs::perms::owner_read);
       },
       "IN.TXT", "DOC", 1, "a run must write it, and may not", "Path/File access error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.make(dir);
    // Taken once the case's files are in place, so whatever differs later is the doing of the
    // check.
    const auto before = Take(dir);
    const auto corvtext = [&](std::optional<std::string_view> input, const std::vector<std::string>& arguments) {
      if (!c.unprivileged) return RunExecutable(ProgramPath("corvtext"), dir.path(), input, arguments);
      const auto run = corvane::testing::RunUnprivileged(ProgramPath("corvtext"), dir.path(), input, arguments);
      return run ? *run : RunResult{};
    };
    // The check gets the names as arguments and no input; the run below gets the same two as
    // answers on its standard input, one to a line.
    const RunResult check = corvtext(std::nullopt, {"--check", c.text, c.extension});
    // Compared before the conversion runs, because that does change the directory.
    EXPECT_EQ(Take(dir), before) << "the check changed the directory";
    EXPECT_EQ(check.status, c.status) << check.out;
    EXPECT_NE(check.out.find(c.finding), std::string::npos) << check.out;

    // Run in the same directory straight after the check, so both meet the same files and the
    // prediction can be held against the result.
    const RunResult run = corvtext(std::string(c.text) + "\n" + c.extension + "\n", {});
    if (c.message) {
      // The report puts the message in quotes, so the search includes them and cannot be met by
      // the same words in an explanation.
      EXPECT_NE(check.out.find(std::string("\"") + c.message + "\""), std::string::npos) << check.out;
      // A run that stops exits with 255, while the check that foretells it exits with 1.
      EXPECT_EQ(run.status, 255) << run.out;
      EXPECT_NE(run.out.find(std::string(c.message) + " in module CORVTEXT"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("Done...."), std::string::npos) << run.out;
    }
  }
}

TEST(Check, TakesATextFileAndAnExtension) {
  // No operand, one and three: too few and too many on either side of the two that are needed.
  for (const std::vector<std::string>& operands :
       {std::vector<std::string>{"--check"}, {"--check", "IN.TXT"}, {"--check", "A", "B", "C"}}) {
    ScratchDir dir;
    const RunResult check = RunExecutable(ProgramPath("corvtext"), dir.path(), std::nullopt, operands);
    // The directory is empty, so a check that went on to look for IN.TXT would end with 1. The 2
    // shows that the operands are counted first, and it differs from each status a finished check
    // can give.
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, "corvtext: --check takes TEXTFILE EXT; try 'corvtext --help'\n");
  }
}

}  // namespace
}  // namespace corvane::corvtext
