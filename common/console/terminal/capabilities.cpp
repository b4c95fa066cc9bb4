/*
 * Turns a terminfo entry and a few environment variables into the plain values that decide which
 * bytes are sent to a terminal. ReadCapabilities starts from the xterm-like defaults and, once an
 * entry that can place the cursor is found, replaces them one by one. It leaves the history rule
 * at its default: HistoryOf works that out separately from an Identity, and
 * KeepMarginsOnlyWhereKnown then edits a value already read.
 */
#include "common/console/terminal/capabilities.h"

#include <cstdlib>

namespace corvane::terminal {
namespace {

const std::pair<const char*, SpecialKey> kKeyNames[] = {
    {"kcuu1", SpecialKey::kUp},         {"kcud1", SpecialKey::kDown},
    {"kcub1", SpecialKey::kLeft},       {"kcuf1", SpecialKey::kRight},
    {"khome", SpecialKey::kHome},       {"kend", SpecialKey::kEnd},
    {"kich1", SpecialKey::kInsert},     {"kdch1", SpecialKey::kDelete},
    {"kpp", SpecialKey::kPageUp},       {"knp", SpecialKey::kPageDown},
    {"kLFT5", SpecialKey::kCtrlLeft},   {"kRIT5", SpecialKey::kCtrlRight},
    {"kHOM5", SpecialKey::kCtrlHome},   {"kEND5", SpecialKey::kCtrlEnd},
    {"kPRV5", SpecialKey::kCtrlPageUp}, {"kNXT5", SpecialKey::kCtrlPageDown},
    {"kf1", SpecialKey::kF1},   {"kf2", SpecialKey::kF2},   {"kf3", SpecialKey::kF3},
    {"kf4", SpecialKey::kF4},   {"kf5", SpecialKey::kF5},   {"kf6", SpecialKey::kF6},
    {"kf7", SpecialKey::kF7},   {"kf8", SpecialKey::kF8},   {"kf9", SpecialKey::kF9},
    {"kf10", SpecialKey::kF10}, {"kf11", SpecialKey::kF11}, {"kf12", SpecialKey::kF12},
};

}  // namespace

// $TMUX plays no part here, unlike in HistoryOf: TERM=screen-256color is refused inside tmux too.
bool MayAskCursorStyle(std::string_view term, bool inScreen) { return !inScreen && !term.starts_with("screen"); }

Capabilities ReadCapabilities(int fd, const char* name) {
  Capabilities capabilities;
  const char* term = name != nullptr ? name : std::getenv("TERM");
  // Set before the entry is loaded, so that it also holds on both early returns below.
  capabilities.asksCursorStyle = MayAskCursorStyle(term != nullptr ? term : "", std::getenv("STY") != nullptr);
  std::shared_ptr<const Terminfo> terminfo = Terminfo::Load(name, fd);
  if (terminfo == nullptr) return capabilities;  // unknown: the fallbacks
  const auto get = [&](const char* capability) { return terminfo->String(capability); };
  const char* cup = get("cup");
  if (cup == nullptr) {
    capabilities.canAddress = false;
    return capabilities;
  }
  // A capability as the terminal takes it, or `otherwise` when it has none.
  const auto padded = [&](const char* capability, const char* otherwise = "") {
    // A capability the entry lacks becomes `otherwise`, by default empty, and so overwrites the
    // xterm sequence the field started with.
    const std::string out = capability == nullptr ? std::string() : Pad(terminfo.get(), capability);
    return out.empty() ? std::string(otherwise) : out;
  };
  // One with parameters, expanded when used; empty when it has none.
  const auto withParameters = [&](const char* capability) {
    const char* value = get(capability);
    return std::string(value != nullptr ? value : "");
  };
  // Kept unexpanded and without Pad, since the parameters are known only when MoveTo expands it.
  capabilities.cursorAddress = cup;
  capabilities.scrollRegionOf = withParameters("csr");
  capabilities.cursorShapeOf = withParameters("Ss");
  // Both or neither: margins that could be set but not cleared would go on confining later
  // scrolls.
  if (get("smglr") != nullptr && get("mgc") != nullptr) {
    capabilities.marginsOf = withParameters("smglr");
    capabilities.clearMargins = padded(get("mgc"));
  }
  capabilities.hideCursor = padded(get("civis"));
  capabilities.showCursor = padded(get("cnorm"));
  capabilities.bellSound = padded(get("bel"), "\a");
  capabilities.scrollUp = padded(get("ind"), "\n");
  capabilities.clearToLineEnd = padded(get("el"));
  capabilities.deleteLinesOf = withParameters("dl");
  // Used only when dl is missing: DeleteLines(3) then sends this three times.
  capabilities.deleteLine = padded(get("dl1"));
  capabilities.insertLinesOf = withParameters("il");
  capabilities.insertLine = padded(get("il1"));
  capabilities.plainText = padded(get("sgr0"), "\x1b[m");
  for (const auto& [keyName, key] : kKeyNames) {
    if (const char* bytes = get(keyName)) capabilities.keys.emplace_back(bytes, Key::Special(key));
  }
  // Moved last, because the lambdas above read the entry through this same pointer, which is null
  // afterwards.
  capabilities.terminfo = std::move(terminfo);
  return capabilities;
}

Identity IdentityFromEnvironment() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    return value != nullptr && *value != '\0';
  };
  const char* term = std::getenv("TERM");
  return {.term = term != nullptr ? term : "", .xterm = set("XTERM_VERSION"), .tmux = set("TMUX"),
          .screen = set("STY")};
}

History HistoryOf(const Identity& identity) {
  const std::string_view term = identity.term;
  // The order matters: $STY wins even with $TMUX set, while TERM=screen-256color with only $TMUX
  // set falls through to tmux's rule.
  if (identity.screen || (!identity.tmux && term.starts_with("screen"))) return History::kEveryScroll;
  // Comes before the xterm test, as TERM may be xterm-256color inside tmux.
  if (identity.tmux) return History::kFedOffTheTop;
  if (identity.xterm || term.starts_with("xterm")) return History::kDeletedAtTheTop;
  return History::kFedOffTheTop;
}

void KeepMarginsOnlyWhereKnown(Capabilities& capabilities, const Identity& identity) {
  if (identity.xterm && !identity.multiplexer()) return;
  // Both are emptied together, which makes HasMargins false.
  capabilities.marginsOf.clear();
  capabilities.clearMargins.clear();
}

}  // namespace corvane::terminal
