// Writes the benchmark's text: a DOS text file (CR LF line ends) of the given
// number of lines, the same bytes on every run. Most lines are short prose of
// 20 to 74 bytes; some are empty, some are exactly 75 or just over, some far
// longer; about one line in twelve carries PC box-drawing or accented bytes
// above 0x7F.
//   gentext FILE LINES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15u;

std::uint32_t Next() {  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<std::uint32_t>((state * 2685821657736338717u) >> 32);
}

std::size_t LineLength() {
  const std::uint32_t pick = Next() % 100;
  if (pick < 6) return 0;                       // empty lines
  if (pick < 76) return 20 + Next() % 55;       // ordinary prose, 20..74
  if (pick < 86) return 75 + Next() % 6;        // at and just over the width
  if (pick < 96) return 5 + Next() % 15;        // short lines
  return 81 + Next() % 240;                     // long lines, 81..320
}

const char* const kWords[] = {"the", "door", "member", "board", "message", "file", "caller",
                              "sysop", "node", "upload", "ratio", "conference", "welcome",
                              "script", "menu", "answer", "night", "modem", "baud", "quick"};
const unsigned char kHigh[] = {0x82, 0x8A, 0x94, 0x81, 0xB3, 0xC4, 0xCD, 0xBA, 0xDB, 0xB0, 0xE1};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gentext FILE LINES\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const long lines = std::atol(argv[2]);
  std::string line;
  for (long n = 0; n < lines; ++n) {
    const std::size_t length = LineLength();
    const bool high = Next() % 12 == 0;
    line.clear();
    while (line.size() < length) {
      if (!line.empty()) line += ' ';
      if (high && Next() % 4 == 0) {
        line += static_cast<char>(kHigh[Next() % sizeof kHigh]);
      } else {
        line += kWords[Next() % (sizeof kWords / sizeof kWords[0])];
      }
    }
    line.resize(length);
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
