/*
 * Runs short bodies of console operations through RunProgramWith against a scripted keyboard and a
 * recording display, then checks the screen, the recorded output and the outcome. A test describes
 * its run in a Setup; RunBody wires the fakes and hooks from it and leaves what they saw in a Ran.
 * Row and Rows read the shared model behind CurrentScreen, which keeps the last run's screen, so a
 * test has to check the screen before it starts another run. In the typed keys "\r" ends a line,
 * and in the recorded output it marks a line end.
 */
#include "common/console/console.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/testing/console_fakes.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DisplayLog;
using testing::KeyboardLog;
using testing::Keys;
using testing::RecordingDisplay;
using testing::ScriptKeyboard;

// A default Setup is a fully redirected run without keys: with `terminal` false the two redirect
// flags have no effect. Tests fill it with designated initializers, which must follow the order of
// the members here.
struct Setup {
  std::vector<Key> keys{};
  bool terminal = false;          // the keyboard and the display are the console,
  bool inputRedirected = false;   // but for the keyboard (standard input)
  bool outputRedirected = false;  // or the display (standard output)
  std::function<void()> closeFiles{};
  std::function<int()> pendingSignal{};
  std::string module = "ACCTCONV";
};

// The run takes ownership of both fakes, so what they record is kept here, where the test can
// still read it afterwards.
struct Ran {
  RunOutcome outcome;
  DisplayLog display;
  KeyboardLog keyboard;
  int closes = 0;
};

// Fills the caller's Ran in place instead of returning one, so that a body or a hook can look at
// the records while the run is still going, as the tests of the display's start and of a signal
// during a key read do.
void RunBody(Ran& ran, const std::function<void()>& body, const Setup& setup) {
  RunHooks hooks;
  // Counts the call before passing it on, so a close that raises is counted too.
  hooks.closeFiles = [&] {
    ++ran.closes;
    if (setup.closeFiles) setup.closeFiles();
  };
  hooks.pendingSignal = setup.pendingSignal;
  // Without this, a test that reaches the key wait would sit through the default half second.
  hooks.keyWaitPause = 0ms;
  // Each fake is the console only if the run has a terminal and its own stream is not redirected:
  // with `terminal` and `outputRedirected` set, the display is not the console but the keyboard
  // still is.
  ran.outcome = RunProgramWith(
      setup.module, body,
      std::make_unique<RecordingDisplay>(ran.display, setup.terminal && !setup.outputRedirected),
      std::make_unique<ScriptKeyboard>(setup.keys, setup.terminal && !setup.inputRedirected,
                                       &ran.keyboard),
      hooks);
}

// The text of a screen row without its trailing blanks. On a blank row find_last_not_of gives
// npos, npos + 1 wraps to 0, and the erase leaves "". Blanks at the end of an answer are therefore
// not visible in row checks.
std::string Row(int row) {
  std::string text = CurrentScreen().RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> Rows(int first, int last) {
  std::vector<std::string> rows;
  for (int row = first; row <= last; ++row) rows.push_back(Row(row));
  return rows;
}

// The line an error stop shows for `message` at `site`. `module` is taken as it is shown, padded
// to eight characters: a run named "TEST" needs "TEST    " here.
std::string StopLine(std::string_view message, const Site& site,
                     std::string_view module = "ACCTCONV") {
  return std::string(message) + " in module " + std::string(module) + " at address " +
         SiteAddress(site);
}

struct FieldCase {
  const char* name;
  std::string typed;
  std::string field;
  std::vector<std::string> rows;  // rows 1 and on afterwards
};

// Shown by name in test listings, not as the bytes of the case.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class AskFieldCases : public ::testing::TestWithParam<FieldCase> {};

// `field` starts as "unset" so that an empty answer can be told from an AskField that did not
// return.
TEST_P(AskFieldCases, TakesOneField) {
  const FieldCase& c = GetParam();
  std::string field = "unset";
  Ran ran;
  RunBody(ran, [&] { field = AskField("Name"); }, {.keys = Keys({c.typed})});
  EXPECT_EQ(ran.outcome.status, 0);
  EXPECT_EQ(field, c.field);
  // Reads one row more than the case lists, to see that nothing follows the answer. CommaAsksAgain
  // lists four rows, so rows 1 to 5 are compared and the cursor must be at the start of row 5.
  EXPECT_EQ(Rows(1, static_cast<int>(c.rows.size()) + 1),
            [&] {
              auto rows = c.rows;
              rows.push_back("");  // the cursor's row after the answer
              return rows;
            }());
  EXPECT_EQ(CurrentScreen().CursorRow(), static_cast<int>(c.rows.size()) + 1);
  EXPECT_EQ(CurrentScreen().CursorColumn(), 1);
}

// A refused line is followed by a blank row, the message and the prompt again, so those cases type
// a second, valid line. The expected rows lack trailing blanks even where the field keeps them:
// the unclosed quote returns "a b" with two blanks after it, while its row ends at the b.
INSTANTIATE_TEST_SUITE_P(
    Console, AskFieldCases,
    ::testing::Values(
        FieldCase{"BlanksAroundAreDropped", "  yes  \r", "yes", {"Name?   yes"}},
        FieldCase{"InnerBlanksAndCaseKept", " A  b \r", "A  b", {"Name?  A  b"}},
        FieldCase{"CommaAsksAgain", "a,b\rok\r", "ok",
                  {"Name? a,b", "", "Redo from start", "Name? ok"}},
        FieldCase{"QuotedKeepsTheComma", "\"a,b\"\r", "a,b", {"Name? \"a,b\""}},
        FieldCase{"QuotedThenBlanks", "  \"a b\"  \r", "a b", {"Name?   \"a b\""}},
        FieldCase{"QuotedThenLettersAsksAgain", "\"ab\"cd\rx\r", "x",
                  {"Name? \"ab\"cd", "", "Redo from start", "Name? x"}},
        FieldCase{"QuotedThenCommaAsksAgain", "\"ab\",c\rx\r", "x",
                  {"Name? \"ab\",c", "", "Redo from start", "Name? x"}},
        FieldCase{"UnclosedQuoteRunsToTheEnd", "\"a b  \r", "a b  ", {"Name? \"a b"}},
        FieldCase{"QuoteInsideTheTextIsKept", "ab\"c\r", "ab\"c", {"Name? ab\"c"}},
        FieldCase{"EmptyLine", "\r", "", {"Name?"}},
        FieldCase{"OnlyBlanks", "   \r", "", {"Name?"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Console, AskFieldAddsItsQuestionMarkAlways) {
  std::string field;
  Ran ran;
  RunBody(ran, [&] { field = AskField("Extension of the Door-Ready File to Write?"); },
      {.keys = Keys({"DOC\r"})});
  EXPECT_EQ(Row(1), "Extension of the Door-Ready File to Write?? DOC");
  EXPECT_EQ(ran.display.printed, "Extension of the Door-Ready File to Write?? \r");
  EXPECT_EQ(ran.display.answers, std::vector<std::string>{"DOC"});
}

// Nothing is put between the prompt and the answer: the blanks after "Numbers" on row 1 are the
// typed ones. Quotes and commas, which AskField would interpret, come back untouched.
TEST(Console, AskLineReturnsTheLineAsTyped) {
  std::string first, second;
  Ran ran;
  RunBody(ran,
      [&] {
        first = AskLine("Numbers");
        second = AskLine("Text: ");
      },
      {.keys = Keys({"  5,6 \r\"a\",b\r"})});
  EXPECT_EQ(first, "  5,6 ");
  EXPECT_EQ(second, "\"a\",b");
  EXPECT_EQ(Rows(1, 3), (std::vector<std::string>{"Numbers  5,6", "Text: \"a\",b", ""}));
}

// From column 60 only 21 columns are left, too few for 30 characters, so the whole text moves to
// row 3 and row 2 stays blank. The "!" then fits behind it, the empty line leaves row 4 blank, and
// the bell in the last text sounds without taking a cell on row 5.
TEST(Console, PrintingFollowsThePlacementRule) {
  Ran ran;
  RunBody(ran,
      [] {
        LocateCursor(2, 60);
        PrintText(std::string(30, 'x'));
        PrintLine("!");
        PrintLine("");
        PrintText("a\ab");
      },
      {});
  EXPECT_EQ(Rows(2, 5), (std::vector<std::string>{"", std::string(30, 'x') + "!", "", "ab"}));
  // The display is told of the line end the rule put before the text.
  EXPECT_EQ(ran.display.printed, "\r" + std::string(30, 'x') + "!\r\ra\ab");
  EXPECT_EQ(ran.display.beeps, 1);
}

// `starts` is copied inside the body, which proves that the display was started before the first
// operation and not by it.
TEST(Console, StartsBlankAtTheTopLeftOnceTheDisplayMadeRoom) {
  Ran ran;
  int startsBefore = -1;
  RunBody(ran, [&] {
    startsBefore = ran.display.starts;
    PrintText("x");
  }, {});
  EXPECT_EQ(startsBefore, 1);
  EXPECT_EQ(ran.display.starts, 1);
  EXPECT_EQ(CurrentScreen().RowText(1), "x" + std::string(79, ' '));
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(CurrentScreen().RowText(row), std::string(80, ' '));
}

// The underline cursor shows before "a" and before Insert itself; the block shows before "b" and
// before Enter, once insert mode is on.
TEST(Console, CursorIsShownOnlyWhileEditingInTheShapeOfTheMode) {
  Ran ran;
  RunBody(ran,
      [] {
        AskLine("");
        StopWithError(kFileNotFound);
      },
      {.keys = Keys({"a", SpecialKey::kInsert, "b\r"}), .terminal = true});
  using enum CursorShape;
  // One refresh before each key, then the key wait's with the cursor hidden.
  EXPECT_EQ(ran.display.cursors,
            (std::vector<CursorShape>{kUnderline, kUnderline, kBlock, kBlock, kHidden}));
}

// Row 19 lies outside the window 8 to 17, so LocateCursor is refused. "Working" leaves the cursor
// in the middle of row 8, so the message starts on row 9; a blank row and the key prompt follow,
// and the cursor ends on row 12.
TEST(Console, ErrorStopOnTheConsoleWaitsForAKey) {
  Site site;
  Ran ran;
  RunBody(ran,
      [&] {
        SetTextWindow(8, 17);
        PrintText("Working");
        // Keep both statements on one line: the expected address comes from the captured site and
        // has to equal that of the failing call.
        site = Site::current(); LocateCursor(19, 1);
      },
      {.keys = Keys({"typed"}), .terminal = true});
  EXPECT_EQ(ran.outcome.status, 255);
  EXPECT_EQ(ran.outcome.signal, 0);
  EXPECT_EQ(Rows(8, 12), (std::vector<std::string>{"Working",
                                                   StopLine("Illegal function call", site), "",
                                                   "Hit any key to return to system", ""}));
  EXPECT_EQ(CurrentScreen().CursorRow(), 12);
  EXPECT_EQ(ran.closes, 1);
  EXPECT_EQ(ran.keyboard.discarded, 5u);  // the keys typed before the wait
  EXPECT_EQ(ran.keyboard.emptyReads, 1);  // the wait itself
  EXPECT_TRUE(ran.display.finished);
}

// The message begins with a line end even though nothing was printed before it. Without a console
// there is neither a key prompt nor a key read.
TEST(Console, ErrorStopRedirectedWritesTheMessageOnly) {
  Site site;
  Ran ran;
  RunBody(ran, [&] { site = Site::current(); StopWithError(200); }, {.module = "TEST"});
  EXPECT_EQ(ran.outcome.status, 255);
  EXPECT_EQ(ran.display.printed, "\r" + StopLine("Unprintable error", site, "TEST    ") + "\r");
  EXPECT_EQ(ran.keyboard.emptyReads, 0);
  EXPECT_EQ(ran.closes, 1);
}

// The cursor is on the window's last row, where text kept inside the window would have to scroll.
// The message goes on to row 6 and the key prompt to row 8, below the window.
TEST(Console, ErrorStopTextIgnoresTheWindow) {
  Ran ran;
  RunBody(ran,
      [] {
        SetTextWindow(3, 5);
        LocateCursor(5, 1);
        StopWithError(kDiskFull);
      },
      {.terminal = true});
  EXPECT_EQ(Row(6).substr(0, 9), "Disk full");
  EXPECT_EQ(Row(8), "Hit any key to return to system");
}

// The last call in `body` is the one that must be refused; the calls before it only set the scene.
struct RangeCase {
  const char* name;
  std::function<void()> body;
};

// Shown by name in test listings, not as the bytes of the case.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class IllegalFunctionCall : public ::testing::TestWithParam<RangeCase> {};

// The same keys are given to every case, but only the two label cases read them, through AskLine;
// the others stop with the keys untouched.
TEST_P(IllegalFunctionCall, StopsTheRun) {
  Ran ran;
  RunBody(ran, GetParam().body, {.keys = Keys({Ctrl('T'), "\r"})});
  EXPECT_EQ(ran.outcome.status, 255);
  EXPECT_NE(ran.display.printed.find("\rIllegal function call in module ACCTCONV at address "),
            std::string::npos);
}

// The cases sit just outside the accepted ranges: columns 1 to 80, a window within rows 1 to 25
// with its top not below its bottom, and cursor rows within the window. While the labels show, row
// 25 is refused to both the cursor and the window.
INSTANTIATE_TEST_SUITE_P(
    Console, IllegalFunctionCall,
    ::testing::Values(
        RangeCase{"LocateBelowTheWindow", [] { SetTextWindow(8, 17); LocateCursor(19, 1); }},
        RangeCase{"LocateAboveTheWindow", [] { SetTextWindow(8, 17); LocateCursor(7, 1); }},
        RangeCase{"LocateColumnZero", [] { LocateCursor(1, 0); }},
        RangeCase{"LocateColumnEightyOne", [] { LocateCursor(1, 81); }},
        RangeCase{"WindowTopZero", [] { SetTextWindow(0, 5); }},
        RangeCase{"WindowUpsideDown", [] { SetTextWindow(6, 5); }},
        RangeCase{"WindowPastTheScreen", [] { SetTextWindow(1, 26); }},
        // Ctrl-T typed at the prompt shows the labels on the last row.
        RangeCase{"LocateLastRowUnderLabels", [] { AskLine(""); LocateCursor(25, 1); }},
        RangeCase{"WindowOverLabels", [] { AskLine(""); SetTextWindow(1, 25); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Also shows that filling the very last cell does not scroll the screen at once: the "z" is still
// at row 25, column 80 when the run is over.
TEST(Console, LastRowIsLocatableWhileNoLabelsShow) {
  Ran ran;
  RunBody(ran, [] { LocateCursor(25, 80); PrintText("z"); }, {});
  EXPECT_EQ(ran.outcome.status, 0);
  EXPECT_EQ(CurrentScreen().At(25, 80).byte, 'z');
}

// Even on a console a normal end has no key wait. EndProgram unwinds out of the body, so the
// PrintLine after it must leave no output.
TEST(Console, EndProgramShowsNothing) {
  Ran ran;
  RunBody(ran, [] { EndProgram(); PrintLine("not reached"); }, {.terminal = true});
  EXPECT_EQ(ran.outcome.status, 0);
  EXPECT_EQ(ran.display.printed, "");
  EXPECT_EQ(ran.keyboard.emptyReads, 0);
  EXPECT_EQ(ran.closes, 1);
  EXPECT_TRUE(ran.display.finished);

  // A body that simply returns ends the same way as EndProgram: status 0 and the files closed
  // once.
  Ran returned;
  RunBody(returned, [] { PrintLine("done"); }, {});
  EXPECT_EQ(returned.outcome.status, 0);
  EXPECT_EQ(returned.closes, 1);
}

// Home puts the cursor back at the start of the answer, yet "*Break*" must appear behind "ab" and
// not over it. The line typed so far is still recorded as an answer, and the "zz" after the break
// does not reach AskField's caller.
TEST(Console, BreakAtAPromptEndsWithStatusZero) {
  Ran ran;
  bool after = false;
  RunBody(ran,
      [&] {
        AskField("Q");
        after = true;
      },
      {.keys = Keys({"ab", SpecialKey::kHome, kKeyBreak, "zz\r"}), .terminal = true});
  EXPECT_EQ(ran.outcome.status, 0);
  EXPECT_FALSE(after);
  EXPECT_EQ(Rows(1, 3), (std::vector<std::string>{"Q? ab*Break*", "Hit any key to return to system", ""}));
  EXPECT_EQ(ran.closes, 1);
  EXPECT_EQ(ran.display.answers, std::vector<std::string>{"ab"});
}

TEST(Console, BreakRedirectedHasNoKeyWait) {
  Ran ran;
  RunBody(ran, [] { AskLine("first"); AskLine("second"); }, {.keys = Keys({"x\r", kKeyBreak})});
  EXPECT_EQ(ran.outcome.status, 0);
  // A break left among the typed keys acts at the next line.
  EXPECT_EQ(ran.display.printed, "first\rsecond*Break*");
  EXPECT_EQ(ran.keyboard.emptyReads, 0);
}

// The key wait after an error stop or a break comes only when both standard
// input and standard output are the console: with either redirected alone
// (`acctconv > log` at a terminal) the run ends without it, and the log gets
// no "Hit any key" line.
struct EndCase {
  const char* name;
  bool broken;  // a break at a prompt; otherwise an error stop
  bool inputRedirected;
  bool outputRedirected;
  bool waits;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndOfRun : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOfRun, KeyWaitOnlyWhenBothStreamsAreTheConsole) {
  const EndCase& c = GetParam();
  Ran ran;
  // The cast gives both branches of the conditional the type void. In the break case the byte
  // \x03, Ctrl-C, is part of the typed text.
  RunBody(ran, [&] { c.broken ? static_cast<void>(AskLine("Q")) : StopWithError(kDiskFull); },
          {.keys = c.broken ? Keys({"ab\x03"}) : Keys({}),
           .terminal = true,
           .inputRedirected = c.inputRedirected,
           .outputRedirected = c.outputRedirected});
  EXPECT_EQ(ran.outcome.status, c.broken ? 0 : 255);
  // Searches the whole screen, because the row of the key prompt depends on how the run ended.
  bool shown = false;
  for (const std::string& row : Rows(1, 25)) shown = shown || row == "Hit any key to return to system";
  EXPECT_EQ(shown, c.waits) << "\"Hit any key to return to system\" on the screen";
  EXPECT_EQ(ran.display.printed.find("Hit any key") != std::string::npos, c.waits)
      << ran.display.printed;
  EXPECT_EQ(ran.keyboard.emptyReads, c.waits ? 1 : 0) << "key reads that waited";
  EXPECT_TRUE(ran.display.finished);
}

// The flags stand in the order broken, inputRedirected, outputRedirected, waits; only the two
// cases with neither stream redirected expect the wait.
INSTANTIATE_TEST_SUITE_P(
    Console, EndOfRun,
    ::testing::Values(EndCase{"StopAtTheConsole", false, false, false, true},
                      EndCase{"StopWithInputRedirected", false, true, false, false},
                      EndCase{"StopWithOutputRedirected", false, false, true, false},
                      EndCase{"BreakAtTheConsole", true, false, false, true},
                      EndCase{"BreakWithInputRedirected", true, true, false, false},
                      EndCase{"BreakWithOutputRedirected", true, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The script ends after "ab" without an Enter, so the next read finds nothing. With no signal
// pending that counts as the end of input, and the unfinished "ab" is not returned as an answer.
TEST(Console, RunningOutOfInputStops) {
  Site site;
  Ran ran;
  RunBody(ran, [&] { site = Site::current(); AskField("Name"); }, {.keys = Keys({"ab"})});
  EXPECT_EQ(ran.outcome.status, 255);
  EXPECT_EQ(ran.display.printed,
            "Name? \r" + StopLine("Input past end of file", site) + "\r");
}

// A run that would have ended with status 0, by returning or by a break, ends with 255 if closing
// the files fails. `closing` is captured up front and passed to Raise, so the address in the
// message is known.
TEST(Console, FailureToCloseAfterANormalEndIsAnErrorStop) {
  const Site closing = Site::current();
  for (const bool viaBreak : {false, true}) {
    Ran ran;
    RunBody(ran, [] { AskLine(""); },
        {.keys = viaBreak ? Keys({kKeyBreak}) : Keys({"\r"}),
         .closeFiles = [&] { Raise(kDiskFull, closing); }});
    EXPECT_EQ(ran.outcome.status, 255) << viaBreak;
    EXPECT_NE(ran.display.printed.find("\r" + StopLine("Disk full", closing) + "\r"),
              std::string::npos)
        << viaBreak;
  }
}

// The second failure, raised while the files are closed for the first stop, is dropped: the
// operator sees the original cause.
TEST(Console, DuringAnErrorStopTheFirstMessageStands) {
  Ran ran;
  RunBody(ran, [] { StopWithError(kFileNotFound); },
      {.closeFiles = [] { Raise(kDiskFull, Site::current()); }});
  EXPECT_EQ(ran.outcome.status, 255);
  EXPECT_NE(ran.display.printed.find("File not found"), std::string::npos);
  EXPECT_EQ(ran.display.printed.find("Disk full"), std::string::npos);
}

// The hook reads `signal` by reference, so the change made between the two prints is seen by the
// second, which ends the run before showing its text. The files are still closed, but the display
// is abandoned instead of finished.
TEST(Console, StopSignalEndsTheRunAtTheNextOperation) {
  int signal = 0;
  Ran ran;
  RunBody(ran,
      [&] {
        PrintLine("one");
        signal = 15;
        PrintLine("two");
      },
      {.pendingSignal = [&] { return signal; }});
  EXPECT_EQ(ran.outcome.signal, 15);
  EXPECT_EQ(ran.display.printed, "one\r");
  EXPECT_EQ(ran.closes, 1);
  EXPECT_TRUE(ran.display.abandoned);
  EXPECT_FALSE(ran.display.finished);
}

// The hook reports a signal only after a read has come back empty, so the run has to ask for a
// pending signal after such a read and before it treats the read as the end of input.
TEST(Console, SignalDuringAKeyReadIsNotTheEndOfInput) {
  Ran ran;
  RunBody(ran, [] { AskLine("Name? "); },
      {.keys = Keys({"ab"}), .pendingSignal = [&] { return ran.keyboard.emptyReads > 0 ? 1 : 0; }});
  EXPECT_EQ(ran.outcome.signal, 1);
  EXPECT_EQ(ran.display.printed.find("Input past end of file"), std::string::npos);
  EXPECT_EQ(ran.closes, 1);
}

// Calling an operation without a run is a programming error and throws std::logic_error, since
// there is no run to show an error stop.
TEST(Console, OperationsNeedARun) {
  EXPECT_THROW(PrintLine("x"), std::logic_error);
  EXPECT_THROW(AskLine("x"), std::logic_error);
}

}  // namespace
}  // namespace corvane
