// The authority's scenario hooks and the records the client's command
// shapers read.
#include "qorv_server/rendered_authority/authority_acceptance.h"

#include <cmath>
#include <numbers>

#include "acceptance_guards.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "qorv_simulation/simulation_input_error.h"

namespace qorv_server::rendered_authority {

namespace {

using Kind = RenderedServerAuthorityErrorKind;
using Error = RenderedServerAuthorityError;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }

// Keeps the runtime's message in the error, so that a caller such as the rocket service hook can
// put it in its log line.
std::unexpected<Error> physical(const qorv_runtime::PhysicalShipWorldUpdateError& error) {
  return std::unexpected(Error::of(Kind::PhysicalUpdate, qorv_runtime::message(error)));
}
// Wraps the input error as a world update error first, so both sorts of failure get their text in
// the same way.
std::unexpected<Error> physical(qorv_simulation::SimulationInputError error) {
  return physical(qorv_runtime::PhysicalShipWorldUpdateError::of(error));
}

}  // namespace

namespace authority_acceptance {

// exclusive() relies on this to keep scenarios apart. A new scenario member has to be added both
// here and in clear(); left out here, a second scenario could be enabled on top of it.
bool ScenarioStates::any() const {
  return bot_parity || combat_feel || wall_impact || hover_glide || terrain_metal_seam || sustained_beam_visual ||
         power_grid_live_combat || weapon_launch_origin || ship_surface_attitude || rocket_visual ||
         damage_warning_target || deployable_visual;
}

// Resets the same members that any() tests, so any() is false afterwards and another scenario can
// be enabled. Pointers got from combat_feel_acceptance() are no longer valid after this.
void ScenarioStates::clear() {
  bot_parity.reset();
  combat_feel.reset();
  wall_impact.reset();
  hover_glide.reset();
  terrain_metal_seam.reset();
  sustained_beam_visual.reset();
  power_grid_live_combat.reset();
  weapon_launch_origin.reset();
  ship_surface_attitude.reset();
  rocket_visual.reset();
  damage_warning_target.reset();
  deployable_visual.reset();
}

// Only reads the authority. Since any() covers each installed scenario, enabling the same one
// twice is refused just as a different one would be.
HookResult exclusive(const RenderedServerAuthority& authority) {
  if (authority.lan_host() || authority.scenarios().any() || authority.power_grid_ai() || authority.full_match()) {
    return fail(Kind::Configuration);
  }
  return {};
}

// The guard runs before the slot lookup, so when both would fail the caller sees Configuration,
// not Trusted.
std::expected<std::uint8_t, Error> exclusive_local(const RenderedServerAuthority& authority) {
  if (auto guarded = exclusive(authority); !guarded) return std::unexpected(guarded.error());
  const auto slot = authority.local_player_slot();
  if (!slot) return fail(Kind::Trusted);
  return *slot;
}

HookResult bot_parity_failed(qorv_host_api::ProductHost& host,
                             const bot_parity_acceptance::BotParityAcceptance& state) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogError, "rendered-authority",
                           "[rendered-authority] bot parity failed: " + state.failure());
  return fail(Kind::BotParity);
}

namespace {

// Builds the state in a local value, runs its first step, and installs it
// only when that step succeeded.
template <typename State>
HookResult advance_at_once(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host,
                           std::optional<State> ScenarioStates::*slot, Kind failure) {
  // The slot argument is a pointer to a member of ScenarioStates, which lets one body serve
  // several scenarios. The guard has to pass before the first step touches the host or the
  // runtime.
  if (auto guarded = exclusive(authority); !guarded) return guarded;
  State state{};
  // A true result from advance() means the scenario has stopped, not that it went well. The local
  // state is then dropped and the scenario's optional stays empty.
  if (state.advance(host, authority.runtime())) return fail(failure);
  (authority.scenarios().*slot).emplace(std::move(state));
  return {};
}

}  // namespace

// Follows the same steps as advance_at_once, but written out, because a failure here must report
// the text held in the state before that state is dropped.
HookResult enable_bot_parity_acceptance(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host) {
  if (auto guarded = exclusive(authority); !guarded) return guarded;
  bot_parity_acceptance::BotParityAcceptance state;
  if (state.advance(host, authority.runtime())) return bot_parity_failed(host, state);
  authority.scenarios().bot_parity.emplace(std::move(state));
  // The check plays the match the dedicated server plays offline: every
  // seat flown by its bot (submit keeps the local control input away from
  // here on) and the round running from its first tick, with no lobby wait
  // or countdown before it.
  auto& lifecycle = authority.lane().lobby_lifecycle;
  // Only a lifecycle still in the lobby is moved on; any other phase is left as it is.
  if (lifecycle.phase == lobby_lifecycle::phase::kLobby) lifecycle.phase = lobby_lifecycle::phase::kRunning;
  return {};
}

HookResult enable_combat_feel_acceptance(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host) {
  return advance_at_once(authority, host, &ScenarioStates::combat_feel, Kind::CombatFeel);
}

HookResult enable_power_grid_live_combat_acceptance(RenderedServerAuthority& authority,
                                                    qorv_host_api::ProductHost& host) {
  return advance_at_once(authority, host, &ScenarioStates::power_grid_live_combat, Kind::PowerGridLiveCombat);
}

HookResult enable_hover_glide_acceptance(RenderedServerAuthority& authority) {
  const auto slot = exclusive_local(authority);
  if (!slot) return std::unexpected(slot.error());
  authority.scenarios().hover_glide.emplace(*slot);
  return {};
}

// The wall case is handed to the state as given, with no range check here.
HookResult enable_wall_impact_acceptance(RenderedServerAuthority& authority, std::uint8_t wall_case) {
  const auto slot = exclusive_local(authority);
  if (!slot) return std::unexpected(slot.error());
  authority.scenarios().wall_impact.emplace(*slot, wall_case);
  return {};
}

HookResult enable_terrain_metal_seam_acceptance(RenderedServerAuthority& authority) {
  const auto slot = exclusive_local(authority);
  if (!slot) return std::unexpected(slot.error());
  authority.scenarios().terrain_metal_seam.emplace(*slot);
  return {};
}

// Bots are suspended before the runtime stages anything. The result is stored last, so a failed
// staging leaves no scenario installed; the caller gets a copy of the stored record.
std::expected<qorv_runtime::StagedDeployableVisual, Error> enable_deployable_visual_acceptance(
    RenderedServerAuthority& authority) {
  const auto slot = exclusive_local(authority);
  if (!slot) return std::unexpected(slot.error());
  auto& runtime = authority.runtime();
  runtime.set_bots_suspended(true);
  const auto staged = runtime.stage_deployable_visual_acceptance(*slot);
  if (!staged) return fail(Kind::DeployableVisual);
  authority.scenarios().deployable_visual = *staged;
  return *staged;
}

// Mode, team and kind go to the runtime as given, and a refusal there becomes DamageWarningVisual.
// The stored record is what destroy_damage_warning_visual_acceptance later compares with the live
// socket.
std::expected<qorv_runtime::StagedDamageWarningTarget, Error> enable_damage_warning_visual_acceptance(
    RenderedServerAuthority& authority, std::uint8_t mode, std::uint8_t team, std::uint8_t kind) {
  const auto slot = exclusive_local(authority);
  if (!slot) return std::unexpected(slot.error());
  auto& runtime = authority.runtime();
  runtime.set_bots_suspended(true);
  const auto staged = runtime.stage_damage_warning_visual_target_acceptance(*slot, mode, team, kind);
  if (!staged) return fail(Kind::DamageWarningVisual);
  authority.scenarios().damage_warning_target = *staged;
  return *staged;
}

// Checks only for a LAN host and does not use the exclusive guard, so an installed scenario does
// not block it. It adds nothing to the scenario states, and a refusal by the lane is reported as
// Trusted.
HookResult enable_quick_rotation_acceptance(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host) {
  if (authority.lan_host()) return fail(Kind::Configuration);
  if (auto enabled = authority.lane().enable_rotation_acceptance(host, 60, "quick-play", "explicit-quick-play");
      !enabled) {
    return fail(Kind::Trusted);
  }
  return {};
}

// Needs the record left by enable_damage_warning_visual_acceptance; without it the result is
// Configuration. The record stays in place after the structure is destroyed, so the scenario still
// counts as installed.
HookResult destroy_damage_warning_visual_acceptance(RenderedServerAuthority& authority) {
  const auto& staged = authority.scenarios().damage_warning_target;
  if (!staged) return fail(Kind::Configuration);
  auto& runtime = authority.runtime();
  const auto* match = runtime.match();
  if (match == nullptr) return fail(Kind::DamageWarningVisual);
  // Still the structure that was staged, whole.
  const auto sockets = match->network().sockets();
  const auto& target = staged->structure;
  // The socket index comes from the stored record, so it is checked against the present list
  // before it is used.
  if (target.socket >= sockets.size()) return fail(Kind::DamageWarningVisual);
  const auto& socket = sockets[target.socket];
  // Progress is in thousandths, so only 1000 counts as whole and 999 is refused. Comparing owner
  // and kind as well keeps a different structure on the same socket from being destroyed in its
  // place.
  if (socket.structure == qorv_simulation::PowerGridStructureKind::None || socket.progress_permille != 1000 ||
      socket.owner != target.team || socket.structure != target.kind) {
    return fail(Kind::DamageWarningVisual);
  }
  if (!runtime.destroy_damage_warning_visual_target_acceptance(target.socket)) return fail(Kind::DamageWarningVisual);
  return {};
}

// Moves a ship without turning it: the yaw and orientation are read from the present world and
// passed back with the new position.
HookResult relocate_local_acceptance_ship(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host,
                                          std::uint8_t slot, const qorv_host_api::PhysicsVector3& position) {
  if (authority.lan_host()) return fail(Kind::Configuration);
  auto& runtime = authority.runtime();
  const auto* world = runtime.physical_world();
  // A missing world and a slot without a ship both leave this empty, and both are reported as
  // MissingPlayer.
  const auto ship = world != nullptr ? qorv_runtime::physical_ship_world::snapshot(*world, slot) : std::nullopt;
  if (!ship) return physical(qorv_runtime::PhysicalShipWorldUpdateError::of(
      qorv_runtime::PhysicalShipWorldUpdateError::Kind::MissingPlayer));
  // Yaw and orientation come from the same snapshot, so the flight state and the body keep the
  // pairing they had before the move.
  if (auto moved = runtime.relocate_acceptance_ship_with_pose(host, slot, position, ship->flight.yaw_degrees,
                                                              ship->transform.orientation);
      !moved) {
    return physical(moved.error());
  }
  return {};
}

// Sets a level pose: the orientation is built from the heading alone, as a turn about the vertical
// axis, so earlier pitch and roll are lost. The ship's presence is not checked here; a refusal by
// the runtime comes back as a physical error.
HookResult relocate_local_acceptance_ship_heading(RenderedServerAuthority& authority,
                                                  qorv_host_api::ProductHost& host, std::uint8_t slot,
                                                  const qorv_host_api::PhysicsVector3& position,
                                                  float heading_degrees) {
  if (authority.lan_host()) return fail(Kind::Configuration);
  if (!std::isfinite(heading_degrees)) {
    return physical(qorv_simulation::SimulationInputError::non_finite("heading_degrees"));
  }
  // A rotation quaternion takes half the angle, in radians. For 90 degrees this is about 0.785,
  // sine and cosine are both about 0.707, and the orientation becomes {0.707, 0, 0.707, 0}.
  const float half = std::numbers::pi_v<float> / 180.0f * heading_degrees * 0.5f;
  const float sine = std::sin(half);
  const float cosine = std::cos(half);
  // This is the squared length, which should be 1 for any angle. The check refuses a result more
  // than about 0.001 away from that, so no unnormalised orientation reaches the runtime.
  const float norm = sine * sine + cosine * cosine;
  if (!std::isfinite(sine) || !std::isfinite(cosine) || norm < 0.999f || norm > 1.001f) {
    return physical(qorv_simulation::SimulationInputError::out_of_range("heading_orientation"));
  }
  const qorv_host_api::PhysicsOrientation orientation{cosine, 0.0f, sine, 0.0f};
  if (auto moved = authority.runtime().relocate_acceptance_ship_with_pose(host, slot, position, heading_degrees,
                                                                         orientation);
      !moved) {
    return physical(moved.error());
  }
  return {};
}

}  // namespace authority_acceptance

// --- What the client's command shapers read ---

std::optional<HoverGlideRecord> RenderedServerAuthority::hover_glide_record() const {
  // An empty record means the scenario is not installed, which differs from a record whose active
  // flag is false.
  const auto& state = scenarios_->hover_glide;
  if (!state) return std::nullopt;
  return HoverGlideRecord{state->active(), state->ticks_since_armed()};
}

std::optional<WallImpactRecord> RenderedServerAuthority::wall_impact_record() const {
  const auto& state = scenarios_->wall_impact;
  if (!state) return std::nullopt;
  return WallImpactRecord{state->run_active(), state->boost_release_reached()};
}

std::optional<TerrainMetalSeamRecord> RenderedServerAuthority::terrain_metal_seam_record() const {
  const auto& state = scenarios_->terrain_metal_seam;
  if (!state) return std::nullopt;
  return TerrainMetalSeamRecord{state->drive()};
}

// Null while the scenario is off. The pointer refers to the state inside the optional, so fetch it
// again instead of keeping it across clear().
CombatFeelAcceptance* RenderedServerAuthority::combat_feel_acceptance() {
  return scenarios_->combat_feel ? &*scenarios_->combat_feel : nullptr;
}

const CombatFeelAcceptance* RenderedServerAuthority::combat_feel_acceptance() const {
  return scenarios_->combat_feel ? &*scenarios_->combat_feel : nullptr;
}

}  // namespace qorv_server::rendered_authority
