// ACCTCONV, the Corvane 3.3 to 4.0 conversion program: numbers the members,
// rebuilds the quick indexes, then upgrades the script file and the
// configuration files. The stages run once each, in this order.
#include <unistd.h>

#include "acctconv/check.h"
#include "acctconv/stages.h"
#include "common/console/stream.h"
#include "common/check_json.h"
#include "common/entry.h"
#include "common/findings.h"

namespace corvane::acctconv {
namespace {

// --check [CONFIG ...]: the report (or with --json its JSON document) on
// standard output, the verdict in the exit status.
int Check(const Options& options) {
  const CheckFindings findings = CheckInstallation(options.operands, options.answersFd, options.backup);
  const std::string text = options.json ? FindingsJson("acctconv", findings) : ReportText(findings);
  return WriteAll(STDOUT_FILENO, text) == 0 ? findings.status : kCheckUnreadable;
}

}  // namespace
}  // namespace corvane::acctconv

int main(int argc, char* argv[]) {
  const corvane::ProgramText program{
      "acctconv", "ACCTCONV",
      "The Corvane 3.3 to 4.0 conversion program: gives every member in\n"
      "MAILLIST.DAT an account number, rebuilds the quick indexes MAILNDX.A to\n"
      "MAILNDX.Z and, on request, upgrades SCRIPTS.DAT and the configuration\n"
      "files it is given, keeping the old ones as .BAK files.\n",
      {"[CONFIG ...]", 0, static_cast<std::size_t>(-1), true, true},
      "  --check [CONFIG ...]\n"
      "             run the upgrade without changing a file, naming these\n"
      "             configuration files, and tell how it ends: status 0 a run\n"
      "             would complete, 1 it would stop or harm data, the upgrade is\n"
      "             partly done or there is nothing to upgrade, 3 it is complete,\n"
      "             255 the check could not read the files\n"};
  return corvane::RunProgram(program, argc, argv, [](const corvane::Options&) { corvane::acctconv::RunUpgrade(); },
                             corvane::acctconv::Check);
}
