// One terminal's session, shared by its display and its keyboard: the
// capabilities (read once, at start), the questions asked of the terminal
// and their answers, however late, the keys typed meanwhile (those typed
// before raw mode among them), the note that the terminal changed size, and
// the catch-up that a key wait asks for; whether the program is the
// terminal's foreground job; and the stop of the program as a job (Ctrl-Z,
// SIGTSTP), before which the terminal is handed back as at an end, and
// after which (SIGCONT) it is taken again, as after a stop from outside
// that changed the terminal's modes.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/console/terminal_capabilities.h"
#include "common/console/terminal_io.h"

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

  // Whether the program's process group is the terminal's foreground group
  // (or the terminal is not the controlling terminal of the program's
  // session, where nothing else can hold it). In the background the program
  // writes nothing to the terminal, asks it nothing and reads nothing from
  // it.
  bool InForeground() const;

  // Asks the terminal its cursor style (the first time, when the program
  // may change it) and where its cursor is, then its Primary Device
  // Attributes, which every terminal that answers at all answers last; where
  // the answers can be read back: `input` when it is the display's
  // terminal, otherwise the controlling terminal when that is it. Waits for
  // them up to `wait`; returns the position (row, column, 1-based) when it
  // came in that time. Keys typed on `input` meanwhile stay for the keyboard
  // (TypedAhead). Answers that are later still stay outstanding until they
  // come, however late, and are never keys: the keyboard's reads take them
  // out (TakeLateAnswers), the display looks for them between refreshes
  // (PollAnswers), and the hand-back waits a little for them
  // (DropLateAnswers). While a set of questions is outstanding nothing more
  // is asked: nothing is written, and nothing returned.
  // With `late`, a position that comes too late is kept for the display
  // (TakeLatePosition), to correct where it put the area; without, it is
  // dropped.
  std::optional<std::pair<int, int>> AskCursorPosition(Clock::duration wait, bool late = false);
  // Whether the terminal has answered a question during the run: one that
  // has is waited for a little when asked again; one that has not is taken
  // as a terminal that never answers, and not waited for.
  bool Answers() const { return answering_; }
  // Whether answers are still on their way.
  bool Outstanding() const { return outstanding_; }
  // The cursor style (DECSCUSR) the terminal reported, if it did.
  std::optional<int> UserStyle() const { return userStyle_; }
  // Keys read with the answers: the keyboard takes them first.
  std::string& TypedAhead() { return typedAhead_; }
  // Takes the answers still outstanding out of `bytes`, read from `input`
  // (the keyboard's): the style is kept, the position kept for the display
  // when it asked for it.
  void TakeLateAnswers(std::string& bytes);
  // Between refreshes: what came of the outstanding answers, read without
  // waiting.
  void PollAnswers();
  // A late position, once (see AskCursorPosition).
  std::optional<std::pair<int, int>> TakeLatePosition();
  bool HasLatePosition() const { return latePosition_.has_value(); }
  // Before the terminal is handed back: the answers still outstanding are
  // awaited for a short while and dropped, so that none reaches the shell
  // (a style among them is kept); the controlling terminal's modes come
  // back. At a stop of the job (`keepKeys`) keys read meanwhile stay for the
  // keyboard; at the end they go with the answers.
  void DropLateAnswers(bool keepKeys = false);

  // Reads `input` as ReadInput does; bytes that were typed before the
  // program took the terminal (NoteTypedBeforeRawMode) come with the line
  // ends the terminal turned into LF made Enter (CR) again.
  ReadOutcome ReadKeys(std::string& into, std::optional<Clock::time_point> deadline,
                       const sigset_t* during = nullptr);
  // The next `count` bytes of `input` were typed while the terminal turned
  // CR into LF (the shell's modes): their LFs are Enter.
  void NoteTypedBeforeRawMode(int count) { typedCooked_ = count; }
  // Keys thrown away: none of them is left to mark.
  void ForgetTypedAhead();

  // From now on SIGWINCH notes a resize; `redraw` is what a key wait calls
  // at each of its turns, to catch up with a resize, a late answer, or what
  // the display could not draw in the background.
  void FollowResizes(std::function<void()> redraw);
  // Puts SIGWINCH back as it was; resizes are no longer followed.
  void StopFollowingResizes();
  // Whether the terminal changed size since the last call.
  bool TakeResize();
  // Whether it did, the note left in place.
  bool ResizeNoted() const;
  // A key wait's turn: the display's catch-up.
  void RedrawIfResized();

  // What holds the terminal: the keyboard its modes, the display its screen.
  enum class Part { kKeyboard, kDisplay };
  // What the part does when the program stops as a job (`handBack`: what an
  // end would do) and when it goes on (`takeAgain`: as at start, and show
  // everything again); `stillHeld`: whether the terminal is still as the
  // part set it (its modes), after a SIGCONT that no stop of the program's
  // own came before (none: nothing tells).
  struct Holder {
    std::function<void()> handBack;
    std::function<void()> takeAgain;
    std::function<bool()> stillHeld;
  };
  // From the first part held until the last is let go, Ctrl-Z and SIGTSTP
  // stop the program with the terminal handed back, and SIGCONT takes it
  // again where the terminal changed meanwhile.
  void Hold(Part part, Holder holder);
  void LetGo(Part part);
  // A key wait's or a refresh's turn: a stop that was asked for stops the
  // program now, the terminal handed back first. Once it goes on (after that
  // stop, or a SIGCONT that finds the terminal's modes changed: a stop from
  // outside, SIGSTOP), the terminal is taken again and redrawn on fresh
  // rows, as soon as the program is in the foreground. A SIGCONT that finds
  // the terminal as the program left it changes nothing. With `stops` false
  // (between host calls) a stop asked for waits for the next turn that
  // takes it.
  void StopIfAsked(bool stops = true);
  // Whether StopIfAsked has something to do besides a stop: a SIGCONT to
  // look into, or the terminal to take again once in the foreground.
  bool TakeAgainDue() const;

 private:
  int output_;
  int input_;
  Capabilities capabilities_;
  bool utf8_;
  int terminal_;  // the descriptor that tells the foreground group
  std::optional<int> userStyle_;
  bool styleAsked_ = false;  // once: later the shape is the program's
  std::string typedAhead_;
  int typedCooked_ = 0;  // bytes of `input` still to come that were typed cooked
  // The answers still outstanding: where they will come (the channel, the
  // controlling terminal's kept quiet until they come), what is still
  // awaited of them, and when the first and the last questions went out.
  std::unique_ptr<AnswerChannel> channel_;
  bool outstanding_ = false;
  bool positionOutstanding_ = false;
  bool styleOutstanding_ = false;
  bool positionLate_ = false;  // a late position goes to the display
  bool answering_ = false;
  bool asked_ = false;
  Clock::time_point firstAsked_{}, lastAsked_{};
  std::optional<std::pair<int, int>> latePosition_;
  std::string lateReceived_;  // read from the controlling terminal, not whole yet
  bool retake_ = false;  // the terminal is to be taken again in the foreground
  std::function<void()> redraw_;
  bool following_ = false;
  struct sigaction previousResize_ {};
  Holder holders_[2];
  bool held_[2] = {false, false};
};

}  // namespace corvane::terminal
