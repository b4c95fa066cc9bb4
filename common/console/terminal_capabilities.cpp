#include "common/console/terminal_capabilities.h"

#include <term.h>

// term.h defines macros named after every capability; none is used here.
#undef lines
#undef columns

namespace corvane::terminal {
namespace {

// A capability as the terminal takes it: terminfo's padding dropped.
std::string Padded(const char* capability) {
  return capability == nullptr ? std::string() : DropPadding(capability);
}

// The same, or `otherwise` when the terminal has no such capability.
std::string PaddedOr(const char* capability, const char* otherwise) {
  std::string out = Padded(capability);
  return out.empty() ? std::string(otherwise) : out;
}

// A string capability of the loaded entry; null when it has none.
const char* Get(const char* name) {
  char* value = tigetstr(name);
  return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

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

Capabilities ReadCapabilities(int fd, const char* name) {
  Capabilities capabilities;
  int error = 0;
  if (setupterm(name, fd, &error) != 0) return capabilities;  // unknown: the fallbacks
  const char* cup = Get("cup");
  if (cup == nullptr) {
    capabilities.canAddress = false;
    return capabilities;
  }
  capabilities.cursorAddress = cup;
  const char* csr = Get("csr");
  capabilities.scrollRegionOf = csr != nullptr ? csr : "";
  const char* ss = Get("Ss");
  capabilities.cursorShapeOf = ss != nullptr ? ss : "";
  if (const char* smglr = Get("smglr"); smglr != nullptr && Get("mgc") != nullptr) {
    capabilities.marginsOf = smglr;
    capabilities.clearMargins = Padded(Get("mgc"));
  }
  capabilities.hideCursor = Padded(Get("civis"));
  capabilities.showCursor = Padded(Get("cnorm"));
  capabilities.bellSound = PaddedOr(Get("bel"), "\a");
  capabilities.scrollUp = PaddedOr(Get("ind"), "\n");
  capabilities.scrollDown = Padded(Get("ri"));
  capabilities.resetShape = PaddedOr(Get("Se"), ss == nullptr ? "" : "\x1b[0 q");
  capabilities.plainText = PaddedOr(Get("sgr0"), "\x1b[m");
  for (const auto& [keyName, key] : kKeyNames) {
    if (const char* bytes = Get(keyName)) capabilities.keys.emplace_back(bytes, Key::Special(key));
  }
  return capabilities;
}

}  // namespace corvane::terminal
