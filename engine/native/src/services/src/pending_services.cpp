// Services whose native implementations are not built yet. Nothing of them can
// be running, so their stop functions have nothing to do, and their groups
// offer no functions. Each service replaces its part of this file.
#include "qorv_native/process_services.h"
#include "qorv_native/service_groups.h"

extern "C" void networkContentClientStop() {}
extern "C" void networkContentHostStop() {}
extern "C" void communityHttpShutdown() {}
extern "C" void networkShutdown() {}
extern "C" void qorvNativePhysicsWorldDestroy(qorv_native::NativePhysicsWorld*) {}

namespace qorv_native {

std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> native_group_functions(
    qorv_host_api::HostGroup) {
  return {};
}

}  // namespace qorv_native
