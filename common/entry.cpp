// The programs' entry on the real console. Kept apart from console.cpp so
// that tests which inject their own backends do not pull in the terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "common/entry.h"

#include "common/console/console.h"
#include "common/console/signals.h"
#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/files/files.h"
#include "common/files/hostio.h"

#ifndef CORVANE_VERSION
#error "the build gives CORVANE_VERSION, the project's version"
#endif

namespace corvane {
namespace {

// Exit statuses of the runs that never reach the console.
constexpr int kUsageError = 2;
constexpr int kCannotWrite = 1;    // --help or --version found no standard output
constexpr int kCannotStart = 255;  // a closed standard descriptor could not be filled

// A program started with descriptor 0, 1 or 2 closed would hand that number
// to the first file it opens, and then print its transcript into that file
// or read its answers from it. Each closed one is opened on /dev/null
// instead: reading gives end of input, writing goes nowhere. Gives the
// errno of a failed open, 0 when all three are open.
int FillClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one just found closed.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) return errno;
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return errno;
    }
  }
  return 0;
}

// An argument as the usage error shows it: bytes that a terminal would take
// as controls (an escape sequence, say) are written as \xHH.
std::string Shown(std::string_view argument) {
  std::string shown;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

int WriteText(const ProgramText& program, int fd, const std::string& text, int status) {
  const int error = WriteAll(fd, text);
  if (error == 0) return status;
  if (fd == STDOUT_FILENO) {
    const std::string message = std::string(program.name) + ": cannot write to standard output: " +
                                std::strerror(error) + "\n";
    WriteAll(STDERR_FILENO, message);
  }
  return fd == STDOUT_FILENO ? kCannotWrite : status;
}

std::string Usage(const ProgramText& program) {
  const std::string name(program.name);
  std::string text = "Usage: " + name + " [--help | --version";
  if (!program.check.shown.empty()) text += std::string(" | --check ") + std::string(program.check.shown);
  text += "]\n";
  text += program.purpose;
  text +=
      "Run it in the directory that holds the door's data files. It asks its\n"
      "questions on the terminal; when standard input is not a terminal, it reads\n"
      "the answers from there, one line each.\n"
      "\n"
      "  --help     show this text and exit\n"
      "  --version  show the program's name and version and exit\n";
  text += program.checkPurpose;
  text += "\nThe manual: man " + name + "\n";
  return text;
}

// The options that a command line may give, each with the mode it asks for.
struct OptionWord {
  std::string_view word;
  Mode mode;
};
constexpr OptionWord kOptionWords[] = {
    {"--help", Mode::kHelp},
    {"--version", Mode::kVersion},
};

const OptionWord* FindOption(std::string_view word) {
  for (const OptionWord& option : kOptionWords) {
    if (option.word == word) return &option;
  }
  return nullptr;
}

// --help and --version: the answer on standard output.
int Answer(const ProgramText& program, Mode mode) {
  if (mode == Mode::kHelp) return WriteText(program, STDOUT_FILENO, Usage(program), 0);
  return WriteText(program, STDOUT_FILENO,
                   std::string(program.name) + " (corvane-upgrade-tools) " CORVANE_VERSION "\n", 0);
}

int Run(std::string_view module, const std::function<void()>& body) {
#ifdef CORVANE_FAULT_INJECTION
  // Only the sweep's build: the fault plan comes from the environment.
  hostio::ConfigureFaultsFromEnvironment();
#endif
  const bool inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
  const bool outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  // The terminal's display and keyboard share its session.
  std::shared_ptr<terminal::Session> session;
  if (inputIsTerminal || outputIsTerminal) session = OpenTerminalSession(STDOUT_FILENO, STDIN_FILENO);
  // A terminal that cannot place its cursor gets plain lines.
  const bool plainLines = outputIsTerminal && !TerminalCanAddress(*session);
  // Keys typed at a terminal that shows no screen of the program's (its
  // output goes elsewhere, or comes as plain lines): the field shows there
  // as it is edited, as the screen would show it, where the terminal shows
  // what is typed at all. Learnt before the keyboard takes the terminal.
  std::unique_ptr<FieldEcho> echo =
      inputIsTerminal && (!outputIsTerminal || plainLines) ? OpenFieldEcho(session) : nullptr;
  InstallStopSignals();
  // The keyboard first: the terminal display asks the terminal where its
  // cursor is, and reads the answer in raw mode. Plain lines are typed in the
  // terminal's own line mode where the program may not show the field.
  const bool lineMode = inputIsTerminal && plainLines && !echo;
  std::unique_ptr<Keyboard> keyboard =
      inputIsTerminal && !lineMode
          ? MakeTerminalKeyboard(session)
          : std::make_unique<StreamKeyboard>(STDIN_FILENO, [session] {
              // A read that Ctrl-Z or SIGTSTP interrupted: the terminal
              // display is handed back before the program stops.
              if (session) StopIfAsked(*session);
              return PendingSignal() != 0;
            });
  std::unique_ptr<Display> display;
  if (!outputIsTerminal) {
    display = std::make_unique<StreamDisplay>(STDOUT_FILENO, StreamDisplay::Answers::kWritten,
                                              std::move(echo));
  } else if (plainLines) {
    display = MakeLineTerminalDisplay(STDOUT_FILENO, *session, std::move(echo), lineMode);
  } else {
    display = MakeTerminalDisplay(session);
  }
  // The run's own file layer, which its ends close.
  const FileLayerScope files;
  RunHooks hooks;
  hooks.closeFiles = [] { CloseAllChannels(); };
  hooks.pendingSignal = [] { return PendingSignal(); };
  hooks.handOverFiles = [] { HandOverPendingOutput(); };
  // Work that shows nothing for a while (the index appends, a slow disk)
  // makes host calls all along: between them a terminal's screen catches
  // up, so it is never far behind the files. A stream has nothing to catch
  // up (it is written at every read and end), and its runs pay nothing.
  if (display->IsTerminal()) hostio::SetBetweenCallsEachTick(CatchUpScreen);
  const RunOutcome outcome =
      RunProgramWith(module, body, std::move(display), std::move(keyboard), hooks);
  hostio::SetBetweenCalls(nullptr);
  if (outcome.signal != 0) EndBySignal(outcome.signal);
  return outcome.status;
}

// Before anything else: a closed standard descriptor, then the run.
int Start(std::string_view name, const std::function<int()>& then) {
  if (const int error = FillClosedStandardDescriptors(); error != 0) {
    const std::string message = std::string(name) +
                                ": cannot open /dev/null for a closed standard descriptor: " +
                                std::strerror(error) + "\n";
    WriteAll(STDERR_FILENO, message);
    return kCannotStart;
  }
  return then();
}

}  // namespace

ParsedArguments ParseArguments(std::string_view name, std::span<const char* const> arguments,
                               const CheckOperands& check) {
  ParsedArguments parsed;
  if (!arguments.empty() && std::string_view(arguments.front()) == "--check") {
    const std::size_t count = arguments.size() - 1;
    if (check.shown.empty() || count < check.least || count > check.most) {
      const std::string command(name);
      parsed.usageError = check.shown.empty()
          ? command + ": unknown argument '--check'; try '" + command + " --help'\n"
          : command + ": --check takes " + std::string(check.shown) + "; try '" + command + " --help'\n";
      return parsed;
    }
    parsed.options.mode = Mode::kCheck;
    for (const char* operand : arguments.subspan(1)) parsed.options.operands.emplace_back(operand);
    return parsed;
  }
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view word(arguments[at]);
    const OptionWord* option = FindOption(word);
    if (option == nullptr) {
      const std::string command(name);
      parsed.usageError =
          command + ": unknown argument '" + Shown(word) + "'; try '" + command + " --help'\n";
      return parsed;
    }
    if (at == 0) parsed.options.mode = option->mode;
  }
  return parsed;
}

int RunProgram(const ProgramText& program, int argc, const char* const* argv,
               const std::function<void(const Options&)>& body,
               const std::function<int(const Options&)>& check) {
  // argv[0] is the program's own name; a start without even that has none.
  const std::span<const char* const> arguments =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  const ParsedArguments parsed =
      ParseArguments(program.name, arguments, check ? program.check : CheckOperands{});
  return Start(program.name, [&] {
    if (!parsed.usageError.empty()) {
      return WriteText(program, STDERR_FILENO, parsed.usageError, kUsageError);
    }
    switch (parsed.options.mode) {
      case Mode::kRun:
        return Run(program.module, [&] { body(parsed.options); });
      case Mode::kCheck: {
        // A file layer of its own, as every run has.
        const FileLayerScope files;
        return check(parsed.options);
      }
      case Mode::kHelp:
      case Mode::kVersion:
        return Answer(program, parsed.options.mode);
    }
    return kUsageError;  // not reached: every mode has its case above
  });
}

int RunProgram(std::string_view module, const std::function<void()>& body) {
  return Start(module, [&] { return Run(module, body); });
}

}  // namespace corvane
