// nobody, the account a test's child process of root becomes so that
// permission bits refuse what they say (user and group 65534, no
// supplementary groups unless a test gives some).
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace corvane::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// What DropToNobody writes on standard error when it fails.
inline constexpr char kNotDroppedMessage[] = "cannot drop root's privileges\n";

// A process of root becomes nobody (real, effective and saved user and
// group); any other process stays as it is. False, with kNotDroppedMessage
// on standard error, when root's privileges cannot be dropped (a user
// namespace without that account, say); the caller then ends. Only
// async-signal-safe system calls, so a child may call it between fork and
// exec.
// With `groups`, nobody is also a member of those `count` groups (a user in
// a group of the door's, say).
inline bool DropToNobody(const gid_t* groups = nullptr, std::size_t count = 0) {
  if (::geteuid() != 0) return true;
  const bool dropped = ::setgroups(count, groups) == 0 && ::setresgid(kNoGroup, kNoGroup, kNoGroup) == 0 &&
                       ::setresuid(kNobody, kNobody, kNobody) == 0;
  if (!dropped) {
    // A message that cannot be written is lost; the status still tells.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, kNotDroppedMessage, sizeof kNotDroppedMessage - 1);
  }
  return dropped;
}

}  // namespace corvane::testing
