// Runs a program in a real terminal for tests: a detached tmux session of
// its own (a private server per session, so tests run side by side), keys
// typed into it, its screen read back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/testing/scratch.h"

namespace corvane::testing {

struct TmuxOptions {
  int width = 80;
  int height = 25;
  std::filesystem::path directory;  // empty: the test's own
  // Added to the program's environment; LC_ALL is C.UTF-8 unless set here.
  std::map<std::string, std::string> environment;
  // Shell commands run in the terminal before the program (to fill the
  // screen, say); $S names the session's own directory (Directory()).
  std::string before;
  // The program runs as a job of an interactive shell with job control,
  // whose prompt is kShellPrompt and a blank: Ctrl-Z stops it, and `fg`
  // typed at the prompt lets it go on. Otherwise nothing would continue a
  // stopped program. Its exit status and the modes it leaves are not kept.
  bool jobControl = false;
  // That shell and its arguments. A shell that keeps its own terminal modes
  // (bash) sets them again when a job stops without handing the terminal
  // back (SIGSTOP); one that does not (dash) reads its commands in whatever
  // modes the job left.
  std::vector<std::string> shell = {"/bin/sh", "-i"};
};

inline constexpr std::string_view kShellPrompt = "shell$";

class TmuxSession {
 public:
  static constexpr std::chrono::seconds kDeadline{30};
  // How long a wait goes on once the screen has stopped changing while the
  // program can change it no more by itself (see WaitFor).
  static constexpr std::chrono::seconds kSettle{2};

  // Starts `command` (the program and its arguments) in the terminal.
  explicit TmuxSession(const std::vector<std::string>& command, TmuxOptions options = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types text as it is.
  void Type(std::string_view text);
  // Presses keys by tmux's names: Enter, Left, Home, IC, DC, BSpace, C-End,
  // Escape, C-c, F1 ...
  void Press(const std::vector<std::string>& keys);
  void Resize(int width, int height);

  // The rows of the terminal, top to bottom, trailing blanks removed; with
  // `styled` the escape sequences of their colours and attributes included.
  std::vector<std::string> Rows(bool styled = false);
  // Every line the terminal has shown: its scrollback, then its rows.
  std::vector<std::string> History();
  // From now on, every byte the program writes to the terminal is appended
  // to `file` as well.
  void RecordOutput(const std::filesystem::path& file);
  // Row n (1-based) of what Rows() gave last.
  std::string Row(int n);
  // The terminal's cursor, 1-based (row, column).
  std::pair<int, int> Cursor();
  // All rows as one text, for failure messages.
  std::string Screen();

  // Waits until `ready` holds for the rows, polling; false at the deadline,
  // or sooner: once the rows have stayed the same for kSettle while the
  // program has ended, shows its key wait ("Hit any key to return to
  // system") or waits for a key, since nothing but a key can change them
  // then. A program gone wrong (an editor bug, a wrong answer that stops the
  // run) so fails its test in seconds.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
               std::chrono::seconds deadline = kDeadline);
  bool WaitForText(std::string_view text, std::chrono::seconds deadline = kDeadline);
  // Waits for `question` to show, then types `answer` and presses Enter;
  // false, with nothing typed, when the question does not come.
  bool Answer(std::string_view question, std::string_view answer);

  // The program's process id, once it has started.
  pid_t ProgramId();
  // Waits for the program to end; its status as the shell gives it (128 + n
  // when ended by signal n), nullopt at the deadline.
  std::optional<int> WaitForExit(std::chrono::seconds deadline = kDeadline);
  bool Exited();
  // Answers the key wait of the error stop or the break, once it shows:
  // presses `key` when the wait's pause is over (keys typed in it are thrown
  // away), and again each second until the program ends. Its status as
  // WaitForExit gives it.
  std::optional<int> AnswerKeyWait(const std::string& key = "x");
  // A directory of the session's own, removed with it.
  const std::filesystem::path& Directory() const { return scratch_.path(); }
  // Whether the terminal shows its cursor.
  bool CursorVisible();
  // The terminal's modes (stty -g) before the program started and after it
  // ended; the latter only once it has.
  std::string ModesBefore();
  std::string ModesAfter();
  // The terminal's modes now (stty -g), whoever holds it.
  std::string ModesNow();

 private:
  std::string Tmux(const std::vector<std::string>& arguments);
  // The program has ended, or waits for a key.
  bool ProgramCannotChangeTheScreen();

  ScratchDir scratch_;
  std::string socket_;
  std::string target_;
  std::vector<std::string> rows_;
};

}  // namespace corvane::testing
