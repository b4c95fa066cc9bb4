// The file layer's state: everything the file operations remember between
// calls, as one value. The constructor is where a layer starts: no channel
// open, nothing listed, moved or named yet, the name settings of the
// environment. CloseAllChannels, at the end of a run, is where its run ends:
// every channel closed and the rest forgotten, as if made anew. The
// programs' entry holds a layer for each run (FileLayerScope in files.h); a
// test makes a fresh one the same way. Outside any, the process's own layer
// is current.
#pragma once

#include <unistd.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/files/channel.h"
#include "common/files/host_spelling.h"
#include "common/files/listings.h"
#include "common/files/moved_files.h"
#include "common/files/names.h"

namespace corvane {

// Hashes a name given as any string, so that a lookup builds no key string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

struct FileLayer {
  explicit FileLayer(HostNameEncoding encoding = DetectedHostNameEncoding()) : encoding(encoding) {}

  // The channel table; index 0 is never used.
  std::array<std::unique_ptr<Channel>, kLastChannel + 1> channels;
  // The highest channel number open, 0 for none: the search for a file among
  // the open channels, made at every open, looks no further.
  int highestOpen = 0;
  // The full names of the names opened before (channels.cpp).
  std::unordered_map<std::string, FullName, NameHash, std::equal_to<>> fullNames;
  // The directory listings kept for the lookup ignoring case.
  KeptListings listings;
  // The files RenameFile moved away.
  MovedFiles movedAway;
  // The name settings: how a PC name is spelled on the host.
  HostNameEncoding encoding;
  // The name that the last file operation was given (an open, a rename, a
  // delete), or the channel the last operation on one used: the file a
  // stop met (LastFileNamed).
  std::string lastNamed;
  int lastChannel = 0;
  // Whether the process acts as root, taken when the layer starts: every
  // open asks it.
  bool root = ::geteuid() == 0;
};

// The current layer: the one the file operations work on.
FileLayer& Files();

}  // namespace corvane
