// Fuzzes the key decoder with arbitrary bytes arriving at arbitrary moments:
// whatever arrives, every key it gives is a byte or a key of the table, it
// never holds bytes back once their wait is over, and it never loses a byte
// it has not decoded.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/console/keydecoder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  corvane::KeyDecoder decoder(data[0] & 1);
  auto now = corvane::KeyDecoder::Clock::time_point{};
  // The input is pieces: a length byte (its low bits), a pause (its high
  // bits, in steps of 20 ms), then that many bytes.
  std::size_t next = 1;
  std::size_t bytes = 0;
  std::size_t keys = 0;
  while (next < size) {
    const std::uint8_t header = data[next++];
    const std::size_t length = std::min<std::size_t>(header & 0x1F, size - next);
    now += std::chrono::milliseconds(20 * (header >> 5));
    decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + next), length), now);
    next += length;
    bytes += length;
    while (auto key = decoder.Next(now)) {
      Check(key->IsByte() || key->special <= corvane::SpecialKey::kOther);
      Check(++keys <= bytes);  // every key takes at least one byte
    }
  }
  // Once the wait is over nothing is held back.
  now += corvane::KeyDecoder::kEscapeWait;
  while (decoder.Next(now)) {
  }
  Check(decoder.Empty());
  return 0;
}
