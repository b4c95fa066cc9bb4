// The console backends for redirected standard input and output: answers
// read from a byte stream, and the screen's text written to one.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/console/backend.h"

namespace corvane {

// Writes all of `bytes` to `fd`, waiting (poll) while it takes nothing, a
// descriptor left non-blocking too; a signal other than a stop signal
// changes nothing. Before it waits, the run's files are handed to the
// system (BeforeWait). Gives 0, the errno of the write that failed, or EINTR
// when a stop signal that arrived during the call ends a wait for room.
int WriteAll(int fd, std::string_view bytes);

// How a terminal shows a byte as the screen does: its code page 437 glyph,
// in UTF-8 when `utf8`; otherwise printable ASCII as it is and ? for the
// rest. Never a control of the terminal's.
std::string TerminalGlyph(unsigned char byte, bool utf8);

// The field being edited, shown on the terminal the keys are typed at while
// the program's output shows no screen there (a pipe into tee, a file, plain
// lines): the line's bytes as the screen shows them (code page 437 glyphs,
// in UTF-8 when the terminal takes it; otherwise printable ASCII and ?),
// from the column where the output left the cursor, within the rest of that
// row (a longer line pans sideways to keep the edit position in view). It
// moves only with backspaces, blanks and the glyphs themselves, so it needs
// nothing of the terminal but that it shows them. Taken away when the line
// is ended, so that the answer then shows as the output writes it. Writing
// to the terminal may fail; the field is then not shown, and nothing else
// changes.
class FieldEcho {
 public:
  // Writes to `fd`, which it closes when it goes.
  FieldEcho(int fd, bool utf8);
  virtual ~FieldEcho();
  FieldEcho(const FieldEcho&) = delete;
  FieldEcho& operator=(const FieldEcho&) = delete;

  // Shows `line` with the cursor at `position`, the field starting at
  // `column` (0-based) of the cursor's row; only what changed is written.
  void Show(std::string_view line, std::size_t position, std::size_t column);
  // Blanks the field and leaves the cursor where it started.
  void Clear();
  // A key refused: the terminal's bell, as the screen would sound it.
  void Beep() { Write("\a"); }

  // The terminal goes to the shell (the program stops as a job): the field
  // stays as typed, and the shell starts on a row of its own.
  void HandBack();
  // The terminal is the program's again: the field being edited is drawn
  // whole where the cursor is now, once the program's group is the
  // terminal's foreground group (at the next key otherwise).
  void TakeAgain();

 private:
  void Write(const std::string& bytes);

  int fd_;
  bool utf8_;
  bool editing_ = false;       // a field is being edited: shown, and not cleared since
  std::string line_;           // the field as it was shown last, and its edit position
  std::size_t position_ = 0;
  std::vector<std::string> shown_;  // the cells on the terminal, from the field's start
  std::size_t cursor_ = 0;          // the terminal's cursor, in cells from the start
  std::size_t pan_ = 0;             // the first byte of the line in view
};

// Writes the printed bytes as they are, every line end as CR LF; cursor
// moves, clears, windows and beeps write nothing. An answer appears as the
// line the editor returned, not its keystrokes. Output is buffered and
// written before every key read and at every end. A failed write raises
// the error stop ("Disk full", "Device I/O error"); a write that meets a pipe
// whose reader has gone ends the run as the stop signal SIGPIPE (SignalEnd),
// and nothing is written after it, nor after a wait for room that a stop
// signal ended.
class StreamDisplay : public Display {
 public:
  // Who shows an answer: the display writes it (a redirected run), or the
  // terminal behind the stream echoed it as it was typed, its Enter included
  // (a terminal without cursor addressing, in its own line mode). Then the
  // display writes nothing for it, and drops the line end that the console
  // prints right after it, since the echo of Enter ended that line.
  enum class Answers { kWritten, kEchoed };
  // The printed bytes as they are (a pipe, a file), or, on a terminal that
  // shows plain lines, as their glyphs (TerminalGlyph), so that no byte of
  // the text acts as a control of the terminal's; the tab stays a tab.
  enum class Glyphs { kNone, kAscii, kUtf8 };

  // With `echo`, the field being edited shows on the terminal the keys are
  // typed at, and the answer is written when the line ends.
  explicit StreamDisplay(int fd, Answers answers = Answers::kWritten,
                         std::unique_ptr<FieldEcho> echo = nullptr, Glyphs glyphs = Glyphs::kNone);
  ~StreamDisplay() override;

  void Printed(std::string_view bytes) override;
  void Editing(std::string_view line, std::size_t position) override;
  void Answered(std::string_view line) override;
  // A stream sounds no beep; the terminal the field shows on does.
  void Beep() override {
    if (echo_) echo_->Beep();
  }
  // A stream shows no screen: the model's scrolls are dropped as they come.
  void Changed(Screen& screen) override { screen.DropScrolls(); }
  void Refresh(Screen&, CursorShape) override { Flush(); }
  // Ends a line left open (after "*Break*", say) and writes what is pending.
  void Finish(Screen&) override;
  void Abandon() override;
  bool IsTerminal() const override { return false; }

 private:
  static constexpr std::size_t kBufferSize = 8192;
  static constexpr std::string_view kLineEnd = "\r\n";
  // Bytes into the buffer; in one copy while they leave room in it, which
  // is nearly always.
  void Add(std::string_view bytes) {
    if (bytes.size() < kBufferSize - pending_ && !closed_) {
      std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(pending_));
      pending_ += bytes.size();
    } else {
      AddFilling(bytes);
    }
  }
  // Fills the buffer and writes it as often as `bytes` need.
  void AddFilling(std::string_view bytes);
  // Adds text of the screen's, as the glyphs say.
  void AddText(std::string_view bytes) {
    if (glyphs_ == Glyphs::kNone) {
      Add(bytes);
    } else {
      AddGlyphs(bytes);
    }
  }
  void AddGlyphs(std::string_view bytes);
  void Flush();

  int fd_;
  bool answersEchoed_;
  std::unique_ptr<FieldEcho> echo_;
  Glyphs glyphs_;
  std::size_t column_ = 0;  // where the bytes written since the last line end leave the cursor
  std::array<char, kBufferSize> buffer_;  // output not written yet
  std::size_t pending_ = 0;
  bool lineOpen_ = false;     // bytes written since the last line end
  bool afterAnswer_ = false;  // an echoed answer came, and nothing printed since
  bool closed_ = false;       // the pipe's reader has gone, or a stop ended a wait for it
};

// Keys from a byte stream through the line editor's table: every byte is
// the key of that byte, and CR, LF and CR LF each end one line. The end of
// the stream gives no more keys. A read interrupted by a signal gives no key
// when `stopRequested` says a stop signal arrived, and is retried otherwise.
class StreamKeyboard : public Keyboard {
 public:
  explicit StreamKeyboard(int fd, std::function<bool()> stopRequested = {})
      : fd_(fd), stopRequested_(std::move(stopRequested)) {}

  std::optional<Key> Next() override;
  // A stream has no keys typed ahead of their time: nothing to throw away.
  void Discard() override {}
  bool IsTerminal() const override { return false; }

 private:
  static constexpr std::size_t kBufferSize = 4096;
  bool Fill();

  int fd_;
  std::function<bool()> stopRequested_;
  char buffer_[kBufferSize];
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool afterCarriageReturn_ = false;
};

}  // namespace corvane
