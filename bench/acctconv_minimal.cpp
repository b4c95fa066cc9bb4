// The least a program can do to make acctconv's file requests on a member
// file, for comparison: the numbering pass (one pread and one pwrite per
// record, its progress line written to standard output), ACCOUNT.NUM, the
// index appends (open, fstat, pwrite, close per member) and the 26 passes
// that load, sort and write back each letter file (one pread and one pwrite
// per entry). No console, no checks beyond failing loudly. The sort is the
// same partition exchange as acctconv's, so that the index files come out
// byte for byte the same, identical names included.
//   acctconv_minimal PREFIX [--lock [--watch]]
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

struct Entry {
  unsigned char bytes[27];
};

bool Less(const Entry& a, const unsigned char* name) { return std::memcmp(a.bytes + 2, name, 25) < 0; }
bool Greater(const Entry& a, const unsigned char* name) { return std::memcmp(a.bytes + 2, name, 25) > 0; }

void Sort(std::vector<Entry>& table, int first, int last) {
  int i = first;
  int j = last;
  unsigned char pivot[25];
  std::memcpy(pivot, table[(first + last) / 2].bytes + 2, 25);
  do {
    while (Greater(table[j], pivot)) --j;
    while (Less(table[i], pivot)) ++i;
    if (i <= j) std::swap(table[i++], table[j--]);
  } while (i <= j);
  if (first < j) Sort(table, first, j);
  if (i < last) Sort(table, i, last);
}

// The sharing lock of an open, and the look for another program's record
// lock that comes with it.
void Lock(int fd) {
  Check(::flock(fd, LOCK_EX | LOCK_NB) == 0, "flock");
  struct flock other {};
  other.l_type = F_WRLCK;
  other.l_whence = SEEK_SET;
  Check(::fcntl(fd, F_OFD_GETLK, &other) == 0 && other.l_type == F_UNLCK, "F_OFD_GETLK");
}

// The sharing lock is given up before the close, as the design has it: a
// close releases it only with the last reference to the open file.
void Unlock(int fd) { Check(::flock(fd, LOCK_UN) == 0, "flock LOCK_UN"); }

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  // --lock: each index open also takes the whole-file lock that the real
  // program's sharing rules take, and looks for another program's record
  // lock as they do, to show what that costs.
  const bool lock = argc > 2 && std::strcmp(argv[2], "--lock") == 0;
  // --watch: the current directory is also watched for entries that come
  // and go, as the real program watches a directory whose listing it keeps.
  // The watch costs little while it is there; giving it up at the end waits
  // for the kernel to retire it (a grace period, often 10 to 20 ms).
  if (argc > 3 && std::strcmp(argv[3], "--watch") == 0) {
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Check(watcher >= 0, "inotify_init1");
    Check(::inotify_add_watch(watcher, ".",
                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR) >= 0,
          "inotify_add_watch");
  }
  const int members = ::open("MAILLIST.DAT", O_RDWR | O_CREAT, 0666);
  Check(members >= 0, "MAILLIST.DAT");
  struct stat info;
  Check(::fstat(members, &info) == 0, "fstat");
  const long count = info.st_size / 160;

  unsigned char record[160];
  char number[40];
  for (long k = 1; k <= count; ++k) {
    Check(::pread(members, record, 160, (k - 1) * 160) == 160, "pread");
    std::snprintf(number, sizeof number, "%s%0*ld", prefix.c_str(), static_cast<int>(10 - prefix.size()), k);
    std::memcpy(record + 148, number, 10);
    std::fputs("    User Name: ", stdout);
    std::fwrite(record, 1, 25, stdout);
    std::fputs("  Accout Number: ", stdout);
    std::fwrite(record + 148, 1, 10, stdout);
    std::fputs("\r\n", stdout);
    Check(::pwrite(members, record, 160, (k - 1) * 160) == 160, "pwrite");
  }
  std::FILE* account = std::fopen("ACCOUNT.NUM", "wb");
  Check(account != nullptr, "ACCOUNT.NUM");
  std::fprintf(account, " %ld \r\n", count);
  std::fclose(account);

  char name[] = "MAILNDX.A";
  for (long k = 1; k <= count; ++k) {
    Check(::pread(members, record, 160, (k - 1) * 160) == 160, "pread");
    unsigned char letter = record[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<unsigned char>(letter - 0x20);
    name[8] = static_cast<char>(std::clamp<unsigned char>(letter, 'A', 'Z'));
    const int index = ::open(name, O_RDWR | O_CREAT, 0666);
    Check(index >= 0, name);
    Check(::fstat(index, &info) == 0, "fstat");
    if (lock) Lock(index);
    Entry entry;
    entry.bytes[0] = static_cast<unsigned char>(k & 0xFF);
    entry.bytes[1] = static_cast<unsigned char>(k >> 8);
    std::memcpy(entry.bytes + 2, record, 25);
    Check(::pwrite(index, entry.bytes, 27, info.st_size / 27 * 27) == 27, "pwrite");
    if (lock) Unlock(index);
    ::close(index);
  }

  std::vector<Entry> table;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    name[8] = letter;
    const int index = ::open(name, O_RDWR | O_CREAT, 0666);
    Check(index >= 0, name);
    Check(::fstat(index, &info) == 0, "fstat");
    if (lock) Lock(index);
    const long entries = info.st_size / 27;
    table.assign(static_cast<std::size_t>(entries) + 1, Entry{});  // slot 0 unused
    for (long k = 1; k <= entries; ++k) Check(::pread(index, table[k].bytes, 27, (k - 1) * 27) == 27, "pread");
    if (entries > 0) Sort(table, 1, static_cast<int>(entries));
    for (long k = 1; k <= entries; ++k) Check(::pwrite(index, table[k].bytes, 27, (k - 1) * 27) == 27, "pwrite");
    if (lock) Unlock(index);
    ::close(index);
  }
  ::close(members);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
