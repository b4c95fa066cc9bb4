#include "common/testing/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace corvane::testing {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// The status and message of a child that could not drop root's privileges.
constexpr int kNotDropped = 125;
constexpr char kNotDroppedMessage[] = "cannot drop root's privileges\n";

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void StartChild(const std::filesystem::path& program, const std::filesystem::path& workdir,
                             int inFd, int outFd, int errFd, char* const* argv, bool unprivileged) {
  ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
  if (::dup2(inFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
  if (unprivileged && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
       ::setresuid(kNobody, kNobody, kNobody) != 0)) {
    if (::write(2, kNotDroppedMessage, sizeof kNotDroppedMessage - 1) < 0) ::_exit(kNotDropped);
    ::_exit(kNotDropped);
  }
  if (::chdir(workdir.c_str()) != 0) ::_exit(126);
  ::execv(program.c_str(), argv);
  ::_exit(127);
}

RunResult Run(const std::filesystem::path& program, const std::filesystem::path& workdir,
              std::optional<std::string_view> input, const std::vector<std::string>& arguments,
              int limitSeconds, bool unprivileged) {
  // The child may stop reading before all input is written.
  ::signal(SIGPIPE, SIG_IGN);

  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (input) {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) Fail("pipe");
  } else {
    inPipe[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (inPipe[0] < 0) Fail("open /dev/null");
  }
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) Fail("pipe");

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    StartChild(program, workdir, inPipe[0], outPipe[1], errPipe[1], argv.data(), unprivileged);
  }

  CloseFd(inPipe[0]);
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);
  int& toChild = inPipe[1];
  int& fromOut = outPipe[0];
  int& fromErr = errPipe[0];
  if (toChild >= 0) ::fcntl(toChild, F_SETFL, O_NONBLOCK);

  RunResult result;
  std::size_t written = 0;
  if (toChild >= 0 && input->empty()) CloseFd(toChild);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  bool killed = false;

  while (fromOut >= 0 || fromErr >= 0) {
    pollfd fds[3];
    int count = 0;
    if (fromOut >= 0) fds[count++] = {fromOut, POLLIN, 0};
    if (fromErr >= 0) fds[count++] = {fromErr, POLLIN, 0};
    if (toChild >= 0) fds[count++] = {toChild, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(fds, static_cast<nfds_t>(count),
                             killed ? -1 : static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == toChild) {
        const ssize_t n = ::write(toChild, input->data() + written, input->size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) CloseFd(toChild);
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == fromOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(fds[i].fd == fromOut ? fromOut : fromErr);
      }
    }
  }
  CloseFd(toChild);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

RunResult RunExecutable(const std::filesystem::path& program, const std::filesystem::path& workdir,
                        std::optional<std::string_view> input,
                        const std::vector<std::string>& arguments, int limitSeconds) {
  return Run(program, workdir, input, arguments, limitSeconds, false);
}

std::optional<RunResult> RunUnprivileged(const std::filesystem::path& program,
                                         const std::filesystem::path& workdir,
                                         std::optional<std::string_view> input,
                                         const std::vector<std::string>& arguments) {
  RunResult result = Run(program, workdir, input, arguments, 120, true);
  if (::geteuid() == 0 && result.status == kNotDropped && result.err == kNotDroppedMessage) {
    return std::nullopt;
  }
  return result;
}

void GiveToUnprivileged(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  auto give = [](const std::filesystem::path& one) {
    if (::lchown(one.c_str(), kNobody, kNoGroup) != 0) Fail("chown " + one.string());
  };
  give(path);
  if (!std::filesystem::is_directory(path)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) give(entry.path());
}

std::filesystem::path ProgramPath(std::string_view name) {
  const char* dir = std::getenv("CORVANE_BIN_DIR");
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("CORVANE_BIN_DIR is not set");
  // Absolute, because the program starts in a working directory of its own.
  return std::filesystem::absolute(std::filesystem::path(dir) / name);
}

}  // namespace corvane::testing
