/*
 * Reads a terminfo entry into a Capabilities value that outlives it. setupterm makes the entry the
 * library's current one, which tigetstr and tigetflag then consult, so the helpers Get and
 * PaddingOf work only between that call and the unloading at return. Capabilities with parameters
 * are stored as written and expanded at use; the fixed output strings have their delays resolved
 * here. Facts about the terminal's identity are read from the environment separately, and can
 * afterwards take the margins away again.
 */
#include "common/console/terminal_capabilities.h"

#include <term.h>
#include <termios.h>

#include <cstdlib>

// term.h defines macros named after every capability; none is used here.
#undef lines
#undef columns

namespace corvane::terminal {
namespace {

// The line speed in bits per second of a termios speed.
int Baud(speed_t speed) {
  // The B constants are symbolic, their values left open by POSIX, so the rate is looked up
  // instead of cast. An unlisted speed ends as 0, which sends no pad bytes.
  static constexpr std::pair<speed_t, int> kSpeeds[] = {
      {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
      {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
      {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
      {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const auto& [constant, baud] : kSpeeds) {
    if (constant == speed) return baud;
  }
  return 0;
}

// A string capability of the loaded entry; null when it has none.
const char* Get(const char* name) {
  // tigetstr gives null for an absent capability and -1 for a name that is no string capability.
  // The pointer belongs to the loaded entry, so what it points to must be copied before the entry
  // is unloaded.
  char* value = tigetstr(name);
  return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

// How the loaded entry's delays go out on the terminal `fd`: pad bytes at
// the line's speed, unless the terminal takes none.
Padding PaddingOf(int fd) {
  Padding padding;
  termios modes{};
  if (tcgetattr(fd, &modes) == 0) padding.baud = Baud(cfgetospeed(&modes));
  // tigetflag is 0 for a flag not set and -1 for a name that is no flag; both count as taking pad
  // bytes.
  padding.padBytes = tigetflag("npc") <= 0;
  if (const char* pad = Get("pad"); pad != nullptr) padding.padByte = pad[0];
  return padding;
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

bool MayAskCursorStyle(std::string_view term, bool inScreen) { return !inScreen && !term.starts_with("screen"); }

Capabilities ReadCapabilities(int fd, const char* name) {
  Capabilities capabilities;
  const char* term = name != nullptr ? name : std::getenv("TERM");
  // Set before terminfo is consulted, so the early returns below carry it too.
  capabilities.asksCursorStyle = MayAskCursorStyle(term != nullptr ? term : "", std::getenv("STY") != nullptr);
  int error = 0;
  // With an error pointer given, setupterm returns its failure instead of printing a message and
  // exiting.
  if (setupterm(name, fd, &error) != 0) return capabilities;  // unknown: the fallbacks
  // Everything is copied out of the entry; terminfo keeps none of it loaded.
  struct Unload {
    ~Unload() { del_curterm(cur_term); }
  } unload;
  const char* cup = Get("cup");
  if (cup == nullptr) {
    capabilities.canAddress = false;
    return capabilities;
  }
  const Padding padding = PaddingOf(fd);
  // A capability as the terminal takes it, or `otherwise` when it has none.
  const auto padded = [&](const char* capability, const char* otherwise = "") {
    const std::string out = capability == nullptr ? std::string() : Pad(capability, padding);
    return out.empty() ? std::string(otherwise) : out;
  };
  capabilities.padding = padding;
  capabilities.cursorAddress = cup;
  const char* csr = Get("csr");
  capabilities.scrollRegionOf = csr != nullptr ? csr : "";
  const char* ss = Get("Ss");
  capabilities.cursorShapeOf = ss != nullptr ? ss : "";
  if (const char* smglr = Get("smglr"); smglr != nullptr && Get("mgc") != nullptr) {
    capabilities.marginsOf = smglr;
    capabilities.clearMargins = padded(Get("mgc"));
  }
  // A known entry without civis or cnorm overwrites the xterm default with an empty string, so no
  // sequence the entry does not claim is sent.
  capabilities.hideCursor = padded(Get("civis"));
  capabilities.showCursor = padded(Get("cnorm"));
  capabilities.bellSound = padded(Get("bel"), "\a");
  capabilities.scrollUp = padded(Get("ind"), "\n");
  const char* dl = Get("dl");
  // Emptied when the entry has no dl, so that DeleteLines falls back on repeating dl1 and
  // CanDeleteLines can tell when there is neither.
  capabilities.deleteLinesOf = dl != nullptr ? dl : "";
  capabilities.deleteLine = padded(Get("dl1"));
  const char* il = Get("il");
  capabilities.insertLinesOf = il != nullptr ? il : "";
  capabilities.insertLine = padded(Get("il1"));
  capabilities.plainText = padded(Get("sgr0"), "\x1b[m");
  for (const auto& [keyName, key] : kKeyNames) {
    if (const char* bytes = Get(keyName)) capabilities.keys.emplace_back(bytes, Key::Special(key));
  }
  return capabilities;
}

Identity IdentityFromEnvironment() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value != nullptr && *value != '\0';
  };
  return {.xterm = set("XTERM_VERSION"), .multiplexer = set("TMUX") || set("STY")};
}

void KeepMarginsOnlyWhereKnown(Capabilities& capabilities, const Identity& identity) {
  if (identity.xterm && !identity.multiplexer) return;
  // Both go together, as HasMargins looks at marginsOf alone.
  capabilities.marginsOf.clear();
  capabilities.clearMargins.clear();
}

}  // namespace corvane::terminal
