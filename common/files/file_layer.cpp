#include "common/files/file_layer.h"

#include <unistd.h>

#include "common/files/files.h"

namespace corvane {
namespace {

// One program, one thread: the layer current now, the process's own unless
// a FileLayerScope made another.
FileLayer* g_current = nullptr;

FileLayer& ProcessLayer() {
  static FileLayer layer;
  return layer;
}

}  // namespace

FileLayer& Files() { return g_current != nullptr ? *g_current : ProcessLayer(); }

void RefreshPrivileges() { Files().root = ::geteuid() == 0; }

FileLayerScope::FileLayerScope() : layer_(std::make_unique<FileLayer>()), previous_(g_current) {
  g_current = layer_.get();
}

FileLayerScope::~FileLayerScope() { g_current = previous_; }

}  // namespace corvane
