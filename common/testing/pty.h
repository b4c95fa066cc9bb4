// A pseudo-terminal pair for in-process tests of the terminal backends: the
// code under test gets the terminal side, the test plays the terminal on the
// other side.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvane::testing {

class Pty {
 public:
  Pty();  // 80x25
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int terminal() const { return slave_; }  // what the program uses
  int master() const { return master_; }

  // Bytes typed at the terminal.
  void Type(std::string_view bytes) const;
  // Everything the program wrote so far, waiting until `until` appears in it
  // or the deadline passes.
  std::string ReadOutput(std::string_view until = {},
                         std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace corvane::testing
