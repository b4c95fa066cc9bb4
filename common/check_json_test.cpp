// The JSON form of a check's findings, read back with a JSON parser: every
// key in its place, texts in UTF-8 from the PC code page, quotes, back
// slashes and control bytes escaped. The programs' own documents, parsed by
// python3, are in faults/unattended_test.cpp.
#include "common/check_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace corvane {
namespace {

using json = nlohmann::ordered_json;  // keeps the keys in the order read

TEST(FindingsJson, ReadsBackWithEveryKeyAndTextInUtf8) {
  CheckFindings findings;
  findings.state = CheckState::kStops;
  findings.status = kCheckTrouble;
  findings.verdict = "a run would stop: \"CAF\x82.CFG\"";
  findings.answers = {"", "CV", "y", "a,\"b\"\\c\td", "\xB3\xFF\x01"};
  findings.findings = {
      {"configs", Finding::Severity::kStop, "CAF\x82.CFG", "File not found", "no such file", "ls"},
      {"scripts", Finding::Severity::kDamage, "SCRIPTS.DAT", "line\r\nend", "", ""},
      {"", Finding::Severity::kWarning, "", "", "", ""},
      {"host", Finding::Severity::kNote, "", "free", "", ""},
  };
  const std::string text = FindingsJson("acctconv", findings);
  ASSERT_EQ(text.back(), '\n');
  const json document = json::parse(text);  // throws on anything but one valid document

  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"program", "state", "status", "verdict", "answers", "findings"}));
  EXPECT_EQ(document["program"], "acctconv");
  EXPECT_EQ(document["state"], "stops");
  EXPECT_EQ(document["status"], 1);
  EXPECT_EQ(document["verdict"], "a run would stop: \"CAF\xC3\xA9.CFG\"");
  EXPECT_EQ(document["answers"],
            json::array({"", "CV", "y", "a,\"b\"\\c\td", "\xE2\x94\x82\xC2\xA0\x01"}));  // │, no-break space
  ASSERT_EQ(document["findings"].size(), 4u);
  const json& stop = document["findings"][0];
  EXPECT_EQ(stop, json::parse(R"({"stage": "configs", "severity": "stop", "file": "CAFé.CFG",
                                  "message": "File not found", "why": "no such file", "fix": "ls"})"));
  EXPECT_EQ(document["findings"][1]["message"], "line\r\nend");
  EXPECT_EQ(document["findings"][1]["severity"], "damage");
  EXPECT_EQ(document["findings"][2]["severity"], "warning");
  EXPECT_EQ(document["findings"][2]["file"], "");
  EXPECT_EQ(document["findings"][3]["severity"], "note");
}

TEST(FindingsJson, StatesHaveTheirDocumentedWords) {
  const struct {
    CheckState state;
    const char* word;
  } cases[] = {
      {CheckState::kReady, "ready"},       {CheckState::kStops, "stops"},     {CheckState::kDamage, "damage"},
      {CheckState::kPartly, "partly"},     {CheckState::kComplete, "complete"}, {CheckState::kNothing, "nothing"},
      {CheckState::kUnreadable, "unreadable"},
  };
  for (const auto& c : cases) {
    CheckFindings findings;
    findings.state = c.state;
    EXPECT_EQ(json::parse(FindingsJson("corvtext", findings))["state"], c.word);
  }
}

}  // namespace
}  // namespace corvane
