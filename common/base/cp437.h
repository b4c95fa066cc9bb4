// The PC character set (code page 437) and Unicode.
//
// Bytes are PC bytes everywhere in the programs; this table is used only
// where a byte meets the host: a glyph shown on a UTF-8 terminal, a typed
// character stored as its PC byte, a file name byte above 0x7F spelled in
// UTF-8 on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The character the PC shows for a byte: the graphic glyphs for 0x01 to 0x1F
// (☺ ☻ ♥ … ▼) and 0x7F (⌂), ASCII for 0x20 to 0x7E, the upper half as
// code page 437 defines it (0x82 é, 0xB3 │, 0xFF no-break space). 0x00 is an
// empty cell on the PC and gives the blank U+0020.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The PC byte for a character, or -1 when code page 437 has none.
// U+0000 to U+007F give the same byte (controls included); the glyphs of
// 0x01 to 0x1F and 0x7F and the upper half give their bytes.
int UnicodeToCp437(char32_t character);

// Appends the UTF-8 bytes of `character` (at most U+FFFF, as every
// character of code page 437 is).
void AppendUtf8(std::string& out, char32_t character);

// The first character of UTF-8 bytes. kInvalid: `length` bytes belong to no
// character (a lead byte that starts none, a sequence cut short by a byte
// that cannot continue it, an overlong form, a surrogate, a value beyond
// U+10FFFF). kIncomplete: the bytes may still become a character.
struct Utf8Character {
  enum Status { kCharacter, kInvalid, kIncomplete } status;
  char32_t character;  // for kCharacter
  std::size_t length;  // the bytes it takes; 0 for kIncomplete
};
Utf8Character DecodeUtf8(std::string_view bytes);

// What the locale of the environment (LC_ALL, LC_CTYPE, LANG) says about how
// the host encodes characters. Asking leaves the process's own locale as it
// was.
enum class HostCodeset {
  kUnknown,  // the environment names no locale that the system has
  kUtf8,
  kAscii,    // the C or POSIX locale
  kOther,    // a single-byte codeset such as ISO-8859-1
};
HostCodeset EnvironmentCodeset();

}  // namespace corvane
