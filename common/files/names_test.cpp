#include "common/files/names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/scratch.h"
#include "common/testing/stops.h"

namespace corvane {
namespace {

using testing::ErrorOf;

// ---- The rules ----------------------------------------------------------------

struct RuleCase {
  std::string typed;
  std::string full;  // expected full name, or empty when `error` is expected
  int error;
};

std::vector<RuleCase> RuleCases() {
  return {
      // Upper-casing, and the 8.3 rule with its dot insertion and cut.
      {"config.txt", "C:CONFIG.TXT", 0},
      {"CONFIG.TXT", "C:CONFIG.TXT", 0},
      {"ABCDEFGHI", "C:ABCDEFGH.I", 0},
      {"abcdefghijklm", "C:ABCDEFGH.IJK", 0},
      {"CONFIG.TEXT", "C:CONFIG.TEX", 0},
      {"ABCDEFGH.TXT", "C:ABCDEFGH.TXT", 0},
      {"ABCDEFGHIJ.TXT", "", kBadFileName},  // the inserted dot counts
      {"ABCDEFGHI.", "", kBadFileName},
      {"A.B.C", "", kBadFileName},
      {"A.B.", "", kBadFileName},
      {"...", "", kBadFileName},
      {"CORVTEXT.", "C:CORVTEXT", 0},
      {".PROFILE", "C:.PRO", 0},
      {"MY FILE.TXT", "C:MY FILE.TXT", 0},
      // Drive, separators, absolute and relative.
      {"c:\\data\\x.txt", "C:\\DATA\\X.TXT", 0},
      {"C:/data/x.txt", "C:\\DATA\\X.TXT", 0},
      {"/data\\x.txt", "C:\\DATA\\X.TXT", 0},
      {"c:x.txt", "C:X.TXT", 0},
      {"longdirectory\\x", "C:LONGDIRE.CTO\\X", 0},
      {"..\\up.txt", "C:..\\UP.TXT", 0},
      {".\\here.txt", "C:.\\HERE.TXT", 0},
      {"D:X.TXT", "", kDeviceUnavailable},
      {"a:x", "", kDeviceUnavailable},
      {"z:<", "", kDeviceUnavailable},
      {"C:", "", kBadFileName},
      {"\\", "", kBadFileName},
      {"DIR\\", "", kBadFileName},
      {"A\\\\B", "", kBadFileName},
      {"1:X", "", kBadFileName},
      // Devices.
      {"KYBD:", "", kBadFileName},
      {"scrn:", "", kBadFileName},
      {"Com1:9600,N,8,1", "", kBadFileName},
      {"LPT3:", "", kBadFileName},
      {"PIPE:x", "", kBadFileName},
      {"LPT1", "C:LPT1", 0},
      // Bytes of the PC character set pass.
      {"\x82t\x82.txt", "C:\x82T\x82.TXT", 0},
      {"\x7f", "C:\x7f", 0},
      // Wildcards are refused on open.
      {"*.TXT", "", kBadFileName},
      {"A?.TXT", "", kBadFileName},
      // The empty name on open.
      {"", "", kBadFileNameOrNumber},
  };
}

TEST(NameRules, TypedNameToFullName) {
  for (const RuleCase& c : RuleCases()) {
    SCOPED_TRACE("typed \"" + c.typed + "\"");
    if (c.error != 0) {
      EXPECT_EQ(ErrorOf([&] { MakeFullName(c.typed, NameUse::kOpen, Site::current()); }), c.error);
    } else {
      EXPECT_EQ(MakeFullName(c.typed, NameUse::kOpen, Site::current()).full, c.full);
    }
  }
}

TEST(NameRules, ForbiddenBytes) {
  for (char c : std::string("\"+,:;<=>[]|\x01\x1f\x0d\x0a\t", 16)) {
    const std::string typed = std::string("AB") + c + "C.TXT";
    EXPECT_EQ(ErrorOf([&] { MakeFullName(typed, NameUse::kOpen, Site::current()); }), kBadFileName)
        << static_cast<int>(c);
  }
}

TEST(NameRules, PartsKeepTheCaseGiven) {
  const FullName name = MakeFullName("Data\\node1.BAK", NameUse::kOpen, Site::current());
  EXPECT_EQ(name.parts, (std::vector<std::string>{"Data", "node1.BAK"}));
  EXPECT_FALSE(name.absolute);
  EXPECT_EQ(GivenHostPath(name), "Data/node1.BAK");
  EXPECT_EQ(GivenHostPath(MakeFullName("c:\\Data\\x", NameUse::kOpen, Site::current())), "/Data/x");
}

TEST(NameRules, EmptyNameOutsideAnOpen) {
  EXPECT_EQ(ErrorOf([] { MakeFullName("", NameUse::kDelete, Site::current()); }), kBadFileName);
  EXPECT_EQ(ErrorOf([] { MakeFullName("", NameUse::kRename, Site::current()); }), kBadFileName);
}

TEST(NameRules, WildcardsOnlyInTheLastPartOfADelete) {
  EXPECT_TRUE(MakeFullName("*.BAK", NameUse::kDelete, Site::current()).wildcards);
  EXPECT_TRUE(MakeFullName("dir\\A?C.*", NameUse::kDelete, Site::current()).wildcards);
  EXPECT_FALSE(MakeFullName("A.BAK", NameUse::kDelete, Site::current()).wildcards);
  EXPECT_EQ(ErrorOf([] { MakeFullName("*.BAK", NameUse::kRename, Site::current()); }), kBadFileName);
  EXPECT_EQ(ErrorOf([] { MakeFullName("D*\\X.BAK", NameUse::kDelete, Site::current()); }),
            kBadFileName);
  // Nine characters with a wildcard get their dot too.
  EXPECT_EQ(MakeFullName("ABCDEFGH*", NameUse::kDelete, Site::current()).full, "C:ABCDEFGH.*");
}

TEST(NameRules, FullNameLimitIs129Bytes) {
  // 14 parts of eight letters and 13 separators: 125 bytes after "C:".
  std::string typed;
  for (int i = 0; i < 14; ++i) {
    if (i > 0) typed += '\\';
    typed += "ABCDEFGH";
  }
  const std::string fits = typed + "\\A";  // "C:" + 127 = 129
  EXPECT_EQ(MakeFullName(fits, NameUse::kOpen, Site::current()).full.size(), 129u);
  EXPECT_EQ(ErrorOf([&] { MakeFullName(typed + "\\AB", NameUse::kOpen, Site::current()); }),
            kBadFileName);
  EXPECT_EQ(ErrorOf([&] { MakeFullName("\\" + typed + "\\A", NameUse::kOpen, Site::current()); }),
            kBadFileName);
}

TEST(NameRules, Patterns) {
  struct Case { const char* pattern; const char* name; bool matches; };
  for (const Case& c : {Case{"*.*", "A.TXT", true}, Case{"*.*", "README", true},
                        Case{"*", "README", true}, Case{"*", "A.TXT", false},
                        Case{"?.TXT", "A.TXT", true}, Case{"??.TXT", "A.TXT", true},
                        Case{"?.TXT", "AB.TXT", false}, Case{"A*.B?K", "ABC.BAK", true},
                        Case{"*.BAK", "x.bak", true}, Case{"SCRIPTS.BAK", "scripts.bak", true},
                        Case{"SCRIPTS.BAK", "SCRIPTS.BAT", false}, Case{"*.B", "X.BAK", false},
                        Case{"MAILNDX.?", "MAILNDX.A", true}, Case{"MAILNDX.?", "MAILNDX", true},
                        Case{"MAILNDX.?", "MAILNDX.AB", false}, Case{"\x82*", "\x82t\x82", true},
                        Case{"\x82*", "\x90T", false}}) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

// ---- Host spelling --------------------------------------------------------------

class HostSpellingTest : public ::testing::Test {
 protected:
  void TearDown() override { SetHostNameEncoding(HostNameEncoding::kUtf8); }
};

TEST_F(HostSpellingTest, Utf8BothWays) {
  SetHostNameEncoding(HostNameEncoding::kUtf8);
  EXPECT_EQ(HostSpelling("CAF\x82.TXT"), "CAFé.TXT");
  EXPECT_EQ(HostSpelling("\xb3\xff"), "│\u00a0");
  EXPECT_EQ(PcSpelling("CAFé.TXT"), std::optional<std::string>("CAF\x82.TXT"));
  EXPECT_EQ(PcSpelling("plain"), std::optional<std::string>("plain"));
  EXPECT_EQ(PcSpelling("€uro"), std::nullopt);        // not in code page 437
  EXPECT_EQ(PcSpelling("☺"), std::nullopt);           // a glyph of a control byte
  EXPECT_EQ(PcSpelling("\xff\xfe"), std::nullopt);    // not UTF-8
  EXPECT_EQ(PcSpelling("\xc3\xa9"), std::optional<std::string>("\x82"));
  EXPECT_EQ(PcSpelling("\xc0\xa9"), std::nullopt);    // overlong
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string pc(1, static_cast<char>(byte));
    EXPECT_EQ(PcSpelling(HostSpelling(pc)), std::optional<std::string>(pc)) << byte;
  }
}

TEST_F(HostSpellingTest, BytesUnchanged) {
  SetHostNameEncoding(HostNameEncoding::kBytes);
  EXPECT_EQ(HostSpelling("CAF\x82"), "CAF\x82");
  EXPECT_EQ(PcSpelling("CAF\x82"), std::optional<std::string>("CAF\x82"));
}

// ---- Host lookup ----------------------------------------------------------------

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
