// The rocket visual scenario's hooks: switched on at start-up, then the rocket service and the rocket-against-flare
// threat staged and the paced rockets retired at the client scenario's request.
#include <string>

#include "acceptance_guards.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority::authority_acceptance {

namespace {

using Kind = RenderedServerAuthorityErrorKind;
using Error = RenderedServerAuthorityError;
namespace rv = rocket_visual_acceptance;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }

// A failure line of the rocket scenario at level 3; a line the host refuses is dropped, the failure is what the
// caller reports.
std::unexpected<Error> refused(qorv_host_api::ProductHost& host, const std::string& line) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogError, "rocket-smoke", line);
  return fail(Kind::RocketVisual);
}

// Local play with the rocket-visual state installed.
std::expected<RocketVisualAcceptance*, Error> rocket_state(RenderedServerAuthority& authority) {
  // The LAN check comes first, so a LAN host gets Configuration whether or not the rocket state is
  // installed, while local play without the state gets RocketVisual. The pointer handed back
  // points into the optional held by the scenario states, so it must not be kept past a reset of
  // that optional.
  if (authority.lan_host()) return fail(Kind::Configuration);
  auto& state = authority.scenarios().rocket_visual;
  if (!state) return fail(Kind::RocketVisual);
  return &*state;
}

}  // namespace

// A second call while the rocket state is installed fails with Configuration, because the guard
// counts that state too. The running scenario is therefore never replaced from here.
HookResult enable_rocket_visual_acceptance(RenderedServerAuthority& authority) {
  const auto slot = exclusive_local(authority);
  if (!slot) return std::unexpected(slot.error());
  authority.scenarios().rocket_visual.emplace(*slot);
  return {};
}

// The runtime chooses the place, the owner's ship is moved there, and the diagnostic is refreshed
// last. The order is fixed by the data: the move needs the x, height and z that staging returns,
// and the refresh has to see the runtime after the move.
std::expected<qorv_runtime::StagedRocketService, Error> stage_rocket_service_acceptance(
    RenderedServerAuthority& authority, qorv_host_api::ProductHost& host) {
  const auto state = rocket_state(authority);
  if (!state) return std::unexpected(state.error());
  auto& scenario = **state;
  // The service is staged at the formation's height.
  if (!scenario.staged()) return fail(Kind::RocketVisual);
  const float height = scenario.staged()->formation.owner.y;
  const auto staged = authority.runtime().stage_rocket_service_acceptance(scenario.owner(), height);
  if (!staged) {
    return refused(host, "[rocket-smoke] phase=service-stage authorityError=" + qorv_runtime::message(staged.error()));
  }
  // Only the position changes here; the relocation reuses the yaw and orientation the ship already
  // has.
  if (auto moved = relocate_local_acceptance_ship(authority, host, scenario.owner(), {staged->x, staged->height, staged->z});
      !moved) {
    return refused(host, "[rocket-smoke] phase=service-stage physicalError=" + moved.error().text);
  }
  if (!scenario.refresh_diagnostic(authority.runtime())) return fail(Kind::RocketVisual);
  return *staged;
}

// Needs a staged formation and the attacker's control slot. It places both ships, notes the latest
// launches, feeds the attacker a fire frame and a release frame, and then hands the noted launches
// to the scenario.
HookResult stage_rocket_flare_threat(RenderedServerAuthority& authority, qorv_host_api::ProductHost& host) {
  const auto state = rocket_state(authority);
  if (!state) return std::unexpected(state.error());
  auto& scenario = **state;
  auto& runtime = authority.runtime();
  const auto* controls = runtime.player_control();
  if (!scenario.staged() || controls == nullptr) return fail(Kind::RocketVisual);
  const std::uint8_t owner = scenario.owner();
  const std::uint8_t attacker = scenario.staged()->formation.primary_target;
  // The range test runs before the lookup, so slot() is not asked for an index at or above
  // rv::kSlots. An empty slot fails here too, which is what allows the plain dereference further
  // down.
  if (attacker >= rv::kSlots || !controls->slot(attacker)) return fail(Kind::RocketVisual);

  // 1. Owner and attacker level, heading 0, the attacker behind along z.
  const auto at = scenario.staged()->formation.owner;
  // The owner is moved first, and if that fails the attacker is not moved at all. Heading 0 gives
  // the identity orientation, so both ships also lose any pitch or roll they had.
  if (!relocate_local_acceptance_ship_heading(authority, host, owner, {at.x, at.y, at.z}, 0.0f) ||
      !relocate_local_acceptance_ship_heading(authority, host, attacker, {at.x, at.y, at.z - rv::kThreatDistance},
                                              0.0f)) {
    return fail(Kind::RocketVisual);
  }
  // 2. Only later launches count.
  const auto rocket = runtime.latest_guided_launch();
  const auto flare = runtime.latest_decoy_flare_launch();
  // With no launch so far the floor is 0. Both floors are read before the fire frame is applied;
  // read afterwards, they could already include the rocket this threat is about.
  const std::uint64_t rocket_floor = rocket ? rocket->event_sequence : 0;
  const std::uint64_t flare_floor = flare ? flare->event_sequence : 0;
  // 3. The attacker fires its guided weapon at the owner, then lets go, at its next two control ticks.
  const auto& control = *controls->slot(attacker);
  qorv_runtime::RemoteControlFrame fire;
  // An owner of 0 in the control record is replaced by 1; any other value is kept, so the frame
  // goes in under the slot's present owner.
  fire.remote_owner = control.remote_owner != 0 ? control.remote_owner : 1;
  // Ticks continue from the last one recorded for the slot: after tick 41 the fire frame is 42 and
  // the release frame 43.
  fire.input_tick = control.last_input_tick + 1;
  fire.slot = attacker;
  fire.controls.weapon.guided_ordnance = true;
  fire.controls.target_player = owner;
  // The copy keeps the same remote owner and slot. Only the tick moves on, and the controls return
  // to their defaults, which drops both the trigger and the chosen target.
  qorv_runtime::RemoteControlFrame release = fire;
  release.input_tick = fire.input_tick + 1;
  release.controls = {};
  // Fire must go in before release. If the runtime refuses the fire frame, the release is not
  // sent.
  if (!runtime.apply_player_control(fire) || !runtime.apply_player_control(release)) return fail(Kind::RocketVisual);
  // 4-5.
  scenario.mark_flare_threat(rocket_floor, flare_floor);
  if (!scenario.refresh_diagnostic(runtime)) return fail(Kind::RocketVisual);
  // Unlike the error lines in refused(), this line is required: if the host does not take it, the
  // hook fails. The distance in it is fixed text, not computed from rv::kThreatDistance.
  if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, "flare-smoke",
                          "[flare-smoke] staged owner=" + std::to_string(owner) +
                              " attacker=" + std::to_string(attacker) + " distance=225")) {
    return fail(Kind::RocketVisual);
  }
  return {};
}

// Works as soon as the scenario is enabled, with no staged formation needed. Only the owner's slot
// is passed on, and the runtime's count is returned unchanged.
std::expected<std::uint8_t, Error> retire_rocket_paced_projectiles(RenderedServerAuthority& authority,
                                                                   qorv_host_api::ProductHost& host) {
  const auto state = rocket_state(authority);
  if (!state) return std::unexpected(state.error());
  const auto retired = authority.runtime().retire_guided_acceptance_projectiles(host, (*state)->owner());
  if (!retired) return refused(host, "[rocket-smoke] phase=paced-retire error=" + qorv_runtime::message(retired.error()));
  return *retired;
}

}  // namespace qorv_server::rendered_authority::authority_acceptance
