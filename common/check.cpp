/*
 * Runs a program's body once on simulated files and reports how it ended, and looks at the host
 * itself for digests, spellings and causes of refusals. In a run, the display gathers the text of
 * the current line in an Exchange, the keyboard supplies answers from a stream or from that text,
 * and RunSimulated moves the record into its result. EnterStage reports progress through two
 * globals that RunSimulated sets up before the body and reads after it. Lookups ignoring case
 * share one cache tied to the current directory. Globals and cache have no lock, so runs and
 * lookups must not overlap on several threads.
 */
#include "common/check.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "common/base/text.h"
#include "common/console/console.h"
#include "common/console/stream.h"
#include "common/files/backup.h"
#include "common/files/files.h"
#include "common/files/hostio.h"
#include "common/files/simulation.h"
#include "common/findings.h"

namespace corvane {
namespace {

// Holds the caller's pointer, not a copy: a stage name must outlive the run, as a string literal
// does.
const char* g_stage = "";
// Empty except while RunSimulated is running a body; EnterStage tests it before calling.
std::function<void(const char*)> g_onStage;

// What the display and the keyboard of a simulated run share: the text
// shown since the last line end (the prompt, when an answer is asked for)
// and the answers taken.
struct Exchange {
  std::string prompt;
  std::vector<std::string> answers;
  std::vector<std::string> prompts;  // the prompt of each answer
};

// The screen of a simulated run goes nowhere; the prompts and the answers
// are kept.
class CheckDisplay : public Display {
 public:
  explicit CheckDisplay(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  // Only a carriage return starts a new prompt. Past kLongestPrompt the beginning is kept and the
  // rest dropped, so output without line ends cannot grow the text without bound.
  void Printed(std::string_view bytes) override {
    for (const char c : bytes) {
      if (c == '\r') {
        exchange_->prompt.clear();
      } else if (exchange_->prompt.size() < kLongestPrompt) {
        exchange_->prompt += c;
      }
    }
  }
  void Answered(std::string_view line) override {
    exchange_->answers.emplace_back(line);
    // Pushed together with the answer, so that prompts[i] belongs to answers[i].
    exchange_->prompts.push_back(std::move(exchange_->prompt));
    // A moved-from string may hold anything, so it is emptied before the next text is added.
    exchange_->prompt.clear();
    ForgetFileNamed();
  }
  void Beep() override {}
  void Changed(Screen& screen) override { screen.DropScrolls(); }
  void Refresh(Screen&, CursorShape) override {}
  void Finish(Screen&) override {}
  bool IsTerminal() const override { return false; }

 private:
  static constexpr std::size_t kLongestPrompt = 512;
  std::shared_ptr<Exchange> exchange_;
};

// Answers made one line at a time from the prompt, each ended by Enter.
class MadeAnswers : public Keyboard {
 public:
  MadeAnswers(std::shared_ptr<Exchange> exchange, std::function<std::string(std::string_view)> make)
      : exchange_(std::move(exchange)), make_(std::move(make)) {}
  std::optional<Key> Next() override {
    // The position tells three states apart: below the length a byte is due, at the length Enter
    // is due, past it a new line is made. For "Y" the calls give Y (at_ becomes 1), Enter (at_
    // becomes 2), and the third call asks make_ again. An empty line gives Enter alone. The prompt
    // is read only when the first key of a line is wanted, when the question has been shown.
    if (at_ > line_.size()) {
      line_ = make_(exchange_->prompt);
      at_ = 0;
    }
    if (at_ < line_.size()) return Key::Byte(static_cast<std::uint8_t>(line_[at_++]));
    at_ += 1;
    return Key::Byte(kKeyEnter);
  }
  void Discard() override {}
  bool IsTerminal() const override { return false; }

 private:
  std::shared_ptr<Exchange> exchange_;
  std::function<std::string(std::string_view)> make_;
  std::string line_;
  std::size_t at_ = 1;  // past the end of the (empty) line before the first
};

// Answers from a stream, noting when they run out.
class StreamAnswers : public Keyboard {
 public:
  // Keeps a reference to the caller's flag, which must outlive this keyboard.
  StreamAnswers(int fd, bool& ranOut) : keys_(fd), ranOut_(ranOut) {}
  std::optional<Key> Next() override {
    std::optional<Key> key = keys_.Next();
    if (!key) ranOut_ = true;
    return key;
  }
  // Does nothing, since the bytes waiting in the stream are the answers to later questions.
  void Discard() override {}
  bool IsTerminal() const override { return false; }

 private:
  StreamKeyboard keys_;
  bool& ranOut_;
};

// The spellings found of names looked for ignoring case, by the name
// upper-cased, for the current directory. Names not found as spelled are
// looked for together, in one reading of the directory.
struct KnownSpellings {
  std::pair<dev_t, ino_t> directory{0, 0};
  std::map<std::string, std::optional<std::string>> found;
};

// Device and inode identify the directory, so a change of the current directory empties the cache
// even when the new one has the same relative name. Within one directory, results stay as first
// found, names that were missing included.
KnownSpellings& Spellings() {
  static KnownSpellings known;
  struct stat here;
  if (::stat(".", &here) != 0) here = {};
  if (known.directory != std::pair(here.st_dev, here.st_ino)) {
    known.directory = {here.st_dev, here.st_ino};
    known.found.clear();
  }
  return known;
}

// The keys must already be upper-cased. Names known from an earlier look are dropped first, and if
// none is left the directory is not read.
void LookForIgnoringCase(std::vector<std::string> keys) {
  KnownSpellings& known = Spellings();
  std::erase_if(keys, [&](const std::string& key) { return known.found.count(key) != 0; });
  if (keys.empty()) return;
  std::map<std::string, std::optional<std::string>> matches;
  // An entry without a value is made for each key, so that a name not found is remembered too and
  // does not cause another reading.
  for (const std::string& key : keys) matches[key];
  // Through the file layer's host calls: in a simulated run's scope, the
  // view reads the directory once for this look and the run's own.
  const int directory = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    hostio::ListDirectory(directory, [&](std::string_view name, unsigned char) {
      const auto match = matches.find(UpperCase(name));
      if (match == matches.end()) return;
      // Of several spellings the lowest in byte order wins, whatever order the directory lists
      // them in: README.TXT before readme.txt.
      if (!match->second || name < *match->second) match->second = std::string(name);
    });
    ::close(directory);
  }
  known.found.merge(matches);
}

// O_NONBLOCK keeps the open from waiting on a FIFO without a writer; O_NOFOLLOW makes it fail when
// the last part of the name is a symbolic link.
int OpenHostForReading(const std::string& name) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  int fd = ::open(name.c_str(), flags | O_NOATIME);
  // Linux grants O_NOATIME only to the file's owner or a privileged process and otherwise answers
  // EPERM; the file is then opened without it.
  if (fd < 0 && errno == EPERM) fd = ::open(name.c_str(), flags);
  return fd;
}

// Whether the system lists a lock of another process's on the file (flock
// or a record lock), /proc/locks naming it by device and inode.
bool LockedByOthers(const struct stat& status) {
  char wanted[64];
  // The list gives device numbers in hexadecimal and the inode in decimal: device 8:1, inode 5678
  // becomes " 08:01:5678 ". The blanks at both ends keep inode 567 from matching 5678.
  std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", ::major(status.st_dev), ::minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return false;
  bool found = false;
  char line[512];
  const std::string own = " " + std::to_string(::getpid()) + " ";
  while (!found && std::fgets(line, sizeof line, locks)) {
    const char* at = std::strstr(line, wanted);
    // The holder's process number comes right before the file.
    found = at != nullptr && std::string_view(line, static_cast<std::size_t>(at - line) + 1).find(own) == std::string_view::npos;
  }
  std::fclose(locks);
  return found;
}

}  // namespace

// The name is stored before the callback runs.
void EnterStage(const char* stage) {
  g_stage = stage;
  if (g_onStage) g_onStage(stage);
}

SimulatedEnd RunSimulated(std::string_view module, const std::function<void()>& body,
                          const CheckAnswers& answers, const std::function<std::size_t()>& changedFiles,
                          std::string_view backup) {
  // StartBackup returns an empty text on success. On a refusal the body is never run, and the
  // result is an error stop made up here.
  if (!backup.empty() && !StartBackup(backup).empty()) {
    SimulatedEnd refused;
    refused.status = 255;
    refused.error = kPathFileAccessError;
    refused.stage = kBackupStage;
    refused.file = std::string(backup);
    return refused;
  }
  // Shared, because display and keyboard are handed over to the run while the answers and prompts
  // are still read here after it.
  auto exchange = std::make_shared<Exchange>();
  SimulatedEnd end;
  std::unique_ptr<Keyboard> keyboard;
  if (answers.fd >= 0) {
    keyboard = std::make_unique<StreamAnswers>(answers.fd, end.answersRanOut);
  } else {
    keyboard = std::make_unique<MadeAnswers>(exchange, answers.make);
  }
  // Clears what an earlier run left, so that a stop before the first stage is not reported under
  // an old name.
  g_stage = "";
  g_onStage = [&](const char* stage) {
    end.stageStarts.emplace_back(stage, changedFiles ? changedFiles() : 0);
  };
  RunHooks hooks;
  // The file name is taken before the channels are closed, so that closing cannot put another name
  // in its place.
  hooks.closeFiles = [&end] {
    end.file = LastFileNamed();
    CloseAllChannels();
  };
  const RunOutcome outcome =
      RunProgramWith(module, body, std::make_unique<CheckDisplay>(exchange), std::move(keyboard), hooks);
  // The callback refers to locals of this function and must be gone before they are.
  g_onStage = nullptr;
  end.status = outcome.status;
  end.error = outcome.error;
  end.broken = outcome.broken;
  end.stage = g_stage;
  if (!backup.empty()) {
    // A copy that stopped overrides the stage and file recorded above, but only if the run ended
    // in an error. It is asked for before EndBackup closes the backup.
    if (const std::string stopped = CopyStopped(); !stopped.empty() && end.error != 0) {
      end.stage = kBackupStage;
      end.file = stopped;
    }
    EndBackup();
  }
  end.answers = std::move(exchange->answers);
  end.prompts = std::move(exchange->prompts);
  // The question that found no answer left shows an empty one; it was not
  // given.
  if (end.answersRanOut && !end.answers.empty() && end.answers.back().empty()) {
    end.answers.pop_back();
    if (!end.prompts.empty()) end.prompts.pop_back();
  }
  return end;
}

// The caller owns the descriptor and closes it. Writing leaves the offset at the end, so it is set
// back to the start; otherwise the first read would find no answers.
int AnswerStream(std::string_view bytes) {
  const int fd = ::memfd_create("answers", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (WriteAll(fd, bytes) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Tries the value on TakeField itself instead of listing special characters: only if the same text
// comes back does it go unquoted. Thus Smith stays as it is, and Smith, J becomes "Smith, J".
std::string FieldAnswer(std::string_view value) {
  const std::string line(value);
  if (const std::optional<std::string> field = TakeField(line); field && *field == value) return line;
  return "\"" + line + "\"";
}

// A word begun by an earlier piece is filled first, then whole words are taken directly, and the
// remaining bytes wait in pending_. Pieces of 3 and 13 bytes so give the digest of one piece of
// 16: 3 wait, 5 complete the word, 8 make the second.
void DigestBuilder::Add(std::span<const std::uint8_t> bytes) {
  // Eight bytes at a time, mixed in by multiplication, in the order of
  // their place in the file (the pieces may break anywhere), with the length
  // beside it.
  std::uint64_t hash = digest_.hash;
  const auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
    hash ^= hash >> 29;
  };
  const auto addByte = [&](std::uint8_t byte) {
    pending_ |= static_cast<std::uint64_t>(byte) << (8 * filled_);
    if (++filled_ < 8) return;
    mix(pending_);
    pending_ = 0;
    filled_ = 0;
  };
  std::size_t at = 0;
  while (at < bytes.size() && filled_ != 0) addByte(bytes[at++]);
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    // Built with the first byte lowest, just as addByte does, so both paths yield the same word
    // and the host's byte order does not matter.
    for (unsigned k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(bytes[at + k]) << (8 * k);
    mix(word);
  }
  while (at < bytes.size()) addByte(bytes[at++]);
  digest_.hash = hash;
  digest_.size += static_cast<std::int64_t>(bytes.size());
}

FileDigest DigestBuilder::Result() const {
  FileDigest result = digest_;
  // Works on a copy, so more bytes may be added afterwards. The count of waiting bytes goes in
  // because zero bytes leave no trace in pending_: "A" and "A" followed by a zero byte differ only
  // in filled_, 1 against 2.
  result.hash = ((result.hash ^ pending_) * 0x9E3779B97F4A7C15ULL) ^ static_cast<std::uint64_t>(filled_);
  return result;
}

// An exact spelling wins over others, and lstat accepts even a link that leads nowhere. A name
// with a slash is taken only as spelled, since the cache covers just the current directory.
std::optional<std::string> HostNameOf(std::string_view name) {
  struct stat status;
  const std::string spelled(name);
  if (::lstat(spelled.c_str(), &status) == 0) return spelled;
  if (spelled.find('/') != std::string::npos) return std::nullopt;
  const std::string key = UpperCase(name);
  LookForIgnoringCase({key});
  return Spellings().found[key];
}

// Reads the directory anew on each call, without the cache. The folder keeps its final slash, so
// "/NAMES" is looked for in "/". A directory that cannot be opened gives an empty list.
std::vector<std::string> SpellingsOf(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string folder = slash == std::string_view::npos ? "." : std::string(name.substr(0, slash + 1));
  const std::string key = UpperCase(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::vector<std::string> spellings;
  const int directory = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return spellings;
  hostio::ListDirectory(directory, [&](std::string_view entry, unsigned char) {
    if (UpperCase(entry) == key) spellings.emplace_back(entry);
  });
  ::close(directory);
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

void LookForHostNames(std::span<const std::string> names) {
  std::vector<std::string> missing;
  struct stat status;
  for (const std::string& name : names) {
    // Names that exist as spelled and names with a slash are left out, as HostNameOf never looks
    // those up in the cache.
    if (name.find('/') == std::string::npos && ::lstat(name.c_str(), &status) != 0) missing.push_back(UpperCase(name));
  }
  LookForIgnoringCase(missing);
}

std::optional<FileDigest> HostFileDigest(std::string_view hostName) {
  const std::optional<std::string> name = HostNameOf(hostName);
  if (!name) return std::nullopt;
  const int fd = OpenHostForReading(*name);
  if (fd < 0) return std::nullopt;
  struct stat status;
  // Tested on the open descriptor, so that the file examined is the one read even if the name
  // changes hands meanwhile.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  DigestBuilder digest;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    digest.Add(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return digest.Result();
}

// An empty name is quoted too, as it would otherwise vanish from the command line.
std::string ShellWord(std::string_view name) {
  bool safe = !name.empty();
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-' || c == '/' || c == '+';
    safe = safe && plain;
  }
  if (safe) return std::string(name);
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote ends the quoted part, stands escaped,
  // and opens the next: it's becomes 'it'\''s'.
  for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The first cause found is returned, so the order matters: the file system, the kind of file,
// locks, attributes, the file's permissions, and then the directory's.
Cause RefusalCause(std::string_view given) {
  // The name as the host spells it, and its directory.
  std::string name(given);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // Drive C is the host's root: C:\DATA\X has become C:/DATA/X and is now /DATA/X. Other drive
  // letters stay in the name.
  if (name.size() >= 2 && (name[1] == ':') && (name[0] == 'C' || name[0] == 'c')) name = name.substr(2);
  if (const std::optional<std::string> spelled = HostNameOf(name)) name = *spelled;
  const std::size_t slash = name.rfind('/');
  // "X" gives ".", "/X" gives "/", and "DATA/X" gives "DATA".
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string shown = ShellWord(name);

  struct statvfs disk;
  if (::statvfs(directory.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) {
    return {"the file system is mounted read-only", "mount it for writing (mount -o remount,rw)"};
  }
  struct stat status;
  const bool exists = ::stat(name.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    return {name + " is not a regular file", "move it away (mv " + shown + " " + ShellWord(name + ".old") + ")"};
  }
  if (exists) {
    // Another program's lock: a shared lock refused, or a record lock.
    const int fd = OpenHostForReading(name);
    // A file that cannot be opened for reading, or a symbolic link, skips the lock and attribute
    // tests and goes on to the permissions.
    if (fd >= 0) {
      // Another program's lock, of either kind, as the system lists it;
      // the look takes none.
      bool locked = LockedByOthers(status);
      // Zeroed, the record covers the whole file, and l_pid is 0 as F_OFD_GETLK requires. The call
      // only asks: l_type comes back as F_UNLCK if a write lock could be had.
      struct flock record {};
      record.l_type = F_WRLCK;
      record.l_whence = SEEK_SET;
      if (!locked && ::fcntl(fd, F_OFD_GETLK, &record) == 0 && record.l_type != F_UNLCK) locked = true;
      int attributes = 0;
      const bool attributesKnown = ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0;
      ::close(fd);
      if (locked) {
        return {"another program holds " + name + " locked (the door?)",
                "stop it; fuser " + shown + " shows which"};
      }
      // Asked before the permission bits, since these attributes stop writing whatever the bits
      // say. A file system without them fails the call, and the test is passed over.
      if (attributesKnown && (attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        const bool appendOnly = (attributes & FS_APPEND_FL) != 0;
        return {name + (appendOnly ? " is append-only" : " is immutable"),
                std::string("chattr ") + (appendOnly ? "-a " : "-i ") + shown + " (as root)"};
      }
    }
    // AT_EACCESS asks for the effective user, the one that opening a file goes by, not the real
    // one.
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
      if (status.st_uid == ::geteuid()) return {"you may not write " + name, "chmod u+w " + shown};
      return {name + " belongs to user " + std::to_string(status.st_uid) + ", who alone may write it",
              "run as that user, or give it to you (sudo chown $USER " + shown + ")"};
    }
  }
  struct stat folder;
  // Creating, renaming and deleting need write permission on the directory, even where the file
  // itself may be written.
  if (::stat(directory.c_str(), &folder) == 0 && ::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0) {
    const std::string where = directory == "." ? "this directory" : "the directory " + directory;
    if (folder.st_uid == ::geteuid()) {
      return {"you may not create, rename or delete files in " + where, "chmod u+w " + ShellWord(directory)};
    }
    return {where + " belongs to user " + std::to_string(folder.st_uid) + ", who alone may change it",
            "run as that user"};
  }
  if ((folder.st_mode & S_ISVTX) != 0 && exists && status.st_uid != ::geteuid() && folder.st_uid != ::geteuid()) {
    return {"the directory is sticky and " + name + " is another user's", "run as its owner"};
  }
  return {};
}

namespace {

// The directory a new directory `path` is made in.
std::string ParentOf(std::string_view path) {
  // "/bk/new/" gives "/bk", "/new" gives "/", and "new" gives ".". The root stays itself.
  std::string parent(path);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return ".";
  parent.resize(slash == 0 ? 1 : slash);
  return parent;
}

}  // namespace

bool BackupBesideData(std::string_view directory) {
  struct stat there, here;
  // The parent is examined because the backup directory need not exist yet. If either directory
  // cannot be examined, the answer is no.
  return ::stat(ParentOf(directory).c_str(), &there) == 0 && ::stat(".", &here) == 0 && there.st_dev == here.st_dev;
}

Cause BackupRoomCause(const SimulatedLayerScope& scope, std::string_view directory) {
  const std::string parent = ParentOf(directory);
  struct statvfs disk {};
  ::statvfs(parent.c_str(), &disk);
  // Root may take the blocks and inodes kept back for it, as the view does.
  const bool root = ::geteuid() == 0;
  const auto freeInodes = static_cast<std::int64_t>(root ? disk.f_ffree : disk.f_favail);
  // Free blocks are counted in units of f_frsize: 1,000 blocks of 4,096 bytes are 4,096,000 bytes.
  const std::int64_t freeBytes =
      static_cast<std::int64_t>(root ? disk.f_bfree : disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
  const std::string taking = BackupBesideData(directory) ? "the backup's copies and the run's own writes take"
                                                         : "the backup's copies take";
  const std::string where = "the file system of " + ShellWord(parent);
  const std::string elsewhere = ", or give --backup a directory on another file system";
  // Some file systems have no fixed number of inodes and report 0 in f_files, so inodes cannot be
  // the cause there. Otherwise the run's own are subtracted: 12 free and 12 allocated leave 0, and
  // inodes are named. In all other cases space is named, without a test of its own.
  if (disk.f_files != 0 && freeInodes - scope.InodesAllocatedOn(parent.c_str()) <= 0) {
    return {taking + " more than the " + Counted(freeInodes, "free inode") + " of " + where,
            "free inodes there (df -i " + ShellWord(parent) + ")" + elsewhere};
  }
  return {taking + " more than the " + Counted(freeBytes, "byte") + " free on " + where,
          "free space there (df " + ShellWord(parent) + ")" + elsewhere};
}

}  // namespace corvane
