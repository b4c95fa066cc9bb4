// Deleting and renaming files, and the file rewritten in place.
#include "common/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// ---- Delete and rename ----------------------------------------------------------------

TEST_F(FilesTest, DeleteFile) {
  scratch_.Write("A.BAK", "");
  scratch_.Write("b.bak", "");
  scratch_.Write("C.TXT", "");
  scratch_.Write("longname.bak.old", "");
  fs::create_directory(scratch_ / "D.BAK");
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
  EXPECT_EQ(ErrorOf([] { DeleteFile("*.BAK"); }), kFileAlreadyOpen);
  EXPECT_EQ(Entries(), (std::set<std::string>{"B.BAK", "C.BAK"}));  // A.BAK stays deleted
}

TEST_F(FilesTest, RenameFile) {
  scratch_.Write("CONFIG.TXT", "config");
  scratch_.Write("CONFIG.BAK", "backup");
  fs::create_directory(scratch_ / "SUB");
  struct Case { const char* from; const char* to; int error; };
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

// Only a regular file is renamed, and only one that no other program holds
// locked; the refusal comes before the rename, which leaves every name as it
// was. A file that this program holds on a channel is renamed.
TEST_F(FilesTest, RenameRefusesWhatItMayNotMove) {
  fs::create_directory(scratch_ / "DATA");
  scratch_.Write("DATA/INNER.TXT", "inner");
  ASSERT_EQ(mkfifo((scratch_ / "PIPE.CFG").c_str(), 0666), 0);
  ASSERT_EQ(symlink("NOWHERE/X.CFG", (scratch_ / "DANGLING.CFG").c_str()), 0);
  scratch_.Write("EXCL.CFG", "exclusive");
  scratch_.Write("SHARED.CFG", "shared");
  LockInOtherProcess exclusive(scratch_ / "EXCL.CFG", LOCK_EX);
  LockInOtherProcess shared(scratch_ / "SHARED.CFG", LOCK_SH);
  ASSERT_TRUE(exclusive.held() && shared.held());
  const std::set<std::string> before = Entries();

  struct Case { const char* name; int error; };
  for (const Case& c : {Case{"DATA", kPathFileAccessError}, Case{"PIPE.CFG", kPathFileAccessError},
                        Case{"DANGLING.CFG", kFileNotFound}, Case{"EXCL.CFG", kPermissionDenied},
                        Case{"shared.cfg", kPermissionDenied}}) {
    EXPECT_EQ(ErrorOf([&] { RenameFile(c.name, "OLD.BAK"); }), c.error) << c.name;
  }
  EXPECT_EQ(Entries(), before);
  EXPECT_EQ(scratch_.Read("DATA/INNER.TXT"), "inner");

  scratch_.Write("OPEN.CFG", "open\r\n");
  OpenTextFile("OPEN.CFG", 1, kInput);
  RenameFile("OPEN.CFG", "OPEN.BAK");
  EXPECT_EQ(ReadLine(1), "open");
  EXPECT_FALSE(scratch_.Exists("OPEN.CFG"));
  EXPECT_TRUE(scratch_.Exists("OPEN.BAK"));
}

// A name that is a link, rewritten in place: the new file is a regular file
// under the link's spelling, with the mode (and, for root, the owner and
// group) of the file the link led to; the backup is the moved link, which
// still leads to the old content.
TEST_F(FilesTest, ALinkRewrittenInPlaceBecomesARegularFile) {
  fs::create_directory(scratch_ / "real");
  const bool root = geteuid() == 0;
  struct Case { const char* link; const char* typed; const char* backup; fs::perms mode; };
  for (const Case& c : {Case{"SCRIPTS.DAT", "SCRIPTS.DAT", "SCRIPTS.BAK", fs::perms(0640)},
                        Case{"NODE1.CFG", "node1.cfg", "node1.BAK", fs::perms(0600)}}) {
    const std::string target = std::string("real/") + c.link;
    scratch_.Write(target, "old\r\n");
    fs::permissions(scratch_ / target, c.mode);
    if (root) {
      ASSERT_EQ(chown((scratch_ / target).c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(symlink(target.c_str(), (scratch_ / c.link).c_str()), 0);

    const mode_t previous = umask(0);  // a file made the ordinary way would be 0666
    RenameFile(c.typed, c.backup);
    OpenTextFile(c.backup, 2, kInput);
    OpenTextFile(c.typed, 1, kOutput);
    WriteLine(1, ReadLine(2) + ",new");
    CloseAllChannels();
    umask(previous);

    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch_ / c.link))) << c.link;
    EXPECT_EQ(scratch_.Read(c.link), "old,new\r\n") << c.link;
    EXPECT_EQ(Mode(c.link), c.mode) << c.link;
    ASSERT_TRUE(fs::is_symlink(scratch_ / c.backup)) << c.backup;
    EXPECT_EQ(fs::read_symlink(scratch_ / c.backup), target);
    EXPECT_EQ(scratch_.Read(target), "old\r\n") << c.link;
    EXPECT_EQ(fs::status(scratch_ / target).permissions(), c.mode) << c.link;
    if (root) {
      struct stat status;
      ASSERT_EQ(lstat((scratch_ / c.link).c_str(), &status), 0);
      EXPECT_EQ(status.st_uid, 1234u) << c.link;
      EXPECT_EQ(status.st_gid, 5678u) << c.link;
    }
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"NODE1.CFG", "SCRIPTS.BAK", "SCRIPTS.DAT", "node1.BAK", "real"}));
}

// Run as root, a link owned by another user is acted through, for reading
// as for writing (an input, output, append or record open, a rename, a
// delete) and in any part of a path, only when it leads to a file or
// directory of that user's; links of root's own are as ever. A file with a
// second name is opened only when it is the directory owner's.
TEST_F(FilesTest, AsRootALinkOfAnotherUserLeadsOnlyToTheirFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs with more privilege than a link's owner";
  const testing::ScratchDir outside;
  outside.Write("ROOTS.DAT", "root's\r\n");
  outside.Write("THEIRS.DAT", "theirs\r\n");
  fs::create_directory(outside / "THEIRDIR");
  outside.Write("THEIRDIR/INNER.DAT", "inner\r\n");
  for (const char* theirs : {"THEIRS.DAT", "THEIRDIR"}) {
    ASSERT_EQ(chown((outside / theirs).c_str(), 65534, 65534), 0);
  }
  const auto plant = [&](const char* name, const char* target, uid_t owner) {
    ASSERT_EQ(symlink((outside / target).c_str(), (scratch_ / name).c_str()), 0);
    ASSERT_EQ(lchown((scratch_ / name).c_str(), owner, owner), 0);
  };
  plant("PLANTED.DAT", "ROOTS.DAT", 65534);
  plant("THEIRS.DAT", "THEIRS.DAT", 65534);
  plant("ROOTS.DAT", "ROOTS.DAT", 0);
  plant("SUB", ".", 65534);  // their link to root's directory
  plant("THEIRSUB", "THEIRDIR", 65534);
  plant("ROOTSUB", ".", 0);
  // Second names, made here by root: one of another user's file, one of
  // root's (this directory is root's).
  scratch_.Write("NOBODYS.DAT", "nobody's\r\n");
  ASSERT_EQ(chown((scratch_ / "NOBODYS.DAT").c_str(), 65534, 65534), 0);
  ASSERT_EQ(link((scratch_ / "NOBODYS.DAT").c_str(), (scratch_ / "SECOND.DAT").c_str()), 0);
  scratch_.Write("MINE.DAT", "mine\r\n");
  ASSERT_EQ(link((scratch_ / "MINE.DAT").c_str(), (scratch_ / "MINE2.DAT").c_str()), 0);

  struct Case { const char* what; std::function<void()> call; int error; };
  const std::vector<Case> cases = {
      {"output", [] { OpenTextFile("PLANTED.DAT", 1, kOutput); }, kPathFileAccessError},
      {"output, typed in another case", [] { OpenTextFile("planted.dat", 1, kOutput); },
       kPathFileAccessError},
      {"append", [] { OpenTextFile("PLANTED.DAT", 1, kAppend); }, kPathFileAccessError},
      {"record", [] { OpenRecordFile("PLANTED.DAT", 1, 8); }, kPathFileAccessError},
      {"rename", [] { RenameFile("PLANTED.DAT", "PLANTED.BAK"); }, kPathFileAccessError},
      {"delete", [] { DeleteFile("PLANTED.*"); }, kPathFileAccessError},
      {"input", [] { OpenTextFile("PLANTED.DAT", 1, kInput); }, kPathFileAccessError},
      {"input through their directory link", [] { OpenTextFile("SUB\\ROOTS.DAT", 1, kInput); },
       kPathFileAccessError},
      {"output through their directory link", [] { OpenTextFile("sub\\NEW.DAT", 1, kOutput); },
       kPathFileAccessError},
      {"rename through their directory link", [] { RenameFile("SUB\\ROOTS.DAT", "R.BAK"); },
       kPathFileAccessError},
      {"input of another user's file with a second name", [] { OpenTextFile("SECOND.DAT", 1, kInput); },
       kPathFileAccessError},
      {"output of it", [] { OpenTextFile("NOBODYS.DAT", 1, kOutput); }, kPathFileAccessError},
      {"rename of it", [] { RenameFile("SECOND.DAT", "SECOND.BAK"); }, kPathFileAccessError},
      {"record through root's link", [] { OpenRecordFile("ROOTS.DAT", 1, 8); }, 0},
      {"input through root's link", [] { OpenTextFile("ROOTS.DAT", 1, kInput); }, 0},
      {"input through root's directory link", [] { OpenTextFile("ROOTSUB\\ROOTS.DAT", 1, kInput); }, 0},
      {"input through their link to their directory",
       [] { OpenTextFile("THEIRSUB\\INNER.DAT", 1, kInput); }, 0},
      {"input of the user's own file", [] { OpenTextFile("THEIRS.DAT", 1, kInput); }, 0},
      {"output of a second name of root's file", [] { OpenTextFile("MINE2.DAT", 1, kAppend); }, 0},
      {"output to the user's own file", [] { OpenTextFile("THEIRS.DAT", 1, kOutput); }, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.call), c.error) << c.what;
    CloseAllChannels();
  }
  EXPECT_EQ(outside.Read("ROOTS.DAT"), "root's\r\n");
  EXPECT_EQ(outside.Read("THEIRS.DAT"), "");
  EXPECT_EQ(scratch_.Read("NOBODYS.DAT"), "nobody's\r\n");
  EXPECT_FALSE(fs::exists(outside / "NEW.DAT"));
  EXPECT_EQ(Entries(), (std::set<std::string>{"MINE.DAT", "MINE2.DAT", "NOBODYS.DAT", "PLANTED.DAT",
                                              "ROOTS.DAT", "ROOTSUB", "SECOND.DAT", "SUB", "THEIRS.DAT",
                                              "THEIRSUB"}));

  // Without root's privileges, the host's permissions decide alone: a link
  // of another user's to root's file, a second name of root's file.
  ASSERT_EQ(symlink("MINE.DAT", (scratch_ / "LINKED.DAT").c_str()), 0);
  ASSERT_EQ(lchown((scratch_ / "LINKED.DAT").c_str(), 1234, 1234), 0);
  OpenScratchToEveryone();
  for (const char* name : {"LINKED.DAT", "MINE2.DAT"}) {
    EXPECT_EQ(ErrorInChild([&] { OpenTextFile(name, 1, kInput); }, /*unprivileged=*/true), 0) << name;
  }
}

TEST_F(FilesTest, AFileRewrittenInPlaceKeepsItsNameModeAndOwner) {
  scratch_.Write("scripts.dat", "old scripts\r\n");
  fs::permissions(scratch_ / "scripts.dat", fs::perms(0640));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((scratch_ / "scripts.dat").c_str(), 1234, 5678), 0);
  }

  // The backup steps of the script upgrade.
  OpenTextFile("SCRIPTS.DAT", 1, kAppend);
  CloseChannel(1);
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

// A rewrite never writes into a file it did not create. A second spelling
// of the name to rewrite stops the rename with "File already exists",
// nothing changed; the lookup would otherwise take that twin for the file
// and write the old file's content into it.
TEST_F(FilesTest, ATwinOfTheNameToRewriteStopsTheRename) {
  struct Case { const char* typed; const char* host; const char* twin; const char* backup; };
  for (const Case& c : {Case{"SCRIPTS.DAT", "SCRIPTS.DAT", "scripts.dat", "SCRIPTS.BAK"},
                        Case{"NODE1.CFG", "NODE1.CFG", "node1.cfg", "NODE1.BAK"},
                        Case{"node1.cfg", "node1.cfg", "Node1.Cfg", "node1.BAK"}}) {
    for (const auto& entry : fs::directory_iterator(scratch_.path())) fs::remove(entry.path());
    scratch_.Write(c.host, "the file\r\n");
    scratch_.Write(c.twin, "the twin's own\r\n");
    EXPECT_EQ(ErrorOf([&] { RenameFile(c.typed, c.backup); }), kFileAlreadyExists) << c.twin;
    EXPECT_EQ(Entries(), (std::set<std::string>{c.host, c.twin})) << c.twin;
    EXPECT_EQ(scratch_.Read(c.host), "the file\r\n") << c.twin;
    EXPECT_EQ(scratch_.Read(c.twin), "the twin's own\r\n") << c.twin;
  }
}

// After the rename, the new file is made exclusively: a file that another
// program makes under the old name, in any spelling, at any moment before
// the program's own file is there, stops the run with "File already
// exists", the backup whole and the other file untouched, none of the
// program's lines in it. (Once the program's own file is there, the other
// program would open that one.)
namespace intruder {
int countdown = 0;
const char* name = nullptr;
bool foundOurs = false;
void MakesItsFile() {
  if (countdown <= 0 || --countdown > 0) return;
  if (::access("NODE1.CFG", F_OK) == 0) {
    foundOurs = true;
    return;
  }
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, "theirs\r\n", 8);
    ::close(fd);
  }
}
}  // namespace intruder

TEST_F(FilesTest, AFileThatAppearsBeforeTheRewrittenOneStopsTheRewrite) {
  const auto rewrite = [] {
    OpenTextFile("NODE1.BAK", 1, kInput);
    OpenTextFile("NODE1.CFG", 2, kOutput);
    WriteLine(2, ReadLine(1) + ",new");
    CloseAllChannels();
  };
  for (const char* name : {"NODE1.CFG", "node1.cfg"}) {
    for (int moment = 1;; ++moment) {
      SCOPED_TRACE(std::string(name) + " made before call " + std::to_string(moment));
      for (const auto& entry : fs::directory_iterator(scratch_.path())) fs::remove(entry.path());
      scratch_.Write("NODE1.CFG", "old\r\n");
      fs::permissions(scratch_ / "NODE1.CFG", fs::perms(0600));
      RenameFile("NODE1.CFG", "NODE1.BAK");
      intruder::countdown = moment;
      intruder::name = name;
      intruder::foundOurs = false;
      hostio::SetBetweenCalls(intruder::MakesItsFile);
      const int error = ErrorOf(rewrite);
      hostio::SetBetweenCalls(nullptr);
      ErrorOf([] { CloseAllChannels(); });
      EXPECT_EQ(scratch_.Read("NODE1.BAK"), "old\r\n");
      if (intruder::countdown > 0 || intruder::foundOurs) {
        // The program's file was there first, or nobody came at all.
        EXPECT_EQ(error, 0);
        EXPECT_EQ(Entries(), (std::set<std::string>{"NODE1.BAK", "NODE1.CFG"}));
        EXPECT_EQ(scratch_.Read("NODE1.CFG"), "old,new\r\n");
        EXPECT_EQ(Mode("NODE1.CFG"), fs::perms(0600));
        if (intruder::countdown > 0) break;
        continue;
      }
      EXPECT_EQ(error, kFileAlreadyExists);
      EXPECT_EQ(Entries(), (std::set<std::string>{"NODE1.BAK", name}));
      EXPECT_EQ(scratch_.Read(name), "theirs\r\n");
    }
  }
}

TEST_F(FilesTest, FaultsInRenameAndDelete) {
  scratch_.Write("OLD.TXT", "content");
  // newNameTaken: no error, but another program creates the new name
  // between the check and the rename (right before the rename call); it is
  // not replaced, and both files stay as they were.
  struct Case { Call call; int error; int number; bool newNameTaken = false; };
  for (const Case& c : {Case{Call::kRename, 0, kFileAlreadyExists, true},
                        Case{Call::kRename, EACCES, kIllegalFunctionCall},
                        Case{Call::kRename, EROFS, kIllegalFunctionCall},
                        Case{Call::kRename, EIO, kIllegalFunctionCall},
                        Case{Call::kRename, EXDEV, kRenameAcrossDisks},
                        Case{Call::kRename, EEXIST, kFileAlreadyExists},
                        Case{Call::kRename, ENOENT, kFileNotFound},
                        Case{Call::kOpen, EMFILE, kTooManyFiles}}) {
    if (c.newNameTaken) {
      hostio::PlanNewNameTaken(c.call, 1);
    } else {
      hostio::PlanFault(c.call, 1, c.error);
    }
    EXPECT_EQ(ErrorOf([] { RenameFile("OLD.TXT", "NEW.TXT"); }), c.number)
        << (c.newNameTaken ? "NEW.TXT made right before the rename"
                           : "errno " + std::to_string(c.error));
    hostio::ClearFaults();
    if (c.newNameTaken) {
      EXPECT_EQ(scratch_.Read("NEW.TXT"), "") << "the file made under the new name";
      fs::remove(scratch_ / "NEW.TXT");
    }
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"OLD.TXT"});
  EXPECT_EQ(scratch_.Read("OLD.TXT"), "content");


  // Without a no-replace rename, a link and an unlink do it.
  hostio::PlanFault(Call::kRename, 1, EINVAL);
  RenameFile("OLD.TXT", "NEW.TXT");
  EXPECT_EQ(Entries(), std::set<std::string>{"NEW.TXT"});
  EXPECT_EQ(scratch_.Read("NEW.TXT"), "content");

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
  EXPECT_EQ(ErrorOf([] { OpenTextFile("SCRIPTS.DAT", 1, kOutput); }), kPathFileAccessError);
  EXPECT_EQ(scratch_.Read("SCRIPTS.BAK"), "old");
}

}  // namespace
}  // namespace corvane
