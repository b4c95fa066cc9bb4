/*
 * Builds the JSON text of a check's findings. FindingsJson fills the document key by key, sending
 * the enums through StateWord and SeverityWord and the PC texts through PcToUtf8, then serializes
 * it in one go. The conversion has to come first, because the JSON library's dump throws on bytes
 * that are not valid UTF-8.
 */
#include "common/check_json.h"

#include <nlohmann/json.hpp>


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
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new state has no word.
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
    // Where char is signed, 0x82 would be negative and pass the ASCII test below, so the
    // comparison needs the unsigned value.
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      AppendUtf8(text, Cp437ToUnicode(byte));
    }
  }
  return text;
}

std::string FindingsJson(std::string_view program, const CheckFindings& findings) {
  // ordered_json keeps the keys in the order written, the order documented.
  nlohmann::ordered_json document;
  // Copied unconverted, so the caller must pass valid UTF-8, such as plain ASCII.
  document["program"] = std::string(program);
  document["state"] = StateWord(findings.state);
  document["status"] = findings.status;
  document["verdict"] = PcToUtf8(findings.verdict);
  // Created before the loop so that a check without answers gives [] instead of null.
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
