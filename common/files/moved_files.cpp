/*
 * Keeps the moves in a plain list searched from the front, at most one for each directory and
 * upper-cased name. The pointers that Find and FindBackup give lead into that list, so a later
 * Remember or Forget may leave them invalid.
 */
#include "common/files/moved_files.h"

#include <algorithm>

#include "common/files/file_layer.h"

namespace corvane {

void MovedFiles::Remember(const MovedFile& moved) {
  if (const MovedFile* earlier = Find(moved.directory, moved.upperName)) Forget(*earlier);
  moved_.push_back(moved);
}

const MovedFile* MovedFiles::Find(const Identity& directory, std::string_view upperName) const {
  for (const MovedFile& moved : moved_) {
    if (moved.directory == directory && moved.upperName == upperName) return &moved;
  }
  return nullptr;
}

const MovedFile* MovedFiles::FindBackup(std::string_view backupName) const {
  for (const MovedFile& moved : moved_) {
    if (moved.backupName == backupName) return &moved;
  }
  return nullptr;
}

void MovedFiles::Forget(const MovedFile& moved) {
  // Matched by address: a copy of an entry would remove nothing.
  std::erase_if(moved_, [&](const MovedFile& m) { return &m == &moved; });
}

MovedFiles& MovedAway() { return Files().movedAway; }

}  // namespace corvane
