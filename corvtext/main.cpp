// Entry of corvtext: the conversion of one text file on the console.
#include "common/console/console.h"
#include "common/entry.h"
#include "corvtext/corvtext.h"

int main() { return corvane::RunProgram("CORVTEXT", corvane::corvtext::ConvertOneFile); }
