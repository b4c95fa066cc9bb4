#include "common/files/listings.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvane
