// The console backends for redirected standard input and output: answers
// read from a byte stream, and the screen's text written to one.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/console/backend.h"

namespace corvane {

// Writes all of `bytes` to `fd`, waiting (poll) while it takes nothing, a
// descriptor left non-blocking too; a signal other than a stop signal
// changes nothing. Before it waits, the run's files are handed to the
// system (BeforeWait). Gives 0, the errno of the write that failed, or EINTR
// when a stop signal that arrived during the call ends a wait for room.
int WriteAll(int fd, std::string_view bytes);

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

  explicit StreamDisplay(int fd, Answers answers = Answers::kWritten)
      : fd_(fd), answersEchoed_(answers == Answers::kEchoed) {}
  ~StreamDisplay() override;

  void Printed(std::string_view bytes) override;
  void Answered(std::string_view line) override;
  void Beep() override {}
  // A stream shows no screen: the model's scrolls are dropped as they come.
  void Changed(Screen& screen) override { screen.DropScrolls(); }
  void Refresh(Screen&, CursorShape) override { Flush(); }
  // Ends a line left open (after "*Break*", say) and writes what is pending.
  void Finish(Screen&) override;
  void Abandon() override;
  bool IsTerminal() const override { return false; }

 private:
  static constexpr std::size_t kBufferSize = 8192;
  void Add(std::string_view bytes);
  void Flush();

  int fd_;
  bool answersEchoed_;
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
