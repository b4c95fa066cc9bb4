// The check of a conversion: the output's name, the records a run would
// write, the stop it would meet, and what becomes of an existing output.
#include "corvtext/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "common/base/host_errors.h"
#include "common/base/text.h"
#include "common/files/files.h"
#include "common/files/hostio.h"
#include "corvtext/corvtext.h"

namespace corvane::corvtext {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

struct Report {
  std::string text;
  bool stops = false;

  void Line(const std::string& subject, const std::string& line) { text += subject + ": " + line + "\n"; }
  void Stop(const std::string& subject, const std::string& file, int error, const std::string& why,
            const std::string& fix) {
    // Later stops are dropped, since a run would have ended at the first. Lines added through Line
    // still appear.
    if (stops) return;  // the run meets the first one only
    stops = true;
    Line(subject, "STOP " + file + ": " + Quoted(ErrorMessage(error)) + ": " + why + ". Fix: " + fix);
  }
};

// The text's lines, read as the conversion reads them: the count, the
// lines cut to the record's width, and the stop the reading meets.
void CheckText(Conversion& conversion, Report& report) {
  std::int32_t cut = 0;
  bool lineFeeds = false;
  // StopOf gives the number of the stop that ended the reading, or 0 when the loop left by its
  // break. The line is read before the end is tested, so an empty file meets the stop for reading
  // past the end instead of counting as one line.
  const int stopped = StopOf([&] {
    for (;;) {
      const std::string line = ReadLine(kInputChannel);
      if (line.size() > DoorTextRecord::kTextWidth) cut += 1;
      // A line feed still inside a line that was read means that it did not end the line there.
      lineFeeds = lineFeeds || line.find('\n') != std::string::npos;
      if (AtEnd(kInputChannel)) break;
      // Advanced only when another line follows, so the counter ends as the number of lines, not
      // one past it: three lines take it from 1 to 3.
      conversion.counter = NextRecordNumber(conversion.counter);
    }
  });
  if (stopped == kInputPastEndOfFile) {
    report.Stop("input", conversion.inputName, stopped,
                "the file holds no line at all; the run shows record 1 and stops, writing none",
                "give a text file that holds at least one line");
    return;
  }
  if (stopped == kOutOfStringSpace) {
    report.Stop("input", conversion.inputName, stopped,
                "line " + std::to_string(conversion.counter) + " is over 32,767 bytes; records 1 to " +
                    std::to_string(conversion.counter - 1) + " are written before the stop",
                "split the long line (fold -w 75), or convert a file with CR LF line ends");
    return;
  }
  // Any other stop is no finding about the text. It goes up to CheckConversion, which catches it
  // and reports that the files could not be read.
  if (stopped != 0) Raise(stopped, Site::current());
  const std::int32_t n = conversion.counter;
  report.Line("input", conversion.inputName + ": " + std::to_string(n) + (n == 1 ? " line" : " lines") +
                           "; a run writes " +
                           (n == 1 ? std::string("record 1") : "records 1 to " + std::to_string(n)));
  if (cut > 0) {
    report.Line("input", "warning: " + std::to_string(cut) +
                             (cut == 1 ? " line is longer than 75 bytes; a run keeps only its first 75"
                                       : " lines are longer than 75 bytes; a run keeps only their first 75"));
  }
  if (lineFeeds) {
    report.Line("input",
                "warning: lines end in LF alone, which a run does not see as lines: convert "
                "it first (unix2dos -n FILE NEWFILE)");
  }
}

}  // namespace

CheckOutcome CheckConversion(const std::string& textFile, const std::string& extension) {
  // Set before the first open and lifted only after the channels are closed, so no file is opened
  // for writing in between.
  hostio::SetReadOnly(true);
  Report report;
  Conversion conversion;
  // Both answers are put in upper case before they are used as names: in.txt is looked for as
  // IN.TXT.
  conversion.inputName = UpperCase(textFile);
  conversion.extension = UpperCase(extension);
  const std::string output = OutputName(conversion);
  report.Line("names", "reading " + conversion.inputName + ", writing " + output);
  int failure = 0;
  try {
    // Looks at the answers as given. The comma is only a warning, and the check goes on with the
    // name as it stands.
    if (textFile.find(',') != std::string::npos || extension.find(',') != std::string::npos) {
      report.Line("names",
                  "warning: an answer with a comma is asked again (Redo from start): it cannot be "
                  "given");
    }
    // The output first, as the run opens it.
    std::int32_t records = -1;
    const int opened = StopOf([&] {
      OpenRecordFile(output, kOutputChannel, DoorTextRecord::kSize, std::uint16_t{kRecord} | kAccessRead);
    });
    if (opened == 0) {
      const std::int32_t length = FileLength(kOutputChannel);
      // Whole records only: at 80 bytes a record, 810 bytes count as 10.
      records = length / static_cast<std::int32_t>(DoorTextRecord::kSize);
    }
    // The run writes the output, or creates it in this directory.
    if ((opened == 0 || opened == kFileNotFound) &&
        hostio::AccessAt(AT_FDCWD, opened == 0 ? output.c_str() : ".", W_OK) != 0) {
      // The output was opened for reading, which says nothing about writing, so the right to write
      // is asked for separately: of the file when it exists, of the current directory when it has
      // to be created. The same errno can stand for different stops, so HostErrorNumber is also
      // told which of the two calls the run would make.
      report.Stop("output", output, HostErrorNumber(errno, opened == 0 ? HostCall::kOpen : HostCall::kCreate),
                  opened == 0 ? "a run must write it, and may not" : "a run must create it here, and may not",
                  "run as an account that may write it");
    } else if (opened != 0 && opened != kFileNotFound) {
      // A missing output is left out here because the run creates it; any other failure to open it
      // is where the run stops.
      report.Stop("output", output, opened, "the run's first open", "check the extension and the file");
    }
    if (!report.stops) {
      // Tried only when the output gave no stop, because a run opens the output first and would
      // not get as far as the text.
      const int input = StopOf([&] { OpenTextFile(conversion.inputName, kInputChannel, kInput); });
      if (input != 0) {
        report.Stop("input", conversion.inputName, input,
                    input == kFileNotFound ? "there is no such file; the run creates " + output + " first"
                                           : "the run opens it after creating or opening " + output,
                    input == kFileNotFound ? std::string("check the name and the directory (ls)")
                                           : "run as an account that may read it");
      } else if (const int same = opened == 0 ? StopOf([] { RefuseConvertingIntoItself(); }) : 0;
                 same != 0) {
        report.Stop("input", conversion.inputName, same, "the text is the output itself; nothing is written",
                    "choose another extension");
      } else {
        // Reads the open text to its end and leaves the number of lines in conversion.counter,
        // which the output's line below needs.
        CheckText(conversion, report);
      }
    }
    if (records < 0) {
      report.Line("output", output + ": not there; a run creates it");
    } else if (!report.stops) {
      // With 3 lines over 10 records, 3 are overwritten and 7 stay; with 5 lines over 2 records, 2
      // are overwritten and 0 stay.
      const std::int32_t n = conversion.counter;
      report.Line("output", output + ": holds " + std::to_string(records) + " records; a run overwrites " +
                                std::to_string(std::min(n, records)) + " and leaves " +
                                std::to_string(records > n ? records - n : 0) + " after them as they are");
    } else {
      report.Line("output", output + ": holds " + std::to_string(records) + " records");
    }
  } catch (const ErrorStop& stop) {
    failure = stop.number();
  }
  const int closed = StopOf([] { CloseAllChannels(); });
  // Closing can meet a stop as well, but an earlier failure is the cause worth telling and is
  // kept.
  if (failure == 0) failure = closed;
  hostio::SetReadOnly(false);
  CheckOutcome outcome;
  outcome.text = std::string("state: ") + (report.stops ? "a run would stop" : "a run would complete") +
                 "\n" + report.text;
  outcome.status = report.stops ? kCheckStops : kCheckClean;
  if (failure != 0) {
    outcome.text += std::string("check: could not read the files: ") + ErrorMessage(failure) + "\n";
    // Takes the place of the status set above, even when a stop was found; the findings made up to
    // the failure stay in the text.
    outcome.status = kCheckUnreadable;
  }
  return outcome;
}

}  // namespace corvane::corvtext
