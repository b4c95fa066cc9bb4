// The programs' entry on the real console. Kept apart from console.cpp so
// that tests which inject their own backends do not pull in the terminal.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "common/entry.h"
#include "common/findings.h"

#include "common/console/console.h"
#include "common/console/signals.h"
#include "common/console/stream.h"
#include "common/console/terminal.h"
#include "common/files/backup.h"
#include "common/files/files.h"
#include "common/files/host_paths.h"
#include "common/files/hostio.h"
#include "common/files/simulation.h"

#ifndef CORVANE_VERSION
#error "the build gives CORVANE_VERSION, the project's version"
#endif

namespace corvane {
namespace {

// The statuses of --checked, from the check's verdicts (findings.h).
constexpr int kCheckedComplete = 0;
constexpr int kCheckedNotComplete = 1;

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
  const bool hasCheck = !program.check.shown.empty();
  const bool checked = program.check.takesAnswers && program.check.tellsComplete;
  std::string text = "Usage: " + name + " [--answers FILE]" + (checked ? " [--checked]" : "") +
                     " [--backup DIR]\n";
  if (hasCheck) {
    text += "       " + name + " --check [--json] [--backup DIR] " + std::string(program.check.shown) + "\n";
    if (program.check.takesAnswers) {
      text += "       " + name + " --check [--json] [--backup DIR] --answers FILE\n";
    }
  }
  text += "       " + name + " --help | --version\n";
  text += program.purpose;
  text +=
      "Run it in the directory that holds the door's data files. It asks its\n"
      "questions on the terminal; when standard input is not a terminal, it reads\n"
      "the answers from there, one line each.\n"
      "\n"
      "  --answers FILE\n"
      "             read the answers from FILE, one a line, as from redirected\n"
      "             standard input; the screen stays on the terminal\n"
      "  --backup DIR\n"
      "             before the first change, copy every file the run changes into\n"
      "             the new directory DIR, and print the command that puts them back;\n"
      "             the check counts the copies against the room on DIR's disk\n";
  if (checked) {
    text +=
        "  --checked  check first with the same answers and change nothing if the\n"
        "             check finds a stop or damage (status 1); check again at the\n"
        "             end: status 0 only when the upgrade is complete\n";
  }
  text += program.checkPurpose;
  if (hasCheck) {
    text += "  --json     with --check: the findings as one JSON document\n";
  }
  text +=
      "  --help     show this text and exit\n"
      "  --version  show the program's name and version and exit\n";
  text += "\nThe manual: man " + name + "\n";
  return text;
}

// The options that a command line may give.
enum class Option { kHelp, kVersion, kCheck, kAnswers, kChecked, kBackup, kJson };
struct OptionWord {
  std::string_view word;
  Option option;
  std::string_view value = "";  // what the option takes after it, as a usage error names it
  bool needsCheck = false;      // only for a program that has a check
  bool takesValue = false;
};
constexpr OptionWord kOptionWords[] = {
    {"--help", Option::kHelp},
    {"--version", Option::kVersion},
    {"--check", Option::kCheck, "", true},
    {"--answers", Option::kAnswers, "a FILE", false, true},
    {"--checked", Option::kChecked, "", true},
    {"--backup", Option::kBackup, "a DIR", false, true},
    {"--json", Option::kJson, "", true},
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

// The answers of --answers FILE, read whole into a private copy that both
// a check and the run after it can read from its start: FILE may be a pipe
// (a shell's <(...)). FILE is opened as the file layer opens its files, a
// link planted by another user refused when run as root. Gives the copy at
// its first byte, or sets `refusal` to why not.
hostio::UniqueFd CopyAnswers(int from, std::string& refusal);

hostio::UniqueFd ReadAnswers(const std::string& path, std::string& refusal) {
  OpenedPath file = OpenHostPath(path, O_RDONLY | O_NONBLOCK);
  if (!file.refusal.empty()) {
    refusal = file.refusal;
    return {};
  }
  // Opened without waiting for a FIFO's writer; read waiting for its bytes.
  ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return CopyAnswers(file.fd.get(), refusal);
}

// The bytes of `from`, to its end, in a private copy at its first byte.
hostio::UniqueFd CopyAnswers(int from, std::string& refusal) {
  hostio::UniqueFd copy(::memfd_create("answers", MFD_CLOEXEC));
  if (!copy.valid()) {
    refusal = std::strerror(errno);
    return {};
  }
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    const ssize_t got = hostio::Read(from, buffer);
    if (got < 0) {
      refusal = std::strerror(errno);
      return {};
    }
    if (got == 0) break;
    if (WriteAll(copy.get(), std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                              static_cast<std::size_t>(got))) != 0) {
      refusal = std::strerror(errno);
      return {};
    }
  }
  if (::lseek(copy.get(), 0, SEEK_SET) != 0) {
    refusal = std::strerror(errno);
    return {};
  }
  return copy;
}

// Why the backup directory `directory` could not be made, or "": the
// backup started in a view of the host, which makes nothing, for a check
// of a run with --backup, so that a DIR that a run refuses is refused
// before the check as the run refuses it.
std::string BackupRefusal(const std::string& directory) {
  const SimulatedLayerScope view;
  std::string refusal = StartBackup(directory);
  EndBackup();
  return refusal;
}

// Back to the first answer, for the next reader of the same answers.
void Rewind(int answersFd) {
  if (answersFd >= 0) ::lseek(answersFd, 0, SEEK_SET);
}

// A check, in a file layer of its own as every run has.
int Check(const std::function<int(const Options&)>& check, const Options& options) {
  const FileLayerScope files;
  return check(options);
}

int Run(std::string_view module, const std::function<void()>& body, int answersFd = -1) {
#ifdef CORVANE_FAULT_INJECTION
  // Only the sweep's build: the fault plan comes from the environment.
  hostio::ConfigureFaultsFromEnvironment();
#endif
  // Answers from --answers come as redirected input does, the screen where
  // standard output is.
  const int input = answersFd >= 0 ? answersFd : STDIN_FILENO;
  const bool inputIsTerminal = answersFd < 0 && ::isatty(STDIN_FILENO) == 1;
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
          : std::make_unique<StreamKeyboard>(input, [session] {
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
  const std::string command(name);
  const bool hasCheck = !check.shown.empty();
  ParsedArguments parsed;
  Options& options = parsed.options;
  std::string error;  // the first fault met, without the pointer at --help
  const auto refuse = [&](std::string fault) {
    if (error.empty()) error = std::move(fault);
  };
  std::vector<std::string_view> given;  // the options given, in order, for the combinations
  bool optionsEnded = false;
  bool help = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view word(arguments[at]);
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      options.operands.emplace_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // An option and, for --answers and --backup, its value: the next word,
    // or what follows "=".
    const std::size_t equals = word.find('=');
    const std::string_view option = word.substr(0, equals);
    const OptionWord* known = FindOption(option);
    if (known == nullptr || (!hasCheck && known->needsCheck) ||
        (known->option == Option::kChecked && !(check.takesAnswers && check.tellsComplete)) ||
        (equals != std::string_view::npos && !known->takesValue)) {
      refuse("unknown argument '" + Shown(word) + "'");
      continue;
    }
    if (known->option == Option::kHelp) {
      help = true;
      continue;
    }
    std::string value;
    if (known->takesValue) {
      if (equals != std::string_view::npos) {
        value = std::string(word.substr(equals + 1));
      } else if (at + 1 < arguments.size() && std::string_view(arguments[at + 1]).substr(0, 2) != "--") {
        value = arguments[++at];
      }
      if (value.empty()) {
        refuse(std::string(option) + " needs " + std::string(known->value));
        continue;
      }
    }
    if (!options.operands.empty()) {
      refuse("option '" + Shown(word) + "' after an operand; options come first, and -- before a name that starts with -");
      continue;
    }
    if (std::find(given.begin(), given.end(), known->word) != given.end()) {
      refuse(std::string(known->word) + " given twice");
      continue;
    }
    given.push_back(known->word);
    switch (known->option) {
      case Option::kHelp:
        break;
      case Option::kVersion:
        options.mode = Mode::kVersion;
        break;
      case Option::kCheck:
        options.mode = Mode::kCheck;
        break;
      case Option::kAnswers:
        options.answers = value;
        break;
      case Option::kChecked:
        options.checked = true;
        break;
      case Option::kBackup:
        options.backup = value;
        break;
      case Option::kJson:
        options.json = true;
        break;
    }
  }
  if (help) {
    parsed.options = Options{};
    parsed.options.mode = Mode::kHelp;
    return parsed;
  }
  // The combinations, once every word is read.
  const auto has = [&](std::string_view word) {
    return std::find(given.begin(), given.end(), word) != given.end();
  };
  if (error.empty() && has("--version") && (given.size() > 1 || !options.operands.empty())) {
    refuse("--version takes no other option");
  }
  if (error.empty() && options.mode == Mode::kCheck) {
    if (has("--checked")) refuse("--check and --checked do not go together");
  }
  if (error.empty() && options.json && options.mode != Mode::kCheck) refuse("--json goes only with --check");
  if (error.empty() && options.mode == Mode::kCheck && has("--answers") && !check.takesAnswers) {
    refuse("this check assumes the answers of a whole run and takes no --answers");
  }
  if (error.empty() && !options.operands.empty() && options.mode != Mode::kCheck) {
    refuse("a run takes no operand ('" + Shown(options.operands.front()) + "'): it asks for its files");
  }
  if (error.empty() && options.mode == Mode::kCheck && has("--answers") && !options.operands.empty()) {
    refuse("with --answers, --check takes no operand ('" + Shown(options.operands.front()) +
           "'): the answers name the files");
  }
  if (error.empty() && options.mode == Mode::kCheck && !has("--answers") &&
      (options.operands.size() < check.least || options.operands.size() > check.most)) {
    refuse("--check takes " + std::string(check.shown));
  }
  if (!error.empty()) parsed.usageError = command + ": " + error + "; try '" + command + " --help'\n";
  return parsed;
}

int RunProgram(const ProgramText& program, int argc, const char* const* argv,
               const std::function<void(const Options&)>& body,
               const std::function<int(const Options&)>& check) {
  // argv[0] is the program's own name; a start without even that has none.
  const std::span<const char* const> arguments =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  ParsedArguments parsed =
      ParseArguments(program.name, arguments, check ? program.check : CheckOperands{});
  return Start(program.name, [&] {
    if (!parsed.usageError.empty()) {
      return WriteText(program, STDERR_FILENO, parsed.usageError, kUsageError);
    }
    Options& options = parsed.options;
    if (options.mode == Mode::kHelp || options.mode == Mode::kVersion) {
      return Answer(program, options.mode);
    }
    // The paths of the command line, before anything of the run: an answers
    // file that cannot be read, or a backup directory that cannot be made,
    // is refused as a usage error is.
    hostio::UniqueFd answers;
    if (!options.answers.empty()) {
      std::string refusal;
      answers = ReadAnswers(options.answers, refusal);
      if (!refusal.empty()) {
        return WriteText(program, STDERR_FILENO,
                         std::string(program.name) + ": --answers " + Shown(options.answers) + ": " +
                             refusal + "\n",
                         kUsageError);
      }
      options.answersFd = answers.get();
    }
    // A check of a run with --backup makes the backup in its view: a DIR
    // the run could not make is refused first, as the run refuses it.
    const auto refuseBackup = [&](const std::string& refusal) {
      return WriteText(program, STDERR_FILENO,
                       std::string(program.name) + ": --backup " + Shown(options.backup) + ": " + refusal + "\n",
                       kUsageError);
    };
    if ((options.mode == Mode::kCheck || options.checked) && !options.backup.empty()) {
      if (const std::string refusal = BackupRefusal(options.backup); !refusal.empty()) return refuseBackup(refusal);
    }
    if (options.mode == Mode::kCheck) return Check(check, options);
    if (options.checked && options.answersFd < 0 && ::isatty(STDIN_FILENO) != 1) {
      // Answers on standard input: read whole first, so that the check and
      // the run take the same lines.
      std::string refusal;
      answers = CopyAnswers(STDIN_FILENO, refusal);
      if (!refusal.empty()) {
        return WriteText(program, STDERR_FILENO,
                         std::string(program.name) + ": standard input: " + refusal + "\n", kUsageError);
      }
      options.answersFd = answers.get();
    }
    // --checked: the check first, with the answers the run will get and
    // the backup it will make; a stop or damage found changes nothing, the
    // backup directory included.
    Options checking = options;
    checking.mode = Mode::kCheck;
    checking.checked = false;
    if (options.checked) {
      const int before = Check(check, checking);
      if (before == kCheckComplete) return kCheckedComplete;  // nothing left to do
      if (before != kCheckReady) return kCheckedNotComplete;
      Rewind(options.answersFd);
    }
    if (!options.backup.empty()) {
      if (const std::string refusal = StartBackup(options.backup); !refusal.empty()) return refuseBackup(refusal);
    }
    if (!options.backup.empty()) {
      // Before the screen takes the terminal, so that it stays above it.
      WriteText(program, STDERR_FILENO,
                std::string(program.name) + ": the files this run changes are copied into " +
                    Shown(options.backup) + " before their first change; to put them back:\n  " +
                    RestoreCommand() + "\n",
                0);
    }
    const int status = Run(program.module, [&] { body(options); }, options.answersFd);
    EndBackup();
    if (!options.checked) return status;
    // And the check after it: complete, or not (a break, a fault).
    checking.backup.clear();
    Rewind(options.answersFd);
    return Check(check, checking) == kCheckComplete ? kCheckedComplete : kCheckedNotComplete;
  });
}

int RunProgram(std::string_view module, const std::function<void()>& body) {
  return Start(module, [&] { return Run(module, body); });
}

}  // namespace corvane
