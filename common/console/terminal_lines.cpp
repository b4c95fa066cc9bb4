// The terminal's session, and the display of a terminal without cursor
// addressing: plain lines.
#include <unistd.h>

#include <memory>
#include <utility>

#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/console/terminal_capabilities.h"
#include "common/console/terminal_session.h"

namespace corvane {

std::shared_ptr<terminal::Session> OpenTerminalSession(int output, int input) {
  // terminfo is given the terminal itself where it can be (it asks it for
  // its size); its sequences are the same either way.
  const int described = ::isatty(output) == 1 ? output : input;
  terminal::Capabilities capabilities = terminal::ReadCapabilities(described);
  const terminal::Identity identity = terminal::IdentityFromEnvironment();
  terminal::KeepMarginsOnlyWhereKnown(capabilities, identity);
  capabilities.history = terminal::HistoryOf(identity);
  return std::make_shared<terminal::Session>(output, input, std::move(capabilities));
}

bool TerminalCanAddress(const terminal::Session& session) { return session.capabilities().canAddress; }

void StopIfAsked(terminal::Session& session) { session.StopIfAsked(); }

std::unique_ptr<Display> MakeLineTerminalDisplay(int fd) {
  return std::make_unique<StreamDisplay>(fd, StreamDisplay::Answers::kEchoed);
}

}  // namespace corvane
