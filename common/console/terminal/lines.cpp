// The display of a terminal without cursor addressing: plain lines.
#include <memory>
#include <utility>

#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/console/terminal/session.h"

namespace corvane {

// The session is asked only for its codeset and is not stored here. `echo` moves into the display,
// while `fd` is passed on as a plain number that this function neither duplicates nor closes.
std::unique_ptr<Display> MakeLineTerminalDisplay(int fd, const terminal::Session& session,
                                                 std::unique_ptr<FieldEcho> echo, bool lineMode) {
  const auto answers = lineMode ? StreamDisplay::Answers::kEchoed : StreamDisplay::Answers::kWritten;
  const auto glyphs = session.utf8() ? StreamDisplay::Glyphs::kUtf8 : StreamDisplay::Glyphs::kAscii;
  return std::make_unique<StreamDisplay>(fd, answers, std::move(echo), glyphs);
}

}  // namespace corvane
