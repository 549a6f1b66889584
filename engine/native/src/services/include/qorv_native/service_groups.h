#pragma once
// The native functions behind each capability group of the host-services
// table, and the physics world the physics group keeps. The host's start asks
// for a group's functions when it builds the table; a service that is not
// built yet gives no functions, so its group reads as absent on the logic side.
#include <array>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/host_services_layout.h"

namespace qorv_native {

// The functions of `group`, in table order; null where none exists.
std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> native_group_functions(
    qorv_host_api::HostGroup group);

// The host's physics world (one per host context).
struct NativePhysicsWorld;

}  // namespace qorv_native

extern "C" {
// Destroys the world and every body in it; null is ignored.
void qorvNativePhysicsWorldDestroy(qorv_native::NativePhysicsWorld* world);
}
