// The files that RenameFile moved away in this run, remembered so that a
// file created later under the old name is created the way the old one was:
// a file rewritten in place (renamed to its backup, then written anew) keeps
// its host spelling, its permission bits and, for root, its owner and group;
// and so that the backup, read to write the new file, is read as the file
// that was moved.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/files/channel.h"

namespace corvane {

struct MovedFile {
  Identity directory;     // the directory the file was moved out of
  std::string upperName;  // the old name's last part, PC bytes, upper-cased
  std::string hostName;   // its host spelling
  mode_t mode;            // of the file itself (the one a link led to)
  uid_t owner;
  gid_t group;
  // The backup: its full name (names.h) and the file it holds, the one a
  // link led to. Reading the backup reads that file or nothing.
  std::string backupName;
  Identity file;
};

class MovedFiles {
 public:
  // Remembers a move, in place of an earlier one from the same name.
  void Remember(const MovedFile& moved);
  // The move away from `upperName` in `directory`, or nothing.
  const MovedFile* Find(const Identity& directory, std::string_view upperName) const;
  // The move to the backup of full name `backupName`, or nothing.
  const MovedFile* FindBackup(std::string_view backupName) const;
  // Whether no move is remembered.
  bool Empty() const { return moved_.empty(); }
  // Forgets one move (its name has a file again).
  void Forget(const MovedFile& moved);

 private:
  std::vector<MovedFile> moved_;
};

// The current file layer's (file_layer.h).
MovedFiles& MovedAway();

}  // namespace corvane
