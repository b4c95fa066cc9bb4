// Entry of corvtext: the conversion of one text file on the console.
#include "common/console/console.h"
#include "common/entry.h"
#include "corvtext/corvtext.h"

int main(int argc, char* argv[]) {
  const corvane::ProgramText program{
      "corvtext", "CORVTEXT",
      "Converts a text file into the door-ready file CORVTEXT.<ext>, one 80-byte\n"
      "record per line; it asks for the text file and the extension.\n"};
  return corvane::RunProgram(program, argc, argv, corvane::corvtext::ConvertOneFile);
}
