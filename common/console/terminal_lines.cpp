// A terminal without cursor addressing: plain lines.
#include <memory>

#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/console/terminal_capabilities.h"

namespace corvane {

bool TerminalCanAddress(int fd) { return terminal::Capabilities::For(fd).CanAddress(); }

std::unique_ptr<Display> MakeLineTerminalDisplay(int fd) {
  return std::make_unique<StreamDisplay>(fd, StreamDisplay::Answers::kEchoed);
}

}  // namespace corvane
