/*
 * Gives tests real files to work on: a temporary directory, a small tmpfs, a borrowed working
 * directory and whole-file reads and writes. Each class takes its resource in the constructor and
 * gives it back in the destructor, so the order of declaration settles the teardown: a SmallDisk
 * declared after the ScratchDir it lies in is unmounted before that directory is removed.
 */
#include "common/testing/scratch.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace corvane::testing {

SmallDisk::SmallDisk(const std::filesystem::path& directory, std::size_t bytes, std::size_t inodes)
    : directory_(directory) {
  std::string options = "size=" + std::to_string(bytes);
  if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
  // A refused mount leaves mounted_ false instead of throwing, and the destructor then unmounts
  // nothing.
  mounted_ = ::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while files on it are open, where a plain
  // unmount would fail as busy.
  if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // A directory gets its bits before the iterator's next step opens it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(std::string_view name, std::string_view bytes) const {
  WriteFileBytes(path_ / name, bytes);
}

std::string ScratchDir::Read(std::string_view name) const { return ReadFileBytes(path_ / name); }

bool ScratchDir::Exists(std::string_view name) const {
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name));
}

InDirectory::InDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

InDirectory::~InDirectory() { std::filesystem::current_path(old_); }

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace corvane::testing
