/*
 * Builds a host-services table over a native context, reads a product host from it and exposes
 * that as the physics world. The constructor throws if the read fails, so the destructor can rely
 * on host being set.
 */
#include "qorv_runtime_testing/halvex_host.h"

#include <optional>
#include <stdexcept>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/application_host.h"

namespace qorv_runtime::testing {

// Members are destroyed in reverse order, so host goes before the table it was read from, and the
// table before its context.
struct HalvexHost::State {
  qorv_native::ApplicationHostContext context;
  qorv_entry_abi::HostServicesTableV1 table;
  std::optional<qorv_entry_abi::RawProductHost> host;
};

HalvexHost::HalvexHost() : state_(std::make_unique<State>()) {
  qorvApplicationHostReset(&state_->context);
  qorv_native::build_host_services_table(state_->context, qorv_host_api::capability::kPhysics, state_->table);
  auto read = qorv_entry_abi::RawProductHost::read(state_->table.data());
  if (!read) throw std::runtime_error("the host-services table could not be read");
  state_->host.emplace(std::move(*read));
}

HalvexHost::~HalvexHost() { state_->host->destroy_physics_world(); }

qorv_host_api::PhysicsWorld& HalvexHost::physics() { return *state_->host; }

}  // namespace qorv_runtime::testing
