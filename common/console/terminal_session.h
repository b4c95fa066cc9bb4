// One terminal's session, shared by its display and its keyboard: the
// capabilities (read once, at start), the questions asked at start and
// their answers, the keys typed meanwhile, the note that the terminal
// changed size, and the redraw that a key wait asks for then; and the stop
// of the program as a job (Ctrl-Z, SIGTSTP), before which the terminal is
// handed back as at an end, and after which (SIGCONT) it is taken again.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/console/terminal_capabilities.h"

namespace corvane::terminal {

class AnswerChannel;

class Session {
 public:
  // The display draws on `output`; keys, and the answers to the questions
  // asked at start, are read from `input` when that is the same terminal.
  Session(int output, int input, Capabilities capabilities);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int output() const { return output_; }
  int input() const { return input_; }
  const Capabilities& capabilities() const { return capabilities_; }
  // Whether the terminal shows and sends its characters in UTF-8 (the
  // locale's codeset).
  bool utf8() const { return utf8_; }

  // The terminal's rows and columns; 25 × 80 when it does not say.
  std::pair<int, int> Size() const;

  // Asks the terminal its cursor style (the first time, when the program
  // may change it) and where its cursor is, where the answers can be read back: `input` when it
  // is the display's terminal, otherwise the controlling terminal when that
  // is it. Returns the position (row, column, 1-based) when the terminal
  // gave it in time, which a slow link's round trip still is; keeps the
  // style for the end of the run (UserStyle), and keys typed on `input`
  // meanwhile for the keyboard (TypedAhead). Answers that are later still
  // stay outstanding: on the controlling terminal, which then neither echoes
  // nor waits for a line until DropLateAnswers.
  std::optional<std::pair<int, int>> AskCursorPosition();
  // The cursor style (DECSCUSR) the terminal reported, if it did.
  std::optional<int> UserStyle() const { return userStyle_; }
  // Keys read with the answers: the keyboard takes them first.
  std::string& TypedAhead() { return typedAhead_; }
  // Takes the answers still outstanding out of `bytes`, read from `input`
  // (the keyboard's): the style is kept, the position dropped.
  void TakeLateAnswers(std::string& bytes);
  // Before the terminal is handed back: the answers still outstanding are
  // read and dropped for a short while, so that none reaches the shell (a
  // style among them is kept); the controlling terminal's modes come back.
  void DropLateAnswers();

  // From now on SIGWINCH notes a resize; `redraw` is what a key wait calls
  // when it sees one.
  void FollowResizes(std::function<void()> redraw);
  // Puts SIGWINCH back as it was; resizes are no longer followed.
  void StopFollowingResizes();
  // Whether the terminal changed size since the last call.
  bool TakeResize();
  // A key wait's turn: the redraw, when the terminal changed size.
  void RedrawIfResized();

  // What holds the terminal: the keyboard its modes, the display its screen.
  enum class Part { kKeyboard, kDisplay };
  // What the part does when the program stops as a job (`handBack`: what an
  // end would do) and when it goes on (`takeAgain`: as at start, and show
  // everything again).
  struct Holder {
    std::function<void()> handBack;
    std::function<void()> takeAgain;
  };
  // From the first part held until the last is let go, Ctrl-Z and SIGTSTP
  // stop the program with the terminal handed back, and SIGCONT takes it
  // again.
  void Hold(Part part, Holder holder);
  void LetGo(Part part);
  // A key wait's or a refresh's turn: a stop that was asked for stops the
  // program now, the terminal handed back first; once it goes on (or after a
  // stop from outside, SIGSTOP), the terminal is taken again and redrawn.
  void StopIfAsked();

 private:
  int output_;
  int input_;
  Capabilities capabilities_;
  bool utf8_;
  std::optional<int> userStyle_;
  bool styleAsked_ = false;  // once: later the shape is the program's
  std::string typedAhead_;
  // Where the answers still outstanding will come, -1 when none is; the
  // controlling terminal opened for them, kept quiet until they come.
  int lateAnswers_ = -1;
  std::unique_ptr<AnswerChannel> lateChannel_;
  std::string lateReceived_;  // the part of them read so far
  std::function<void()> redraw_;
  bool following_ = false;
  struct sigaction previousResize_ {};
  Holder holders_[2];
  bool held_[2] = {false, false};
};

}  // namespace corvane::terminal
