// What the terminal backends' tests share: the output read as text, the
// terminal's modes, and one terminal description for every test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::testing {

// The printable text in terminal output, escape sequences and control bytes
// left out.
inline std::string TextOf(std::string_view output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto c = static_cast<unsigned char>(output[i]);
    if (c == 0x1b && i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
    } else if (c == 0x1b) {
      // ESC, any intermediate bytes, one final byte (ESC M, ESC 7, ESC ( B)
      ++i;
      while (i < output.size() && output[i] >= 0x20 && output[i] <= 0x2F) ++i;
    } else if (c >= 0x20) {
      text += static_cast<char>(c);
    }
  }
  return text;
}

inline termios ModesOf(int fd) {
  termios modes{};
  tcgetattr(fd, &modes);
  return modes;
}

inline bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

// The terminal descriptions are read once per process: every test here plays
// an xterm, so that they agree whichever runs first.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TERM", "xterm", 1); }
};

// Runs `body` in a child process that has kKeyWaitDeadline to finish, so a
// key wait that never ends fails the test with a message instead of hanging
// the suite. The child's own failures are reported as they happen.
inline constexpr unsigned kKeyWaitDeadlineSeconds = 5;

inline void WithinDeadline(const std::function<void()>& body) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(kKeyWaitDeadlineSeconds);
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      << "a key wait did not end within " << kKeyWaitDeadlineSeconds << " s";
  ASSERT_TRUE(WIFEXITED(status)) << "the test's process ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failures above";
}

}  // namespace corvane::testing
