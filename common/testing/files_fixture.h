// Test support for the file layer's tests: a scratch directory as the
// current directory, the error a call stops with, a child process that runs
// a call (unprivileged if asked), another process that holds a lock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/files/files.h"
#include "common/files/hostio.h"
#include "common/testing/locks.h"
#include "common/testing/scratch.h"
#include "common/testing/stops.h"

namespace corvane::files_test {

namespace fs = std::filesystem;

using corvane::testing::ErrorOf;
using corvane::testing::LockInOtherProcess;
using corvane::testing::OtherProcessCanLock;

inline std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string Text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs `call` in a child process and gives the error number it stopped with
// (0 when it ran through, minus the signal when one ended it); see InChild.
inline int ErrorInChild(const std::function<void()>& call, bool unprivileged = false) {
  const testing::ChildEnd end = testing::InChild([&] { return ErrorOf(call); }, unprivileged);
  return end.signal == 0 ? end.status : -end.signal;
}

// Every test runs in its own scratch directory, which is the current
// directory, on a fresh file layer, and leaves no channel open and no fault
// planned.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(scratch_.path());
  }
  void TearDown() override {
    hostio::ClearFaults();
    ErrorOf([] { CloseAllChannels(); });
    fs::current_path(previous_);
  }

  // For tests whose child runs as nobody.
  void OpenScratchToEveryone() { fs::permissions(scratch_.path(), fs::perms::all); }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::perms Mode(const std::string& hostName) const {
    return fs::status(scratch_ / hostName).permissions();
  }

  const FileLayerScope files_;
  testing::ScratchDir scratch_;
  fs::path previous_;
};

}  // namespace corvane::files_test
