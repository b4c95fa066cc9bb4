#include "common/files/listings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files/file_layer.h"
#include "common/files/host_spelling.h"

namespace corvane {
namespace {

// A listing built from a reading and changed by the program's own creates
// and deletes gives every spelling of a name, in byte order, whatever the
// case it is spelled in, and nothing for a name it does not hold.
TEST(DirectoryListing, GivesEverySpellingOfAName) {
  const FileLayerScope files;
  SetHostNameEncoding(HostNameEncoding::kUtf8);
  DirectoryListing listing;
  std::string room;
  for (const char* name : {"both.txt", "BOTH.TXT", "Both.txt", "MAILNDX.A", "mailndx.b",
                           "ReadMe.Txt", "CAFé.TXT", "café.dat", "€uro", "a-long-name.text"}) {
    listing.Append(name, room);
  }
  listing.Sort();
  listing.Add("Mailndx.A");
  listing.Add("NEW.DAT");
  listing.Remove("Both.txt");
  listing.Remove("mailndx.b");
  using Spellings = std::vector<std::string>;
  struct Case { const char* upper; Spellings spellings; };
  for (const Case& c : {Case{"BOTH.TXT", {"BOTH.TXT", "both.txt"}},
                        Case{"MAILNDX.A", {"MAILNDX.A", "Mailndx.A"}},
                        Case{"MAILNDX.B", {}},
                        Case{"README.TXT", {"ReadMe.Txt"}},
                        Case{"CAF\x82.TXT", {"CAFé.TXT"}},
                        Case{"CAF\x82.DAT", {"café.dat"}},
                        Case{"NEW.DAT", {"NEW.DAT"}},
                        Case{"A-LONG-NAME.TEXT", {"a-long-name.text"}},
                        Case{"MISSING", {}}}) {
    EXPECT_EQ(listing.Variants(c.upper), c.spellings) << c.upper;
    // The quick answer for the common case agrees.
    const bool onlyUpper = c.spellings == Spellings{HostSpelling(c.upper)};
    EXPECT_EQ(listing.OnlyUpperSpelling(c.upper, HostSpelling(c.upper)), onlyUpper) << c.upper;
  }
}

}  // namespace
}  // namespace corvane
