#include "common/files/simulation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/testing/files_fixture.h"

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
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_nlink) + " " +
                        std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec) +
                        " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOATIME);
      std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
      }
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
  const timespec times[2] = {{1000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class SimulationTest : public FilesTest {};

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
    EXPECT_EQ(ViewText(view, "NODE1.CFG"), "<none>");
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
    EXPECT_EQ(ErrorOf([] { RenameFile("SCRIPTS.DAT", "SCRIPTS.BAK"); }), kFileNotFound);
    EXPECT_EQ(ErrorOf([] { OpenTextFile("SCRIPTS.BAK", 1, kInput); }), 0);
  }
  {
    SimulatedLayerScope view;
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
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer was let in";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
}

TEST_F(SimulationTest, ALargeRewriteHoldsOneWrittenCopyAndStreamsTheRest) {
  const std::string line(78, 'x');
  std::string text;
  for (int i = 0; i < 20000; ++i) text += line + "\r\n";
  scratch_.Write("NODE1.CFG", text);
  SimulatedLayerScope view;
  RenameFile("NODE1.CFG", "NODE1.BAK");
  OpenTextFile("NODE1.BAK", 1, kInput);
  OpenTextFile("NODE1.CFG", 2, kOutput);
  while (!AtEnd(1)) WriteLine(2, ReadLine(1));
  CloseAllChannels();
  // The backup is the host's file, renamed: only the new copy takes room.
  const auto size = static_cast<std::int64_t>(text.size());
  EXPECT_GE(view.BytesAllocated(), size);
  EXPECT_LT(view.BytesAllocated(), size + 8192);
  EXPECT_EQ(ViewText(view, "NODE1.CFG"), text);
}

}  // namespace
}  // namespace corvane
