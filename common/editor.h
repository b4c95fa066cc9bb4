// The line editor over the screen model and a source of keys. No I/O.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/keys.h"
#include "common/screen.h"

namespace corvane {

inline constexpr std::size_t kMaxLineLength = 255;

struct EditResult {
  std::string line;
  bool broken = false;   // ended by Ctrl-C: "*Break*" is already shown
  bool endOfInput = false;  // the key source ran dry before Enter
};

// What the editor needs from its surroundings: the next key (nullopt when
// there are none left), a beep, and a hook called after each change so the
// display can follow (it may be empty).
struct EditorHooks {
  std::function<std::optional<Key>()> nextKey;
  std::function<void()> beep;
  std::function<void(bool insertMode)> changed;
};

// Edits one line starting at the screen's cursor. On Enter the cursor is left
// at the end of the typed text (the caller ends the line).
EditResult EditLine(Screen& screen, const EditorHooks& hooks);

}  // namespace corvane
