// Fuzzes the key decoder with arbitrary bytes arriving at arbitrary moments:
// whatever arrives, it gives no byte key that a PC keyboard cannot type, no
// more keys than bytes, and it never holds bytes back once their wait is
// over.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/console/model/keydecoder.h"
#include "fuzz/fuzz_check.h"

using corvane::testing::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool utf8 = data[0] & 1;
  corvane::KeyDecoder decoder(utf8);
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
      // NUL and DEL never come as themselves, and a byte above ASCII only as
      // a character decoded from UTF-8.
      if (key->IsByte()) Check(key->byte != 0 && key->byte != 127 && (utf8 || key->byte < 0x80));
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
