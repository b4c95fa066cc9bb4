// The programs' entry on the real console. Kept apart from console.cpp so
// that tests which inject their own backends do not pull in the terminal.
#include <unistd.h>

#include "common/entry.h"

#include "common/console/console.h"
#include "common/console/signals.h"
#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/files/files.h"
#include "common/files/hostio.h"

namespace corvane {

int RunProgram(std::string_view module, const std::function<void()>& body) {
#ifdef CORVANE_FAULT_INJECTION
  // Only the sweep's build: the fault plan comes from the environment.
  hostio::ConfigureFaultsFromEnvironment();
#endif
  const bool inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
  const bool outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  // A terminal that cannot place its cursor gets plain lines, and its
  // answers are typed in its own line mode.
  const bool plainLines = outputIsTerminal && !TerminalCanAddress(STDOUT_FILENO);
  InstallStopSignals();
  // The keyboard first: the terminal display asks the terminal where its
  // cursor is, and reads the answer in raw mode.
  std::unique_ptr<Keyboard> keyboard =
      inputIsTerminal && !plainLines
          ? MakeTerminalKeyboard(STDIN_FILENO)
          : std::make_unique<StreamKeyboard>(STDIN_FILENO, [] { return PendingSignal() != 0; });
  std::unique_ptr<Display> display;
  if (!outputIsTerminal || (plainLines && !inputIsTerminal)) {
    display = std::make_unique<StreamDisplay>(STDOUT_FILENO);
  } else if (plainLines) {
    display = MakeLineTerminalDisplay(STDOUT_FILENO);
  } else {
    display = MakeTerminalDisplay(STDOUT_FILENO, STDIN_FILENO);
  }
  RunHooks hooks;
  hooks.closeFiles = [] { CloseAllChannels(); };
  hooks.pendingSignal = [] { return PendingSignal(); };
  const RunOutcome outcome =
      RunProgramWith(module, body, std::move(display), std::move(keyboard), hooks);
  if (outcome.signal != 0) EndBySignal(outcome.signal);
  return outcome.status;
}

}  // namespace corvane
