#include "common/console/signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace corvane {
namespace {

// Every signal whose default action ends the process and that the program
// neither uses nor raises by a fault of its own: the senders' requests
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT), signals other programs may send for
// their own reasons (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
// SIGPWR, SIGSTKFLT and the real-time ones), and the CPU time limit
// (SIGXCPU). SIGPIPE comes from a write to a standard output whose reader has
// gone; the write itself then fails with EPIPE, and the stream display ends
// the run there. The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGSYS, SIGTRAP) keep their default: nothing is in order after one.
// SIGXFSZ is not among them: it is ignored, so that a write past the
// file-size limit fails (EFBIG) and stops the run with "Disk full".
constexpr int kStopSignals[] = {
    SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
    SIGPROF, SIGIO,  SIGXCPU,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls `each` for every stop signal, the real-time ones included (their
// range is known only at run time).
template <class Each>
void ForEachStopSignal(Each&& each) {
  for (int signal : kStopSignals) each(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

volatile std::sig_atomic_t pendingSignal = 0;
volatile std::sig_atomic_t stopSignalCount = 0;
// The stop signals found ignored at start, which keep their disposition.
sigset_t ignoredAtStart;

// The modes to restore; `restoreFd` is set only while `savedModes` holds a
// complete copy, so the handler never reads one half written.
termios savedModes{};
volatile std::sig_atomic_t restoreFd = -1;

void RestoreTerminal() {
  const int fd = restoreFd;
  if (fd < 0) return;
  // In the background the terminal is another job's, and setting its modes
  // would stop the program here (SIGTTOU): the keyboard puts them back as
  // the run ends, where they are still the program's.
  const pid_t group = tcgetpgrp(fd);
  if (group >= 0 && group != getpgrp()) return;
  tcsetattr(fd, TCSANOW, &savedModes);
}

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  // The first signal decides how the run ends, and leaves the terminal to
  // the orderly stop, which puts its modes back once the files are written
  // and closed: keys typed meanwhile are neither echoed over the screen nor
  // gathered into a line for the shell. A later one (a sender that insists,
  // who may send SIGKILL next) puts them back at once, and only ends a wait
  // of the orderly stop on the terminal or on standard output, never a file
  // write half-way: the handler masks every stop signal, so the count is
  // never raised by two at once.
  if (stopSignalCount > 0) RestoreTerminal();
  if (pendingSignal == 0) pendingSignal = signal;
  stopSignalCount = stopSignalCount + 1;
  errno = savedErrno;
}

}  // namespace

void AddStopSignals(sigset_t& set) {
  ForEachStopSignal([&](int signal) { sigaddset(&set, signal); });
}

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  AddStopSignals(action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns with EINTR
  sigemptyset(&ignoredAtStart);
  ForEachStopSignal([&](int signal) {
    struct sigaction found {};
    if (sigaction(signal, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) {
      // Whoever started the program chose that this signal should not end
      // it (nohup, a background job, a parent ignoring SIGPIPE).
      sigaddset(&ignoredAtStart, signal);
      return;
    }
    sigaction(signal, &action, nullptr);
  });
  std::signal(SIGXFSZ, SIG_IGN);
}

int PendingSignal() { return pendingSignal; }

int StopSignalCount() { return stopSignalCount; }

void EndBySignal(int signal) {
  // SIGPIPE ignored at start still ends the run when the reader goes, but
  // not by the signal.
  if (sigismember(&ignoredAtStart, signal) == 1) _exit(128 + signal);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  // A signal whose default action does not end the process.
  _exit(128 + signal);
}

void RegisterTerminalRestore(int fd, const termios& saved) {
  restoreFd = -1;
  savedModes = saved;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  restoreFd = fd;
}

void WithdrawTerminalRestore() { restoreFd = -1; }

namespace {

volatile std::sig_atomic_t jobStopAsked = 0;
volatile std::sig_atomic_t jobContinued = 0;
int jobStopFollowers = 0;
bool jobStopIgnored = false;
struct sigaction previousJobStop {}, previousContinue {};

void OnJobStop(int) { jobStopAsked = 1; }
void OnContinue(int) { jobContinued = 1; }

}  // namespace

void FollowJobStops() {
  if (jobStopFollowers++ > 0) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns with EINTR
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, &previousContinue);
  sigaction(SIGTSTP, nullptr, &previousJobStop);
  jobStopIgnored = previousJobStop.sa_handler == SIG_IGN;
  if (jobStopIgnored) return;
  action.sa_handler = OnJobStop;
  sigaction(SIGTSTP, &action, nullptr);
}

void StopFollowingJobStops() {
  if (jobStopFollowers == 0 || --jobStopFollowers > 0) return;
  sigaction(SIGCONT, &previousContinue, nullptr);
  if (!jobStopIgnored) sigaction(SIGTSTP, &previousJobStop, nullptr);
  jobStopAsked = 0;
  jobContinued = 0;
}

void AddJobStopSignals(sigset_t& set) {
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
}

bool TakeJobStop() {
  if (!jobStopAsked) return false;
  jobStopAsked = 0;
  return true;
}

bool TakeContinued() {
  if (!jobContinued) return false;
  jobContinued = 0;
  return true;
}

bool ContinuedNoted() { return jobContinued != 0; }

void StopAsAJob() {
  struct sigaction byDefault {}, ours {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGTSTP, &byDefault, &ours);
  // Let in the stop and, once the process goes on, the note of SIGCONT.
  sigset_t job, previous;
  sigemptyset(&job);
  AddJobStopSignals(job);
  sigset_t pending;
  sigpending(&pending);
  // One that came while it was blocked stops the process as it is let in.
  const bool stopping = sigismember(&pending, SIGTSTP) == 1;
  sigprocmask(SIG_UNBLOCK, &job, &previous);
  if (!stopping) std::raise(SIGTSTP);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace corvane
