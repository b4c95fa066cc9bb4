// The planted-link rule on its own: what root may act on through an entry.
// Opens, renames and deletes that apply it are tested with them
// (renames_test.cpp, and the programs' own runs in faults/links_test.cpp).
#include "common/files/link_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/testing/files_fixture.h"
#include "common/testing/nobody.h"

namespace corvane {
namespace {

using namespace files_test;
using testing::kNobody;
using testing::kNoGroup;

struct stat StatusOf(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

TEST_F(FilesTest, GuardLinkLetsRootActThroughALinkOnlyOnItsOwnersFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs with more privilege than a link's owner";
  scratch_.Write("ROOTS.DAT", "root's\r\n");
  scratch_.Write("THEIRS.DAT", "theirs\r\n");
  ASSERT_EQ(chown((scratch_ / "THEIRS.DAT").c_str(), kNobody, kNoGroup), 0);
  const auto plant = [&](const char* name, const char* target, uid_t owner) {
    ASSERT_EQ(symlink(target, (scratch_ / name).c_str()), 0);
    ASSERT_EQ(lchown((scratch_ / name).c_str(), owner, owner), 0);
  };
  plant("TOROOTS", "ROOTS.DAT", kNobody);
  plant("TOTHEIRS", "THEIRS.DAT", kNobody);
  plant("ROOTLINK", "THEIRS.DAT", 0);
  const struct stat roots = StatusOf(scratch_ / "ROOTS.DAT");
  const struct stat theirs = StatusOf(scratch_ / "THEIRS.DAT");

  // `target` is what the caller acts on, as it saw it: a link that leads
  // elsewhere by now is judged by that.
  struct Case { const char* what; const char* entry; const struct stat& target; int error; };
  for (const Case& c : {Case{"another user's link to root's file", "TOROOTS", roots, kPathFileAccessError},
                        Case{"another user's link to their own file", "TOTHEIRS", theirs, 0},
                        Case{"their link, opened when it led to root's", "TOTHEIRS", roots, kPathFileAccessError},
                        Case{"root's link to another user's file", "ROOTLINK", theirs, 0},
                        Case{"a plain file of root's", "ROOTS.DAT", roots, 0},
                        Case{"a plain file of another user's", "THEIRS.DAT", theirs, 0},
                        Case{"a plain file, exchanged for another", "THEIRS.DAT", roots, kPathFileAccessError},
                        Case{"an entry gone", "GONE.DAT", roots, kFileNotFound}}) {
    EXPECT_EQ(ErrorOf([&] { GuardLink(AT_FDCWD, c.entry, c.target, Site::current()); }), c.error) << c.what;
  }

  // Without root's privileges, nothing is refused: the host's permissions
  // are the link owner's, or less.
  OpenScratchToEveryone();
  EXPECT_EQ(ErrorInChild([&] { GuardLink(AT_FDCWD, "TOROOTS", roots, Site::current()); },
                         /*unprivileged=*/true),
            0);
}

}  // namespace
}  // namespace corvane
