// Termination signals sent from outside (SIGTERM, SIGHUP, SIGINT, SIGQUIT,
// and every other signal whose default would end the process without order:
// SIGUSR1, SIGALRM, SIGXCPU and the like), and SIGPIPE, from a write to a
// standard output whose reader has gone. The handler only records the
// signal (and, from the second on, restores the terminal's saved modes,
// signal-safe); the console turns it into an orderly stop at its next
// operation or key wait, which closes the files and then hands the terminal
// back, and the entry ends the process by the same signal. A signal that the program was
// started with ignored (nohup, a shell's background job) stays ignored.
// SIGXFSZ is ignored: a write past the file-size limit fails instead, and
// stops the run with "Disk full".
#pragma once

#include <signal.h>
#include <termios.h>

namespace corvane {

// Installs the handlers, without SA_RESTART so that a blocking key read
// returns with EINTR, and ignores SIGXFSZ. A stop signal found ignored keeps
// being ignored.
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

// The terminal modes that the handler puts back on `fd` when a second stop
// signal arrives (the first leaves them to the orderly stop): the keyboard
// registers the modes it found while it holds the terminal in raw mode, and
// withdraws them when it restores them itself.
void RegisterTerminalRestore(int fd, const termios& saved);
void WithdrawTerminalRestore();

// The stop of a job (Ctrl-Z, SIGTSTP) and its going on (SIGCONT), for the
// terminal session: the handlers only record them; the session hands the
// terminal back, stops the process (StopAsAJob) and takes the terminal again.
// Followed while at least one caller follows them; a SIGTSTP found ignored
// (a shell without job control) stays ignored.
void FollowJobStops();
void StopFollowingJobStops();
// Adds SIGTSTP and SIGCONT to `set`, for a wait that must end on them.
void AddJobStopSignals(sigset_t& set);
// Whether a stop was asked for (Ctrl-Z, SIGTSTP) or the process went on
// (SIGCONT) since the last call; each call takes its note.
bool TakeJobStop();
bool TakeContinued();
// Whether SIGCONT came since the last TakeContinued, the note left in place.
bool ContinuedNoted();
// Stops the process as SIGTSTP's default action does and returns once it
// goes on (at once where the system refuses the stop: no shell would
// continue it).
void StopAsAJob();

}  // namespace corvane
