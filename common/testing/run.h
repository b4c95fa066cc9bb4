// Runs a real executable the way a sysop's script would: in a given working
// directory, with given bytes (or /dev/null) on standard input, capturing
// standard output and standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

struct RunResult {
  int status = -1;  // the exit status; -1 when a signal ended the process
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs `program` with `arguments` in `workdir`. `input` is written to its
// standard input, which is then closed; std::nullopt gives it /dev/null.
// A run that has not ended after `limitSeconds` is killed (SIGKILL shows in
// the result), so that a hanging program fails its test instead of stalling
// the suite.
RunResult RunExecutable(const std::filesystem::path& program, const std::filesystem::path& workdir,
                        std::optional<std::string_view> input = std::nullopt,
                        const std::vector<std::string>& arguments = {}, int limitSeconds = 120);

// As RunExecutable, but when the caller is root the program runs as nobody
// (user and group 65534, no supplementary groups), so that permission bits
// refuse what they say. Nothing when root's privileges cannot be dropped (a
// user namespace without that account, say). A caller that is not root runs
// the program as itself.
std::optional<RunResult> RunUnprivileged(const std::filesystem::path& program,
                                         const std::filesystem::path& workdir,
                                         std::optional<std::string_view> input = std::nullopt,
                                         const std::vector<std::string>& arguments = {});

// When the caller is root, gives `path` and everything under it to nobody,
// the account RunUnprivileged runs as; nothing otherwise.
void GiveToUnprivileged(const std::filesystem::path& path);

// The built executable `name` (acctconv, corvtext) in the directory named by
// CORVANE_BIN_DIR.
std::filesystem::path ProgramPath(std::string_view name);

}  // namespace corvane::testing
