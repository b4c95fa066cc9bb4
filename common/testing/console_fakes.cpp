/*
 * Turns key scripts into single keys and plays them back in order, counting in an optional log
 * what was left unread or asked for in vain.
 */
#include "common/testing/console_fakes.h"

namespace corvane::testing {

KeyPart::KeyPart(std::string_view bytes) {
  for (const char c : bytes) keys.push_back(Key::Byte(static_cast<std::uint8_t>(c)));
}

std::vector<Key> Keys(std::initializer_list<KeyPart> parts) {
  std::vector<Key> keys;
  for (const KeyPart& part : parts) keys.insert(keys.end(), part.keys.begin(), part.keys.end());
  return keys;
}

std::optional<Key> ScriptKeyboard::Next() {
  if (keys_.empty()) {
    if (log_ != nullptr) ++log_->emptyReads;
    return std::nullopt;
  }
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void ScriptKeyboard::Discard() {
  if (log_ != nullptr) {
    ++log_->discards;
    // Counted before the clear below, which would leave a size of 0.
    log_->discarded += keys_.size();
  }
  keys_.clear();
}

}  // namespace corvane::testing
