// Fuzzes the line editor with arbitrary key streams: whatever the keys, the
// line stays within 255 bytes, and the cursor within the window and the
// line's own row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/console/keys.h"
#include "common/console/model/editor.h"
#include "common/console/screen.h"
#include "fuzz/fuzz_check.h"

namespace {

using corvane::Key;
using corvane::Screen;
using corvane::SpecialKey;
using corvane::testing::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Screen screen;
  // The first two bytes choose where the line starts (and so whether it runs
  // into the window's bottom row and scrolls).
  screen.PlaceCursor(1 + data[0] % Screen::kRows, 1 + data[1] % Screen::kColumns);
  std::size_t next = 2;
  // Each input byte is a key: 0xF0 and up select a special key from the
  // byte that follows, everything else is the byte itself.
  auto nextKey = [&]() -> std::optional<Key> {
    if (next >= size) return std::nullopt;
    const std::uint8_t byte = data[next++];
    if (byte >= 0xF0 && next < size) {
      const int special = 1 + data[next++] % static_cast<int>(SpecialKey::kOther);
      return Key::Special(static_cast<SpecialKey>(special));
    }
    return Key::Byte(byte);
  };
  corvane::EditorHooks hooks;
  hooks.nextKey = nextKey;
  hooks.discard = [&] { next = size; };
  // Several lines in a row, as a program asking one question after another.
  while (next < size) {
    const int top = std::min(screen.WindowTop(), screen.CursorRow());
    const int bottom = std::max(screen.WindowBottom(), screen.CursorRow());
    const corvane::EditResult result = corvane::EditLine(screen, hooks);
    Check(result.line.size() <= corvane::kMaxLineLength);
    // The line keeps to the window and its own row.
    Check(screen.CursorRow() >= top && screen.CursorRow() <= bottom);
    if (result.broken || result.endOfInput) break;
    screen.EndLine();
  }
  return 0;
}
