/*
 * Pins the exact text of the report and of the number, count and range helpers, down to commas and
 * line ends.
 */
#include "common/findings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvane {
namespace {

TEST(Findings, NumbersCarryThousandsSeparators) {
  // The smallest 64-bit value has no positive counterpart, so negating it before grouping its
  // digits would overflow.
  const struct {
    std::int64_t number;
    const char* shown;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {2426, "2,426"},
      {1025095, "1,025,095"},
      {-1025095, "-1,025,095"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Grouped(c.number), c.shown);
  EXPECT_EQ(Counted(1, "entry", "entries"), "1 entry");
  EXPECT_EQ(Counted(2427, "entry", "entries"), "2,427 entries");
  // Zero takes the plural; with no plural given, an s is added to the noun.
  EXPECT_EQ(Counted(0, "line"), "0 lines");
}

TEST(Findings, ARangeOfNoRecordSaysSo) {
  // A last record below the first means an empty range.
  EXPECT_EQ(RecordRange(1, 0), "no record");
  EXPECT_EQ(RecordRange(1, 1), "record 1");
  EXPECT_EQ(RecordRange(1, 100000), "records 1 to 100,000");
}

TEST(Findings, TheReportOpensAndEndsWithTheVerdict) {
  CheckFindings findings;
  findings.verdict = "a run would stop in the configs stage: \"File not found\"";
  // Filled by position: swapping two string fields of Finding would still compile but put the
  // texts in the wrong places.
  findings.findings.push_back({"configs", Finding::Severity::kStop, "NODE9.CFG", "File not found",
                               "there is no NODE9.CFG here", "check the name (ls)"});
  EXPECT_EQ(ReportText(findings),
            "a run would stop in the configs stage: \"File not found\"\n"
            "configs: stop: NODE9.CFG: \"File not found\"; there is no NODE9.CFG here. Fix: check the name (ls)\n"
            "a run would stop in the configs stage: \"File not found\"\n");
  // With no findings between them, the opening and closing verdicts become a single line.
  findings.findings.clear();
  findings.verdict = "upgraded, complete: the files are what a complete run makes";
  EXPECT_EQ(ReportText(findings), findings.verdict + "\n");
}

}  // namespace
}  // namespace corvane
