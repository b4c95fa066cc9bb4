// The terminal backends: the screen model shown on a real terminal through
// its terminfo capabilities, and keys read from it in raw mode. A display
// and a keyboard on the same terminal share its session.
#pragma once

#include <chrono>
#include <memory>

#include "common/console/backend.h"

namespace corvane {

namespace terminal {
class Session;
}
class FieldEcho;

// The session of the terminal that the display draws on (`output`, standard
// output) and whose keys are read from `input` (standard input), with the
// terminal's capabilities read from terminfo for $TERM, once, here.
std::shared_ptr<terminal::Session> OpenTerminalSession(int output, int input);
// Whether the session's terminal can place its cursor. One that cannot
// (TERM=dumb, say) gets the screen's text as plain lines, as a redirected
// run does, and its answers are read in the terminal's own line mode.
bool TerminalCanAddress(const terminal::Session& session);
// A wait's turn on the session's terminal: the stop of the program as a
// job, asked for since (Ctrl-Z, SIGTSTP), with the terminal handed back
// first and taken again after; nothing when nothing holds the terminal.
void StopIfAsked(terminal::Session& session);

// A display on the session's terminal. The terminal's answers to what the
// display asks at start are read from the session's input when that is the
// same terminal (keys typed meanwhile go to the keyboard), else from the
// controlling terminal when that is it; otherwise nothing is asked.
std::unique_ptr<Display> MakeTerminalDisplay(std::shared_ptr<terminal::Session> session);
// The same on a clock of the caller's (tests), which the display reads to
// coalesce its refreshes.
using TerminalClock = std::chrono::steady_clock::time_point (*)();
std::unique_ptr<Display> MakeTerminalDisplay(std::shared_ptr<terminal::Session> session,
                                             TerminalClock now);
// A keyboard on the session's input, in raw mode until it is finished or
// destroyed.
std::unique_ptr<Keyboard> MakeTerminalKeyboard(std::shared_ptr<terminal::Session> session);

// The display of a terminal that cannot place its cursor: the printed text
// as the stream display writes it, each byte as the glyph the screen shows
// for it (in UTF-8 where the session's terminal takes it). The answers are
// written as a redirected run writes them, once their line ends; with
// `echo`, the field being edited shows as it is typed. With `lineMode`
// instead, the answers are typed in the terminal's own line mode, which
// shows them and their Enter, so the display writes neither.
std::unique_ptr<Display> MakeLineTerminalDisplay(int fd, const terminal::Session& session,
                                                 std::unique_ptr<FieldEcho> echo, bool lineMode);

// Where a field being edited can be shown while the program's output shows
// no screen on the terminal the keys are typed at (standard output a pipe
// or a file, or plain lines): that terminal, opened for writing, when its
// modes echo what is typed, as a shell leaves them. Nothing where they do
// not: whatever turned the echo off (an editor's shell buffer, which shows
// the typed line itself) shows the field. Asked before the keyboard takes
// the terminal into raw mode. The field goes with the terminal when the
// program stops as a job, and is drawn again when it goes on.
std::unique_ptr<FieldEcho> OpenFieldEcho(const std::shared_ptr<terminal::Session>& session);

}  // namespace corvane
