#include "common/console/keydecoder.h"

#include <algorithm>
#include <vector>

#include "common/base/cp437.h"

namespace corvane {
namespace {

constexpr char kEsc = static_cast<char>(kKeyEscape);
constexpr std::size_t kLongestSequence = 32;
// A device control string longer than this is no answer the program asked
// for (the cursor style's is ten bytes); it is dropped as far as it came.
constexpr std::size_t kLongestAnswer = 256;

// A key that terminals send as an escape sequence, with the key it becomes
// when Ctrl is held (kOther when the PC keyboard has no such key).
struct SequenceKey {
  SpecialKey key;
  SpecialKey withCtrl;
  bool functionKey;  // Shift or Alt with a function key is another key
};

constexpr SequenceKey kUp{SpecialKey::kUp, SpecialKey::kOther, false};
constexpr SequenceKey kDown{SpecialKey::kDown, SpecialKey::kOther, false};
constexpr SequenceKey kRight{SpecialKey::kRight, SpecialKey::kCtrlRight, false};
constexpr SequenceKey kLeft{SpecialKey::kLeft, SpecialKey::kCtrlLeft, false};
constexpr SequenceKey kHome{SpecialKey::kHome, SpecialKey::kCtrlHome, false};
constexpr SequenceKey kEnd{SpecialKey::kEnd, SpecialKey::kCtrlEnd, false};
constexpr SequenceKey kInsert{SpecialKey::kInsert, SpecialKey::kOther, false};
constexpr SequenceKey kDelete{SpecialKey::kDelete, SpecialKey::kOther, false};
constexpr SequenceKey kPageUp{SpecialKey::kPageUp, SpecialKey::kCtrlPageUp, false};
constexpr SequenceKey kPageDown{SpecialKey::kPageDown, SpecialKey::kCtrlPageDown, false};

constexpr SequenceKey Function(int n) {
  return {static_cast<SpecialKey>(static_cast<int>(SpecialKey::kF1) + n - 1), SpecialKey::kOther,
          true};
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
Key WithModifier(const SequenceKey& base, int modifier) {
  const int bits = modifier - 1;
  if (bits & ~5) return Key::Special(SpecialKey::kOther);  // Alt, Meta
  if (bits & 4) return Key::Special(base.withCtrl);
  if ((bits & 1) && base.functionKey) return Key::Special(SpecialKey::kOther);
  return Key::Special(base.key);  // Shift with a cursor key: the key itself
}

// The sequences of xterm, VT220, rxvt and the Linux console, every variant of
// a key folded onto that key: ESC O A and ESC [ A are both Up, ESC [ 1 ; 5 D
// and ESC O d both Ctrl-Left.
std::map<std::string, Key, std::less<>> BuiltInTable() {
  std::map<std::string, Key, std::less<>> table;
  const std::string csi = "\x1b[";
  const std::string ss3 = "\x1bO";
  auto add = [&](const std::string& bytes, Key key) { table[bytes] = key; };

  const std::pair<char, SequenceKey> letters[] = {
      {'A', kUp},   {'B', kDown},       {'C', kRight},      {'D', kLeft},
      {'H', kHome}, {'F', kEnd},        {'P', Function(1)}, {'Q', Function(2)},
      {'R', Function(3)}, {'S', Function(4)},
  };
  for (const auto& [final, key] : letters) {
    if (!key.functionKey) add(csi + final, Key::Special(key.key));
    add(ss3 + final, Key::Special(key.key));
    for (int m = 2; m <= 16; ++m) {
      add(csi + "1;" + std::to_string(m) + final, WithModifier(key, m));
      add(ss3 + std::to_string(m) + final, WithModifier(key, m));
    }
  }

  const std::pair<int, SequenceKey> tildes[] = {
      {1, kHome},         {2, kInsert},       {3, kDelete},       {4, kEnd},
      {5, kPageUp},       {6, kPageDown},     {7, kHome},         {8, kEnd},
      {11, Function(1)},  {12, Function(2)},  {13, Function(3)},  {14, Function(4)},
      {15, Function(5)},  {17, Function(6)},  {18, Function(7)},  {19, Function(8)},
      {20, Function(9)},  {21, Function(10)}, {23, Function(11)}, {24, Function(12)},
  };
  for (const auto& [number, key] : tildes) {
    const std::string start = csi + std::to_string(number);
    add(start + "~", Key::Special(key.key));
    for (int m = 2; m <= 16; ++m) add(start + ";" + std::to_string(m) + "~", WithModifier(key, m));
    add(start + "$", WithModifier(key, 2));  // rxvt: Shift, Ctrl, Ctrl-Shift
    add(start + "^", WithModifier(key, 5));
    add(start + "@", WithModifier(key, 6));
  }

  // rxvt's modified arrows.
  const std::pair<char, SequenceKey> rxvtArrows[] = {
      {'a', kUp}, {'b', kDown}, {'c', kRight}, {'d', kLeft}};
  for (const auto& [final, key] : rxvtArrows) {
    add(csi + final, WithModifier(key, 2));
    add(ss3 + final, WithModifier(key, 5));
  }

  // The Linux console's F1 to F5.
  for (int n = 1; n <= 5; ++n) add(csi + "[" + static_cast<char>('A' + n - 1), Key::Special(Function(n).key));

  // The numeric keypad in application mode, left on by an earlier program.
  add(ss3 + "M", Key::Byte(kKeyEnter));
  add(ss3 + "X", Key::Byte('='));
  for (char c = 'j'; c <= 'y'; ++c) {
    static constexpr char kKeypad[] = "*+,-./0123456789";
    add(ss3 + c, Key::Byte(static_cast<std::uint8_t>(kKeypad[c - 'j'])));
  }
  return table;
}

const std::map<std::string, Key, std::less<>>& SharedBuiltInTable() {
  static const auto table = BuiltInTable();
  return table;
}

bool IsParameter(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The length of the cursor position report that `bytes` (ESC [ ...) start
// with: ESC [ row ; column R, or ESC [ ? row ; column R; 0 when they start
// with none. xterm's F3 with Shift, Ctrl or Alt, ESC [ 1 ; m R, has the same
// form; the PC keyboard has no such key, so it goes with the reports.
std::size_t PositionReportLength(std::string_view bytes) {
  std::size_t i = 2;
  if (i < bytes.size() && bytes[i] == '?') ++i;
  for (const char separator : {';', 'R'}) {
    const std::size_t digits = i;
    while (i < bytes.size() && IsDigit(bytes[i])) ++i;
    if (i == digits || i == bytes.size() || bytes[i] != separator) return 0;
    ++i;
  }
  return i;
}

// The length of the device attributes report that `bytes` (ESC [ ...)
// start with: ESC [ ? numbers separated by ; c; 0 when they start with none.
std::size_t AttributesReportLength(std::string_view bytes) {
  std::size_t i = 2;
  if (i >= bytes.size() || bytes[i] != '?') return 0;
  ++i;
  const std::size_t numbers = i;
  while (i < bytes.size() && (IsDigit(bytes[i]) || bytes[i] == ';')) ++i;
  if (i == numbers || i == bytes.size() || bytes[i] != 'c') return 0;
  return i + 1;
}

// A character key sent with its modifiers as a number (xterm's
// modifyOtherKeys, ESC [ 27 ; modifier ; code ~, and the CSI u form,
// ESC [ code ; modifier u): the key the PC keyboard gives for it. Ctrl with
// a letter or one of @ [ \ ] ^ _ is its control byte (Ctrl-C the break,
// Ctrl-H Backspace), Shift gives the character sent (a lowercase letter
// made capital), Enter, Tab, Backspace and Esc are themselves; Alt and Meta
// with anything, and Ctrl or Shift with keys that have no such byte, are
// keys the PC keyboard lacks. Caps Lock and Num Lock, which some terminals
// report as modifiers too, only make a letter capital.
Key CharacterWithModifier(long code, long modifier) {
  const Key other = Key::Special(SpecialKey::kOther);
  constexpr long kShift = 1, kCtrl = 4, kCapsLock = 64, kNumLock = 128;
  const long all = modifier - 1;
  const long bits = all & ~(kCapsLock | kNumLock);
  if (all < 0 || (bits & ~(kShift | kCtrl)) != 0 || code < 0 || code > 0x10FFFF) return other;
  const bool ctrl = (bits & kCtrl) != 0;
  const bool shift = (bits & kShift) != 0;
  switch (code) {
    case kKeyEnter: return ctrl ? Key::Byte(Ctrl('J')) : Key::Byte(kKeyEnter);  // the PC's Ctrl-Enter
    case kKeyTab: return bits == 0 ? Key::Byte(kKeyTab) : other;
    case kKeyBackspace:
    case 127: return bits == 0 || !ctrl ? Key::Byte(kKeyBackspace) : other;
    case kKeyEscape: return bits == 0 ? Key::Byte(kKeyEscape) : other;
    default: break;
  }
  if (ctrl) {
    if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= '_')) {
      return Key::Byte(Ctrl(static_cast<char>(code)));
    }
    return other;
  }
  if ((shift != ((all & kCapsLock) != 0)) && code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code >= 0x20 && code < 0x7F) return Key::Byte(static_cast<std::uint8_t>(code));
  const int byte = code >= 0x80 ? UnicodeToCp437(static_cast<char32_t>(code)) : -1;
  return byte >= 0x80 ? Key::Byte(static_cast<std::uint8_t>(byte)) : other;
}

// The key of a whole CSI sequence that is no key of the table: one of the
// forms that send a character with its modifiers, or nullopt.
std::optional<Key> ModifiedCharacter(std::string_view parameters, char final) {
  // Numbers separated by ';', each maybe followed by ':' and more that only
  // tells other things (the key without Shift, the event).
  std::vector<long> numbers;
  std::size_t i = 0;
  while (i <= parameters.size()) {
    long number = 0;
    const std::size_t start = i;
    while (i < parameters.size() && IsDigit(parameters[i]) && number < 0x7FFFFFF) {
      number = number * 10 + (parameters[i++] - '0');
    }
    if (i == start) return std::nullopt;
    while (i < parameters.size() && (IsDigit(parameters[i]) || parameters[i] == ':')) ++i;
    numbers.push_back(number);
    if (i == parameters.size()) break;
    if (parameters[i++] != ';') return std::nullopt;
  }
  if (final == '~' && numbers.size() == 3 && numbers[0] == 27) return CharacterWithModifier(numbers[2], numbers[1]);
  if (final == 'u' && (numbers.size() == 1 || numbers.size() == 2)) {
    return CharacterWithModifier(numbers[0], numbers.size() == 2 ? numbers[1] : 1);
  }
  return std::nullopt;
}

}  // namespace

KeyDecoder::KeyDecoder(bool utf8) : utf8_(utf8), builtIn_(SharedBuiltInTable()) {
  for (const auto& entry : builtIn_) longest_ = std::max(longest_, entry.first.size());
}

void KeyDecoder::AddSequence(std::string_view bytes, Key key) {
  if (bytes.size() < 2 || bytes[0] != kEsc) return;  // single bytes decode by themselves
  added_.insert_or_assign(std::string(bytes), key);
  longest_ = std::max(longest_, bytes.size());
}

void KeyDecoder::Feed(std::string_view bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  pending_.append(bytes);
  lastByte_ = now;
}

void KeyDecoder::Clear() { pending_.clear(); }

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::Deadline() const {
  if (pending_.empty()) return std::nullopt;
  return lastByte_ + kEscapeWait;
}

std::optional<Key> KeyDecoder::Find(std::string_view bytes) const {
  if (auto it = added_.find(bytes); it != added_.end()) return it->second;
  if (auto it = builtIn_.find(bytes); it != builtIn_.end()) return it->second;
  return std::nullopt;
}

bool KeyDecoder::BeginsLongerSequence(std::string_view bytes) const {
  for (const Table* table : {&added_, &builtIn_}) {
    auto it = table->lower_bound(bytes);
    if (it != table->end() && it->first.size() > bytes.size() && it->first.starts_with(bytes)) {
      return true;
    }
  }
  return false;
}

// ESC P ... ESC \: a device control string, such as the answer to the
// cursor style's query, dropped whole once its end has come. An ESC that
// does not end it breaks it off there.
KeyDecoder::Decoded KeyDecoder::DecodeDeviceControl() const {
  const std::size_t escape = pending_.find(kEsc, 2);
  if (escape == std::string::npos || escape + 1 == pending_.size()) {
    if (pending_.size() > kLongestAnswer) return {Match::kAnswer, {}, pending_.size()};
    return {Match::kNeedMore, {}, 0};
  }
  return {Match::kAnswer, {}, pending_[escape + 1] == '\\' ? escape + 2 : escape};
}

KeyDecoder::Decoded KeyDecoder::DecodeEscape() const {
  const std::string_view bytes = pending_;
  if (bytes.size() >= 2 && bytes[1] == 'P') return DecodeDeviceControl();
  if (bytes.size() >= 2 && bytes[1] == '[') {
    if (const std::size_t length = PositionReportLength(bytes); length > 0) {
      return {Match::kAnswer, {}, length};
    }
    if (const std::size_t length = AttributesReportLength(bytes); length > 0) {
      return {Match::kAnswer, {}, length};
    }
  }
  // The longest sequence of the table that the bytes start with.
  for (std::size_t length = std::min(bytes.size(), longest_); length >= 2; --length) {
    if (std::optional<Key> key = Find(bytes.substr(0, length))) return {Match::kKey, *key, length};
  }
  if (BeginsLongerSequence(bytes)) return {Match::kNeedMore, {}, 0};

  // Not in the table: a sequence of the CSI or SS3 form is an unknown key as
  // a whole; ESC before anything else is the Esc key.
  const Key other = Key::Special(SpecialKey::kOther);
  if (pending_.size() < 2) return {Match::kNeedMore, {}, 0};
  const char introducer = pending_[1];
  if (introducer != '[' && introducer != 'O') return {Match::kKey, Key::Byte(kKeyEscape), 1};
  std::size_t i = 2;
  if (introducer == '[' && i < pending_.size() && pending_[i] == '[') {
    // The Linux console's ESC [ [ x.
    return pending_.size() < 4 ? Decoded{Match::kNeedMore, {}, 0} : Decoded{Match::kKey, other, 4};
  }
  while (i < pending_.size() && IsParameter(pending_[i])) ++i;
  while (i < pending_.size() && IsIntermediate(pending_[i])) ++i;
  if (i == pending_.size()) return {Match::kNeedMore, {}, 0};
  if (!IsFinal(pending_[i])) return {Match::kKey, other, i};  // broken off by a byte that cannot be in it
  if (introducer == '[') {
    const std::string_view parameters = bytes.substr(2, i - 2);
    if (std::optional<Key> key = ModifiedCharacter(parameters, pending_[i])) return {Match::kKey, *key, i + 1};
  }
  return {Match::kKey, other, i + 1};
}

KeyDecoder::Decoded KeyDecoder::DecodeUtf8() const {
  const Key other = Key::Special(SpecialKey::kOther);
  const Utf8Character decoded = corvane::DecodeUtf8(pending_);
  if (decoded.status == Utf8Character::kIncomplete) return {Match::kNeedMore, {}, 0};
  if (decoded.status == Utf8Character::kInvalid) return {Match::kKey, other, decoded.length};
  // Only the PC's own characters above ASCII are typed this way; a character
  // whose byte is a control byte (the glyphs of 0x01..0x1F) would act as a
  // Ctrl key, so it is refused like any character the PC does not have.
  const int byte = UnicodeToCp437(decoded.character);
  if (byte < 0x80) return {Match::kKey, other, decoded.length};
  return {Match::kKey, Key::Byte(static_cast<std::uint8_t>(byte)), decoded.length};
}

std::optional<Key> KeyDecoder::Next(Clock::time_point now) {
  while (!pending_.empty()) {
    const Decoded decoded = DecodeFirst(now);
    if (decoded.match == Match::kNeedMore) return std::nullopt;
    pending_.erase(0, decoded.length);
    if (decoded.match == Match::kKey) return decoded.key;
  }
  return std::nullopt;
}

KeyDecoder::Decoded KeyDecoder::DecodeFirst(Clock::time_point now) const {
  const auto first = static_cast<unsigned char>(pending_[0]);
  const bool deviceControl = first == kKeyEscape && pending_.size() >= 2 && pending_[1] == 'P';
  Decoded decoded;
  if (first == kKeyEscape) {
    decoded = DecodeEscape();
  } else if (first < 0x80) {
    Key key = Key::Byte(first);
    if (first == 127) key = Key::Byte(kKeyBackspace);
    if (first == 0) key = Key::Special(SpecialKey::kOther);  // Ctrl-@ is no character
    decoded = {Match::kKey, key, 1};
  } else if (utf8_) {
    decoded = DecodeUtf8();
  } else {
    decoded = {Match::kKey, Key::Special(SpecialKey::kOther), 1};
  }

  if (decoded.match == Match::kNeedMore && !deviceControl && pending_.size() > kLongestSequence) {
    // No terminal sends a key this long: bytes that keep coming do not keep
    // a broken sequence open.
    decoded = {Match::kKey, Key::Special(SpecialKey::kOther), pending_.size()};
  }
  if (decoded.match == Match::kNeedMore) {
    if (now - lastByte_ < kEscapeWait) return decoded;
    // Waited long enough: the rest is not coming. ESC P alone was Esc and P
    // typed; a device control string cut short is still no key.
    const bool loneEscape = pending_.size() == 1 && first == kKeyEscape;
    if (deviceControl && pending_.size() == 2) return {Match::kKey, Key::Byte(kKeyEscape), 1};
    if (deviceControl) return {Match::kAnswer, {}, pending_.size()};
    decoded = {Match::kKey, loneEscape ? Key::Byte(kKeyEscape) : Key::Special(SpecialKey::kOther),
               pending_.size()};
  }
  return decoded;
}

}  // namespace corvane
