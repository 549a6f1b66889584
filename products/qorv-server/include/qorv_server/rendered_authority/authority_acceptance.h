#pragma once
// The in-client authority's side of the built-in verification scenarios: the
// one optional state per scenario it holds, and the hooks the client's
// start-up and acceptance scenarios call to switch a scenario on, stage a
// situation or clean up after one.
//
// Every enable hook but the quick rotation's first passes the exclusive
// guard: not a LAN host, no scenario state present, no power-grid AI soak
// publisher, full-match mode off; otherwise Configuration and nothing
// changes. So an authority runs at most one scenario, only in local play.
// Hooks bound to the local player then need the lane's local peer (else
// Trusted). A hook that fails leaves the authority as it was, except that a
// relocation the runtime refused half way keeps what its own rules keep.
//
// States are installed only here; the authority's update advances them, and
// shutdown or a reconfiguration onto a new arena drops them all. Main thread
// only.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/power_grid_visual_staging.h"
#include "qorv_server/bot_parity_acceptance.h"
#include "qorv_server/rendered_authority/acceptance/combat_feel.h"
#include "qorv_server/rendered_authority/acceptance/hover_glide.h"
#include "qorv_server/rendered_authority/acceptance/power_grid_live_combat.h"
#include "qorv_server/rendered_authority/acceptance/ship_surface_attitude.h"
#include "qorv_server/rendered_authority/acceptance/terrain_metal_seam.h"
#include "qorv_server/rendered_authority/acceptance/wall_impact.h"
#include "qorv_server/rendered_authority/authority_error.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_server::rendered_authority {
class RenderedServerAuthority;
}

namespace qorv_server::rendered_authority::authority_acceptance {

// The scenarios whose authority side is not built yet. Their slots take part
// in the exclusive guard already; none of them is ever present for now.
struct PendingSustainedBeamVisual {};
struct PendingRocketVisual {};
struct PendingWeaponLaunchOrigin {};

// One optional state per scenario, every one absent after preparation.
struct ScenarioStates {
  std::optional<bot_parity_acceptance::BotParityAcceptance> bot_parity;
  std::optional<CombatFeelAcceptance> combat_feel;
  std::optional<WallImpactAcceptance> wall_impact;
  std::optional<HoverGlideAcceptance> hover_glide;
  std::optional<TerrainMetalSeamAcceptance> terrain_metal_seam;
  std::optional<PendingSustainedBeamVisual> sustained_beam_visual;
  std::optional<PowerGridLiveCombatAcceptance> power_grid_live_combat;
  std::optional<PendingWeaponLaunchOrigin> weapon_launch_origin;
  std::optional<ShipSurfaceAttitudeAcceptance> ship_surface_attitude;
  std::optional<PendingRocketVisual> rocket_visual;
  // The records the runtime's stagings returned.
  std::optional<qorv_runtime::StagedDamageWarningTarget> damage_warning_target;
  std::optional<qorv_runtime::StagedDeployableVisual> deployable_visual;

  // Any of the twelve present.
  bool any() const;
  // Drops every state.
  void clear();
};

using HookResult = std::expected<void, RenderedServerAuthorityError>;

// --- Enable hooks ---

// Built fresh and advanced once at once; installed only when that first
// step succeeded, else BotParity / CombatFeel / PowerGridLiveCombat.
HookResult enable_bot_parity_acceptance(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host);
HookResult enable_combat_feel_acceptance(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host);
HookResult enable_power_grid_live_combat_acceptance(RenderedServerAuthority& authority,
                                                    qorv_host_api::ProductHost& host);

// Installed for the local player; the update drives them from the next
// frame on. `wall_case` is the wall-impact case (0 straight boost, 1 the
// south wall slope).
HookResult enable_hover_glide_acceptance(RenderedServerAuthority& authority);
HookResult enable_wall_impact_acceptance(RenderedServerAuthority& authority, std::uint8_t wall_case);
HookResult enable_terrain_metal_seam_acceptance(RenderedServerAuthority& authority);

// --- Ship surface attitude ---

// Installed for the local player, waiting for its ship, with the routes
// "hangar" (heading 90) and "underpass" (heading -90) measured from nothing.
HookResult enable_ship_surface_attitude_acceptance(RenderedServerAuthority& authority);

// The bot world suspended, then the runtime's staging for the local player;
// its refusal is DeployableVisual / DamageWarningVisual (the bots stay
// suspended). The staged record is stored and returned. The three values of
// the damage-warning target are the staging's mode, building team and
// structure kind, passed through unchanged.
std::expected<qorv_runtime::StagedDeployableVisual, RenderedServerAuthorityError> enable_deployable_visual_acceptance(
    RenderedServerAuthority& authority);
std::expected<qorv_runtime::StagedDamageWarningTarget, RenderedServerAuthorityError>
enable_damage_warning_visual_acceptance(RenderedServerAuthority& authority, std::uint8_t mode, std::uint8_t team,
                                        std::uint8_t kind);

// The lane's rounds cut after 60 running ticks ("quick-play",
// "explicit-quick-play"). Only a LAN host is refused (Configuration); it may
// join any scenario. A lane refusal is Trusted.
HookResult enable_quick_rotation_acceptance(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host);

// --- The other hooks ---

// Destroys the staged damage-warning target through both layers:
// Configuration without a staged target; DamageWarningVisual without a
// match, when the socket no longer holds the staged structure whole (team
// and kind), or when it does not end destroyed.
HookResult destroy_damage_warning_visual_acceptance(RenderedServerAuthority& authority);

// Moves the ship of `slot` to `position` at rest, keeping its heading and
// orientation: Configuration on a LAN host; PhysicalUpdate without a
// physical world or that ship, or with the runtime's refusal.
HookResult relocate_local_acceptance_ship(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host,
                                          std::uint8_t slot, const qorv_host_api::PhysicsVector3& position);
// The same, turned to `heading_degrees` about the vertical axis. A heading
// that is not finite, or whose rotation is not a unit quaternion within
// 0.999..1.001, is PhysicalUpdate before anything moves.
HookResult relocate_local_acceptance_ship_heading(RenderedServerAuthority& authority,
                                                  qorv_host_api::ProductHost& host, std::uint8_t slot,
                                                  const qorv_host_api::PhysicsVector3& position,
                                                  float heading_degrees);

}  // namespace qorv_server::rendered_authority::authority_acceptance
