// How a call, or a piece of a test run in a process of its own, came to its
// end: the error number of the stop, the exit status or the signal.
#pragma once

#include <functional>
#include <string_view>

namespace corvane::testing {

// The error number `call` stopped with (its ErrorStop); 0 when it ran
// through.
int ErrorOf(const std::function<void()>& call);

struct ChildEnd {
  int status = -1;  // the exit status; -1 when a signal ended the child
  int signal = 0;   // the signal that ended it; 0 when it exited
};

// Runs `body` in a forked child process, for what acts on the whole process
// (signal handlers, resource limits, privileges); the child's exit status is
// what `body` returns. With `unprivileged`, a child of root first becomes
// nobody (user and group 65534, no supplementary groups), so that permission
// bits refuse what they say. A body that throws ends the child with status
// kEscaped, one that cannot drop privileges with kNotDropped; both say so on
// standard error.
ChildEnd InChild(const std::function<int()>& body, bool unprivileged = false);

inline constexpr int kEscaped = 251;
inline constexpr int kNotDropped = 250;

// Runs `body`, a test's checks, in a child process that an alarm ends after
// `seconds`, so that a call that never returns fails the test, saying
// `what`, instead of hanging the suite. The child's own failures are
// reported as they happen.
void WithinDeadline(unsigned seconds, std::string_view what, const std::function<void()>& body);

}  // namespace corvane::testing
