// The plasma weapon world's fixed tick, its launch bookkeeping and its three
// event timelines. Creation lives with the other weapon worlds'.
#include <cmath>
#include <limits>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "vevo_daza_dove/weapon_rig.h"

namespace qorv_runtime {
namespace {

using Error = PlasmaWeaponWorldUpdateError;
using Kind = Error::Kind;
using qorv_simulation::PlasmaChargeShot;

// One fixed tick, the float with bits 0x3C888889.
constexpr float kTick = 0.016666668f;
// A round retires once it is this far from where it was launched.
constexpr float kRange = 256.0f;
// Ticks since materialization a ship must exceed before it fires.
constexpr std::uint16_t kFiringGateTicks = 299;
// Counters stop at this value, which is never issued, so an increment cannot wrap round to 0, the
// number the lookups treat as no event.
constexpr std::uint64_t kLastSequence = std::numeric_limits<std::uint64_t>::max();

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }

bool finite(const PlasmaVector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

qorv_host_api::PhysicsVector3 host_vector(const PlasmaVector3& v) { return {v[0], v[1], v[2]}; }

std::uint32_t body_of(std::size_t slot) {
  return physical_ship_world::body_plan::kFirstPlasmaBody + static_cast<std::uint32_t>(slot);
}

// Sequence 1 maps to entry 0, and so does the sequence one full capacity later, which overwrites
// it. Sequence 0 would wrap in the subtraction, so the lookups turn it away first.
std::size_t ring_index(std::uint64_t sequence) { return static_cast<std::size_t>((sequence - 1) % kPlasmaTimelineCapacity); }

bool valid_shot(const PlasmaChargeShot& shot) {
  // All the ranges include their ends; the acceptance shot, with 1000, 15000 and 42000, sits
  // exactly on the upper ones.
  return shot.charge_permille <= 1000 && shot.energy_cost_milli >= 1000 && shot.energy_cost_milli <= 15000 &&
         shot.damage_milli >= 14000 && shot.damage_milli <= 42000 &&
         (shot.structure_damage_multiplier == 1 || shot.structure_damage_multiplier == 2);
}

bool has_weapon_rig(const vevo_daza_dove::PreparedShip& ship) {
  // Rocket cells alone are enough to pass. A ship without plasma muzzles is refused later, by
  // step_player, and only once it releases a shot.
  return !ship.weapon_rig().plasma_muzzles().empty() || !ship.weapon_rig().rocket_cells().empty();
}

// The pitch one tick moves toward the control's axis.
float next_pitch(float pitch, const CannonPitchJoint& joint, std::int16_t request) {
  // A pitch that is not finite restarts from neutral, and a finite one is pulled back inside the
  // joint's limits before it moves.
  float current = std::isfinite(pitch) ? std::fmin(std::fmax(pitch, joint.minimum), joint.maximum) : joint.neutral;
  // Requests are in thousandths, so 500 means half deflection; anything beyond 1000 either way is
  // clamped below.
  float axis = veva_varu::numeric::i128_to_f32(request) / 1000.0f;
  float target = joint.neutral;
  if (std::isfinite(axis)) {
    axis = std::fmin(std::fmax(axis, -1.0f), 1.0f);
    // Each side of neutral is scaled on its own, so full deflection reaches its limit even when
    // neutral is not midway. With limits -0.1 and 0.4 around neutral 0, an axis of 0.5 targets 0.2
    // and -0.5 targets -0.05.
    target = axis >= 0.0f ? std::fma(axis, joint.maximum - joint.neutral, joint.neutral)
                          : std::fma(-axis, joint.minimum - joint.neutral, joint.neutral);
  }
  const float step = joint.maximum_speed * kTick;
  // Returning the target itself once it is within one step stops the pitch from overshooting and
  // swinging about it. At a maximum speed of 0.6 the step is about 0.01.
  if (step >= std::fabs(target - current)) return target;
  current = target > current ? current + step : current - step;
  return current;
}

}  // namespace

std::string message(const PlasmaWeaponWorldUpdateError& error) {
  // T cannot be deduced because the lambda takes no arguments, which is why the calls below spell
  // out template operator(). The kind must match the payload's type, or this panics.
  const auto carried = [&]<typename T>() -> const T& {
    const T* value = std::get_if<T>(&error.payload);
    if (value == nullptr) veva_varu::panic("plasma weapon error carries a value of the wrong kind");
    return *value;
  };
  switch (error.kind) {
    case Kind::MissingPlayer: return "plasma weapon player is missing";
    case Kind::MissingStrategicShip: return "plasma weapon strategic fleet entry is missing";
    case Kind::PoolExhausted: return "plasma projectile pool is exhausted";
    case Kind::InvalidMuzzleFrame: return "plasma weapon muzzle frame is not representable";
    case Kind::InvalidProjectileBody: return "plasma projectile physics body is invalid";
    case Kind::TimelineOverflow: return "plasma event timeline overflowed";
    case Kind::Simulation:
      return qorv_simulation::message(carried.template operator()<qorv_simulation::SimulationInputError>());
    case Kind::Fleet: return qorv_simulation::message(carried.template operator()<qorv_simulation::FleetMutationError>());
    case Kind::Match:
      return qorv_simulation::message(carried.template operator()<qorv_simulation::MatchCommandRejection>());
    case Kind::Combat: return std::string(message(carried.template operator()<CombatWorldError>()));
    case Kind::Host:
      return std::string(qorv_host_api::error_text(carried.template operator()<qorv_host_api::HostPhysicsError>()));
  }
  // A kind outside the listed cases reads as a missing player.
  return "plasma weapon player is missing";
}

std::expected<qorv_simulation::PlasmaProjectileLaunch, PlasmaWeaponWorldUpdateError>
PendingPlasmaLaunch::projectile_spec() const {
  // The up vector is left out because frame_orientation falls back to a fixed axis when up is
  // unusable.
  if (!finite(muzzle.position) || !finite(muzzle.forward) || !finite(inherited_velocity)) {
    return fail(Kind::InvalidMuzzleFrame);
  }
  if (!valid_shot(shot)) {
    return std::unexpected(Error::of(qorv_simulation::SimulationInputError::out_of_range("plasma projectile shot")));
  }
  // Only what the pool needs goes into the spec. The shot number, source and pitch stay with the
  // pending launch until commit_launch records them.
  qorv_simulation::PlasmaProjectileLaunch fired;
  fired.position = muzzle.position;
  fired.direction = muzzle.forward;
  fired.inherited_velocity = inherited_velocity;
  fired.shot = shot;
  fired.actor = actor;
  fired.team = static_cast<std::uint8_t>(team);
  return fired;
}

std::expected<void, PlasmaWeaponWorldUpdateError> activate_projectile_body(qorv_host_api::PhysicsWorld& host,
                                                                           std::uint8_t projectile_id,
                                                                           const PlasmaMuzzleFrame& muzzle,
                                                                           const PlasmaVector3& inherited_velocity) {
  PlasmaVector3 velocity{};
  for (int k = 0; k < 3; ++k) {
    // The round keeps the launcher's motion: launch speed along the muzzle's forward, plus the
    // inherited velocity. Finite inputs can still overflow here, hence the test after the loop.
    velocity[k] = std::fma(muzzle.forward[k], qorv_simulation::kPlasmaLaunchSpeed, inherited_velocity[k]);
  }
  if (!finite(velocity)) return fail(Kind::InvalidMuzzleFrame);
  const auto orientation = physics_frame::frame_orientation(muzzle.forward, muzzle.up);
  if (!orientation) return fail(Kind::InvalidMuzzleFrame);
  const std::uint32_t body = body_of(projectile_id);
  const qorv_host_api::PhysicsTransform pose{host_vector(muzzle.position), *orientation, host_vector(velocity)};
  // The pose is set before the body is switched on, so the body does not become active at the
  // place where the slot's previous round left it.
  if (auto r = host.set_physics_body_transform(body, pose); !r) return std::unexpected(Error::of(r.error()));
  if (auto r = host.set_physics_body_active(body, true); !r) return std::unexpected(Error::of(r.error()));
  return {};
}

std::expected<std::optional<PendingPlasmaLaunch>, PlasmaWeaponWorldUpdateError> step_player(
    PlasmaWeaponPlayerState& state, const CannonPitchJoint& joint, std::uint8_t slot, const PlayerControlSlot& control,
    const physical_ship_world::PhysicalPlayerShip& ship, std::uint32_t energy_milli,
    std::uint32_t available_energy_milli, const vevo_daza_dove::PreparedShip& prepared) {
  // The flag describes the current tick only; step sets it again after this call when the pool has
  // no room.
  state.pool_exhausted = false;
  // The count from before the decrement is what the charge call below tests. A shot stores 1, so
  // on the next tick recovery is 1, the test recovery < 2 holds, and the stored count falls to 0.
  const std::uint8_t recovery = state.release_recovery_ticks;
  state.release_recovery_ticks = recovery > 0 ? static_cast<std::uint8_t>(recovery - 1) : 0;

  const auto& weapons = control.weapons;
  // Writing the armor test as a negation also stops a ship whose armor is NaN. With the gate at
  // 299, tick 300 is the first on which a ship can fire.
  if (!ship.active || !(ship.armor > 0.0f) || ship.materialization_elapsed_ticks <= kFiringGateTicks) {
    state.transition = {};
    state.charge = {};
    // Both flags copy the trigger as it stands, so a trigger held while the gate is closed is
    // marked as already held and awaiting release, not as a new press.
    state.charge.trigger_was_held = weapons.primary_fire;
    state.charge.awaiting_release = weapons.primary_fire;
    state.release_recovery_ticks = 0;
    state.cannon_pitch_radians = joint.neutral;
    return std::nullopt;
  }

  // The pitch moves before the charge advances, so a shot released on this tick leaves at the
  // updated angle.
  state.cannon_pitch_radians = next_pitch(state.cannon_pitch_radians, joint, weapons.cannon_pitch.value);
  state.transition = state.charge.advance(weapons.primary_fire,
                                          weapons.primary_weapon == qorv_simulation::PrimaryWeaponMode::Plasma,
                                          recovery < 2, available_energy_milli, control.control_epoch);
  if (!state.transition.released_shot) return std::nullopt;

  const auto& muzzles = prepared.weapon_rig().plasma_muzzles();
  // The empty test keeps the modulo below from dividing by zero, and the size test keeps the count
  // within the signed type it is cast to.
  if (muzzles.empty() || muzzles.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(Kind::InvalidMuzzleFrame);
  }
  const auto count = static_cast<std::int32_t>(muzzles.size());
  // Successive shots cycle through the muzzles: with two of them, shots 0, 1 and 2 use 0, 1 and 0.
  // The Euclidean remainder stays in range even if the cast turns a large shot number negative; -1
  // with two muzzles gives 1.
  const auto index = veva_varu::euclid_mod(static_cast<std::int32_t>(state.next_shot_sequence), count);
  const auto local = vevo_daza_dove::weapon_rig::resolve_articulated_anchor(
      prepared.manifest(), muzzles[static_cast<std::size_t>(index)], static_cast<double>(state.cannon_pitch_radians));
  if (!local) return fail(Kind::InvalidMuzzleFrame);
  // The anchor is resolved in the ship's frame at the current pitch, then carried into the world
  // by the ship's transform.
  const auto world = physics_frame::world_ship_frame(*local, ship.transform);
  if (!world) return fail(Kind::InvalidMuzzleFrame);

  // Set only once the muzzle has resolved, so a failed launch does not start a recovery.
  state.release_recovery_ticks = 1;
  PendingPlasmaLaunch launch;
  launch.shot_sequence = state.next_shot_sequence;
  launch.shot = *state.transition.released_shot;
  launch.energy_before_milli = energy_milli;
  launch.cannon_pitch_radians = state.cannon_pitch_radians;
  launch.muzzle = {world->position, world->forward, world->up};
  const auto& v = ship.transform.linear_velocity;
  launch.inherited_velocity = {v.x, v.y, v.z};
  launch.player_id = slot;
  // The actor is the fleet handle, which is what energy is charged to, while player_id is the
  // roster slot; the two are not interchangeable.
  launch.actor = ship.fleet_handle;
  launch.source = PlasmaProjectileSource::ShipCannon;
  launch.team = ship.team_b ? qorv_simulation::Team::B : qorv_simulation::Team::A;
  return launch;
}

std::expected<void, PlasmaWeaponWorldUpdateError> AuthoritativePlasmaWeaponWorld::fly_projectiles(
    qorv_host_api::PhysicsWorld& host) {
  for (std::size_t slot = 0; slot < qorv_simulation::kPlasmaProjectileCapacity; ++slot) {
    const auto view = pool_.projectile(slot);
    if (!view) continue;
    const auto& round = view->projectile;
    PlasmaVector3 position{};
    for (int k = 0; k < 3; ++k) position[k] = std::fma(round.velocity[k], kTick, round.position[k]);
    pool_.move_to(slot, position);
    const float dx = position[0] - round.origin[0];
    const float dy = position[1] - round.origin[1];
    const float dz = position[2] - round.origin[2];
    // This is the straight-line distance from the launch point, not the path length. A NaN
    // distance fails the range comparison and is caught by the finite test after this block.
    const float travelled = std::sqrt(std::fma(dx, dx, std::fma(dy, dy, dz * dz)));
    if (travelled >= kRange) {
      // The slot and the live count change together before the host is called, so they still agree
      // if the host refuses. The shield mark and remaining damage are left alone because
      // commit_launch resets them for the slot's next round.
      pool_.retire(slot);
      --live_projectiles_;
      if (auto r = host.set_physics_body_active(body_of(slot), false); !r) return std::unexpected(Error::of(r.error()));
      if (!finite(position)) return fail(Kind::InvalidMuzzleFrame);
      // Tested before the increment so that the last sequence value is never issued.
      if (next_retirement_sequence_ == kLastSequence) return fail(Kind::TimelineOverflow);
      const std::uint64_t sequence = next_retirement_sequence_++;
      retirements_[ring_index(sequence)] = {sequence, position, static_cast<std::uint8_t>(slot),
                                            static_cast<std::uint8_t>(PlasmaRetirementReason::Range)};
      continue;
    }
    if (!finite(position)) return fail(Kind::InvalidMuzzleFrame);
    // The body is turned along the stored direction, not the velocity. A round flying along y is
    // handled by the x-axis fallback in frame_orientation.
    const auto orientation = physics_frame::frame_orientation(round.direction, {0.0f, 1.0f, 0.0f});
    if (!orientation || !finite(round.velocity)) return fail(Kind::InvalidMuzzleFrame);
    const qorv_host_api::PhysicsTransform pose{host_vector(position), *orientation, host_vector(round.velocity)};
    if (auto r = host.set_physics_body_transform(body_of(slot), pose); !r) {
      return std::unexpected(Error::of(r.error()));
    }
  }
  return {};
}

std::expected<void, PlasmaWeaponWorldUpdateError> AuthoritativePlasmaWeaponWorld::step(
    qorv_host_api::PhysicsWorld& host, std::uint64_t server_tick, const PlayerRoster& roster,
    const physical_ship_world::AuthoritativePhysicalShipWorld& physical, qorv_simulation::PowerGridMatch& match,
    const vevo_daza_dove::PreparedShip* ship) {
  // Rounds already in the air move first, so one launched later in this step stays at its muzzle
  // until the next step.
  if (auto r = fly_projectiles(host); !r) return r;

  // The clamp keeps the slot index inside the fixed per-player arrays, whatever count the roster
  // reports.
  const std::size_t ships = std::min<std::size_t>(roster.ship_count(), kRosterSlots);
  for (std::size_t slot = 0; slot < ships; ++slot) {
    const PlayerControlSlot& control = roster.slots[slot];
    // Slots below the ship count must all be filled. A failure ends the whole step, and launches
    // already made for earlier slots stay in place.
    if (control.vacant()) return fail(Kind::MissingPlayer);
    const auto& physical_slot = physical.ships[slot];
    if (!physical_slot) return fail(Kind::MissingPlayer);
    const auto fleet_ship = match.fleet().ship_by_handle(physical_slot->fleet_handle);
    if (!fleet_ship) return fail(Kind::MissingStrategicShip);
    auto& state = players_[slot];
    if (!state || !cannon_pitch_joint_ || ship == nullptr || !has_weapon_rig(*ship)) return fail(Kind::MissingPlayer);

    // The charge is afforded against what the ship may spend (its energy less
    // a guided reservation); the launch reports the fleet's whole energy.
    auto pending = step_player(*state, *cannon_pitch_joint_, static_cast<std::uint8_t>(slot), control,
                               *physical_slot, fleet_ship->energy, fleet_ship->available_energy, *ship);
    if (!pending) return std::unexpected(pending.error());
    if (!*pending) continue;
    const PendingPlasmaLaunch& launch = **pending;
    // The spec is built here only for its checks, before the host or the match is changed;
    // commit_launch builds its own.
    if (auto fired = launch.projectile_spec(); !fired) return std::unexpected(fired.error());
    // A full pool is not an error for a player. The released shot is dropped, no energy is spent
    // and the shot number stays the same.
    if (live_projectiles_ >= qorv_simulation::kPlasmaProjectileCapacity) {
      state->pool_exhausted = true;
      continue;
    }
    // The body is activated for the first free slot before the pool assigns one in commit_launch,
    // so the two choices have to agree.
    std::size_t free = 0;
    while (free < qorv_simulation::kPlasmaProjectileCapacity && pool_.projectile(free)) ++free;
    if (free == qorv_simulation::kPlasmaProjectileCapacity) veva_varu::panic("plasma live count disagrees with its pool");
    // commit_launch makes the same test, but by then the body would already be active and the
    // energy spent.
    if (next_launch_sequence_ == kLastSequence) return fail(Kind::TimelineOverflow);
    if (auto r = activate_projectile_body(host, static_cast<std::uint8_t>(free), launch.muzzle, launch.inherited_velocity);
        !r) {
      return r;
    }
    // Energy is spent after the host has accepted the body, so a refusal by the host costs the
    // ship nothing.
    if (auto r = match.spend_weapon_energy(launch.actor, launch.shot.energy_cost_milli); !r) {
      return std::unexpected(Error::of(r.error()));
    }
    // Taken from the energy noted when the shot was released and floored at zero: 20000 less a
    // cost of 15000 records 5000.
    const std::uint32_t after = veva_varu::saturating_sub(launch.energy_before_milli, launch.shot.energy_cost_milli);
    if (auto r = commit_launch(launch, server_tick, after); !r) return std::unexpected(r.error());
    // Advanced only after the commit, so a dropped or failed shot passes both its number and its
    // muzzle to the next one.
    state->next_shot_sequence = launch.shot_sequence + 1u;
  }
  return {};
}

std::expected<std::uint8_t, PlasmaWeaponWorldUpdateError> AuthoritativePlasmaWeaponWorld::commit_launch(
    const PendingPlasmaLaunch& launch, std::uint64_t server_tick, std::uint32_t energy_after_milli) {
  if (next_launch_sequence_ == kLastSequence) return fail(Kind::TimelineOverflow);
  const auto fired = launch.projectile_spec();
  if (!fired) return std::unexpected(fired.error());
  const auto id = pool_.launch(*fired);
  // Callers find a free slot before they come here, so a full pool at this point means the
  // bookkeeping is broken.
  if (!id) veva_varu::panic("plasma launch found its pool full");
  const std::size_t p = *id;
  ++live_projectiles_;
  // Slots are reused, so whatever the previous round left in these arrays must be overwritten
  // before the new round can hit anything.
  shield_pass_marks_[p] = false;
  remaining_damage_milli_[p] = launch.shot.damage_milli;
  projectile_sources_[p] = launch.source;

  // The counter holds the next number to issue, so the newest event sits at the counter minus one.
  const std::uint64_t sequence = next_launch_sequence_++;
  PlasmaLaunchEvent event;
  event.event_sequence = sequence;
  event.server_tick = server_tick;
  event.player_id = launch.player_id;
  event.actor = launch.actor;
  event.team = launch.team;
  event.source = launch.source;
  event.projectile_id = *id;
  event.shot_sequence = launch.shot_sequence;
  event.shot = launch.shot;
  event.energy_before_milli = launch.energy_before_milli;
  // The caller supplies this because the three launch paths work it out differently: from the
  // shot's cost, from a capped deployable cost, or as zero.
  event.energy_after_milli = energy_after_milli;
  event.cannon_pitch_radians = launch.cannon_pitch_radians;
  event.muzzle = launch.muzzle;
  event.inherited_velocity = launch.inherited_velocity;
  launches_[ring_index(sequence)] = event;
  return *id;
}

std::expected<void, PlasmaWeaponWorldUpdateError> AuthoritativePlasmaWeaponWorld::launch_deployable_plasma(
    qorv_host_api::PhysicsWorld& host, std::uint64_t server_tick, const PendingPlasmaLaunch& launch,
    std::uint32_t cost_milli) {
  if (auto fired = launch.projectile_spec(); !fired) return std::unexpected(fired.error());
  std::size_t free = 0;
  while (free < qorv_simulation::kPlasmaProjectileCapacity && pool_.projectile(free)) ++free;
  // Here a full pool is a broken precondition, so the caller must make sure of room first;
  // launch_acceptance returns an error in the same case.
  if (free == qorv_simulation::kPlasmaProjectileCapacity) veva_varu::panic("deployable plasma launch found its pool full");
  if (next_launch_sequence_ == kLastSequence) return fail(Kind::TimelineOverflow);
  if (auto r = activate_projectile_body(host, static_cast<std::uint8_t>(free), launch.muzzle, launch.inherited_velocity);
      !r) {
    return r;
  }
  constexpr std::uint32_t kLargestShotCost = 15'000;
  // These numbers go only into the event; no energy is taken from the match here. The cost is
  // capped first, so 18000 with a cost of 20000 records 3000, not 0.
  const std::uint32_t after =
      veva_varu::saturating_sub(launch.energy_before_milli, std::min(cost_milli, kLargestShotCost));
  if (auto r = commit_launch(launch, server_tick, after); !r) return std::unexpected(r.error());
  return {};
}

std::expected<PlasmaLaunchEvent, PlasmaWeaponWorldUpdateError> AuthoritativePlasmaWeaponWorld::launch_acceptance(
    qorv_host_api::PhysicsWorld& host, std::uint64_t server_tick, std::uint8_t shooter_slot, std::uint8_t actor,
    qorv_simulation::Team team, const PlasmaMuzzleFrame& muzzle) {
  if (live_projectiles_ >= qorv_simulation::kPlasmaProjectileCapacity) return fail(Kind::PoolExhausted);
  // The bounds test must come first, since it protects the array access after it.
  if (shooter_slot >= kRosterSlots || !players_[shooter_slot]) return fail(Kind::MissingPlayer);
  PlasmaWeaponPlayerState& shooter = *players_[shooter_slot];

  // The event shows energy going from 15000 to 0, although no fleet energy is read or spent on
  // this path.
  constexpr std::uint32_t kAcceptanceEnergyMilli = 15'000;
  PendingPlasmaLaunch launch;
  // The shot takes its number from the shooter's own count, so it also shifts which muzzle that
  // player's next shot uses.
  launch.shot_sequence = shooter.next_shot_sequence;
  launch.shot = PlasmaChargeShot{.charge_permille = 1000,
                                 .energy_cost_milli = kAcceptanceEnergyMilli,
                                 .damage_milli = 42'000,
                                 .structure_damage_multiplier = 1};
  launch.energy_before_milli = kAcceptanceEnergyMilli;
  launch.cannon_pitch_radians = 0.0f;
  launch.muzzle = muzzle;
  launch.player_id = shooter_slot;
  launch.actor = actor;
  launch.source = PlasmaProjectileSource::Acceptance;
  launch.team = team;
  if (auto fired = launch.projectile_spec(); !fired) return std::unexpected(fired.error());
  std::size_t free = 0;
  while (free < qorv_simulation::kPlasmaProjectileCapacity && pool_.projectile(free)) ++free;
  if (free == qorv_simulation::kPlasmaProjectileCapacity) return fail(Kind::PoolExhausted);
  // Checked before the body moves, so a refusal leaves no round flying
  // without its pool slot.
  if (next_launch_sequence_ == kLastSequence) return fail(Kind::TimelineOverflow);
  // With zero inherited velocity the body starts at exactly the launch speed along the muzzle's
  // forward.
  if (auto r = activate_projectile_body(host, static_cast<std::uint8_t>(free), muzzle, PlasmaVector3{}); !r) {
    return std::unexpected(r.error());
  }
  const auto slot = commit_launch(launch, server_tick, 0);
  if (!slot) return std::unexpected(slot.error());
  // A switch-off the host refused for the slot's last round must not reach
  // this one.
  bodies_to_deactivate_[*slot] = false;
  shooter.next_shot_sequence = launch.shot_sequence + 1u;
  // commit_launch has just filled this entry, so the optional holds a value, and the caller
  // receives a copy that later launches cannot overwrite.
  return *launches_[ring_index(next_launch_sequence_ - 1)];
}

std::expected<void, PlasmaWeaponWorldUpdateError> AuthoritativePlasmaWeaponWorld::record_impact(
    std::uint8_t projectile, std::uint8_t owner_player_id, const PlasmaImpactTarget& target, PlasmaImpactLayer layer,
    const PlasmaVector3& position, const std::optional<PlasmaShipImpact>& ship_impact) {
  // Recording an impact neither retires the round nor lowers its remaining damage; those are
  // separate steps for the caller.
  if (next_impact_sequence_ == kLastSequence) return fail(Kind::TimelineOverflow);
  const std::uint64_t sequence = next_impact_sequence_++;
  // A freed slot keeps its last round, so an impact recorded after the
  // retirement still names the shot.
  const auto& stored = pool_.stored(projectile);
  PlasmaImpactEvent event;
  event.event_sequence = sequence;
  event.projectile_id = projectile;
  event.owner_player_id = owner_player_id;
  event.source = projectile_sources_.at(projectile);
  event.target = target;
  event.layer = layer;
  event.position = position;
  event.shot = stored.shot;
  event.ship_impact = ship_impact;
  impacts_[ring_index(sequence)] = event;
  return {};
}

std::expected<void, PlasmaWeaponWorldUpdateError> AuthoritativePlasmaWeaponWorld::retire_contact(
    std::uint8_t slot, const PlasmaVector3& position) {
  return retire_projectile(slot, position, PlasmaRetirementReason::ShipContact);
}

std::expected<void, PlasmaWeaponWorldUpdateError> AuthoritativePlasmaWeaponWorld::retire_projectile(
    std::uint8_t slot, const PlasmaVector3& position, PlasmaRetirementReason reason) {
  // Retiring a slot that is already free succeeds and does nothing, so two contacts for one round
  // cannot lower the live count twice or record two retirements.
  if (!pool_.retire(slot)) return {};
  --live_projectiles_;
  // No host is available here, so the body is only marked for switching off, whereas
  // fly_projectiles switches it off directly.
  bodies_to_deactivate_[slot] = true;
  shield_pass_marks_[slot] = false;
  remaining_damage_milli_[slot] = 0;
  // The slot is already free by now, so an overflow reported here still leaves the round retired,
  // only without a record.
  if (next_retirement_sequence_ == kLastSequence) return fail(Kind::TimelineOverflow);
  const std::uint64_t sequence = next_retirement_sequence_++;
  retirements_[ring_index(sequence)] = {sequence, position, slot, static_cast<std::uint8_t>(reason)};
  return {};
}

PlasmaAcceptanceCounts AuthoritativePlasmaWeaponWorld::acceptance_counts() const {
  PlasmaAcceptanceCounts counts;
  // These are totals of events issued, not of entries still in the rings. A counter of 1 means
  // none yet, and the guard stops a counter of 0 from wrapping.
  counts.launches = next_launch_sequence_ > 0 ? next_launch_sequence_ - 1 : 0;
  counts.impacts = next_impact_sequence_ > 0 ? next_impact_sequence_ - 1 : 0;
  counts.live_projectiles = live_projectiles_;
  // The condition covers the whole of player && player->pool_exhausted, so an empty player slot
  // adds 0.
  for (const auto& player : players_) counts.exhausted_players += player && player->pool_exhausted ? 1 : 0;
  return counts;
}

std::optional<PlasmaLaunchEvent> AuthoritativePlasmaWeaponWorld::launch(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = launches_[ring_index(sequence)];
  // The stored number must match as well, because the entry may hold a newer event that overwrote
  // the requested one, or an older one if the requested event has not happened yet.
  if (!entry || entry->event_sequence != sequence) return std::nullopt;
  return entry;
}

std::optional<PlasmaImpactEvent> AuthoritativePlasmaWeaponWorld::impact(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = impacts_[ring_index(sequence)];
  if (!entry || entry->event_sequence != sequence) return std::nullopt;
  return entry;
}

std::optional<PlasmaRetirementRecord> AuthoritativePlasmaWeaponWorld::retirement(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = retirements_[ring_index(sequence)];
  // Entries in this ring are plain records without an empty state, so a reserved reason value
  // marks those not yet written.
  if (entry.reason == kUnwrittenPlasmaRetirement || entry.sequence != sequence) return std::nullopt;
  return entry;
}

std::optional<PlasmaLaunchEvent> latest_plasma_launch(const AuthoritativePlasmaWeaponWorld* world) {
  // The first event has sequence 1 and leaves the counter at 2, so a smaller counter means nothing
  // has been launched.
  if (world == nullptr || world->next_launch_sequence() < 2) return std::nullopt;
  return world->launch(world->next_launch_sequence() - 1);
}

std::optional<PlasmaImpactEvent> latest_plasma_impact(const AuthoritativePlasmaWeaponWorld* world) {
  // The same rule applies to impacts, and a null world simply has no latest event.
  if (world == nullptr || world->next_impact_sequence() < 2) return std::nullopt;
  return world->impact(world->next_impact_sequence() - 1);
}

}  // namespace qorv_runtime
