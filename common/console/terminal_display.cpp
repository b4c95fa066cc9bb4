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
    session_->FollowResizes([this] { Resized(); });
    session_->Hold(terminal::Session::Part::kDisplay, {[this] { HandBack(); }, [this] { TakeAgain(); }});
  }

  // The model may be gone already: the terminal gets back what it shows.
  ~TerminalDisplay() override {
    if (!finished_) GiveTerminalBack(painter_.LeaveAsShown());
  }

  void Start() override { PlaceArea(); }

  void Printed(std::string_view) override {}
  // The line is done, and its cursor with it: until the next line is edited,
  // every refresh keeps the cursor hidden, those of progress output too.
  void Answered(std::string_view) override { shape_ = CursorShape::kHidden; }
  void Beep() override {
    ++beepsPending_;
    undrawn_ = true;
  }

  void Changed(Screen& screen) override {
    screen_ = &screen;
    undrawn_ = true;
    session_->StopIfAsked();
    if (now_() - lastRefresh_ >= kRefreshInterval) Render(screen, shape_);
  }

  // Between host calls: draws what waited its interval, and nothing else (a
  // stop asked for waits for the console's next operation).
  void CatchUp(Screen& screen) override {
    if (!undrawn_) return;
    screen_ = &screen;
    try {
      if (now_() - lastRefresh_ >= kRefreshInterval) Render(screen, shape_);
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
  // that does not say where its cursor is has it taken as past its last row.
  void PlaceArea() {
    const auto [lines, columns] = session_->Size();
    const std::optional<std::pair<int, int>> cursor = session_->AskCursorPosition();
    Flush(painter_.Place(lines, columns, cursor));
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
    PlaceArea();
    if (screen_ != nullptr) Render(*screen_, shape_);
  }

  // The terminal changed size: fit the area to it again and draw every cell.
  void Resized() {
    session_->TakeResize();
    if (finished_) return;
    FitToSize();
    if (screen_ != nullptr) Render(*screen_, shape_);
  }

  // The terminal tells where its cursor went, and so where it put the area.
  void FitToSize() {
    const auto [lines, columns] = session_->Size();
    Flush(painter_.Resize(lines, columns, session_->AskCursorPosition()));
  }

  void Render(Screen& screen, CursorShape cursor) {
    if (finished_) return;
    if (session_->TakeResize()) FitToSize();
    shape_ = cursor;
    const int beeps = beepsPending_;
    beepsPending_ = 0;
    painter_.KnowUserStyle(session_->UserStyle());
    Flush(painter_.Paint(screen, screen.TakeScrolls(), cursor, beeps));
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
  // still on their way are taken first: none is left for the shell.
  void GiveTerminalBack(std::string leave) {
    session_->DropLateAnswers();
    Flush(leave + painter_.GiveBack(session_->UserStyle()));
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
