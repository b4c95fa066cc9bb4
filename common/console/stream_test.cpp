#include "common/console/stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "common/console/console.h"
#include "common/console/signals.h"
#include "common/testing/console_fakes.h"
#include "common/testing/pty.h"
#include "common/testing/run.h"
#include "common/testing/stops.h"

namespace corvane {
namespace {

// A file that holds the redirected output, or the input, of one test.
class TempFile {
 public:
  TempFile() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
  }
  explicit TempFile(std::string_view contents) : TempFile() {
    if (::write(fd(), contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()) ||
        ::lseek(fd(), 0, SEEK_SET) != 0) {
      throw std::runtime_error("cannot fill temporary file");
    }
  }
  ~TempFile() { std::fclose(file_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fileno(file_); }
  std::string Contents() const {
    struct stat status {};
    if (::fstat(fd(), &status) != 0) throw std::runtime_error("fstat failed");
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    if (::pread(fd(), bytes.data(), bytes.size(), 0) != status.st_size) {
      throw std::runtime_error("pread failed");
    }
    return bytes;
  }

 private:
  std::FILE* file_;
};

std::vector<Key> AllKeys(Keyboard& keyboard) {
  std::vector<Key> keys;
  while (std::optional<Key> key = keyboard.Next()) keys.push_back(*key);
  return keys;
}

using testing::Keys;

TEST(StreamKeyboard, CrLfAndCrLfEachEndOneLine) {
  TempFile input("a\rb\nc\r\nd\n\n\r\re\t\x1b\x03");
  StreamKeyboard keyboard(input.fd());
  EXPECT_EQ(AllKeys(keyboard), Keys({"a\rb\rc\rd\r\r\r\re\t\x1b\x03"}));
  EXPECT_EQ(keyboard.Next(), std::nullopt);  // the end stays the end
  EXPECT_FALSE(keyboard.IsTerminal());
}

TEST(StreamKeyboard, CrLfSplitBetweenReadsCountsOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  StreamKeyboard keyboard(fds[0]);
  ASSERT_EQ(::write(fds[1], "a\r", 2), 2);
  EXPECT_EQ(keyboard.Next(), Key::Byte('a'));
  EXPECT_EQ(keyboard.Next(), Key::Byte(kKeyEnter));
  ASSERT_EQ(::write(fds[1], "\nb", 2), 2);
  ::close(fds[1]);
  EXPECT_EQ(AllKeys(keyboard), Keys({"b"}));
  ::close(fds[0]);
}

void IgnoreSignal(int) {}

// A read interrupted by a signal gives up only when a stop was asked for.
TEST(StreamKeyboard, InterruptedReadEndsOnlyForAStop) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: the read returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  for (const bool stop : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<int> asked{0};
    std::atomic<bool> done{false};
    StreamKeyboard keyboard(fds[0], [&] {
      ++asked;
      return stop;
    });
    const pthread_t reader = ::pthread_self();
    std::thread interrupter([&] {
      while (!done) {
        if (asked >= 3 && !stop) {
          // Interrupted often enough: now give it something to read.
          if (::write(fds[1], "k", 1) != 1) break;
          break;
        }
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const std::optional<Key> key = keyboard.Next();
    done = true;
    interrupter.join();
    if (stop) {
      EXPECT_EQ(key, std::nullopt);
    } else {
      EXPECT_EQ(key, Key::Byte('k'));
    }
    EXPECT_GE(asked, 1);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
}

// A standard input left non-blocking, with nothing in it yet: the read is
// waited on (poll), not taken for the end of the input or an error. The
// bytes are given only once the keyboard waits, so that it meets the empty
// pipe first.
TEST(StreamKeyboard, EmptyNonBlockingInputIsWaitedOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  StreamKeyboard keyboard(fds[0]);
  const pid_t reader = static_cast<pid_t>(::syscall(SYS_gettid));
  std::atomic<bool> done{false};
  bool waited = false;
  std::thread writer([&] {
    // A keyboard that spins instead of waiting never shows in poll: after a
    // limit that only ends the test, it gets its bytes all the same.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && !(waited = testing::WaitsInPoll(::getpid(), reader)) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done && ::write(fds[1], "k\n", 2) != 2) ADD_FAILURE() << "write failed";
  });
  const std::optional<Key> key = keyboard.Next();
  done = true;
  writer.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(key, Key::Byte('k'));
  ::close(fds[0]);
  ::close(fds[1]);
}

struct Transcript {
  RunOutcome outcome;
  std::string output;
};

// With `lineTerminal`, the display is the one of a terminal without cursor
// addressing, which echoes the answers itself.
Transcript RunRedirected(std::string_view input, const std::function<void()>& body,
                         bool lineTerminal = false) {
  TempFile in(input);
  TempFile out;
  Transcript transcript;
  std::unique_ptr<Display> display =
      lineTerminal
          ? std::make_unique<StreamDisplay>(out.fd(), StreamDisplay::Answers::kEchoed)
          : std::make_unique<StreamDisplay>(out.fd());
  transcript.outcome = RunProgramWith("CORVTEXT", body, std::move(display),
                                      std::make_unique<StreamKeyboard>(in.fd()), RunHooks{});
  transcript.output = out.Contents();
  return transcript;
}

void Dialogue() {
  ClearScreen();
  PrintLine("Corvane conversion");
  SetTextWindow(5, 10);
  PrintText(std::string{kControlBeep, kControlHome, kControlRight, kControlLeft} + "Tab\tEnd");
  PrintLine("");
  const std::string name = AskField("Name");
  PrintLine("Hello " + name);
  AskLine("Line: ");
  PrintText("Done....");
}

TEST(StreamDisplay, TranscriptIsPromptAnswerLineEnd) {
  const std::string expected =
      "Corvane conversion\r\n"
      "Tab\tEnd\r\n"
      "Name?   Bob  \r\n"
      "Hello Bob\r\n"
      "Line: x, \"y\"\r\n"
      "Done....\r\n";
  for (const char* end : {"\r", "\n", "\r\n"}) {
    const std::string input = std::string("  Bob  ") + end + "x, \"y\"" + end;
    const Transcript transcript = RunRedirected(input, Dialogue);
    EXPECT_EQ(transcript.outcome.status, 0);
    EXPECT_EQ(transcript.output, expected) << "line end " << static_cast<int>(end[0]);
  }
}

// Plain bytes are looked at several at a time: a control byte anywhere in a
// text, and PC characters above 0x7F around it, must come out as they do
// when the text is printed one byte at a time.
TEST(StreamDisplay, ATextAtOnceShowsAsItsBytesOneByOne) {
  Screen screen;
  for (const char control : {'\a', '\t', '\n', '\x0b', '\r', '\x1c', '\x1f', '\x01', '\x1b'}) {
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text = "abc\xb0\xdb\xff def\x80ghij\xe9klmnop\xa0rst";
      text[at] = control;
      TempFile atOnce;
      TempFile oneByOne;
      {
        StreamDisplay display(atOnce.fd());
        display.Printed(text);
        display.Finish(screen);
      }
      {
        StreamDisplay display(oneByOne.fd());
        for (const char byte : text) display.Printed(std::string_view(&byte, 1));
        display.Finish(screen);
      }
      EXPECT_EQ(atOnce.Contents(), oneByOne.Contents()) << static_cast<int>(control) << " at " << at;
    }
  }
}

// The model's scrolls are for a display that replays them; a stream drops
// them as they come, so that a long run does not keep one per line.
TEST(StreamDisplay, ScrollsDoNotPileUp) {
  Screen screen;
  TempFile out;
  StreamDisplay display(out.fd());
  for (int line = 0; line < 100; ++line) {
    screen.ScrollRows(1, 24);
    display.Changed(screen);
  }
  EXPECT_TRUE(screen.TakeScrolls().empty());
  display.Finish(screen);
}

TEST(StreamDisplay, RefusedFieldShowsRedoInTheTranscript) {
  const Transcript transcript = RunRedirected("a,b\nok\n", [] { AskField("Name"); });
  EXPECT_EQ(transcript.output, "Name? a,b\r\n\r\nRedo from start\r\nName? ok\r\n");
}

// The terminal shows each answer and its Enter as it is typed: the
// transcript has neither, and a run that ends right after an answer adds no
// line end of its own.
TEST(StreamDisplay, LineTerminalLeavesAnswersAndTheirLineEndsToTheTerminal) {
  struct Case {
    const char* name;
    const char* input;
    std::function<void()> body;
    const char* output;
  };
  const Case cases[] = {
      {"ended after an answer", "hello\n\n",
       [] {
         while (!AskLine("Line: ").empty()) PrintLine("[done]");
       },
       "Line: [done]\r\nLine: "},
      {"ended after a refused field", "a,b\nok\n", [] { AskField("Name"); },
       "Name? \r\nRedo from start\r\nName? "},
      {"text after the answer", "x\n",
       [] {
         AskLine("Line: ");
         PrintText("Done");
       },
       "Line: Done\r\n"},
  };
  for (const Case& c : cases) {
    const Transcript transcript = RunRedirected(c.input, c.body, true);
    EXPECT_EQ(transcript.outcome.status, 0) << c.name;
    EXPECT_EQ(transcript.output, c.output) << c.name;
  }
}

// Plain lines on a terminal: every byte of the text shows as the screen's
// glyph, so that none of them (ESC, a C1 control of the upper half) acts on
// the terminal; the tab stays a tab, the line end CR LF.
TEST(StreamDisplay, PlainLinesOnATerminalShowGlyphsNotControls) {
  struct Case {
    StreamDisplay::Glyphs glyphs;
    const char* output;
  };
  const Case cases[] = {
      {StreamDisplay::Glyphs::kUtf8, "a\u00e9\u2190\u00a2\t|\r\n"},
      {StreamDisplay::Glyphs::kAscii, "a???\t|\r\n"},
  };
  for (const Case& c : cases) {
    TempFile in;
    TempFile out;
    const RunOutcome outcome = RunProgramWith(
        "CORVTEXT", [] { PrintLine("a\x82\x1b\x9b\t|"); },
        std::make_unique<StreamDisplay>(out.fd(), StreamDisplay::Answers::kWritten, nullptr, c.glyphs),
        std::make_unique<StreamKeyboard>(in.fd()), RunHooks{});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(out.Contents(), c.output);
  }
}

TEST(StreamDisplay, OutputIsBufferedAndWrittenBeforeEveryRead) {
  TempFile in("one\ntwo\n");
  TempFile out;
  std::vector<std::string> seenAtReads;
  std::string seenBeforeRead;
  // Reads the output file each time the console asks for a key.
  class WatchingKeyboard : public StreamKeyboard {
   public:
    WatchingKeyboard(int fd, const TempFile& out, std::vector<std::string>& seen)
        : StreamKeyboard(fd), out_(out), seen_(seen) {}
    std::optional<Key> Next() override {
      seen_.push_back(out_.Contents());
      return StreamKeyboard::Next();
    }

   private:
    const TempFile& out_;
    std::vector<std::string>& seen_;
  };
  const RunOutcome outcome = RunProgramWith(
      "CORVTEXT",
      [&] {
        for (int i = 0; i < 10; ++i) PrintLine("progress");
        seenBeforeRead = out.Contents();
        AskLine("A: ");
        AskLine("B: ");
        PrintLine("end");
      },
      std::make_unique<StreamDisplay>(out.fd()),
      std::make_unique<WatchingKeyboard>(in.fd(), out, seenAtReads), RunHooks{});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(seenBeforeRead, "");
  std::string progress;
  for (int i = 0; i < 10; ++i) progress += "progress\r\n";
  ASSERT_EQ(seenAtReads.size(), 8u);  // "one", Enter, "two", Enter
  EXPECT_EQ(seenAtReads[0], progress + "A: ");
  EXPECT_EQ(seenAtReads[4], progress + "A: one\r\nB: ");
  EXPECT_EQ(out.Contents(), progress + "A: one\r\nB: two\r\nend\r\n");
}

TEST(StreamDisplay, BreakInTheInputEndsWithStatusZero) {
  const Transcript transcript = RunRedirected("ab\x03" "cd\n", [] { AskField("Q"); });
  EXPECT_EQ(transcript.outcome.status, 0);
  EXPECT_EQ(transcript.output, "Q? ab*Break*\r\n");
}

TEST(StreamDisplay, ErrorStopWritesItsMessageAndDoesNotWait) {
  Site site;
  const Transcript transcript =
      RunRedirected("", [&] { site = Site::current(); AskField("Name"); });
  EXPECT_EQ(transcript.outcome.status, 255);
  EXPECT_EQ(transcript.output, "Name? \r\nInput past end of file in module CORVTEXT at address " +
                                   SiteAddress(site) + "\r\n");
}

TEST(StreamDisplay, OutputThatCannotBeWrittenStopsWith255) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  // Failing while the run prints, and failing only at the final flush.
  for (const int lines : {10000, 1}) {
    const RunOutcome outcome = RunProgramWith(
        "CORVTEXT", [&] { for (int i = 0; i < lines; ++i) PrintLine("line"); },
        std::make_unique<StreamDisplay>(full), std::make_unique<testing::ScriptKeyboard>(Keys({})),
        RunHooks{});
    EXPECT_EQ(outcome.status, 255) << lines;
  }
  ::close(full);
}

// A pipe whose reader has gone, at each moment the display may write: the
// run ends as the stop signal SIGPIPE, after its files are closed, and the
// stage goes no further than the write that met the gone reader.
struct GoneReaderCase {
  const char* name;
  std::function<void(bool& reached)> body;
  bool reaches;  // whether the body gets past its output
};

void PrintTo(const GoneReaderCase& c, std::ostream* out) { *out << c.name; }

class GoneReader : public ::testing::TestWithParam<GoneReaderCase> {};

TEST_P(GoneReader, EndsTheRunAsSigpipeWithItsFilesClosed) {
  // In-process there is no stop-signal handler: the write only fails.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  int closes = 0;
  RunHooks hooks;
  hooks.closeFiles = [&] { ++closes; };
  bool reached = false;
  const RunOutcome outcome = RunProgramWith(
      "CORVTEXT", [&] { GetParam().body(reached); }, std::make_unique<StreamDisplay>(fds[1]),
      std::make_unique<testing::ScriptKeyboard>(Keys({"answer\r"})), hooks);
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(outcome.signal, SIGPIPE);
  EXPECT_GE(closes, 1);
  EXPECT_EQ(reached, GetParam().reaches);
}

INSTANTIATE_TEST_SUITE_P(
    StreamDisplay, GoneReader,
    ::testing::Values(
        GoneReaderCase{"WhilePrinting",
                       [](bool& reached) {
                         for (int i = 0; i < 10000; ++i) PrintLine("progress");
                         reached = true;
                       },
                       false},
        GoneReaderCase{"BeforeAnAnswerIsRead",
                       [](bool& reached) {
                         AskLine("Name: ");
                         reached = true;
                       },
                       false},
        GoneReaderCase{"AtTheLastWrite", [](bool& reached) { PrintLine("done"); reached = true; },
                       true},
        GoneReaderCase{"InTheErrorStop",
                       [](bool& reached) {
                         reached = true;
                         StopWithError(kFileNotFound);
                       },
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// A standard output left non-blocking, whose reader comes late: the pipe is
// full before the run starts, so its first write cannot go through at once.
// The reader comes only once the display waits for room (or, wrongly, the
// run has ended). The display waits, and every byte arrives.
TEST(StreamDisplay, FullNonBlockingPipeIsWaitedOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::size_t filler = testing::FillPipe(fds[1]);
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "line " + std::to_string(i) + "\r\n";

  RunOutcome outcome;
  std::atomic<pid_t> writer{0};
  std::atomic<bool> ended{false};
  std::thread run([&] {
    writer = static_cast<pid_t>(::syscall(SYS_gettid));
    outcome = RunProgramWith(
        "CORVTEXT", [] { for (int i = 0; i < 5000; ++i) PrintLine("line " + std::to_string(i)); },
        std::make_unique<StreamDisplay>(fds[1]), std::make_unique<testing::ScriptKeyboard>(Keys({})),
        RunHooks{});
    ::close(fds[1]);
    ended = true;
  });
  // A limit that only ends the test: a display that spins instead of
  // waiting never shows in poll.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool waited = false;
  while (!ended && !(waited = writer != 0 && testing::WaitsInPoll(::getpid(), writer)) &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waited) << "the display did not wait for room";
  std::string read;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    read.append(buffer, static_cast<std::size_t>(n));
  }
  run.join();
  ::close(fds[0]);
  EXPECT_EQ(outcome.status, 0);
  ASSERT_GE(read.size(), filler);
  EXPECT_EQ(read.substr(filler), expected);
}

// A full pipe that nobody reads, or a terminal that takes nothing (its
// output stopped, as by Ctrl-S): a write waits for
// room until a stop signal arrives, and then gives up with EINTR. A write
// begun after that signal (the orderly stop's) waits until the next one.
// The signals come from a helper process once the write waits in poll.
TEST(WriteAll, AStopSignalEndsTheWaitForRoom) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    testing::WithinDeadline(60, "a stop signal ending the wait", [terminal] {
      InstallStopSignals();
      testing::Pty pty;
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      const int out = terminal ? pty.terminal() : fds[1];
      if (terminal) {
        ASSERT_EQ(::tcflow(out, TCOOFF), 0);  // as after Ctrl-S: the terminal takes nothing
      } else {
        ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
        testing::FillPipe(fds[1]);
        ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
      }
      const pid_t self = ::getpid();
      const auto sendWhenWaiting = [self](int signal) {
        const pid_t helper = ::fork();
        if (helper == 0) {
          while (!testing::WaitsInPoll(self)) {
            if (::kill(self, 0) != 0) ::_exit(1);  // the test has gone
            ::usleep(1000);
          }
          ::kill(self, signal);
          ::_exit(0);
        }
        return helper;
      };
      pid_t helper = sendWhenWaiting(SIGTERM);
      EXPECT_EQ(WriteAll(out, "run"), EINTR);
      ::waitpid(helper, nullptr, 0);
      helper = sendWhenWaiting(SIGHUP);
      EXPECT_EQ(WriteAll(out, "stop"), EINTR) << "the second signal did not end the stop's wait";
      ::waitpid(helper, nullptr, 0);
      EXPECT_EQ(PendingSignal(), SIGTERM);
      EXPECT_EQ(StopSignalCount(), 2);
    });
  }
}

// What one row of a terminal shows of the field: the cells from where the
// field starts (each a glyph), and the cursor's cell. Backspace moves one
// cell left; any other control byte in the field's output is a fault.
struct EchoRow {
  std::vector<std::string> cells;
  std::size_t cursor = 0;
  std::string controls;  // control bytes met, which no field may send

  void Apply(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == '\b') {
        if (cursor > 0) --cursor;
        ++i;
        continue;
      }
      if (c < 0x20 || c == 0x7F) {
        controls += static_cast<char>(c);
        ++i;
        continue;
      }
      const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (cursor >= cells.size()) cells.resize(cursor + 1, " ");
      cells[cursor++] = std::string(bytes.substr(i, length));
      i += length;
    }
  }
  std::string Text() const {
    std::string text;
    for (const std::string& cell : cells) text += cell;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
};

// The field as it is edited, on a terminal that shows no screen: each step
// shows the line as the screen would (glyphs, never a control of the
// terminal's), with the cursor at the edit position, within the rest of the
// row; taken away at the end.
TEST(FieldEcho, ShowsTheFieldAsTheScreenWouldAndTakesItAway) {
  struct Step {
    std::string line;
    std::size_t position;
    const char* shows;
    std::size_t cursor;
  };
  struct Case {
    const char* name;
    bool utf8;
    unsigned short columns;
    std::size_t start;  // the column where the output left the cursor
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"typed, edited in the middle and shortened", true, 80, 44,
       {{"", 0, "", 0},
        {"a", 1, "a", 1},
        {"ab", 2, "ab", 2},
        {"abc", 3, "abc", 3},
        {"abc", 1, "abc", 1},
        {"aXbc", 2, "aXbc", 2},
        {"aXc", 2, "aXc", 2},
        {"a", 1, "a", 1},
        {"", 0, "", 0},
        {"new", 3, "new", 3}}},
      {"PC characters as glyphs in UTF-8", true, 80, 0,
       {{std::string("\x82\x1b\x9b\x07", 4), 4, "\u00e9\u2190\u00a2\u2022", 4}}},
      {"PC characters as ? otherwise", false, 80, 0,
       {{std::string("a\x82\x1b\x9b", 4), 4, "a???", 4}}},
      {"a line longer than the rest of the row pans", true, 20, 10,
       {{"abcdefgh", 8, "abcdefgh", 8},
        {"abcdefghijklmno", 15, "hijklmno", 8},
        {"abcdefghijklmno", 0, "abcdefghi", 0},
        {"abcdefghijklmno", 4, "abcdefghi", 4},
        {"abcdefghijklmno", 10, "cdefghijk", 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Pty pty;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = c.columns;
    ASSERT_EQ(::ioctl(pty.terminal(), TIOCSWINSZ, &size), 0);
    termios modes = testing::ModesOf(pty.terminal());
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(pty.terminal(), TCSANOW, &modes);
    EchoRow row;
    {
      FieldEcho echo(::dup(pty.terminal()), c.utf8);
      for (const Step& step : c.steps) {
        echo.Show(step.line, step.position, c.start);
        row.Apply(pty.Output());
        EXPECT_EQ(row.Text(), step.shows) << "after '" << step.line << "' at " << step.position;
        EXPECT_EQ(row.cursor, step.cursor) << "after '" << step.line << "' at " << step.position;
      }
      echo.Clear();
      row.Apply(pty.Output());
      EXPECT_EQ(row.Text(), "");
      EXPECT_EQ(row.cursor, 0u);
    }
    EXPECT_EQ(row.controls, "");
  }
}

}  // namespace
}  // namespace corvane
