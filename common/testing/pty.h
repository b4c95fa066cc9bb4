// A pseudo-terminal pair for in-process tests of the terminal backends: the
// code under test gets the terminal side, the test plays the terminal on the
// other side.
#pragma once

#include <termios.h>

#include <algorithm>
#include <iterator>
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

// The modes of the terminal `fd`, and whether two sets of modes are the same
// (flags and control characters alike).
inline termios ModesOf(int fd) {
  termios modes{};
  ::tcgetattr(fd, &modes);
  return modes;
}

inline bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

}  // namespace corvane::testing
