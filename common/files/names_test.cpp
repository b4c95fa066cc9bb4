/*
 * Checks the DOS name rules through MakeFullName and MatchesPattern, which work on strings alone,
 * so no file has to exist. Names that pass are compared by their full name, their parts or their
 * wildcard flag; for names that break a rule, the error number of the stop is compared. A table
 * drives the rules as they hold on an open, and separate tests cover deletes, renames, the length
 * limit and patterns.
 */
#include "common/files/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files/host_spelling.h"
#include "common/testing/stops.h"

namespace corvane {
namespace {

using testing::ErrorOf;

// One row of the table: with a zero error the name must pass and its full name is compared,
// otherwise only the error number is.
struct RuleCase {
  std::string typed;
  std::string full;  // expected full name, or empty when `error` is expected
  int error;
};

// Some rows turn on the order of the rules. "z:<" reports the unavailable drive because the drive
// is judged before the forbidden bytes. In "1:X" the digit is no drive letter, so the colon stays
// in the name and is forbidden. LPT1 without its colon is an ordinary name.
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

// Each row is given to kOpen, which is why the empty name expects kBadFileNameOrNumber here and
// not kBadFileName.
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
  // The byte sits in third place so that a colon is taken neither for a drive's nor for a
  // device's: "AB:C.TXT" gets as far as the check of forbidden bytes. The length of 16 is eleven
  // printable bytes and five control bytes.
  for (char c : std::string("\"+,:;<=>[]|\x01\x1f\x0d\x0a\t", 16)) {
    const std::string typed = std::string("AB") + c + "C.TXT";
    EXPECT_EQ(ErrorOf([&] { MakeFullName(typed, NameUse::kOpen, Site::current()); }), kBadFileName)
        << static_cast<int>(c);
  }
}

TEST(NameRules, PartsKeepTheCaseGiven) {
  const FullName name = MakeFullName("Data\\node1.BAK", NameUse::kOpen, Site::current());
  // Only the full name is upper-cased; both parts already fit 8.3 and so come out as typed.
  EXPECT_EQ(name.parts, (std::vector<std::string>{"Data", "node1.BAK"}));
  EXPECT_FALSE(name.absolute);
  EXPECT_EQ(GivenHostPath(name), "Data/node1.BAK");
  // The drive leaves no trace in the host path; the separator after it makes the path absolute.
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
  // The pattern a delete accepts above is refused for a rename.
  EXPECT_EQ(ErrorOf([] { MakeFullName("*.BAK", NameUse::kRename, Site::current()); }), kBadFileName);
  // Even a delete refuses D*, because another part follows it.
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
  // One letter more gives 2 + 125 + 3 = 130 bytes.
  EXPECT_EQ(ErrorOf([&] { MakeFullName(typed + "\\AB", NameUse::kOpen, Site::current()); }),
            kBadFileName);
  // An absolute name starts with the three bytes of "C:\", so the same 127 bytes now come to 130.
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

}  // namespace
}  // namespace corvane
