// The converter: a DOS text file becomes CORVTEXT.<ext>, a door-ready file of
// 80-byte records, one record per line of the text, the first line as
// record 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/base/errors.h"
#include "common/entry.h"

namespace corvane::corvtext {

inline constexpr int kOutputChannel = 1;  // CORVTEXT.<ext>
inline constexpr int kInputChannel = 2;   // the text file

// The 80-byte record of CORVTEXT.<ext>; record n lies at byte (n - 1) * 80.
struct DoorTextRecord {
  static constexpr std::size_t kSize = 80;
  static constexpr std::size_t kTextWidth = 75;
  static constexpr std::size_t kSpareWidth = 5;
  std::array<std::uint8_t, kTextWidth> Text{};    // offset 0: the line, blank-filled or cut
  std::array<std::uint8_t, kSpareWidth> Spare{};  // offset 75: always zero
};

// The bytes of a record as they go to the file: Text, then Spare.
std::array<std::uint8_t, DoorTextRecord::kSize> RecordBytes(const DoorTextRecord& record);

// Everything one run keeps.
struct Conversion {
  std::string inputName;     // as answered, upper-cased
  std::string extension;     // as answered, upper-cased
  DoorTextRecord record;     // the one record buffer; only Text is ever assigned
  std::int32_t counter = 1;  // the number of the record about to be written
};

// CORVTEXT.<ext>, the output's name.
std::string OutputName(const Conversion& conversion);
// Converting a text into itself would overwrite it while it is read: with
// both files open, the same file on both channels stops with "File already
// open".
void RefuseConvertingIntoItself(const Site& site = Site::current());

// The stages, in the order the program runs them.
void AskNames(Conversion& conversion);
void OpenFiles(const Conversion& conversion);
void ShowProgressLines(const Conversion& conversion);
void ConvertTextFile(Conversion& conversion);
[[noreturn]] void FinishConversion();

// The stages of a run, as the check names where it stopped: the two
// questions, the opening of both files, the records.
inline constexpr const char* kNamesStage = "names";
inline constexpr const char* kFilesStage = "files";
inline constexpr const char* kRecordsStage = "records";

// The whole run, as given to RunProgram, with the options of the command
// line; a run is the one thing the program does, and reads none of them.
void ConvertOneFile(const Options& options);

// The record number that follows `counter`. Record numbers are 32-bit: after
// the last one there is none, and asking for it stops with "Overflow".
std::int32_t NextRecordNumber(std::int32_t counter, const Site& site = Site::current());

// A record number as the progress line shows it: plain decimal digits, no
// blank before or after, however large.
std::string RecordNumberText(std::int32_t counter);

}  // namespace corvane::corvtext
