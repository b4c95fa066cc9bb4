#include <gtest/gtest.h>

#include <array>

#include "common/files/files.h"
#include "common/testing/files_fixture.h"
#include "common/files/host_spelling.h"

namespace corvane::files_test {
namespace {

using testing::ErrorOf;

// A scope's layer is fresh (no channel open, the name settings of the
// environment), the layer before it stays as it was, and the scope's end
// closes what it left open: its lock no longer keeps another process out.
TEST_F(FilesTest, AFileLayerScopeIsFreshAndEndsWhatItOpened) {
  scratch_.Write("OUTER.DAT", "o");
  scratch_.Write("INNER.DAT", "i");
  OpenRecordFile("OUTER.DAT", 1, 1);
  SetHostNameEncoding(HostNameEncoding::kBytes);
  {
    const FileLayerScope inner;
    EXPECT_EQ(CurrentHostNameEncoding(), DetectedHostNameEncoding());
    EXPECT_EQ(ErrorOf([] { ChannelIdentity(1); }), kBadFileNameOrNumber);
    OpenRecordFile("INNER.DAT", 1, 1);
    EXPECT_FALSE(OtherProcessCanLock(scratch_ / "INNER.DAT", LOCK_EX));
  }
  EXPECT_TRUE(OtherProcessCanLock(scratch_ / "INNER.DAT", LOCK_EX));
  EXPECT_EQ(CurrentHostNameEncoding(), HostNameEncoding::kBytes);
  std::array<std::uint8_t, 1> byte{};
  ReadRecord(1, 1, byte);
  EXPECT_EQ(byte[0], 'o');
}

}  // namespace
}  // namespace corvane::files_test
