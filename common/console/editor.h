// The line editor over the screen model and a source of keys. No I/O.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/console/keys.h"
#include "common/console/screen.h"

namespace corvane {

inline constexpr std::size_t kMaxLineLength = 255;

struct EditResult {
  std::string line;
  bool broken = false;      // ended by Ctrl-C: "*Break*" is already shown
  bool endOfInput = false;  // the key source ran dry before Enter
};

// What the editor needs from its surroundings: the next key (nullopt when
// there are none left), a beep, throwing away keys already typed (on a
// break), and hooks called at the start and after each key so the display
// can follow: `changed` with the mode, `edited` with the line as it stands
// and the edit position in it. Any of them may be empty.
struct EditorHooks {
  std::function<std::optional<Key>()> nextKey;
  std::function<void()> beep;
  std::function<void(bool insertMode)> changed;
  std::function<void(std::string_view line, std::size_t position)> edited;
  std::function<void()> discard;
};

// Edits one line starting at the screen's cursor. When Enter ends it, the
// cursor is left just after the typed text, as if the text had been written
// there (a text that ends in column 80 leaves the move to the next row
// pending), so that the caller's line end goes to the row below the line.
EditResult EditLine(Screen& screen, const EditorHooks& hooks);

}  // namespace corvane
