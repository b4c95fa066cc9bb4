/*
 * Tests simulated runs in two ways. The SimulationTest cases prepare a scratch directory, run file
 * operations inside a SimulatedLayerScope and check what the view reports, several of them against
 * a snapshot of the host taken before and after. The HostCase table instead makes one call twice
 * in separate child processes, first in a view and then on the host, and wants the same answer
 * from both. The simulated call has to come first, since the real one may change the very state
 * that the comparison starts from.
 */
#include "common/files/simulation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/fs.h>
#include <malloc.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/files/hostio.h"
#include "common/testing/files_fixture.h"
#include "common/testing/locks.h"
#include "common/testing/nobody.h"

namespace corvane {
namespace {

using files_test::FilesTest;
using testing::ErrorOf;

// Everything of the scratch directory a run could change: names, kinds,
// modes, owners, sizes, contents, times.
std::map<std::string, std::string> HostState(const std::filesystem::path& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    // lstat describes a symbolic link itself, not what it points to, so a link made, replaced or
    // left without a target still shows in the snapshot. An entry that cannot be looked at is left
    // out.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    // The access time of a directory or a link moves when it is read, by
    // this listing too.
    const bool read = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
    // The link count is among the facts so that a hard link made to a file shows at the file too.
    // The numbers are joined without padding, which is enough for text that is only compared with
    // another snapshot made here.
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_nlink) + " " +
                        (read ? std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec) : "") +
                        " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    // Only regular files are opened. Opening a FIFO here could wait for a writer, or let a waiting
    // one in.
    if (S_ISREG(st.st_mode)) {
      // O_NOATIME keeps the snapshot from moving the access time that it records. Without it,
      // reading the contents for the first snapshot could change the time found by the second, and
      // an untouched host would look changed.
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOATIME);
      std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
      }
      // A hash stands in for the contents to keep the map small. std::hash need only agree with
      // itself within one run of a program, so two snapshots may be compared only in the process
      // that took them both.
      facts += " " + std::to_string(std::hash<std::string>{}(bytes));
    }
    state[entry.path().lexically_relative(dir).string()] = facts;
  }
  return state;
}

std::string ViewText(const SimulatedLayerScope& view, const std::string& name) {
  std::string text;
  const bool found = view.ReadViewFile(name, [&](std::span<const std::uint8_t> piece) {
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  return found ? text : "<none>";
}

// Turns each change into one line such as "created node1.BAK". The table of words is indexed by
// the value of ViewChange::Kind, so its order must follow the enum's.
std::vector<std::string> Described(const std::vector<ViewChange>& changes) {
  std::vector<std::string> out;
  for (const ViewChange& change : changes) {
    static const char* const kKinds[] = {"created ", "changed ", "deleted "};
    out.push_back(kKinds[change.kind] + change.hostName);
  }
  return out;
}

// Makes the access time of `name` old, so that a read on relatime would
// move it.
void AgeAccessTime(const std::filesystem::path& path) {
  // Second 1000000 lies in January 1970, well before any modification time the test files get, and
  // relatime updates an access time older than the modification time. UTIME_OMIT leaves the
  // modification time alone.
  const timespec times[2] = {{1000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class SimulationTest : public FilesTest {};

// Follows the usual backup and rewrite: the old file is renamed, then read from its new name while
// a new file is written under the old one. The program's spelling differs from the host's in case,
// so the lookup that ignores case is tested on the way.
TEST_F(SimulationTest, ARewriteInPlaceChangesOnlyTheView) {
  scratch_.Write("node1.cfg", "old one\r\nold two\r\n");
  ::chmod((scratch_ / "node1.cfg").c_str(), 0640);
  AgeAccessTime(scratch_ / "node1.cfg");
  const auto before = HostState(scratch_.path());
  {
    SimulatedLayerScope view;
    RenameFile("NODE1.CFG", "node1.BAK");
    OpenTextFile("node1.BAK", 1, kInput);
    OpenTextFile("NODE1.CFG", 2, kOutput);
    while (!AtEnd(1)) WriteLine(2, "new " + ReadLine(1));
    CloseAllChannels();
    EXPECT_EQ(ViewText(view, "node1.cfg"), "new old one\r\nnew old two\r\n");
    EXPECT_EQ(ViewText(view, "node1.BAK"), "old one\r\nold two\r\n");
    // ReadViewFile wants the host's exact spelling. That NODE1.CFG is not found shows that the new
    // file took over the old name node1.cfg, and that no second name was made beside it.
    EXPECT_EQ(ViewText(view, "NODE1.CFG"), "<none>");
    // The rename removes node1.cfg and the open for output makes it again, so against the host it
    // counts as changed, not as deleted or created. It comes first because the list keeps the
    // order in which names were first changed.
    EXPECT_EQ(Described(view.Changes()),
              (std::vector<std::string>{"changed node1.cfg", "created node1.BAK"}));
    // The rewritten file keeps its mode, in the view too.
    const std::optional<FoundFile> found = LookUpFile("NODE1.CFG");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mode & 07777, 0640u);
    EXPECT_EQ(found->hostName, "node1.cfg");
    EXPECT_GT(view.BytesAllocated(), 0);
  }
  EXPECT_EQ(HostState(scratch_.path()), before);
}

// Record n starts at byte (n - 1) * 160 and the host file holds three records, 480 bytes. Writing
// record 5 covers bytes 640 to 799, so the length becomes 800 and record 4, bytes 480 to 639, is a
// gap that was never written. Record 1 must still come from the host's bytes.
TEST_F(SimulationTest, RecordsWrittenInPlaceReadBackOverTheHostsBytes) {
  std::string members(160 * 3, 'm');
  scratch_.Write("MAILLIST.DAT", members);
  const auto before = HostState(scratch_.path());
  {
    SimulatedLayerScope view;
    OpenRecordFile("MAILLIST.DAT", 2, 160, 0x4304);
    const std::string record(160, 'x');
    WriteRecord(2, 2, files_test::Bytes(record));
    WriteRecord(2, 5, files_test::Bytes(record));
    EXPECT_EQ(FileLength(2), 160 * 5);
    std::vector<std::uint8_t> buffer(160);
    ReadRecord(2, 1, buffer);
    EXPECT_EQ(files_test::Text(buffer), std::string(160, 'm'));
    ReadRecord(2, 2, buffer);
    EXPECT_EQ(files_test::Text(buffer), record);
    ReadRecord(2, 4, buffer);  // never written: zero bytes in the view
    EXPECT_EQ(files_test::Text(buffer), std::string(160, '\0'));
    CloseAllChannels();
    EXPECT_EQ(Described(view.Changes()), (std::vector<std::string>{"changed MAILLIST.DAT"}));
  }
  EXPECT_EQ(HostState(scratch_.path()), before);
}

TEST_F(SimulationTest, DeletesAndCreatesShowInLookupsAndListings) {
  scratch_.Write("MAILNDX.A", "a");
  scratch_.Write("MAILNDX.B", "b");
  const auto before = HostState(scratch_.path());
  {
    SimulatedLayerScope view;
    DeleteFile("MAILNDX.*");
    EXPECT_EQ(ErrorOf([] { OpenTextFile("mailndx.a", 1, kInput); }), kFileNotFound);
    // Both names would match this pattern on the host. Finding none shows that the view's listing
    // leaves out what was deleted, as a lookup by name does.
    EXPECT_EQ(ErrorOf([] { DeleteFile("MAILNDX.?"); }), kFileNotFound);
    // Made and deleted in the view: no change of the host's.
    OpenTextFile("TEMP.TXT", 1, kOutput);
    CloseChannel(1);
    DeleteFile("TEMP.TXT");
    OpenTextFile("Mailndx.c", 1, kOutput);
    WriteLine(1, "c");
    CloseAllChannels();
    // A lookup ignoring case finds the created name.
    const std::optional<FoundFile> found = LookUpFile("MAILNDX.C");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hostName, "Mailndx.c");
    // The letter and the CR LF that WriteLine adds make three bytes.
    EXPECT_EQ(found->size, 3);
    EXPECT_EQ(Described(view.Changes()),
              (std::vector<std::string>{"deleted MAILNDX.A", "deleted MAILNDX.B", "created Mailndx.c"}));
  }
  EXPECT_EQ(HostState(scratch_.path()), before);
}

TEST_F(SimulationTest, TheViewOutlivesTheRunAndTwoScopesAreIndependent) {
  scratch_.Write("SCRIPTS.DAT", "1,2\r\n");
  {
    SimulatedLayerScope view;
    RenameFile("SCRIPTS.DAT", "SCRIPTS.BAK");
    CloseAllChannels();  // the end of a run: a fresh layer, the same view
    // The fresh layer still looks at the same view, where the first rename has taken SCRIPTS.DAT
    // away. Had CloseAllChannels dropped the view, the host's file would be found again and this
    // error would not come.
    EXPECT_EQ(ErrorOf([] { RenameFile("SCRIPTS.DAT", "SCRIPTS.BAK"); }), kFileNotFound);
    EXPECT_EQ(ErrorOf([] { OpenTextFile("SCRIPTS.BAK", 1, kInput); }), 0);
  }
  {
    SimulatedLayerScope view;
    // The second scope starts from the host as it is, so the rename made in the first scope has
    // left no trace.
    EXPECT_TRUE(view.Changes().empty());
    EXPECT_EQ(ViewText(view, "SCRIPTS.DAT"), "1,2\r\n");
    EXPECT_EQ(ErrorOf([] { OpenTextFile("SCRIPTS.BAK", 1, kInput); }), kFileNotFound);
  }
  EXPECT_TRUE(scratch_.Exists("SCRIPTS.DAT"));
  EXPECT_FALSE(scratch_.Exists("SCRIPTS.BAK"));
}

TEST_F(SimulationTest, AFifoWithAWaitingWriterIsJudgedWithoutOpeningIt) {
  ASSERT_EQ(::mkfifo((scratch_ / "CONFIG.TXT").c_str(), 0666), 0);
  // A writer that waits for a reader: opening the FIFO would let it in.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // This open blocks until some process opens the FIFO to read. The child then leaves by _exit,
    // which runs none of the exit handlers and flushes none of the buffers it copied from the test
    // process.
    const int fd = ::open((scratch_ / "CONFIG.TXT").c_str(), O_WRONLY);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  {
    SimulatedLayerScope view;
    EXPECT_EQ(ErrorOf([] { OpenTextFile("CONFIG.TXT", 1, kInput); }), kPathFileAccessError);
    EXPECT_EQ(ErrorOf([] { OpenTextFile("CONFIG.TXT", 1, kOutput); }), kPathFileAccessError);
    EXPECT_EQ(ErrorOf([] { RenameFile("CONFIG.TXT", "CONFIG.BAK"); }), kPathFileAccessError);
  }
  ::usleep(100'000);
  // After the pause, a writer that had been let in would have ended and waitpid would return its
  // process id. With WNOHANG, 0 means that the child still runs, which is to say that it still
  // waits in its open.
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer was let in";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
}

// The file is 20000 lines of 80 bytes, 1600000 in all. The view may use up to a quarter more
// memory than that, 2000000 bytes; holding the backup as well as the new copy would take about
// 3200000 and fail the test.
TEST_F(SimulationTest, ALargeRewriteHoldsOneWrittenCopyAndStreamsTheRest) {
  const std::string line(78, 'x');
  std::string text;
  for (int i = 0; i < 20000; ++i) text += line + "\r\n";
  scratch_.Write("NODE1.CFG", text);
  const auto size = static_cast<std::int64_t>(text.size());
  SimulatedLayerScope view;
  // Counted after the text and the scope have been made, so that neither is part of the difference
  // taken below.
  const std::size_t heapBefore = ::mallinfo2().uordblks;
  RenameFile("NODE1.CFG", "NODE1.BAK");
  OpenTextFile("NODE1.BAK", 1, kInput);
  OpenTextFile("NODE1.CFG", 2, kOutput);
  while (!AtEnd(1)) WriteLine(2, ReadLine(1));
  CloseAllChannels();
  // The memory the view holds: the copy written, not the backup read.
  EXPECT_LT(static_cast<std::int64_t>(::mallinfo2().uordblks - heapBefore), size + size / 4);
  // The backup is the host's file, renamed: only the new copy takes room.
  EXPECT_GE(view.BytesAllocated(), size);
  // The extra 8192 bytes leave room for rounding up to whole blocks. With blocks of 4096 bytes,
  // 1600000 bytes take 391 blocks, or 1601536 bytes.
  EXPECT_LT(view.BytesAllocated(), size + 8192);
  EXPECT_EQ(ViewText(view, "NODE1.CFG"), text);
}

// Writes, truncations and reads at random places of a host file, in the
// view and in a copy held here: the view reads back what the copy holds,
// across its pages, its ranges written and the host's bytes read ahead.
TEST_F(SimulationTest, ReadsGiveWhatWasWrittenOverTheHostsBytes) {
  // The seed is fixed, so every run makes the same steps and the step number in a failure message
  // can be reached again.
  std::mt19937 random(29);
  std::string model(300000, '\0');
  for (char& c : model) c = static_cast<char>('a' + random() % 26);
  scratch_.Write("DATA.DAT", model);
  SimulatedLayerScope view;
  const int fd = hostio::OpenAt(AT_FDCWD, "DATA.DAT", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int step = 0; step < 2000; ++step) {
    // Offsets run to 319999 while the file starts with 300000 bytes, so some steps begin past its
    // end. Every tenth step may cover up to 69999 bytes, to cross many pages and ranges at once;
    // the others stay below 200, to leave small ranges close together.
    const auto at = static_cast<std::size_t>(random() % 320000);
    const auto size = static_cast<std::size_t>(random() % (step % 10 == 0 ? 70000 : 200));
    // Of eight equal chances, one truncates, three write and four read. The reads in between catch
    // a wrong byte near the step that caused it, not just at the end.
    switch (random() % 8) {
      case 0: {  // a truncation, shorter or longer
        // A length past the end makes the file longer with zero bytes, as resize does with the
        // copy.
        ASSERT_EQ(hostio::FTruncate(fd, static_cast<off_t>(at)), 0);
        model.resize(at, '\0');
        break;
      }
      case 1:
      case 2:
      case 3: {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>('A' + random() % 26);
        ASSERT_EQ(hostio::PWrite(fd, files_test::Bytes(bytes), static_cast<off_t>(at)),
                  static_cast<ssize_t>(size));
        if (size == 0) break;  // an empty write makes nothing longer
        // A write that starts past the end leaves a gap of zero bytes before it. The copy has to
        // be lengthened first for another reason too: replace throws when its position lies beyond
        // the end of the string.
        if (model.size() < at + size) model.resize(at + size, '\0');
        model.replace(at, size, bytes);
        break;
      }
      default: {
        std::vector<std::uint8_t> buffer(size);
        const ssize_t got = hostio::PRead(fd, buffer, static_cast<off_t>(at));
        // A read stops at the end of the file. With 300000 bytes held, 200 asked for at 299900
        // give 100, and any read at 310000 gives 0. The position is compared first because the
        // unsigned subtraction would wrap for one past the end.
        const std::size_t expected = at >= model.size() ? 0 : std::min(size, model.size() - at);
        ASSERT_EQ(got, static_cast<ssize_t>(expected)) << "step " << step;
        ASSERT_EQ(files_test::Text(std::span(buffer).first(expected)),
                  expected == 0 ? "" : model.substr(at, expected))
            << "step " << step;
      }
    }
  }
  hostio::Close(fd);
  EXPECT_EQ(ViewText(view, "DATA.DAT"), model);
}

TEST_F(SimulationTest, FaultsPlannedHitTheSimulatedRunAsTheRealOne) {
  scratch_.Write("MAILLIST.DAT", std::string(160, 'm'));
  SimulatedLayerScope view;
  OpenRecordFile("MAILLIST.DAT", 2, 160, 0x4304);
  hostio::PlanFault(hostio::Call::kPwrite, 1, ENOSPC);
  EXPECT_EQ(ErrorOf([] { WriteRecord(2, 1, files_test::Bytes(std::string(160, 'x'))); }), kDiskFull);
  hostio::PlanFault(hostio::Call::kOpen, 1, EMFILE);
  EXPECT_EQ(ErrorOf([] { OpenTextFile("ACCOUNT.NUM", 1, kOutput); }), kTooManyFiles);
  CloseAllChannels();
  // A write that failed and an open that failed must leave nothing behind: MAILLIST.DAT does not
  // count as changed, nor ACCOUNT.NUM as created.
  EXPECT_TRUE(view.Changes().empty());
}

TEST_F(SimulationTest, ReadingADirectoryLeavesItsAccessTime) {
  scratch_.Write("Scripts.Dat", "x");
  AgeAccessTime(scratch_.path());
  struct stat before {};
  ASSERT_EQ(::stat(scratch_.path().c_str(), &before), 0);
  {
    SimulatedLayerScope view;
    // Found only by reading the directory: the spelling differs.
    OpenTextFile("SCRIPTS.DAT", 1, kInput);
    CloseAllChannels();
  }
  struct stat after {};
  ASSERT_EQ(::stat(scratch_.path().c_str(), &after), 0);
  // Seconds are enough here. The access time was set back to 1970, so any update would bring it to
  // the present.
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
}

// ---- The host's answers, real and simulated --------------------------------

// One situation of the host and one call in it, made through the wrappers
// in the current directory; the result is the call's errno (0 when it
// succeeds) or a count the call gives back.
struct HostCase {
  const char* what;
  int expected;
  std::function<std::shared_ptr<void>()> setup;  // as root; what it returns lives through the case
  std::function<int()> call;
  // Only the processes that make the call give up root. The setup keeps it, so the files it makes
  // belong to another user as the call sees them.
  bool unprivileged = false;
  const char* smallFileSystem = nullptr;  // tmpfs options: the case runs on one
  // What the process of the call sets first (its resource limits), before
  // a simulated run starts.
  std::function<void()> process = [] {};
};

int OpenResult(const char* name, int flags) {
  const int fd = hostio::OpenAt(AT_FDCWD, name, flags | O_CLOEXEC | O_NOCTTY, 0666);
  // errno is taken straight after the failed open, before another call can replace it.
  if (fd < 0) return errno;
  hostio::Close(fd);
  return 0;
}

int RenameResult(const char* from, const char* to) {
  // RENAME_NOREPLACE makes an existing target an error, EEXIST, where a plain rename would replace
  // it without a word.
  return hostio::RenameAt2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// Calls `act` with a descriptor of `name` opened with `flags`.
int WithOpen(const char* name, int flags, const std::function<int(int)>& act) {
  const int fd = hostio::OpenAt(AT_FDCWD, name, flags | O_CLOEXEC, 0666);
  // Adding 100 keeps a failed open apart from a failure of `act`. An open refused with EACCES, 13,
  // gives 113, so it cannot pass for a case that expects 13 from the call under test.
  if (fd < 0) return 100 + errno;
  const int result = act(fd);
  hostio::Close(fd);
  return result;
}

void File(const char* name, mode_t mode = 0644, const char* bytes = "data") {
  // The stream is a temporary and closes at the end of this statement, so the bytes are written
  // before the mode is set. The chmod that follows gives the exact mode, whatever the umask took
  // away at creation.
  std::ofstream(name) << bytes;
  ::chmod(name, mode);
}

// Sets inode attributes (FS_APPEND_FL, FS_IMMUTABLE_FL); false where the
// file system has none.
bool SetAttributes(const char* name, unsigned flags) {
  // Opened to read because an immutable file cannot be opened to write, and ClearAttributes has to
  // reach such files too. O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // FS_IOC_SETFLAGS replaces the whole set of attributes and adds nothing to it, so passing 0
  // clears them all.
  const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return set;
}

// Not even root can delete an immutable or append-only file, so the attributes have to go before
// the scratch directory can be removed.
void ClearAttributes(const std::filesystem::path& dir) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    // A link is skipped because opening it would reach its target, which may lie outside the
    // directory.
    if (!entry.is_symlink() && (entry.is_regular_file() || entry.is_directory())) {
      SetAttributes(entry.path().c_str(), 0);
    }
  }
  SetAttributes(dir.c_str(), 0);
}

// For a case with nothing to keep alive. It also serves as the whole setup where a case starts
// from an empty directory.
std::shared_ptr<void> Nothing() { return nullptr; }

void Link(const char* target, const char* name) { EXPECT_EQ(::symlink(target, name), 0) << name; }
void GiveToNobody(const char* name) {
  EXPECT_EQ(::chown(name, testing::kNobody, testing::kNoGroup), 0) << name;
}

// Writes `chunk`-byte pieces until the disk refuses: the pieces written.
int PiecesUntilFull(std::size_t chunk) {
  const int fd = hostio::OpenAt(AT_FDCWD, "big", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // 200 is also where the loop gives up, so neither a failed open nor a disk that never fills can
  // be taken for the count expected.
  if (fd < 0) return 200;
  const std::vector<std::uint8_t> bytes(chunk, 'x');
  int pieces = 0;
  for (; pieces < 200; ++pieces) {
    // A write that is cut short counts as a refusal, like one that fails. On the file system of 64
    // KiB used below, 65536 / 4096 gives 16 whole pieces.
    if (hostio::Write(fd, bytes) != static_cast<ssize_t>(chunk)) break;
  }
  hostio::Close(fd);
  return pieces;
}

// A directory made, and in it a file with chosen times, a link with its
// own times and owner, a rename, a look through "..", a listing: the step
// that fails first and its errno (step * 1000 + errno), 0 when all do, or
// 999 for a wrong result.
int InANewDirectory() {
  // The two times are an hour apart and have different nanoseconds, so a swap of the two or a loss
  // of precision shows in the check of the modification time.
  const struct timespec times[2] = {{978307200, 1}, {978310800, 2}};
  if (hostio::MkdirAt(AT_FDCWD, "d", 0750) != 0) return 1000 + errno;
  const int fd = hostio::OpenAt(AT_FDCWD, "d/f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return 2000 + errno;
  const int timed = hostio::FUtimens(fd, times);
  hostio::Close(fd);
  if (timed != 0) return 3000 + errno;
  if (hostio::SymlinkAt("f", AT_FDCWD, "d/l") != 0) return 4000 + errno;
  if (hostio::UtimensAt(AT_FDCWD, "d/l", times, AT_SYMLINK_NOFOLLOW) != 0) return 5000 + errno;
  if (hostio::FChownAt(AT_FDCWD, "d/l", 0, 0, AT_SYMLINK_NOFOLLOW) != 0) return 6000 + errno;
  if (hostio::RenameAt2(AT_FDCWD, "d/f", AT_FDCWD, "d/g", RENAME_NOREPLACE) != 0) return 7000 + errno;
  struct stat st {};
  // The path leaves the new directory and enters it again, so ".." has to work in a directory that
  // only the view holds. The times were set under the name f and are looked for under g: they must
  // follow the file through the rename.
  if (hostio::FStatAt(AT_FDCWD, "d/../d/g", &st, 0) != 0) return 8000 + errno;
  if (st.st_mtim.tv_sec != times[1].tv_sec || st.st_mtim.tv_nsec != times[1].tv_nsec) return 999;
  // The usual umask, 022, takes no bit away from 0750, so the mode asked for is the one to be
  // found.
  if (hostio::FStatAt(AT_FDCWD, "d", &st, 0) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0750) {
    return 999;
  }
  const int dir = hostio::OpenAt(AT_FDCWD, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 9000 + errno;
  std::string names;
  const int listed = hostio::ListDirectory(
      dir, [&](std::string_view name, unsigned char) { names += std::string(name) + " "; });
  hostio::Close(dir);
  if (listed != 0) return 10000 + errno;
  // A listing promises no order, so both are accepted. The old name f must be missing, and "." and
  // ".." are not handed out.
  return names == "g l " || names == "l g " ? 0 : 999;
}

int MkdirResult(const char* name) { return hostio::MkdirAt(AT_FDCWD, name, 0755) == 0 ? 0 : errno; }

// The rows fill HostCase by position, so a case that sets only a later field, such as `process`,
// has to spell out the ones before it. The expected value is what the host itself answers, and the
// view is held to the same. Some rows expect a count or a lock type in place of an errno.
const std::vector<HostCase>& HostCases() {
  static const std::vector<HostCase> cases = {
      {"writing a file without write permission", EACCES, [] { File("f", 0444); return Nothing(); },
       [] { return OpenResult("f", O_WRONLY); }, true},
      {"reading a file without read permission", EACCES, [] { File("f", 0200); return Nothing(); },
       [] { return OpenResult("f", O_RDONLY); }, true},
      {"reading another's file (no O_NOATIME for a user)", 0, [] { File("f", 0644); return Nothing(); },
       [] { return OpenResult("f", O_RDONLY); }, true},
      {"root writing a read-only file", 0, [] { File("f", 0444); return Nothing(); },
       [] { return OpenResult("f", O_RDWR); }},
      {"creating in a directory without write permission", EACCES,
       [] { ::chmod(".", 0555); return Nothing(); },
       [] { return OpenResult("new", O_WRONLY | O_CREAT | O_EXCL); }, true},
      {"creating a name that exists", EEXIST, [] { File("f"); return Nothing(); },
       [] { return OpenResult("f", O_WRONLY | O_CREAT | O_EXCL); }},
      {"creating exclusively over a link to nothing", EEXIST,
       [] { Link("nowhere", "l"); return Nothing(); },
       [] { return OpenResult("l", O_WRONLY | O_CREAT | O_EXCL); }},
      {"creating through a link to nothing", 0, [] { Link("made", "l"); return Nothing(); },
       [] {
         const int result = OpenResult("l", O_WRONLY | O_CREAT);
         struct stat st {};
         // The file must appear under the name the link points to. 99 means that the open
         // succeeded but made no file there. O_EXCL is absent on purpose, as it refuses the link
         // itself with EEXIST, which the case before this one checks.
         return result != 0 ? result : hostio::FStatAt(AT_FDCWD, "made", &st, 0) == 0 ? 0 : 99;
       }},
      {"opening a link with O_NOFOLLOW", ELOOP,
       [] { File("f"); Link("f", "l"); return Nothing(); },
       [] { return OpenResult("l", O_RDONLY | O_NOFOLLOW); }},
      {"a loop of links", ELOOP,
       [] { Link("a", "b"); Link("b", "a"); return Nothing(); },
       [] { return OpenResult("a", O_RDONLY); }},
      {"a file taken for a directory", ENOTDIR, [] { File("f"); return Nothing(); },
       [] { return OpenResult("f/x", O_RDONLY); }},
      {"a missing directory", ENOENT, Nothing, [] { return OpenResult("no/x", O_WRONLY | O_CREAT); }},
      {"a directory opened to write", EISDIR, [] { ::mkdir("d", 0755); return Nothing(); },
       [] { return OpenResult("d", O_WRONLY); }},
      {"a link into a subdirectory", 0,
       [] {
         ::mkdir("d", 0755);
         File("d/f");
         Link("d", "l");
         return Nothing();
       },
       [] { return OpenResult("l/f", O_RDONLY); }},
      {"renaming onto an existing name", EEXIST, [] { File("a"); File("b"); return Nothing(); },
       [] { return RenameResult("a", "b"); }},
      {"renaming a missing name", ENOENT, Nothing, [] { return RenameResult("a", "b"); }},
      {"renaming in a directory without write permission", EACCES,
       [] { File("a"); ::chmod(".", 0555); return Nothing(); }, [] { return RenameResult("a", "b"); },
       true},
      {"deleting another's file in a sticky directory", EPERM,
       [] {
         ::mkdir("s", 0777);
         ::chmod("s", 01777);
         // Everyone may write in the directory, but its sticky bit lets only the owner of the
         // file, the owner of the directory or a privileged process delete there. The file's own
         // mode of 0666 does not matter for that.
         File("s/f", 0666);
         return Nothing();
       },
       [] { return hostio::UnlinkAt(AT_FDCWD, "s/f", 0) == 0 ? 0 : errno; }, true},
      {"deleting a directory as a file", EISDIR, [] { ::mkdir("d", 0755); return Nothing(); },
       [] { return hostio::UnlinkAt(AT_FDCWD, "d", 0) == 0 ? 0 : errno; }},
      {"linking onto an existing name", EEXIST, [] { File("a"); File("b"); return Nothing(); },
       [] { return hostio::LinkAt(AT_FDCWD, "a", AT_FDCWD, "b") == 0 ? 0 : errno; }},
      {"an append-only file opened to write", EPERM,
       [] { File("f"); SetAttributes("f", FS_APPEND_FL); return Nothing(); },
       [] { return OpenResult("f", O_RDWR); }},
      {"an append-only file opened to append", 0,
       [] { File("f"); SetAttributes("f", FS_APPEND_FL); return Nothing(); },
       [] { return OpenResult("f", O_WRONLY | O_APPEND); }},
      {"an immutable file opened to write", EPERM,
       [] { File("f"); SetAttributes("f", FS_IMMUTABLE_FL); return Nothing(); },
       [] { return OpenResult("f", O_WRONLY); }},
      {"an immutable file renamed", EPERM,
       [] { File("f"); SetAttributes("f", FS_IMMUTABLE_FL); return Nothing(); },
       [] { return RenameResult("f", "g"); }},
      {"deleting in an append-only directory", EPERM,
       [] {
         ::mkdir("d", 0755);
         File("d/f");
         // An append-only directory takes new names but gives none up, so this deletion gets EPERM
         // while the creation in the next case succeeds.
         SetAttributes("d", FS_APPEND_FL);
         return Nothing();
       },
       [] { return hostio::UnlinkAt(AT_FDCWD, "d/f", 0) == 0 ? 0 : errno; }},
      {"creating in an append-only directory", 0,
       [] { ::mkdir("d", 0755); SetAttributes("d", FS_APPEND_FL); return Nothing(); },
       [] { return OpenResult("d/new", O_WRONLY | O_CREAT | O_EXCL); }},
      {"creating in an immutable directory", EPERM,
       [] { ::mkdir("d", 0755); SetAttributes("d", FS_IMMUTABLE_FL); return Nothing(); },
       [] { return OpenResult("d/new", O_WRONLY | O_CREAT | O_EXCL); }},
      {"a FIFO without a reader opened to write", ENXIO, [] { ::mkfifo("p", 0666); return Nothing(); },
       [] { return OpenResult("p", O_WRONLY | O_NONBLOCK); }},
      {"a FIFO opened to read", 0, [] { ::mkfifo("p", 0666); return Nothing(); },
       [] { return OpenResult("p", O_RDONLY | O_NONBLOCK); }},
      {"a write past the file-size limit", EFBIG, [] { File("f"); return Nothing(); },
       [] {
         return WithOpen("f", O_RDWR, [](int fd) {
           const std::uint8_t bytes[10] = {};
           return hostio::PWrite(fd, bytes, 2000) < 0 ? errno : 0;
         });
       },
       false, nullptr,
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         // SIGXFSZ is ignored first because its default action would end the process before the
         // write could return EFBIG. The limit of 1000 bytes has to stand before the view begins,
         // since the view keeps the limit it finds then; the write at 2000 lies past it.
         const struct rlimit limit = {1000, 1000};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       }},
      {"a truncation through a descriptor that reads", EINVAL, [] { File("f"); return Nothing(); },
       [] { return WithOpen("f", O_RDONLY, [](int fd) { return hostio::FTruncate(fd, 0) < 0 ? errno : 0; }); }},
      {"a write through a descriptor that reads", EBADF, [] { File("f"); return Nothing(); },
       [] {
         return WithOpen("f", O_RDONLY, [](int fd) {
           const std::uint8_t bytes[1] = {};
           return hostio::Write(fd, bytes) < 0 ? errno : 0;
         });
       }},
      {"a change of mode of another's file", EPERM, [] { File("f", 0644); return Nothing(); },
       [] { return WithOpen("f", O_RDONLY, [](int fd) { return hostio::FChmod(fd, 0600) < 0 ? errno : 0; }); },
       true},
      {"a change of owner by a user", EPERM,
       [] { File("f", 0666); GiveToNobody("f"); return Nothing(); },
       [] { return WithOpen("f", O_RDWR, [](int fd) { return hostio::FChown(fd, 0, static_cast<gid_t>(-1)) < 0 ? errno : 0; }); },
       true},
      {"a file another program holds locked", EWOULDBLOCK,
       [] {
         File("f");
         // A shared lock is enough to refuse the exclusive one asked for. The returned object
         // holds it until both the simulated and the real call have been made.
         return std::shared_ptr<void>(std::make_shared<testing::LockInOtherProcess>("f", LOCK_SH));
       },
       [] { return WithOpen("f", O_RDONLY, [](int fd) { return hostio::Flock(fd, LOCK_EX | LOCK_NB) < 0 ? errno : 0; }); }},
      {"a record lock another program holds", F_WRLCK,
       [] {
         File("f");
         return std::shared_ptr<void>(std::make_shared<testing::LockInOtherProcess>("f", testing::kOfdWriteLock));
       },
       [] {
         return WithOpen("f", O_RDWR, [](int fd) {
           // A zero start and length cover the whole file. The call gives back the lock that
           // stands in the way, so the write lock of the other process turns the F_RDLCK asked
           // about into F_WRLCK; with no conflict it would be F_UNLCK.
           struct flock lock {};
           lock.l_type = F_RDLCK;
           lock.l_whence = SEEK_SET;
           return hostio::GetRecordLock(fd, &lock) < 0 ? 100 + errno : lock.l_type;
         });
       }},
      {"writes until the free blocks are gone", 16, Nothing, [] { return PiecesUntilFull(4096); }, false,
       "size=64k"},
      {"creates until the free inodes are gone", 3, Nothing,
       [] {
         // The root directory of the tmpfs uses one of the four inodes, so f0, f1 and f2 are made
         // and f3 is refused.
         int made = 0;
         for (; made < 50; ++made) {
           const std::string name = "f" + std::to_string(made);
           if (OpenResult(name.c_str(), O_WRONLY | O_CREAT | O_EXCL) != 0) break;
         }
         return made;
       },
       false, "nr_inodes=4"},
      {"a directory made, and in it a file, a link, times, an owner, a rename", 0, Nothing,
       [] { return InANewDirectory(); }},
      {"making a directory where a file is", EEXIST, [] { File("f"); return Nothing(); },
       [] { return MkdirResult("f"); }},
      {"making a directory in a missing one", ENOENT, Nothing, [] { return MkdirResult("no/d"); }},
      {"making a directory without write permission", EACCES, [] { ::chmod(".", 0555); return Nothing(); },
       [] { return MkdirResult("d"); }, true},
      {"making a directory in an immutable one", EPERM,
       [] { ::mkdir("d", 0755); SetAttributes("d", FS_IMMUTABLE_FL); return Nothing(); },
       [] { return MkdirResult("d/e"); }},
      {"a link made where a name is", EEXIST, [] { File("f"); return Nothing(); },
       [] { return hostio::SymlinkAt("x", AT_FDCWD, "f") == 0 ? 0 : errno; }},
      {"times of one's choosing on another's file", EPERM, [] { File("f", 0666); return Nothing(); },
       [] {
         // Chosen times may be set only by the owner or a privileged process, even where others
         // may write the file. Setting the present time, the null pointer in the next case, needs
         // no more than write permission.
         const struct timespec times[2] = {{1, 0}, {2, 0}};
         return hostio::UtimensAt(AT_FDCWD, "f", times, 0) == 0 ? 0 : errno;
       },
       true},
      {"times of now on another's file one may write", 0, [] { File("f", 0666); return Nothing(); },
       [] { return hostio::UtimensAt(AT_FDCWD, "f", nullptr, 0) == 0 ? 0 : errno; }, true},
      {"directories made until the free inodes are gone", 3, Nothing,
       [] {
         int made = 0;
         for (; made < 50; ++made) {
           if (MkdirResult(("d" + std::to_string(made)).c_str()) != 0) break;
         }
         return made;
       },
       false, "nr_inodes=4"},
      {"a directory made on a read-only file system", EROFS,
       [] {
         ::mount(nullptr, ".", nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
         // The current directory is the root of the case's own tmpfs, so the remount makes only
         // that file system read-only. The size option is given just to get such a mount.
         return Nothing();
       },
       [] { return MkdirResult("d"); }, false, "size=64k"},
      {"a rewrite on a read-only file system", EROFS,
       [] {
         // Written before the remount, since nothing can be made afterwards.
         File("f");
         ::mount(nullptr, ".", nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
         return Nothing();
       },
       [] { return RenameResult("f", "g"); }, false, "size=64k"},
  };
  return cases;
}

// Runs one case in a process of its own (a mount namespace of its own for a
// small file system): the setup, the call simulated, the host compared with
// what it was, the call made for real. "sim real unchanged" in `result`.
void RunCase(const HostCase& c, const std::filesystem::path& dir, const std::filesystem::path& result) {
  // The outer child keeps the change of directory, the mounts and the limits away from the test
  // process. `result` is opened after the change of directory, so it has to be an absolute path.
  const testing::ChildEnd end = testing::InChild([&] {
    if (::chdir(dir.c_str()) != 0) return 1;
    if (c.smallFileSystem != nullptr) {
      ::mkdir("fs", 0777);
      // Making every mount private keeps the tmpfs from spreading to the namespace the test runs
      // in.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", "fs", "tmpfs", 0, c.smallFileSystem) != 0 || ::chdir("fs") != 0) {
        std::ofstream(result) << "skip";
        return 0;
      }
    }
    // Stays in scope to the end of the child, so that a lock taken in the setup is held during
    // both calls.
    const std::shared_ptr<void> kept = c.setup();
    const auto before = HostState(".");
    // The view lives and ends in a child of its own, so the real call below starts without one.
    // Dropping root or lowering a limit there does not touch the process that takes the snapshots.
    const testing::ChildEnd simulated = testing::InChild([&] {
      c.process();
      SimulatedLayerScope view;
      return c.call();
    }, c.unprivileged);
    // Compared before the real call, which is free to change the directory. An unchanged host also
    // means that both calls met the same starting state.
    const bool unchanged = HostState(".") == before;
    const testing::ChildEnd real = testing::InChild([&] {
      c.process();
      return c.call();
    }, c.unprivileged);
    std::ofstream(result) << simulated.status << ' ' << real.status << ' ' << unchanged;
    return 0;
  });
  ASSERT_EQ(end.status, 0) << c.what;
}

TEST(SimulatedHost, GivesTheAnswersTheHostGives) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set attributes and drop privileges";
  for (const HostCase& c : HostCases()) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir scratch;
    // Open to all, so that a call made without root can still reach the case's directory.
    std::filesystem::permissions(scratch.path(), std::filesystem::perms::all);
    const auto result = scratch / "result";
    // The result file lies beside the case's directory, not in it, where the snapshot would see it
    // and a setup could take away the permission to write.
    std::filesystem::create_directory(scratch / "case");
    std::filesystem::permissions(scratch / "case", std::filesystem::perms::all);
    RunCase(c, scratch / "case", result);
    // Has to come before the scratch directory goes out of scope and is removed.
    ClearAttributes(scratch.path());
    std::ifstream in(result);
    // Read as text first, because it is either the simulated answer or the word "skip".
    std::string first;
    in >> first;
    if (first == "skip") continue;  // no mount namespace here
    int real = -1;
    bool unchanged = false;
    in >> real >> unchanged;
    // The first check tells whether the host behaves as the table says, the second whether the
    // view agrees with the host. A failure of the first alone points at the table or the system,
    // not at the view.
    EXPECT_EQ(real, c.expected) << "the real call";
    EXPECT_EQ(std::stoi(first), real) << "simulated against real";
    EXPECT_TRUE(unchanged) << "the simulated call changed the host";
  }
}

}  // namespace
}  // namespace corvane
