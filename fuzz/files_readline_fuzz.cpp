// Fuzzes ReadLine over arbitrary file content: every line is within the
// 32,767-byte limit, holds no NUL, no 0x1A and no CR other than one right
// after an LF; every read consumes something (the reads end); AtEnd is false
// exactly when a line follows; and the only stops are "Input past end of
// file" at the end and, for content past the limit, "Out of string space".
#include <cstddef>
#include <cstdint>

#include "common/base/errors.h"
#include "common/files/files.h"
#include "fuzz/fuzz_file.h"
#include "common/base/text.h"

using corvane::testing::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content = corvane::testing::FileContent(data, size);
  const std::string name = corvane::testing::WriteFuzzFile("LINES.TXT", content);
  corvane::OpenTextFile(name, 1, corvane::kInput);
  std::size_t reads = 0;
  std::size_t collected = 0;
  bool atEnd = false;
  try {
    for (;;) {
      atEnd = corvane::AtEnd(1);
      const std::string line = corvane::ReadLine(1);
      Check(!atEnd);
      Check(line.size() <= corvane::kMaxTextLength);
      Check(line.find('\0') == std::string::npos);
      Check(line.find('\x1A') == std::string::npos);
      for (std::size_t cr = line.find('\r'); cr != std::string::npos; cr = line.find('\r', cr + 1)) {
        Check(cr > 0 && line[cr - 1] == '\n');
      }
      collected += line.size();
      Check(collected <= content.size());
      Check(++reads <= content.size());
    }
  } catch (const corvane::ErrorStop& stop) {
    if (stop.number() == corvane::kInputPastEndOfFile) {
      Check(atEnd);
    } else {
      Check(stop.number() == corvane::kOutOfStringSpace &&
            content.size() > corvane::kMaxTextLength);
    }
  }
  corvane::CloseAllChannels();
  return 0;
}
