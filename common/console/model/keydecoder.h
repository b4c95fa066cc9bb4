// Turns the bytes a terminal sends into keys of the PC keyboard.
//
// A pure state machine: it is fed bytes and told the time, and never reads
// or waits itself. An escape sequence that has not arrived whole is kept
// ("need more") until it completes or until kEscapeWait has passed since its
// last byte; only then is a lone ESC taken as the Esc key and a broken
// sequence as an unknown key. The terminal's answers to the program's own
// queries (a cursor position report, a device control string) are never
// keys, however late they come: they are dropped whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/console/keys.h"

namespace corvane {

class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kEscapeWait{50};

  // `utf8`: the terminal sends characters beyond ASCII as UTF-8 (the locale's
  // codeset); they become their code page 437 byte. Otherwise every byte
  // above 0x7F is refused.
  explicit KeyDecoder(bool utf8);

  // Adds a sequence the terminal's description names (terminfo), beside the
  // built-in xterm/VT sequences. A later entry for the same bytes wins.
  void AddSequence(std::string_view bytes, Key key);

  void Feed(std::string_view bytes, Clock::time_point now);
  // The next whole key, if any, at time `now`.
  std::optional<Key> Next(Clock::time_point now);
  // When the bytes kept back will be given up waiting for the rest of their
  // sequence; nullopt when nothing is kept back.
  std::optional<Clock::time_point> Deadline() const;
  // Throws away every byte not yet returned as a key.
  void Clear();
  bool Empty() const { return pending_.empty(); }

 private:
  enum class Match { kKey, kNeedMore, kAnswer };
  struct Decoded {
    Match match;
    Key key;
    std::size_t length;
  };
  // What the bytes pending begin with at time `now`.
  Decoded DecodeFirst(Clock::time_point now) const;
  Decoded DecodeEscape() const;
  Decoded DecodeDeviceControl() const;
  Decoded DecodeUtf8() const;

  bool utf8_;
  using Table = std::map<std::string, Key, std::less<>>;
  std::optional<Key> Find(std::string_view bytes) const;
  bool BeginsLongerSequence(std::string_view bytes) const;

  const Table& builtIn_;  // shared by every decoder
  Table added_;           // the terminal's own; these win
  std::size_t longest_ = 0;  // the longest sequence of either
  std::string pending_;
  Clock::time_point lastByte_{};
};

}  // namespace corvane
