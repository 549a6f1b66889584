#include "qorv_native/service_groups.h"

#include "qorv_native/network_service.h"

namespace qorv_native {

GroupFunctions native_group_functions(qorv_host_api::HostGroup group) {
  using qorv_host_api::HostGroup;
  switch (group) {
    case HostGroup::Physics:
    case HostGroup::PhysicsCompound:
    case HostGroup::PhysicsBodyVariants: return physics_group_functions(group);
    case HostGroup::DatagramTransport:
    case HostGroup::PacketCrypto: return network_group_functions(group);
    default: return {};  // services not built yet
  }
}

}  // namespace qorv_native
