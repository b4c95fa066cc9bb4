// Fuzzes ReadField over arbitrary file content: every field is within the
// 32,767-byte limit and holds no NUL and no 0x1A, every read consumes
// something (the reads end), AtEnd true means the next read stops at the
// end, and the only stops are "Input past end of file" and, for content
// past the limit, "Out of string space".
#include <cstddef>
#include <cstdint>

#include "common/base/errors.h"
#include "common/files/files.h"
#include "fuzz/fuzz_file.h"
#include "common/base/text.h"

using corvane::testing::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content = corvane::testing::FileContent(data, size);
  const std::string name = corvane::testing::WriteFuzzFile("FIELDS.TXT", content);
  corvane::OpenTextFile(name, 1, corvane::kInput);
  std::size_t reads = 0;
  std::size_t collected = 0;
  try {
    for (;;) {
      const bool atEnd = corvane::AtEnd(1);
      const std::string field = corvane::ReadField(1);
      Check(!atEnd);
      Check(field.size() <= corvane::kMaxTextLength);
      Check(field.find('\0') == std::string::npos);
      Check(field.find('\x1A') == std::string::npos);
      collected += field.size();
      Check(collected <= content.size());
      Check(++reads <= content.size());
    }
  } catch (const corvane::ErrorStop& stop) {
    Check(stop.number() == corvane::kInputPastEndOfFile ||
          (stop.number() == corvane::kOutOfStringSpace &&
           content.size() > corvane::kMaxTextLength));
  }
  corvane::CloseAllChannels();
  return 0;
}
