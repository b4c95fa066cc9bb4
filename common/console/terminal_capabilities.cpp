#include "common/console/terminal_capabilities.h"

#include <term.h>

// term.h defines macros named after every capability; none is used here.
#undef lines
#undef columns

namespace corvane::terminal {
namespace {

std::string* padSink = nullptr;

int PutToSink(int c) {
  padSink->push_back(static_cast<char>(c));
  return c;
}

// A capability as the terminal takes it: terminfo's padding resolved.
std::string Padded(const char* capability) {
  std::string out;
  if (capability == nullptr) return out;
  padSink = &out;
  tputs(capability, 1, PutToSink);
  padSink = nullptr;
  return out;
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

const Capabilities& Capabilities::For(int fd) {
  static const Capabilities capabilities(fd);
  return capabilities;
}

Capabilities::Capabilities(int fd) {
  int error = 0;
  if (setupterm(nullptr, fd, &error) != 0) return;  // unknown: the fallbacks
  const char* cup = Get("cup");
  if (cup == nullptr) {
    canAddress_ = false;
    return;
  }
  terminfo_ = true;
  cup_ = cup;
  if (const char* csr = Get("csr")) csr_ = csr;
  if (const char* ss = Get("Ss")) shape_ = ss;
  if (const char* smglr = Get("smglr"); smglr != nullptr && Get("mgc") != nullptr) {
    margins_ = smglr;
    clearMargins = Padded(Get("mgc"));
  }
  hideCursor = Padded(Get("civis"));
  showCursor = Padded(Get("cnorm"));
  bellSound = PaddedOr(Get("bel"), "\a");
  scrollUp = PaddedOr(Get("ind"), "\n");
  scrollDown = Padded(Get("ri"));
  resetShape = PaddedOr(Get("Se"), shape_.empty() ? "" : "\x1b[0 q");
  plainText = PaddedOr(Get("sgr0"), "\x1b[m");
  for (const auto& [name, key] : kKeyNames) {
    if (const char* bytes = Get(name)) keys.emplace_back(bytes, Key::Special(key));
  }
}

std::string Capabilities::MoveTo(int row, int column) const {
  if (terminfo_) return Padded(tiparm(cup_.c_str(), row, column));
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

std::string Capabilities::ScrollRegion(int top, int bottom) const {
  if (terminfo_) return Padded(tiparm(csr_.c_str(), top, bottom));
  return "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
}

std::string Capabilities::Margins(int left, int right) const {
  return Padded(tiparm(margins_.c_str(), left, right));
}

std::string Capabilities::CursorShape(int style) const {
  if (terminfo_) return Padded(tiparm(shape_.c_str(), style));
  return "\x1b[" + std::to_string(style) + " q";
}

}  // namespace corvane::terminal
