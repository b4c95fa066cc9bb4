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

#include "common/files/files_fixture.h"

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

TEST_F(FilesTest, FaultsInRenameAndDelete) {
  scratch_.Write("OLD.TXT", "content");
  struct Case { Call call; int error; int number; };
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
