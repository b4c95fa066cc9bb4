// Paths given on the command line (--answers FILE, --backup DIR): host
// paths, taken as they are, without the PC name rules, and reached as the
// file layer reaches its own files: run as root, every part of the path is
// judged by the link rule (link_guard.h), so that a link planted by another
// user cannot lead root to a file or a directory not theirs.
#pragma once

#include <string>
#include <string_view>

#include "common/files/hostio.h"

namespace corvane {

// A path opened or made, or why not.
struct OpenedPath {
  hostio::UniqueFd fd;
  // Empty when opened; otherwise why not, as one phrase ("No such file or
  // directory", "a link of another user's, which root does not follow").
  std::string refusal;
};

// Opens the existing `path` with `flags` (O_CLOEXEC added).
OpenedPath OpenHostPath(std::string_view path, int flags);

// Makes the new directory `path` with `mode` (less the umask) in its
// parent, refusing one that exists under any kind of entry, and opens it
// (O_DIRECTORY, not through a link).
OpenedPath MakeHostDirectory(std::string_view path, mode_t mode);

}  // namespace corvane
