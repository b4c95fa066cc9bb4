// Termination signals sent from outside (SIGTERM, SIGHUP, SIGINT, SIGQUIT),
// and SIGPIPE, from a write to a standard output whose reader has gone.
// The handler only records the signal and restores the terminal's saved
// modes (signal-safe); the console turns it into an orderly stop at its next
// operation or key wait, and the entry ends the process by the same signal.
#pragma once

#include <signal.h>
#include <termios.h>

namespace corvane {

// Installs the handlers, without SA_RESTART so that a blocking key read
// returns with EINTR.
void InstallStopSignals();
// Adds every stop signal to `set`: a wait that must end at a stop blocks
// them outside the wait.
void AddStopSignals(sigset_t& set);
// The recorded signal, 0 when none.
int PendingSignal();
// Restores the default action of `signal` and raises it.
[[noreturn]] void EndBySignal(int signal);

// The terminal modes that the handler puts back on `fd` when a stop signal
// arrives: the keyboard registers the modes it found while it holds the
// terminal in raw mode, and withdraws them when it restores them itself.
void RegisterTerminalRestore(int fd, const termios& saved);
void WithdrawTerminalRestore();

}  // namespace corvane
