// The display of a terminal: the screen model drawn on it by the painter,
// on rows of its own below what the shell showed, each refresh in one
// write; refreshes are coalesced, and a change waits for its refresh no
// longer than the interval plus one step of the work that follows it.
#include <time.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/console/terminal_io.h"
#include "common/console/terminal_painter.h"
#include "common/console/terminal_session.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using terminal::Clock;

// Printing marks the model changed; the terminal follows at most this often
// (and always before a key is read), so thousands of progress lines cost a
// few refreshes, not one each. A change made within the interval is drawn
// by the next change or catch-up after it (the file layer's next host call),
// so that with the clock's coarseness and one step of work the screen stays
// within 50 ms of the model.
constexpr auto kRefreshInterval = 30ms;

// How long the start waits for the terminal to tell where its cursor is: a
// slow link's round trip still places the screen from the answer. A
// terminal that never answers costs this at start (and the rest of the
// session's horizon at the end).
constexpr auto kStartAnswerWait = 400ms;
// Taken again after a stop, a terminal that has answered before is given
// the time of a slow link's round trip; one that never has, none.
constexpr auto kAgainAnswerWait = 1s;
// After a resize the answer is waited for only as long as a terminal
// nearby takes: the screen is drawn at once, and corrected when a later
// answer tells where the terminal put it.
constexpr auto kResizeAnswerWait = 20ms;

// The coarse monotonic clock: read in user space, a few milliseconds fine,
// which is all the interval needs.
Clock::time_point CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

terminal::Painter PainterFor(const terminal::Session& session) {
  const auto [lines, columns] = session.Size();
  return terminal::Painter(session.capabilities(), session.utf8(), lines, columns);
}

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(std::shared_ptr<terminal::Session> session, TerminalClock now)
      : session_(std::move(session)), fd_(session_->output()), painter_(PainterFor(*session_)), now_(now) {
    session_->FollowResizes([this] { CatchUpAtKeyWait(); });
    session_->Hold(terminal::Session::Part::kDisplay, {[this] { HandBack(); }, [this] { TakeAgain(); }, nullptr});
  }

  // The model may be gone already: the terminal gets back what it shows.
  ~TerminalDisplay() override {
    if (!finished_) GiveTerminalBack(painter_.LeaveAsShown());
  }

  // Started in the background, the area is placed at the first refresh in
  // the foreground.
  void Start() override {
    if (!session_->InForeground()) return;
    std::string out;
    PlaceArea(out, kStartAnswerWait);
    Flush(out);
  }

  void Printed(std::string_view) override {}
  // The line is done, and its cursor with it: the next change hides it at
  // once, and until the next line is edited every refresh keeps it hidden,
  // those of progress output too.
  void Answered(std::string_view) override {
    shape_ = CursorShape::kHidden;
    hideNow_ = painter_.front().cursorVisible;
  }
  void Beep() override {
    ++beepsPending_;
    undrawn_ = true;
  }

  void Changed(Screen& screen) override {
    screen_ = &screen;
    undrawn_ = true;
    session_->StopIfAsked();
    if (hideNow_ || now_() - lastRefresh_ >= kRefreshInterval) Render(screen, shape_);
  }

  // Between host calls: draws what waited its interval, a resize and the
  // correction a late answer to it brings, and the screen taken again after
  // a stop from outside, and nothing else (a stop asked for waits for the
  // console's next operation).
  void CatchUp(Screen& screen) override {
    const bool moved = session_->ResizeNoted() || session_->HasLatePosition();
    // A resize's answer still on its way is looked for at the interval too.
    if (!undrawn_ && !moved && !late_ && !session_->TakeAgainDue()) return;
    if (!moved && now_() - lastRefresh_ < kRefreshInterval) return;
    screen_ = &screen;
    try {
      session_->StopIfAsked(false);
      Render(screen, shape_);
    } catch (const std::bad_alloc&) {
      // Left undrawn: the console's next operation draws it, and meets the
      // shortage as its own.
    }
  }

  void Refresh(Screen& screen, CursorShape cursor) override {
    screen_ = &screen;
    session_->StopIfAsked();
    Render(screen, cursor);
  }

  void Finish(Screen& screen) override {
    if (finished_) return;
    Render(screen, CursorShape::kHidden);
    GiveTerminalBack(painter_.Leave(screen.CursorRow(), screen.CursorColumn(), screen.WrapPending()));
  }

  // The run ends by a signal: the terminal shows the model as it was when
  // the signal stopped it, so that the screen tells how far the files got.
  void Abandon() override {
    if (finished_) return;
    if (screen_ != nullptr) {
      try {
        Render(*screen_, CursorShape::kHidden);
      } catch (const std::bad_alloc&) {
        // No memory for the last refresh: the terminal keeps what it shows,
        // and is handed back all the same.
      }
    }
    GiveTerminalBack(painter_.LeaveAsShown());
  }

  bool IsTerminal() const override { return true; }

 private:
  // The area goes on fresh rows below what the shell showed; a terminal
  // that does not say where its cursor is (within `wait`) has it taken as
  // past its last row.
  void PlaceArea(std::string& out, Clock::duration wait) {
    const auto [lines, columns] = session_->Size();
    const std::optional<std::pair<int, int>> cursor = session_->AskCursorPosition(wait);
    out += painter_.Place(lines, columns, cursor);
    late_.reset();
    placed_ = true;
  }

  // The program stops as a job: the screen as it is now, and the terminal
  // given back as at an end, its cursor below the area, where the shell
  // goes on.
  void HandBack() {
    if (finished_) return;
    const CursorShape shape = shape_;
    if (screen_ != nullptr) Render(*screen_, CursorShape::kHidden);
    shape_ = shape;
    Flush(painter_.LeaveBelow() + painter_.GiveBack(session_->UserStyle()));
  }

  // The program goes on: the area on fresh rows below what the shell showed
  // meanwhile, in the terminal's size now, and every cell drawn again.
  void TakeAgain() {
    if (finished_) return;
    session_->TakeResize();
    std::string out;
    PlaceArea(out, session_->Answers() ? Clock::duration(kAgainAnswerWait) : Clock::duration::zero());
    if (screen_ == nullptr) {
      Flush(out);
      return;
    }
    Render(*screen_, shape_, std::move(out));
  }

  // A key wait's turn: a resize, a late answer, or what could not be drawn.
  void CatchUpAtKeyWait() {
    if (finished_ || screen_ == nullptr) return;
    if (undrawn_ || session_->ResizeNoted() || session_->HasLatePosition()) Render(*screen_, shape_);
  }

  // The terminal changed size: the area fitted to it again and every cell
  // drawn. The terminal tells where its cursor went, and so where it put
  // the area: at once where it answers at once, otherwise later, and the
  // area is then moved where it told.
  void FitToSize(std::string& out) {
    const auto [lines, columns] = session_->Size();
    const bool asking = !session_->Outstanding();
    const terminal::Viewport before = painter_.view();
    const int cursorRow = painter_.front().row;
    const auto wait = session_->Answers() ? Clock::duration(kResizeAnswerWait) : Clock::duration::zero();
    const std::optional<std::pair<int, int>> cursor =
        asking ? session_->AskCursorPosition(wait, true) : std::nullopt;
    late_.reset();
    if (!cursor && asking && session_->Outstanding() && cursorRow >= 0) {
      // Where the area started, as the terminal will tell it.
      late_ = cursorRow - (cursorRow - before.origin) - (before.top - 1);
      lateCursorOffset_ = cursorRow - before.origin + (before.top - 1);
    }
    out += painter_.Resize(lines, columns, cursor);
  }

  // A late answer to the question of a resize: where the terminal put the
  // area then, which the painter takes where it differs from its guess.
  void Correct(std::string& out) {
    const std::optional<std::pair<int, int>> answer = session_->TakeLatePosition();
    if (!answer || !late_) return;
    late_.reset();
    const int first = answer->first - 1 - lateCursorOffset_;  // terminal row of model row 1
    const terminal::Viewport& view = painter_.view();
    const int row = painter_.front().row;
    if (row < 0 || first == view.origin - (view.top - 1)) return;
    const auto [lines, columns] = session_->Size();
    const int cursorNow = first + (row - view.origin) + (view.top - 1) + 1;
    out += painter_.Resize(lines, columns, std::make_pair(cursorNow, 1));
  }

  // One refresh, in one write: `before` (the area placed again), a resize
  // or a late answer's correction, and the cells; the cursor hidden from its
  // start where anything but the cells goes out, and shown, where the
  // console asks for it, only at its end. In the background nothing is
  // drawn: the terminal is another job's.
  void Render(Screen& screen, CursorShape cursor, std::string before = {}) {
    if (finished_) return;
    if (!session_->InForeground()) {
      undrawn_ = true;
      lastRefresh_ = now_();  // the next look waits its interval too
      return;
    }
    session_->PollAnswers();
    std::string out = std::move(before);
    if (!placed_) PlaceArea(out, kStartAnswerWait);
    if (session_->TakeResize()) FitToSize(out);
    Correct(out);
    if (!session_->Outstanding()) late_.reset();  // nothing more will tell
    if (!out.empty() && painter_.front().cursorVisible) out.insert(0, session_->capabilities().hideCursor);
    shape_ = cursor;
    hideNow_ = false;
    const int beeps = beepsPending_;
    beepsPending_ = 0;
    painter_.KnowUserStyle(session_->UserStyle());
    out += painter_.Paint(screen, screen.TakeScrolls(), cursor, beeps);
    Flush(out);
    undrawn_ = false;
    lastRefresh_ = now_();
  }

  void Flush(const std::string& out) {
    if (out.empty()) return;
    // Everything in one write, so the terminal never shows half a refresh.
    if (!gone_ && WriteAll(fd_, out) != 0) gone_ = true;
  }

  // Puts the cursor back as the user had it (after `leave`, the bytes that
  // leave it on a line of its own) and stops following resizes. Answers
  // still on their way are taken first: none is left for the shell. In the
  // background the terminal is another job's, and gets nothing.
  void GiveTerminalBack(std::string leave) {
    session_->DropLateAnswers();
    if (session_->InForeground()) Flush(leave + painter_.GiveBack(session_->UserStyle()));
    finished_ = true;
    session_->StopFollowingResizes();
    session_->LetGo(terminal::Session::Part::kDisplay);
  }

  std::shared_ptr<terminal::Session> session_;
  int fd_;
  terminal::Painter painter_;
  TerminalClock now_;
  CursorShape shape_ = CursorShape::kHidden;  // what the console asked for last
  int beepsPending_ = 0;
  Clock::time_point lastRefresh_{};
  bool undrawn_ = false;  // the model changed (or beeped) since the last refresh
  bool placed_ = false;  // the area has its rows on the terminal
  bool hideNow_ = false;  // an answer ended with the cursor shown: hidden at the next change
  // Where the area's first row was, relative to the cursor, when a resize's
  // question went out unanswered (terminal rows).
  std::optional<int> late_;
  int lateCursorOffset_ = 0;
  Screen* screen_ = nullptr;
  bool finished_ = false;
  bool gone_ = false;
};

}  // namespace

std::unique_ptr<Display> MakeTerminalDisplay(std::shared_ptr<terminal::Session> session,
                                             TerminalClock now) {
  return std::make_unique<TerminalDisplay>(std::move(session), now);
}

std::unique_ptr<Display> MakeTerminalDisplay(std::shared_ptr<terminal::Session> session) {
  return MakeTerminalDisplay(std::move(session), CoarseNow);
}

}  // namespace corvane
