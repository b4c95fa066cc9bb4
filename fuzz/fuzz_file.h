// Support for the fuzz targets that read files: one scratch directory per
// process, under a path that the DOS name rules accept, and the fuzzer's
// bytes written to a file in it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"

namespace corvane::testing {

// A directory such as /dev/shm/cfAb12Cd: in memory where the host has a
// tmpfs, and every part a valid 8.3 name.
inline const std::string& FuzzDirectory() {
  // Never destroyed: the exit handler that removes the directory runs after
  // the destructors of statics made before it was registered.
  static const std::string& directory = *new std::string([] {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/cfXXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        std::atexit([] {
          std::error_code ignored;
          std::filesystem::remove_all(FuzzDirectory(), ignored);
        });
        return pattern;
      }
    }
    std::abort();
  }());
  return directory;
}

// Writes `bytes` as the file `name` of the fuzz directory and gives the
// name to open it by.
inline std::string WriteFuzzFile(std::string_view name, std::string_view bytes) {
  const std::string path = FuzzDirectory() + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    Check(n > 0);
    done += static_cast<std::size_t>(n);
  }
  Check(::close(fd) == 0);
  return path;
}

// The fuzzer's input as file content. An input whose first byte is 0xFF
// stands for the rest repeated past 32,767 bytes, so that short inputs also
// reach the limit of a text value.
inline std::string FileContent(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size < 2 || data[0] != 0xFF) return bytes;
  const std::string unit = bytes.substr(1);
  bytes.clear();
  while (bytes.size() <= 33000) bytes += unit;
  return bytes;
}

}  // namespace corvane::testing
