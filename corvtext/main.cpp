// Entry of corvtext: the conversion of one text file on the console, or
// its check.
#include <unistd.h>

#include <string>

#include "common/console/stream.h"
#include "common/check_json.h"
#include "common/entry.h"
#include "common/findings.h"
#include "corvtext/check.h"
#include "corvtext/corvtext.h"

namespace {

// --check TEXTFILE EXT: the report (or with --json its JSON document) on
// standard output, the verdict in the exit status.
// With --answers the answers name the files, and there are no operands.
int Check(const corvane::Options& options) {
  const bool named = options.operands.size() == 2;
  const corvane::CheckFindings findings = corvane::corvtext::CheckConversion(
      named ? options.operands[0] : "", named ? options.operands[1] : "", options.answersFd, options.backup);
  const std::string text =
      options.json ? corvane::FindingsJson("corvtext", findings) : corvane::ReportText(findings);
  return corvane::WriteAll(STDOUT_FILENO, text) == 0 ? findings.status : corvane::kCheckUnreadable;
}

}  // namespace

int main(int argc, char* argv[]) {
  const corvane::ProgramText program{
      "corvtext", "CORVTEXT",
      "Converts a text file into the door-ready file CORVTEXT.<ext>, one 80-byte\n"
      "record per line; it asks for the text file and the extension.\n",
      {"TEXTFILE EXT", 2, 2, true},
      "  --check TEXTFILE EXT\n"
      "             run the conversion of TEXTFILE with the extension EXT without\n"
      "             changing a file, and tell how it ends: status 0 a run would\n"
      "             complete, 1 it would stop, 255 the check could not read\n"};
  return corvane::RunProgram(program, argc, argv, corvane::corvtext::ConvertOneFile, Check);
}
