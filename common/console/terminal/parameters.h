// A terminal's terminfo entry and terminfo's language: capabilities with
// parameters expanded, and delays sent, as terminfo itself does.
#pragma once

#include <memory>
#include <span>
#include <string>

struct term;  // terminfo's TERMINAL

namespace corvane::terminal {

// A terminal's terminfo entry, loaded once: what its capabilities are read
// from and what expands them.
class Terminfo {
 public:
  // The entry of the terminal named `name` (null: $TERM), `fd` being the
  // terminal, whose line speed its delays are sent for; null when terminfo
  // does not know it. A hardcopy terminal's entry, which curses refuses,
  // is loaded: it tells that there is no cursor to address.
  static std::shared_ptr<const Terminfo> Load(const char* name, int fd);
  ~Terminfo();
  Terminfo(const Terminfo&) = delete;
  Terminfo& operator=(const Terminfo&) = delete;

  // A string capability as the entry holds it; null where it has none.
  const char* String(const char* name) const;

 private:
  explicit Terminfo(::term* entry) : entry_(entry) {}
  friend std::string Pad(const Terminfo*, const std::string&, int);
  friend std::string ExpandParameters(const Terminfo*, const std::string&, std::span<const int>, int);
  ::term* entry_;
};

// The bytes the terminal takes for `capability`: its delays sent as terminfo
// sends them on the terminal's line, `affected` lines for a delay per line;
// as it is without an entry.
std::string Pad(const Terminfo* terminfo, const std::string& capability, int affected = 1);
// A capability with parameters (numbers) expanded as terminfo expands it,
// then its delays as Pad sends them.
std::string ExpandParameters(const Terminfo* terminfo, const std::string& capability,
                             std::span<const int> parameters, int affected = 1);

}  // namespace corvane::terminal
