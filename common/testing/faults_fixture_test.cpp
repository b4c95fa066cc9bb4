// A complete run of each program leaves exactly what its fixture expects,
// and the fixtures' checks catch what they are for.
#include "common/testing/faults_fixture.h"

#include <gtest/gtest.h>

#include "common/testing/run.h"
#include "common/testing/scratch.h"

namespace corvane::faults {
namespace {

// Each fixture, run to its end: exactly the files it expects, and its own
// check finds nothing wrong with them (nor with the files before the run,
// which any run may leave as they are).
TEST(Fixtures, ACompleteRunLeavesWhatTheFixtureExpects) {
  for (const Scenario& scenario : {CorvtextScenario(), AcctconvScenario()}) {
    SCOPED_TRACE(scenario.program);
    EXPECT_TRUE(scenario.check(scenario.before, scenario.before).empty());
    EXPECT_TRUE(scenario.check(scenario.before, scenario.after).empty());
    corvane::testing::ScratchDir directory;
    WriteFiles(directory.path(), scenario.before);
    corvane::testing::ProgramRun run;
    run.program = scenario.program;
    run.directory = directory.path();
    run.input = scenario.answers;
    corvane::testing::RunOne(run);
    EXPECT_EQ(run.status, 0) << run.output;
    const Files left = ReadFiles(directory.path());
    for (const auto& [name, bytes] : scenario.after) {
      EXPECT_EQ(left.count(name) ? left.at(name) : "(missing)", bytes) << name;
    }
    EXPECT_EQ(left.size(), scenario.after.size());
  }
}

// The checks catch what they are for: a lost file, a record neither old nor
// new, ACCOUNT.NUM written early, an index entry lost, a rewritten file whose
// content is nowhere.
TEST(Fixtures, TheChecksFindLostContent) {
  const Scenario corvtext = CorvtextScenario();
  Files damaged = corvtext.after;
  damaged["CORVTEXT.DOC"][85] = 'X';
  EXPECT_FALSE(corvtext.check(corvtext.before, damaged).empty());
  damaged = corvtext.before;
  damaged["CORVTEXT.DOC"].replace(80, 80, corvtext.after.at("CORVTEXT.DOC").substr(80, 80));
  EXPECT_FALSE(corvtext.check(corvtext.before, damaged).empty()) << "record 2 new before record 1";

  const Scenario acctconv = AcctconvScenario();
  const Files& before = acctconv.before;
  auto with = [&](const Files& base, const std::string& name, std::optional<std::string> bytes) {
    Files files = base;
    if (bytes) files[name] = *bytes; else files.erase(name);
    return files;
  };
  EXPECT_FALSE(acctconv.check(before, with(before, "ACCOUNT.NUM", " 5 \r\n")).empty());
  EXPECT_FALSE(acctconv.check(before, with(acctconv.after, "MAILNDX.C",
                                           acctconv.after.at("MAILNDX.C").substr(27))).empty());
  EXPECT_FALSE(acctconv.check(before, with(before, "SCRIPTS.DAT", std::nullopt)).empty());
  EXPECT_FALSE(acctconv.check(before, with(acctconv.after, "NODE2.BAK", "")).empty());
  EXPECT_FALSE(acctconv.check(before, with(before, "MAILLIST.DAT",
                                           before.at("MAILLIST.DAT").substr(0, 800))).empty());
}

}  // namespace
}  // namespace corvane::faults
