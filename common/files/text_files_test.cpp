// Reading and writing text files.
#include "common/files/files.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/files/hostio.h"

#include "common/testing/files_fixture.h"

namespace corvane {
namespace {

using namespace files_test;
using hostio::Call;

// ---- Text input -------------------------------------------------------------------------

// Opens `content` as an input file and reads fields (or lines) until AtEnd.
std::vector<std::string> ReadAllOf(const testing::ScratchDir& scratch, const std::string& content,
                                   std::string (*read)(int, const Site&)) {
  // Each call reuses INPUT.TXT and channel 5, so the channel is closed before the values go back.
  // AtEnd is asked before every read because a read with nothing left raises an error instead of
  // giving an empty value.
  scratch.Write("INPUT.TXT", content);
  OpenTextFile("INPUT.TXT", 5, kInput);
  std::vector<std::string> values;
  while (!AtEnd(5)) values.push_back(read(5, Site::current()));
  CloseChannel(5);
  return values;
}

// A comma or a CR ends an unquoted field, and an LF right after the CR goes with it; a lone LF is
// dropped, so "a\nb\n" is the one field "ab". Blanks and tabs before a field go; after it spaces
// go but a tab stays, as in "world\t". Quotes keep commas, CR LF and blanks, and text right after
// the closing quote starts another field.
TEST_F(FilesTest, ReadFieldCases) {
  using std::string_literals::operator""s;
  // In "a\r\r\nb" the first CR ends "a" and the second, with its LF, ends an empty field, which
  // gives three fields.
  struct Case { std::string content; std::vector<std::string> fields; };
  // The s suffix keeps the full length of a literal; without it the string would stop at its first
  // NUL. The reader drops NULs, so "a\0b" comes back as "ab".
  for (const Case& c : std::vector<Case>{
           {"a,b,\r\nc\r\n", {"a", "b", "", "c"}},
           {"\"x, y\"\r\n", {"x, y"}},
           {"a\nb\n", {"ab"}},
           {"  hello  ,  world\t \r\n", {"hello", "world\t"}},
           {"\t lead,x", {"lead", "x"}},
           {"\"quoted\"  ,next\r\n", {"quoted", "next"}},
           {"\"quoted\"rest\r\n", {"quoted", "rest"}},
           {"\"a\r\nb,c\"\r\n", {"a\r\nb,c"}},
           {"\"  pad  \"", {"  pad  "}},
           {"\"unterminated", {"unterminated"}},
           {"\"\",x", {"", "x"}},
           {"a\0b,\0\r\n"s, {"ab", ""}},
           {"\"q\0q\"\r\n"s, {"qq"}},
           {"a\n\rb,c\r\n", {"ab", "c"}},
           {"a\r\r\nb", {"a", "", "b"}},
           {"x\r\n\x1Ay,z", {"x"}},
           {"1,2\x1A", {"1", "2"}},
           {"Welcome,1,2,3,4,5,x,y\r\n", {"Welcome", "1", "2", "3", "4", "5", "x", "y"}},
       }) {
    EXPECT_EQ(ReadAllOf(scratch_, c.content, ReadField), c.fields) << c.content;
  }
}

// A line ends at a CR, with or without an LF after it. Other LFs, quotes, commas and blanks stay
// in the text, so "a\nb\nc\n" is one line. A NUL is dropped but still counts as data: "\0" alone
// gives one empty line, while "\x1A" alone gives none.
TEST_F(FilesTest, ReadLineCases) {
  using std::string_literals::operator""s;
  struct Case { std::string content; std::vector<std::string> lines; };
  for (const Case& c : std::vector<Case>{
           {"one\r\ntwo\r\n", {"one", "two"}},
           {"a\nb\nc\n", {"a\nb\nc\n"}},
           {"last", {"last"}},
           {"a,\"b\" , c \r\n", {"a,\"b\" , c "}},
           {"x\n\ry\r\n", {"x\n\ry"}},
           {"n\0ul\r\n"s, {"nul"}},
           {"\0"s, {""}},
           {"line\r\n\x1Amore", {"line"}},
           {"line\r\n\x1A" + std::string(1400, 'x') + "\r\nmore\r\n", {"line"}},  // buffers after it
           {"\r\n\r\n", {"", ""}},
           {"a\rb", {"a", "b"}},
           {"\x1A", {}},
       }) {
    EXPECT_EQ(ReadAllOf(scratch_, c.content, ReadLine), c.lines) << c.content;
  }
}

TEST_F(FilesTest, TheEndOfTheData) {
  scratch_.Write("LAST.TXT", "first\r\nlast");
  OpenTextFile("LAST.TXT", 1, kInput);
  EXPECT_EQ(ReadLine(1), "first");
  // The last line has no line end, yet it is still data to read; AtEnd turns true only after it is
  // taken.
  EXPECT_FALSE(AtEnd(1));
  EXPECT_EQ(ReadLine(1), "last");
  EXPECT_TRUE(AtEnd(1));
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), kInputPastEndOfFile);
  EXPECT_EQ(ErrorOf([] { ReadField(1); }), kInputPastEndOfFile);
  CloseChannel(1);

  // The 0x1A counts as the end although the file still has that byte.
  scratch_.Write("CTRLZ.TXT", "only\r\n\x1A");
  OpenTextFile("CTRLZ.TXT", 1, kInput);
  EXPECT_EQ(ReadLine(1), "only");
  EXPECT_TRUE(AtEnd(1));
  CloseChannel(1);

  scratch_.Write("BLANKS.TXT", "   ");
  OpenTextFile("BLANKS.TXT", 1, kInput);
  // AtEnd sees bytes left, but ReadField skips the blanks and finds no field behind them. A loop
  // guarded by AtEnd can therefore still meet the error.
  EXPECT_FALSE(AtEnd(1));
  EXPECT_EQ(ErrorOf([] { ReadField(1); }), kInputPastEndOfFile);
  CloseChannel(1);

  scratch_.Write("EMPTY.TXT", "");
  OpenTextFile("EMPTY.TXT", 1, kInput);
  EXPECT_TRUE(AtEnd(1));
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), kInputPastEndOfFile);
}

TEST_F(FilesTest, ReadingFromAWritingChannel) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  OpenTextFile("APP.TXT", 2, kAppend);
  // The two reads report the end of the input and not a wrong mode; AtEnd is the call that reports
  // the mode here.
  for (int channel : {1, 2}) {
    EXPECT_EQ(ErrorOf([=] { ReadLine(channel); }), kInputPastEndOfFile);
    EXPECT_EQ(ErrorOf([=] { ReadField(channel); }), kInputPastEndOfFile);
    EXPECT_EQ(ErrorOf([=] { AtEnd(channel); }), kBadFileMode);
  }
  scratch_.Write("IN.TXT", "x");
  OpenTextFile("IN.TXT", 3, kInput);
  EXPECT_EQ(ErrorOf([] { WriteLine(3, "x"); }), kBadFileMode);
  EXPECT_EQ(ErrorOf([] { WriteNumber(3, 1); }), kBadFileMode);
}

TEST_F(FilesTest, LongLinesUpToTheTextLimit) {
  const std::string longest(32767, 'L');
  // The second line's field takes 10 + 1 + 32767 + 100000 bytes of the file, far above the limit,
  // but only its 32767 letters are kept. The third line is 32768 bytes, one too many.
  scratch_.Write("LONG.TXT", longest + "\r\n" + std::string(10, ' ') + "\t" + longest +
                                 std::string(100000, ' ') + ",next\r\n" + longest + "X\r\n");
  OpenTextFile("LONG.TXT", 1, kInput);
  EXPECT_EQ(ReadLine(1), longest);
  EXPECT_EQ(ReadField(1), longest);  // dropped blanks do not count
  EXPECT_EQ(ReadField(1), "next");
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), kOutOfStringSpace);  // never a silent cut
  CloseChannel(1);

  scratch_.Write("FIELD.TXT", std::string(40000, 'F') + "\r\n");
  OpenTextFile("FIELD.TXT", 1, kInput);
  EXPECT_EQ(ErrorOf([] { ReadField(1); }), kOutOfStringSpace);
  CloseChannel(1);
  // Quoted text is tried on its own, since its blanks and commas are kept and it ends by another
  // rule than the plain field above.
  scratch_.Write("QUOTED.TXT", "\"" + std::string(40000, 'Q') + "\"\r\n");
  OpenTextFile("QUOTED.TXT", 1, kInput);
  EXPECT_EQ(ErrorOf([] { ReadField(1); }), kOutOfStringSpace);
}

TEST_F(FilesTest, OneReadPer512Bytes) {
  std::string content;
  while (content.size() < 5000) content += std::string(48, 'x') + "\r\n";
  // The loop stops at 100 lines of 50 bytes, 5000 bytes: nine full buffers (4608 bytes) and one of
  // 392, so eleven reads with the one that finds the end.
  scratch_.Write("LINES.TXT", content);
  OpenTextFile("LINES.TXT", 1, kInput);
  // Taken after the open, so that reads made while opening are not counted.
  const auto reads = hostio::CallCount(Call::kRead);
  std::size_t total = 0;
  while (!AtEnd(1)) total += ReadLine(1).size() + 2;
  EXPECT_EQ(total, content.size());
  // Ten full or partial buffers, and one read that finds the end.
  EXPECT_EQ(hostio::CallCount(Call::kRead) - reads, (content.size() + 511) / 512 + 1);
}

// ---- Text output -----------------------------------------------------------------------

TEST_F(FilesTest, OutputEmptiesTheFile) {
  scratch_.Write("OLD.TXT", "old content");
  // Opening for output is enough to empty the file; nothing is written before the close.
  OpenTextFile("OLD.TXT", 1, kOutput);
  CloseChannel(1);
  EXPECT_EQ(scratch_.Read("OLD.TXT"), "");
}

TEST_F(FilesTest, WriteLineAndWriteNumber) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  WriteLine(1, "Welcome,1,2");
  WriteLine(1, "");
  WriteNumber(1, 250);
  WriteNumber(1, 0);
  WriteNumber(1, -7);
  CloseChannel(1);
  // A number has a space or a minus sign in front and a space behind it, so 250 takes five
  // characters and -7 takes three.
  EXPECT_EQ(scratch_.Read("OUT.TXT"), "Welcome,1,2\r\n\r\n 250 \r\n 0 \r\n-7 \r\n");
}

TEST_F(FilesTest, OutputIsHeldInTheBufferUntilFullLengthOrClose) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  // With its CR LF this is 102 bytes, too few to fill the 512-byte buffer, so the file stays
  // empty.
  WriteLine(1, std::string(100, 'a'));
  EXPECT_EQ(scratch_.Read("OUT.TXT"), "");
  EXPECT_EQ(FileLength(1), 102);  // writes what is pending
  EXPECT_EQ(scratch_.Read("OUT.TXT").size(), 102u);
  const auto writes = hostio::CallCount(Call::kWrite);
  const std::string longLine(2000, 'b');
  WriteLine(1, longLine);
  // The buffer was emptied by FileLength, so 2002 bytes make three writes of 512 (1536 bytes) and
  // leave 466 for the close.
  EXPECT_EQ(hostio::CallCount(Call::kWrite) - writes, 3u);  // three full buffers
  CloseChannel(1);
  EXPECT_EQ(scratch_.Read("OUT.TXT"), std::string(100, 'a') + "\r\n" + longLine + "\r\n");
}

TEST_F(FilesTest, AppendWritesOverTheFirstCtrlZOfTheTail) {
  // New text starts at the first 0x1A of the tail, or at the end when there is none. In
  // "abc\x1Axyzxyzxyz" the five bytes of "new\r\n" replace the 0x1A and "xyzx", which leaves
  // "yzxyz" after them.
  struct Case { std::string before; std::string after; };
  for (const Case& c : std::vector<Case>{
           {"old\r\n\x1A", "old\r\nnew\r\n"},
           {"old\r\n", "old\r\nnew\r\n"},
           {"", "new\r\n"},
           {"abc\x1Axyzxyzxyz", "abcnew\r\nyzxyz"},  // not shortened
           {"a\x1A" + std::string(200, 'p'), "a\x1A" + std::string(200, 'p') + "new\r\n"},
           {std::string(200, 'p') + "\x1A\x1A", std::string(200, 'p') + "new\r\n"},
           // The tail is the last 128 bytes: a 0x1A 128 bytes from the end is
           // in it, one 129 bytes from the end is not.
           {std::string(10, 'a') + "\x1A" + std::string(127, 'p'),
            std::string(10, 'a') + "new\r\n" + std::string(123, 'p')},
           {std::string(10, 'a') + "\x1A" + std::string(128, 'p'),
            std::string(10, 'a') + "\x1A" + std::string(128, 'p') + "new\r\n"},
       }) {
    scratch_.Write("APP.TXT", c.before);
    OpenTextFile("APP.TXT", 1, kAppend);
    WriteLine(1, "new");
    CloseChannel(1);
    EXPECT_EQ(scratch_.Read("APP.TXT"), c.after) << c.before;
  }
}

TEST_F(FilesTest, AFullDiskStopsTheFlushWithDiskFull) {
  // A file size limit makes the kernel refuse the write as a full disk would
  // (EFBIG, after a short write), for a plain file.
  auto limited = [](rlim_t bytes, const std::function<void()>& body) {
    return ErrorInChild([=] {
      // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG, which the
      // code under test can report.
      signal(SIGXFSZ, SIG_IGN);
      // Both the soft and the hard limit are lowered, and an unprivileged process cannot raise the
      // hard one again, so this belongs inside the ErrorInChild body.
      const struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
      body();
    });
  };
  EXPECT_EQ(limited(100, [] {
              OpenTextFile("FULL.TXT", 1, kOutput);
              // 602 bytes overflow the buffer, so the write and its error come within WriteLine,
              // with no close needed.
              WriteLine(1, std::string(600, 'f'));
            }),
            kDiskFull);
  EXPECT_EQ(scratch_.Read("FULL.TXT"), std::string(100, 'f'));
  EXPECT_EQ(limited(20, [] {
              OpenTextFile("CLOSE.TXT", 1, kOutput);
              // 52 bytes fit in the buffer, so WriteLine succeeds and the error can only come from
              // the close.
              WriteLine(1, std::string(50, 'c'));
              CloseChannel(1);  // the flush on close is checked too
            }),
            kDiskFull);
  EXPECT_EQ(limited(20, [] {
              OpenTextFile("ALL.TXT", 1, kOutput);
              WriteLine(1, std::string(50, 'c'));
              CloseAllChannels();
            }),
            kDiskFull);
  EXPECT_EQ(limited(100, [] {
              OpenRecordFile("FULL.DAT", 1, 80);
              std::array<std::uint8_t, 80> record{};
              // Record 2 covers bytes 80 to 159 and so crosses the 100-byte limit.
              WriteRecord(1, 2, record);
            }),
            kDiskFull);
}

TEST_F(FilesTest, FaultsInTransfers) {
  scratch_.Write("REC.DAT", std::string(40, 'r'));
  scratch_.Write("IN.TXT", "line\r\n");
  // Shared, so that the length of the record file is asked of the host.
  OpenRecordFile("REC.DAT", 1, 10, 0x4304);
  OpenTextFile("IN.TXT", 2, kInput);
  std::array<std::uint8_t, 10> record{};
  struct Case { Call call; int error; std::function<void()> operation; int number; };
  // The error number follows the errno and not just the call: a failed kPwrite gives a device
  // error for EIO, a full disk for ENOSPC and EDQUOT, and a denied permission for EROFS.
  // FileLength seeks on the shared record file but uses kStat on the text file.
  const std::vector<Case> cases = {
      {Call::kPwrite, EIO, [&] { WriteRecord(1, 1, record); }, kDeviceIOError},
      {Call::kPwrite, ENOSPC, [&] { WriteRecord(1, 9, record); }, kDiskFull},
      {Call::kPwrite, EDQUOT, [&] { WriteRecord(1, 9, record); }, kDiskFull},
      {Call::kPwrite, EROFS, [&] { WriteRecord(1, 1, record); }, kPermissionDenied},
      {Call::kPread, EIO, [&] { ReadRecord(1, 1, record); }, kDeviceIOError},
      {Call::kRead, EIO, [] { ReadLine(2); }, kDeviceIOError},
      {Call::kSeek, EIO, [] { FileLength(1); }, kDeviceIOError},
      {Call::kStat, EIO, [] { FileLength(2); }, kDeviceIOError},
  };
  for (const Case& c : cases) {
    // Armed right before its operation and cleared after it, so that a fault which was not met
    // cannot hit the next case.
    hostio::PlanFault(c.call, 1, c.error);
    EXPECT_EQ(ErrorOf(c.operation), c.number) << hostio::CallName(c.call) << " " << c.error;
    hostio::ClearFaults();
  }
  // A write of record 9 that got through would have grown the file from 40 to 90 bytes.
  EXPECT_EQ(scratch_.Read("REC.DAT"), std::string(40, 'r'));  // no faulted write reached it
  EXPECT_EQ(ReadLine(2), "line");  // the channel goes on after the fault
}

TEST_F(FilesTest, AFailedFlushKeepsWhatWasNotWritten) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  WriteLine(1, "first");
  hostio::PlanFault(Call::kWrite, 1, ENOSPC);
  // FileLength has to write the seven pending bytes first, so the planned fault surfaces here.
  EXPECT_EQ(ErrorOf([] { FileLength(1); }), kDiskFull);
  EXPECT_EQ(scratch_.Read("OUT.TXT"), "");
  CloseChannel(1);  // the stop's close writes the pending output once
  EXPECT_EQ(scratch_.Read("OUT.TXT"), "first\r\n");
}

}  // namespace
}  // namespace corvane
