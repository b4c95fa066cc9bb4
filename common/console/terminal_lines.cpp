// The terminal's session, the display of a terminal without cursor
// addressing (plain lines), and the field's echo where no screen shows it.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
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

std::unique_ptr<Display> MakeLineTerminalDisplay(int fd, const terminal::Session& session,
                                                 std::unique_ptr<FieldEcho> echo, bool lineMode) {
  const auto answers = lineMode ? StreamDisplay::Answers::kEchoed : StreamDisplay::Answers::kWritten;
  const auto glyphs = session.utf8() ? StreamDisplay::Glyphs::kUtf8 : StreamDisplay::Glyphs::kAscii;
  return std::make_unique<StreamDisplay>(fd, answers, std::move(echo), glyphs);
}

namespace {

// The field's echo holds the session's display part: a terminal that shows
// no screen of the program's still shows the field.
class HeldFieldEcho final : public FieldEcho {
 public:
  HeldFieldEcho(int fd, std::shared_ptr<terminal::Session> session)
      : FieldEcho(fd, session->utf8()), session_(std::move(session)) {
    session_->Hold(terminal::Session::Part::kDisplay, {[this] { HandBack(); }, [this] { TakeAgain(); }, nullptr});
  }
  ~HeldFieldEcho() override { session_->LetGo(terminal::Session::Part::kDisplay); }

 private:
  std::shared_ptr<terminal::Session> session_;
};

}  // namespace

std::unique_ptr<FieldEcho> OpenFieldEcho(const std::shared_ptr<terminal::Session>& session) {
  const int keys = session->input();
  termios modes{};
  struct stat typed {};
  if (tcgetattr(keys, &modes) != 0 || (modes.c_lflag & ECHO) == 0 || fstat(keys, &typed) != 0) {
    return nullptr;
  }
  // The controlling terminal when the keys come from it; otherwise the
  // keys' own descriptor, when it was opened for writing too.
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  struct stat opened {};
  if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_rdev != typed.st_rdev)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    const int access = fcntl(keys, F_GETFL) & O_ACCMODE;
    if (access == O_RDWR || access == O_WRONLY) fd = fcntl(keys, F_DUPFD_CLOEXEC, 3);
  }
  if (fd < 0) return nullptr;
  return std::make_unique<HeldFieldEcho>(fd, session);
}

}  // namespace corvane
