/*
 * Runs a program inside a detached tmux session, so that a test can type at it and read the screen
 * it draws. The constructor writes a wrapper script into the scratch directory and starts it. From
 * then on the process id, exit status, terminal modes and error output come back as files there,
 * while keys and screen contents go through tmux commands. The waits poll those files or the
 * captured rows until a deadline. Row answers from the rows that the last Rows call kept, so Rows,
 * or a method that calls it, must come first.
 */
#include "common/testing/tmux.h"

#include "common/console/console.h"
#include "common/testing/run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// `status` is the exit status, or 128 plus the signal number when a signal ended the program:
// SIGKILL (9) gives 137.
struct ToolResult {
  int status;
  std::string output;
};

// Runs a program with the given arguments and collects what it writes.
ToolResult RunTool(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    // Both streams share the pipe, so an error message lands in `output`, where the exceptions
    // thrown further down quote it.
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    unsetenv("TMUX");  // a test run from inside tmux still gets servers of its own
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // 127 is what a shell reports for a command it cannot find. _exit keeps the child from running
    // the test process's exit handlers.
    _exit(127);
  }
  // The read loop ends when no write end is left open, so the parent must close its own. Reading
  // comes before waitpid because a program with more output than a pipe holds would otherwise
  // block and never exit.
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

// Inside single quotes the shell takes everything literally except the quote itself, which has to
// close the string, stand escaped and open it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& command, TmuxOptions options) {
  static std::atomic<int> sessions{0};
  // Process id and counter give each session a socket name, and so a tmux server, of its own. The
  // destructor can then kill the whole server without touching another session.
  socket_ = "corvane-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  target_ = "test";

  const std::string dir = scratch_.path().string();
  // The wrapper notes the terminal's modes around the program, its process
  // id and its exit status, then keeps the terminal open for reading.
  std::string script = "#!/bin/sh\n";
  script += "S=" + ShellQuote(dir) + "\n";
  // Recorded ahead of options.before, so modes which that changes are not in this file.
  script += "stty -g > \"$S/before\"\n";
  script += options.before + "\n";
  // The program's error output goes to a file, and the shell's own (its
  // note that the program was "Terminated") nowhere, so neither shows on
  // the screen under test.
  script += "exec 2>/dev/null\n";
  if (options.jobControl) {
    // The wrapper becomes the program, which is then the whole job, as when
    // it is typed at the shell: it stops when the program stops, not before.
    script += "echo $$ > \"$S/pid.tmp\" && mv \"$S/pid.tmp\" \"$S/pid\"\n";
    // Nothing runs after this exec, so with job control there is no status or after file: Exited
    // stays false and WaitForExit ends at its deadline with nullopt.
    script += "exec \"$@\" 2> \"$S/errors\"\n";
  } else {
    // The inner shell gets the pid file's path as $0 and the command as "$@". It notes its own
    // process id and then execs, which keeps that id for the program. The rename makes the file
    // appear complete, so a poller that sees it can read the number at once.
    script += "sh -c 'echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec \"$@\"' \"$S/pid\" \"$@\"";
    script += " 2> \"$S/errors\"\n";
    script += "status=$?\n";
    script += "stty -g > \"$S/after\"\n";
    // Written after the modes, so once Exited is true the after file is complete.
    script += "echo $status > \"$S/status.tmp\" && mv \"$S/status.tmp\" \"$S/status\"\n";
    script += "exec sleep 100000\n";
  }
  scratch_.Write("run.sh", script);

  // With /dev/null as its configuration, tmux ignores the settings of whoever runs the suite.
  std::vector<std::string> arguments = {"-f", "/dev/null", "new-session", "-d", "-s", target_,
                                        "-x", std::to_string(options.width),
                                        "-y", std::to_string(options.height)};
  arguments.push_back("-c");
  arguments.push_back(options.directory.empty() ? dir : options.directory.string());
  // A caller's own LC_ALL wins over this default.
  if (!options.environment.count("LC_ALL")) options.environment["LC_ALL"] = "C.UTF-8";
  for (const auto& [name, value] : options.environment) {
    arguments.push_back("-e");
    arguments.push_back(name + "=" + value);
  }
  if (!options.jobControl) {
    arguments.push_back("/bin/sh");
    arguments.push_back(dir + "/run.sh");
    // These become the wrapper's "$@". They need no quoting, as tmux runs a command given in
    // several arguments without a shell.
    for (const std::string& part : command) arguments.push_back(part);
    Tmux(arguments);
    return;
  }
  arguments.push_back("-e");
  // A known prompt gives the wait below a text to look for.
  arguments.push_back("PS1=" + std::string(kShellPrompt) + " ");
  for (const std::string& part : options.shell) arguments.push_back(part);
  Tmux(arguments);
  // The wrapper as the shell's job, typed at its prompt.
  if (!WaitForText(kShellPrompt)) throw std::runtime_error("the shell showed no prompt");
  std::string run = "/bin/sh " + ShellQuote(dir + "/run.sh");
  // Here a shell does read the line, so each part is quoted.
  for (const std::string& part : command) run += " " + ShellQuote(part);
  Type(run);
  Press({"Enter"});
}

TmuxSession::~TmuxSession() {
  // Goes through RunTool because Tmux would throw, from a destructor, when the server is already
  // gone.
  RunTool({"tmux", "-L", socket_, "kill-server"});
}

std::string TmuxSession::Tmux(const std::vector<std::string>& arguments) {
  std::vector<std::string> full = {"tmux", "-u", "-L", socket_};
  full.insert(full.end(), arguments.begin(), arguments.end());
  ToolResult result = RunTool(full);
  if (result.status != 0) {
    throw std::runtime_error("tmux " + arguments.front() + " failed: " + result.output);
  }
  return result.output;
}

void TmuxSession::Type(std::string_view text) {
  // With -l tmux sends the characters as they are: "Enter" types five letters here, but presses
  // the key in Press.
  Tmux({"send-keys", "-t", target_, "-l", std::string(text)});
}

bool TmuxSession::Answer(std::string_view question, std::string_view answer) {
  if (!WaitForText(question)) return false;
  // An empty answer presses Enter alone.
  if (!answer.empty()) Type(answer);
  Press({"Enter"});
  return true;
}

void TmuxSession::Press(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", target_};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Tmux(arguments);
}

void TmuxSession::Resize(int width, int height) {
  Tmux({"resize-window", "-t", target_, "-x", std::to_string(width), "-y", std::to_string(height)});
}

// Also refreshes rows_, which Row reads. Trailing blanks are cut, so that comparisons need not
// know the screen's width.
std::vector<std::string> TmuxSession::Rows(bool styled) {
  std::vector<std::string> arguments = {"capture-pane", "-p", "-t", target_};
  if (styled) arguments.push_back("-e");
  std::istringstream lines(Tmux(arguments));
  rows_.clear();
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows_.push_back(line);
  }
  return rows_;
}

std::vector<std::string> TmuxSession::History() {
  // "-S -" starts at the oldest line of the scrollback. rows_ stays as it was.
  std::istringstream lines(Tmux({"capture-pane", "-p", "-S", "-", "-t", target_}));
  std::vector<std::string> history;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    history.push_back(line);
  }
  return history;
}

void TmuxSession::RecordOutput(const std::filesystem::path& file) {
  // tmux hands this command to a shell, hence the quoting of the path.
  Tmux({"pipe-pane", "-O", "-t", target_, "cat >> " + ShellQuote(file.string())});
}

std::string TmuxSession::Row(int n) {
  // Rows count from 1; a number outside the last capture gives an empty string.
  if (n < 1 || static_cast<std::size_t>(n) > rows_.size()) return {};
  return rows_[static_cast<std::size_t>(n - 1)];
}

std::pair<int, int> TmuxSession::Cursor() {
  std::istringstream position(Tmux({"display-message", "-p", "-t", target_, "#{cursor_y} #{cursor_x}"}));
  int row = 0;
  int column = 0;
  position >> row >> column;
  // tmux counts from 0, so the top left corner comes back as {1, 1}.
  return {row + 1, column + 1};
}

bool TmuxSession::CursorVisible() {
  return Trimmed(Tmux({"display-message", "-p", "-t", target_, "#{cursor_flag}"})) == "1";
}

std::string TmuxSession::Screen() {
  std::string text;
  int n = 0;
  for (const std::string& row : Rows()) {
    ++n;
    // Pads one-digit numbers so that the bars line up: row 3 holding "ok" prints as " 3|ok".
    if (n < 10) text += ' ';
    text += std::to_string(n);
    text += '|';
    text += row;
    text += '\n';
  }
  if (scratch_.Exists("errors") && !scratch_.Read("errors").empty()) {
    text += "error output:\n" + scratch_.Read("errors");
  }
  return text;
}

bool TmuxSession::ProgramCannotChangeTheScreen() {
  // The pid file is checked first because ProgramId would otherwise block until the program
  // starts.
  return Exited() || (scratch_.Exists("pid") && WaitsInPoll(ProgramId()));
}

// Returns true as soon as `ready` accepts the rows. False comes at the deadline, or sooner when
// the rows have stayed the same for kSettle while the program could not change them; a changed row
// or a program at work starts that count again.
bool TmuxSession::WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
                          std::chrono::seconds deadline) {
  const auto end = Clock::now() + deadline;
  std::vector<std::string> last;
  // Since when the rows have stayed as they are with the program still.
  Clock::time_point stillSince = Clock::now();
  for (;;) {
    // Asked before the rows are read, so that the rows are no older.
    bool still = ProgramCannotChangeTheScreen();
    const std::vector<std::string> rows = Rows();
    if (ready(rows)) return true;
    for (const std::string& row : rows) {
      // A program at this prompt counts as still even when it is not seen waiting in poll.
      still = still || row.starts_with("Hit any key to return to system");
    }
    const Clock::time_point now = Clock::now();
    if (!still || rows != last) {
      stillSince = now;
    } else if (now - stillSince >= kSettle) {
      return false;
    }
    // Tested after `ready`, so even a deadline of zero looks at the screen once.
    if (now >= end) return false;
    last = rows;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::seconds deadline) {
  return WaitFor(
      [text](const std::vector<std::string>& rows) {
        for (const std::string& row : rows) {
          if (row.find(text) != std::string::npos) return true;
        }
        return false;
      },
      deadline);
}

// Blocks until the wrapper has noted the id, and throws if that takes longer than kDeadline.
pid_t TmuxSession::ProgramId() {
  const auto end = Clock::now() + kDeadline;
  while (!scratch_.Exists("pid")) {
    if (Clock::now() >= end) throw std::runtime_error("the program did not start");
    std::this_thread::sleep_for(kPollInterval);
  }
  return static_cast<pid_t>(std::stol(scratch_.Read("pid")));
}

bool TmuxSession::Exited() { return scratch_.Exists("status"); }

std::optional<int> TmuxSession::WaitForExit(std::chrono::seconds deadline) {
  const auto end = Clock::now() + deadline;
  // The file is looked for before the clock, so a program that has already ended gives its status
  // even with a deadline of zero.
  while (!Exited()) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::stoi(scratch_.Read("status"));
}

std::optional<int> TmuxSession::AnswerKeyWait(const std::string& key) {
  if (!WaitForText("Hit any key to return to system")) return std::nullopt;
  std::this_thread::sleep_for(kKeyWaitPause);
  const auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    Press({key});
    // A key that did not end the program within a second is pressed again, until kDeadline has
    // passed.
    if (auto status = WaitForExit(std::chrono::seconds(1))) return status;
  }
  return std::nullopt;
}

std::string TmuxSession::ModesBefore() {
  const auto end = Clock::now() + kDeadline;
  // The shell creates the file empty before stty writes to it, so existence alone does not mean
  // the modes are there.
  while (!scratch_.Exists("before") || scratch_.Read("before").empty()) {
    if (Clock::now() >= end) return {};
    std::this_thread::sleep_for(kPollInterval);
  }
  return Trimmed(scratch_.Read("before"));
}

std::string TmuxSession::ModesNow() {
  const std::string terminal = Trimmed(Tmux({"display-message", "-p", "-t", target_, "#{pane_tty}"}));
  // Asks the pane's terminal from outside, so the modes can be read while the program is still
  // running.
  const ToolResult stty = RunTool({"stty", "-g", "-F", terminal});
  if (stty.status != 0) throw std::runtime_error("stty -F " + terminal + " failed: " + stty.output);
  return Trimmed(stty.output);
}

std::string TmuxSession::ModesAfter() {
  if (!Exited()) return {};
  return Trimmed(scratch_.Read("after"));
}

}  // namespace corvane::testing
