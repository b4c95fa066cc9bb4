/*
 * Opens a pseudo-terminal pair of 80 by 25 and passes bytes through it for a test. Type writes on
 * the master, so the bytes reach the terminal side as keyboard input, and Output reads from the
 * master what was written on the terminal side. Both ends stay open in this process until the
 * destructor.
 */
#include "common/testing/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace corvane::testing {

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  // The terminal side can be opened only after it has been granted and unlocked.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const char* name = ptsname(master_);
  if (name == nullptr) throw std::runtime_error("no pseudo-terminal name");
  slave_ = open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(slave_, TIOCSWINSZ, &size);
}

Pty::~Pty() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void Pty::Type(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot type into the pseudo-terminal");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Pty::Output() {
  // Holds no newline, which the terminal's output processing could expand to carriage return and
  // newline, so that the search would miss the mark.
  static constexpr std::string_view kMark = "\x1b_end of output\x1b\\";
  std::string_view mark = kMark;
  while (!mark.empty()) {
    const ssize_t n = write(slave_, mark.data(), mark.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot write to the pseudo-terminal");
    mark.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string out;
  for (;;) {
    // Searches everything read so far, because the mark may arrive split over two reads.
    const std::size_t found = out.find(kMark);
    if (found != std::string::npos) return out.substr(0, found);
    pollfd pfd{master_, POLLIN, 0};
    const int ready = poll(&pfd, 1, 10000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("the pseudo-terminal gave no output");
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("cannot read the pseudo-terminal");
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace corvane::testing
