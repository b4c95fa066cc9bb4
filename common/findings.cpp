/*
 * Turns check results, counts and record numbers into plain English text. ReportText assembles a
 * whole report and takes its severity words from SeverityName, while Counted and RecordRange both
 * get their digits from Grouped. The functions share no state, so they can be called in any order.
 */
#include "common/findings.h"

namespace corvane {

const char* StateName(CheckState state) {
  switch (state) {
    case CheckState::kReady:
      return "ready";
    case CheckState::kStops:
      return "stops";
    case CheckState::kDamage:
      return "damage";
    case CheckState::kPartly:
      return "partly upgraded";
    case CheckState::kComplete:
      return "complete";
    case CheckState::kNothing:
      return "nothing to upgrade";
    case CheckState::kUnreadable:
      return "unreadable";
  }
  // Reached only for a value outside the cases above, which gives an empty name.
  return "";
}

const char* SeverityName(Finding::Severity severity) {
  switch (severity) {
    case Finding::Severity::kNote:
      return "note";
    case Finding::Severity::kWarning:
      return "warning";
    case Finding::Severity::kDamage:
      return "damage";
    case Finding::Severity::kStop:
      return "stop";
  }
  return "";
}

std::string ReportText(const CheckFindings& findings) {
  std::string text = findings.verdict + "\n";
  for (const Finding& f : findings.findings) {
    // Empty parts vanish along with their separators; a stop with every part set reads: stage:
    // stop: file: "message"; why. Fix: fix.
    std::string line = f.stage.empty() ? std::string() : f.stage + ": ";
    if (f.severity != Finding::Severity::kNote) line += std::string(SeverityName(f.severity)) + ": ";
    if (!f.file.empty()) line += f.file + ": ";
    line += f.severity == Finding::Severity::kStop ? "\"" + f.message + "\"" : f.message;
    if (!f.why.empty()) line += "; " + f.why;
    if (!f.fix.empty()) line += ". Fix: " + f.fix;
    text += line + "\n";
  }
  // The verdict closes the report as well as opening it, but without findings it stands once.
  if (!findings.findings.empty()) text += findings.verdict + "\n";
  return text;
}

std::string Grouped(std::int64_t number) {
  const bool negative = number < 0;
  // The magnitude as unsigned, so that the most negative number has one.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  std::string digits = std::to_string(magnitude);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 gets one at i = 1 (six
    // left) and i = 4 (three left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return negative ? "-" + grouped : grouped;
}

std::string Counted(std::int64_t count, std::string_view noun, std::string_view plural) {
  // Only exactly 1 is singular; 0 and negative counts take the plural, which is the noun plus "s"
  // when none is given.
  if (count == 1) return "1 " + std::string(noun);
  return Grouped(count) + " " + (plural.empty() ? std::string(noun) + "s" : std::string(plural));
}

std::string RecordRange(std::int64_t first, std::int64_t last) {
  // Both ends are inclusive, so a last below the first, such as 1 to 0, means an empty range.
  if (last < first) return "no record";
  if (last == first) return "record " + Grouped(first);
  return "records " + Grouped(first) + " to " + Grouped(last);
}

}  // namespace corvane
