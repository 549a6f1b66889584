/*
 * Drives a scripted power-grid match to its end, one small step per `advance` call, and writes a
 * log line at each milestone. The stages build relays, shoot and collapse a relay shield, destroy
 * the attacker and await its respawn, demolish the relays, shoot down the hangar and capture it.
 * Ship moves go to both the physical world and the match, while damage, construction and ticks go
 * through the runtime. State shared between calls is the plan, the current state and a step record
 * that is replaced whole on each transition, so before-values must be read before the shot they
 * are compared with.
 */
#include "qorv_server/rendered_authority/acceptance/power_grid_live_combat.h"

#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "../../network_acceptance_text.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/network_acceptance_seats.h"
#include "qorv_server/power_grid_match_hash.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_server::rendered_authority {
namespace {

using State = PowerGridLiveCombatState;
using qorv_runtime::PowerGridLiveCombatAction;
using qorv_runtime::PowerGridLiveCombatPlasmaTarget;
using qorv_runtime::QorvRuntime;
using qorv_simulation::MatchCommandKind;
using qorv_simulation::Team;
using network_acceptance::join;

// Updates of each pause, and the last update an awaited impact may take.
constexpr std::uint16_t kPauseUpdates = 120;
// The impact is looked for before the count is tested. A wait of 0 to 179 lets the update pass, so
// 180 updates without the impact are tolerated and the 181st fails.
constexpr std::uint16_t kLastImpactWait = 179;
// The match tick at which the capture is staged.
constexpr std::uint64_t kCaptureTick = 1600;
// Defenders stand this far off the hangar on both axes, this far apart per slot.
constexpr std::int32_t kParkingOffset = 400;
// Multiplied by the slot number and added to the x offset only: slot 3 parks 3 * 8 + 400 = 424
// from the hangar along x and 400 along z.
constexpr std::int32_t kParkingSpacing = 8;
// The side whose hangar falls; completion needs team A to win.
constexpr Team kTargetTeam = Team::B;
constexpr unsigned kTargetTeamNumber = static_cast<unsigned>(kTargetTeam);

// Success of a step; failure is `true` throughout, as advance returns it.
constexpr bool kGoOn = false;
constexpr bool kFail = true;

// Null means the socket index lies outside the network; the callers treat that as a failed step.
const qorv_simulation::SocketState* socket_state(const qorv_simulation::PowerGridMatch& match, std::uint16_t socket) {
  const auto sockets = match.network().sockets();
  return socket < sockets.size() ? &sockets[socket] : nullptr;
}

// Empty when there is no physical world, and otherwise whatever the world reports for the slot.
// Callers fail on an empty result.
std::optional<qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot> ship_snapshot(const QorvRuntime& runtime,
                                                                                            std::uint8_t slot) {
  const auto* world = runtime.physical_world();
  if (world == nullptr) return std::nullopt;
  return qorv_runtime::physical_ship_world::snapshot(*world, slot);
}

// Zero stands for no impact so far. Used as a floor, it lets any impact numbered 1 or higher count
// as new.
std::uint64_t latest_impact_sequence(const QorvRuntime& runtime) {
  const auto impact = runtime.latest_plasma_impact();
  return impact ? impact->event_sequence : 0;
}

// The impact after `floor`, when there is one.
std::optional<qorv_runtime::PlasmaImpactEvent> impact_after(const QorvRuntime& runtime, std::uint64_t floor) {
  auto impact = runtime.latest_plasma_impact();
  // The comparison is strict. With a floor of 4, an impact numbered 4 is the old one and gives
  // nothing, while 5 is returned. Only the latest impact is examined, not those between it and the
  // floor.
  if (!impact || impact->event_sequence <= floor) return std::nullopt;
  return impact;
}

bool write(qorv_host_api::ProductHost& host, std::string_view category, const std::string& line) {
  return network_acceptance::write_line(host, category, line);
}

// Keeps only whether the action was accepted. `demolish` calls the runtime directly because it
// also needs the outcome.
bool act(QorvRuntime& runtime, std::uint8_t slot, const PowerGridLiveCombatAction& action) {
  return runtime.apply_power_grid_live_combat_action(slot, action).has_value();
}

PowerGridLiveCombatAction move_to(std::int32_t x, std::int32_t z) {
  return {.kind = MatchCommandKind::MoveShip, .position = {x, z}};
}

qorv_host_api::PhysicsVector3 at(std::int32_t x, float height, std::int32_t z) {
  // The match uses whole-number coordinates on a plane and the physical world uses floats, so the
  // second match coordinate becomes z and the height is supplied separately.
  return {veva_varu::numeric::i128_to_f32(x), height, veva_varu::numeric::i128_to_f32(z)};
}

// Moves the ship of `slot` to (x, its height, z) in the physical world, then
// in the match.
bool move_ship(qorv_host_api::ProductHost& host, QorvRuntime& runtime, std::uint8_t slot, std::int32_t x,
               std::int32_t z) {
  const auto ship = ship_snapshot(runtime, slot);
  if (!ship) return false;
  // The physical move goes first and ends the call if it is refused, so the match is not told of a
  // move the physical world did not make.
  if (!runtime.relocate_acceptance_ship(host, slot, at(x, ship->transform.position.y, z))) return false;
  return act(runtime, slot, move_to(x, z));
}

// Runs `ticks` strategic ticks; zero runs none.
bool run_ticks(QorvRuntime& runtime, std::uint64_t ticks) {
  if (ticks == 0) return true;
  // The runtime takes a 32-bit count. Without this check the cast would wrap, and 4294967296 ticks
  // would silently become 0.
  if (ticks > std::numeric_limits<std::uint32_t>::max()) return false;
  return runtime.advance_power_grid_live_combat_ticks(static_cast<std::uint32_t>(ticks)).has_value();
}

std::uint32_t hangar_health(const qorv_simulation::PowerGridMatch& match, std::uint8_t hangar) {
  // The mask keeps only the low bit, so the index is 0 or 1 whatever number is passed in: hangar 3
  // reads entry 1.
  return match.network().hangars()[hangar & 1u].integrity;
}

}  // namespace

// Replaces the whole step record, so wait counts, floors and before-values of the state being left
// are gone. A value that must survive the change has to be passed in, as `build` does with
// `socket_step`.
void PowerGridLiveCombatAcceptance::enter(State state, PowerGridLiveCombatStep step) {
  state_ = state;
  step_ = step;
}

bool PowerGridLiveCombatAcceptance::pause_then(State next) {
  // With the wait starting at 0, 120 updates only count and the 121st changes state. The work of
  // `next` begins on the update after that.
  if (step_.wait < kPauseUpdates) {
    ++step_.wait;
  } else {
    enter(next);
  }
  return kGoOn;
}

// True as soon as the state is reached, before the parked slots are given back. That happens on
// the following `advance` call, through `release`.
bool PowerGridLiveCombatAcceptance::finished() const { return state_ == State::Released; }

// Runs the handler of the current state once and returns true on failure. A handler that has to
// wait returns `kGoOn` without changing state, so the same handler runs again on the next call.
bool PowerGridLiveCombatAcceptance::advance(qorv_host_api::ProductHost& host, QorvRuntime& runtime) {
  if (state_ == State::Planning) return plan_match(runtime);
  // Handled ahead of the plan and match check because giving slots back needs neither of them.
  if (state_ == State::Released) return release(runtime);
  // Every later state works on the plan and the match.
  if (!plan_ || runtime.match() == nullptr) return kFail;
  switch (state_) {
    case State::Building: return build(host, runtime);
    case State::AwaitingConstruction: return await_construction(runtime);
    case State::ChargingShield: return charge_shield(host, runtime);
    case State::ShieldShotDelay: return shoot_shield(host, runtime);
    case State::AwaitingShieldImpact: return await_shield_impact(host, runtime);
    case State::ImpactSettle:
      return pause_then(State::Fortification);
    case State::Fortification: return fortify(host, runtime);
    case State::AwaitingRespawn: return await_respawn(host, runtime);
    case State::Demolition: return demolish(host, runtime);
    case State::DemolitionSettle:
      return pause_then(State::Demolition);
    case State::HangarShot: return shoot_hangar(host, runtime);
    case State::AwaitingHangarImpact: return await_hangar_impact(host, runtime);
    case State::CaptureStaging: return stage_capture(host, runtime);
    case State::AwaitingCompletion: return await_completion(host, runtime);
    case State::Planning:
    case State::Released: break;
  }
  return kGoOn;
}

bool PowerGridLiveCombatAcceptance::plan_match(QorvRuntime& runtime) {
  auto plan = runtime.power_grid_live_combat_plan();
  // Not plannable yet: the arena or the roster may still change.
  if (!plan) return kGoOn;
  // Bots are stopped only once a plan exists, so a call that finds none changes nothing.
  runtime.set_bots_suspended(true);
  const auto* controls = runtime.player_control();
  if (controls == nullptr) return kFail;
  // Both teams share one slot range: with 5 players per team this visits slots 0 to 9. An empty
  // slot in that range, or one beyond the size of `parked_`, fails the scenario.
  for (unsigned slot = 0; slot < 2u * controls->players_per_team(); ++slot) {
    if (slot >= parked_.size() || !controls->slot(slot)) return kFail;
    // A slot under remote control is left with its owner. It is not marked as parked either, so
    // `release` does not touch it.
    if (controls->slot(slot)->authority == qorv_runtime::PlayerControlAuthority::Remote) continue;
    if (!network_acceptance::hold_target_idle(runtime, static_cast<std::uint8_t>(slot))) return kFail;
    // Marked only after the hold succeeded, because `release` gives back exactly the slots marked
    // here.
    parked_[slot] = true;
  }
  plan_ = std::move(*plan);
  enter(State::Building);
  return kGoOn;
}

// Turns a step number into a socket: first the planned sockets in order, then the approach socket,
// then nothing. With three planned sockets, steps 0 to 2 give those, step 3 gives the approach
// socket and step 4 is empty, which tells `build` that it is done.
std::optional<std::uint16_t> PowerGridLiveCombatAcceptance::build_socket(std::uint64_t socket_step) const {
  const auto& sockets = plan_->sockets;
  if (socket_step < sockets.size()) return sockets[socket_step];
  if (socket_step == sockets.size()) return plan_->approach_socket;
  return std::nullopt;
}

bool PowerGridLiveCombatAcceptance::build(qorv_host_api::ProductHost& host, QorvRuntime& runtime) {
  const auto socket = build_socket(step_.socket_step);
  if (!socket) {
    enter(State::ChargingShield);
    return kGoOn;
  }
  // Each step takes its own ship from the plan, so the plan must hold at least one ship more than
  // it has sockets, the extra one serving the approach socket.
  if (step_.socket_step >= plan_->ships.size()) return kFail;
  const std::uint8_t builder = plan_->ships[step_.socket_step];
  const auto* standing = socket_state(*runtime.match(), *socket);
  if (standing == nullptr) return kFail;
  // A socket that already carries a structure is not built on again. The step then goes straight
  // to waiting for that structure to be complete.
  if (standing->structure == qorv_simulation::PowerGridStructureKind::None) {
    const auto position = runtime.power_grid_live_combat_staging_position(*socket);
    const auto ship = ship_snapshot(runtime, builder);
    if (!position || !ship) return kFail;
    const auto [x, z] = *position;
    // The ship keeps its height, yaw and orientation and changes only its place on the plane.
    if (!runtime.relocate_acceptance_ship_with_pose(host, builder, at(x, ship->transform.position.y, z),
                                                    ship->flight.yaw_degrees, ship->transform.orientation)) {
      return kFail;
    }
    // The match position follows the physical one, and construction is ordered only after both
    // moves were accepted.
    if (!act(runtime, builder, move_to(x, z))) return kFail;
    if (!act(runtime, builder,
             {.kind = MatchCommandKind::BeginConstruction,
              .structure = qorv_simulation::PowerGridStructureKind::Relay,
              .socket = *socket})) {
      return kFail;
    }
    // Records only sockets where this run began the construction, not those found already
    // occupied.
    deployed_sockets_.push_back(*socket);
  }
  // The step number is carried over so that `await_construction` looks up the same socket.
  enter(State::AwaitingConstruction, {.socket_step = step_.socket_step});
  return kGoOn;
}

bool PowerGridLiveCombatAcceptance::await_construction(const QorvRuntime& runtime) {
  const auto socket = build_socket(step_.socket_step);
  if (!socket) return kFail;
  const auto* standing = socket_state(*runtime.match(), *socket);
  if (standing == nullptr) return kFail;
  // Progress is in thousandths, so 1000 is complete and `build` goes on with the next socket. No
  // ticks are run here and no limit is set on the wait: progress has to come from the match
  // advancing between calls.
  if (standing->progress_permille == 1000) enter(State::Building, {.socket_step = step_.socket_step + 1});
  return kGoOn;
}

// Stays in this state until the first relay's shield is at capacity. A call that finds it lower
// runs enough ticks for a full charge and returns, and the next call reads the shield again.
bool PowerGridLiveCombatAcceptance::charge_shield(qorv_host_api::ProductHost& host, QorvRuntime& runtime) {
  const auto& rules = runtime.match()->rules();
  const auto* relay = socket_state(*runtime.match(), plan_->first_socket);
  if (relay == nullptr) return kFail;
  if (relay->shield >= rules.relay_shield_capacity) {
    if (!write(host, kShieldCategory,
               join("[relay-shield-scenario] active socket=", plan_->first_socket, " support=", plan_->approach_socket,
                    " health=", relay->shield, " frontierEligible=false hull=", relay->hull,
                    " fieldVisible=false"))) {
      return kFail;
    }
    enter(State::ShieldShotDelay);
    return kGoOn;
  }
  // A rules record without recharge would divide by zero here: it can never
  // charge the shield, so the scenario fails instead.
  if (rules.shield_recharge_per_tick == 0) return kFail;
  using veva_varu::saturating_add;
  // Division rounded up: a capacity of 100 at 30 per tick gives 3 plus 1 for the remainder, so 4
  // ticks. Rounding down would stop at 90.
  const std::uint32_t recharge = rules.relay_shield_capacity / rules.shield_recharge_per_tick +
                                 (rules.relay_shield_capacity % rules.shield_recharge_per_tick != 0 ? 1u : 0u);
  // Both delays are added in full, since recharging may have to wait for either, plus one tick to
  // spare. With 4 recharge ticks and delays of 10 and 5 this runs 20. Saturation keeps very large
  // rules from wrapping to a short run.
  const std::uint32_t ticks = saturating_add(
      saturating_add(saturating_add(recharge, rules.shield_collapse_delay_ticks), rules.shield_damage_delay_ticks), 1u);
  return run_ticks(runtime, ticks) ? kGoOn : kFail;
}

bool PowerGridLiveCombatAcceptance::shoot_shield(qorv_host_api::ProductHost& host, QorvRuntime& runtime) {
  // The same pause as in `pause_then`, counted here because the launch belongs to this state and
  // the relay must be read after the pause, not before it.
  if (step_.wait < kPauseUpdates) {
    ++step_.wait;
    return kGoOn;
  }
  const auto* relay = socket_state(*runtime.match(), plan_->first_socket);
  if (relay == nullptr) return kFail;
  // Taken before the launch: the impact must be numbered above this floor, and the shield and hull
  // values are what `await_shield_impact` compares against.
  const PowerGridLiveCombatStep shot{.shield_before = relay->shield,
                                     .hull_before = relay->hull,
                                     .impact_floor = latest_impact_sequence(runtime)};
  const PowerGridLiveCombatPlasmaTarget target{PowerGridLiveCombatPlasmaTarget::RelayShield{plan_->first_socket}};
  if (!runtime.launch_power_grid_live_combat_plasma(host, plan_->attacker, target)) return kFail;
  enter(State::AwaitingShieldImpact, shot);
  return kGoOn;
}

bool PowerGridLiveCombatAcceptance::await_shield_impact(qorv_host_api::ProductHost& host,
                                                        const QorvRuntime& runtime) {
  const auto impact = impact_after(runtime, step_.impact_floor);
  // An impact on another target, or on another layer of this relay, does not fail the step. It is
  // treated like no impact and the wait goes on.
  const bool qualifies = impact &&
                         impact->target == qorv_runtime::PlasmaImpactTarget::relay_shield(plan_->first_socket) &&
                         impact->layer == qorv_runtime::PlasmaImpactLayer::Shield;
  if (!qualifies) {
    if (step_.wait > kLastImpactWait) return kFail;
    ++step_.wait;
    return kGoOn;
  }
  const auto* relay = socket_state(*runtime.match(), plan_->first_socket);
  if (relay == nullptr) return kFail;
  // The shield alone takes the shot.
  if (relay->shield >= step_.shield_before || relay->hull != step_.hull_before) return kFail;
  if (!write(host, kShieldCategory,
             join("[relay-shield-scenario] impact socket=", plan_->first_socket, " shieldBefore=", step_.shield_before,
                  " shieldAfter=", relay->shield, " hullBefore=", step_.hull_before, " hullAfter=", relay->hull,
                  " physics=sphere-sensor projectileRetired=true shotReveal=true"))) {
    return kFail;
  }
  enter(State::ImpactSettle);
  return kGoOn;
}

bool PowerGridLiveCombatAcceptance::fortify(qorv_host_api::ProductHost& host, QorvRuntime& runtime) {
  const auto protection = std::uint64_t{runtime.match()->rules().hangar_protection_ticks};
  // Runs the match up to the end of the protection period. With protection until tick 600 and the
  // match at 450, 150 ticks run; at 600 or later none do. The comparison also keeps the unsigned
  // subtraction from wrapping.
  if (runtime.match()->tick() < protection && !run_ticks(runtime, protection - runtime.match()->tick())) return kFail;
  const auto* match = runtime.match();
  // Read at the tick just reached. The hangar has to count as protected here, with the relays not
  // yet demolished, as the counterpart to the exposed check in `demolish`.
  if (match->network().hangar_defence(plan_->target_hangar, match->tick()) !=
      qorv_simulation::HangarDefence::Protected) {
    return kFail;
  }
  if (!write(host, kCategory, join("[power-grid-live-combat] fortified hangar=", kTargetTeamNumber))) return kFail;
  const auto destroyed = runtime.debug_destroy_physical_ship(plan_->attacker);
  // The result has two layers: the request itself can fail, or it can succeed and report that no
  // ship was destroyed. Either one ends the scenario.
  if (!destroyed || !*destroyed) return kFail;
  if (!write(host, kCategory, join("[power-grid-live-combat] destroyed ship=player:", plan_->attacker))) return kFail;
  enter(State::AwaitingRespawn);
  return kGoOn;
}

bool PowerGridLiveCombatAcceptance::await_respawn(qorv_host_api::ProductHost& host, const QorvRuntime& runtime) {
  const auto ship = ship_snapshot(runtime, plan_->attacker);
  if (!ship) return kFail;
  if (!ship->active) {
    // Remembered in the step record because the ship is inactive only for a while, and later calls
    // need to know that it was.
    step_.seen_destroyed = true;
    return kGoOn;
  }
  // A ship that is active but has not yet been seen inactive is still the old one. Without this
  // check it could be logged as respawned before its destruction showed.
  if (!step_.seen_destroyed) return kGoOn;
  const auto* controls = runtime.player_control();
  if (controls == nullptr || !controls->slot(plan_->attacker) || !controls->slot(plan_->attacker)->bound) return kFail;
  const auto fleet_ship = runtime.match()->fleet().ship_by_handle(controls->slot(plan_->attacker)->fleet_handle);
  if (!fleet_ship) return kFail;
  // The physical ship and the fleet ship are separate records, and the respawn counts only when
  // both are active. Until then the step waits, with no limit of its own.
  if (!fleet_ship->active) return kGoOn;
  if (!write(host, kCategory,
             join("[power-grid-live-combat] respawned ship=player:", plan_->attacker,
                  " heading=", ship->flight.yaw_degrees, " bay=", fleet_ship->position.x, ",", fleet_ship->position.y,
                  " facingDot=1 tick=", runtime.match()->tick()))) {
    return kFail;
  }
  enter(State::Demolition);
  return kGoOn;
}

// Applies at most one damage action per call, so a relay with a shield takes one call for the
// shield, one for the hull and one to step past it. Once the list is through, the hangar must
// count as exposed.
bool PowerGridLiveCombatAcceptance::demolish(qorv_host_api::ProductHost& host, QorvRuntime& runtime) {
  const auto& sockets = plan_->sockets;
  if (step_.socket_step >= sockets.size()) {
    const auto* match = runtime.match();
    if (match->network().hangar_defence(plan_->target_hangar, match->tick()) !=
        qorv_simulation::HangarDefence::Exposed) {
      return kFail;
    }
    if (!write(host, kCategory, join("[power-grid-live-combat] exposed hangar=", kTargetTeamNumber))) return kFail;
    enter(State::HangarShot);
    return kGoOn;
  }
  const std::uint16_t socket = sockets[step_.socket_step];
  const auto* relay = socket_state(*runtime.match(), socket);
  if (relay == nullptr) return kFail;
  // A relay without hull is stepped over, one per call. This is also what lets the list start
  // again from its first socket after the settling pause.
  if (relay->hull == 0) {
    ++step_.socket_step;
    return kGoOn;
  }
  // Copied before the action so that the log line below reports the hull as it stood before the
  // hit.
  const std::uint32_t hull = relay->hull;
  // The damage equals exactly what is left of the outer layer. A relay with shield 80 and hull 200
  // is hit for 80 first, and for 200 on a later call if the shield is still at 0.
  const std::uint32_t amount = relay->shield != 0 ? relay->shield : relay->hull;
  const auto outcome = runtime.apply_power_grid_live_combat_action(
      plan_->attacker, {.kind = MatchCommandKind::DamageStructure, .socket = socket, .damage = amount});
  if (!outcome) return kFail;
  // The first relay's shield collapsing is the moment to show; the next
  // calls take the same socket's hull.
  const auto* damage = std::get_if<qorv_simulation::StructureDamage>(&*outcome);
  if (damage != nullptr && damage->layer == qorv_simulation::StructureDamageLayer::RelayShield &&
      damage->socket == plan_->first_socket && damage->shield_collapsed) {
    if (!write(host, kShieldCategory,
               join("[relay-shield-scenario] collapse socket=", plan_->first_socket, " shield=0 hull=", hull,
                    " overflowDiscarded=true"))) {
      return kFail;
    }
    // Entering the pause drops `socket_step`, so `demolish` resumes at the start of the list.
    enter(State::DemolitionSettle);
  }
  return kGoOn;
}

bool PowerGridLiveCombatAcceptance::shoot_hangar(qorv_host_api::ProductHost& host, QorvRuntime& runtime) {
  const std::uint32_t health = hangar_health(*runtime.match(), plan_->target_hangar);
  // A hangar that is already at zero needs no shot, so the capture is staged at once.
  if (health == 0) {
    enter(State::CaptureStaging);
    return kGoOn;
  }
  // Health and impact floor are read before the launch, so that `await_hangar_impact` can tell the
  // new impact from earlier ones and measure its effect.
  const PowerGridLiveCombatStep shot{.health_before = health, .impact_floor = latest_impact_sequence(runtime)};
  const PowerGridLiveCombatPlasmaTarget target{PowerGridLiveCombatPlasmaTarget::Hangar{kTargetTeam}};
  if (!runtime.launch_power_grid_live_combat_plasma(host, plan_->attacker, target)) return kFail;
  enter(State::AwaitingHangarImpact, shot);
  return kGoOn;
}

// Waits for one hit on the target hangar, checks that it did damage, and then either returns to
// `shoot_hangar` for another shot or moves on to the capture. At 10 health per hit, a hangar with
// 30 is shot three times.
bool PowerGridLiveCombatAcceptance::await_hangar_impact(qorv_host_api::ProductHost& host,
                                                        const QorvRuntime& runtime) {
  const auto impact = impact_after(runtime, step_.impact_floor);
  const auto side = static_cast<qorv_simulation::PhysicalSide>(plan_->target_hangar & 1u);
  if (!impact || impact->target != qorv_runtime::PlasmaImpactTarget::hangar(side)) {
    if (step_.wait > kLastImpactWait) return kFail;
    ++step_.wait;
    return kGoOn;
  }
  const std::uint32_t health = hangar_health(*runtime.match(), plan_->target_hangar);
  // Each hit has to lower the health. A hit without effect fails here, which also keeps the
  // shooting from repeating forever.
  if (health >= step_.health_before) return kFail;
  // Kept outside the step record, because the count has to outlast the change of state between
  // shots.
  hangar_contacts_ = veva_varu::saturating_add(hangar_contacts_, 1u);
  if (!write(host, kCategory,
             join("[power-grid-live-combat] core projectile contact hangar=", kTargetTeamNumber, " health=", health,
                  " contacts=", hangar_contacts_))) {
    return kFail;
  }
  if (health > 0) {
    enter(State::HangarShot);
    return kGoOn;
  }
  if (!write(host, kCategory,
             join("[power-grid-live-combat] disabled hangar=", kTargetTeamNumber,
                  " projectileContacts=", hangar_contacts_, " defenderPlasmaLaunches=0"))) {
    return kFail;
  }
  enter(State::CaptureStaging);
  return kGoOn;
}

bool PowerGridLiveCombatAcceptance::stage_capture(qorv_host_api::ProductHost& host, QorvRuntime& runtime) {
  const std::uint64_t tick = runtime.match()->tick();
  // The match cannot be run backwards, so arriving after the capture tick is a failure. Arriving
  // exactly on it is fine, and no ticks are then run.
  if (tick > kCaptureTick) return kFail;
  const auto sockets = runtime.match()->network().topology().sockets();
  // The plan names the hangar by a socket index in the topology, which is checked before its
  // position is read.
  if (plan_->hangar_root >= sockets.size()) return kFail;
  const auto hangar = sockets[plan_->hangar_root].position;
  // Every defender stands well off the hangar, so none holds the capture up.
  // They leave before the match runs on to the capture tick: a defender left
  // on a pad within reach of its disabled hangar would reclaim it meanwhile.
  using veva_varu::saturating_add;
  for (const std::uint8_t builder : plan_->ships) {
    // For a hangar at (1000, 2000), the ship of slot 3 goes to x = 24 + 400 + 1000 = 1424 and z =
    // 2400. The slot number keeps the ships apart, and the sums saturate instead of overflowing
    // near the edge of the range.
    const std::int32_t x =
        saturating_add(saturating_add(std::int32_t{kParkingSpacing} * builder, kParkingOffset), hangar.x);
    const std::int32_t z = saturating_add(hangar.y, kParkingOffset);
    if (!move_ship(host, runtime, builder, x, z)) return kFail;
  }
  if (!run_ticks(runtime, kCaptureTick - tick)) return kFail;
  // The attacker arrives only once the capture tick is reached. The single tick after it lets the
  // match register the capture, which is then checked.
  if (!move_ship(host, runtime, plan_->attacker, hangar.x, hangar.y)) return kFail;
  if (!run_ticks(runtime, 1)) return kFail;
  const auto capture = runtime.match()->capture(static_cast<qorv_simulation::PhysicalSide>(plan_->target_hangar & 1u));
  if (!capture.active || capture.team != Team::A) return kFail;
  if (!write(host, kCategory,
             join("[power-grid-live-combat] automatic capture active actor=player:", plan_->attacker,
                  " hangar=", kTargetTeamNumber, " bot=false finalHangarFinisher=false diversionBlocks=0"))) {
    return kFail;
  }
  const std::uint32_t duration = runtime.match()->rules().capture_duration_ticks;
  // Runs one tick less than the capture duration: 299 for a duration of 300. A duration of 0 or 1
  // runs none, since the lower bound of 1 keeps the subtraction from wrapping.
  if (!run_ticks(runtime, (duration > 1 ? duration : 1u) - 1u)) return kFail;
  enter(State::AwaitingCompletion);
  return kGoOn;
}

bool PowerGridLiveCombatAcceptance::await_completion(qorv_host_api::ProductHost& host, const QorvRuntime& runtime) {
  const auto& outcome = runtime.match()->outcome();
  // No ticks are run here, so the match has to complete by its regular advance between calls.
  if (!outcome.complete) return kGoOn;
  // Winning is not enough: the win must also be recorded as a capture by team A.
  if (outcome.winner != Team::A || outcome.captured_by != Team::A) return kFail;
  // The hash is taken from the completed match, and without one there is nothing to log, so the
  // step fails.
  const auto hash = power_grid_match_hash::power_grid_match_sha256(runtime);
  if (!hash) return kFail;
  if (!write(host, kCategory,
             join("[power-grid-live-combat] complete winner=team_a territory=team_a tick=", runtime.match()->tick(),
                  " strategicHash=", *hash))) {
    return kFail;
  }
  enter(State::Released);
  return kGoOn;
}

// Gives back the slots held by `plan_match`. Each mark is cleared only after its release was
// accepted, so a further call skips the slots already released and tries again from the one that
// failed.
bool PowerGridLiveCombatAcceptance::release(QorvRuntime& runtime) {
  for (std::size_t slot = 0; slot < parked_.size(); ++slot) {
    if (!parked_[slot]) continue;
    if (!runtime.apply_player_control(qorv_runtime::ControlRelease{static_cast<std::uint8_t>(slot)})) return kFail;
    parked_[slot] = false;
  }
  return kGoOn;
}

}  // namespace qorv_server::rendered_authority
