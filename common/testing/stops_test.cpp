/*
 * Checks the helpers that turn a raised stop, the end of a child process or a call that hangs into
 * something a test can compare, giving each helper both a body that ends normally and one that
 * does not.
 */
#include "common/testing/stops.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "common/base/errors.h"

namespace corvane::testing {
namespace {

TEST(ErrorOf, GivesTheNumberOfTheStopOrZero) {
  EXPECT_EQ(ErrorOf([] { Raise(kDiskFull, Site::current()); }), kDiskFull);
  EXPECT_EQ(ErrorOf([] {}), 0);
  // Only a stop becomes a number. Another exception passes through to the caller, so it cannot be
  // taken for the 0 of a body that ended well.
  EXPECT_THROW(ErrorOf([] { throw std::runtime_error("not a stop"); }), std::runtime_error);
}

TEST(InChild, GivesTheExitStatusOrTheSignal) {
  const ChildEnd exited = InChild([] { return 7; });
  EXPECT_EQ(exited.status, 7);
  EXPECT_EQ(exited.signal, 0);
  const ChildEnd killed = InChild([] { return ::kill(::getpid(), SIGTERM); });
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_EQ(InChild([]() -> int { throw std::runtime_error("escaped"); }).status, kEscaped);
}

TEST(InChild, UnprivilegedChildIsNobody) {
  const ChildEnd end = InChild([] { return ::geteuid() == 0 ? 1 : 0; }, /*unprivileged=*/true);
  if (::geteuid() == 0 && end.status == kNotDropped) GTEST_SKIP() << "root's privileges cannot be dropped here";
  EXPECT_EQ(end.status, 0);
}

// A body that never returns fails the test at the deadline, saying what did
// not happen; one that returns in time passes.
TEST(WithinDeadline, ACallThatNeverReturnsFailsTheTest) {
  EXPECT_FATAL_FAILURE(WithinDeadline(1, "the call did not return", [] {
                         // pause returns once a signal handler has run, so it takes the loop to
                         // keep the body from ever returning.
                         for (;;) ::pause();
                       }),
                       "the call did not return within 1 s");
  WithinDeadline(1, "the call did not return", [] {});
}

}  // namespace
}  // namespace corvane::testing
