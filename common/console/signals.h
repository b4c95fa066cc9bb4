// Termination signals sent from outside (SIGTERM, SIGHUP, SIGINT, SIGQUIT),
// and SIGPIPE, from a write to a standard output whose reader has gone.
// The handler only records the signal and restores the terminal's saved
// modes (signal-safe); the console turns it into an orderly stop at its next
// operation or key wait, and the entry ends the process by the same signal.
// A signal that the program was started with ignored (nohup, a shell's
// background job) stays ignored.
#pragma once

#include <signal.h>
#include <termios.h>

namespace corvane {

// Installs the handlers, without SA_RESTART so that a blocking key read
// returns with EINTR. A stop signal found ignored keeps being ignored.
void InstallStopSignals();
// Adds every stop signal to `set`: a wait that must end at a stop blocks
// them outside the wait.
void AddStopSignals(sigset_t& set);
// The recorded signal, 0 when none: the first that arrived.
int PendingSignal();
// How many stop signals have arrived. A wait on the terminal or on standard
// output ends when this grows while it waits: the first signal ends a wait
// of the run, a second one a wait of the orderly stop. No signal ends the
// process before the stop has written and closed the files.
int StopSignalCount();
// Ends the process by `signal`: restores its default action and raises it.
// A signal that was ignored at start stays ignored, and the process exits
// with the status a shell shows for that signal (128 + signal).
[[noreturn]] void EndBySignal(int signal);

// The terminal modes that the handler puts back on `fd` when a stop signal
// arrives: the keyboard registers the modes it found while it holds the
// terminal in raw mode, and withdraws them when it restores them itself.
void RegisterTerminalRestore(int fd, const termios& saved);
void WithdrawTerminalRestore();

}  // namespace corvane
