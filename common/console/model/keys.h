// Keys as the line editor sees them: a byte (printable characters and Ctrl
// combinations, Enter = 13, Backspace = 8, Tab = 9, Esc = 27, Ctrl-C = 3) or
// one of the special keys of the PC keyboard.
#pragma once

#include <cstdint>

namespace corvane {

enum class SpecialKey : std::uint8_t {
  kNone = 0,
  kUp, kDown, kLeft, kRight,
  kHome, kEnd, kInsert, kDelete, kPageUp, kPageDown,
  kCtrlLeft, kCtrlRight, kCtrlHome, kCtrlEnd, kCtrlPageUp, kCtrlPageDown,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kOther,  // any other special key: the editor beeps
};

struct Key {
  SpecialKey special = SpecialKey::kNone;  // kNone: `byte` is the key
  std::uint8_t byte = 0;

  static constexpr Key Byte(std::uint8_t value) { return Key{SpecialKey::kNone, value}; }
  static constexpr Key Special(SpecialKey key) { return Key{key, 0}; }
  constexpr bool IsByte() const { return special == SpecialKey::kNone; }
  constexpr bool operator==(const Key&) const = default;
};

// The byte that a letter (or one of @ [ \ ] ^ _) typed with Ctrl gives:
// Ctrl('B') is 2, Ctrl('[') is Esc.
constexpr std::uint8_t Ctrl(char key) { return static_cast<std::uint8_t>(key & 0x1F); }

inline constexpr std::uint8_t kKeyBreak = Ctrl('C');
inline constexpr std::uint8_t kKeyBackspace = Ctrl('H');
inline constexpr std::uint8_t kKeyTab = Ctrl('I');
inline constexpr std::uint8_t kKeyEnter = Ctrl('M');
inline constexpr std::uint8_t kKeyEscape = Ctrl('[');

}  // namespace corvane
