// Simulated runs: a file layer whose host calls change nothing.
//
// While a SimulatedLayerScope lives, a fresh file layer is current (as with
// FileLayerScope) and every host call of the file layer goes to a
// copy-on-write view of the host (simulated_host.h): files are made,
// written, truncated, renamed, linked and deleted, and their mode and owner
// set, in the view; reads, stats and listings see the view. Every question
// such a change would ask of the host (permission, attributes, locks, free
// space, the file-size limit) is asked without changing anything, so a run
// meets the stops the real run would meet. The fault plan applies as in a
// real run.
//
// The view belongs to the scope: CloseAllChannels, which gives the current
// layer a fresh start at the end of a run, keeps it, so that a run after
// file operations of the caller's own (rebuilding an earlier state in the
// view, say) sees what they did. Two scopes, one after the other, know
// nothing of each other. Scopes do not nest. The current directory is the
// one the scope began in: change it before the scope, not inside it.
//
// What the view does not do as the host would: it renames and deletes no
// directory (it makes new ones, which hold only what it puts in them, and
// what it makes there is left out of Changes); it reads a symbolic link as the host does, which
// moves the link's own access time; it takes the file-size limit, the free
// space and the attributes it asks about once, when first needed; it keeps
// the host's listing of a directory while the directory's times stay as
// they were; a file the process may write but not read takes no lock of
// the host's; and a FIFO opened to write is taken as one without a reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/files.h"

namespace corvane {

namespace hostio {
class SimulatedHost;
}

// One change the simulated run made to a file, as the host would have seen it.
struct ViewChange {
  std::string hostName;  // the host's spelling, relative to the current directory when inside it
  enum Kind { kCreated, kChanged, kDeleted } kind;
};

class SimulatedLayerScope {
 public:
  SimulatedLayerScope();
  ~SimulatedLayerScope();
  SimulatedLayerScope(const SimulatedLayerScope&) = delete;
  SimulatedLayerScope& operator=(const SimulatedLayerScope&) = delete;

  // Every file the view differs from the host in, each once, in the order
  // first changed (a file created then deleted is not listed; a rename is
  // the old name deleted and the new one created or changed).
  std::vector<ViewChange> Changes() const;
  // The bytes of a regular file of the view (a host name, relative to the
  // current directory), given to `each` in pieces; false when the view has
  // no such regular file.
  bool ReadViewFile(std::string_view hostName,
                    const std::function<void(std::span<const std::uint8_t>)>& each) const;
  // Bytes the view has taken from the file systems beyond what the host
  // holds (negative when it gave more back), and inodes likewise.
  std::int64_t BytesAllocated() const;
  std::int64_t InodesAllocated() const;
  // The same on the one file system that holds the host's directory `path`.
  std::int64_t BytesAllocatedOn(const char* path) const;
  std::int64_t InodesAllocatedOn(const char* path) const;

 private:
  std::unique_ptr<hostio::SimulatedHost> host_;
  hostio::SimulatedHost* previous_;
  std::unique_ptr<FileLayerScope> layer_;
};

}  // namespace corvane
