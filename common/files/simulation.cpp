/*
 * Puts a simulated host in place for as long as the scope lives, with a fresh file layer on top of
 * it, and passes the queries on to that host. The simulated host is installed before the layer is
 * made and taken out after the layer is gone.
 */
#include "common/files/simulation.h"

#include "common/files/hostio.h"
#include "common/files/simulated_host.h"

namespace corvane {

SimulatedLayerScope::SimulatedLayerScope()
    : host_(std::make_unique<hostio::SimulatedHost>()), previous_(hostio::CurrentSimulatedHost()) {
  hostio::SetSimulatedHost(host_.get());
  layer_ = std::make_unique<FileLayerScope>();
}

SimulatedLayerScope::~SimulatedLayerScope() {
  // The layer's descriptors are the view's: they are closed while it is in
  // place.
  layer_.reset();
  // The member host_ is freed after this body, so the pointer is put back first.
  hostio::SetSimulatedHost(previous_);
}

std::vector<ViewChange> SimulatedLayerScope::Changes() const {
  std::vector<ViewChange> changes;
  for (auto& change : host_->Changes()) {
    // Both Kind enums list their values in the same order; the cast relies on it.
    changes.push_back({std::move(change.hostName), static_cast<ViewChange::Kind>(change.kind)});
  }
  return changes;
}

bool SimulatedLayerScope::ReadViewFile(
    std::string_view hostName, const std::function<void(std::span<const std::uint8_t>)>& each) const {
  return host_->ReadFile(hostName, each);
}

std::int64_t SimulatedLayerScope::BytesAllocated() const { return host_->BytesAllocated(); }
std::int64_t SimulatedLayerScope::InodesAllocated() const { return host_->InodesAllocated(); }
std::int64_t SimulatedLayerScope::BytesAllocatedOn(const char* path) const { return host_->BytesAllocatedOn(path); }
std::int64_t SimulatedLayerScope::InodesAllocatedOn(const char* path) const { return host_->InodesAllocatedOn(path); }

}  // namespace corvane
