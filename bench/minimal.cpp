// The floor for the benchmark: converts a text file into 80-byte records with
// the same file requests the converter makes and nothing else: each file
// opened, locked and checked once, the text read in 512-byte requests, one
// positioned 80-byte write per record. No screen, no questions.
//   minimal INPUT OUTPUT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int input = -1;
unsigned char buffer[512];
ssize_t position = 0;
ssize_t valid = 0;
bool ended = false;  // the real end or the first 0x1A was met

// The next byte of the text without taking it; -1 at the end.
int Peek() {
  if (ended) return -1;
  if (position == valid) {
    valid = read(input, buffer, sizeof buffer);
    position = 0;
    if (valid <= 0) {
      valid = 0;
      ended = true;
      return -1;
    }
  }
  if (buffer[position] == 0x1A) {
    ended = true;
    return -1;
  }
  return buffer[position];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: minimal INPUT OUTPUT\n");
    return 2;
  }
  struct stat info{};
  const int output = open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (output < 0 || flock(output, LOCK_EX | LOCK_NB) != 0 || fstat(output, &info) != 0) return 1;
  input = open(argv[1], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (input < 0 || flock(input, LOCK_EX | LOCK_NB) != 0 || fstat(input, &info) != 0) return 1;

  unsigned char record[80];
  long long number = 1;
  if (Peek() < 0) return 1;
  for (;;) {
    std::memset(record, ' ', 75);
    std::memset(record + 75, 0, 5);
    int kept = 0;
    bool afterLf = false;
    for (int c = Peek(); c >= 0; c = Peek()) {
      ++position;
      if (c == '\r' && !afterLf) {
        if (Peek() == '\n') ++position;
        break;
      }
      afterLf = c == '\n';
      if (c != 0 && kept < 75) record[kept++] = static_cast<unsigned char>(c);
    }
    if (pwrite(output, record, sizeof record, (number - 1) * 80) != sizeof record) return 1;
    if (Peek() < 0) break;
    ++number;
  }
  close(input);
  close(output);
  return 0;
}
