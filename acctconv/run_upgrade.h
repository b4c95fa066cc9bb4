// Test support for the acctconv test suite: runs the real program in a
// scratch directory with its answers on redirected standard input.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/testing/run.h"
#include "common/testing/scratch.h"

namespace corvane::acctconv::testing {

// One answer per line, each ended by LF.
inline std::string Answers(std::initializer_list<std::string_view> lines) {
  std::string input;
  for (std::string_view line : lines) input.append(line).append("\n");
  return input;
}

using corvane::testing::RunResult;

inline RunResult RunUpgrade(const corvane::testing::ScratchDir& dir, std::string_view input) {
  return corvane::testing::RunExecutable(corvane::testing::ProgramPath("acctconv"), dir.path(), input);
}

}  // namespace corvane::acctconv::testing
