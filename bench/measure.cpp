// Runs one command and appends its wall-clock time and peak memory to a
// results file, one line
// "SECONDS USER_SECONDS SYSTEM_SECONDS MAXRSS_KB STATUS".
//   measure RESULTS [-i STDIN_FILE] [-o STDOUT_FILE] -- PROGRAM [ARGS...]
// Without -i or -o the command keeps the standard input or output it was
// given (a tmux pane, say).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure RESULTS [-i FILE] [-o FILE] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* results = argv[1];
  const char* in = nullptr;
  const char* out = nullptr;
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc) in = argv[++i];
    else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) out = argv[++i];
  }
  if (i + 1 >= argc) return 2;
  char** command = argv + i + 1;

  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid == 0) {
    if (in != nullptr) {
      const int fd = open(in, O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
      close(fd);
    }
    if (out != nullptr) {
      const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    execv(command[0], command);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return 1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  std::FILE* file = std::fopen(results, "a");
  if (file == nullptr) return 1;
  const auto asSeconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  std::fprintf(file, "%.6f %.6f %.6f %ld %d\n", seconds, asSeconds(usage.ru_utime),
               asSeconds(usage.ru_stime), usage.ru_maxrss,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return std::fclose(file) == 0 ? 0 : 1;
}
