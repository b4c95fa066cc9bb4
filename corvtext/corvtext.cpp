#include "corvtext/corvtext.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/check.h"
#include "common/console/console.h"
#include "common/files/backup.h"
#include "common/files/files.h"
#include "common/base/text.h"

namespace corvane::corvtext {

std::array<std::uint8_t, DoorTextRecord::kSize> RecordBytes(const DoorTextRecord& record) {
  std::array<std::uint8_t, DoorTextRecord::kSize> bytes{};
  std::copy(record.Text.begin(), record.Text.end(), bytes.begin());
  std::copy(record.Spare.begin(), record.Spare.end(), bytes.begin() + DoorTextRecord::kTextWidth);
  return bytes;
}

std::int32_t NextRecordNumber(std::int32_t counter, const Site& site) {
  if (counter == std::numeric_limits<std::int32_t>::max()) Raise(kOverflow, site);
  return counter + 1;
}

std::string RecordNumberText(std::int32_t counter) {
  // The number as text puts a blank before a number of 0 and above; here it
  // goes, and a minus stays: the plain decimal digits.
  std::array<char, 12> text;
  char* end = std::to_chars(text.data(), text.data() + text.size(), counter).ptr;
  return std::string(text.data(), end);
}

void AskNames(Conversion& conversion) {
  ClearScreen();
  LocateCursor(3, 1);
  const std::string input = AskField("Name of the Corvane Text file to Convert?");
  const std::string extension = AskField("Extension of the Door-Ready File to Write?");
  conversion.inputName = UpperCase(input);
  conversion.extension = UpperCase(extension);
}

std::string OutputName(const Conversion& conversion) { return Join("CORVTEXT.", conversion.extension); }

void RefuseConvertingIntoItself(const Site& site) {
  if (ChannelIdentity(kOutputChannel) == ChannelIdentity(kInputChannel)) Raise(kFileAlreadyOpen, site);
}

void OpenFiles(const Conversion& conversion) {
  // The output first: a bad input name leaves CORVTEXT.<ext> created.
  // With --backup, it is copied (or listed as new) before that.
  BackUpBeforeChange(OutputName(conversion));
  OpenRecordFile(OutputName(conversion), kOutputChannel, DoorTextRecord::kSize, kRecord);
  OpenTextFile(conversion.inputName, kInputChannel, kInput);
  // Both names may lead to the same file (CORVTEXT.TXT converted with the
  // extension TXT); writing records would then overwrite the text while it
  // is being read.
  RefuseConvertingIntoItself();
}

void ShowProgressLines(const Conversion& conversion) {
  PrintLine("");
  PrintText("Reading From: ");
  PrintLine(conversion.inputName);
  PrintText("  Writing to: CORVTEXT.");
  PrintLine(conversion.extension);
  PrintLine("");
}

void ConvertTextFile(Conversion& conversion) {
  std::string line;  // one line's storage for all of them
  for (;;) {
    LocateCursor(10, 1);
    PrintText("Writing Record #");
    PrintLine(RecordNumberText(conversion.counter));
    ReadLine(kInputChannel, line);
    AssignFixedText(conversion.record.Text, line);
    WriteRecord(kOutputChannel, conversion.counter, RecordBytes(conversion.record));
    if (AtEnd(kInputChannel)) break;
    // Advanced only when another line follows, so that a text of exactly as
    // many lines as there are record numbers still converts whole.
    conversion.counter = NextRecordNumber(conversion.counter);
  }
}

void FinishConversion() {
  PrintLine("");
  PrintLine("Done....");
  EndProgram();
}

void ConvertOneFile(const Options&) {
  Conversion conversion;
  EnterStage(kNamesStage);
  AskNames(conversion);
  EnterStage(kFilesStage);
  OpenFiles(conversion);
  conversion.counter = 1;
  ShowProgressLines(conversion);
  EnterStage(kRecordsStage);
  ConvertTextFile(conversion);
  FinishConversion();
}

}  // namespace corvane::corvtext
