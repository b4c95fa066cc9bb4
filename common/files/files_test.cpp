/*
 * Exercises the channel functions on real files in a scratch directory and checks them from two
 * sides: the error number a call stops with, and what the host directory then holds. The fixture
 * moves into the scratch directory first, so that plain DOS names resolve there, and afterwards
 * closes the channels and moves back. Conditions that need another process, such as foreign locks,
 * an unprivileged user or a file size limit, are set up in forked children. Failures the host
 * would not give on demand are planned through the hostio layer, whose call counters also show how
 * many system calls an operation costs. The last tests check that fault plan by itself.
 */
#include "common/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/files/hostio.h"
#include "common/files/names.h"
#include "common/testing/scratch.h"
#include "common/testing/stops.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using hostio::Call;
using testing::ErrorOf;
using testing::InChild;

// Gives a view and copies nothing, so the text must outlive the span. The string literals passed
// here live as long as the program.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies by length, not up to a NUL, so that records filled with zero bytes compare correctly with
// strings such as ten '\0' characters.
std::string Text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs `call` in a child process and gives the error number it stopped with
// (0 when it ran through, minus the signal when one ended it); see InChild.
int ErrorInChild(const std::function<void()>& call, bool unprivileged = false) {
  // The stop is caught inside the child, and its number comes back as the child's result. Whatever
  // the call changes in its own process, such as open channels, resource limits or the user it
  // runs as, ends with the child and cannot disturb the next case.
  const testing::ChildEnd end = InChild([&] { return ErrorOf(call); }, unprivileged);
  return end.signal == 0 ? end.status : -end.signal;
}

// Another process holding a whole-file lock on `path` until destroyed.
class LockInOtherProcess {
 public:
  // Two pipes keep the processes in step. The child reports on `ready` whether it got the lock,
  // then waits on `release`; the constructor waits for that report, so held() is settled when it
  // returns. The child opens the path anew because flock locks belong to the open file
  // description: a descriptor inherited from the parent would share the parent's lock instead of
  // competing with it.
  LockInOtherProcess(const fs::path& path, int operation) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child has to drop its own copy of the write end. While that copy existed, the read
      // below would not see the end of the pipe when the parent closes its side, and the
      // destructor would wait for the child forever.
      close(release[1]);
      const int fd = open(path.c_str(), O_RDONLY);
      // LOCK_NB turns a conflict into an immediate '0'. Without it the child would wait for a lock
      // that the parent may be holding, while the parent waits for the child's report.
      const char held = fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? '1' : '0';
      if (write(ready[1], &held, 1) != 1) _exit(1);
      char ignored;
      // Nothing is written to this pipe, so the read blocks until the parent closes its end and
      // then returns 0. The lock is held for just that time.
      while (read(release[0], &ignored, 1) > 0) {
      }
      // Leaves without running the exit handlers or flushing the stdio buffers that the child
      // inherited from the test program, which would otherwise print output twice.
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char held = '0';
    // If the child died before reporting, the pipe has no writer left, because the parent closed
    // its own copy above. The read then returns 0 and the lock counts as not held.
    if (read(ready[0], &held, 1) != 1) held = '0';
    close(ready[0]);
    held_ = held == '1';
  }
  ~LockInOtherProcess() {
    // Closing comes before waiting, since the close is what lets the child go on; the other order
    // would hang. After waitpid the child's descriptors are gone, and its lock with them. So are
    // its inherited copies of the channels' descriptors, which could otherwise keep a channel's
    // flock alive after the channel was closed.
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  // Write end of the release pipe. Keeping it open is what keeps the other process, and so its
  // lock, in place.
  int release_ = -1;
  bool held_ = false;
};

// Whether another process could take the lock `operation` on `path` now.
bool OtherProcessCanLock(const fs::path& path, int operation) {
  // The temporary is destroyed after held() has been read and before the function returns, so the
  // probe leaves no lock behind. A probe with LOCK_SH fails only against an exclusive lock, one
  // with LOCK_EX against a lock of either kind; asking both tells the two apart.
  return LockInOtherProcess(path, operation).held();
}

// Every test runs in its own scratch directory, which is the current
// directory, and leaves no channel open and no fault planned.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current directory belongs to the whole process, so the old one is kept for TearDown to
    // restore.
    previous_ = fs::current_path();
    fs::current_path(scratch_.path());
  }
  void TearDown() override {
    // The order matters. Planned faults go first, or one left over could strike the closes below.
    // The directory is changed back last, before the scratch directory object is destroyed along
    // with the fixture. ErrorOf takes up a stop from the closing, so that a test which left a
    // channel in a bad state does not throw out of TearDown.
    hostio::ClearFaults();
    ErrorOf([] { CloseAllChannels(); });
    fs::current_path(previous_);
  }

  // For tests whose child runs as nobody.
  void OpenScratchToEveryone() { fs::permissions(scratch_.path(), fs::perms::all); }

  std::set<std::string> Entries() const {
    // A set makes the comparison independent of the order in which the host lists the directory.
    // Tests compare the whole set, so an unexpected extra file, such as a second spelling of a
    // name, fails them as well. Subdirectories are included.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::perms Mode(const std::string& hostName) const {
    return fs::status(scratch_ / hostName).permissions();
  }

  testing::ScratchDir scratch_;
  fs::path previous_;
};

// ---- Opening ----------------------------------------------------------------------

TEST_F(FilesTest, OpeningChecks) {
  scratch_.Write("DATA.DAT", "");
  struct Case { const char* what; std::function<void()> call; int error; };
  // The cases run in one process and nearly all use channel 1, so a refused open that kept the
  // channel would spoil the cases after it. In the last one, 0x5004 has the valid kind 4 and
  // default access, but its sharing digit 5 lies one above kShareDenyNone. An empty name stops an
  // open with a different number than it gives for DeleteFile and RenameFile, which report
  // kBadFileName.
  const std::vector<Case> cases = {
      {"channel 0", [] { OpenRecordFile("DATA.DAT", 0, 10); }, kBadFileNameOrNumber},
      {"channel 256", [] { OpenTextFile("DATA.DAT", 256, kInput); }, kBadFileNameOrNumber},
      {"record length 0", [] { OpenRecordFile("DATA.DAT", 1, 0); }, kIllegalFunctionCall},
      {"record length -1", [] { OpenRecordFile("DATA.DAT", 1, -1); }, kIllegalFunctionCall},
      {"record length 32768", [] { OpenRecordFile("DATA.DAT", 1, 32768); }, kIllegalFunctionCall},
      {"empty name", [] { OpenTextFile("", 1, kOutput); }, kBadFileNameOrNumber},
      {"wildcard", [] { OpenTextFile("*.DAT", 1, kOutput); }, kBadFileName},
      {"device", [] { OpenTextFile("SCRN:", 1, kOutput); }, kBadFileName},
      {"drive", [] { OpenTextFile("A:DATA.DAT", 1, kInput); }, kDeviceUnavailable},
      {"missing input", [] { OpenTextFile("NONE.TXT", 1, kInput); }, kFileNotFound},
      {"missing directory", [] { OpenTextFile("NONE\\X.TXT", 1, kOutput); }, kPathNotFound},
      {"missing directory, input", [] { OpenTextFile("NONE\\X.TXT", 1, kInput); }, kPathNotFound},
      {"text kind to record open", [] { OpenRecordFile("DATA.DAT", 1, 10, kInput); }, kBadFileMode},
      {"record kind to text open", [] { OpenTextFile("DATA.DAT", 1, kRecord); }, kBadFileMode},
      {"sharing 5", [] { OpenRecordFile("DATA.DAT", 1, 10, 0x5004); }, kIllegalFunctionCall},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.call), c.error) << c.what;
  }
  // None of them left the channel in use.
  OpenRecordFile("DATA.DAT", 1, 10);
  // A channel number in use gives the same error as a file in use. It has to be noticed before the
  // host is touched, or the refused open would leave an empty OTHER.TXT behind.
  EXPECT_EQ(ErrorOf([] { OpenTextFile("OTHER.TXT", 1, kOutput); }), kFileAlreadyOpen);
  EXPECT_FALSE(scratch_.Exists("OTHER.TXT"));
}

TEST_F(FilesTest, MissingFilesAreCreatedExceptForInput) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  OpenTextFile("APP.TXT", 2, kAppend);
  OpenRecordFile("REC.DAT", 3, 10);
  CloseAllChannels();
  EXPECT_EQ(Entries(), (std::set<std::string>{"APP.TXT", "OUT.TXT", "REC.DAT"}));
  EXPECT_EQ(scratch_.Read("REC.DAT"), "");
}

TEST_F(FilesTest, NonRegularFilesAreRefusedWithoutBlocking) {
  fs::create_directory(scratch_ / "SUBDIR");
  ASSERT_EQ(mkfifo((scratch_ / "FIFO").c_str(), 0666), 0);
  // Opening a FIFO normally waits for a process at the other end, so a plain blocking open would
  // hang here. The file type has to be refused in every kind of open, the record kind included.
  // The device is named both as a DOS path on drive C: and as a host path, and both are refused
  // alike.
  const auto start = std::chrono::steady_clock::now();
  for (const char* name : {"SUBDIR", "FIFO", "C:\\DEV\\FULL", "/dev/null"}) {
    EXPECT_EQ(ErrorOf([&] { OpenTextFile(name, 1, kInput); }), kPathFileAccessError) << name;
    EXPECT_EQ(ErrorOf([&] { OpenTextFile(name, 1, kOutput); }), kPathFileAccessError) << name;
    EXPECT_EQ(ErrorOf([&] { OpenTextFile(name, 1, kAppend); }), kPathFileAccessError) << name;
    EXPECT_EQ(ErrorOf([&] { OpenRecordFile(name, 1, 10); }), kPathFileAccessError) << name;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(FilesTest, ANameInAnotherCaseIsTheSameFile) {
  // On a host whose names are case sensitive, the upper-case name could create a second file
  // beside this one. The comparison of the whole directory at the end rules that out.
  scratch_.Write("config.txt", "old content\r\n");
  OpenTextFile("Config.Txt", 1, kInput);
  EXPECT_EQ(ReadLine(1), "old content");
  CloseChannel(1);
  // Output empties that file, and creates no second one.
  OpenTextFile("CONFIG.TXT", 1, kOutput);
  CloseChannel(1);
  EXPECT_EQ(Entries(), std::set<std::string>{"config.txt"});
  EXPECT_EQ(scratch_.Read("config.txt"), "");
}

TEST_F(FilesTest, NewFilesTakeTheNameAsGivenAndTheUmask) {
  // With this mask a file created with mode 0666 ends as 0640: group loses its write bit and
  // others lose everything. The mask applies to the whole process, so it is put back before the
  // checks, where a failing one could not leave it changed for other tests.
  const mode_t previous = umask(027);
  OpenTextFile("node1.BAK", 1, kOutput);
  OpenRecordFile("MailNdx.a", 2, 27);
  CloseAllChannels();
  umask(previous);
  EXPECT_EQ(Entries(), (std::set<std::string>{"MailNdx.a", "node1.BAK"}));
  EXPECT_EQ(Mode("node1.BAK"), fs::perms(0640));
  // A nine-letter name without a dot gets its dot.
  OpenTextFile("corvtexts", 1, kOutput);
  CloseChannel(1);
  // The first eight letters form the name and the ninth becomes the extension, so corvtexts turns
  // into corvtext.s.
  EXPECT_TRUE(scratch_.Exists("corvtext.s"));
}

// ---- The same file on two channels -------------------------------------------------

TEST_F(FilesTest, TwoOpeningsShareOnlyInputsAndRecords) {
  scratch_.Write("SHARED.TXT", "one\r\ntwo\r\n");
  OpenTextFile("SHARED.TXT", 1, kInput);
  OpenTextFile("shared.txt", 2, kInput);  // the same full name, each its own position
  EXPECT_EQ(ReadLine(1), "one");
  EXPECT_EQ(ReadLine(2), "one");
  OpenRecordFile("SHARED.TXT", 3, 5);
  // Output and append need the file to themselves, even against channels of the same program. For
  // output the refusal has to come before the file is emptied, or the readers on channels 1 to 3
  // would lose their data.
  EXPECT_EQ(ErrorOf([] { OpenTextFile("SHARED.TXT", 4, kOutput); }), kFileAlreadyOpen);
  EXPECT_EQ(ErrorOf([] { OpenTextFile("SHARED.TXT", 4, kAppend); }), kFileAlreadyOpen);
  CloseAllChannels();
  EXPECT_EQ(scratch_.Read("SHARED.TXT"), "one\r\ntwo\r\n");  // the refused output emptied nothing

  // The rule holds the other way round too: once a writing text channel has the file, later input
  // and record opens are refused.
  OpenTextFile("SHARED.TXT", 1, kAppend);
  EXPECT_EQ(ErrorOf([] { OpenTextFile("SHARED.TXT", 2, kInput); }), kFileAlreadyOpen);
  EXPECT_EQ(ErrorOf([] { OpenRecordFile("SHARED.TXT", 2, 5); }), kFileAlreadyOpen);
}

TEST_F(FilesTest, ASecondOpeningTakesNoSecondLockAndKeepsTheFirst) {
  scratch_.Write("MAILLIST.DAT", std::string(320, 'm'));
  // Default options mean compatibility mode, and so an exclusive lock. Two separate opens conflict
  // under flock even within one process, which is why the second channel must rely on the lock
  // already taken. That lock then has to outlive channel 1, although channel 1 was the one that
  // took it: it goes only when the last channel on the file closes.
  OpenRecordFile("MAILLIST.DAT", 1, 160);
  OpenRecordFile("MAILLIST.DAT", 2, 160);  // an own second lock would refuse this
  CloseChannel(1);
  std::array<std::uint8_t, 160> record;
  ReadRecord(2, 2, record);
  EXPECT_EQ(record[0], 'm');
  EXPECT_FALSE(OtherProcessCanLock(scratch_ / "MAILLIST.DAT", LOCK_SH));
  CloseChannel(2);
  EXPECT_TRUE(OtherProcessCanLock(scratch_ / "MAILLIST.DAT", LOCK_EX));
}

// ---- Sharing --------------------------------------------------------------------------

TEST_F(FilesTest, ALockHeldByAnotherProcessRefusesTheOpen) {
  scratch_.Write("MAILLIST.DAT", std::string(160, 'm'));
  {
    // An exclusive lock elsewhere refuses every kind of open tried here, even 0x4304: a record
    // file (4) with read and write access (3) that lets others read and write (4), and so asks for
    // no more than a shared lock.
    LockInOtherProcess other(scratch_ / "MAILLIST.DAT", LOCK_EX);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(ErrorOf([] { OpenRecordFile("MAILLIST.DAT", 2, 160, 0x4304); }), kPermissionDenied);
    EXPECT_EQ(ErrorOf([] { OpenRecordFile("MAILLIST.DAT", 2, 160); }), kPermissionDenied);
    EXPECT_EQ(ErrorOf([] { OpenTextFile("MAILLIST.DAT", 2, kInput); }), kPermissionDenied);
    EXPECT_EQ(ErrorOf([] { OpenTextFile("MAILLIST.DAT", 2, kOutput); }), kPermissionDenied);
  }
  EXPECT_EQ(scratch_.Read("MAILLIST.DAT"), std::string(160, 'm'));  // output emptied nothing
  {
    // Others may read and write: a shared lock, which another shared one allows.
    LockInOtherProcess other(scratch_ / "MAILLIST.DAT", LOCK_SH);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(ErrorOf([] { OpenRecordFile("MAILLIST.DAT", 2, 160, 0x4304); }), 0);
    CloseChannel(2);
    // 0x0304 differs from 0x4304 only in its sharing digit 0, compatibility mode. That asks for an
    // exclusive lock, which even another process's shared lock prevents.
    EXPECT_EQ(ErrorOf([] { OpenRecordFile("MAILLIST.DAT", 3, 160, 0x0304); }), kPermissionDenied);
  }
}

TEST_F(FilesTest, SharingModesKeepOthersOut) {
  scratch_.Write("FILE.DAT", "x");
  struct Case { std::uint16_t options; bool othersMayShare; };
  // The top digit alone decides: 0 and 1 take an exclusive lock, 2 to 4 a shared one. The access
  // digit 3 in the last case makes no difference. In every mode the file carries some lock, so
  // another process's exclusive lock is refused throughout.
  for (const Case& c : {Case{0x0004, false}, Case{0x1004, false}, Case{0x2004, true},
                        Case{0x3004, true}, Case{0x4304, true}}) {
    OpenRecordFile("FILE.DAT", 1, 1, c.options);
    EXPECT_EQ(OtherProcessCanLock(scratch_ / "FILE.DAT", LOCK_SH), c.othersMayShare) << c.options;
    EXPECT_FALSE(OtherProcessCanLock(scratch_ / "FILE.DAT", LOCK_EX)) << c.options;
    CloseChannel(1);
  }
  // A text open has no sharing argument and uses compatibility mode, so even a file opened for
  // reading only is locked exclusively.
  OpenTextFile("FILE.DAT", 1, kInput);
  EXPECT_FALSE(OtherProcessCanLock(scratch_ / "FILE.DAT", LOCK_SH));
}

// ---- Record files ----------------------------------------------------------------------

TEST_F(FilesTest, RecordsBeyondTheEndReadAsZeros) {
  scratch_.Write("FOUR.DAT", std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c') +
                                 std::string(10, 'd'));
  OpenRecordFile("FOUR.DAT", 1, 10);
  std::array<std::uint8_t, 10> buffer;
  // Filling the buffer with a byte that occurs in neither the file nor the padding shows whether
  // the read wrote all ten bytes.
  buffer.fill(0xEE);
  // Record n starts at (n - 1) * 10, so record 4 covers bytes 30 to 39 and ends exactly at the end
  // of the file. The at-end flag stays off, because it tells that a read ran past the end, not
  // that no record follows. Record 5 starts at byte 40, finds nothing and sets it; the later read
  // of record 2 turns it off again.
  ReadRecord(1, 4, buffer);
  EXPECT_EQ(Text(buffer), std::string(10, 'd'));
  EXPECT_FALSE(AtEnd(1));
  ReadRecord(1, 5, buffer);
  EXPECT_EQ(Text(buffer), std::string(10, '\0'));
  EXPECT_TRUE(AtEnd(1));
  ReadRecord(1, 2, std::span(buffer).first(4));  // a shorter buffer: the record's first bytes
  EXPECT_EQ(Text(std::span(buffer).first(4)), "bbbb");
  EXPECT_FALSE(AtEnd(1));
  ReadRecord(1, 1000000, buffer);
  EXPECT_TRUE(AtEnd(1));
}

TEST_F(FilesTest, AShortLastRecordIsFilledWithZeros) {
  // The file has 15 bytes. Record 2 starts at byte 10 and finds five of its ten; the rest must be
  // zeros, not leftovers of the 0xEE filling, and a partly missing record already counts as at
  // end.
  scratch_.Write("SHORT.DAT", std::string(10, 'a') + "bbbbb");
  OpenRecordFile("SHORT.DAT", 1, 10);
  std::array<std::uint8_t, 10> buffer;
  buffer.fill(0xEE);
  ReadRecord(1, 2, buffer);
  EXPECT_EQ(Text(buffer), std::string("bbbbb") + std::string(5, '\0'));
  EXPECT_TRUE(AtEnd(1));
}

TEST_F(FilesTest, RecordErrors) {
  scratch_.Write("REC.DAT", std::string(30, 'r'));
  scratch_.Write("TEXT.TXT", "t\r\n");
  OpenRecordFile("REC.DAT", 1, 10);
  OpenTextFile("TEXT.TXT", 2, kInput);
  std::array<std::uint8_t, 10> buffer{};
  std::array<std::uint8_t, 11> tooLong{};
  struct Case { const char* what; std::function<void()> call; int error; };
  // Where two things are wrong at once, the order of the checks shows: record 0 with an 11-byte
  // buffer reports the length, not the record number. The refused writes must also leave the file
  // alone, which the comparison after the loop confirms.
  const std::vector<Case> cases = {
      {"record 0", [&] { ReadRecord(1, 0, buffer); }, kBadRecordNumber},
      {"record -1", [&] { WriteRecord(1, -1, buffer); }, kBadRecordNumber},
      {"write record 0", [&] { WriteRecord(1, 0, buffer); }, kBadRecordNumber},
      {"buffer longer than the record", [&] { ReadRecord(1, 1, tooLong); }, kBadRecordLength},
      {"write buffer too long", [&] { WriteRecord(1, 1, tooLong); }, kBadRecordLength},
      {"length checked first", [&] { ReadRecord(1, 0, tooLong); }, kBadRecordLength},
      {"a text channel", [&] { ReadRecord(2, 1, buffer); }, kBadFileMode},
      {"write to a text channel", [&] { WriteRecord(2, 1, buffer); }, kBadFileMode},
      {"a closed channel", [&] { ReadRecord(3, 1, buffer); }, kBadFileNameOrNumber},
      {"channel 0", [&] { WriteRecord(0, 1, buffer); }, kBadFileNameOrNumber},
      {"lines to a record channel", [] { WriteLine(1, "x"); }, kBadFileMode},
      {"numbers to a record channel", [] { WriteNumber(1, 1); }, kBadFileMode},
      {"fields from a record channel", [] { ReadField(1); }, kBadFileMode},
      {"lines from a record channel", [] { ReadLine(1); }, kBadFileMode},
      {"length of a closed channel", [] { FileLength(9); }, kBadFileNameOrNumber},
      {"at end of a closed channel", [] { AtEnd(9); }, kBadFileNameOrNumber},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error) << c.what;
  EXPECT_EQ(scratch_.Read("REC.DAT"), std::string(30, 'r'));
}

TEST_F(FilesTest, WritingRecords) {
  OpenRecordFile("NEW.DAT", 1, 160);
  std::array<std::uint8_t, 160> record;
  record.fill('x');
  WriteRecord(1, 1, record);
  EXPECT_EQ(scratch_.Read("NEW.DAT"), std::string(160, 'x'));  // in the file at once
  EXPECT_EQ(FileLength(1), 160);
  // Record 3 starts at byte 320, so ten bytes make the file 330 long, not 480: a short buffer is
  // not padded to the record length. Record 2 was not written, and the host reads such a gap as
  // zeros.
  WriteRecord(1, 3, std::span(record).first(10));  // beyond the end: the file grows
  EXPECT_EQ(FileLength(1), 330);
  record.fill('y');
  WriteRecord(1, 1, std::span(record).first(5));  // a short buffer leaves the rest
  EXPECT_EQ(scratch_.Read("NEW.DAT").substr(0, 7), "yyyyyxx");
}

TEST_F(FilesTest, FileLengthIsTheByteCount) {
  scratch_.Write("MAILLIST.DAT", std::string(4001, 'm'));
  OpenRecordFile("MAILLIST.DAT", 2, 160, 0x4304);
  // The length counts bytes, not records. Dividing it by the record length gives the number of
  // whole records: 25 * 160 is 4000, and the odd last byte drops out.
  EXPECT_EQ(FileLength(2), 4001);
  EXPECT_EQ(FileLength(2) / 160, 25);
}

TEST_F(FilesTest, OneRequestPerRecord) {
  scratch_.Write("REC.DAT", std::string(1600, 'r'));
  OpenRecordFile("REC.DAT", 1, 160);
  std::array<std::uint8_t, 160> record;
  // The counters run on through the whole process, so only the difference from a starting value
  // means anything. Ten of each shows that a record access is a single positioned call, with no
  // separate seek-and-read and no reading before a write.
  const auto reads = hostio::CallCount(Call::kPread);
  const auto writes = hostio::CallCount(Call::kPwrite);
  for (int n = 1; n <= 10; ++n) {
    ReadRecord(1, n, record);
    WriteRecord(1, n, record);
  }
  EXPECT_EQ(hostio::CallCount(Call::kPread) - reads, 10u);
  EXPECT_EQ(hostio::CallCount(Call::kPwrite) - writes, 10u);
}

// ---- Text input -------------------------------------------------------------------------

// Opens `content` as an input file and reads fields (or lines) until AtEnd.
std::vector<std::string> ReadAllOf(const testing::ScratchDir& scratch, const std::string& content,
                                   std::string (*read)(int, const Site&)) {
  scratch.Write("INPUT.TXT", content);
  OpenTextFile("INPUT.TXT", 5, kInput);
  // Asking AtEnd before every read lets the list end without a stop. The reader is passed as a
  // function pointer, which carries no default arguments, so the call site has to be handed over
  // explicitly.
  std::vector<std::string> values;
  while (!AtEnd(5)) values.push_back(read(5, Site::current()));
  CloseChannel(5);
  return values;
}

TEST_F(FilesTest, ReadFieldCases) {
  using std::string_literals::operator""s;
  // A comma or CR ends a field, and an LF after the CR goes with it; a lone LF is dropped, so
  // "a\nb\n" is the single field "ab". Leading blanks and tabs go, but at the end only blanks do,
  // which is why "world\t " keeps its tab. A closing quote ends the field even without a comma:
  // the text after it is the next field. Quotes protect commas and line ends, but NUL bytes vanish
  // even there, and Ctrl-Z ends the data.
  struct Case { std::string content; std::vector<std::string> fields; };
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

TEST_F(FilesTest, ReadLineCases) {
  using std::string_literals::operator""s;
  // Lines are split at CR, with or without an LF after it. Unlike in a field, an LF that does not
  // follow a CR is kept, so a file with bare LF endings is one single line. A file holding just a
  // NUL is not at end, yet the NUL is dropped, which gives one empty line; a lone Ctrl-Z gives
  // none. The s suffix is needed to keep the NUL bytes in the test content.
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
  // The line end after "first" is already consumed, but "last" still waits. It has no line end of
  // its own and is returned in full all the same; only the read after it stops.
  EXPECT_FALSE(AtEnd(1));
  EXPECT_EQ(ReadLine(1), "last");
  EXPECT_TRUE(AtEnd(1));
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), kInputPastEndOfFile);
  EXPECT_EQ(ErrorOf([] { ReadField(1); }), kInputPastEndOfFile);
  CloseChannel(1);

  scratch_.Write("CTRLZ.TXT", "only\r\n\x1A");
  OpenTextFile("CTRLZ.TXT", 1, kInput);
  EXPECT_EQ(ReadLine(1), "only");
  EXPECT_TRUE(AtEnd(1));
  CloseChannel(1);

  scratch_.Write("BLANKS.TXT", "   ");
  OpenTextFile("BLANKS.TXT", 1, kInput);
  // AtEnd sees three bytes and answers no, but ReadField skips them as leading blanks and then
  // runs out of data. A loop guarded by AtEnd can therefore still stop on a file that ends in
  // blanks.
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
  // Reading from a text channel opened for writing counts as reading past the end, while AtEnd on
  // it is a mode error. A record channel differs: there the text reads themselves give
  // kBadFileMode.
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
  // 32767 characters is the longest text a read may return. The second line surrounds such a text
  // with over 100000 blanks, which passes only if blanks are dropped before they count towards the
  // limit. The third line has 32768 characters, one too many, and must stop.
  const std::string longest(32767, 'L');
  scratch_.Write("LONG.TXT", longest + "\r\n" + std::string(10, ' ') + "\t" + longest +
                                 std::string(100000, ' ') + ",next\r\n" + longest + "X\r\n");
  OpenTextFile("LONG.TXT", 1, kInput);
  EXPECT_EQ(ReadLine(1), longest);
  EXPECT_EQ(ReadField(1), longest);  // dropped blanks do not count
  EXPECT_EQ(ReadField(1), "next");
  EXPECT_EQ(ErrorOf([] { ReadLine(1); }), kOutOfStringSpace);  // never a silent cut
  CloseChannel(1);

  // The unquoted and the quoted form of a field are both held to the limit, so each gets its own
  // file.
  scratch_.Write("FIELD.TXT", std::string(40000, 'F') + "\r\n");
  OpenTextFile("FIELD.TXT", 1, kInput);
  EXPECT_EQ(ErrorOf([] { ReadField(1); }), kOutOfStringSpace);
  CloseChannel(1);
  scratch_.Write("QUOTED.TXT", "\"" + std::string(40000, 'Q') + "\"\r\n");
  OpenTextFile("QUOTED.TXT", 1, kInput);
  EXPECT_EQ(ErrorOf([] { ReadField(1); }), kOutOfStringSpace);
}

TEST_F(FilesTest, OneReadPer512Bytes) {
  // The loop adds lines of 50 bytes until the content has exactly 5000, which takes 100 lines.
  // Read in blocks of 512 that makes (5000 + 511) / 512 = 10 reads, plus the one that returns
  // nothing. The total adds 2 for each line, since ReadLine leaves out the CR and LF.
  std::string content;
  while (content.size() < 5000) content += std::string(48, 'x') + "\r\n";
  scratch_.Write("LINES.TXT", content);
  OpenTextFile("LINES.TXT", 1, kInput);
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
  OpenTextFile("OLD.TXT", 1, kOutput);
  CloseChannel(1);
  EXPECT_EQ(scratch_.Read("OLD.TXT"), "");
}

TEST_F(FilesTest, WriteLineAndWriteNumber) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  WriteLine(1, "Welcome,1,2");
  WriteLine(1, "");
  // A number that is not negative gets a blank in the place of its sign, and every number is
  // followed by a blank before the line end: 250 becomes " 250 ", -7 becomes "-7 ".
  WriteNumber(1, 250);
  WriteNumber(1, 0);
  WriteNumber(1, -7);
  CloseChannel(1);
  EXPECT_EQ(scratch_.Read("OUT.TXT"), "Welcome,1,2\r\n\r\n 250 \r\n 0 \r\n-7 \r\n");
}

TEST_F(FilesTest, OutputIsHeldInTheBufferUntilFullLengthOrClose) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  WriteLine(1, std::string(100, 'a'));
  EXPECT_EQ(scratch_.Read("OUT.TXT"), "");
  EXPECT_EQ(FileLength(1), 102);  // writes what is pending
  EXPECT_EQ(scratch_.Read("OUT.TXT").size(), 102u);
  const auto writes = hostio::CallCount(Call::kWrite);
  // FileLength has just emptied the buffer, so this line starts in an empty one. With CR and LF it
  // has 2002 bytes: three full buffers of 512 go out at once, 1536 bytes, and the last 466 wait
  // for CloseChannel.
  const std::string longLine(2000, 'b');
  WriteLine(1, longLine);
  EXPECT_EQ(hostio::CallCount(Call::kWrite) - writes, 3u);  // three full buffers
  CloseChannel(1);
  EXPECT_EQ(scratch_.Read("OUT.TXT"), std::string(100, 'a') + "\r\n" + longLine + "\r\n");
}

TEST_F(FilesTest, AppendWritesOverTheFirstCtrlZOfTheTail) {
  struct Case { std::string before; std::string after; };
  // In the fourth case the five bytes of "new\r\n" replace the Ctrl-Z and "xyzx"; the remaining
  // "yzxyz" stays, since the file is not cut. In the fifth case the Ctrl-Z lies 200 bytes before
  // the end, outside the tail that is searched, so the text goes to the very end. In the last one
  // the first of two marks is chosen. A letter a to f or a digit right after \x1A in a literal
  // would be read as part of the escape.
  for (const Case& c : std::vector<Case>{
           {"old\r\n\x1A", "old\r\nnew\r\n"},
           {"old\r\n", "old\r\nnew\r\n"},
           {"", "new\r\n"},
           {"abc\x1Axyzxyzxyz", "abcnew\r\nyzxyz"},  // not shortened
           {"a\x1A" + std::string(200, 'p'), "a\x1A" + std::string(200, 'p') + "new\r\n"},
           {std::string(200, 'p') + "\x1A\x1A", std::string(200, 'p') + "new\r\n"},
       }) {
    scratch_.Write("APP.TXT", c.before);
    OpenTextFile("APP.TXT", 1, kAppend);
    WriteLine(1, "new");
    CloseChannel(1);
    EXPECT_EQ(scratch_.Read("APP.TXT"), c.after) << c.before;
  }
}

// ---- Delete and rename ----------------------------------------------------------------

TEST_F(FilesTest, DeleteFile) {
  scratch_.Write("A.BAK", "");
  scratch_.Write("b.bak", "");
  scratch_.Write("C.TXT", "");
  scratch_.Write("longname.bak.old", "");
  fs::create_directory(scratch_ / "D.BAK");
  // The pattern takes b.bak in spite of its case, but neither the directory D.BAK nor the name
  // with two dots. What is left no longer counts as a match, so the same call afterwards finds no
  // file.
  DeleteFile("*.BAK");
  EXPECT_EQ(Entries(), (std::set<std::string>{"C.TXT", "D.BAK", "longname.bak.old"}));
  EXPECT_EQ(ErrorOf([] { DeleteFile("*.BAK"); }), kFileNotFound);
  EXPECT_EQ(ErrorOf([] { DeleteFile("NONE.TXT"); }), kFileNotFound);
  EXPECT_EQ(ErrorOf([] { DeleteFile("D.BAK"); }), kFileNotFound);  // a directory is no file
  EXPECT_EQ(ErrorOf([] { DeleteFile("NONE\\*.*"); }), kPathNotFound);
  EXPECT_EQ(ErrorOf([] { DeleteFile(""); }), kBadFileName);
  DeleteFile("c.txt");
  EXPECT_FALSE(scratch_.Exists("C.TXT"));
}

TEST_F(FilesTest, DeleteTakesEverySpellingOfTheName) {
  scratch_.Write("scripts.bak", "");
  scratch_.Write("SCRIPTS.BAK", "");
  scratch_.Write("SCRIPTS.DAT", "");
  DeleteFile("SCRIPTS.BAK");
  EXPECT_EQ(Entries(), std::set<std::string>{"SCRIPTS.DAT"});
}

TEST_F(FilesTest, DeleteStopsAtAnOpenFile) {
  scratch_.Write("A.BAK", "");
  scratch_.Write("B.BAK", "");
  scratch_.Write("C.BAK", "");
  OpenTextFile("B.BAK", 1, kInput);
  // The expected result relies on matches being taken in name order, not in the arbitrary order of
  // the host's listing: A.BAK is gone before B.BAK stops the call, and C.BAK is not reached.
  // Nothing is undone after the stop.
  EXPECT_EQ(ErrorOf([] { DeleteFile("*.BAK"); }), kFileAlreadyOpen);
  EXPECT_EQ(Entries(), (std::set<std::string>{"B.BAK", "C.BAK"}));  // A.BAK stays deleted
}

TEST_F(FilesTest, RenameFile) {
  scratch_.Write("CONFIG.TXT", "config");
  scratch_.Write("CONFIG.BAK", "backup");
  fs::create_directory(scratch_ / "SUB");
  struct Case { const char* from; const char* to; int error; };
  // Both names are checked, the old as well as the new. Giving CONFIG.TXT the name config.TXT is
  // refused too, because the file itself already holds that name in another case. The contents are
  // compared after the loop, so a refusal that had moved or replaced something would show.
  for (const Case& c : {Case{"CONFIG.TXT", "CONFIG.BAK", kFileAlreadyExists},
                        Case{"config.txt", "config.bak", kFileAlreadyExists},
                        Case{"CONFIG.TXT", "config.TXT", kFileAlreadyExists},
                        Case{"NONE.TXT", "NEW.TXT", kFileNotFound},
                        Case{"NONE\\X.TXT", "NEW.TXT", kPathNotFound},
                        Case{"CONFIG.TXT", "NONE\\X.TXT", kPathNotFound},
                        Case{"CONFIG.*", "NEW.TXT", kBadFileName},
                        Case{"CONFIG.TXT", "NEW.?", kBadFileName},
                        Case{"CONFIG.TXT", "LPT1:", kBadFileName},
                        Case{"CONFIG.TXT", "D:NEW.TXT", kDeviceUnavailable},
                        Case{"", "NEW.TXT", kBadFileName}}) {
    EXPECT_EQ(ErrorOf([&] { RenameFile(c.from, c.to); }), c.error) << c.from << " " << c.to;
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"CONFIG.BAK", "CONFIG.TXT", "SUB"}));
  EXPECT_EQ(scratch_.Read("CONFIG.TXT"), "config");
  EXPECT_EQ(scratch_.Read("CONFIG.BAK"), "backup");

  // The old name and the directory are found in any case, while the new name is created exactly as
  // typed: the file lands in SUB as node1.BAK.
  RenameFile("config.txt", "sub\\node1.BAK");
  EXPECT_EQ(scratch_.Read("SUB/node1.BAK"), "config");
  EXPECT_FALSE(scratch_.Exists("CONFIG.TXT"));
}

TEST_F(FilesTest, ARenameOntoANameInAnotherCaseIsRefused) {
  scratch_.Write("node1.cfg", "new config");
  scratch_.Write("NODE1.BAK", "older backup");
  EXPECT_EQ(ErrorOf([] { RenameFile("node1.cfg", "node1.BAK"); }), kFileAlreadyExists);
  EXPECT_EQ(scratch_.Read("node1.cfg"), "new config");
  EXPECT_EQ(scratch_.Read("NODE1.BAK"), "older backup");
}

TEST_F(FilesTest, AFileRewrittenInPlaceKeepsItsNameModeAndOwner) {
  scratch_.Write("scripts.dat", "old scripts\r\n");
  fs::permissions(scratch_ / "scripts.dat", fs::perms(0640));
  // Only root can give a file to another user, so the owner and group part of the test runs just
  // for root. Name, mode and contents are checked for everyone.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((scratch_ / "scripts.dat").c_str(), 1234, 5678), 0);
  }

  // The backup steps of the script upgrade.
  OpenTextFile("SCRIPTS.DAT", 1, kAppend);
  CloseChannel(1);
  // From here the layer remembers the host spelling, mode and owner of the file that was moved
  // away. The open of SCRIPTS.DAT for output below then creates scripts.dat in lower case with
  // mode 0640. CloseAllChannels forgets this memory, so the rename and the rewrite have to lie in
  // the same run.
  RenameFile("SCRIPTS.DAT", "SCRIPTS.BAK");
  OpenTextFile("SCRIPTS.BAK", 2, kInput);
  OpenTextFile("SCRIPTS.DAT", 1, kOutput);
  WriteLine(1, ReadLine(2) + ",new");
  CloseAllChannels();

  EXPECT_EQ(Entries(), (std::set<std::string>{"SCRIPTS.BAK", "scripts.dat"}));
  EXPECT_EQ(scratch_.Read("scripts.dat"), "old scripts,new\r\n");
  EXPECT_EQ(scratch_.Read("SCRIPTS.BAK"), "old scripts\r\n");
  EXPECT_EQ(Mode("scripts.dat"), fs::perms(0640));
  if (root) {
    struct stat status;
    ASSERT_EQ(stat((scratch_ / "scripts.dat").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
  }
}

TEST_F(FilesTest, AConfigurationFileRewrittenInPlaceStaysPrivate) {
  scratch_.Write("node1.cfg", "line\r\n");
  fs::permissions(scratch_ / "node1.cfg", fs::perms(0600));
  // With no mask a new file would get 0666, as OTHER.CFG does. The 0600 of the rewritten file can
  // therefore come only from the file that was moved away, not from a strict umask.
  const mode_t previous = umask(0);
  RenameFile("node1.cfg", "node1.BAK");
  OpenTextFile("NODE1.CFG", 1, kOutput);  // typed differently this time
  CloseChannel(1);
  OpenTextFile("OTHER.CFG", 1, kOutput);  // a file that was not moved away
  CloseChannel(1);
  umask(previous);
  EXPECT_EQ(Entries(), (std::set<std::string>{"OTHER.CFG", "node1.BAK", "node1.cfg"}));
  EXPECT_EQ(Mode("node1.cfg"), fs::perms(0600));
  EXPECT_EQ(Mode("node1.BAK"), fs::perms(0600));
  EXPECT_EQ(Mode("OTHER.CFG"), fs::perms(0666));
}

// ---- Host refusals, seen by an unprivileged process ---------------------------------

TEST_F(FilesTest, ReadOnlyFilesAndDirectories) {
  // The cases run in unprivileged children, because root passes over the permission bits that they
  // depend on. Such a child must still be able to enter and write the scratch directory itself, so
  // that a refusal comes from the file or from RODIR.
  OpenScratchToEveryone();
  scratch_.Write("RO.TXT", "read only\r\n");
  scratch_.Write("WO.DAT", "write only");
  fs::create_directory(scratch_ / "RODIR");
  scratch_.Write("RODIR/X.TXT", "x");
  fs::permissions(scratch_ / "RO.TXT", fs::perms(0444));
  fs::permissions(scratch_ / "WO.DAT", fs::perms(0222));
  fs::permissions(scratch_ / "RODIR", fs::perms(0555));
  std::array<std::uint8_t, 4> buffer{};

  struct Case { const char* what; std::function<void()> call; int error; };
  // Every case gets a child of its own, so channel 1 is free each time and no case has to clean
  // up. Where a read should succeed before the refusal, wrong contents leave through _exit(253), a
  // result no case expects, so they cannot pass for the refusal. Note that the same read-only
  // directory gives different numbers for a delete and for a rename.
  const std::vector<Case> cases = {
      {"read-only file for output", [] { OpenTextFile("RO.TXT", 1, kOutput); }, kPathFileAccessError},
      {"read-only file for append", [] { OpenTextFile("RO.TXT", 1, kAppend); }, kPathFileAccessError},
      {"read-only file for input", [] { OpenTextFile("RO.TXT", 1, kInput); }, 0},
      // The file already open on another channel decides before the access.
      {"read-only file open for input, then for output",
       [] {
         OpenTextFile("ro.txt", 1, kInput);
         OpenTextFile("RO.TXT", 2, kOutput);
       },
       kFileAlreadyOpen},
      // A record file falls back to reading only; its writes are then refused.
      {"read-only record file",
       [&] {
         OpenRecordFile("RO.TXT", 1, 4);
         ReadRecord(1, 1, buffer);
         if (Text(buffer) != "read") _exit(253);
         WriteRecord(1, 1, buffer);
       },
       kPathFileAccessError},
      {"read-only record file, access given",
       [] { OpenRecordFile("RO.TXT", 1, 4, 0x0304); }, kPathFileAccessError},
      // ... or to writing only.
      {"write-only record file",
       [&] {
         OpenRecordFile("WO.DAT", 1, 4);
         WriteRecord(1, 1, buffer);
         ReadRecord(1, 1, buffer);
       },
       kPathFileAccessError},
      {"write-only file for append", [] { OpenTextFile("WO.DAT", 1, kAppend); }, kPathFileAccessError},
      {"new file in a read-only directory",
       [] { OpenTextFile("RODIR\\NEW.TXT", 1, kOutput); }, kPathFileAccessError},
      {"new record file in a read-only directory",
       [] { OpenRecordFile("RODIR\\NEW.DAT", 1, 4); }, kPathFileAccessError},
      {"delete in a read-only directory", [] { DeleteFile("RODIR\\X.TXT"); }, kPathFileAccessError},
      {"rename in a read-only directory", [] { RenameFile("RODIR\\X.TXT", "RODIR\\Y.TXT"); },
       kIllegalFunctionCall},
      {"missing directory", [] { OpenTextFile("NONE\\NEW.TXT", 1, kOutput); }, kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorInChild(c.call, /*unprivileged=*/true), c.error) << c.what;
  }
  EXPECT_EQ(scratch_.Read("RO.TXT"), "read only\r\n");
}

TEST_F(FilesTest, AFullDiskStopsTheFlushWithDiskFull) {
  // A file size limit makes the kernel refuse the write as a full disk would
  // (EFBIG, after a short write), for a plain file.
  auto limited = [](rlim_t bytes, const std::function<void()>& body) {
    return ErrorInChild([=] {
      // By default the signal for exceeding the limit would end the child, and the test would see
      // a negative signal number. When it is ignored, write returns an error instead. The limit is
      // set in a child because it applies to the whole process and an ordinary user could not
      // raise it again.
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
      body();
    });
  };
  // The 602 bytes fill the 512-byte buffer, so the flush happens within WriteLine. The host
  // accepts 100 bytes and refuses the rest, and the accepted part stays in the file.
  EXPECT_EQ(limited(100, [] {
              OpenTextFile("FULL.TXT", 1, kOutput);
              WriteLine(1, std::string(600, 'f'));
            }),
            kDiskFull);
  EXPECT_EQ(scratch_.Read("FULL.TXT"), std::string(100, 'f'));
  // These 52 bytes fit into the buffer, so WriteLine succeeds and the failure appears only on
  // closing. The third call checks the same for CloseAllChannels.
  EXPECT_EQ(limited(20, [] {
              OpenTextFile("CLOSE.TXT", 1, kOutput);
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
  // Record 2 covers bytes 80 to 159. Only 20 of its bytes lie below the limit, so the first write
  // is short, and the refusal of the remainder must be reported instead of the short write being
  // taken for success.
  EXPECT_EQ(limited(100, [] {
              OpenRecordFile("FULL.DAT", 1, 80);
              std::array<std::uint8_t, 80> record{};
              WriteRecord(1, 2, record);
            }),
            kDiskFull);
}

TEST(HostDevices, DevFullReportsDiskFull) {
  // Devices cannot be opened as files; /dev/full shows the mapping of the
  // host's own full-device error.
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hostio::Write(fd, Bytes("x")), -1);
  // errno is read directly after the failing write, before close or another call can change it.
  EXPECT_EQ(HostErrorNumber(errno, kDeviceIOError), kDiskFull);
  close(fd);
}

// ---- Faults at the system boundary -------------------------------------------------

TEST_F(FilesTest, FaultsInTransfers) {
  scratch_.Write("REC.DAT", std::string(40, 'r'));
  scratch_.Write("IN.TXT", "line\r\n");
  OpenRecordFile("REC.DAT", 1, 10);
  OpenTextFile("IN.TXT", 2, kInput);
  std::array<std::uint8_t, 10> record{};
  struct Case { Call call; int error; std::function<void()> operation; int number; };
  // Record 9 lies beyond the 40 bytes of the file, as a write that needs new space would.
  // FileLength appears twice because it takes two ways: by seek on the record channel and by stat
  // on the text input channel.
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
    // The count starts with the plan, so 1 means the next call of this kind, however many came
    // before. Clearing after every case keeps a fault that was not reached from striking the next
    // one.
    hostio::PlanFault(c.call, 1, c.error);
    EXPECT_EQ(ErrorOf(c.operation), c.number) << hostio::CallName(c.call) << " " << c.error;
    hostio::ClearFaults();
  }
  EXPECT_EQ(scratch_.Read("REC.DAT"), std::string(40, 'r'));  // no faulted write reached it
  EXPECT_EQ(ReadLine(2), "line");  // the channel goes on after the fault
}

TEST_F(FilesTest, AFailedFlushKeepsWhatWasNotWritten) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  WriteLine(1, "first");
  hostio::PlanFault(Call::kWrite, 1, ENOSPC);
  // The fault hits only one write. The flush fails, but its bytes stay in the buffer, and the
  // close below can deliver them.
  EXPECT_EQ(ErrorOf([] { FileLength(1); }), kDiskFull);
  EXPECT_EQ(scratch_.Read("OUT.TXT"), "");
  CloseChannel(1);  // the stop's close writes the pending output once
  EXPECT_EQ(scratch_.Read("OUT.TXT"), "first\r\n");
}

TEST_F(FilesTest, AFailedCloseIsRaisedAndFreesTheChannel) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  WriteLine(1, "lost");
  hostio::PlanFault(Call::kWrite, 1, ENOSPC);
  // Here the close itself has to flush, and it does not get a second try: the error is raised, the
  // text is lost, and the channel is free all the same. A caller cannot repeat the close to save
  // the output, as the ignored second CloseChannel shows.
  EXPECT_EQ(ErrorOf([] { CloseChannel(1); }), kDiskFull);
  EXPECT_EQ(ErrorOf([] { WriteLine(1, "x"); }), kBadFileNameOrNumber);
  CloseChannel(1);  // not open: ignored

  OpenRecordFile("REC.DAT", 1, 10);
  // A failing close of the descriptor also frees the channel, so the same number and the same file
  // can be opened again at once.
  hostio::PlanFault(Call::kClose, 1, EIO);
  EXPECT_EQ(ErrorOf([] { CloseChannel(1); }), kDeviceIOError);
  OpenRecordFile("REC.DAT", 1, 10);  // free again
}

TEST_F(FilesTest, CloseAllChannelsClosesEveryChannelAndRaisesTheFirstFailure) {
  OpenTextFile("A.TXT", 3, kOutput);
  OpenTextFile("B.TXT", 7, kOutput);
  OpenTextFile("C.TXT", 200, kOutput);
  WriteLine(3, "a");
  WriteLine(7, "b");
  WriteLine(200, "c");
  // Channels are closed in ascending order, with one write and one close each. The second write is
  // B.TXT's, so its text is lost; the third close is C.TXT's, after its text has gone out. The
  // disk error comes first and is the one raised, while the later close error is passed over.
  hostio::PlanFault(Call::kWrite, 2, ENOSPC);
  hostio::PlanFault(Call::kClose, 3, EIO);
  EXPECT_EQ(ErrorOf([] { CloseAllChannels(); }), kDiskFull);
  EXPECT_EQ(scratch_.Read("A.TXT"), "a\r\n");
  EXPECT_EQ(scratch_.Read("B.TXT"), "");
  EXPECT_EQ(scratch_.Read("C.TXT"), "c\r\n");
  for (int channel : {3, 7, 200}) {
    EXPECT_EQ(ErrorOf([=] { FileLength(channel); }), kBadFileNameOrNumber) << channel;
  }
}

TEST_F(FilesTest, FaultsInOpens) {
  scratch_.Write("REC.DAT", std::string(10, 'r'));
  // A refusal that the record file's retries get past: it is open write-only.
  hostio::PlanFault(Call::kOpen, 1, EACCES);
  OpenRecordFile("REC.DAT", 1, 10);
  std::array<std::uint8_t, 10> record{};
  // The single refusal met the attempt to open for reading and writing, and the next attempt asked
  // for writing only; the refused read below proves it. This write also lengthens the file to 20
  // bytes, ten of them zero, which the check after the loop counts on.
  WriteRecord(1, 2, record);
  EXPECT_EQ(ErrorOf([&] { ReadRecord(1, 1, record); }), kPathFileAccessError);
  CloseChannel(1);

  struct Case { Call call; int error; bool persistent; std::function<void()> open; int number; };
  // A refusal such as EACCES or EROFS is planned as persistent where further attempts could
  // otherwise succeed and hide it. Later cases fail after the host file is already open, at the
  // lock, the truncation, the search of an append's tail or the stat, and these too must give the
  // channel back.
  const std::vector<Case> cases = {
      {Call::kOpen, EMFILE, false, [] { OpenTextFile("REC.DAT", 1, kInput); }, kTooManyFiles},
      {Call::kOpen, ENFILE, false, [] { OpenRecordFile("NEW.DAT", 1, 10); }, kTooManyFiles},
      {Call::kOpen, EROFS, true, [] { OpenRecordFile("REC.DAT", 1, 10); }, kPermissionDenied},
      {Call::kOpen, EROFS, true, [] { OpenTextFile("NEW.TXT", 1, kOutput); }, kPermissionDenied},
      {Call::kOpen, EACCES, true, [] { OpenTextFile("REC.DAT", 1, kAppend); }, kPathFileAccessError},
      {Call::kOpen, EIO, false, [] { OpenTextFile("REC.DAT", 1, kInput); }, kDeviceIOError},
      {Call::kLock, EWOULDBLOCK, false, [] { OpenTextFile("REC.DAT", 1, kInput); }, kPermissionDenied},
      {Call::kTruncate, EIO, false, [] { OpenTextFile("REC.DAT", 1, kOutput); }, kDeviceIOError},
      {Call::kPread, EIO, false, [] { OpenTextFile("REC.DAT", 1, kAppend); }, kDeviceIOError},
      {Call::kStat, EIO, false, [] { OpenTextFile("REC.DAT", 1, kInput); }, kDeviceIOError},
  };
  for (const Case& c : cases) {
    hostio::PlanFault(c.call, 1, c.error, c.persistent);
    EXPECT_EQ(ErrorOf(c.open), c.number) << hostio::CallName(c.call) << " " << c.error;
    hostio::ClearFaults();
    EXPECT_EQ(ErrorOf([] { FileLength(1); }), kBadFileNameOrNumber);  // the channel stayed free
  }
  EXPECT_EQ(scratch_.Read("REC.DAT"), std::string(10, 'r') + std::string(10, '\0'));

  // A file system that cannot lock is used without a lock.
  hostio::PlanFault(Call::kLock, 1, ENOLCK);
  OpenTextFile("REC.DAT", 1, kInput);
}

TEST_F(FilesTest, FaultsInRenameAndDelete) {
  scratch_.Write("OLD.TXT", "content");
  struct Case { Call call; int error; int number; };
  // Several host errors of a rename come out as an illegal function call, where a delete further
  // down turns EACCES, EROFS and EIO into three different numbers. The last case fails an open,
  // because RenameFile opens a file before it moves anything. The directory check after the loop
  // shows that a failure at either point leaves the old name in place.
  for (const Case& c : {Case{Call::kRename, EACCES, kIllegalFunctionCall},
                        Case{Call::kRename, EROFS, kIllegalFunctionCall},
                        Case{Call::kRename, EIO, kIllegalFunctionCall},
                        Case{Call::kRename, EXDEV, kRenameAcrossDisks},
                        Case{Call::kRename, EEXIST, kFileAlreadyExists},
                        Case{Call::kRename, ENOENT, kFileNotFound},
                        Case{Call::kOpen, EMFILE, kTooManyFiles}}) {
    hostio::PlanFault(c.call, 1, c.error);
    EXPECT_EQ(ErrorOf([] { RenameFile("OLD.TXT", "NEW.TXT"); }), c.number) << c.error;
    hostio::ClearFaults();
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"OLD.TXT"});

  // Without a no-replace rename, a link and an unlink do it.
  hostio::PlanFault(Call::kRename, 1, EINVAL);
  // Creating a hard link fails when the new name exists, so this way round keeps the rule that a
  // rename replaces no file.
  RenameFile("OLD.TXT", "NEW.TXT");
  EXPECT_EQ(Entries(), std::set<std::string>{"NEW.TXT"});
  EXPECT_EQ(scratch_.Read("NEW.TXT"), "content");

  // The listing of the directory and the stat of a match come before the unlink, and a failure in
  // either must stop the delete instead of passing as "no such file". The file has to survive all
  // five cases.
  for (const Case& c : {Case{Call::kUnlink, EACCES, kPathFileAccessError},
                        Case{Call::kUnlink, EROFS, kPermissionDenied},
                        Case{Call::kUnlink, EIO, kDeviceIOError},
                        Case{Call::kDirectory, EIO, kDeviceIOError},
                        Case{Call::kStat, EIO, kDeviceIOError}}) {
    hostio::PlanFault(c.call, 1, c.error);
    EXPECT_EQ(ErrorOf([] { DeleteFile("NEW.TXT"); }), c.number) << c.error;
    hostio::ClearFaults();
  }
  EXPECT_TRUE(scratch_.Exists("NEW.TXT"));
}

TEST_F(FilesTest, FaultsWhenAFileIsRewrittenInPlace) {
  scratch_.Write("SCRIPTS.DAT", "old");
  RenameFile("SCRIPTS.DAT", "SCRIPTS.BAK");
  hostio::PlanFault(Call::kChmod, 1, EPERM);
  // When the old permission bits cannot be given to the new file, the open is refused rather than
  // going on with different ones. The renamed copy still has the contents.
  EXPECT_EQ(ErrorOf([] { OpenTextFile("SCRIPTS.DAT", 1, kOutput); }), kPathFileAccessError);
  EXPECT_EQ(scratch_.Read("SCRIPTS.BAK"), "old");
}

// ---- The fault plan itself ---------------------------------------------------------

TEST(FaultPlan, CountsAndFailsTheNthCall) {
  // /dev/null accepts every write, so a failure here can come only from the plan. The test needs
  // no scratch directory.
  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  const auto before = hostio::CallCount(Call::kWrite);
  hostio::PlanFault(Call::kWrite, 2, EIO);
  EXPECT_EQ(hostio::Write(fd, Bytes("a")), 1);
  // The second write after the plan fails and the third succeeds: a plan that is not persistent is
  // used up by one hit. The failed call is counted like the others, hence 3.
  EXPECT_EQ(hostio::Write(fd, Bytes("b")), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(hostio::Write(fd, Bytes("c")), 1);
  EXPECT_EQ(hostio::CallCount(Call::kWrite) - before, 3u);

  hostio::PlanFault(Call::kWrite, 1, ENOSPC, /*persistent=*/true);
  EXPECT_EQ(hostio::Write(fd, Bytes("d")), -1);
  EXPECT_EQ(hostio::Write(fd, Bytes("e")), -1);
  hostio::ClearFaults();
  EXPECT_EQ(hostio::Write(fd, Bytes("f")), 1);
  close(fd);
}

TEST(FaultPlan, ParsesPlans) {
  // A plan is a list of call:count:error entries joined by commas. The count starts at 1, and a
  // plus sign after it makes the fault persistent. The error is a known name or a positive number,
  // as in close:1:5. An empty text is a valid plan without faults, but a comma at the end is not.
  EXPECT_TRUE(hostio::ConfigureFaults(""));
  EXPECT_TRUE(hostio::ConfigureFaults("pwrite:3:EIO"));
  EXPECT_TRUE(hostio::ConfigureFaults("write:2+:ENOSPC,close:1:5,open:10:EMFILE"));
  for (const char* bad : {"pwrite", "pwrite:3", "pwrite:0:EIO", "pwrite:x:EIO", "bogus:1:EIO",
                          "open:1:EFOO", "open:1:0", "open:1:EIO,", "open:-1:EIO", "open:1+1:EIO"}) {
    EXPECT_FALSE(hostio::ConfigureFaults(bad)) << bad;
  }
  // An accepted text takes effect at once, so the plans above are removed before the test goes on
  // to real calls.
  hostio::ClearFaults();

  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_TRUE(hostio::ConfigureFaults("write:1:ENOSPC"));
  EXPECT_EQ(hostio::Write(fd, Bytes("x")), -1);
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
  hostio::ClearFaults();
}

TEST(FaultPlanDeathTest, AMalformedEnvironmentPlanEndsTheProcess) {
  // This style runs the test afresh in a new process instead of continuing after a bare fork. The
  // variable is set only in there, so the malformed plan does not reach the tests that follow.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CORVANE_FAULT", "write:zero:EIO", 1);
        hostio::ConfigureFaultsFromEnvironment();
      },
      ::testing::ExitedWithCode(2), "malformed fault plan");
}

TEST(FaultPlan, TheEnvironmentPlanFailsTheCall) {
  setenv("CORVANE_FAULT", "pwrite:1:EIO", 1);
  hostio::ConfigureFaultsFromEnvironment();
  // The plan was taken over when it was configured, so the variable is no longer needed. Removing
  // it keeps it away from later tests and child processes, while the planned fault still strikes
  // the PWrite below.
  unsetenv("CORVANE_FAULT");
  const int fd = open("/dev/null", O_WRONLY);
  EXPECT_EQ(hostio::PWrite(fd, Bytes("x"), 0), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  hostio::ClearFaults();
}

}  // namespace
}  // namespace corvane
