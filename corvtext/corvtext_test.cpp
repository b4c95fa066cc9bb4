#include "corvtext/corvtext.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/console/console.h"
#include "common/files/files.h"
#include "common/console/stream.h"
#include "common/testing/console_fakes.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"
#include "common/testing/tmux.h"

namespace corvane::corvtext {
namespace {

using testing::InDirectory;
using testing::ProgramPath;
using testing::ReadFileBytes;
using testing::RunExecutable;
using testing::RunResult;
using testing::ScratchDir;
using testing::ScriptKeyboard;
using testing::TmuxOptions;
using testing::TmuxSession;
using testing::WriteFileBytes;

// Files of a directory by name; a name ending in "/" is a directory.
using Files = std::map<std::string, std::string>;

const std::string kSpare(5, '\0');

// One door-ready record: the line blank-filled to 75 bytes, five zero bytes.
std::string Rec(std::string_view line) {
  std::string text(line.substr(0, 75));
  text.resize(75, ' ');
  return text + kSpare;
}

void Populate(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    if (name.ends_with('/')) {
      std::filesystem::create_directory(dir / name);
    } else {
      dir.Write(name, bytes);
    }
  }
}

Files Listing(const ScratchDir& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      files[name] = dir.Read(name);
    }
  }
  return files;
}

// Whether the transcript holds the error stop's line for `message`, on a
// line of its own: "<message> in module CORVTEXT at address XXXX:XXXX".
bool HasStopLine(std::string_view transcript, const std::string& message) {
  const std::string head = message + " in module CORVTEXT at address ";
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (std::size_t at = transcript.find(head); at != std::string_view::npos;
       at = transcript.find(head, at + 1)) {
    if (at != 0 && (at < 2 || transcript.substr(at - 2, 2) != "\r\n")) continue;
    const std::string_view address = transcript.substr(at + head.size(), 11);
    if (address.size() == 11 && address[4] == ':' && address.substr(9) == "\r\n" &&
        std::all_of(address.begin(), address.begin() + 4, hex) &&
        std::all_of(address.begin() + 5, address.begin() + 9, hex)) {
      return true;
    }
  }
  return false;
}

struct Case {
  std::string name;
  Files before;        // the directory before the run
  std::string answers; // standard input
  Files after;         // files that appear or change; every other file stays as it was
  std::string stop = {};   // the error stop's message; empty for a normal end
  std::string shows = {};  // a piece of the transcript worth checking
  std::vector<std::pair<std::string, std::string>> hardLinks = {};  // new name, existing file
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string TenOldRecords() {
  std::string bytes;
  for (char k = '1'; k <= '9' + 1; ++k) bytes += std::string(80, k);
  return bytes;
}

const std::string kLine75 = std::string(74, 'a') + "Z";
const std::string kLine76 = std::string(75, 'b') + "Y";
const std::string kLine1000 = std::string(75, 'c') + std::string(925, 'X');

// Lines after a 0x1A, more than a 512-byte text buffer of them.
std::string HiddenLines() {
  std::string lines;
  for (int k = 10; k < 50; ++k) lines += "HIDDEN LINE " + std::to_string(k) + " BEHIND THE CTRL-Z\r\n";
  return lines;
}

const Case kCases[] = {
    {"ThreeLinesGiveRecordsOneToThree", {{"IN.TXT", "one\r\ntwo\r\nthree\r\n"}}, "IN.TXT\nDAT\n",
     {{"CORVTEXT.DAT", Rec("one") + Rec("two") + Rec("three")}}},
    {"EmptyLineIsAllBlanks", {{"IN.TXT", "first\r\n\r\nlast\r\n"}}, "IN.TXT\nDAT\n",
     {{"CORVTEXT.DAT", Rec("first") + std::string(75, ' ') + kSpare + Rec("last")}}},
    {"LongLinesAreCutAt75",
     {{"IN.TXT", kLine75 + "\r\n" + kLine76 + "\r\n" + kLine1000 + "\r\n"}}, "IN.TXT\nDAT\n",
     {{"CORVTEXT.DAT", kLine75 + kSpare + std::string(75, 'b') + kSpare + std::string(75, 'c') + kSpare}}},
    {"LastLineWithoutLineEnd", {{"IN.TXT", "one\r\ntwo"}}, "IN.TXT\nDAT\n",
     {{"CORVTEXT.DAT", Rec("one") + Rec("two")}}},
    {"CtrlZEndsTheText", {{"IN.TXT", "one\r\ntwo\r\n\x1ahidden\r\n"}}, "IN.TXT\nDAT\n",
     {{"CORVTEXT.DAT", Rec("one") + Rec("two")}}},
    // The 0x1A ends the whole text, not only the buffer it was read in.
    {"CtrlZEndsTheTextForAllTheBuffersAfterIt", {{"IN.TXT", "FIRST LINE\r\n\x1a" + HiddenLines()}},
     "IN.TXT\nDAT\n", {{"CORVTEXT.DAT", Rec("FIRST LINE")}}},
    {"BytesPassThroughExceptNul",
     {{"IN.TXT", std::string("\x82t\xe9 \"q\", \t|\r\na\0b\r\n", 16)}}, "IN.TXT\nDAT\n",
     {{"CORVTEXT.DAT", Rec("\x82t\xe9 \"q\", \t|") + Rec("ab")}}},
    {"UnixTextIsOneLine", {{"IN.TXT", "one\ntwo\nthree\n"}}, "IN.TXT\nDAT\n",
     {{"CORVTEXT.DAT", Rec("one\ntwo\nthree\n")}}},
    {"LowerCaseAnswersOpenUpperCaseFile", {{"README.TXT", "hi\r\n"}}, "readme.txt\ndoc\n",
     {{"CORVTEXT.DOC", Rec("hi")}}, "", "Reading From: README.TXT\r\n  Writing to: CORVTEXT.DOC\r\n"},
    {"LowerCaseAnswersOpenLowerCaseFile", {{"readme.txt", "hi\r\n"}}, "readme.txt\ndoc\n",
     {{"CORVTEXT.DOC", Rec("hi")}}},
    {"ExistingOutputKeepsLaterRecords",
     {{"IN.TXT", "one\r\ntwo\r\nthree\r\n"}, {"CORVTEXT.DAT", TenOldRecords()}}, "IN.TXT\nDAT\n",
     {{"CORVTEXT.DAT", Rec("one") + Rec("two") + Rec("three") + TenOldRecords().substr(240)}}},
    {"LongExtensionIsCutToThree", {{"IN.TXT", "x\r\n"}}, "IN.TXT\ndata\n",
     {{"CORVTEXT.DAT", Rec("x")}}, "", "  Writing to: CORVTEXT.DATA\r\n"},

    {"MissingInputLeavesOutputCreated", {}, "NOPE.TXT\nDAT\n", {{"CORVTEXT.DAT", ""}},
     "File not found"},
    {"EmptyInputWritesNoRecord", {{"EMPTY.TXT", ""}}, "EMPTY.TXT\nDAT\n", {{"CORVTEXT.DAT", ""}},
     "Input past end of file", "Writing Record #1\r\n"},
    {"TextBehindCtrlZIsNoLine", {{"EMPTY.TXT", "\x1a\r\nhidden\r\n"}}, "EMPTY.TXT\nDAT\n",
     {{"CORVTEXT.DAT", ""}}, "Input past end of file"},
    {"BadInputNameAfterOutputOpened", {}, "IN+1.TXT\nDAT\n", {{"CORVTEXT.DAT", ""}},
     "Bad file name"},
    {"BadExtensionCreatesNothing", {{"IN.TXT", "x\r\n"}}, "IN.TXT\nD;T\n", {}, "Bad file name"},
    {"DirectoryAsInput", {{"SUB/", ""}}, "sub\nDAT\n", {{"CORVTEXT.DAT", ""}},
     "Path/File access error"},
    {"ConvertingAFileIntoItself", {{"CORVTEXT.TXT", "hello\r\nworld\r\n"}}, "corvtext.txt\ntxt\n", {},
     "File already open"},
    {"ConvertingAFileIntoItselfUnderAnotherName", {{"CORVTEXT.TXT", "hello\r\nworld\r\n"}},
     "OTHER.TXT\nTXT\n", {{"OTHER.TXT", "hello\r\nworld\r\n"}}, "File already open", "",
     {{"OTHER.TXT", "CORVTEXT.TXT"}}},
};

class Redirected : public ::testing::TestWithParam<Case> {};

TEST_P(Redirected, Converts) {
  const Case& c = GetParam();
  ScratchDir dir;
  Populate(dir, c.before);
  for (const auto& [link, target] : c.hardLinks) {
    std::filesystem::create_hard_link(dir / target, dir / link);
  }

  const RunResult result = RunExecutable(ProgramPath("corvtext"), dir.path(), c.answers);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err, "");
  if (c.stop.empty()) {
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(result.out.ends_with("\r\nDone....\r\n")) << result.out;
  } else {
    EXPECT_EQ(result.status, 255) << result.out;
    EXPECT_TRUE(HasStopLine(result.out, c.stop)) << result.out;
    EXPECT_EQ(result.out.find("Done...."), std::string::npos) << result.out;
  }
  if (!c.shows.empty()) {
    EXPECT_NE(result.out.find(c.shows), std::string::npos) << result.out;
  }
  Files expected = c.before;
  for (const auto& [name, bytes] : c.after) expected[name] = bytes;
  EXPECT_EQ(Listing(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(Corvtext, Redirected, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// What a script that redirects the answers sees: prompts with their doubled
// question marks, each answer and its line end, the progress lines, one
// "Writing Record #" line per record, and "Done....".
TEST(RedirectedTranscript, ReadsAsTheScreenDoes) {
  ScratchDir dir;
  dir.Write("IN.TXT", "one\r\ntwo\r\n");
  const RunResult result = RunExecutable(ProgramPath("corvtext"), dir.path(), "in.txt\ndat\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Name of the Corvane Text file to Convert?? in.txt\r\n"
            "Extension of the Door-Ready File to Write?? dat\r\n"
            "\r\n"
            "Reading From: IN.TXT\r\n"
            "  Writing to: CORVTEXT.DAT\r\n"
            "\r\n"
            "Writing Record #1\r\n"
            "Writing Record #2\r\n"
            "\r\n"
            "Done....\r\n");
}

// On a real 80x25 terminal: the questions with their doubled question marks
// on rows 3 and 4, the progress lines, the record number rewritten in place
// on row 10 up to the last record, and "Done...." on row 12.
TEST(Terminal, ShowsTheScreenOfANormalRun) {
  ScratchDir dir;
  std::string text;
  for (int n = 1; n <= 1200; ++n) text += "line " + std::to_string(n) + "\r\n";
  dir.Write("IN.TXT", text);
  TmuxOptions options;
  options.directory = dir.path();
  TmuxSession session({ProgramPath("corvtext").string()}, options);

  ASSERT_TRUE(session.Answer("Convert??", "in.txt")) << session.Screen();
  ASSERT_TRUE(session.Answer("Write??", "dat")) << session.Screen();
  ASSERT_EQ(session.WaitForExit(), 0) << session.Screen();

  const std::vector<std::string> rows = session.Rows();
  const std::vector<std::string> expected = {
      "",
      "",
      "Name of the Corvane Text file to Convert?? in.txt",
      "Extension of the Door-Ready File to Write?? dat",
      "",
      "Reading From: IN.TXT",
      "  Writing to: CORVTEXT.DAT",
      "",
      "",
      "Writing Record #1200",
      "",
      "Done....",
  };
  ASSERT_GE(rows.size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(rows[row], expected[row]) << "row " << row + 1 << "\n" << session.Screen();
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "CORVTEXT.DAT"), 1200u * 80);
}

// A terminal without cursor addressing: the questions and answers as plain
// lines, not one escape sequence, and the same file as a redirected run.
TEST(Terminal, WithoutAddressingGetsPlainLinesAndTheSameFile) {
  const std::string text = "one\r\ntwo\r\n";
  ScratchDir redirected;
  redirected.Write("IN.TXT", text);
  ASSERT_EQ(RunExecutable(ProgramPath("corvtext"), redirected.path(), "in.txt\ndat\n").status, 0);

  ScratchDir dir;
  dir.Write("IN.TXT", text);
  TmuxOptions options;
  options.directory = dir.path();
  // tmux sets TERM itself; the program gets it from the shell before it.
  options.before = "export TERM=dumb; while [ ! -e \"$S/go\" ]; do sleep 0.05; done";
  TmuxSession session({ProgramPath("corvtext").string()}, options);
  session.ModesBefore();  // the shell is waiting now
  const std::filesystem::path recorded = session.Directory() / "output";
  session.RecordOutput(recorded);
  WriteFileBytes(session.Directory() / "go", "\n");
  ASSERT_TRUE(session.Answer("Convert??", "in.txt")) << session.Screen();
  ASSERT_TRUE(session.Answer("Write??", "dat")) << session.Screen();
  ASSERT_EQ(session.WaitForExit(), 0) << session.Screen();
  EXPECT_EQ(session.ModesAfter(), session.ModesBefore());

  const std::vector<std::string> rows = session.Rows();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Name of the Corvane Text file to Convert?? in.txt") << session.Screen();
  EXPECT_EQ(rows[1], "Extension of the Door-Ready File to Write?? dat") << session.Screen();
  const std::string bytes = ReadFileBytes(recorded);
  EXPECT_NE(bytes.find("Done...."), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << bytes;
  EXPECT_EQ(dir.Read("CORVTEXT.DAT"), redirected.Read("CORVTEXT.DAT"));
}

// The keys at a terminal, the output into a pipe (`corvtext | tee log`):
// the field shows on the terminal as it is typed and edited, the cursor at
// the edit position, and once it is answered the terminal shows it once,
// as the transcript does. The transcript is the one a redirected run writes.
TEST(Terminal, OutputIntoAPipeShowsTheFieldAsItIsTyped) {
  const std::string text = "one\r\ntwo\r\n";
  ScratchDir redirected;
  redirected.Write("IN.TXT", text);
  const RunResult expected = RunExecutable(ProgramPath("corvtext"), redirected.path(), "in.txt\ndat\n");
  ASSERT_EQ(expected.status, 0);

  ScratchDir dir;
  dir.Write("IN.TXT", text);
  TmuxOptions options;
  options.directory = dir.path();
  const std::filesystem::path log = dir / "upgrade.log";
  TmuxSession session({"/bin/sh", "-c", "\"$0\" | tee \"$1\"", ProgramPath("corvtext").string(),
                       log.string()},
                      options);
  const std::string question = "Name of the Corvane Text file to Convert?? ";
  ASSERT_TRUE(session.WaitForText("Convert??")) << session.Screen();
  const auto shows = [&](const std::string& row, int cursorColumn) {
    return session.WaitFor([&](const std::vector<std::string>& rows) {
      return !rows.empty() && rows[0] == row && session.Cursor() == std::make_pair(1, cursorColumn);
    });
  };
  const int field = static_cast<int>(question.size()) + 1;  // the field's first column
  session.Type("in.tqt");
  EXPECT_TRUE(shows(question + "in.tqt", field + 6)) << session.Screen();
  session.Press({"Left", "Left"});
  EXPECT_TRUE(shows(question + "in.tqt", field + 4)) << session.Screen();
  session.Press({"Delete", "Delete"});
  EXPECT_TRUE(shows(question + "in.t", field + 4)) << session.Screen();
  session.Type("xt");
  EXPECT_TRUE(shows(question + "in.txt", field + 6)) << session.Screen();
  session.Press({"Enter"});
  ASSERT_TRUE(session.Answer("Write??", "dat")) << session.Screen();
  ASSERT_EQ(session.WaitForExit(), 0) << session.Screen();

  const std::vector<std::string> rows = session.Rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], question + "in.txt") << session.Screen();
  EXPECT_EQ(rows[1], "Extension of the Door-Ready File to Write?? dat") << session.Screen();
  EXPECT_EQ(ReadFileBytes(log), expected.out);
  EXPECT_EQ(dir.Read("CORVTEXT.DAT"), redirected.Read("CORVTEXT.DAT"));
}

// The same pipe, the program stopped as a job (Ctrl-Z) while a field is
// typed: the shell's lines start on a row of their own, and after `fg` the
// field is drawn again where the cursor is, and typing goes on in it. The
// transcript is still the one a redirected run writes.
TEST(Terminal, OutputIntoAPipeDrawsTheFieldAgainAfterAStop) {
  const std::string text = "one\r\n";
  ScratchDir redirected;
  redirected.Write("IN.TXT", text);
  const RunResult expected = RunExecutable(ProgramPath("corvtext"), redirected.path(), "in.txt\ndat\n");
  ASSERT_EQ(expected.status, 0);

  ScratchDir dir;
  dir.Write("IN.TXT", text);
  TmuxOptions options;
  options.directory = dir.path();
  options.jobControl = true;
  const std::filesystem::path log = dir / "upgrade.log";
  TmuxSession session({"/bin/sh", "-c", "\"$0\" | tee \"$1\"", ProgramPath("corvtext").string(),
                       log.string()},
                      options);
  const auto lastRow = [](const std::vector<std::string>& rows) {
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      if (!row->empty()) return *row;
    }
    return std::string();
  };
  ASSERT_TRUE(session.WaitForText("Convert??")) << session.Screen();
  session.Type("in.t");
  ASSERT_TRUE(session.WaitForText("Convert?? in.t")) << session.Screen();
  session.Press({"C-z"});
  ASSERT_TRUE(session.WaitFor([&](const auto& rows) { return lastRow(rows) == testing::kShellPrompt; }))
      << session.Screen();
  EXPECT_TRUE(session.WaitForText("Convert?? in.t", std::chrono::seconds(0))) << session.Screen();
  session.Type("fg");
  session.Press({"Enter"});
  EXPECT_TRUE(session.WaitFor([&](const auto& rows) {
    return lastRow(rows) == "in.t" && session.Cursor().second == 5;
  })) << session.Screen();
  session.Type("xt");
  EXPECT_TRUE(session.WaitFor([&](const auto& rows) { return lastRow(rows) == "in.txt"; }))
      << session.Screen();
  session.Press({"Enter"});
  ASSERT_TRUE(session.Answer("Write??", "dat")) << session.Screen();
  ASSERT_TRUE(session.WaitFor([&](const auto& rows) { return lastRow(rows) == testing::kShellPrompt; }))
      << session.Screen();
  EXPECT_EQ(ReadFileBytes(log), expected.out);
  EXPECT_EQ(dir.Read("CORVTEXT.DAT"), redirected.Read("CORVTEXT.DAT"));
}

// A terminal without addressing, typed at: the field shows as the screen
// would show it, so a character the PC does not have (U+009B, a C1 control
// in UTF-8) is refused with a beep and never sent back to the terminal,
// where it would start a control sequence; a PC character (é) shows as its
// glyph.
TEST(Terminal, WithoutAddressingEchoesOnlyWhatTheScreenShows) {
  ScratchDir dir;
  dir.Write("IN\u00e9.TXT", "one\r\n");  // the host spelling of the PC name IN\x82.TXT
  TmuxOptions options;
  options.directory = dir.path();
  options.before = "export TERM=dumb; while [ ! -e \"$S/go\" ]; do sleep 0.05; done";
  TmuxSession session({ProgramPath("corvtext").string()}, options);
  session.ModesBefore();  // the shell is waiting now
  const std::filesystem::path recorded = session.Directory() / "output";
  session.RecordOutput(recorded);
  WriteFileBytes(session.Directory() / "go", "\n");
  const std::string question = "Name of the Corvane Text file to Convert?? ";
  ASSERT_TRUE(session.WaitForText("Convert??")) << session.Screen();
  session.Type("in\u009b\u00e9.txt");
  EXPECT_TRUE(session.WaitForText(question + "in\u00e9.txt")) << session.Screen();
  session.Press({"Enter"});
  ASSERT_TRUE(session.Answer("Write??", "dat")) << session.Screen();
  ASSERT_EQ(session.WaitForExit(), 0) << session.Screen();
  EXPECT_EQ(session.ModesAfter(), session.ModesBefore());

  const std::vector<std::string> rows = session.Rows();
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], question + "in\u00e9.txt") << session.Screen();
  EXPECT_EQ(rows[3], "Reading From: IN\u00e9.TXT") << session.Screen();
  const std::string bytes = ReadFileBytes(recorded);
  EXPECT_EQ(bytes.find("\xc2\x9b"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find('\a'), std::string::npos) << "no beep for the refused character: " << bytes;
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << bytes;
  EXPECT_EQ(dir.Read("CORVTEXT.DAT"), Rec("one"));
}

// In-process runs of the conversion loop from a given record number, for
// numbers no test text could reach. Gives the exit status and the transcript
// as a redirected run writes it.
std::pair<int, std::string> ConvertFrom(std::int32_t firstRecordNumber) {
  const int transcript = ::memfd_create("transcript", 0);
  RunHooks hooks;
  hooks.closeFiles = [] { CloseAllChannels(); };
  const RunOutcome outcome = RunProgramWith(
      "CORVTEXT",
      [firstRecordNumber] {
        Conversion conversion;
        conversion.inputName = "IN.TXT";
        conversion.extension = "DAT";
        OpenFiles(conversion);
        conversion.counter = firstRecordNumber;
        ConvertTextFile(conversion);
        FinishConversion();
      },
      std::make_unique<StreamDisplay>(transcript), std::make_unique<ScriptKeyboard>(std::vector<Key>{}),
      hooks);
  std::string out(static_cast<std::size_t>(::lseek(transcript, 0, SEEK_END)), '\0');
  if (::pread(transcript, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) out.clear();
  ::close(transcript);
  return {outcome.status, out};
}

std::string RecordAt(const std::filesystem::path& file, std::int64_t number) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  std::string bytes(80, '\0');
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), (number - 1) * 80);
  ::close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

// The counter reaches the last 32-bit record number and stops with "Overflow"
// before a record it cannot number; the records written before stay. The
// output is a sparse file of some 170 GB.
TEST(RecordCounter, StopsWithOverflowAfterTheLastRecordNumber) {
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  ScratchDir dir;
  {
    const int fd = ::open((dir / "PROBE").c_str(), O_CREAT | O_WRONLY, 0600);
    const bool sparse = ::ftruncate(fd, std::int64_t{kLast} * 80) == 0;
    ::close(fd);
    std::filesystem::remove(dir / "PROBE");
    if (!sparse) GTEST_SKIP() << "the file system holds no file of " << std::int64_t{kLast} * 80 << " bytes";
  }
  dir.Write("IN.TXT", "one\r\ntwo\r\nthree\r\n");

  std::string out;
  int status = 0;
  {
    InDirectory here(dir.path());
    std::tie(status, out) = ConvertFrom(kLast - 1);
  }
  EXPECT_EQ(status, 255);
  EXPECT_TRUE(HasStopLine(out, "Overflow")) << out;
  EXPECT_NE(out.find("Writing Record #2147483647\r\n"), std::string::npos) << out;
  EXPECT_EQ(std::filesystem::file_size(dir / "CORVTEXT.DAT"), std::uint64_t{kLast} * 80);
  EXPECT_EQ(RecordAt(dir / "CORVTEXT.DAT", kLast - 1), Rec("one"));
  EXPECT_EQ(RecordAt(dir / "CORVTEXT.DAT", kLast), Rec("two"));

  // A text whose last line gets the last number converts whole.
  dir.Write("IN.TXT", "ONE\r\nTWO\r\n");
  {
    InDirectory here(dir.path());
    std::tie(status, out) = ConvertFrom(kLast - 1);
  }
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(RecordAt(dir / "CORVTEXT.DAT", kLast), Rec("TWO"));
}

}  // namespace
}  // namespace corvane::corvtext
