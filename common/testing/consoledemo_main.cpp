// A test program that drives the console operations in a real terminal (or
// redirected), so that the console can be tried before the programs that
// use it. The first argument picks what it does:
//   ask      lines, each shown back in brackets, until an empty one; a
//            normal end
//   error    an error stop ("File not found")
//   window   30 lines in a window of rows 8 to 17, then a line
//   glyphs   PC bytes above 0x7F, then a line
//   lines N  N lines through a scrolling window, then a normal end
//   long     a line asked with a prompt of 61 columns, then a line
//   progress a line asked, ten progress lines a refresh apart, a line asked
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "common/console/console.h"
#include "common/entry.h"
#include "common/base/errors.h"

namespace corvane {
namespace {

void Ask() {
  for (;;) {
    const std::string line = AskLine("Line: ");
    if (line.empty()) EndProgram();
    PrintLine("[" + line + "]");
  }
}

void Error() {
  PrintLine("Opening a file that is not there");
  StopWithError(kFileNotFound);
}

void Window() {
  SetTextWindow(8, 17);
  for (int i = 1; i <= 30; ++i) PrintLine("Window line " + std::to_string(i));
  const std::string line = AskLine("Done? ");
  PrintLine("[" + line + "]");
}

void Long() {
  const std::string line = AskLine("What is the next configuration file to update (Enter=quit)? ");
  PrintLine("[" + line + "]");
}

void Progress() {
  AskLine("Line: ");
  for (int record = 1; record <= 10; ++record) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    PrintLine("Writing Record #" + std::to_string(record));
  }
  AskLine("Done? ");
}

void Glyphs() {
  PrintLine("Caf\x82 \xB3\xC4\xDA \xE0\xE1 \x01");
  const std::string line = AskLine("Type: ");
  std::string shown = "[";
  for (unsigned char c : line) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    shown += kHex[c >> 4];
    shown += kHex[c & 15];
    shown += ' ';
  }
  PrintLine(shown + "]");
}

void Lines(int count) {
  ClearScreen();
  PrintLine("Printing " + std::to_string(count) + " lines");
  SetTextWindow(3, 22);
  for (int i = 1; i <= count; ++i) PrintLine("Record " + std::to_string(i) + " of the progress window");
  ResetTextWindow();
  LocateCursor(24, 1);
  PrintLine("Done....");
}

}  // namespace

}  // namespace corvane

int main(int argc, char** argv) {
  using namespace corvane;
  const std::string_view mode = argc > 1 ? argv[1] : "ask";
  std::function<void()> body;
  if (mode == "ask") body = Ask;
  if (mode == "error") body = Error;
  if (mode == "window") body = Window;
  if (mode == "glyphs") body = Glyphs;
  if (mode == "long") body = Long;
  if (mode == "progress") body = Progress;
  if (mode == "lines") {
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    body = [count] { Lines(count); };
  }
  if (!body) return 2;
  return RunProgram("CONSDEMO", body);
}
