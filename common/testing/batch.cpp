/*
 * Runs programs as child processes and collects how they ended and what they printed. Start forks
 * a child whose input and output are memory files, and Finish turns the wait status and the output
 * file into results in the caller's ProgramRun. RunAll and RunningProgram both rest on this pair,
 * and each Start needs one Finish, which closes the output descriptor. RunAll reaps whichever
 * child ends, so it must not overlap with a RunningProgram.
 */
#include "common/testing/batch.h"

#include "common/testing/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

extern char** environ;

namespace corvane::testing {
namespace {

int MemoryFile(std::string_view name, std::string_view bytes) {
  // Close-on-exec keeps these descriptors out of the programs; the copies dup2 makes in the child
  // do not inherit the flag.
  const int fd = ::memfd_create(std::string(name).c_str(), MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  // A write may take only part of the bytes, so it goes on from where the last one stopped.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("writing a memory file failed");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// The child's output moved the offset shared with this descriptor, so reading starts with a
// rewind.
std::string ReadAll(int fd) {
  std::string bytes;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

struct Started {
  // Points into the caller's data, so a vector of runs must not be resized while they are going.
  ProgramRun* run;
  int output;
  pid_t pid;
};

Started Start(ProgramRun& run) {
  const std::string path = ProgramPath(run.program).string();
  const int input = MemoryFile("input", run.input);
  const int output = MemoryFile("output", "");
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), run.environment.begin(), run.environment.end());
  // Pointers are taken only once the strings are complete, since growing the vector could move
  // them.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string directory = run.directory.string();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (::chdir(directory.c_str()) != 0 || ::dup2(input, STDIN_FILENO) < 0 ||
        ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    // execve returns only on failure; status 127 then marks a program that never started.
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(input);
  // Stays -1 when a signal ends the run, as Finish sets only one of the two.
  run.status = -1;
  run.signal = 0;
  return {&run, output, pid};
}

void Finish(const Started& started, int waitStatus) {
  ProgramRun& run = *started.run;
  if (WIFEXITED(waitStatus)) run.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) run.signal = WTERMSIG(waitStatus);
  run.output = ReadAll(started.output);
  ::close(started.output);
}

}  // namespace

void RunAll(std::vector<ProgramRun>& runs, unsigned parallel) {
  // hardware_concurrency may give 0, which would start nothing.
  if (parallel == 0) parallel = std::max(1u, std::thread::hardware_concurrency());
  std::map<pid_t, Started> running;
  std::size_t next = 0;
  while (next < runs.size() || !running.empty()) {
    while (next < runs.size() && running.size() < parallel) {
      const Started started = Start(runs[next++]);
      running.emplace(started.pid, started);
    }
    int waitStatus = 0;
    const pid_t pid = ::waitpid(-1, &waitStatus, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("waitpid failed");
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;  // not one of ours
    Finish(it->second, waitStatus);
    running.erase(it);
  }
}

void RunOne(ProgramRun& run) {
  std::vector<ProgramRun> runs;
  runs.push_back(std::move(run));
  RunAll(runs, 1);
  run = std::move(runs.front());
}

// The run is kept by reference and must outlive this object.
RunningProgram::RunningProgram(ProgramRun& run) : run_(run) {
  const Started started = Start(run);
  pid_ = started.pid;
  output_ = started.output;
}

// Without an earlier Wait the process is killed, then reaped so that no zombie stays.
RunningProgram::~RunningProgram() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  Wait();
}

void RunningProgram::Wait() {
  if (pid_ < 0) return;
  int waitStatus = 0;
  while (::waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  Finish({&run_, output_, pid_}, waitStatus);
  // Makes a second Wait, or the destructor after it, do nothing.
  pid_ = -1;
}

}  // namespace corvane::testing
