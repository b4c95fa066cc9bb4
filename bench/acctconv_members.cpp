// Writes a MAILLIST.DAT of 32,767 members for the acctconv benchmark: names
// spread over all 26 letters (about 1,260 a letter, so no index file goes
// beyond what one letter's sort can hold), in mixed case, with repeats.
//   acctconv_members OUTPUT [COUNT]
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT [COUNT]\n", argv[0]);
    return 2;
  }
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 32767;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  static const char* const kSurnames[] = {"Smith", "Jones", "Weber", "Garcia", "Liu", "Patel", "Brown"};
  for (long k = 1; k <= count; ++k) {
    std::string record(160, ' ');
    // Letter by k, so the letters take turns; every 7th name is lower case,
    // and the surname repeats, so many names are identical.
    const char initial = static_cast<char>((k % 7 == 0 ? 'a' : 'A') + k % 26);
    char name[26];
    const int length = std::snprintf(name, sizeof name, "%cndy %s %ld", initial, kSurnames[(k / 26) % 7],
                                     (k / 182) % 50);
    record.replace(0, static_cast<std::size_t>(length), name);
    const std::string details = "12 Elm Street        Springfield         IL62701     217-555-0142  03/14/61 10 365";
    record.replace(25, details.size(), details);
    record[158] = static_cast<char>(k & 0xFF);
    record[159] = static_cast<char>((k >> 8) & 0xFF);
    std::fwrite(record.data(), 1, record.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
