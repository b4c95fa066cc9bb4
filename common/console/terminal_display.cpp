// The display of a terminal: the screen model drawn on it by the painter,
// on rows of its own below what the shell showed, each refresh in one
// write; refreshes are coalesced.
#include <chrono>
#include <memory>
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
// few refreshes, not one each.
constexpr auto kRefreshInterval = 30ms;

terminal::Painter PainterFor(const terminal::Session& session) {
  const auto [lines, columns] = session.Size();
  return terminal::Painter(session.capabilities(), session.utf8(), lines, columns);
}

class TerminalDisplay final : public Display {
 public:
  explicit TerminalDisplay(std::shared_ptr<terminal::Session> session)
      : session_(std::move(session)), fd_(session_->output()), painter_(PainterFor(*session_)) {
    session_->FollowResizes([this] { Resized(); });
    session_->Hold(terminal::Session::Part::kDisplay, {[this] { HandBack(); }, [this] { TakeAgain(); }});
  }

  ~TerminalDisplay() override { Abandon(); }

  void Start() override { PlaceArea(); }

  void Printed(std::string_view) override {}
  void Answered(std::string_view) override {}
  void Beep() override { ++beepsPending_; }

  void Changed(Screen& screen) override {
    screen_ = &screen;
    session_->StopIfAsked();
    if (Clock::now() - lastRefresh_ >= kRefreshInterval) Render(screen, shape_);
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

  void Abandon() override {
    if (finished_) return;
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

  void FitToSize() {
    const auto [lines, columns] = session_->Size();
    painter_.Resize(lines, columns);
  }

  void Render(Screen& screen, CursorShape cursor) {
    if (finished_) return;
    if (session_->TakeResize()) FitToSize();
    shape_ = cursor;
    const int beeps = beepsPending_;
    beepsPending_ = 0;
    Flush(painter_.Paint(screen, screen.TakeScrolls(), cursor, beeps));
    lastRefresh_ = Clock::now();
  }

  void Flush(const std::string& out) {
    if (out.empty()) return;
    // Everything in one write, so the terminal never shows half a refresh.
    if (!gone_ && WriteAll(fd_, out) != 0) gone_ = true;
  }

  // Puts the cursor back as the user had it (after `leave`, the bytes that
  // leave it on a line of its own) and stops following resizes.
  void GiveTerminalBack(std::string leave) {
    Flush(leave + painter_.GiveBack(session_->UserStyle()));
    finished_ = true;
    session_->StopFollowingResizes();
    session_->LetGo(terminal::Session::Part::kDisplay);
  }

  std::shared_ptr<terminal::Session> session_;
  int fd_;
  terminal::Painter painter_;
  CursorShape shape_ = CursorShape::kHidden;  // what the console asked for last
  int beepsPending_ = 0;
  Clock::time_point lastRefresh_{};
  Screen* screen_ = nullptr;
  bool finished_ = false;
  bool gone_ = false;
};

}  // namespace

std::unique_ptr<Display> MakeTerminalDisplay(std::shared_ptr<terminal::Session> session) {
  return std::make_unique<TerminalDisplay>(std::move(session));
}

std::unique_ptr<Display> MakeTerminalDisplay(int fd, int answers) {
  return MakeTerminalDisplay(OpenTerminalSession(fd, answers));
}

}  // namespace corvane
