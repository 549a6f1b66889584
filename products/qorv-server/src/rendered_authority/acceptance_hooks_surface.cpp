// The ship surface-attitude scenario's hook and the record the client's
// shaper reads.
#include "qorv_server/rendered_authority/authority_acceptance.h"

#include "acceptance_guards.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority {

namespace authority_acceptance {

// The state is built around the local player's slot once the guard has passed. On a refusal
// nothing is installed, so ship_surface_attitude_record() goes on returning nullopt.
HookResult enable_ship_surface_attitude_acceptance(RenderedServerAuthority& authority) {
  const auto slot = exclusive_local(authority);
  if (!slot) return std::unexpected(slot.error());
  authority.scenarios().ship_surface_attitude.emplace(*slot);
  return {};
}

}  // namespace authority_acceptance

// Empty while the scenario is off. The phase is narrowed to one byte, so its values have to stay
// within 0 to 255.
std::optional<ShipSurfaceAttitudeRecord> RenderedServerAuthority::ship_surface_attitude_record() const {
  const auto& state = scenarios_->ship_surface_attitude;
  if (!state) return std::nullopt;
  return ShipSurfaceAttitudeRecord{static_cast<std::uint8_t>(state->phase())};
}

}  // namespace qorv_server::rendered_authority
