/*
 * Checks the message of each error number, the address made from a call site, and the exception
 * that Raise throws. ErrorMessage is tried on chosen numbers, then over a whole range, so a listed
 * number without a text, or two sharing one, fails. Here() supplies the sites for the other tests.
 */
#include "common/base/errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane {
namespace {

TEST(Errors, MessagesAreExact) {
  struct Case { int number; const char* message; };
  for (const Case& c : {Case{5, "Illegal function call"}, Case{9, "Subscript out of range"},
                        Case{52, "Bad file name or number"}, Case{57, "Device I/O error"},
                        Case{62, "Input past end of file"}, Case{72, "Disk-media error"},
                        Case{75, "Path/File access error"}, Case{76, "Path not found"},
                        Case{0, "Unprintable error"}, Case{1, "Unprintable error"},
                        Case{77, "Unprintable error"}, Case{255, "Unprintable error"}}) {
    EXPECT_STREQ(ErrorMessage(c.number), c.message) << c.number;
  }
}

// Every number the programs raise, and only those, has a text of its own:
// the 28 of the error stop's list, each text belonging to one number.
TEST(Errors, EveryNumberHasOneTextOfItsOwn) {
  const std::set<int> numbers = {5,  6,  7,  9,  14, 16, 24, 25, 52, 53, 54, 55, 57, 58,
                                 59, 61, 62, 63, 64, 67, 68, 70, 71, 72, 73, 74, 75, 76};
  std::set<std::string> texts;
  // Goes one step past both ends of 0 to 255, so numbers that fit no byte must give the fallback
  // text too.
  for (int number = -1; number <= 256; ++number) {
    const std::string text = ErrorMessage(number);
    if (!numbers.contains(number)) {
      EXPECT_EQ(text, "Unprintable error") << number;
      continue;
    }
    EXPECT_NE(text, "Unprintable error") << number;
    EXPECT_TRUE(texts.insert(text).second) << number << " shares its text \"" << text << "\"";
  }
  EXPECT_EQ(texts.size(), numbers.size());
}

// The default argument is evaluated where Here() is called, so the site is the caller's, not this
// line.
Site Here(const Site& site = Site::current()) { return site; }

TEST(Errors, SiteAddressIsStablePerCallSite) {
  const Site first = Here();
  const Site second = Here();
  const std::string address = SiteAddress(first);
  ASSERT_EQ(address.size(), 9u);
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    // Four upper-case hex digits, a colon at index 4, then four more.
    EXPECT_TRUE(i == 4 ? c == ':' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << address;
  }
  EXPECT_NE(SiteAddress(first), SiteAddress(second));
  Site again[2];
  // One call expression run twice is one call site, so both addresses must agree.
  for (Site& s : again) s = Here();
  EXPECT_EQ(SiteAddress(again[0]), SiteAddress(again[1]));
}

TEST(Errors, RaiseCarriesNumberAndSite) {
  // Handed to Raise explicitly, so the line expected below is this one.
  const Site site = Here();
  try {
    Raise(kDiskFull, site);
    FAIL() << "Raise returned";
  } catch (const ErrorStop& stop) {
    EXPECT_EQ(stop.number(), kDiskFull);
    EXPECT_EQ(stop.site().line(), site.line());
    EXPECT_STREQ(stop.what(), "Disk full");
  }
}

}  // namespace
}  // namespace corvane
