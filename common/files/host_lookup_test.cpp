#include "common/files/host_lookup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files/host_spelling.h"
#include "common/testing/scratch.h"

namespace corvane {
namespace {

// Runs in a scratch directory that is the current directory.
class HostLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    SetHostNameEncoding(HostNameEncoding::kUtf8);
  }

  void Touch(const std::string& hostPath) { scratch_.Write(hostPath, "x"); }
  void MakeDirectory(const std::string& hostPath) {
    std::filesystem::create_directory(scratch_ / hostPath);
  }

  // The host path (relative to the scratch directory) a typed name finds,
  // with "(none)" for a last part that does not exist, or the error.
  std::string Find(const std::string& typed) {
    try {
      const FullName name = MakeFullName(typed, NameUse::kOpen, Site::current());
      const hostio::UniqueFd directory = OpenHostDirectory(name, Site::current());
      const auto spelling = FindHostSpelling(directory.get(), name.parts.back(), Site::current());
      const auto where = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(directory.get()));
      const std::string base = std::filesystem::canonical(scratch_.path()).string();
      std::string prefix = where.string() == base ? "" : where.string().substr(base.size() + 1) + "/";
      return prefix + (spelling ? *spelling : "(none)");
    } catch (const ErrorStop& stop) {
      return ErrorMessage(stop.number());
    }
  }

  testing::ScratchDir scratch_;
  std::filesystem::path previous_;
};

TEST_F(HostLookupTest, TypedNameToHostPath) {
  Touch("CONFIG.TXT");
  Touch("ReadMe.Txt");
  Touch("both.txt");
  Touch("BOTH.TXT");
  Touch("Both.txt");
  Touch("Abc");
  Touch("aBC");
  Touch("ABCDEFGH.I");
  Touch("FILE");
  MakeDirectory("Data");
  Touch("Data/Inner.dat");
  MakeDirectory("Data/sub");
  MakeDirectory("DATA2");
  Touch("CAFé.TXT");

  struct Case { const char* typed; const char* host; };
  for (const Case& c : {
           Case{"config.txt", "CONFIG.TXT"},
           Case{"CONFIG.TXT", "CONFIG.TXT"},
           Case{"Config.Txt", "CONFIG.TXT"},
           Case{"readme.txt", "ReadMe.Txt"},
           Case{"both.txt", "both.txt"},          // the spelling given wins
           Case{"Both.TXT", "BOTH.TXT"},          // then the upper-case spelling
           Case{"abc", "Abc"},                    // then the first in byte order
           Case{"abcdefghi", "ABCDEFGH.I"},       // a nine-letter name
           Case{"DATA\\INNER.DAT", "Data/Inner.dat"},
           Case{"data/sub/..\\inner.dat", "Data/Inner.dat"},
           Case{"data2\\x", "DATA2/(none)"},
           Case{"\\NONE\\X", "Path not found"},
           Case{"NONE\\X", "Path not found"},
           Case{"FILE\\X", "Path not found"},     // a file is no directory
           Case{"missing.txt", "(none)"},
           Case{"caf\x82.txt", "CAFé.TXT"},
       }) {
    EXPECT_EQ(Find(c.typed), c.host) << c.typed;
  }
}

TEST_F(HostLookupTest, WildcardMatchesSkipDirectoriesAndNonDosNames) {
  Touch("A.TXT");
  Touch("b.txt");
  Touch("C.DAT");
  Touch("longfilename.txt");
  Touch("two.dots.txt");
  Touch("CAFé.TXT");
  Touch("€.TXT");
  MakeDirectory("D.TXT");
  const hostio::UniqueFd here(hostio::OpenAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY));
  EXPECT_EQ(MatchHostEntries(here.get(), "*.TXT", Site::current()),
            (std::vector<std::string>{"A.TXT", "CAFé.TXT", "b.txt"}));
  EXPECT_EQ(MatchHostEntries(here.get(), "b.TXT", Site::current()), (std::vector<std::string>{"b.txt"}));
  EXPECT_TRUE(MatchHostEntries(here.get(), "*.BAK", Site::current()).empty());
}

TEST_F(HostLookupTest, BytesEncodingSpellsHighBytesAsThemselves) {
  SetHostNameEncoding(HostNameEncoding::kBytes);
  Touch("CAF\x82.TXT");
  EXPECT_EQ(Find("caf\x82.txt"), "CAF\x82.TXT");
}

// A directory that cannot be searched for other spellings stops the lookup
// with the host's error, rather than taking the name for missing (which
// would create mailndx.d's twin MAILNDX.D beside it). Only a directory that
// may not be read is searched no further: nothing in it can be seen.
TEST_F(HostLookupTest, FailedSearchForOtherSpellingsStops) {
  Touch("mailndx.d");
  struct Case { int error; const char* found; };
  for (const Case& c : {Case{EIO, "Device I/O error"}, Case{EMFILE, "Too many files"},
                        Case{EACCES, "(none)"}}) {
    hostio::PlanFault(hostio::Call::kDirectory, 1, c.error);
    EXPECT_EQ(Find("MAILNDX.D"), c.found) << c.error;
    hostio::ClearFaults();
  }
  EXPECT_EQ(Find("MAILNDX.D"), "mailndx.d");
}

}  // namespace
}  // namespace corvane
