/*
 * Picks the terminal's answers out of received bytes. Each function scans for its answer's opening
 * bytes, erases the answer it recognises and leaves the rest, so a caller can append to an
 * unfinished answer and search again. The string is the only state the functions share.
 */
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
      // At most five digits, so the number fits an int: for 123456 the loop stops at the 6, which
      // is not the expected ';'.
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - digits < 5) {
        numbers[part] = numbers[part] * 10 + (bytes[i] - '0');
        ++i;
      }
      const char expected = part == 0 ? ';' : 'R';
      valid = i > digits && i < bytes.size() && bytes[i] == expected;
      ++i;
    }
    if (valid && numbers[0] > 0 && numbers[1] > 0) {
      // i already stands past the R: ESC [ 12 ; 5 R gives i - start = 7, the whole answer.
      bytes.erase(start, i - start);
      return std::make_pair(numbers[0], numbers[1]);
    }
  }
  return std::nullopt;
}

std::optional<int> TakeCursorStyleAnswer(std::string& bytes) {
  for (std::size_t start = bytes.find("\x1bP"); start != std::string::npos;
       start = bytes.find("\x1bP", start + 1)) {
    std::size_t i = start + 2;
    if (i < bytes.size() && (bytes[i] == '0' || bytes[i] == '1')) ++i;
    if (bytes.compare(i, 2, "$r") != 0) continue;
    const std::size_t end = bytes.find("\x1b\\", i);
    if (end == std::string::npos) return std::nullopt;  // not arrived whole
    const std::string body = bytes.substr(i + 2, end - i - 2);
    // Erased before the style is read, so an answer that names no style does not stay among the
    // keys.
    bytes.erase(start, end + 2 - start);
    // The body: the style's number, a blank, q.
    std::size_t digits = 0;
    int style = 0;
    while (digits < body.size() && digits < 3 && body[digits] >= '0' && body[digits] <= '9') {
      style = style * 10 + (body[digits] - '0');
      ++digits;
    }
    if (digits > 0 && body.substr(digits) == " q") return style;
    return std::nullopt;
  }
  return std::nullopt;
}

bool TakeDeviceAttributesAnswer(std::string& bytes) {
  for (std::size_t start = bytes.find("\x1b[?"); start != std::string::npos;
       start = bytes.find("\x1b[?", start + 1)) {
    std::size_t i = start + 3;
    while (i < bytes.size() && i - start < 64 && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
    // Requires something between '?' and 'c': a bare ESC [ ? c leaves i at start + 3 and is passed
    // over.
    if (i < bytes.size() && bytes[i] == 'c' && i > start + 3) {
      bytes.erase(start, i + 1 - start);
      return true;
    }
  }
  return false;
}

}  // namespace corvane::terminal
