// terminfo's language of parameterized capabilities, read without terminfo:
// a stack machine over the parameters, printf-style output, and conditions;
// and its delays, as pad bytes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console/terminal_capabilities.h"

namespace corvane::terminal {
namespace {

class Machine {
 public:
  Machine(std::string_view text, std::span<const int> parameters) : text_(text) {
    for (std::size_t i = 0; i < parameters.size() && i < parameters_.size(); ++i) {
      parameters_[i] = parameters[i];
    }
  }

  std::string Run() {
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c != '%' || at_ == text_.size()) {
        out_ += c;
        continue;
      }
      Step(text_[at_++]);
    }
    return out_;
  }

 private:
  int Pop() {
    if (stack_.empty()) return 0;
    const int top = stack_.back();
    stack_.pop_back();
    return top;
  }
  void Push(int value) { stack_.push_back(value); }

  // A character the capability prints: terminfo's strings end at a zero
  // byte, so a zero goes out as 0200, as the terminal library sends it.
  void Character(int value) {
    const auto byte = static_cast<unsigned char>(value);
    out_ += static_cast<char>(byte == 0 ? 0200 : byte);
  }

  // %[[:]flags][width[.precision]][doxXs], the % already read and `first`
  // the byte after it.
  void Formatted(char first) {
    std::string format = "%";
    --at_;
    if (first == ':') ++at_;
    while (at_ < text_.size() && std::string_view("-+# ").find(text_[at_]) != std::string_view::npos) {
      format += text_[at_++];
    }
    while (at_ < text_.size() && ((text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '.')) {
      format += text_[at_++];
    }
    if (at_ == text_.size()) return;
    char conversion = text_[at_++];
    if (conversion == 's') conversion = 'd';  // only numbers are given here
    format += conversion;
    std::array<char, 64> buffer{};
    const int n = std::snprintf(buffer.data(), buffer.size(), format.c_str(), Pop());
    if (n > 0) out_.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1));
  }

  // Skips to the %e or %; that closes the current condition (`toElse`) or
  // to its %; alone, past nested conditions.
  void Skip(bool toElse) {
    int depth = 0;
    while (at_ < text_.size()) {
      if (text_[at_++] != '%' || at_ == text_.size()) continue;
      const char c = text_[at_++];
      if (c == '?') {
        ++depth;
      } else if (c == ';') {
        if (depth == 0) return;
        --depth;
      } else if (c == 'e' && toElse && depth == 0) {
        return;
      }
    }
  }

  void Step(char c) {
    switch (c) {
      case '%': out_ += '%'; return;
      case 'c': Character(Pop()); return;
      case 'p':
        if (at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9') {
          Push(parameters_[static_cast<std::size_t>(text_[at_++] - '1')]);
        }
        return;
      case 'P':
      case 'g':
        if (at_ < text_.size()) {
          const char name = text_[at_++];
          int* variable = nullptr;
          if (name >= 'a' && name <= 'z') variable = &dynamic_[static_cast<std::size_t>(name - 'a')];
          if (name >= 'A' && name <= 'Z') variable = &fixed_[static_cast<std::size_t>(name - 'A')];
          if (variable != nullptr) {
            if (c == 'P') *variable = Pop();
            else Push(*variable);
          }
        }
        return;
      case '\'':
        if (at_ < text_.size()) Push(static_cast<unsigned char>(text_[at_++]));
        if (at_ < text_.size() && text_[at_] == '\'') ++at_;
        return;
      case '{': {
        int value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') value = value * 10 + (text_[at_++] - '0');
        if (at_ < text_.size() && text_[at_] == '}') ++at_;
        Push(value);
        return;
      }
      case 'l': Pop(); Push(0); return;  // the length of a string: none is given
      case 'i': ++parameters_[0]; ++parameters_[1]; return;
      case '!': Push(!Pop()); return;
      case '~': Push(~Pop()); return;
      case '?': case ';': return;
      case 't':
        if (Pop() == 0) Skip(true);
        return;
      case 'e': Skip(false); return;
      default: break;
    }
    if (std::string_view("+-*/m&|^=<>AO").find(c) != std::string_view::npos) {
      const int right = Pop();
      const int left = Pop();
      Push(Binary(c, left, right));
      return;
    }
    if (std::string_view(":-+# .0123456789doxXs").find(c) != std::string_view::npos) Formatted(c);
  }

  static int Binary(char op, int left, int right) {
    switch (op) {
      case '+': return left + right;
      case '-': return left - right;
      case '*': return left * right;
      case '/': return right == 0 ? 0 : left / right;
      case 'm': return right == 0 ? 0 : left % right;
      case '&': return left & right;
      case '|': return left | right;
      case '^': return left ^ right;
      case '=': return left == right;
      case '<': return left < right;
      case '>': return left > right;
      case 'A': return left && right;
      default: return left || right;  // 'O'
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::array<int, 9> parameters_{};
  std::array<int, 26> dynamic_{};
  std::array<int, 26> fixed_{};
  std::vector<int> stack_;
  std::string out_;
};

}  // namespace

std::string ExpandParameters(std::string_view capability, std::span<const int> parameters) {
  return Machine(capability, parameters).Run();
}

std::string Pad(std::string_view capability, const Padding& padding) {
  const auto digit = [&](std::size_t i) { return i < capability.size() && capability[i] >= '0' && capability[i] <= '9'; };
  std::string out;
  std::size_t i = 0;
  while (i < capability.size()) {
    if (capability[i] != '$') {
      out += capability[i++];
      continue;
    }
    ++i;
    if (i == capability.size() || capability[i] != '<') {
      // A $ of its own goes out with the byte after it, which is then not
      // read as the start of anything.
      out += '$';
      if (i < capability.size()) out += capability[i++];
      continue;
    }
    ++i;
    if ((!digit(i) && (i == capability.size() || capability[i] != '.')) ||
        capability.find('>', i) == std::string_view::npos) {
      out += "$<";
      continue;
    }
    // The delay in tenths of a millisecond: digits, a point and one more
    // digit; then * (per line affected: one here) and / (mandatory).
    long long tenths = 0;
    while (digit(i)) tenths = tenths * 10 + (capability[i++] - '0');
    tenths *= 10;
    if (i < capability.size() && capability[i] == '.') {
      ++i;
      if (digit(i)) tenths += capability[i++] - '0';
      while (digit(i)) ++i;
    }
    while (i < capability.size() && (capability[i] == '*' || capability[i] == '/')) ++i;
    if (tenths > 0 && padding.padBytes) {
      const long long count = (tenths / 10) * padding.baud / 9000;  // nine bits a byte
      out.append(static_cast<std::size_t>(count), padding.padByte);
    }
    if (i < capability.size()) ++i;  // the closing >
  }
  return out;
}

}  // namespace corvane::terminal
