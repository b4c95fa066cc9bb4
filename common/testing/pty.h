// A pseudo-terminal pair for in-process tests of the terminal backends: the
// code under test gets the terminal side, the test plays the terminal on the
// other side.
#pragma once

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
  // Everything the program wrote so far and nothing later: a mark is
  // written behind it and the output read up to the mark.
  std::string Output();


 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace corvane::testing
