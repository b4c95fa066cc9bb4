// What the terminal backends' tests share: the output read as text, the
// terminal's modes, and one terminal description for every test.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "common/testing/pty.h"
#include "common/testing/stops.h"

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

// A terminal session reads the description of $TERM and who the terminal
// is from the environment: every test here plays an xterm, with no tmux or
// screen between, whatever terminal runs the suite.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm", 1);
    setenv("XTERM_VERSION", "XTerm(379)", 1);
    unsetenv("TMUX");
    unsetenv("STY");
  }
};

// Runs `body` in a child process that has kKeyWaitDeadlineSeconds to
// finish, so a key wait that never ends fails the test with a message
// instead of hanging the suite.
inline constexpr unsigned kKeyWaitDeadlineSeconds = 5;

inline void WithinDeadline(const std::function<void()>& body) {
  WithinDeadline(kKeyWaitDeadlineSeconds, "a key wait did not end", body);
}

}  // namespace corvane::testing
