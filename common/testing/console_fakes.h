// Backends for running the console in-process: a keyboard that types a
// script of keys and a display that records what it was given.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/console/backend.h"

namespace corvane::testing {

// A piece of a key script: bytes as typed ("abc\r"), one byte (Ctrl('R'))
// or one special key.
struct KeyPart {
  KeyPart(const char* bytes) : KeyPart(std::string_view(bytes)) {}
  KeyPart(const std::string& bytes) : KeyPart(std::string_view(bytes)) {}
  KeyPart(std::string_view bytes);
  KeyPart(std::uint8_t byte) : keys{Key::Byte(byte)} {}
  KeyPart(SpecialKey key) : keys{Key::Special(key)} {}
  KeyPart(Key key) : keys{key} {}
  std::vector<Key> keys;
};

// The keys of a script, in order: Keys({"abc", SpecialKey::kLeft, "\r"}).
std::vector<Key> Keys(std::initializer_list<KeyPart> parts);

struct KeyboardLog {
  std::size_t discarded = 0;  // keys thrown away by Discard
  int discards = 0;           // calls of Discard
  int emptyReads = 0;         // reads that found no key left
};

// Types its script; then has no keys left (the end of the input).
class ScriptKeyboard : public Keyboard {
 public:
  explicit ScriptKeyboard(std::vector<Key> keys, bool terminal = false, KeyboardLog* log = nullptr)
      : keys_(keys.begin(), keys.end()), terminal_(terminal), log_(log) {}

  std::optional<Key> Next() override;
  void Discard() override;
  bool IsTerminal() const override { return terminal_; }

 private:
  std::deque<Key> keys_;
  bool terminal_;
  KeyboardLog* log_;
};

struct DisplayLog {
  std::string printed;               // every byte given to Printed, in order
  std::vector<std::string> answers;  // every line given to Answered
  int beeps = 0;
  int refreshes = 0;
  std::vector<CursorShape> cursors;  // the cursor asked for at each refresh
  int starts = 0;
  bool finished = false;
  bool abandoned = false;
};

class RecordingDisplay : public Display {
 public:
  explicit RecordingDisplay(DisplayLog& log, bool terminal = false)
      : log_(log), terminal_(terminal) {}

  void Start() override { ++log_.starts; }
  void Printed(std::string_view bytes) override { log_.printed += bytes; }
  void Answered(std::string_view line) override { log_.answers.emplace_back(line); }
  void Beep() override { ++log_.beeps; }
  void Changed(Screen&) override {}
  void Refresh(Screen&, CursorShape cursor) override {
    ++log_.refreshes;
    log_.cursors.push_back(cursor);
  }
  void Finish(Screen&) override { log_.finished = true; }
  void Abandon() override { log_.abandoned = true; }
  bool IsTerminal() const override { return terminal_; }

 private:
  DisplayLog& log_;
  bool terminal_;
};

}  // namespace corvane::testing
