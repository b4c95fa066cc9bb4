// A terminal without cursor addressing: plain lines.
#include <memory>
#include <string_view>

#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/console/terminal_capabilities.h"

namespace corvane {
namespace {

class LineTerminalDisplay final : public Display {
 public:
  explicit LineTerminalDisplay(int fd) : stream_(fd) {}

  void Printed(std::string_view bytes) override {
    if (afterAnswer_ && !bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
      bytes.remove_prefix(1);
    }
    afterAnswer_ = false;
    stream_.Printed(bytes);
  }
  void Answered(std::string_view) override { afterAnswer_ = true; }
  void Beep() override { stream_.Beep(); }
  void Changed(Screen& screen) override { stream_.Changed(screen); }
  void Refresh(Screen& screen, CursorShape cursor) override { stream_.Refresh(screen, cursor); }
  void Finish(Screen& screen) override { stream_.Finish(screen); }
  void Abandon() override { stream_.Abandon(); }
  bool IsTerminal() const override { return stream_.IsTerminal(); }

 private:
  StreamDisplay stream_;
  bool afterAnswer_ = false;  // the terminal's echo of Enter ended the line
};

}  // namespace

bool TerminalCanAddress(int fd) { return terminal::Capabilities::For(fd).CanAddress(); }

std::unique_ptr<Display> MakeLineTerminalDisplay(int fd) {
  return std::make_unique<LineTerminalDisplay>(fd);
}

}  // namespace corvane
