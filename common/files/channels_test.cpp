// Opening and closing channels, sharing, record files.
#include "common/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/files/hostio.h"
#include "common/files/listings.h"

#include "common/testing/files_fixture.h"

namespace corvane {
namespace {

using namespace files_test;
using hostio::Call;

// The scratch directory is small, and a small directory keeps no listing:
// the tests of kept listings have it watched all the same.
struct WatchedWhateverItsSize {
  WatchedWhateverItsSize() { SetWatchFromBytes(0); }
  ~WatchedWhateverItsSize() { SetWatchFromBytes(kWatchFromBytes); }
};

// ---- Opening ----------------------------------------------------------------------

TEST_F(FilesTest, OpeningChecks) {
  scratch_.Write("DATA.DAT", "");
  struct Case { const char* what; std::function<void()> call; int error; };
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
  EXPECT_EQ(ErrorOf([] { OpenTextFile("OTHER.TXT", 1, kOutput); }), kFileAlreadyOpen);
  EXPECT_FALSE(scratch_.Exists("OTHER.TXT"));
}

// Names opened over and over, more of them than the program keeps the full
// names of, with text and record channels alternating on the one channel
// number: every open reaches the file of its own name, from its start, and
// a name the rules refuse is refused every time.
TEST_F(FilesTest, OpensOverAndOverReachTheirOwnFiles) {
  constexpr int kNames = 100;
  const auto content = [](int n) { return "file " + std::to_string(n) + "\r\n"; };
  for (int n = 0; n < kNames; ++n) scratch_.Write("F" + std::to_string(n) + ".TXT", content(n));
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < kNames; ++n) {
      const std::string name = "f" + std::to_string(n) + ".txt";
      if (n % 2 == 0) {
        OpenTextFile(name, 1, kInput);
        EXPECT_EQ(ReadLine(1), "file " + std::to_string(n)) << name << ", round " << round;
      } else {
        OpenRecordFile(name, 1, 4);
        std::array<std::uint8_t, 4> bytes{};
        ReadRecord(1, 2, bytes);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content(n).substr(4, 4)) << name;
        EXPECT_EQ(FileLength(1), static_cast<std::int32_t>(content(n).size())) << name;
      }
      CloseChannel(1);
    }
    EXPECT_EQ(ErrorOf([] { OpenTextFile("BAD*.TXT", 1, kInput); }), kBadFileName) << round;
  }
}

TEST_F(FilesTest, MissingFilesAreCreatedExceptForInput) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  OpenTextFile("APP.TXT", 2, kAppend);
  OpenRecordFile("REC.DAT", 3, 10);
  CloseAllChannels();
  EXPECT_EQ(Entries(), (std::set<std::string>{"APP.TXT", "OUT.TXT", "REC.DAT"}));
  EXPECT_EQ(scratch_.Read("REC.DAT"), "");
}

// An open that waits (for the other end of a FIFO, say) never returns: the
// opens run in a child that an alarm ends. The devices are nodes in the
// scratch directory, which is the child's root when it runs as root: no
// fault of the lookup can make a file in the host's /dev.
TEST_F(FilesTest, NonRegularFilesAreRefusedWithoutBlocking) {
  fs::create_directory(scratch_ / "SUBDIR");
  ASSERT_EQ(mkfifo((scratch_ / "FIFO").c_str(), 0666), 0);
  fs::create_directory(scratch_ / "dev");
  const bool devices = geteuid() == 0 &&
                       mknod((scratch_ / "dev/full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 &&
                       mknod((scratch_ / "dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  testing::WithinDeadline(5, "an open did not return", [&] {
    std::vector<const char*> names = {"SUBDIR", "FIFO"};
    if (devices && chroot(scratch_.path().c_str()) == 0 && chdir("/") == 0) {
      names.insert(names.end(), {"C:\\DEV\\FULL", "/dev/null"});
    }
    for (const char* name : names) {
      EXPECT_EQ(ErrorOf([&] { OpenTextFile(name, 1, kInput); }), kPathFileAccessError) << name;
      EXPECT_EQ(ErrorOf([&] { OpenTextFile(name, 1, kOutput); }), kPathFileAccessError) << name;
      EXPECT_EQ(ErrorOf([&] { OpenTextFile(name, 1, kAppend); }), kPathFileAccessError) << name;
      EXPECT_EQ(ErrorOf([&] { OpenRecordFile(name, 1, 10); }), kPathFileAccessError) << name;
    }
  });
}

TEST_F(FilesTest, ANameInAnotherCaseIsTheSameFile) {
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
  EXPECT_TRUE(scratch_.Exists("corvtext.s"));
}

// An open that would create the file, meeting a missing directory: a link
// that leads into one, or a current directory that is gone. An input open
// of the link finds no file.
TEST_F(FilesTest, ACreatingOpenThatMeetsAMissingDirectory) {
  OpenScratchToEveryone();
  ASSERT_EQ(symlink("NODIR/CORVTEXT.DOC", (scratch_ / "CORVTEXT.DOC").c_str()), 0);
  ASSERT_EQ(symlink("NODIR/MAILNDX.E", (scratch_ / "MAILNDX.E").c_str()), 0);
  struct Case { const char* what; bool gone; std::function<void()> open; int error; };
  const std::vector<Case> cases = {
      {"output through the link", false, [] { OpenTextFile("corvtext.doc", 1, kOutput); }, kPathNotFound},
      {"append through the link", false, [] { OpenTextFile("CORVTEXT.DOC", 1, kAppend); }, kPathNotFound},
      {"record through the link", false, [] { OpenRecordFile("MAILNDX.E", 1, 27); }, kPathNotFound},
      {"input through the link", false, [] { OpenTextFile("CORVTEXT.DOC", 1, kInput); }, kFileNotFound},
      {"output in a deleted directory", true, [] { OpenTextFile("CORVTEXT.DOC", 1, kOutput); }, kPathNotFound},
      {"record in a deleted directory", true, [] { OpenRecordFile("MAILNDX.A", 1, 27); }, kPathNotFound},
      {"input in a deleted directory", true, [] { OpenTextFile("README.TXT", 1, kInput); }, kPathNotFound},
  };
  for (const Case& c : cases) {
    const fs::path gone = scratch_ / "GONE";
    EXPECT_EQ(ErrorInChild([&] {
                if (c.gone) {
                  fs::create_directory(gone);
                  fs::current_path(gone);
                  fs::remove(gone);
                }
                c.open();
              }),
              c.error)
        << c.what;
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"CORVTEXT.DOC", "MAILNDX.E"}));
}

// ---- Looking up names ----------------------------------------------------------------

// Sets the scratch directory's modification time `seconds` from now: in the
// past, its listing is trusted; in the future, never.
void SetDirectoryTime(const fs::path& directory, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
}

// The spelling given costs one open and no directory read, and nothing is
// looked at before it (the one status asked is the opened file's own); the
// upper-case spelling no directory read either; another case one reading of
// the directory, and for the next open while the directory stays as it is
// no reading and one open.
TEST_F(FilesTest, OpensLookUpNamesWithoutReadingTheDirectoryAgain) {
  const WatchedWhateverItsSize watched;
  scratch_.Write("MAILNDX.A", "upper");
  scratch_.Write("mailndx.b", "lower");
  SetDirectoryTime(scratch_.path(), -3600);
  struct Case { const char* typed; const char* host; bool record; int readsFirst; };
  for (const Case& c : {Case{"MAILNDX.A", "MAILNDX.A", true, 0}, Case{"MAILNDX.A", "MAILNDX.A", false, 0},
                        Case{"mailndx.a", "MAILNDX.A", true, 0}, Case{"MailNdx.A", "MAILNDX.A", false, 0},
                        Case{"MAILNDX.B", "mailndx.b", true, 1}, Case{"MailNdx.B", "mailndx.b", false, 1}}) {
    struct stat host;
    ASSERT_EQ(stat((scratch_ / c.host).c_str(), &host), 0);
    for (int round = 0; round < 2; ++round) {
      const auto opens = hostio::CallCount(Call::kOpen);
      const auto reads = hostio::CallCount(Call::kDirectory);
      const auto stats = hostio::CallCount(Call::kStat);
      if (c.record) {
        OpenRecordFile(c.typed, 1, 27);
      } else {
        OpenTextFile(c.typed, 1, kInput);
      }
      EXPECT_EQ(ChannelIdentity(1), (FileIdentity{host.st_dev, host.st_ino})) << c.typed;
      if (std::string(c.typed) == c.host) {
        EXPECT_EQ(hostio::CallCount(Call::kOpen) - opens, 1u) << c.typed;
        EXPECT_EQ(hostio::CallCount(Call::kStat) - stats, 1u) << c.typed;
      }
      // Once the directory is listed, another case is one open too: the
      // kept listing's spelling is tried first.
      if (round == 1 && c.readsFirst == 1) {
        EXPECT_EQ(hostio::CallCount(Call::kOpen) - opens, 1u) << c.typed << " round " << round;
      }
      const bool read = hostio::CallCount(Call::kDirectory) > reads;
      EXPECT_EQ(read, round == 0 && c.readsFirst == 1) << c.typed << " round " << round;
      CloseChannel(1);
    }
    CloseAllChannels();  // the end of a run forgets every listing
  }
}

// A listing kept from before a change that the directory's time does not
// show (another program within the same tick) never hides a file: a name it
// lacks, or one that has gone, is looked for in the directory as it is now,
// and no twin is created in another case.
TEST_F(FilesTest, AKeptListingNeverHidesAFile) {
  const WatchedWhateverItsSize watched;
  scratch_.Write("mailndx.a", "a");
  SetDirectoryTime(scratch_.path(), -3600);
  struct stat before;
  ASSERT_EQ(stat(scratch_.path().c_str(), &before), 0);
  OpenRecordFile("MAILNDX.A", 1, 27);  // reads and keeps the listing
  CloseChannel(1);

  scratch_.Write("mailndx.b", "b");
  fs::rename(scratch_ / "mailndx.a", scratch_ / "Mailndx.A");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, scratch_.path().c_str(), times, 0), 0);

  OpenRecordFile("MAILNDX.B", 1, 27);
  OpenRecordFile("MAILNDX.A", 2, 27);
  std::array<std::uint8_t, 1> byte{};
  ReadRecord(1, 1, byte);
  EXPECT_EQ(byte[0], 'b');
  ReadRecord(2, 1, byte);
  EXPECT_EQ(byte[0], 'a');
  EXPECT_EQ(Entries(), (std::set<std::string>{"Mailndx.A", "mailndx.b"}));
}

// Where no watch on the directory can be had, no listing is kept: every
// lookup reads the directory again, and still no twin is made.
TEST_F(FilesTest, WithoutAWatchEveryLookupReadsTheDirectory) {
  const WatchedWhateverItsSize watched;
  scratch_.Write("mailndx.a", "a");
  hostio::PlanFault(Call::kWatch, 1, ENOSYS, true);
  for (int round = 0; round < 2; ++round) {
    const auto reads = hostio::CallCount(Call::kDirectory);
    OpenRecordFile("MAILNDX.A", 1, 27);
    CloseChannel(1);
    OpenRecordFile("MAILNDX.B", 1, 27);
    CloseChannel(1);
    EXPECT_GE(hostio::CallCount(Call::kDirectory) - reads, 2u) << round;
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"MAILNDX.B", "mailndx.a"}));
}

// Another program's file, made at any moment while the program creates
// one of its own beside it and then looks for the other's name, is found:
// before the program looks at the directory, between that look and its
// create, right after the create, or between the lookup and the create of
// the second name. The directory's time is set back each time, as a file
// system whose clock ticks coarsely would leave it. Their file is opened,
// none is made in another case, and its bytes stay theirs. (Once the
// program's own file is there, the other program opens that one.)
namespace another_program {
int countdown = 0;
bool foundOurs = false;
timespec listedTimes[2];
void MakesItsFile() {
  if (countdown <= 0 || --countdown > 0) return;
  if (::access("MAILNDX.Z", F_OK) == 0) {
    foundOurs = true;
    return;
  }
  const int fd = ::open("mailndx.z", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, "theirs", 6);
    ::close(fd);
  }
  ::utimensat(AT_FDCWD, ".", listedTimes, 0);
}
}  // namespace another_program

// Both with a watch and a kept listing, and in a small directory that
// keeps none and sets no watch (read at each lookup that needs it).
TEST_F(FilesTest, AnotherProgramsFileMadeAtAnyMomentIsFound) {
  const WatchedWhateverItsSize restored;  // and set for each below
  scratch_.Write("mailndx.a", "a");
  const auto makeBoth = [] {
    OpenRecordFile("MAILNDX.A", 1, 27);  // reads the listing
    CloseChannel(1);
    OpenRecordFile("MAILNDX.Y", 1, 27);
    WriteRecord(1, 1, Bytes(std::string(27, 'y')));
    CloseChannel(1);
    OpenRecordFile("MAILNDX.Z", 2, 6);
    WriteRecord(2, 2, Bytes("ours!!"));
    CloseChannel(2);
  };
  // The calls the whole course makes, when nobody else is at work.
  const auto calls = [] {
    std::uint64_t total = 0;
    for (int kind = 0; kind < hostio::kCallKinds; ++kind) total += hostio::CallCount(static_cast<Call>(kind));
    return total;
  };
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "small, not watched");
    SetWatchFromBytes(watched ? 0 : kWatchFromBytes);
    for (const char* name : {"MAILNDX.Y", "MAILNDX.Z", "mailndx.z"}) fs::remove(scratch_ / name);
    const auto start = calls();
    const auto watches = hostio::CallCount(Call::kWatch);
    makeBoth();
    const auto course = calls() - start;
    EXPECT_EQ(hostio::CallCount(Call::kWatch) > watches, watched);
    CloseAllChannels();
    ASSERT_GT(course, 10u);

    struct stat listed;
    ASSERT_EQ(stat(scratch_.path().c_str(), &listed), 0);
    another_program::listedTimes[0] = listed.st_atim;
    another_program::listedTimes[1] = listed.st_mtim;
    for (std::uint64_t moment = 1; moment <= course; ++moment) {
      SCOPED_TRACE("their file made before call " + std::to_string(moment));
      for (const char* name : {"MAILNDX.Y", "MAILNDX.Z", "mailndx.z"}) fs::remove(scratch_ / name);
      another_program::countdown = static_cast<int>(moment);
      another_program::foundOurs = false;
      hostio::SetBetweenCalls(another_program::MakesItsFile);
      const int error = ErrorOf(makeBoth);
      hostio::SetBetweenCalls(nullptr);
      ErrorOf([] { CloseAllChannels(); });
      EXPECT_EQ(error, 0);
      EXPECT_EQ(another_program::countdown, 0);
      if (another_program::foundOurs) {
        EXPECT_EQ(Entries(), (std::set<std::string>{"MAILNDX.Y", "MAILNDX.Z", "mailndx.a"}));
        continue;
      }
      EXPECT_EQ(Entries(), (std::set<std::string>{"MAILNDX.Y", "mailndx.a", "mailndx.z"}));
      EXPECT_EQ(scratch_.Read("mailndx.z"), "theirsours!!");
    }
  }
}

// On a file system whose clock ticks coarsely (ramfs, 4 ms), another
// program's file made right after the program's own create, within the
// same tick, is found by the next lookup: no twin in any round. Root only,
// in a mount namespace of the test's own, where a ramfs is put over the
// scratch directory.
TEST_F(FilesTest, OnACoarseClockAFileMadeInTheSameTickIsFound) {
  const WatchedWhateverItsSize watched;
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a file system of its own";
  constexpr int kNoRamfs = 77;
  const fs::path scratch = scratch_.path();
  const testing::ChildEnd end = testing::InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", scratch.c_str(), "ramfs", 0, nullptr) != 0 || chdir(scratch.c_str()) != 0) {
      return kNoRamfs;
    }
    int twins = 0;
    for (int round = 0; round < 40; ++round) {
      const FileLayerScope layer;
      for (const char* name : {"MAILNDX.Y", "MAILNDX.Z", "mailndx.z"}) ::unlink(name);
      ::usleep(10'000);  // the tick of those changes is over: the reading is kept
      const int error = ErrorOf([] {
        OpenRecordFile("MAILNDX.Y", 1, 27);  // a reading, then the create
        const int fd = ::open("mailndx.z", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        OpenRecordFile("MAILNDX.Z", 2, 27);
        CloseAllChannels();
      });
      if (error != 0) return 100 + error;
      if (::access("MAILNDX.Z", F_OK) == 0) ++twins;
    }
    return twins;
  });
  if (end.status == kNoRamfs) GTEST_SKIP() << "no ramfs can be mounted here";
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.status, 0) << "twins made in 40 rounds (or 100 + the error of a stop)";
}

// Beside many other files, a first run that creates its files one after
// another (ACCOUNT.NUM, then the index files in the order members come)
// reads the directory once: each create keeps the listing current instead
// of dropping it. The files come out under the names given, no twin beside
// the other files' lower-case spellings.
TEST_F(FilesTest, CreatesBesideManyOtherFilesReadTheDirectoryOnce) {
  constexpr int kOthers = 10000;
  char name[16];
  for (int k = 1; k <= kOthers; ++k) {
    std::snprintf(name, sizeof name, "m%07d.txt", k);
    const hostio::UniqueFd fd(::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  }
  scratch_.Write("Mailndx.Old", "mixed case");
  scratch_.Write("MAILLIST.DAT", std::string(160, 'm'));
  SetDirectoryTime(scratch_.path(), -3600);
  const auto before = hostio::CallCount(Call::kDirectory);
  ASSERT_EQ(hostio::ListDirectory(AT_FDCWD, [](std::string_view, unsigned char) {}), 0);
  const auto oneReading = hostio::CallCount(Call::kDirectory) - before;

  const auto reads = hostio::CallCount(Call::kDirectory);
  OpenRecordFile("MAILLIST.DAT", 1, 160);
  OpenTextFile("ACCOUNT.NUM", 2, kOutput);
  WriteNumber(2, 1);
  CloseChannel(2);
  const std::string letters = "MCAZMBQCYAXJDEFGHIKLNOPRSTUVWZ";
  for (const char letter : letters) {
    const std::string index = std::string("MAILNDX.") + letter;
    OpenRecordFile(index, 2, 27);
    WriteRecord(2, FileLength(2) / 27 + 1, Bytes(std::string(27, letter)));
    CloseChannel(2);
  }
  OpenRecordFile("mailndx.old", 2, 27);  // an existing mixed-case name
  CloseAllChannels();
  EXPECT_EQ(hostio::CallCount(Call::kDirectory) - reads, oneReading);

  const std::set<std::string> entries = Entries();
  EXPECT_EQ(entries.size(), kOthers + 29u);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    EXPECT_EQ(entries.count(std::string("MAILNDX.") + letter), 1u) << letter;
  }
  EXPECT_EQ(scratch_.Read("MAILNDX.M"), std::string(54, 'M'));
  EXPECT_EQ(scratch_.Read("ACCOUNT.NUM"), " 1 \r\n");
}

// The program's own creates, renames and deletes keep the listing right:
// after each change the lookups are answered by the listing it kept current
// (no directory read), and rightly again where the directory's time does
// not move with the change (a file system that counts in coarse steps;
// here the time is set back after each change). A file created is found in
// another case, not made a second time; a file renamed is found under its
// new name and no longer under its old one; a file deleted is gone, and
// made anew when asked for.
TEST_F(FilesTest, OwnChangesKeepTheListingRightWhenTheTimeDoesNotMove) {
  const WatchedWhateverItsSize watched;
  scratch_.Write("mailndx.a", "a");
  SetDirectoryTime(scratch_.path(), -3600);
  struct stat listed;
  ASSERT_EQ(stat(scratch_.path().c_str(), &listed), 0);
  const auto contentOf = [](const char* typed) {
    OpenRecordFile(typed, 9, 1);
    std::array<std::uint8_t, 1> byte{};
    ReadRecord(9, 1, byte);
    CloseChannel(9);
    return static_cast<char>(byte[0]);
  };
  const auto afterChange = [&](const char* change, const std::function<void()>& lookups) {
    SCOPED_TRACE(change);
    const auto reads = hostio::CallCount(Call::kDirectory);
    lookups();
    EXPECT_EQ(hostio::CallCount(Call::kDirectory), reads);
    const struct timespec times[2] = {listed.st_atim, listed.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, scratch_.path().c_str(), times, 0), 0);
    lookups();
  };
  OpenRecordFile("MAILNDX.A", 1, 1);  // reads and keeps the listing
  CloseChannel(1);

  OpenRecordFile("MAILNDX.B", 1, 1);
  WriteRecord(1, 1, Bytes("b"));
  CloseChannel(1);
  afterChange("create", [&] {
    EXPECT_EQ(contentOf("mailndx.b"), 'b');
    EXPECT_EQ(Entries(), (std::set<std::string>{"MAILNDX.B", "mailndx.a"}));
  });

  RenameFile("mailndx.b", "Other.Dat");
  afterChange("rename", [&] {
    EXPECT_EQ(contentOf("OTHER.DAT"), 'b');
    EXPECT_EQ(ErrorOf([] { OpenTextFile("MAILNDX.B", 1, kInput); }), kFileNotFound);
  });

  DeleteFile("MAILNDX.A");
  afterChange("delete", [&] {
    EXPECT_EQ(ErrorOf([] { OpenTextFile("mailndx.a", 1, kInput); }), kFileNotFound);
  });

  OpenRecordFile("mailndx.A", 1, 1);  // made anew, empty
  CloseChannel(1);
  afterChange("create again", [&] {
    EXPECT_EQ(contentOf("MAILNDX.A"), '\0');
    EXPECT_EQ(contentOf("other.dat"), 'b');
    EXPECT_EQ(Entries(), (std::set<std::string>{"Other.Dat", "mailndx.A"}));
  });
}

// ---- The same file on two channels -------------------------------------------------

TEST_F(FilesTest, TwoOpeningsShareOnlyInputsAndRecords) {
  scratch_.Write("SHARED.TXT", "one\r\ntwo\r\n");
  OpenTextFile("SHARED.TXT", 1, kInput);
  OpenTextFile("shared.txt", 2, kInput);  // the same full name, each its own position
  EXPECT_EQ(ReadLine(1), "one");
  EXPECT_EQ(ReadLine(2), "one");
  OpenRecordFile("SHARED.TXT", 3, 5);
  EXPECT_EQ(ErrorOf([] { OpenTextFile("SHARED.TXT", 4, kOutput); }), kFileAlreadyOpen);
  EXPECT_EQ(ErrorOf([] { OpenTextFile("SHARED.TXT", 4, kAppend); }), kFileAlreadyOpen);
  CloseAllChannels();
  EXPECT_EQ(scratch_.Read("SHARED.TXT"), "one\r\ntwo\r\n");  // the refused output emptied nothing

  OpenTextFile("SHARED.TXT", 1, kAppend);
  EXPECT_EQ(ErrorOf([] { OpenTextFile("SHARED.TXT", 2, kInput); }), kFileAlreadyOpen);
  EXPECT_EQ(ErrorOf([] { OpenRecordFile("SHARED.TXT", 2, 5); }), kFileAlreadyOpen);
}

TEST_F(FilesTest, ASecondOpeningTakesNoSecondLockAndKeepsTheFirst) {
  scratch_.Write("MAILLIST.DAT", std::string(320, 'm'));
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

// A process that looks at the program's descriptors (lsof, fuser, through
// /proc/<pid>/fd) holds the open file of one for a moment, so that the
// program's close is not the last. Here a duplicate of the channel's
// descriptor holds it: once the channel is closed no lock is left, and the
// next open of the file (the index stage opens a letter file once per
// member) is not refused by the program's own old lock.
TEST_F(FilesTest, AClosedChannelLeavesNoLockBehindWhileItsFileIsStillHeld) {
  OpenRecordFile("MAILNDX.A", 11, 27);
  int channelFd = -1;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == scratch_ / "MAILNDX.A") {
      channelFd = std::stoi(entry.path().filename().string());
    }
  }
  ASSERT_GE(channelFd, 0) << "no descriptor of MAILNDX.A";
  const hostio::UniqueFd look(::dup(channelFd));
  CloseChannel(11);
  EXPECT_TRUE(OtherProcessCanLock(scratch_ / "MAILNDX.A", LOCK_EX));
  EXPECT_EQ(ErrorOf([] { OpenRecordFile("MAILNDX.A", 11, 27); }), 0);
}

// ---- Sharing --------------------------------------------------------------------------

TEST_F(FilesTest, ALockHeldByAnotherProcessRefusesTheOpen) {
  scratch_.Write("MAILLIST.DAT", std::string(160, 'm'));
  {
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
    EXPECT_EQ(ErrorOf([] { OpenRecordFile("MAILLIST.DAT", 3, 160, 0x0304); }), kPermissionDenied);
  }
}

// A POSIX record lock that another program holds on the file (fcntl, lockf,
// an open-file-description lock) counts as its flock lock would: any one
// keeps out an open that locks the file exclusively, and a write lock also
// one that shares it with readers and writers.
TEST_F(FilesTest, ARecordLockHeldByAnotherProcessRefusesTheOpenAsAFlockDoes) {
  scratch_.Write("MAILLIST.DAT", std::string(160, 'm'));
  struct Case { const char* what; int lock; bool sharedOpens; };
  for (const Case& c : {Case{"lockf", testing::kLockfLock, false},
                        Case{"a read lock of fcntl", testing::kFcntlReadLock, true},
                        Case{"an OFD read lock", testing::kOfdReadLock, true},
                        Case{"an OFD write lock", testing::kOfdWriteLock, false}}) {
    LockInOtherProcess other(scratch_ / "MAILLIST.DAT", c.lock);
    ASSERT_TRUE(other.held()) << c.what;
    EXPECT_EQ(ErrorOf([] { OpenRecordFile("MAILLIST.DAT", 2, 160); }), kPermissionDenied) << c.what;
    EXPECT_EQ(ErrorOf([] { OpenTextFile("MAILLIST.DAT", 2, kInput); }), kPermissionDenied) << c.what;
    EXPECT_EQ(ErrorOf([] { OpenTextFile("MAILLIST.DAT", 2, kOutput); }), kPermissionDenied) << c.what;
    EXPECT_EQ(ErrorOf([] { OpenRecordFile("MAILLIST.DAT", 2, 160, 0x4304); }),
              c.sharedOpens ? 0 : kPermissionDenied)
        << c.what;
    CloseAllChannels();
  }
  EXPECT_EQ(scratch_.Read("MAILLIST.DAT"), std::string(160, 'm'));  // output emptied nothing
}

TEST_F(FilesTest, SharingModesKeepOthersOut) {
  scratch_.Write("FILE.DAT", "x");
  struct Case { std::uint16_t options; bool othersMayShare; };
  for (const Case& c : {Case{0x0004, false}, Case{0x1004, false}, Case{0x2004, true},
                        Case{0x3004, true}, Case{0x4304, true}}) {
    OpenRecordFile("FILE.DAT", 1, 1, c.options);
    EXPECT_EQ(OtherProcessCanLock(scratch_ / "FILE.DAT", LOCK_SH), c.othersMayShare) << c.options;
    EXPECT_FALSE(OtherProcessCanLock(scratch_ / "FILE.DAT", LOCK_EX)) << c.options;
    CloseChannel(1);
  }
  OpenTextFile("FILE.DAT", 1, kInput);
  EXPECT_FALSE(OtherProcessCanLock(scratch_ / "FILE.DAT", LOCK_SH));
}

// ---- Record files ----------------------------------------------------------------------

TEST_F(FilesTest, RecordsBeyondTheEndReadAsZeros) {
  scratch_.Write("FOUR.DAT", std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c') +
                                 std::string(10, 'd'));
  OpenRecordFile("FOUR.DAT", 1, 10);
  std::array<std::uint8_t, 10> buffer;
  buffer.fill(0xEE);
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
  WriteRecord(1, 3, std::span(record).first(10));  // beyond the end: the file grows
  EXPECT_EQ(FileLength(1), 330);
  record.fill('y');
  WriteRecord(1, 1, std::span(record).first(5));  // a short buffer leaves the rest
  EXPECT_EQ(scratch_.Read("NEW.DAT").substr(0, 7), "yyyyyxx");
}

TEST_F(FilesTest, FileLengthIsTheByteCount) {
  scratch_.Write("MAILLIST.DAT", std::string(4001, 'm'));
  OpenRecordFile("MAILLIST.DAT", 2, 160, 0x4304);
  EXPECT_EQ(FileLength(2), 4001);
  EXPECT_EQ(FileLength(2) / 160, 25);
}

// A record file that one channel alone holds under an exclusive lock has
// its length known without asking the host; one that others may write
// (shared), or that two channels hold, is asked each time.
TEST_F(FilesTest, FileLengthOfARecordFileFollowsEveryWrite) {
  scratch_.Write("INDEX.DAT", std::string(54, 'i'));
  std::array<std::uint8_t, 27> entry;
  entry.fill('e');
  OpenRecordFile("INDEX.DAT", 1, 27);
  const auto seeks = hostio::CallCount(Call::kSeek);
  const auto stats = hostio::CallCount(Call::kStat);
  EXPECT_EQ(FileLength(1), 54);
  WriteRecord(1, 3, entry);
  EXPECT_EQ(FileLength(1), 81);
  WriteRecord(1, 1, entry);
  EXPECT_EQ(FileLength(1), 81);
  WriteRecord(1, 5, std::span(entry).first(10));
  EXPECT_EQ(FileLength(1), 118);
  EXPECT_EQ(hostio::CallCount(Call::kSeek) - seeks, 0u);
  EXPECT_EQ(hostio::CallCount(Call::kStat) - stats, 0u);

  OpenRecordFile("INDEX.DAT", 2, 27);
  WriteRecord(2, 6, entry);
  EXPECT_EQ(FileLength(1), 162);
  EXPECT_EQ(FileLength(2), 162);
  CloseAllChannels();
  EXPECT_EQ(fs::file_size(scratch_ / "INDEX.DAT"), 162u);

  OpenRecordFile("INDEX.DAT", 1, 27, 0x4304);
  EXPECT_EQ(FileLength(1), 162);
  const int other = open((scratch_ / "INDEX.DAT").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(other, "0123456789", 10), 10);
  close(other);
  EXPECT_EQ(FileLength(1), 172);
}

TEST_F(FilesTest, OneRequestPerRecord) {
  scratch_.Write("REC.DAT", std::string(1600, 'r'));
  OpenRecordFile("REC.DAT", 1, 160);
  std::array<std::uint8_t, 160> record;
  const auto reads = hostio::CallCount(Call::kPread);
  const auto writes = hostio::CallCount(Call::kPwrite);
  for (int n = 1; n <= 10; ++n) {
    ReadRecord(1, n, record);
    WriteRecord(1, n, record);
  }
  EXPECT_EQ(hostio::CallCount(Call::kPread) - reads, 10u);
  EXPECT_EQ(hostio::CallCount(Call::kPwrite) - writes, 10u);
}

// ---- Host refusals, seen by an unprivileged process ---------------------------------

TEST_F(FilesTest, ReadOnlyFilesAndDirectories) {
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
      // Its locks cannot be tested, nor its backup read.
      {"rename of a file that may not be read", [] { RenameFile("WO.DAT", "WO.BAK"); },
       kPathFileAccessError},
      {"missing directory", [] { OpenTextFile("NONE\\NEW.TXT", 1, kOutput); }, kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorInChild(c.call, /*unprivileged=*/true), c.error) << c.what;
  }
  EXPECT_EQ(scratch_.Read("RO.TXT"), "read only\r\n");
}

// ---- Faults at the system boundary -------------------------------------------------

TEST_F(FilesTest, AFailedCloseIsRaisedAndFreesTheChannel) {
  OpenTextFile("OUT.TXT", 1, kOutput);
  WriteLine(1, "lost");
  hostio::PlanFault(Call::kWrite, 1, ENOSPC);
  EXPECT_EQ(ErrorOf([] { CloseChannel(1); }), kDiskFull);
  EXPECT_EQ(ErrorOf([] { WriteLine(1, "x"); }), kBadFileNameOrNumber);
  CloseChannel(1);  // not open: ignored

  OpenRecordFile("REC.DAT", 1, 10);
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
  WriteRecord(1, 2, record);
  EXPECT_EQ(ErrorOf([&] { ReadRecord(1, 1, record); }), kPathFileAccessError);
  CloseChannel(1);

  struct Case { Call call; int error; bool persistent; std::function<void()> open; int number; };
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

}  // namespace
}  // namespace corvane
