// The options of an unattended run, run as processes: answers from a file
// (--answers), a backup of every file the run changes and the one command
// that puts them back (--backup), and the refusals of paths that cannot be
// used, before anything of the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/faults_fixture.h"
#include "common/testing/pty.h"
#include "common/testing/run.h"
#include "common/testing/scratch.h"

namespace corvane::faults {
namespace {

namespace fs = std::filesystem;
using corvane::testing::RunExecutable;
using corvane::testing::RunResult;
using corvane::testing::ScratchDir;

// A file's bytes, read without moving its access time.
std::string ReadKeepingTimes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd < 0) return "(unreadable)";
  std::string bytes;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return bytes;
}

// Everything of a directory that putting a backup back must restore: each
// entry's kind, mode, owner, size, modification time and bytes (a link's
// text; access times move as the run reads files it does not change), and the
// directory's own mode and modification time.
std::map<std::string, std::string> Snapshot(const fs::path& directory) {
  std::map<std::string, std::string> seen;
  const auto describe = [](const fs::path& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return std::string("(gone)");
    std::string text = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + ":" +
                       std::to_string(status.st_gid) + " " + std::to_string(status.st_size) + " m" +
                       std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    if (S_ISREG(status.st_mode)) {
      text += " " + ReadKeepingTimes(path);
    } else if (S_ISLNK(status.st_mode)) {
      text += " -> " + fs::read_symlink(path).string();
    }
    return text;
  };
  seen["."] = describe(directory);
  for (const auto& entry : fs::directory_iterator(directory)) {
    seen[entry.path().filename().string()] = describe(entry.path());
  }
  return seen;
}

// Old and distinct times, and modes other than the umask's, so that a copy
// that loses either shows.
void Age(const fs::path& directory) {
  long second = 978307200;  // 2001
  for (const auto& entry : fs::directory_iterator(directory)) {
    const struct timespec times[2] = {{second, 123}, {second + 7, 456}};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    second += 3600;
  }
}

// The answers cut after their first `lines` lines.
std::string FirstLines(const std::string& answers, std::size_t lines) {
  std::size_t at = 0;
  for (std::size_t line = 0; line < lines; ++line) at = answers.find('\n', at) + 1;
  return answers.substr(0, at);
}

std::size_t LineCount(const std::string& text) { return Count(text, "\n"); }

TEST(Answers, FromAFileAsFromRedirectedInputWithEveryLineEnd) {
  for (const Scenario& scenario : {CorvtextScenario(), AcctconvScenario()}) {
    // CR, LF and CR LF each end one line.
    std::string withReturns, withBoth;
    for (const char c : scenario.answers) {
      withReturns += c == '\n' ? '\r' : c;
      withBoth += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    ScratchDir piped;
    WriteFiles(piped.path(), scenario.before);
    const RunResult fromInput =
        RunExecutable(corvane::testing::ProgramPath(scenario.program), piped.path(), scenario.answers);
    ASSERT_EQ(fromInput.status, 0) << fromInput.out;
    for (const std::string& answers : {scenario.answers, withReturns, withBoth}) {
      SCOPED_TRACE(scenario.program + " " + ::testing::PrintToString(answers));
      ScratchDir directory, elsewhere;
      WriteFiles(directory.path(), scenario.before);
      elsewhere.Write("answers", answers);
      const RunResult run = RunExecutable(corvane::testing::ProgramPath(scenario.program), directory.path(),
                                          std::nullopt, {"--answers", (elsewhere / "answers").string()});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, fromInput.out);  // the same transcript, echo included
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(ReadFiles(directory.path()), scenario.after);
    }
  }
}

// The screen stays on the terminal while the answers come from the file:
// the run needs no key, draws with the terminal's sequences, and leaves
// the terminal's modes as they were.
TEST(Answers, TheScreenStaysOnTheTerminal) {
  const Scenario scenario = CorvtextScenario();
  ScratchDir directory, elsewhere;
  WriteFiles(directory.path(), scenario.before);
  elsewhere.Write("answers", scenario.answers);
  corvane::testing::Pty pty;
  const termios before = corvane::testing::ModesOf(pty.terminal());
  corvane::testing::ProgramRun run;
  run.program = scenario.program;
  run.directory = directory.path();
  run.arguments = {"--answers", (elsewhere / "answers").string()};
  run.descriptors = {pty.terminal(), pty.terminal(), pty.terminal()};
  corvane::testing::RunOne(run);
  const std::string shown = pty.Output();
  EXPECT_EQ(run.status, 0) << shown;
  EXPECT_NE(shown.find("\x1b["), std::string::npos);
  EXPECT_NE(shown.find("Done...."), std::string::npos) << shown;
  EXPECT_TRUE(corvane::testing::SameModes(before, corvane::testing::ModesOf(pty.terminal())));
  EXPECT_EQ(ReadFiles(directory.path()), scenario.after);
}

// Paths that cannot be used are refused as a usage error is: one line,
// status 2, nothing made or changed.
TEST(UnattendedPaths, RefusedBeforeTheRun) {
  ScratchDir elsewhere;
  elsewhere.Write("answers", "x\n");
  fs::create_directory(elsewhere / "taken");
  struct Case {
    std::vector<std::string> arguments;
    std::string line;  // after "acctconv: "
  };
  std::vector<Case> cases = {
      {{"--answers", (elsewhere / "none").string()},
       "--answers " + (elsewhere / "none").string() + ": No such file or directory"},
      {{"--answers", elsewhere.path().string()}, "--answers " + elsewhere.path().string() + ": Is a directory"},
      {{"--backup", (elsewhere / "taken").string()}, "--backup " + (elsewhere / "taken").string() + ": File exists"},
      {{"--backup", (elsewhere / "answers").string()},
       "--backup " + (elsewhere / "answers").string() + ": File exists"},
      {{"--backup", (elsewhere / "no" / "such").string()},
       "--backup " + (elsewhere / "no" / "such").string() + ": No such file or directory"},
  };
  if (::geteuid() == 0) {
    // A link of another user's to a file of root's: root does not follow it.
    fs::create_symlink("/etc/passwd", elsewhere / "planted");
    ASSERT_EQ(::lchown((elsewhere / "planted").c_str(), 65534, 65534), 0);
    cases.push_back({{"--answers", (elsewhere / "planted").string()},
                     "--answers " + (elsewhere / "planted").string() +
                         ": a link of another user's, which root does not follow to a file not theirs"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDir directory;
    const auto before = Snapshot(elsewhere.path());
    const RunResult run =
        RunExecutable(corvane::testing::ProgramPath("acctconv"), directory.path(), std::nullopt, c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "acctconv: " + c.line + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(fs::is_empty(directory.path()));
    EXPECT_EQ(Snapshot(elsewhere.path()), before);
  }
}

// --backup, then a stop at every question (the answers run out there) or a
// complete run, then the restore command the run printed: the directory is
// as it was, bytes, modes, owners and times, its own included.
TEST(Backup, TheRestoreCommandGivesTheInstallationBack) {
  for (Scenario scenario : {CorvtextScenario(), AcctconvScenario()}) {
    const std::size_t questions = LineCount(scenario.answers);
    for (std::size_t answered = 0; answered <= questions; ++answered) {
      SCOPED_TRACE(scenario.program + ", answers given: " + std::to_string(answered));
      ScratchDir directory, elsewhere;
      WriteFiles(directory.path(), scenario.before);
      if (scenario.program == "acctconv") {
        fs::permissions(directory / "SCRIPTS.DAT", fs::perms(0600));
        fs::permissions(directory / "NODE1.CFG", fs::perms(0640));
        // The run writes a regular file where the link was, and moves the
        // link to the backup name.
        fs::rename(directory / "NODE2.CFG", directory / "node2.real");
        fs::create_symlink("node2.real", directory / "NODE2.CFG");
        // Run as root, owners other than root's come back too.
        if (::geteuid() == 0) {
          ASSERT_EQ(::chown((directory / "MAILLIST.DAT").c_str(), 65534, 65534), 0);
        }
      }
      Age(directory.path());
      const auto before = Snapshot(directory.path());
      elsewhere.Write("answers", FirstLines(scenario.answers, answered));
      // A backup directory whose name wants quoting.
      const fs::path backup = elsewhere / "it's a backup";
      const RunResult run =
          RunExecutable(corvane::testing::ProgramPath(scenario.program), directory.path(), std::nullopt,
                        {"--answers", (elsewhere / "answers").string(), "--backup", backup.string()});
      if (answered < questions) {
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.out.find("Input past end of file"), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.status, 0) << run.out;
      }
      const std::string command = corvane::testing::ReadFileBytes(backup / "restore");
      ASSERT_FALSE(command.empty());
      // The command printed is the one kept, run from anywhere.
      EXPECT_NE(run.err.find(command), std::string::npos) << run.err;
      const RunResult restore = RunExecutable("/bin/sh", elsewhere.path(), std::nullopt, {"-c", command});
      EXPECT_EQ(restore.status, 0) << restore.err;
      EXPECT_EQ(Snapshot(directory.path()), before);
    }
  }
}

// python3's json module reads the check's document; the script prints what
// a fleet script would look at: the state, the status and the last answer,
// then one line per finding that is not a note.
constexpr char kReadJson[] = R"(
import json, sys
d = json.load(sys.stdin)
assert list(d) == ["program", "state", "status", "verdict", "answers", "findings"], list(d)
for f in d["findings"]:
    assert list(f) == ["stage", "severity", "file", "message", "why", "fix"], list(f)
print(d["program"], d["state"], d["status"], d["answers"][-1] if d["answers"] else "-")
for f in d["findings"]:
    if f["severity"] != "note":
        print(f["severity"], f["file"], f["message"], sep="|")
)";

TEST(CheckJson, ParsedByPython) {
  if (RunExecutable("/bin/sh", fs::current_path(), std::nullopt, {"-c", "command -v python3"}).status != 0) {
    GTEST_SKIP() << "no python3";
  }
  ScratchDir directory, elsewhere;
  Files installation = AcctconvScenario().before;
  std::erase_if(installation, [](const auto& file) {
    return file.first.starts_with("MAILNDX") || file.first == "SCRIPTS.BAK" || file.first == "ACCOUNT.NUM";
  });
  WriteFiles(directory.path(), installation);
  directory.Write("CAF\xC3\xA9.CFG", "short\r\n");  // the host spelling of the PC name CAF\x82.CFG
  elsewhere.Write("answers", "NODE1.CFG\r\nd\x82" "c\r\n");
  const std::string answers = (elsewhere / "answers").string();
  const struct {
    std::string program;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> lines;  // of what python3 printed
  } cases[] = {
      {"acctconv",
       {"--check", "--json", "NODE1.CFG", "CAF\x82.CFG"},
       1,
       {"acctconv stops 1 CAF\xC3\xA9.CFG", "stop|CAF\xC3\xA9.CFG|Input past end of file"}},
      {"acctconv", {"--check", "--json", "A\"B.CFG"}, 1, {"acctconv stops 1 A\"B.CFG", "stop|A\"B.CFG|Bad file name"}},
      {"corvtext",
       {"--check", "--json", "NO\x82.TXT", "DOC"},
       1,
       {"corvtext stops 1 DOC", "stop|NO\xC3\xA9.TXT|File not found"}},
      // The answers from a file: the check runs with them.
      {"corvtext", {"--check", "--json", "--answers", answers}, 0, {"corvtext ready 0 d\xC3\xA9" "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.arguments.back());
    const RunResult check =
        RunExecutable(corvane::testing::ProgramPath(c.program), directory.path(), std::nullopt, c.arguments);
    EXPECT_EQ(check.status, c.status);
    const RunResult read =
        RunExecutable("/bin/sh", directory.path(), check.out, {"-c", std::string("python3 -c '") + kReadJson + "'"});
    ASSERT_EQ(read.status, 0) << read.err << check.out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(read.out.find(line + "\n"), std::string::npos) << line << "\n" << read.out;
    }
  }
}

// An installation that a run with the scenario's answers upgrades whole:
// the scenario's, without the files of an earlier upgrade.
Files CleanInstallation() {
  Files installation = AcctconvScenario().before;
  std::erase_if(installation, [](const auto& file) {
    return file.first.starts_with("MAILNDX") || file.first == "SCRIPTS.BAK" || file.first == "ACCOUNT.NUM";
  });
  return installation;
}

// The scenario's answers with line `at` (0-based) replaced by `lines`.
std::string Drifted(const std::string& answers, std::size_t at, const std::string& lines) {
  const std::string head = FirstLines(answers, at);
  const std::string rest = answers.substr(FirstLines(answers, at + 1).size());
  return head + lines + rest;
}

// --checked: the check first, with the same answers; a stop or damage it
// finds leaves the directory as it was (bytes, modes, times) and ends with
// status 1; otherwise the run, then the check again: 0 only for a complete
// upgrade, the files those of a plain run with the same answers.
TEST(Checked, RunsOnlyWhatTheCheckPassesAndTellsAComplete) {
  const std::string answers = AcctconvScenario().answers;
  const std::size_t display = LineCount(answers) - 4;  // the display-path answer
  const struct {
    const char* what;
    std::string answers;
    Files extra;  // files added to the installation
    int status;
    bool changes;  // the run is made
  } cases[] = {
      {"the whole answers", answers, {}, 0, true},
      {"n to the scripts, no values", "\nAB\nn\n\nNODE1.CFG\nNODE2.CFG\n\n", {}, 0, true},
      {"a missing value: the answers run out at the last question", FirstLines(answers, LineCount(answers) - 1), {},
       1, false},
      {"an extra value: a name lands on a number's question", Drifted(answers, 1, "\nAB\n"), {}, 1, false},
      {"a comma: Redo from start moves every later answer", Drifted(answers, 1, "A,B\n"), {}, 1, false},
      {"a break at the last question", FirstLines(answers, LineCount(answers) - 1) + "\x03\n", {}, 1, false},
      {"a configuration file too short", Drifted(answers, display + 1, "SHORT.CFG\n"), {{"SHORT.CFG", "one\r\n"}}, 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir directory, plain, elsewhere;
    Files installation = CleanInstallation();
    installation.insert(c.extra.begin(), c.extra.end());
    WriteFiles(directory.path(), installation);
    WriteFiles(plain.path(), installation);
    Age(directory.path());
    const auto before = Snapshot(directory.path());
    elsewhere.Write("answers", c.answers);
    const RunResult run =
        RunExecutable(corvane::testing::ProgramPath("acctconv"), directory.path(), std::nullopt,
                      {"--checked", "--answers", (elsewhere / "answers").string(), "--backup",
                       (elsewhere / "backup").string()});
    EXPECT_EQ(run.status, c.status) << run.out;
    // The check with the same answers tells what a plain run with them
    // does: whether it completes, and the message it stops with.
    const RunResult predicted = RunExecutable(corvane::testing::ProgramPath("acctconv"), plain.path(), std::nullopt,
                                              {"--check", "--answers", (elsewhere / "answers").string()});
    const RunResult plainRun = RunExecutable(corvane::testing::ProgramPath("acctconv"), plain.path(), std::nullopt,
                                             {"--answers", (elsewhere / "answers").string()});
    const bool stopped = plainRun.status != 0 || plainRun.out.find("*Break*") != std::string::npos;
    EXPECT_EQ(predicted.status == 0, !stopped) << predicted.out << plainRun.out;
    for (const char* message : {"Input past end of file", "File not found", "Bad file name"}) {
      if (plainRun.out.find(message) != std::string::npos) {
        EXPECT_NE(predicted.out.find(message), std::string::npos) << message << "\n" << predicted.out;
      }
    }
    if (!c.changes) {
      EXPECT_EQ(Snapshot(directory.path()), before);
      continue;
    }
    // The same answers on a plain run make the same files.
    EXPECT_EQ(plainRun.status, 0);
    EXPECT_EQ(ReadFiles(directory.path()), ReadFiles(plain.path()));
    EXPECT_NE(run.out.find("upgraded, complete"), std::string::npos) << run.out;
    // Again: complete already, nothing to run, nothing changed.
    const auto done = Snapshot(directory.path());
    const RunResult again = RunExecutable(corvane::testing::ProgramPath("acctconv"), directory.path(), std::nullopt,
                                          {"--checked", "--answers", (elsewhere / "answers").string()});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(Snapshot(directory.path()), done);
  }
}

// Free bytes on the file system of `path`, as root may take them.
std::int64_t FreeBytes(const fs::path& path) {
  struct statvfs disk {};
  if (::statvfs(path.c_str(), &disk) != 0) return -1;
  return static_cast<std::int64_t>(disk.f_bfree) * static_cast<std::int64_t>(disk.f_frsize);
}

std::int64_t BlockSize(const fs::path& path) {
  struct statvfs disk {};
  return ::statvfs(path.c_str(), &disk) == 0 ? static_cast<std::int64_t>(disk.f_frsize) : 4096;
}

// Fills the file system of `directory` with a file there until `free`
// bytes are left.
void LeaveFree(const fs::path& directory, std::int64_t free) {
  const std::int64_t ballast = FreeBytes(directory) - free;
  ASSERT_GE(ballast, 0);
  const int fd = ::open((directory / "ballast").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(static_cast<std::size_t>(BlockSize(directory)), 'x');
  for (std::int64_t left = ballast; left > 0; left -= static_cast<std::int64_t>(block.size())) {
    ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  }
  ::close(fd);
  ASSERT_EQ(FreeBytes(directory), free);
}

// The check counts the backup's copies against the room on the file system
// the backup directory is made on, as the run will take it: what a run
// and a run with a backup take is measured by real runs on a small disk;
// then, with room for the run but not for run and backup (the backup
// beside the data, or on a disk of its own), --checked --backup changes
// nothing, makes no backup directory and names the "Disk full" the run
// would meet, which a real run then meets; with room for both, it runs.
// corvtext's check of a run with a backup meets its copy's "Disk full".
TEST(Backup, TheCheckCountsTheBackupsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a small file system";
  ScratchDir root;
  root.Write("answers", AcctconvScenario().answers);
  const std::string answers = (root / "answers").string();
  const fs::path program = corvane::testing::ProgramPath("acctconv");
  std::int64_t run = 0, withBackup = 0, block = 0;
  {
    fs::create_directory(root / "measure");
    corvane::testing::SmallDisk disk(root / "measure", 4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system: " << std::strerror(errno);
    block = BlockSize(root / "measure");
    const auto taken = [&](const std::string& name, std::vector<std::string> arguments) {
      const fs::path directory = root / "measure" / name;
      fs::create_directory(directory);
      WriteFiles(directory, CleanInstallation());
      const std::int64_t free = FreeBytes(directory);
      const RunResult done = RunExecutable(program, directory, std::nullopt, arguments);
      EXPECT_EQ(done.status, 0) << done.out;
      return free - FreeBytes(directory);
    };
    run = taken("plain", {"--answers", answers});
    withBackup = taken("backed", {"--answers", answers, "--backup", (root / "measure" / "backed.bk").string()});
  }
  ASSERT_GT(withBackup, run + block);
  const std::int64_t between = (run + withBackup) / 2 / block * block;
  const struct {
    const char* what;
    std::int64_t free;        // on the data's disk, the installation written
    std::int64_t backupFree;  // on a disk of the backup's own; 0: beside the data
    std::size_t backupInodes;  // that disk's inodes; 0: as many as tmpfs gives
    int status;
    const char* finding;
  } cases[] = {
      {"room for the run, not for its backup beside it", between, 0, 0, 1,
       "the backup's copies and the run's own writes take more than"},
      {"the backup on a disk of its own, too small for its copies", run + block,
       (withBackup - run) / 2 / block * block, 0, 1, "backup: stop: "},
      // Its root and the ballast leave four: DIR, files/, created, restore.
      {"the backup on a disk of its own with too few inodes", run + block, withBackup, 6, 1,
       "the backup's copies take more than the 4 free inodes"},
      {"room for both, to the block", withBackup, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path disk = root / "disk", otherDisk = root / "other";
    fs::create_directories(disk);
    fs::create_directories(otherDisk);
    const corvane::testing::SmallDisk data(disk, 4 << 20);
    std::optional<corvane::testing::SmallDisk> other;
    if (c.backupFree != 0) other.emplace(otherDisk, 4 << 20, c.backupInodes);
    ASSERT_TRUE(data.mounted() && (!other || other->mounted()));
    const fs::path directory = disk / "data";
    fs::create_directory(directory);
    WriteFiles(directory, CleanInstallation());
    Age(directory);
    LeaveFree(disk, c.free);
    if (other) LeaveFree(otherDisk, c.backupFree);
    const fs::path backup = (other ? otherDisk : disk) / "backup";
    const auto before = Snapshot(directory);

    // The run alone fits.
    EXPECT_EQ(RunExecutable(program, directory, std::nullopt, {"--check", "--answers", answers}).status, 0);
    const RunResult checked =
        RunExecutable(program, directory, std::nullopt, {"--checked", "--answers", answers, "--backup", backup.string()});
    EXPECT_EQ(checked.status, c.status) << checked.out << checked.err;
    if (c.status == 0) {
      EXPECT_NE(checked.out.find("upgraded, complete"), std::string::npos) << checked.out;
      EXPECT_TRUE(fs::exists(backup / "restore"));
      continue;
    }
    EXPECT_EQ(Snapshot(directory), before);
    EXPECT_FALSE(fs::exists(backup)) << "--checked made the backup directory of a run it refused";
    EXPECT_NE(checked.out.find("\"Disk full\""), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find(c.finding), std::string::npos) << checked.out;
    // --check with --backup checks the same run; a real run then meets it.
    const RunResult check =
        RunExecutable(program, directory, std::nullopt, {"--check", "--answers", answers, "--backup", backup.string()});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, checked.out.substr(0, check.out.size()));
    const RunResult real =
        RunExecutable(program, directory, std::nullopt, {"--answers", answers, "--backup", backup.string()});
    EXPECT_EQ(real.status, 255);
    EXPECT_NE(real.out.find("Disk full"), std::string::npos) << real.out;
  }
  // corvtext's check of a run with a backup: the copy of the output it
  // rewrites finds no room on the backup's disk.
  ScratchDir text;
  text.Write("WELCOME.TXT", "one\r\n");
  text.Write("CORVTEXT.DOC", std::string(static_cast<std::size_t>(3 * block), 'r'));
  fs::create_directories(root / "small");
  const corvane::testing::SmallDisk small(root / "small", 4 << 20);
  ASSERT_TRUE(small.mounted());
  LeaveFree(root / "small", 2 * block);
  const RunResult check = RunExecutable(corvane::testing::ProgramPath("corvtext"), text.path(), std::nullopt,
                                        {"--check", "--backup", (root / "small" / "backup").string(), "WELCOME.TXT",
                                         "doc"});
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("backup: stop: CORVTEXT.DOC: \"Disk full\""), std::string::npos) << check.out;
}

#ifdef CORVANE_FAULT_INJECTION
// --backup under every fault of the host, one at a time, at every call of
// the run (the backup's own calls, the answers' and the upgrade's): a run
// that a fault stopped, then the restore command it printed, gives the
// installation back; a fault before the backup could be made refuses the
// run and changes nothing.
TEST(FaultSweep, BackupPutsBackWhatEveryFaultLeft) {
  const Scenario scenario = AcctconvScenario();
  ScratchDir root;
  const auto prepare = [&](const fs::path& directory) {
    fs::create_directory(directory);
    WriteFiles(directory, scenario.before);
    Age(directory);
  };
  root.Write("answers", scenario.answers);
  const auto runIn = [&](const fs::path& directory, const std::string& fault, const fs::path& report) {
    corvane::testing::ProgramRun run;
    run.program = scenario.program;
    run.directory = directory;
    run.arguments = {"--answers", (root / "answers").string(), "--backup", directory.string() + ".backup"};
    run.environment = {"CORVANE_FAULT_REPORT=" + report.string()};
    if (!fault.empty()) run.environment.push_back("CORVANE_FAULT=" + fault);
    return run;
  };
  // How many calls of each kind a run makes.
  auto base = runIn(root / "base", "", root / "base.report");
  prepare(base.directory);
  corvane::testing::RunOne(base);
  ASSERT_EQ(base.status, 0) << base.output;
  std::map<std::string, std::uint64_t> counts;
  {
    std::istringstream lines(corvane::testing::ReadFileBytes(root / "base.report"));
    for (std::string word, kind; lines >> word;) {
      std::uint64_t count = 0;
      if (word == "count" && lines >> kind >> count) counts[kind] = count;
    }
  }
  std::vector<corvane::testing::ProgramRun> runs;
  for (const char* kind : {"open", "read", "pread", "write", "pwrite", "rename", "unlink", "close", "stat", "chmod"}) {
    for (std::uint64_t nth = 1; nth <= counts[kind]; ++nth) {
      const std::string name = std::string(kind) + "-" + std::to_string(nth);
      runs.push_back(runIn(root / name, std::string(kind) + ":" + std::to_string(nth) + ":ENOSPC",
                           root / (name + ".report")));
      prepare(runs.back().directory);
    }
  }
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const auto& run : runs) before[run.directory.string()] = Snapshot(run.directory);
  corvane::testing::RunAll(runs);
  std::size_t restored = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.directory.filename().string() + ": " + run.output.substr(0, 400));
    const fs::path restore = run.directory.string() + ".backup/restore";
    if (run.status == 2) {
      EXPECT_FALSE(fs::exists(restore));
    } else {
      ASSERT_TRUE(fs::exists(restore));
      const RunResult back =
          RunExecutable("/bin/sh", root.path(), std::nullopt, {"-c", corvane::testing::ReadFileBytes(restore)});
      EXPECT_EQ(back.status, 0) << back.err;
      ++restored;
    }
    EXPECT_EQ(Snapshot(run.directory), before[run.directory.string()]);
  }
  std::cout << runs.size() << " fault points, " << restored << " put back by the restore command\n";
}

// A run that the check passed but that a fault of the disk stops (the
// third record written fails): the check after it says the upgrade is not
// complete, and --checked ends with status 1.
TEST(FaultSweep, CheckedRunStoppedByAFaultIsNotComplete) {
  ScratchDir directory, elsewhere;
  WriteFiles(directory.path(), CleanInstallation());
  elsewhere.Write("answers", AcctconvScenario().answers);
  corvane::testing::ProgramRun run;
  run.program = "acctconv";
  run.directory = directory.path();
  run.arguments = {"--checked", "--answers", (elsewhere / "answers").string()};
  run.environment = {"CORVANE_FAULT=pwrite:3:EIO"};
  corvane::testing::RunOne(run);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("ready: a run would complete"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Device I/O error in module ACCTCONV"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("upgraded, complete"), std::string::npos) << run.output;
}
#endif  // CORVANE_FAULT_INJECTION

}  // namespace
}  // namespace corvane::faults
