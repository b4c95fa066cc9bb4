// The terminal's answers over a slow link: a console run on a
// pseudo-terminal whose player answers the program's questions late.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "common/console/console.h"
#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/testing/pty.h"
#include "common/testing/terminal_fixture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::Pty;
using TerminalSessionTest = testing::TerminalTest;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPositionQuestion = "\x1b[6n";
// The answers: a steady underline (4), the cursor on row 5, column 1, and
// the device attributes that every answering terminal sends last.
constexpr std::string_view kAnswers = "\x1bP1$r4 q\x1b\\\x1b[5;1R\x1b[?64;1;2c";

// Plays the terminal on the pseudo-terminal's master side: keeps what the
// program writes, answers its questions `delay` after the position
// question, or without a delay only once the program has written more after
// it (it gave up waiting), then types `keys`.
class SlowTerminal {
 public:
  SlowTerminal(const Pty& pty, std::optional<std::chrono::milliseconds> delay, std::string keys)
      : pty_(pty), delay_(delay), keys_(std::move(keys)), player_([this] { Play(); }) {}
  ~SlowTerminal() { Stop(); }

  // Ends the play once what the program wrote has been read.
  void Stop() {
    stop_ = true;
    if (player_.joinable()) player_.join();
  }
  bool Answered() const { return answered_; }
  const std::string& Output() const { return output_; }  // after Stop

 private:
  void Play() {
    std::optional<Clock::time_point> asked;
    for (;;) {
      pollfd in{pty_.master(), POLLIN, 0};
      const int ready = poll(&in, 1, 10);
      if (ready == 1) {
        char buffer[4096];
        const ssize_t n = read(pty_.master(), buffer, sizeof buffer);
        if (n <= 0) return;
        output_.append(buffer, static_cast<std::size_t>(n));
      } else if (stop_) {
        return;  // nothing more to read
      }
      const std::size_t question = output_.find(kPositionQuestion);
      if (answered_ || question == std::string::npos) continue;
      if (!asked) asked = Clock::now();
      // The questions end with the device attributes' (ESC [ c).
      const std::size_t end = output_.find("\x1b[c", question);
      if (end == std::string::npos) continue;
      const bool due = delay_ ? Clock::now() - *asked >= *delay_ : output_.size() > end + 3;
      if (!due) continue;
      pty_.Type(std::string(kAnswers) + keys_);
      answered_ = true;
    }
  }

  const Pty& pty_;
  std::optional<std::chrono::milliseconds> delay_;
  std::string keys_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> answered_ = false;
  std::string output_;
  std::thread player_;
};

TEST_F(TerminalSessionTest, LateAnswersAreNeverKeysAndNeverReachTheShell) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> delay;  // none: after the start gave up waiting
    bool inputRedirected;  // answers then read on the controlling terminal
    bool placedByAnswer;   // the area from the cursor's row (5), not from below the last row
  };
  // Input redirected, the run ends as soon as it starts: the end waits for
  // the answers of a terminal that has not answered yet only briefly, so
  // that one that never answers costs little. Keys typed at the terminal
  // come after the answers, however late.
  const Case cases[] = {
      {"a terminal nearby", 0ms, false, true},
      {"a round trip of 100 ms", 100ms, false, true},
      {"a round trip of 300 ms", 300ms, false, true},
      {"a round trip of a second", 1000ms, false, false},
      {"after the start gave up", std::nullopt, false, false},
      {"input redirected, a terminal nearby", 0ms, true, true},
      {"input redirected, a round trip of 100 ms", 100ms, true, true},
      {"input redirected, a round trip of 300 ms", 300ms, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 80;
    ioctl(pty.terminal(), TIOCSWINSZ, &size);
    // The shell's line mode, with echo.
    termios cooked = testing::ModesOf(pty.terminal());
    cooked.c_lflag |= ICANON | ECHO | ECHOCTL;
    tcsetattr(pty.terminal(), TCSANOW, &cooked);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(10);
      if (setsid() < 0 || ioctl(pty.terminal(), TIOCSCTTY, 0) != 0) _exit(3);
      close(input[1]);
      std::unique_ptr<Keyboard> keyboard;
      std::unique_ptr<Display> display;
      if (c.inputRedirected) {
        keyboard = std::make_unique<StreamKeyboard>(input[0]);
        display = MakeTerminalDisplay(OpenTerminalSession(pty.terminal(), input[0]));
      } else {
        auto session = OpenTerminalSession(pty.terminal(), pty.terminal());
        keyboard = MakeTerminalKeyboard(session);
        display = MakeTerminalDisplay(session);
      }
      std::string first;
      RunProgramWith(
          "TEST", [&] { first = AskLine("File? "); }, std::move(display), std::move(keyboard), RunHooks{});
      _exit(first == "welcome.txt" ? 0 : 1);
    }
    close(input[0]);
    const std::string typed = "welcome.txt";
    SlowTerminal terminal(pty, c.delay, c.inputRedirected ? "" : typed + "\r");
    if (c.inputRedirected) {
      ASSERT_EQ(write(input[1], (typed + "\n").data(), typed.size() + 1), static_cast<ssize_t>(typed.size() + 1));
    }
    close(input[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the first answer was not what was typed, 3: no terminal";
    EXPECT_TRUE(testing::SameModes(testing::ModesOf(pty.terminal()), cooked));
    // The answers come, however late, whether the program waited or not.
    for (int tenth = 0; tenth < 50 && !terminal.Answered(); ++tenth) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(terminal.Answered());
    // What the shell reads next: nothing of them (a line not ended yet is
    // read too).
    termios reader = cooked;
    reader.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    reader.c_cc[VMIN] = 0;
    reader.c_cc[VTIME] = 0;
    tcsetattr(pty.terminal(), TCSANOW, &reader);
    std::string left;
    pollfd in{pty.terminal(), POLLIN, 0};
    while (poll(&in, 1, 300) == 1) {
      char buffer[256];
      const ssize_t n = read(pty.terminal(), buffer, sizeof buffer);
      if (n <= 0) break;
      left.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(left, "");
    // Nor was anything of them echoed.
    terminal.Stop();
    const std::string& output = terminal.Output();
    EXPECT_EQ(output.find("5;1R"), std::string::npos) << output;
    EXPECT_EQ(output.find("$r4"), std::string::npos) << output;
    // Asked with the device attributes after the position.
    EXPECT_NE(output.find("\x1b[6n\x1b[c"), std::string::npos) << output;
    // The prompt on the area's first row: the cursor's row when the answer
    // came in time, otherwise the first of 25 rows below the last.
    EXPECT_NE(output.find(c.placedByAnswer ? "\x1b[5;1HFile?" : "\x1b[26;1HFile?"), std::string::npos)
        << output;
    // The user's cursor style is the terminal's at the end, however late it
    // was told: given back, or never changed while it was not known.
    std::smatch shape;
    std::string lastShape;
    for (auto at = output.cbegin(); std::regex_search(at, output.cend(), shape, std::regex("\x1b\\[[0-9] q"));
         at = shape[0].second) {
      lastShape = shape[0];
    }
    EXPECT_TRUE(lastShape.empty() || lastShape == "\x1b[4 q") << output;
  }
}

}  // namespace
}  // namespace corvane
