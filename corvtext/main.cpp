// Entry of corvtext: the conversion of one text file on the console, or
// its check.
#include <unistd.h>

#include "common/check_json.h"
#include "common/console/console.h"
#include "common/console/stream.h"
#include "common/entry.h"
#include "corvtext/check.h"
#include "corvtext/corvtext.h"

namespace {

// --check TEXTFILE EXT: the report (or with --json its JSON document) on
// standard output, the verdict in the exit status.
int Check(const corvane::Options& options) {
  const corvane::corvtext::CheckOutcome outcome =
      corvane::corvtext::CheckConversion(options.operands[0], options.operands[1]);
  const std::string text =
      options.json ? corvane::FindingsJson("corvtext", corvane::FindingsFromReport(outcome.text, outcome.status))
                   : outcome.text;
  return corvane::WriteAll(STDOUT_FILENO, text) == 0 ? outcome.status : corvane::corvtext::kCheckUnreadable;
}

}  // namespace

int main(int argc, char* argv[]) {
  const corvane::ProgramText program{
      "corvtext", "CORVTEXT",
      "Converts a text file into the door-ready file CORVTEXT.<ext>, one 80-byte\n"
      "record per line; it asks for the text file and the extension.\n",
      {"TEXTFILE EXT", 2, 2},
      "  --check TEXTFILE EXT\n"
      "             tell what converting TEXTFILE with the extension EXT would\n"
      "             write and where it would stop, without changing a file:\n"
      "             status 0 a run would complete, 1 it would stop, 255 unreadable\n"};
  return corvane::RunProgram(program, argc, argv, corvane::corvtext::ConvertOneFile, Check);
}
