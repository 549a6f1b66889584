// The sustained-beam visual scenario's enable hook.
#include "qorv_server/rendered_authority/authority_acceptance.h"

#include "acceptance_guards.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority::authority_acceptance {

HookResult enable_sustained_beam_visual_acceptance(RenderedServerAuthority& authority, std::uint8_t variant) {
  using Kind = RenderedServerAuthorityErrorKind;
  const auto source = exclusive_local(authority);
  if (!source) return std::unexpected(source.error());
  // The team size doubles as the target's slot number: with 12 players per team the target is slot
  // 12.
  const std::uint8_t target = authority.setup().players_per_team;
  // Slot 23 is the highest accepted, so a team size of 24 fails with Configuration before any
  // state is installed.
  if (target > 23) return std::unexpected(RenderedServerAuthorityError::of(Kind::Configuration));
  // Any nonzero variant counts as true.
  authority.scenarios().sustained_beam_visual.emplace(variant != 0, *source, target);
  return {};
}

}  // namespace qorv_server::rendered_authority::authority_acceptance
