#include "common/check_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "common/base/cp437.h"

namespace corvane {
namespace {

// The words of the document, apart from the report's own names, so that a
// change of wording in the report cannot change what a script reads.
const char* StateWord(CheckState state) {
  switch (state) {
    case CheckState::kReady:
      return "ready";
    case CheckState::kStops:
      return "stops";
    case CheckState::kDamage:
      return "damage";
    case CheckState::kPartly:
      return "partly";
    case CheckState::kComplete:
      return "complete";
    case CheckState::kNothing:
      return "nothing";
    case CheckState::kUnreadable:
      return "unreadable";
  }
  return "unreadable";
}

const char* SeverityWord(Finding::Severity severity) {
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
  return "note";
}

}  // namespace

std::string PcToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      AppendUtf8(text, Cp437ToUnicode(byte));
    }
  }
  return text;
}

CheckFindings FindingsFromReport(std::string_view text, int status) {
  CheckFindings findings;
  findings.status = status;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (!lines.empty()) findings.verdict = std::string(lines.front());
  const auto has = [&](std::string_view part) { return findings.verdict.find(part) != std::string::npos; };
  findings.state = status == kCheckReady      ? CheckState::kReady
                   : status == kCheckComplete ? CheckState::kComplete
                   : status != kCheckTrouble  ? CheckState::kUnreadable
                   : has("partly")            ? CheckState::kPartly
                   : has("stop")              ? CheckState::kStops
                                              : CheckState::kDamage;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    Finding finding;
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos) {
      finding.stage = std::string(line.substr(0, colon));
      line.remove_prefix(colon + 2);
    }
    const auto starts = [&](std::string_view tag) {
      if (line.substr(0, tag.size()) != tag) return false;
      line.remove_prefix(tag.size());
      return true;
    };
    if (starts("STOP ")) {
      finding.severity = Finding::Severity::kStop;
      const std::size_t quote = line.find(": \"");
      const std::size_t close = quote == std::string_view::npos ? quote : line.find("\": ", quote + 3);
      const std::size_t fix = line.rfind(". Fix: ");
      if (close != std::string_view::npos) {
        finding.file = std::string(line.substr(0, line.find(" (") < quote ? line.find(" (") : quote));
        finding.message = std::string(line.substr(quote + 3, close - quote - 3));
        const std::size_t whyAt = close + 3;
        finding.why = std::string(line.substr(whyAt, fix != std::string_view::npos && fix > whyAt ? fix - whyAt
                                                                                                  : std::string_view::npos));
        if (fix != std::string_view::npos && fix > whyAt) finding.fix = std::string(line.substr(fix + 7));
        findings.findings.push_back(std::move(finding));
        continue;
      }
    } else if (starts("DAMAGE: ")) {
      finding.severity = Finding::Severity::kDamage;
    } else if (starts("warning: ")) {
      finding.severity = Finding::Severity::kWarning;
    }
    finding.message = std::string(line);
    findings.findings.push_back(std::move(finding));
  }
  return findings;
}

std::string FindingsJson(std::string_view program, const CheckFindings& findings) {
  // ordered_json keeps the keys in the order written, the order documented.
  nlohmann::ordered_json document;
  document["program"] = std::string(program);
  document["state"] = StateWord(findings.state);
  document["status"] = findings.status;
  document["verdict"] = PcToUtf8(findings.verdict);
  document["answers"] = nlohmann::ordered_json::array();
  for (const std::string& answer : findings.answers) document["answers"].push_back(PcToUtf8(answer));
  document["findings"] = nlohmann::ordered_json::array();
  for (const Finding& finding : findings.findings) {
    nlohmann::ordered_json item;
    item["stage"] = PcToUtf8(finding.stage);
    item["severity"] = SeverityWord(finding.severity);
    item["file"] = PcToUtf8(finding.file);
    item["message"] = PcToUtf8(finding.message);
    item["why"] = PcToUtf8(finding.why);
    item["fix"] = PcToUtf8(finding.fix);
    document["findings"].push_back(std::move(item));
  }
  return document.dump(2) + "\n";
}

}  // namespace corvane
