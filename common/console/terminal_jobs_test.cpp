// The program as a job of a shell with job control, on a pseudo-terminal:
// stopped from outside (SIGSTOP, which it cannot see), continued in the
// background or brought back to the foreground, and sent SIGCONT alone.
// The test plays the terminal; a process of its own plays the shell.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/console/console.h"
#include "common/console/signals.h"
#include "common/console/terminal.h"
#include "common/testing/pty.h"
#include "common/testing/terminal_fixture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::Pty;
using TerminalJobsTest = testing::TerminalTest;

// The program under test: one line asked, 0 when it is "abc" and the
// terminal's modes at the end are the ones found at the start, 1 for
// another line, 2 for other modes; a stop signal ends it in order, and then
// by that signal.
int AskOneLine(int fd) {
  const termios found = testing::ModesOf(fd);
  auto session = OpenTerminalSession(fd, fd);
  InstallStopSignals();
  auto keyboard = MakeTerminalKeyboard(session);
  auto display = MakeTerminalDisplay(session);
  std::string line;
  RunHooks hooks;
  hooks.pendingSignal = [] { return PendingSignal(); };
  const RunOutcome outcome = RunProgramWith(
      "TEST", [&] { line = AskLine("File? "); }, std::move(display), std::move(keyboard), hooks);
  if (outcome.signal != 0) EndBySignal(outcome.signal);
  if (line != "abc") return 1;
  return testing::SameModes(testing::ModesOf(fd), found) ? 0 : 2;
}

// The shell: a session of its own on the pseudo-terminal, the program a job
// in a process group of its own, in the foreground. The test gives it
// commands one at a time; each is done when the call returns.
class JobShell {
 public:
  enum Command : char {
    kStop = 's',        // SIGSTOP, then the terminal back to the shell in its modes
    kBackground = 'b',  // SIGCONT, the shell keeping the terminal (bg)
    kForeground = 'f',  // the terminal to the job, then SIGCONT (fg)
    kContinue = 'c',    // SIGCONT alone
    kSuspend = 'z',     // SIGTSTP (Ctrl-Z), then the terminal back to the shell in its modes
    kTerminate = 't',   // SIGTERM
  };

  // The shell's modes: cooked, with `tostop` when given.
  JobShell(const Pty& pty, bool tostop) {
    int commands[2], done[2];
    if (pipe(commands) != 0 || pipe(done) != 0) throw std::runtime_error("no pipe");
    shell_ = fork();
    if (shell_ < 0) throw std::runtime_error("no fork");
    if (shell_ == 0) {
      close(commands[1]);
      close(done[0]);
      _exit(Shell(pty.terminal(), tostop, commands[0], done[1]));
    }
    close(commands[0]);
    close(done[1]);
    commands_ = commands[1];
    done_ = done[0];
  }
  ~JobShell() {
    close(commands_);
    close(done_);
    if (shell_ > 0 && !ended_) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
  }

  void Do(Command command) {
    const char c = command;
    ASSERT_EQ(write(commands_, &c, 1), 1);
    char ack = 0;
    ASSERT_EQ(read(done_, &ack, 1), 1);
  }

  // The program's exit status once it ends, as the shell gives it (128 + n
  // when signal n ended it); -1 when the shell itself went wrong.
  int Wait() {
    close(commands_);
    commands_ = -1;
    int status = 0;
    waitpid(shell_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static int Shell(int fd, bool tostop, int commands, int done) {
    alarm(20);
    if (setsid() < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) return 100;
    // A shell ignores these, so that it may take the terminal back.
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    termios modes = testing::ModesOf(fd);
    modes.c_lflag |= ICANON | ECHO | ISIG;
    modes.c_iflag |= ICRNL;
    if (tostop) modes.c_lflag |= TOSTOP;
    tcsetattr(fd, TCSANOW, &modes);
    int go[2];
    if (pipe(go) != 0) return 101;
    const pid_t job = fork();
    if (job < 0) return 102;
    if (job == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_DFL);
      signal(SIGTTIN, SIG_DFL);
      char c = 0;
      close(go[1]);
      if (read(go[0], &c, 1) != 1) _exit(103);
      _exit(AskOneLine(fd));
    }
    setpgid(job, job);
    tcsetpgrp(fd, job);
    close(go[0]);
    if (write(go[1], "g", 1) != 1) return 104;
    char command = 0;
    while (read(commands, &command, 1) == 1) {
      if (command == kStop || command == kSuspend) {
        kill(job, command == kStop ? SIGSTOP : SIGTSTP);
        int status = 0;
        waitpid(job, &status, WUNTRACED);
        tcsetpgrp(fd, getpgrp());
        tcsetattr(fd, TCSANOW, &modes);
        const std::string_view stopped = "\r\n[1]+  Stopped\r\n$ ";
        if (write(fd, stopped.data(), stopped.size()) < 0) return 105;
      } else if (command == kBackground) {
        kill(job, SIGCONT);
      } else if (command == kForeground) {
        tcsetpgrp(fd, job);
        kill(job, SIGCONT);
      } else if (command == kContinue) {
        kill(job, SIGCONT);
      } else if (command == kTerminate) {
        kill(job, SIGTERM);
      }
      if (write(done, "d", 1) != 1) return 106;
    }
    int status = 0;
    waitpid(job, &status, 0);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 107;
  }

  pid_t shell_ = -1;
  int commands_ = -1;
  int done_ = -1;
  bool ended_ = false;
};

// The terminal: keeps what the program writes and answers its questions at
// once, as a terminal nearby does.
class Terminal {
 public:
  explicit Terminal(const Pty& pty) : pty_(pty), player_([this] { Play(); }) {}
  ~Terminal() {
    stop_ = true;
    player_.join();
  }

  // Everything written so far.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Waits until the text of what was written after `from` holds `text`.
  bool WaitFor(std::size_t from, std::string_view text) {
    for (int tenth = 0; tenth < 100; ++tenth) {
      if (testing::TextOf(Output().substr(from)).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  void Play() {
    std::size_t answered = 0;
    while (!stop_) {
      pollfd in{pty_.master(), POLLIN, 0};
      if (poll(&in, 1, 10) != 1) continue;
      char buffer[4096];
      const ssize_t n = read(pty_.master(), buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t at; (at = output_.find("\x1b[6n", answered)) != std::string::npos;) {
        answered = at + 1;
        pty_.Type("\x1b[25;1R\x1b[?1;2c");
      }
    }
  }

  const Pty& pty_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::string output_;
  std::thread player_;
};

TEST_F(TerminalJobsTest, StoppedFromOutsideItTakesTheTerminalAgainOnlyInTheForeground) {
  struct Case {
    const char* name;
    bool background;  // continued in the background before fg
    bool tostop;      // the shell's modes stop a background job that writes
  };
  const Case cases[] = {
      {"stopped, then fg", false, false},
      {"stopped, continued in the background, then fg", true, false},
      {"the same where a background job that writes is stopped", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    JobShell shell(pty, c.tostop);
    Terminal terminal(pty);
    ASSERT_TRUE(terminal.WaitFor(0, "File?")) << terminal.Output();
    shell.Do(JobShell::kStop);
    ASSERT_TRUE(terminal.WaitFor(0, "Stopped")) << terminal.Output();
    if (c.background) {
      const std::size_t before = terminal.Output().size();
      shell.Do(JobShell::kBackground);
      // A background job asks the terminal nothing and writes nothing to
      // it: an answer would land on the shell's command line.
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(terminal.Output().substr(before), "");
    }
    // In the foreground again: the screen on fresh rows, and the keys raw.
    const std::size_t before = terminal.Output().size();
    shell.Do(JobShell::kForeground);
    ASSERT_TRUE(terminal.WaitFor(before, "File?")) << terminal.Output().substr(before);
    pty.Type("abc\r");
    EXPECT_EQ(shell.Wait(), 0) << "1: not the line typed, 2: modes not given back";
    EXPECT_EQ(terminal.Output().substr(before).find("abc\r\n"), std::string::npos) << "echoed by the terminal";
  }
}

TEST_F(TerminalJobsTest, EndedInTheBackgroundItNeitherStopsNorTouchesTheTerminal) {
  // SIGTERM while the job runs in the background, where writing to the
  // terminal or setting its modes would stop it: it ends by the signal, and
  // the terminal keeps the shell's modes and gets nothing.
  Pty pty;
  JobShell shell(pty, true);
  Terminal terminal(pty);
  ASSERT_TRUE(terminal.WaitFor(0, "File?")) << terminal.Output();
  shell.Do(JobShell::kStop);
  ASSERT_TRUE(terminal.WaitFor(0, "Stopped")) << terminal.Output();
  const termios shellModes = testing::ModesOf(pty.terminal());
  const std::size_t before = terminal.Output().size();
  shell.Do(JobShell::kBackground);
  shell.Do(JobShell::kTerminate);
  EXPECT_EQ(shell.Wait(), 128 + SIGTERM);
  EXPECT_TRUE(testing::SameModes(testing::ModesOf(pty.terminal()), shellModes));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(terminal.Output().substr(before), "");
}

TEST_F(TerminalJobsTest, KeysTypedWhileStoppedKeepTheirEnter) {
  // Typed at the shell's modes, which turn Enter into LF as they queue it,
  // while the program is stopped, by Ctrl-Z and by SIGSTOP alike.
  for (const JobShell::Command stop : {JobShell::kSuspend, JobShell::kStop}) {
    SCOPED_TRACE(stop == JobShell::kStop ? "SIGSTOP" : "Ctrl-Z");
    Pty pty;
    JobShell shell(pty, false);
    Terminal terminal(pty);
    ASSERT_TRUE(terminal.WaitFor(0, "File?")) << terminal.Output();
    shell.Do(stop);
    ASSERT_TRUE(terminal.WaitFor(0, "Stopped")) << terminal.Output();
    pty.Type("abc\r");
    shell.Do(JobShell::kForeground);
    EXPECT_EQ(shell.Wait(), 0) << "1: not the line typed, 2: modes not given back";
  }
}

TEST_F(TerminalJobsTest, SigcontWithoutAStopDrawsNothingNew) {
  Pty pty;
  JobShell shell(pty, false);
  Terminal terminal(pty);
  ASSERT_TRUE(terminal.WaitFor(0, "File?")) << terminal.Output();
  const std::size_t before = terminal.Output().size();
  for (int i = 0; i < 20; ++i) {
    shell.Do(JobShell::kContinue);
    std::this_thread::sleep_for(10ms);
  }
  pty.Type("abc\r");
  EXPECT_EQ(shell.Wait(), 0);
  // Only the echo of the keys and the end: no question asked again, and no
  // second copy of the screen.
  EXPECT_TRUE(terminal.WaitFor(before, "abc")) << terminal.Output().substr(before);
  const std::string after = terminal.Output().substr(before);
  EXPECT_EQ(after.find("\x1b[6n"), std::string::npos) << after;
  EXPECT_EQ(after.find("File?"), std::string::npos) << after;
}

}  // namespace
}  // namespace corvane
