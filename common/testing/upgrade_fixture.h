// Test support for the acctconv test suite: runs the real program in a
// scratch directory with its answers on redirected standard input, and the
// script and configuration files that several of its tests share.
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

// SCRIPTS.DAT of one script in the old layout, and as the upgrade writes it
// with the answers 10, 20, 30 and 40.
inline constexpr const char* kOldScripts = "Welcome,1,2,3,4,5,x,y\r\n";
inline constexpr const char* kNewScripts = "Welcome,1,2,3,4,5,10,20,30,40,x,y\r\n";

// A display path of the script menu, the answer that goes into each
// configuration file.
inline constexpr const char* kDisplay = "C:\\BBS\\SCRIPTQ";

// Lines first to last of a configuration file, each ended by CR LF.
inline std::string Lines(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) text += "config line " + std::to_string(n) + "\r\n";
  return text;
}

using corvane::testing::RunResult;

inline RunResult RunUpgrade(const corvane::testing::ScratchDir& dir, std::string_view input) {
  return corvane::testing::RunExecutable(corvane::testing::ProgramPath("acctconv"), dir.path(), input);
}

}  // namespace corvane::acctconv::testing
