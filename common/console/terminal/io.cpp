/*
 * Each call makes one wait and at most one read; ppoll bounds the wait, and the result tells the
 * caller whether to ask again.
 */
#include "common/console/terminal/io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/base/cp437.h"

namespace corvane::terminal {

bool LocaleIsUtf8() { return EnvironmentCodeset() == HostCodeset::kUtf8; }

ReadOutcome ReadInput(int fd, std::string& into, std::optional<Clock::time_point> deadline,
                      const sigset_t* during) {
  timespec timeout{};
  timespec* wait = nullptr;
  if (deadline) {
    const auto left = *deadline - Clock::now();
    // A deadline already passed returns before the poll, so input that is queued by then stays
    // unread.
    if (left <= Clock::duration::zero()) return ReadOutcome::kTimedOut;
    // Rounding down keeps tv_nsec below one second: 1.25 s left gives tv_sec 1 and tv_nsec
    // 250000000.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    timeout.tv_sec = seconds.count();
    timeout.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
    wait = &timeout;
  }
  pollfd in{fd, POLLIN, 0};
  const int ready = ::ppoll(&in, 1, wait, during);
  if (ready < 0) return errno == EINTR ? ReadOutcome::kInterrupted : ReadOutcome::kEnded;
  if (ready == 0) return ReadOutcome::kTimedOut;
  // Input still queued at a hang-up sets POLLIN as well, so it is read before the end is reported.
  if ((in.revents & POLLIN) == 0) return ReadOutcome::kEnded;  // hung up
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadOutcome::kInterrupted;
  if (n <= 0) return ReadOutcome::kEnded;
  into.append(buffer, static_cast<std::size_t>(n));
  return ReadOutcome::kRead;
}

}  // namespace corvane::terminal
