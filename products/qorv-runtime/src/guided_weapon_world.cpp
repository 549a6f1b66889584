// The guided weapon world's fixed tick: launchers, diversions and rockets,
// and the detonation that contact resolution shares.
#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/ship_vitality.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
namespace {

using physical_ship_world::PhysicalPlayerShip;
using qorv_simulation::GuidedPayload;
using qorv_simulation::GuidedProjectileView;
using qorv_simulation::SimulationInputError;
using qorv_simulation::Team;
using Error = GuidedWeaponWorldUpdateError;
using Vector3 = std::array<float, 3>;
using veva_varu::numeric::u32_to_f32;

// Writers fail with TimelineOverflow when a counter reaches this value, so the increment cannot
// wrap to 0, which the lookups treat as no record.
constexpr std::uint64_t kLastSequence = std::numeric_limits<std::uint64_t>::max();
// One sixtieth of a second, handed to the pool for each rocket advance, so flight does not depend
// on the real time between ticks.
constexpr float kFixedStep = 0.016666668f;
// may_fire compares with a strict greater-than, so the first elapsed count that passes is 300.
constexpr std::uint16_t kLaunchGateTicks = 299;
// The lock aims this far above the target, the guidance this far.
constexpr float kAimLift = 2.0f;
// Added to the y coordinate in original_guidance_target, while launch_solution uses kAimLift. The
// point a launch is tested against is therefore 0.5 higher than the one an undiverted rocket
// steers to.
constexpr float kGuidanceLift = 1.5f;
// The launch line is swept with a box of this half extent against every
// solid category of the arena.
constexpr float kLaunchSweepHalfExtent = 1.2f;
// A bit mask with the lowest four bits set.
constexpr std::uint32_t kSolidCategories = 15;
constexpr std::size_t kMostRocketCells = 2'147'483'647;
// A detonation's reach and the radius of its full strength, metres.
constexpr float kDetonationRadius = 24.0f;
// Up to this distance a blast keeps its full strength; beyond it the strength falls with a squared
// curve to zero at kDetonationRadius.
constexpr float kDetonationFullRadius = 8.0f;
// Depends on both radii above and must be recomputed whenever either of them changes, or the fade
// no longer ends at the outer radius.
constexpr float kDetonationFade = 0.0625f;  // 1 / (24 - 8)

// For kinds that carry no payload. Errors from another domain go through Error::of with their
// value, so that the message function finds the payload it expects.
std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }

// Shared by the launch, detonation and retirement rings. Sequence 1 maps to entry 0, and callers
// must screen out 0 because the subtraction would wrap.
std::size_t ring_index(std::uint64_t sequence) { return static_cast<std::size_t>((sequence - 1) % kGuidedTimelineCapacity); }

Team team_of(const PhysicalPlayerShip& ship) { return ship.team_b ? Team::B : Team::A; }

Vector3 position_of(const PhysicalPlayerShip& ship) {
  return {ship.transform.position.x, ship.transform.position.y, ship.transform.position.z};
}

bool finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Checked each tick, also while a reservation is pending: a ship that stops meeting these terms
// loses its pending launch in step_launcher.
bool may_fire(const PhysicalPlayerShip& ship) {
  return ship.active && ship.armor > 0.0f && ship.materialization_elapsed_ticks > kLaunchGateTicks;
}

// Plasma muzzles alone are enough to pass, so this does not promise a rocket cell. launch_solution
// checks for empty cells itself.
bool has_weapon_rig(const vevo_daza_dove::PreparedShip* ship) {
  return ship != nullptr && (!ship->weapon_rig().plasma_muzzles().empty() || !ship->weapon_rig().rocket_cells().empty());
}

// Pool slot and host body are tied one to one by this offset. A rocket must therefore sit in the
// pool slot whose body was activated for it.
std::uint32_t rocket_body(std::size_t slot) {
  return physical_ship_world::body_plan::kFirstGuidedBody + static_cast<std::uint32_t>(slot);
}

// An active enemy with armour in `target_slot`, other than the shooter.
bool qualifies_as_target(const physical_ship_world::AuthoritativePhysicalShipWorld& world, std::size_t shooter_slot,
                         std::size_t target_slot) {
  // Bounds and self-targeting are tested before any indexing. Only the target slot is range
  // checked, so the caller must pass a valid shooter slot.
  if (target_slot >= world.ships.size() || target_slot == shooter_slot) return false;
  const auto& target = world.ships[target_slot];
  const auto& shooter = world.ships[shooter_slot];
  return target && shooter && target->active && target->armor > 0.0f && target->team_b != shooter->team_b;
}

// What a warhead does.
struct Warhead {
  // Shield and hull damage are scaled by distance for ships. The strategic blast receives these
  // same values unscaled.
  float shield_damage = 0.0f;
  float hull_damage = 0.0f;
  std::uint32_t structure_multiplier = 0;
  float blast_value = 0.0f;  // the speed of the impulse its blast gives to what it destroys
  CombatWeapon weapon = CombatWeapon::KineticRocket;
};

// Any payload value other than Emp counts as kinetic. EMP strips shields (100 against 20 on the
// hull), while kinetic favours the hull (90 against 60) and has the larger structure multiplier.
Warhead warhead(std::uint8_t payload) {
  if (payload == static_cast<std::uint8_t>(GuidedPayload::Emp)) return {100.0f, 20.0f, 1, 120.0f, CombatWeapon::EmpRocket};
  return {60.0f, 90.0f, 4, 180.0f, CombatWeapon::KineticRocket};
}

// Stops at 255, since a wrap to 0 would report a blast with many hits as one without any.
std::uint8_t saturating_increment(std::uint8_t count) { return count == 255 ? count : static_cast<std::uint8_t>(count + 1); }

}  // namespace

// The order decides what takes effect in the same tick. Launchers run first, so a new rocket
// already advances in this tick; flares divert locks before the rockets steer, so a diversion acts
// at once. The first error ends the tick and leaves the work of earlier slots in place.
GuidedResult AuthoritativeGuidedWeaponWorld::step(GuidedStepContext& context) {
  for (std::size_t slot = 0; slot < context.roster.ship_count(); ++slot) {
    if (auto r = step_launcher(context, slot); !r) return r;
  }
  if (auto r = context.flares.divert_threats(pool_, context.world, context.match, context.arena); !r) return r;
  for (std::size_t slot = 0; slot < qorv_simulation::kGuidedProjectileCapacity; ++slot) {
    if (auto r = step_rocket(context, slot); !r) return r;
  }
  return {};
}

// Takes one launcher from trigger press through reservation and waiting to commit. The match holds
// the reservation and the launcher keeps a copy with the chosen target. A refused launch is a
// successful return with last_rejection set; an error means the tick itself cannot go on.
GuidedResult AuthoritativeGuidedWeaponWorld::step_launcher(GuidedStepContext& context, std::size_t slot) {
  auto& world = context.world;
  if (slot >= kRosterSlots || context.roster.slots[slot].vacant() || !world.ships[slot] || !players_[slot]) {
    return fail(Error::Kind::MissingPlayer);
  }
  GuidedWeaponPlayerState& launcher = *players_[slot];
  const PhysicalPlayerShip& ship = *world.ships[slot];
  const bool held = context.roster.slots[slot].weapons.guided_ordnance;
  // Both fields describe the current tick only, so they are cleared before any of the early
  // returns.
  launcher.last_rejection.reset();
  launcher.pool_exhausted = false;
  // A press is the change from released to held, so holding the trigger does not start a second
  // launch. The held state is stored before the may_fire test, which means a trigger kept down
  // while the ship cannot fire is no press once it can.
  const bool press = held && !launcher.trigger_held;
  launcher.trigger_held = held;

  if (!may_fire(ship)) {
    if (launcher.pending_transaction) {
      // The reservation goes back to the fleet without an event.
      if (const auto fleet_ship = context.match.fleet().ship_by_handle(ship.fleet_handle)) {
        (void)context.match.cancel_guided_launch(fleet_ship->actor_id, team_of(ship),
                                                 launcher.pending_transaction->sequence);
      }
      launcher.pending_transaction.reset();
      launcher.pending_has_solution = false;
    }
    return {};
  }
  // A press during a pending launch is ignored, not queued.
  if (press && !launcher.pending_transaction) {
    if (auto r = reserve_player_launch(context, slot); !r) return r;
  }
  // Covers both an idle launcher and a press whose reservation was just refused.
  if (!launcher.pending_transaction) return {};

  const auto fleet_ship = context.match.fleet().ship_by_handle(ship.fleet_handle);
  if (!fleet_ship) return fail(Error::Kind::MissingStrategicShip);
  const auto& pending = *launcher.pending_transaction;
  // The fleet's record decides. A different sequence means the local copy belongs to a reservation
  // that no longer stands, so it is dropped without a cancel.
  if (!fleet_ship->guided_launch || fleet_ship->guided_launch->sequence != pending.sequence) {
    // Expired, or dropped with the ship.
    launcher.pending_transaction.reset();
    launcher.pending_has_solution = false;
    return {};
  }
  // The launch may commit from commit_tick onward, including that tick itself.
  if (context.match.tick() < pending.commit_tick) return {};
  if (!launcher.pending_has_solution || !has_weapon_rig(context.ship)) return fail(Error::Kind::MissingPlayer);
  // Both ships may have moved since the reservation, so muzzle frame, range and clear line are
  // worked out again. The solution found at the press was a test; this one supplies the actual
  // launch frame.
  const auto solution = launch_solution(slot, launcher.pending_target_player_id, pending, world, context.match,
                                        context.arena, *context.ship);
  if (!solution) return std::unexpected(solution.error());
  // An invalid target here gives up the reservation. That differs from a full pool below, which
  // leaves it pending.
  if (!*solution) {
    if (auto r = context.match.cancel_guided_launch(fleet_ship->actor_id, team_of(ship), pending.sequence); !r) {
      return std::unexpected(Error::of(r.error()));
    }
    launcher.pending_transaction.reset();
    launcher.pending_has_solution = false;
    launcher.last_rejection = GuidedWeaponRejection::InvalidTarget;
    return {};
  }
  // The transaction stays pending, so the launch is tried again next tick until a slot frees up or
  // the reservation ends.
  if (pool_.live_count() >= qorv_simulation::kGuidedProjectileCapacity) {
    launcher.pool_exhausted = true;
    return {};
  }
  return commit_launch(context, slot, **solution);
}

// Turns a trigger press into a reservation. Player-level refusals land in last_rejection and count
// as success; errors are left for missing ships, a missing rig or a failed solution. Pending state
// is written at the very end, so an early return leaves no half-filled launch behind.
GuidedResult AuthoritativeGuidedWeaponWorld::reserve_player_launch(GuidedStepContext& context, std::size_t slot) {
  auto& world = context.world;
  if (slot >= kRosterSlots || !players_[slot] || !world.ships[slot]) return fail(Error::Kind::MissingPlayer);
  GuidedWeaponPlayerState& launcher = *players_[slot];
  const PlayerControlSlot& control = context.roster.slots[slot];
  const PhysicalPlayerShip& ship = *world.ships[slot];
  if (!control.guided_target) {
    launcher.last_rejection = GuidedWeaponRejection::NoTarget;
    return {};
  }
  const std::size_t target = *control.guided_target;
  if (!qualifies_as_target(world, slot, target)) {
    launcher.last_rejection = GuidedWeaponRejection::InvalidTarget;
    return {};
  }
  const auto fleet_ship = context.match.fleet().ship_by_handle(ship.fleet_handle);
  if (!fleet_ship) return fail(Error::Kind::MissingStrategicShip);
  // The reservation below is made directly on the fleet, so the finished match is tested here
  // first.
  if (context.match.outcome().complete) {
    launcher.last_rejection = GuidedWeaponRejection::MatchComplete;
    return {};
  }
  const auto reserved =
      context.match.fleet_mut().reserve_guided_launch(fleet_ship->actor_id, team_of(ship), control.weapons.rocket_warhead);
  if (!reserved) {
    launcher.last_rejection = domain_rejection(reserved.error());
    return {};
  }
  if (!has_weapon_rig(context.ship)) return fail(Error::Kind::MissingPlayer);
  // The solution needs the cell index chosen by the reservation, so reserving has to come first.
  // If the line then proves unusable, the reservation must be cancelled, as no launcher would hold
  // it any more.
  const auto solution = launch_solution(slot, target, *reserved, world, context.match, context.arena, *context.ship);
  if (!solution) return std::unexpected(solution.error());
  if (!*solution) {
    if (auto r = context.match.cancel_guided_launch(fleet_ship->actor_id, team_of(ship), reserved->sequence); !r) {
      return std::unexpected(Error::of(r.error()));
    }
    launcher.last_rejection = GuidedWeaponRejection::InvalidTarget;
    return {};
  }
  launcher.pending_transaction = *reserved;
  // The target is fixed at the press. Later changes to the control slot's guided_target do not
  // redirect this launch.
  launcher.pending_target_player_id = static_cast<std::uint8_t>(target);
  launcher.pending_has_solution = true;
  return {};
}

// Validates everything first, then activates the host body, commits in the match, launches in the
// pool and publishes the event. Because the body comes before the commit, a host failure returns
// while the reservation is still unspent.
GuidedResult AuthoritativeGuidedWeaponWorld::commit_launch(GuidedStepContext& context, std::size_t slot,
                                                           const GuidedLaunchSolution& solution) {
  if (slot >= kRosterSlots || !players_[slot] || !context.world.ships[slot] || !players_[slot]->pending_transaction) {
    return fail(Error::Kind::MissingPlayer);
  }
  GuidedWeaponPlayerState& launcher = *players_[slot];
  const PhysicalPlayerShip& ship = *context.world.ships[slot];
  const auto& frame = solution.frame;
  const Vector3 inherited{ship.transform.linear_velocity.x, ship.transform.linear_velocity.y,
                          ship.transform.linear_velocity.z};
  if (!finite(frame.position) || !finite(frame.forward) || !finite(inherited)) {
    return std::unexpected(Error::of(SimulationInputError::non_finite("plasma projectile vector")));
  }
  const auto& rules = context.match.rules();
  // A zero in any of these rules is an error, raised before the host, the match or the pool has
  // been touched.
  if (rules.speed_world_per_second == 0 || rules.guided_lifetime_ticks == 0 || rules.maximum_range_world == 0 ||
      rules.maximum_turn_milliradians_per_second == 0 || rules.strategic_ticks_per_second == 0) {
    return std::unexpected(Error::of(SimulationInputError::out_of_range("guided projectile rules")));
  }
  std::optional<std::size_t> free_slot;
  // Takes the lowest empty slot, because the body must be activated before the pool assigns one.
  // The pool's own choice is compared with it after the launch.
  for (std::size_t p = 0; p < qorv_simulation::kGuidedProjectileCapacity && !free_slot; ++p) {
    if (!pool_.projectile(p)) free_slot = p;
  }
  // The caller has already checked the live count, so finding no empty slot here means count and
  // slots disagree.
  if (!free_slot) return fail(Error::Kind::InvalidProjectileBody);
  const std::size_t p = *free_slot;
  const auto velocity = composed_launch_velocity(frame.forward, inherited, rules.speed_world_per_second);
  if (!velocity) return std::unexpected(velocity.error());
  if (auto r = activate_guided_projectile_body(context.host, p, frame, *velocity); !r) return r;

  const auto fleet_ship = context.match.fleet().ship_by_handle(ship.fleet_handle);
  if (!fleet_ship) return fail(Error::Kind::MissingStrategicShip);
  const auto pending = *launcher.pending_transaction;
  const auto committed = context.match.commit_guided_launch(fleet_ship->actor_id, team_of(ship), pending.sequence);
  if (!committed) {
    // The body was switched on ahead of the commit, so a refusal has to switch it off again or it
    // would stay active without a rocket.
    if (auto r = context.host.set_physics_body_active(rocket_body(p), false); !r) {
      return std::unexpected(Error::of(r.error()));
    }
    const auto& refusal = committed.error();
    // The refusal is optional: an empty one stands for a completed match, a filled one is
    // translated to the launcher's own rejection.
    launcher.last_rejection = refusal ? domain_rejection(*refusal) : GuidedWeaponRejection::MatchComplete;
    // NotReady keeps the pending launch for another try next tick. Everything else clears it,
    // including the empty refusal, since an empty optional compares unequal to a value.
    if (refusal != qorv_simulation::GuidedLaunchRejection::NotReady) {
      launcher.pending_transaction.reset();
      launcher.pending_has_solution = false;
    }
    return {};
  }

  const std::size_t target_slot = launcher.pending_target_player_id;
  // The entry may be empty even though the slot number is valid; the identity below then carries
  // handle 0.
  const auto& target = context.world.ships.at(target_slot);
  qorv_simulation::GuidedProjectileLaunch request;
  request.position = frame.position;
  request.direction = frame.forward;
  request.inherited_velocity = inherited;
  request.rules = {rules.lock_range_world,         rules.speed_world_per_second,
                   rules.guided_lifetime_ticks,    rules.maximum_range_world,
                   rules.maximum_turn_milliradians_per_second, rules.strategic_ticks_per_second};
  // Rockets refer to ships by fleet handle, which is how guidance and detonation look them up
  // later. The launch event carries player slots instead.
  request.identity = {ship.fleet_handle, target ? target->fleet_handle : std::uint8_t{0},
                      static_cast<std::uint8_t>(team_of(ship)), static_cast<std::uint8_t>(committed->payload)};
  const auto launched = pool_.launch(request);
  if (!launched) return std::unexpected(Error::of(launched.error()));
  // The activated body belongs to slot p, so a rocket placed in any other slot would move a
  // different body.
  if (!*launched || **launched != p) return fail(Error::Kind::InvalidProjectileBody);

  GuidedLaunchEvent event;
  event.server_tick = context.server_tick;
  event.transaction_sequence = committed->sequence;
  event.reserved_energy_milli = committed->reserved_energy_milli;
  event.position = frame.position;
  event.direction = frame.forward;
  event.up = frame.up;
  event.inherited_velocity = inherited;
  event.projectile_id = static_cast<std::uint8_t>(p);
  event.player_slot = static_cast<std::uint8_t>(slot);
  event.target_player_slot = static_cast<std::uint8_t>(target_slot);
  event.cell_index = committed->cell_index;
  event.payload = committed->payload;
  if (auto r = publish_launch(event); !r) return r;
  launcher.pending_transaction.reset();
  launcher.pending_has_solution = false;
  return {};
}

// Stamps the next sequence on a copy, so whatever event_sequence the caller set is replaced. The
// entry then overwrites the one written a full ring earlier.
GuidedResult AuthoritativeGuidedWeaponWorld::publish_launch(const GuidedLaunchEvent& event) {
  if (next_launch_sequence_ == kLastSequence) return fail(Error::Kind::TimelineOverflow);
  const std::uint64_t sequence = next_launch_sequence_++;
  GuidedLaunchEvent written = event;
  written.event_sequence = sequence;
  launches_[ring_index(sequence)] = written;
  return {};
}

// Finds what the rocket steers to, lets the pool advance it and carries the result over to the
// host. The pool decides the flight and its end; the physics body merely follows, and each ending
// leaves a retirement record.
GuidedResult AuthoritativeGuidedWeaponWorld::step_rocket(GuidedStepContext& context, std::size_t slot) {
  using Kind = qorv_simulation::GuidedAdvance::Kind;
  const auto rocket = pool_.projectile(slot);
  if (!rocket) return {};
  std::optional<qorv_simulation::GuidedTarget> target;
  // A diverted rocket follows its flare alone. Once that flare is gone the target stays empty, and
  // the rocket does not return to the ship it was launched at.
  if (rocket->lock.kind == qorv_simulation::GuidedLock::Kind::Decoy) {
    if (const auto flare = context.flares.flare_by_sequence(rocket->lock.flare_identity)) {
      target = qorv_simulation::GuidedTarget{flare->sample.position, flare->sample.velocity};
    }
  } else {
    target = original_guidance_target(context.world, rocket->identity.target);
  }
  const auto advance = pool_.advance_projectile(slot, target, kFixedStep);
  if (!advance) return std::unexpected(Error::of(advance.error()));
  const GuidedProjectileView& view = advance->view;
  switch (advance->kind) {
    case Kind::Vacant: return {};
    case Kind::Flying: {
      const auto transform = guided_projectile_transform(view);
      if (!transform) return std::unexpected(transform.error());
      if (auto r = context.host.set_physics_body_transform(rocket_body(slot), *transform); !r) {
        return std::unexpected(Error::of(r.error()));
      }
      return {};
    }
    // A rocket that runs out of lifetime or range disappears without a detonation. Its body is
    // switched off right here, as the host is at hand.
    case Kind::Expired: {
      if (auto r = context.host.set_physics_body_active(rocket_body(slot), false); !r) {
        return std::unexpected(Error::of(r.error()));
      }
      if (!finite(view.position)) return fail(Error::Kind::InvalidLaunchFrame);
      return write_retirement(slot, view.position, GuidedRetirementReason::LifetimeOrRange);
    }
    case Kind::Intercepted: {
      if (auto r = context.host.set_physics_body_active(rocket_body(slot), false); !r) {
        return std::unexpected(Error::of(r.error()));
      }
      // The flare is used up together with the rocket, whether or not the rocket was armed.
      if (view.lock.kind == qorv_simulation::GuidedLock::Kind::Decoy) {
        if (auto r = context.flares.retire_intercepted(view.lock.flare_identity); !r) {
          return std::unexpected(Error::of(r.error()));
        }
      }
      // An unarmed rocket causes no blast but is still recorded as intercepted.
      if (view.armed) {
        auto contacts = context.contacts();
        if (auto r = detonate_parts(contacts, view, view.position, GuidedStrike{}); !r) {
          return std::unexpected(r.error());
        }
      }
      return write_retirement(slot, view.position, GuidedRetirementReason::FlareIntercept);
    }
  }
  return {};
}

// Applies one blast to ships first and structures second, then writes the record. Ship damage is
// written as the loop goes, so an error midway leaves the ships already handled changed.
std::expected<GuidedDetonationRecord, Error> AuthoritativeGuidedWeaponWorld::detonate_parts(
    PhysicalContactContext& context, const GuidedProjectileView& rocket, const Vector3& position,
    const GuidedStrike& strike) {
  auto& ships = context.world.ships;
  const PhysicalPlayerShip* attacker = nullptr;
  // The search does not ask whether the shooter is still active, so a rocket that outlives its
  // ship still detonates and is credited. Its entry must remain in the ship list, though, or the
  // detonation fails.
  for (const auto& entry : ships) {
    if (entry && entry->fleet_handle == rocket.identity.shooter) {
      attacker = &*entry;
      break;
    }
  }
  if (attacker == nullptr) return fail(Error::Kind::MissingPlayer);
  const Warhead values = warhead(rocket.identity.payload);
  const Team attacker_team = team_of(*attacker);
  const std::uint8_t attacker_player = attacker->player_id;
  const std::uint8_t attacker_handle = attacker->fleet_handle;

  GuidedDetonationRecord record;
  for (std::size_t slot = 0; slot < ships.size(); ++slot) {
    auto& entry = ships[slot];
    // Neither the shooter nor its team is exempt; a ship is skipped here only for being absent,
    // inactive or without armour.
    if (!entry || !entry->active || !(entry->armor > 0.0f)) continue;
    PhysicalPlayerShip& ship = *entry;
    const Vector3 at = position_of(ship);
    const float d = explosion_geometry::distance(position, at);
    // NaN fails the radius comparison, so without its own test it would pass as being in reach.
    if (std::isinf(d) || std::isnan(d) || d >= kDetonationRadius) continue;
    float falloff = 1.0f;
    if (d > kDetonationFullRadius) {
      // At distance 16, t is (16 - 8) * 0.0625 = 0.5 and the falloff is 0.5 * 0.5 = 0.25. A
      // kinetic warhead then offers 15 shield and 22.5 hull damage.
      float t = (d - kDetonationFullRadius) * kDetonationFade;
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      falloff = (1.0f - t) * (1.0f - t);
    }
    // Just inside the rim t can round to 1. Skipping such a ship saves the line test and keeps it
    // out of the hit counts.
    if (falloff == 0.0f) continue;
    // Cover is all or nothing: a blocked line between blast and ship position spares the ship
    // entirely.
    const auto blocked = explosion_geometry::line_blocked(context.world.scratch, context.arena, position, at);
    if (!blocked) return std::unexpected(Error::of(blocked.error()));
    if (*blocked) continue;

    const float shield_before = ship.shield;
    const float armor_before = ship.armor;
    if (strike.ship_contact == GuidedShipContact::ShieldOnly && strike.ship_slot == slot) {
      // Only the shield was touched: the shield alone takes the blast.
      const float offered = values.shield_damage * falloff;
      // Damage beyond the remaining shield is lost and does not reach the armour. With 60 offered
      // and 40 shield left, the shield drops to 0 and the armour stays as it was.
      const float share = offered < ship.shield ? offered : ship.shield;
      if (!std::isfinite(share)) return std::unexpected(Error::of(SimulationInputError::non_finite("ship damage")));
      if (share < 0.0f) return std::unexpected(Error::of(SimulationInputError::out_of_range("ship damage")));
      ship.shield = ship.shield - share;
    } else {
      // Works on a copy, so the ship keeps its shield and armour if the damage is refused.
      qorv_simulation::ShipVitalityState vitality{ship.shield, ship.armor};
      const auto outcome =
          vitality.apply_layered_damage(values.shield_damage * falloff, values.hull_damage * falloff);
      if (!outcome) return std::unexpected(Error::of(outcome.error()));
      ship.shield = vitality.shield;
      ship.armor = vitality.armor;
    }
    record.ships_hit = saturating_increment(record.ships_hit);
    // Uses the team stamped on the rocket at launch. The shooter's own ship, if hit, counts among
    // the same team as long as that team is unchanged.
    if (team_of(ship) == static_cast<Team>(rocket.identity.team)) {
      record.same_team_hits = saturating_increment(record.same_team_hits);
    } else {
      record.other_team_hits = saturating_increment(record.other_team_hits);
    }
    // Adds what shield and armour actually lost, not what the warhead offered.
    record.total_damage = record.total_damage + ((shield_before - ship.shield) + (armor_before - ship.armor));
    if (ship.armor > 0.0f) continue;

    // From here the order matters: the match destroys the ship, then rewards the shooter, then the
    // elimination is recorded, and the debris is built from that record.
    ship.active = false;
    // The host step switches the hull off in this same tick.
    ship.transform_changed = true;
    const auto impact = CombatDestructionImpact::from_motion(position, rocket.velocity);
    if (auto r = context.match.destroy_physical_ship(ship.fleet_handle); !r) return std::unexpected(Error::of(r.error()));
    const Team victim_team = team_of(ship);
    // Destroying a teammate or oneself earns no reward, but the elimination is still recorded
    // below.
    if (attacker_team != victim_team) {
      if (auto r = context.match.reward_enemy_ship_elimination_with_inactive_credit(attacker_handle); !r) {
        return std::unexpected(Error::of(r.error()));
      }
    }
    auto recorded = context.combat.record_elimination(context.match.tick(), values.weapon, attacker_player,
                                                      attacker_team, ship.player_id, victim_team, impact);
    if (!recorded) return std::unexpected(Error::of(recorded.error()));
    context.world.debris.ship.record_destruction(*recorded);
  }

  // Carries the unscaled damage together with both radii, so no distance falloff has been applied
  // yet. The structure named by the strike goes along, and the team is reduced to 0 or 1.
  StrategicBlast blast{values.shield_damage,
                       values.hull_damage,
                       kDetonationRadius,
                       kDetonationFullRadius,
                       values.structure_multiplier,
                       values.blast_value,
                       strike.structure,
                       position,
                       rocket.identity.shooter,
                       static_cast<std::uint8_t>(rocket.identity.team % 2)};
  auto blast_context = context.blast();
  if (auto r = apply_strategic_blast_damage(blast_context, blast); !r) return std::unexpected(Error::of(r.error()));

  if (next_detonation_sequence_ == kLastSequence) return fail(Error::Kind::TimelineOverflow);
  record.sequence = next_detonation_sequence_++;
  if (!finite(rocket.velocity)) return fail(Error::Kind::InvalidLaunchFrame);
  record.position = position;
  record.velocity = rocket.velocity;
  record.projectile_id = rocket.id;
  record.player_slot = attacker_player;
  // Follows the same rule as warhead(): whatever is not Emp is recorded as kinetic.
  record.payload = rocket.identity.payload == static_cast<std::uint8_t>(GuidedPayload::Emp) ? GuidedPayload::Emp
                                                                                            : GuidedPayload::Kinetic;
  detonations_[ring_index(record.sequence)] = record;
  return record;
}

// Launches for a deployable, without reservation, launcher state or launch event. The caller
// supplies the finished request and muzzle frame; body activation still comes before the pool
// launch, as in commit_launch.
GuidedResult AuthoritativeGuidedWeaponWorld::launch_deployable_guided(qorv_host_api::PhysicsWorld& host,
                                                                    const qorv_simulation::GuidedProjectileLaunch& launch,
                                                                    const physics_frame::WorldFrame& muzzle) {
  std::optional<std::size_t> free_slot;
  for (std::size_t p = 0; p < qorv_simulation::kGuidedProjectileCapacity && !free_slot; ++p) {
    if (!pool_.projectile(p)) free_slot = p;
  }
  if (!free_slot) return fail(Error::Kind::InvalidProjectileBody);
  const std::size_t p = *free_slot;
  const auto velocity =
      composed_launch_velocity(launch.direction, launch.inherited_velocity, launch.rules.speed_world_per_second);
  if (!velocity) return std::unexpected(velocity.error());
  if (auto r = activate_guided_projectile_body(host, p, muzzle, *velocity); !r) return r;
  const auto id = pool_.launch(launch);
  if (!id) return std::unexpected(Error::of(id.error()));
  // Body p is already active with this rocket's pose, so a different pool slot would break the
  // pairing of slot and body.
  if (!*id || **id != p) veva_varu::panic("guided pool launched into another slot than its lowest free one");
  // Clears a mark left by the slot's previous rocket so that it does not apply to the new one.
  bodies_to_deactivate_[p] = false;
  // These launches have their own saturating count, because they take no launch sequence and so
  // are missing from the launches in acceptance_counts.
  deployable_launches_ = veva_varu::saturating_add<std::uint64_t>(deployable_launches_, 1);
  return {};
}

// Ends a rocket on contact. No host is passed in, so the body is marked for deactivation, whereas
// step_rocket switches it off directly.
std::expected<bool, Error> AuthoritativeGuidedWeaponWorld::retire_contact(std::size_t slot, const Vector3& position,
                                                                          GuidedRetirementReason reason) {
  if (!pool_.retire(slot)) return false;
  bodies_to_deactivate_.at(slot) = true;
  if (auto r = write_retirement(slot, position, reason); !r) return std::unexpected(r.error());
  return true;
}

// Gives the retirement its sequence and ring entry. It touches neither pool nor body, so callers
// must have dealt with both.
GuidedResult AuthoritativeGuidedWeaponWorld::write_retirement(std::size_t slot, const Vector3& position,
                                                              GuidedRetirementReason reason) {
  if (next_retirement_sequence_ == kLastSequence) return fail(Error::Kind::TimelineOverflow);
  const std::uint64_t sequence = next_retirement_sequence_++;
  retirements_[ring_index(sequence)] = GuidedRetirementRecord{sequence, position, static_cast<std::uint8_t>(slot), reason};
  return {};
}

// Sequences start at 1, so the next one minus one is the number handed out: a next launch sequence
// of 4 means three launches. Records already overwritten in the rings are therefore still counted.
GuidedAcceptanceCounts AuthoritativeGuidedWeaponWorld::acceptance_counts() const {
  GuidedAcceptanceCounts counts;
  counts.launches = next_launch_sequence_ - 1;
  counts.detonations = next_detonation_sequence_ - 1;
  counts.live_rockets = pool_.live_count();
  // Counts the launchers whose last step met a full pool; empty player entries add nothing.
  for (const auto& launcher : players_) counts.exhausted_players += launcher && launcher->pool_exhausted ? 1 : 0;
  return counts;
}

std::optional<GuidedLaunchEvent> AuthoritativeGuidedWeaponWorld::launch(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = launches_[ring_index(sequence)];
  // The entry may be unused or hold a launch a whole ring newer or older. Comparing sequences
  // makes overwritten and not yet issued numbers both come back empty.
  if (!entry || entry->event_sequence != sequence) return std::nullopt;
  return entry;
}

std::optional<GuidedDetonationRecord> AuthoritativeGuidedWeaponWorld::detonation(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = detonations_[ring_index(sequence)];
  if (!entry || entry->sequence != sequence) return std::nullopt;
  return entry;
}

std::optional<GuidedRetirementRecord> AuthoritativeGuidedWeaponWorld::retirement(std::uint64_t sequence) const {
  if (sequence == 0) return std::nullopt;
  const auto& entry = retirements_[ring_index(sequence)];
  if (!entry || entry->sequence != sequence) return std::nullopt;
  return entry;
}

std::optional<GuidedLaunchEvent> AuthoritativeGuidedWeaponWorld::latest_guided_launch() const {
  // Before the first launch there is no previous sequence to look up.
  if (next_launch_sequence_ <= 1) return std::nullopt;
  return launch(next_launch_sequence_ - 1);
}

// Has three outcomes: an error for unusable rig data or a failed query, an empty solution when the
// target is invalid, too far or covered, and otherwise the muzzle frame with the aim point.
// Callers answer the empty one by cancelling the reservation.
std::expected<std::optional<GuidedLaunchSolution>, Error> launch_solution(
    std::size_t shooter_slot, std::size_t target_slot, const qorv_simulation::GuidedLaunchTransaction& transaction,
    physical_ship_world::AuthoritativePhysicalShipWorld& world, const qorv_simulation::PowerGridMatch& match,
    const qorv_arena_data::PreparedArenaData& arena, const vevo_daza_dove::PreparedShip& ship) {
  using Solution = std::optional<GuidedLaunchSolution>;
  // The shooter bound must be tested first, because qualifies_as_target indexes that slot
  // unchecked.
  if (shooter_slot >= world.ships.size() || !qualifies_as_target(world, shooter_slot, target_slot)) return Solution{};
  const auto& cells = ship.weapon_rig().rocket_cells();
  if (cells.empty() || cells.size() > kMostRocketCells) return fail(Error::Kind::InvalidLaunchFrame);
  // The modulo keeps any cell index inside the rig: index 5 on a ship with four cells uses cell 1.
  const std::size_t anchor = cells[transaction.cell_index % cells.size()];
  const auto frame = physics_frame::world_ship_frame(ship.manifest().anchors.at(anchor).frame,
                                                     world.ships[shooter_slot]->transform);
  if (!frame) return fail(Error::Kind::InvalidLaunchFrame);
  Vector3 aim = position_of(*world.ships[target_slot]);
  aim[1] = aim[1] + kAimLift;
  const float dx = aim[0] - frame->position[0];
  const float dy = aim[1] - frame->position[1];
  const float dz = aim[2] - frame->position[2];
  // Each fma rounds once, so rewriting this as plain products can change the last bit and with it
  // a decision right at the range limit.
  const float distance = std::sqrt(std::fma(dx, dx, std::fma(dy, dy, dz * dz)));
  // A target exactly at lock range is still accepted.
  if (distance > u32_to_f32(match.rules().lock_range_world)) return Solution{};
  using qorv_arena_data::collision_query::ArenaVector3;
  // Sweeps a box 2.4 wide on each axis from the muzzle to the lifted aim point, so a gap narrower
  // than that blocks the launch even if the centre line is clear. Other ships are not part of this
  // query.
  const auto hit = world.scratch.first_collision_expanded(
      arena, ArenaVector3{frame->position[0], frame->position[1], frame->position[2]}, ArenaVector3{aim[0], aim[1], aim[2]},
      ArenaVector3{kLaunchSweepHalfExtent, kLaunchSweepHalfExtent, kLaunchSweepHalfExtent}, kSolidCategories);
  if (!hit) return std::unexpected(Error::of(hit.error()));
  if (hit->has_value()) return Solution{};
  return Solution{GuidedLaunchSolution{*frame, aim}};
}

// The rocket keeps its ship's motion on top of the launch speed. Direction (0, 0, 1) at speed 100
// with inherited (5, 0, 20) gives (5, 0, 120).
std::expected<Vector3, Error> composed_launch_velocity(const Vector3& direction, const Vector3& inherited_velocity,
                                                       std::uint32_t speed) {
  const float s = u32_to_f32(speed);
  const Vector3 velocity{std::fma(direction[0], s, inherited_velocity[0]), std::fma(direction[1], s, inherited_velocity[1]),
                         std::fma(direction[2], s, inherited_velocity[2])};
  // Also catches finite inputs whose sum overflows to infinity.
  if (!finite(velocity)) return fail(Error::Kind::InvalidLaunchFrame);
  return velocity;
}

GuidedResult activate_guided_projectile_body(qorv_host_api::PhysicsWorld& host, std::size_t slot,
                                             const physics_frame::WorldFrame& frame, const Vector3& velocity) {
  // A larger slot would address a body beyond the range set aside for guided rockets.
  if (slot >= qorv_simulation::kGuidedProjectileCapacity) return fail(Error::Kind::InvalidProjectileBody);
  const auto orientation = physics_frame::frame_orientation(frame.forward, frame.up);
  if (!orientation) return fail(Error::Kind::InvalidLaunchFrame);
  qorv_host_api::PhysicsTransform pose;
  pose.orientation = *orientation;
  pose.position = {frame.position[0], frame.position[1], frame.position[2]};
  pose.linear_velocity = {velocity[0], velocity[1], velocity[2]};
  // The pose is set before the body becomes active, so it does not appear where the slot's
  // previous rocket ended.
  if (auto r = host.set_physics_body_transform(rocket_body(slot), pose); !r) return std::unexpected(Error::of(r.error()));
  if (auto r = host.set_physics_body_active(rocket_body(slot), true); !r) return std::unexpected(Error::of(r.error()));
  return {};
}

// Looks the ship up by fleet handle, so it works wherever the ship sits in the list. A destroyed
// or inactive ship gives no target, and so does a non-finite position or velocity; the rocket then
// advances without one instead of failing the tick.
std::optional<qorv_simulation::GuidedTarget> original_guidance_target(
    const physical_ship_world::AuthoritativePhysicalShipWorld& world, std::uint8_t target_handle) {
  for (const auto& entry : world.ships) {
    if (!entry || entry->fleet_handle != target_handle || !entry->active || !(entry->armor > 0.0f)) continue;
    Vector3 position = position_of(*entry);
    position[1] = position[1] + kGuidanceLift;
    const Vector3 velocity{entry->transform.linear_velocity.x, entry->transform.linear_velocity.y,
                           entry->transform.linear_velocity.z};
    if (!finite(position) || !finite(velocity)) return std::nullopt;
    return qorv_simulation::GuidedTarget{position, velocity};
  }
  return std::nullopt;
}

// Builds the body pose from the pool's view after an advance. Non-finite values are stopped here,
// before they can reach the host.
std::expected<qorv_host_api::PhysicsTransform, Error> guided_projectile_transform(const GuidedProjectileView& rocket) {
  if (!finite(rocket.position) || !finite(rocket.velocity) || !finite(rocket.direction)) {
    return fail(Error::Kind::InvalidLaunchFrame);
  }
  // The nose follows the steering direction, not the velocity, which can differ through inherited
  // motion. Up is the world's y axis, so the launch frame's roll is not carried into flight.
  const auto orientation = physics_frame::frame_orientation(rocket.direction, {0.0f, 1.0f, 0.0f});
  if (!orientation) return fail(Error::Kind::InvalidLaunchFrame);
  qorv_host_api::PhysicsTransform pose;
  pose.orientation = *orientation;
  pose.position = {rocket.position[0], rocket.position[1], rocket.position[2]};
  pose.linear_velocity = {rocket.velocity[0], rocket.velocity[1], rocket.velocity[2]};
  return pose;
}

}  // namespace qorv_runtime
