#include "common/files/listings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files/file_layer.h"

namespace corvane {
namespace {

// A listing is trusted later only when it was read after the tick of the
// directory's last change was over; the tick is what the change's timestamp
// shows of its file system's step.
TEST(ListingTrusted, OnlyAfterTheTickOfTheLastChange) {
  struct Case { const char* what; timespec changed; timespec read; bool trusted; };
  for (const Case& c : {
           Case{"nanoseconds, the same instant", {10, 123456789}, {10, 123456789}, false},
           Case{"nanoseconds, one later", {10, 123456789}, {10, 123456790}, true},
           Case{"nanoseconds, earlier", {10, 123456789}, {10, 123456788}, false},
           Case{"steps of 10 ms, within the step", {10, 120000000}, {10, 129999999}, false},
           Case{"steps of 10 ms, the next step", {10, 120000000}, {10, 130000000}, true},
           Case{"100 ns steps", {10, 123456700}, {10, 123456799}, false},
           Case{"100 ns steps, the next step", {10, 123456700}, {10, 123456800}, true},
           Case{"whole seconds, within two", {10, 0}, {11, 999999999}, false},
           Case{"whole seconds, two later", {10, 0}, {12, 0}, true},
       }) {
    EXPECT_EQ(ListingTrusted(c.changed, c.read), c.trusted) << c.what;
  }
}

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
  }
}

// A listing that the program's own change brought up to date is kept only
// with a time that does not come from steps of 10 ms or more, in which
// another program's change could hide.
TEST(OwnChangeKept, NotOnAFileSystemOfCoarseSteps) {
  struct Case { const char* what; timespec changed; bool kept; };
  for (const Case& c : {Case{"nanoseconds", {10, 123456789}, true},
                        Case{"100 ns steps", {10, 123456700}, true},
                        Case{"1 ms steps", {10, 123000000}, true},
                        Case{"10 ms steps", {10, 120000000}, false},
                        Case{"whole seconds", {10, 0}, false}}) {
    EXPECT_EQ(OwnChangeKept(c.changed), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace corvane
