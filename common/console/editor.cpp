#include "common/console/editor.h"

#include <algorithm>

namespace corvane {

namespace {

enum class Action {
  kStore, kEnter, kBackspace, kDelete, kLeft, kRight, kHome, kEnd, kWordLeft, kWordRight,
  kDeleteToEnd, kDeleteLine, kTab, kToggleInsert, kFunctionKeyLine, kLineFeed, kBreak,
  kIgnore, kBeep,
};

Action ActionOf(const Key& key) {
  if (key.IsByte()) {
    switch (key.byte) {
      case Ctrl('A'): case Ctrl('D'): case Ctrl('O'): case Ctrl('P'): case Ctrl('Q'):
      case Ctrl('S'): case Ctrl('V'): case Ctrl('W'): case Ctrl('X'): case Ctrl('Y'):
      case Ctrl('Z'):
        return Action::kStore;
      case Ctrl('B'): return Action::kWordLeft;
      case kKeyBreak: return Action::kBreak;
      case Ctrl('E'): return Action::kDeleteToEnd;
      case Ctrl('F'): return Action::kWordRight;
      case kKeyBackspace: return Action::kBackspace;
      case kKeyTab: return Action::kTab;
      case Ctrl('J'): return Action::kLineFeed;
      case Ctrl('K'): return Action::kHome;
      case kKeyEnter: return Action::kEnter;
      case Ctrl('N'): return Action::kEnd;
      case Ctrl('R'): return Action::kToggleInsert;
      case Ctrl('T'): return Action::kFunctionKeyLine;
      case Ctrl('U'): return Action::kDeleteLine;
      case kKeyEscape: return Action::kDeleteLine;
      case Ctrl('\\'): return Action::kRight;
      case Ctrl(']'): return Action::kLeft;
      default:
        // Ctrl-@, Ctrl-G, Ctrl-L, Ctrl-^ and Ctrl-_ only beep; everything
        // from the blank up is a character.
        return key.byte >= ' ' ? Action::kStore : Action::kBeep;
    }
  }
  switch (key.special) {
    case SpecialKey::kLeft: return Action::kLeft;
    case SpecialKey::kRight: return Action::kRight;
    case SpecialKey::kHome: return Action::kHome;
    case SpecialKey::kEnd: return Action::kEnd;
    case SpecialKey::kInsert: return Action::kToggleInsert;
    case SpecialKey::kDelete: return Action::kDelete;
    case SpecialKey::kCtrlLeft: return Action::kWordLeft;
    case SpecialKey::kCtrlRight: return Action::kWordRight;
    case SpecialKey::kCtrlEnd: return Action::kDeleteToEnd;
    case SpecialKey::kF1: case SpecialKey::kF2: case SpecialKey::kF3: case SpecialKey::kF4:
    case SpecialKey::kF5: case SpecialKey::kF6: case SpecialKey::kF7: case SpecialKey::kF8:
    case SpecialKey::kF9: case SpecialKey::kF10: case SpecialKey::kF11: case SpecialKey::kF12:
      return Action::kIgnore;
    default:
      return Action::kBeep;
  }
}

// Enter, the moves, the deletions to the end and of the whole line, Ctrl-J
// and the break end insert mode; everything else keeps it.
bool EndsInsertMode(Action action) {
  switch (action) {
    case Action::kEnter: case Action::kLeft: case Action::kRight: case Action::kHome:
    case Action::kEnd: case Action::kWordLeft: case Action::kWordRight:
    case Action::kDeleteToEnd: case Action::kDeleteLine: case Action::kLineFeed:
    case Action::kBreak:
      return true;
    default:
      return false;
  }
}

bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr std::size_t kNoChange = static_cast<std::size_t>(-1);

class LineEditor {
 public:
  LineEditor(Screen& screen, const EditorHooks& hooks) : screen_(screen), hooks_(hooks) {}

  EditResult Run() {
    Begin();
    for (;;) {
      std::optional<Key> key = hooks_.nextKey ? hooks_.nextKey() : std::nullopt;
      if (!key) {
        LeaveCursorAfterText();
        return EditResult{line_, false, true};
      }
      const Action action = ActionOf(*key);
      if (EndsInsertMode(action)) insert_ = false;
      if (action == Action::kEnter) {
        LeaveCursorAfterText();
        Changed();
        return EditResult{line_, false, false};
      }
      if (action == Action::kBreak) {
        Break();
        return EditResult{line_, true, false};
      }
      Apply(action, key->byte);
      Changed();
    }
  }

 private:
  void Begin() {
    // A prompt that filled its row leaves the move to the next row pending;
    // the line starts where that move goes.
    if (screen_.WrapPending()) screen_.EndLine();
    startRow_ = screen_.CursorRow();
    startColumn_ = screen_.CursorColumn();
    // The line lives in the window; a line started on the last row right
    // below the window takes the window along when it needs more rows. Rows
    // between the window and a line further down are not the window's and
    // never move: such a line scrolls within its own row.
    const bool apart = startRow_ > screen_.WindowBottom() + 1;
    regionTop_ = apart ? startRow_ : std::min(screen_.WindowTop(), startRow_);
    regionBottom_ = std::max(screen_.WindowBottom(), startRow_);
    PlaceCursor();
    Changed();
  }

  int RowOf(std::size_t index) const {
    return startRow_ + (startColumn_ - 1 + static_cast<int>(index)) / Screen::kColumns;
  }
  int ColumnOf(std::size_t index) const {
    return (startColumn_ - 1 + static_cast<int>(index)) % Screen::kColumns + 1;
  }
  bool Visible(int row) const { return row >= regionTop_ && row <= regionBottom_; }
  // The last index the line occupies on the screen: its last byte, or the
  // edit position when that is past it.
  std::size_t LastIndex() const {
    return std::max(pos_, line_.empty() ? std::size_t{0} : line_.size() - 1);
  }

  void Apply(Action action, std::uint8_t byte) {
    const std::size_t oldLength = line_.size();
    std::size_t from = kNoChange;
    switch (action) {
      case Action::kStore:
        from = pos_;
        if (!Store(byte)) Beep();
        break;
      case Action::kTab: {
        from = pos_;
        const std::size_t target = (pos_ / 8 + 1) * 8;
        while (pos_ < target) {
          if (!Store(' ')) {
            Beep();
            break;
          }
        }
        break;
      }
      case Action::kBackspace:
        if (pos_ > 0) {
          --pos_;
          line_.erase(pos_, 1);
          from = pos_;
        } else if (!line_.empty()) {
          line_.erase(0, 1);
          from = 0;
        }
        break;
      case Action::kDelete:
        if (pos_ < line_.size()) {
          line_.erase(pos_, 1);
          from = pos_;
        }
        break;
      case Action::kLeft:
        if (pos_ > 0) --pos_;
        break;
      case Action::kRight:
        if (pos_ < line_.size()) {
          ++pos_;
        } else {
          from = pos_;
          if (!Store(' ')) Beep();
        }
        break;
      case Action::kHome:
        pos_ = 0;
        break;
      case Action::kEnd:
        pos_ = line_.size();
        break;
      case Action::kWordLeft:
        while (pos_ > 0 && !IsWordByte(line_[pos_ - 1])) --pos_;
        while (pos_ > 0 && IsWordByte(line_[pos_ - 1])) --pos_;
        break;
      case Action::kWordRight:
        while (pos_ < line_.size() && IsWordByte(line_[pos_])) ++pos_;
        while (pos_ < line_.size() && !IsWordByte(line_[pos_])) ++pos_;
        break;
      case Action::kDeleteToEnd:
        if (pos_ < line_.size()) {
          line_.erase(pos_);
          from = pos_;
        }
        break;
      case Action::kDeleteLine:
        line_.clear();
        pos_ = 0;
        from = 0;
        break;
      case Action::kToggleInsert:
        insert_ = !insert_;
        break;
      case Action::kFunctionKeyLine:
        ToggleFunctionKeyLine();
        break;
      case Action::kBeep:
        Beep();
        break;
      case Action::kLineFeed:
      case Action::kIgnore:
      case Action::kEnter:
      case Action::kBreak:
        break;
    }
    Show(from, oldLength);
  }

  // Stores one byte at the edit position; false when the line is full.
  bool Store(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (insert_) {
      if (line_.size() >= kMaxLineLength) return false;
      line_.insert(pos_, 1, c);
    } else if (pos_ < line_.size()) {
      line_[pos_] = c;
    } else {
      if (line_.size() >= kMaxLineLength) return false;
      line_.push_back(c);
    }
    ++pos_;
    return true;
  }

  // Scrolls the window until the row of the edit position, and if possible
  // the line's last row, are inside it. True when it scrolled.
  bool KeepVisible() {
    const std::size_t last = LastIndex();
    bool scrolled = false;
    while (RowOf(last) > regionBottom_ && RowOf(pos_) > regionTop_) {
      screen_.ScrollRows(regionTop_, regionBottom_);
      --startRow_;
      scrolled = true;
    }
    return scrolled;
  }

  // Redraws the line from `from` to its end, and blanks what a shorter line
  // no longer covers; after a scroll the whole line, since rows came in.
  void Show(std::size_t from, std::size_t oldLength) {
    if (KeepVisible()) from = 0;
    if (from != kNoChange) {
      const std::size_t end = std::max(line_.size(), oldLength);
      for (std::size_t i = from; i < end; ++i) {
        const int row = RowOf(i);
        if (!Visible(row)) continue;
        const auto byte = i < line_.size() ? static_cast<std::uint8_t>(line_[i]) : std::uint8_t{' '};
        screen_.Put(row, ColumnOf(i), byte);
      }
    }
    PlaceCursor();
  }

  void PlaceCursor() {
    // In a window of fewer rows than the line, the start of a long line may
    // have scrolled away; the cursor then stays on the window's top row.
    const int row = std::clamp(RowOf(pos_), regionTop_, regionBottom_);
    screen_.PlaceCursor(row, ColumnOf(pos_));
  }

  // The cursor just after the text, as writing the text would leave it.
  void LeaveCursorAfterText() {
    const bool fullRow = !line_.empty() && ColumnOf(line_.size() - 1) == Screen::kColumns;
    pos_ = fullRow ? line_.size() - 1 : line_.size();
    Show(kNoChange, line_.size());
    if (fullRow) {
      screen_.PlaceCursor(screen_.CursorRow(), Screen::kColumns, /*wrapPending=*/true);
      pos_ = line_.size();
    }
  }

  void Break() {
    if (hooks_.discard) hooks_.discard();
    LeaveCursorAfterText();
    screen_.Write("*Break*");
    Changed();
  }

  void ToggleFunctionKeyLine() {
    if (screen_.FunctionKeyLine()) {
      screen_.ToggleFunctionKeyLine();
      regionBottom_ = std::max(regionBottom_, screen_.WindowBottom());
      return;
    }
    if (regionTop_ == Screen::kRows) {
      Beep();  // the line's row is the only one there is
      return;
    }
    if (regionBottom_ == Screen::kRows) {
      // The labels take the last row: a line reaching it moves up first.
      if (RowOf(LastIndex()) >= Screen::kRows) {
        screen_.ScrollRows(regionTop_, Screen::kRows);
        --startRow_;
      }
      regionBottom_ = Screen::kRows - 1;
    }
    PlaceCursor();
    if (!screen_.ToggleFunctionKeyLine()) Beep();
  }

  void Beep() {
    if (hooks_.beep) hooks_.beep();
  }
  void Changed() {
    if (hooks_.changed) hooks_.changed(insert_);
    if (hooks_.edited) hooks_.edited(line_, pos_);
  }

  Screen& screen_;
  const EditorHooks& hooks_;
  std::string line_;
  std::size_t pos_ = 0;
  bool insert_ = false;
  int startRow_ = 1;
  int startColumn_ = 1;
  int regionTop_ = 1;
  int regionBottom_ = Screen::kRows - 1;
};

}  // namespace

EditResult EditLine(Screen& screen, const EditorHooks& hooks) {
  return LineEditor(screen, hooks).Run();
}

}  // namespace corvane
