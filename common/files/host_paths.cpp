/*
 * Opens or makes a host path one part at a time, each part relative to the descriptor of the
 * directory before it, so that every link on the way passes the link guard. Both entry points
 * first split off the last part and walk to its parent, then act on that part alone. Failures come
 * back as text in the result rather than as an error stop, so a caller must look at the refusal
 * before using the descriptor.
 */
#include "common/files/host_paths.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/base/errors.h"
#include "common/files/link_guard.h"

namespace corvane {
namespace {

// O_PATH needs no read permission on a directory that is only passed through.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr char kLinkRefused[] = "a link of another user's, which root does not follow to a file not theirs";

struct SplitPath {
  hostio::UniqueFd parent;  // the directory holding the last part
  std::string last;         // "" for a path that names no entry ("/", "")
  std::string refusal;
};

// Walks to the directory that holds the last part of `path`.
SplitPath OpenParent(std::string_view path) {
  SplitPath split;
  std::vector<std::string> parts;
  // Empty parts are dropped: "/a//b/" gives "a" and "b", so a trailing slash changes nothing. "."
  // and ".." stay parts and are opened like any other.
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  split.parent = hostio::UniqueFd(
      hostio::OpenAt(AT_FDCWD, !path.empty() && path.front() == '/' ? "/" : ".", kDirectoryFlags));
  if (!split.parent.valid()) {
    split.refusal = std::strerror(errno);
    return split;
  }
  if (parts.empty()) return split;
  split.last = parts.back();
  parts.pop_back();
  try {
    for (const std::string& part : parts) {
      struct stat status;
      hostio::UniqueFd next(OpenGuarded(split.parent.get(), part.c_str(), kDirectoryFlags, status,
                                        Site::current()));
      if (!next.valid()) {
        split.refusal = std::strerror(errno);
        return split;
      }
      split.parent = std::move(next);
    }
  } catch (const ErrorStop&) {
    split.refusal = kLinkRefused;
  }
  return split;
}

}  // namespace

OpenedPath OpenHostPath(std::string_view path, int flags) {
  OpenedPath opened;
  SplitPath split = OpenParent(path);
  if (!split.refusal.empty()) {
    opened.refusal = split.refusal;
    return opened;
  }
  // With no last part the parent is itself the target: "/" opens the root, "" the current
  // directory.
  const char* last = split.last.empty() ? "." : split.last.c_str();
  try {
    struct stat status;
    opened.fd = hostio::UniqueFd(OpenGuarded(split.parent.get(), last, flags | O_CLOEXEC, status,
                                             Site::current()));
    if (!opened.fd.valid()) opened.refusal = std::strerror(errno);
  } catch (const ErrorStop&) {
    opened.refusal = kLinkRefused;
  }
  return opened;
}

OpenedPath MakeHostDirectory(std::string_view path, mode_t mode) {
  OpenedPath made;
  SplitPath split = OpenParent(path);
  // These name a directory that already stands; mkdirat given "" would report ENOENT instead.
  if (split.refusal.empty() && (split.last.empty() || split.last == "." || split.last == "..")) {
    split.refusal = std::strerror(EEXIST);
  }
  if (!split.refusal.empty()) {
    made.refusal = split.refusal;
    return made;
  }
  // mkdirat makes nothing where any entry stands, a link to nowhere too.
  if (hostio::MkdirAt(split.parent.get(), split.last.c_str(), mode) != 0) {
    made.refusal = std::strerror(errno);
    return made;
  }
  // mkdirat returns no descriptor, so the name is opened again; O_NOFOLLOW refuses a link put
  // there in between. If this open fails, the new directory stays.
  made.fd = hostio::UniqueFd(hostio::OpenAt(split.parent.get(), split.last.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.fd.valid()) made.refusal = std::strerror(errno);
  return made;
}

}  // namespace corvane
