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
#include "qorv_server/rendered_authority/acceptance/rocket_visual.h"
#include "qorv_server/rendered_authority/acceptance/ship_surface_attitude.h"
#include "qorv_server/rendered_authority/acceptance/sustained_beam_visual.h"
#include "qorv_server/rendered_authority/acceptance/terrain_metal_seam.h"
#include "qorv_server/rendered_authority/acceptance/wall_impact.h"
#include "qorv_server/rendered_authority/acceptance/weapon_launch_origin.h"
#include "qorv_server/rendered_authority/authority_error.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_server::rendered_authority {
class RenderedServerAuthority;
}

namespace qorv_server::rendered_authority::authority_acceptance {

// One optional state per scenario, every one absent after preparation.
struct ScenarioStates {
  std::optional<bot_parity_acceptance::BotParityAcceptance> bot_parity;
  std::optional<CombatFeelAcceptance> combat_feel;
  std::optional<WallImpactAcceptance> wall_impact;
  std::optional<HoverGlideAcceptance> hover_glide;
  std::optional<TerrainMetalSeamAcceptance> terrain_metal_seam;
  std::optional<SustainedBeamVisualAcceptance> sustained_beam_visual;
  std::optional<PowerGridLiveCombatAcceptance> power_grid_live_combat;
  std::optional<WeaponLaunchOriginAcceptance> weapon_launch_origin;
  std::optional<ShipSurfaceAttitudeAcceptance> ship_surface_attitude;
  std::optional<RocketVisualAcceptance> rocket_visual;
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

// --- Sustained-beam visual ---

// Installed unstaged for the local player as source, with the first slot of
// the other team (the players per team of the stored request) as target;
// `variant` 0 stages the beam touching the target, any other value beyond
// its reach. A target slot above 23 is Configuration.
HookResult enable_sustained_beam_visual_acceptance(RenderedServerAuthority& authority, std::uint8_t variant);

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

// --- Weapon launch origin ---

// Installs the unarmed scenario for the local player: the exclusive guard,
// then the local peer (else Trusted).
HookResult enable_weapon_launch_origin_acceptance(RenderedServerAuthority& authority);
// Stages one case: arms the scenario if it has not armed itself, plans the
// case for its owner and target, moves every staged ship's host bodies (a
// refused body sets those moved back, in reverse order) and then their
// records, at rest; with `first_staging` the target's shield and armour
// become 100, else they stay as they were. The case is recorded and the
// telemetry refreshed. Configuration on a LAN host; any other failure is
// logged ("[weapon-launch-origin] phase=authority-stage error=...") and is
// WeaponLaunchOrigin.
std::expected<weapon_launch_origin::StagedCase, RenderedServerAuthorityError> stage_weapon_launch_origin_case(
    RenderedServerAuthority& authority, qorv_host_api::ProductHost& host, const qorv_runtime::WeaponLaunchCase& launch,
    bool first_staging);
// Retires the owner's guided rockets in flight, their bodies switched off:
// how many. Configuration on a LAN host; WeaponLaunchOrigin without the
// scenario or for the runtime's refusal (logged, "phase=rocket-retire").
std::expected<std::uint8_t, RenderedServerAuthorityError> retire_weapon_launch_origin_rockets(
    RenderedServerAuthority& authority, qorv_host_api::ProductHost& host);

// --- Rocket visual ---

// Exclusive guard, local peer; installs the unstaged state for the local player.
HookResult enable_rocket_visual_acceptance(RenderedServerAuthority& authority);
// The rest: Configuration on a LAN host; RocketVisual without the state, before the formation is staged, and for
// every failure of their own.
// The runtime's rocket service for the owner at the formation's height, the owner's ship moved onto the service
// point keeping its heading, the diagnostic refreshed; the staged record. A runtime or physical refusal writes
// "[rocket-smoke] phase=service-stage authorityError=" / "physicalError=" at level 3.
std::expected<qorv_runtime::StagedRocketService, RenderedServerAuthorityError> stage_rocket_service_acceptance(
    RenderedServerAuthority& authority, qorv_host_api::ProductHost& host);
// The owner back at its staged position and the primary target 225 behind it along z, both heading 0; the
// launches so far set aside; the primary target fires its guided weapon at the owner and lets go at its next two
// control ticks; then "[flare-smoke] staged owner= attacker= distance=225".
HookResult stage_rocket_flare_threat(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host);
// Retires the owner's guided rockets still in flight: how many. A runtime refusal writes
// "[rocket-smoke] phase=paced-retire error=" at level 3.
std::expected<std::uint8_t, RenderedServerAuthorityError> retire_rocket_paced_projectiles(
    RenderedServerAuthority& authority, qorv_host_api::ProductHost& host);

}  // namespace qorv_server::rendered_authority::authority_acceptance
