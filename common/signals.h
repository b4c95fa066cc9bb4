// Termination signals sent from outside (SIGTERM, SIGHUP, SIGINT, SIGQUIT).
// The handler only records the signal and restores the terminal's saved
// modes (signal-safe); the console turns it into an orderly stop at its next
// operation or key wait, and the entry ends the process by the same signal.
#pragma once

namespace corvane {

// Installs the handlers, without SA_RESTART so that a blocking key read
// returns with EINTR.
void InstallStopSignals();
// The recorded signal, 0 when none.
int PendingSignal();
// Restores the default action of `signal` and raises it.
[[noreturn]] void EndBySignal(int signal);

}  // namespace corvane
