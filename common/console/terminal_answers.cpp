#include "common/console/terminal_answers.h"

namespace corvane::terminal {

std::optional<std::pair<int, int>> TakePositionAnswer(std::string& bytes) {
  for (std::size_t start = bytes.find("\x1b["); start != std::string::npos;
       start = bytes.find("\x1b[", start + 1)) {
    std::size_t i = start + 2;
    int numbers[2] = {0, 0};
    bool valid = true;
    for (int part = 0; part < 2 && valid; ++part) {
      const std::size_t digits = i;
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - digits < 5) {
        numbers[part] = numbers[part] * 10 + (bytes[i] - '0');
        ++i;
      }
      const char expected = part == 0 ? ';' : 'R';
      valid = i > digits && i < bytes.size() && bytes[i] == expected;
      ++i;
    }
    if (valid && numbers[0] > 0 && numbers[1] > 0) {
      bytes.erase(start, i - start);
      return std::make_pair(numbers[0], numbers[1]);
    }
  }
  return std::nullopt;
}

}  // namespace corvane::terminal
