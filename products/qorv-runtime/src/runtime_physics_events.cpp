/*
 * Collects projectile contacts reported by the physics step and later turns them into damage,
 * impacts and retirements. The collision callback just files a contact under its projectile's
 * slot, or passes a pair without projectiles on to the physical handler. The two resolve passes
 * then take each slot's contacts nearest first and apply them to ships, the match and the
 * strategic world. Structure damage reaches the match as a command in the name of the firing ship.
 * An error ends the pass at once, and what was applied before it stays applied.
 */
#include "qorv_runtime/runtime_physics_events.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_ship_world/projectile_contacts.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/ship_vitality.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

namespace body_plan = physical_ship_world::body_plan;
using physical_ship_world::PendingProjectileContact;
using physical_ship_world::PhysicalPlayerShip;
using PlasmaError = PlasmaWeaponWorldUpdateError;
using GuidedError = GuidedWeaponWorldUpdateError;
using TargetKind = ProjectileContactTarget::Kind;
using qorv_simulation::Team;

// A part of a hit above this counts as damage dealt.
constexpr float kDealt = 0.0001f;
// Below this a projectile has no direction for the tower debris impulse.
constexpr float kLeastImpulseSpeed = 0.001f;
// Structure damage of a kinetic and an EMP rocket per structure hit unit.
constexpr std::uint32_t kKineticStructureMultiplier = 4;
constexpr std::uint32_t kEmpStructureMultiplier = 1;

// Plasma bodies fill one half-open block of ids, so an id minus the first one is the projectile's
// slot. The collision callback relies on this when it indexes the contact batch.
bool is_plasma(std::uint32_t id) {
  return id >= body_plan::kFirstPlasmaBody && id < body_plan::kFirstPlasmaBody + body_plan::kPlasmaBodies;
}
bool is_guided(std::uint32_t id) {
  return id >= body_plan::kFirstGuidedBody && id < body_plan::kFirstGuidedBody + body_plan::kGuidedBodies;
}

Team team_of(const PhysicalPlayerShip& ship) { return ship.team_b ? Team::B : Team::A; }
// A byte other than 0 or 1 gives None, which equals neither team a ship can have, so such a round
// treats no ship as friendly.
Team team_of_byte(std::uint8_t team) { return team == 1 ? Team::B : (team == 0 ? Team::A : Team::None); }

bool finite(const PlasmaVector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The velocity (3, 0, 4) gives 5. A NaN or overflowing component gives a result that is not
// finite, which is why callers test the speed before they divide by it.
float speed_of(const PlasmaVector3& v) { return std::sqrt(std::fma(v[0], v[0], std::fma(v[1], v[1], v[2] * v[2]))); }

// Structure damage of one hit: the multiplier (0 counts as 1, at most 4)
// times the rules' structure hit damage.
std::uint32_t structure_damage(std::uint32_t multiplier, const qorv_simulation::PowerGridMatch& match) {
  const std::uint32_t m = std::clamp<std::uint32_t>(multiplier, 1, 4);
  // With a hit damage of 30, a multiplier of 7 is held at 4 and gives 120. A product too large for
  // 32 bits stays at the maximum instead of wrapping to a small damage.
  return veva_varu::saturating_mul(m, match.rules().structure_hit_damage);
}

// A socket number past the end of the network counts as unshielded, so the lookup cannot read
// outside the list.
bool socket_shielded(const qorv_simulation::PowerGridMatch& match, std::uint64_t socket) {
  const auto sockets = match.network().sockets();
  return socket < sockets.size() && sockets[socket].shield > 0;
}

// Null means that the match gave no outcome or one of another kind. The pointer leads into the
// caller's optional, so that optional must stay alive and unchanged while the result is read.
const qorv_simulation::StructureDamage* structure_outcome(
    const std::optional<qorv_simulation::MatchCommandOutcome>& outcome) {
  return outcome ? std::get_if<qorv_simulation::StructureDamage>(&*outcome) : nullptr;
}

// The structure command of `command` on behalf of the fleet ship `actor`;
// none when the fleet does not hold it.
std::optional<std::optional<qorv_simulation::MatchCommandOutcome>> submit(qorv_simulation::PowerGridMatch& match,
                                                                         std::uint8_t actor, Team team,
                                                                         const StrategicDamageCommand& command) {
  // The two layers of the result keep two failures apart: an empty outer optional means the fleet
  // has no such ship, an empty inner one means the match refused the command.
  const auto ship = match.fleet().ship_by_handle(actor);
  if (!ship) return std::nullopt;
  qorv_simulation::MatchCommand c;
  // The actor id stays where the fleet keeps it: a damage command registers
  // no ship, so the view outlives the call.
  c.actor = ship->actor_id;
  const std::uint64_t last = match.last_sequence();
  // Each command takes the number after the last one, so 41 is followed by 42. The count restarts
  // at 1 once the last number is above 2^63 - 2, which keeps it within a signed 64-bit range.
  c.sequence = last > (std::uint64_t{1} << 63) - 2 ? 1 : last + 1;
  // Socket and side are both copied whatever the kind; callers pass 0 for the one that does not
  // apply.
  c.kind = command.hangar ? qorv_simulation::MatchCommandKind::DamageHangar
                          : qorv_simulation::MatchCommandKind::DamageStructure;
  c.socket = command.socket;
  c.hangar = command.side;
  c.damage = command.damage;
  c.team = team;
  auto outcome = match.apply(c);
  // A refusal by the match is an ordinary result here, not an error, because a contact may hit
  // something this team cannot damage.
  if (!outcome) return std::optional<qorv_simulation::MatchCommandOutcome>{};
  return std::optional<qorv_simulation::MatchCommandOutcome>{std::move(*outcome)};
}

}  // namespace

// Searches the slots for the fleet handle and skips empty ones. It does not ask whether the ship
// is still active, so a round in flight keeps its owner after the firing ship is destroyed, as
// long as the slot stays filled.
std::expected<std::uint8_t, PlasmaWeaponWorldUpdateError> owner_player_id(const ShipSlots& ships, std::uint8_t actor) {
  for (const auto& ship : ships) {
    if (ship && ship->fleet_handle == actor) return ship->player_id;
  }
  return std::unexpected(PlasmaError::of(PlasmaError::Kind::MissingPlayer));
}

namespace plasma_strategic_contacts {
std::expected<std::optional<qorv_simulation::MatchCommandOutcome>, PlasmaWeaponWorldUpdateError> apply_damage(
    qorv_simulation::PowerGridMatch& match, std::uint8_t actor, Team team, const StrategicDamageCommand& command) {
  // Shares the command path with the guided version; just the missing fleet ship is turned into
  // this weapon's own error type.
  auto outcome = submit(match, actor, team, command);
  if (!outcome) return std::unexpected(PlasmaError::of(PlasmaError::Kind::MissingStrategicShip));
  return std::move(*outcome);
}
}  // namespace plasma_strategic_contacts

namespace guided_weapon_contacts {
std::expected<std::optional<qorv_simulation::MatchCommandOutcome>, GuidedWeaponWorldUpdateError>
apply_strategic_damage(qorv_simulation::PowerGridMatch& match, Team team, std::uint8_t actor,
                       const StrategicDamageCommand& command) {
  auto outcome = submit(match, actor, team, command);
  if (!outcome) return std::unexpected(GuidedError::of(GuidedError::Kind::MissingStrategicShip));
  return std::move(*outcome);
}
}  // namespace guided_weapon_contacts

// Lets the shield take as much of the round's damage as it can. Success does not mean a hit: it is
// also returned when the round passes, so a caller has to look at the shield and the pool to learn
// what happened.
std::expected<void, PlasmaWeaponWorldUpdateError> resolve_player_shield_collision(
    AuthoritativePlasmaWeaponWorld& world, ShipSlots& ships, const qorv_simulation::PowerGridMatch& match,
    std::uint8_t projectile, std::size_t target, const PlasmaVector3& position) {
  const auto& round = world.pool().stored(projectile);
  const auto owner = owner_player_id(ships, round.actor);
  if (!owner) return std::unexpected(owner.error());
  if (target >= ships.size() || !ships[target]) return std::unexpected(PlasmaError::of(PlasmaError::Kind::MissingPlayer));
  PhysicalPlayerShip& ship = *ships[target];
  // A ship that is down, inactive or the shooter itself does not stop the round, which stays in
  // the pool for its next contact.
  if (!(ship.armor > 0.0f) || !ship.active || ship.fleet_handle == round.actor) return {};
  // A teammate's ship stops the round but takes no damage, and no impact is recorded.
  if (team_of(ship) == team_of_byte(round.team)) return world.retire_contact(projectile, position);
  if (!(ship.shield > 0.0f) || ship.shield_body_inactive) return {};

  // Damage is counted in thousandths. A stored remainder of 0 stands for a round that has lost
  // nothing yet, so the full shot damage applies.
  const std::uint32_t remaining = world.remaining_damage_milli(projectile);
  const std::uint32_t available = remaining != 0 ? remaining : round.shot.damage_milli;
  const std::uint32_t shield_milli = veva_varu::numeric::f32_to_u32_saturating(std::round(1000.0f * ship.shield));
  // With a shield of 1.2 and a shot of 5000, the shield counts as 1200, so 1200 is taken and 3800
  // stays with the round for the hull.
  const std::uint32_t taken = std::min(shield_milli, available);
  if (taken == 0) return {};
  // The damage is worked out on a copy, so a rejected input leaves the ship's shield and armor as
  // they were.
  qorv_simulation::ShipVitalityState vitality{ship.shield, ship.armor};
  const float shield_before = ship.shield;
  const float armor_before = ship.armor;
  if (auto r = vitality.apply_layered_damage(veva_varu::numeric::u32_to_f32(taken) / 1000.0f, 0.0f); !r) {
    return std::unexpected(PlasmaError::of(r.error()));
  }
  ship.shield = vitality.shield;
  ship.armor = vitality.armor;
  // The remainder is stored before the impact is recorded, and the hull step reads it later to
  // learn how much damage is left.
  world.set_remaining_damage_milli(projectile, available - taken);
  // A shield hit carries no elimination; destroying a ship is left to the hull step.
  const PlasmaShipImpact impact{match.tick(), shield_before, ship.shield, armor_before, ship.armor, std::nullopt};
  if (auto r = world.record_impact(projectile, *owner, PlasmaImpactTarget::player(ship.player_id),
                                   PlasmaImpactLayer::Shield, position, impact);
      !r) {
    return r;
  }
  // A spent round must be retired here, because its stored 0 would otherwise be read as full
  // damage at the next contact.
  if (available - taken == 0) return world.retire_contact(projectile, position);
  return {};
}

// Changes no ship or structure for a projectile pair. Damage waits for the resolve passes, so that
// the contacts of one projectile can be ordered by distance rather than by the order in which they
// were reported.
void RuntimePhysicsEvents::collision(const qorv_host_api::PhysicsCollision& collision) {
  const std::uint32_t a = collision.body_a;
  const std::uint32_t b = collision.body_b;
  auto& world = context_.world;
  auto& batch = world.projectile_contacts;
  // Just the first contact point of a pair is used for projectiles. With an empty list the pointer
  // is null, and the resolve passes fall back to the projectile's own position for a contact
  // without a point.
  const qorv_host_api::PhysicsContact* first = collision.contacts.empty() ? nullptr : &collision.contacts.front();
  if (is_plasma(a) || is_plasma(b)) {
    // Two plasma rounds ignore each other. A plasma round meeting a rocket is filed under the
    // plasma slot alone, since this branch returns before the guided test.
    if (is_plasma(a) && is_plasma(b)) return;
    const bool projectile_first = is_plasma(a);
    const std::uint32_t round = projectile_first ? a : b;
    const std::size_t slot = round - body_plan::kFirstPlasmaBody;
    // The other body's id and the order of the pair go along, because the projectile may be either
    // body of the collision.
    batch.plasma_contacts[slot].record(physical_ship_world::pending_contact(
        world.ships, world.strategic, first, projectile_first ? b : a, projectile_first));
    batch.plasma_touched[slot] = true;
    return;
  }
  if (is_guided(a) || is_guided(b)) {
    if (is_guided(a) && is_guided(b)) return;
    const bool projectile_first = is_guided(a);
    const std::uint32_t rocket = projectile_first ? a : b;
    const std::size_t slot = rocket - body_plan::kFirstGuidedBody;
    batch.guided_contacts[slot].record(physical_ship_world::pending_contact(
        world.ships, world.strategic, first, projectile_first ? b : a, projectile_first));
    batch.guided_touched[slot] = true;
    return;
  }
  // Reached when neither body is a plasma round or a rocket.
  physical_.collision(collision);
}

// Applies the round to a ship's hull, going through the shield first if one is up. Success again
// covers both a hit and a round that passes.
std::expected<void, PlasmaWeaponWorldUpdateError> RuntimePhysicsEvents::resolve_plasma_hull(
    std::uint8_t projectile, std::size_t target, const PlasmaVector3& position) {
  auto& plasma = *context_.plasma;
  auto& ships = context_.world.ships;
  auto& match = context_.match;
  // Held as a copy, since the shield step below can change or retire the pool entry while damage,
  // velocity and actor are still needed afterwards.
  const auto round = plasma.pool().stored(projectile);
  const auto owner = owner_player_id(ships, round.actor);
  if (!owner) return std::unexpected(owner.error());
  if (target >= ships.size() || !ships[target]) return std::unexpected(PlasmaError::of(PlasmaError::Kind::MissingPlayer));
  PhysicalPlayerShip& ship = *ships[target];
  // A ship that is down or inactive, and the firing ship itself, let the round pass.
  if (!ship.active || !(ship.armor > 0.0f) || ship.fleet_handle == round.actor) return {};
  const Team round_team = team_of_byte(round.team);
  if (team_of(ship) == round_team) return plasma.retire_contact(projectile, position);
  if (ship.shield > 0.0f) {
    // A hull contact can come up without the shield contact having been handled, so the shield is
    // charged here before the armor is touched.
    if (auto r = resolve_player_shield_collision(plasma, ships, match, projectile, target, position); !r) return r;
    // The hull is reached when the round is still in the pool and the shield is down. A shield
    // that absorbed the whole round has already retired it.
    if (!plasma.pool().projectile(projectile) || ship.shield > 0.0f) return {};
  }

  // Reads the remainder again, because the shield step may have lowered it. In the example of a
  // 5000 shot against a 1.2 shield, 3800 is left and gives 3.8 here.
  const std::uint32_t remaining = plasma.remaining_damage_milli(projectile);
  const float damage = veva_varu::numeric::u32_to_f32(remaining != 0 ? remaining : round.shot.damage_milli) / 1000.0f;
  if (!std::isfinite(damage)) {
    return std::unexpected(PlasmaError::of(qorv_simulation::SimulationInputError::non_finite("ship damage")));
  }
  if (damage < 0.0f) {
    return std::unexpected(PlasmaError::of(qorv_simulation::SimulationInputError::out_of_range("ship damage")));
  }
  if (damage == 0.0f || !(ship.armor > 0.0f)) return plasma.retire_contact(projectile, position);

  const float shield_before = ship.shield;
  const float armor_before = ship.armor;
  const float shield_part = qorv_simulation::nan_ignoring_min(ship.shield, damage);
  ship.shield = ship.shield - shield_part;
  // Armor gives up no more than it has: 3.8 damage against 2.5 armor takes 2.5 and leaves 0, which
  // destroys the ship. The surplus is lost, as the round is retired below.
  const float hull_part = qorv_simulation::nan_ignoring_min(ship.armor, damage - shield_part);
  ship.armor = ship.armor - hull_part;
  // Stays empty when neither part is above the threshold. No impact is recorded then, but the
  // round still ends. Hull damage takes precedence over shield damage.
  std::optional<PlasmaImpactLayer> layer;
  if (hull_part > kDealt) {
    layer = PlasmaImpactLayer::Hull;
  } else if (shield_part > kDealt) {
    layer = PlasmaImpactLayer::Shield;
  }

  // Filled before the impact is built, so that the impact which destroyed the ship can carry its
  // elimination.
  std::optional<CombatEliminationEvent> elimination;
  if (ship.armor <= 0.0f) {
    // The ship goes inactive before the match is told, so the checks for inactive ships already
    // let later contacts pass it.
    ship.active = false;
    ship.transform_changed = true;
    const auto impact = CombatDestructionImpact::from_motion(position, round.velocity);
    if (auto r = match.destroy_physical_ship(ship.fleet_handle); !r) return std::unexpected(PlasmaError::of(r.error()));
    if (auto r = match.reward_enemy_ship_elimination_with_inactive_credit(round.actor); !r) {
      return std::unexpected(PlasmaError::of(r.error()));
    }
    // Without a combat record the ship is still destroyed and the reward still paid, but there is
    // no elimination event and no ship debris.
    if (context_.combat != nullptr) {
      auto recorded = context_.combat->record_elimination(match.tick(), CombatWeapon::Plasma, *owner, round_team,
                                                          ship.player_id, team_of(ship), impact);
      if (!recorded) return std::unexpected(PlasmaError::of(recorded.error()));
      elimination = *recorded;
      // Debris is started from the recorded event, so the recording has to succeed first.
      context_.world.debris.ship.record_destruction(*recorded);
    }
  }
  if (layer) {
    const PlasmaShipImpact impact{match.tick(), shield_before, ship.shield, armor_before, ship.armor, elimination};
    if (auto r = plasma.record_impact(projectile, *owner, PlasmaImpactTarget::player(ship.player_id), *layer, position,
                                      impact);
        !r) {
      return r;
    }
  }
  return plasma.retire_contact(projectile, position);
}

// Goes through the slots in ascending order and finishes one before the next, so damage by a lower
// slot is visible to higher ones: a shield brought down by slot 0 is already gone for slot 1. A
// missing plasma world is success and leaves the batch untouched.
std::expected<void, PlasmaWeaponWorldUpdateError> RuntimePhysicsEvents::resolve_plasma_contacts() {
  if (context_.plasma == nullptr) return {};
  auto& plasma = *context_.plasma;
  auto& match = context_.match;
  auto& batch = context_.world.projectile_contacts;
  for (std::size_t i = 0; i < qorv_simulation::kPlasmaProjectileCapacity; ++i) {
    const auto slot = static_cast<std::uint8_t>(i);
    while (true) {
      // Looked up afresh for each contact, since the previous one may have retired the round. Its
      // remaining contacts are then left alone.
      const auto view = plasma.pool().projectile(i);
      if (!view) break;
      const auto& round = view->projectile;
      // The loop depends on the returned contact being removed from the slot; one that the round
      // passes would otherwise come up again without end.
      const auto contact = batch.plasma_contacts[i].take_nearest(round.position, round.velocity);
      if (!contact) break;
      PlasmaVector3 position = contact->point;
      // Without a contact point the round's own position stands in. If that is not finite there is
      // no usable place for an impact, and the whole pass fails.
      if (contact->has_point != physical_ship_world::kContactWithPoint) {
        position = round.position;
        if (!finite(position)) return std::unexpected(PlasmaError::of(PlasmaError::Kind::InvalidMuzzleFrame));
      }
      const Team team = team_of_byte(round.team);
      const auto owner = [&] { return owner_player_id(context_.world.ships, round.actor); };
      // An impact on a structure or the arena ends the round there.
      const auto strike = [&](const PlasmaImpactTarget& target, PlasmaImpactLayer layer,
                              PlasmaRetirementReason reason) -> std::expected<void, PlasmaError> {
        // The owner is resolved first, so a missing one leaves the round in the pool with no
        // impact recorded. Recording comes before retirement because it names the projectile by
        // its slot.
        const auto who = owner();
        if (!who) return std::unexpected(who.error());
        if (auto r = plasma.record_impact(slot, *who, target, layer, position, std::nullopt); !r) return r;
        return plasma.retire_projectile(slot, position, reason);
      };
      const std::uint32_t damage = structure_damage(round.shot.structure_damage_multiplier, match);
      // Starts as success. Cases that let the round pass break without setting it, and the loop
      // goes on to the next nearest contact.
      std::expected<void, PlasmaError> result;
      switch (contact->target.kind) {
        case TargetKind::ShipShield:
          result = resolve_player_shield_collision(plasma, context_.world.ships, match, slot,
                                                   static_cast<std::size_t>(contact->target.value), position);
          break;
        case TargetKind::ShipHull:
          result = resolve_plasma_hull(slot, static_cast<std::size_t>(contact->target.value), position);
          break;
        case TargetKind::Tower: {
          const auto socket = static_cast<std::uint16_t>(contact->target.value);
          // A tower inside a standing relay shield is reached only through it.
          if (socket_shielded(match, socket) && !plasma.shield_pass_mark(i)) break;
          auto outcome = plasma_strategic_contacts::apply_damage(match, round.actor, team,
                                                                 {false, socket, 0, damage});
          if (!outcome) return std::unexpected(outcome.error());
          const auto* hit = structure_outcome(*outcome);
          const float speed = speed_of(round.velocity);
          // Tower debris gets a push just when this hit destroyed the structure. The speed test
          // also guards the division: (3, 0, 4) becomes the direction (0.6, 0, 0.8) with speed 5,
          // while a zero velocity is left out.
          if (hit != nullptr && hit->structure_destroyed && std::isfinite(speed) && speed > kLeastImpulseSpeed) {
            const PlasmaVector3 direction{round.velocity[0] / speed, round.velocity[1] / speed,
                                          round.velocity[2] / speed};
            context_.world.strategic.record_tower_impact(socket, {position, direction, speed});
          }
          // The mark belongs to the slot, not to one round, so it is cleared as the tower hit ends
          // this one.
          plasma.set_shield_pass_mark(i, false);
          result = strike(PlasmaImpactTarget::tower(socket), PlasmaImpactLayer::Metal, PlasmaRetirementReason::Structure);
          break;
        }
        case TargetKind::RelayShield: {
          const auto socket = static_cast<std::uint16_t>(contact->target.value);
          // The shield may have fallen since the contact was recorded, for example to an earlier
          // slot in this pass. The round then flies on.
          if (!socket_shielded(match, socket)) break;
          auto outcome = plasma_strategic_contacts::apply_damage(match, round.actor, team,
                                                                 {false, socket, 0, damage});
          if (!outcome) return std::unexpected(outcome.error());
          const auto* hit = structure_outcome(*outcome);
          // Only damage that landed on the shield layer stops the round here. Otherwise the mark
          // lets a later tower contact count even while the shield still stands.
          if (hit != nullptr && hit->layer == qorv_simulation::StructureDamageLayer::RelayShield) {
            result = strike(PlasmaImpactTarget::relay_shield(socket), PlasmaImpactLayer::Shield,
                            PlasmaRetirementReason::Structure);
          } else {
            // Refused (an own-team shield) or through to the metal: the round
            // passes the shield.
            plasma.set_shield_pass_mark(i, true);
          }
          break;
        }
        case TargetKind::Hangar: {
          const auto side = static_cast<std::uint8_t>(contact->target.value);
          auto outcome = plasma_strategic_contacts::apply_damage(match, round.actor, team, {true, 0, side, damage});
          // Just a missing fleet ship is an error. What the match made of the damage is not read,
          // so a refused hit ends the round as well.
          if (!outcome) return std::unexpected(outcome.error());
          result = strike(PlasmaImpactTarget::hangar(static_cast<qorv_simulation::PhysicalSide>(side & 1u)),
                          PlasmaImpactLayer::Metal, PlasmaRetirementReason::Structure);
          break;
        }
        case TargetKind::Deployable: {
          // A refusal (a friendly or fallen turret) still ends the round.
          (void)match.deployables_mut().damage(contact->target.value, team, damage);
          result = strike(PlasmaImpactTarget::deployable(contact->target.value), PlasmaImpactLayer::Metal,
                          PlasmaRetirementReason::Structure);
          break;
        }
        case TargetKind::Other:
          result = strike(PlasmaImpactTarget::arena(), PlasmaImpactLayer::Metal, PlasmaRetirementReason::Arena);
          break;
      }
      // An error leaves the contacts of this slot and of those after it unresolved.
      if (!result) return result;
    }
  }
  return {};
}

// Works like the plasma pass, but a rocket that is stopped either retires unarmed or detonates.
// Inside the switch, continue lets the rocket fly on to its next contact, while break leads to the
// detonation below.
std::expected<void, GuidedWeaponWorldUpdateError> RuntimePhysicsEvents::resolve_guided_contacts() {
  if (context_.guided == nullptr) return {};
  auto& guided = *context_.guided;
  auto& match = context_.match;
  auto& ships = context_.world.ships;
  auto& batch = context_.world.projectile_contacts;
  for (std::size_t g = 0; g < qorv_simulation::kGuidedProjectileCapacity; ++g) {
    auto& contacts = batch.guided_contacts[g];
    while (true) {
      const auto rocket = guided.pool().projectile(g);
      if (!rocket) break;
      const auto contact = contacts.take_nearest(rocket->position, rocket->velocity);
      if (!contact) break;
      std::array<float, 3> position = contact->point;
      if (contact->has_point != physical_ship_world::kContactWithPoint) {
        position = rocket->position;
        if (!finite(position)) return std::unexpected(GuidedError::of(GuidedError::Kind::InvalidLaunchFrame));
      }
      const auto kind = contact->target.kind;
      GuidedStrike strike;
      if (kind == TargetKind::ShipShield || kind == TargetKind::ShipHull) {
        const auto s = static_cast<std::size_t>(contact->target.value);
        const PhysicalPlayerShip* ship = s < ships.size() && ships[s] ? &*ships[s] : nullptr;
        // These ships do not stop a rocket. There is no team test, so contact with a teammate goes
        // on to the arming test just as contact with an enemy does.
        if (ship == nullptr || !(ship->armor > 0.0f) || !ship->active || ship->fleet_handle == rocket->identity.shooter) {
          continue;
        }
        // A shield contact tells the detonation whether the rocket also
        // reached this ship's hull; a shield alone loses only shield.
        if (kind == TargetKind::ShipHull || contacts.holds(ProjectileContactTarget::ship_hull(s))) {
          strike.ship_contact = GuidedShipContact::Hull;
        } else {
          strike.ship_contact = GuidedShipContact::ShieldOnly;
          strike.ship_slot = static_cast<std::uint8_t>(s);
        }
      }
      // Stands after the ship test, so an unarmed rocket can leave its own shooter's ship, and
      // before the switch, so it damages no structure and does not detonate.
      if (!rocket->armed) {
        if (auto r = guided.retire_contact(g, position, GuidedRetirementReason::UnarmedContact); !r) {
          return std::unexpected(r.error());
        }
        continue;
      }
      const Team team = team_of_byte(rocket->identity.team);
      const bool emp = rocket->identity.payload == static_cast<std::uint8_t>(qorv_simulation::GuidedPayload::Emp);
      // With a hit damage of 30, a kinetic rocket deals 120 to a structure and an EMP rocket 30.
      const std::uint32_t damage = veva_varu::saturating_mul(
          emp ? kEmpStructureMultiplier : kKineticStructureMultiplier, match.rules().structure_hit_damage);
      switch (kind) {
        case TargetKind::RelayShield: {
          const auto socket = static_cast<std::uint16_t>(contact->target.value);
          if (!socket_shielded(match, socket)) continue;
          auto outcome = guided_weapon_contacts::apply_strategic_damage(match, team, rocket->identity.shooter,
                                                                        {false, socket, 0, damage});
          if (!outcome) return std::unexpected(outcome.error());
          const auto* hit = structure_outcome(*outcome);
          // A refused hit, or one that did not land on the shield layer, lets the rocket fly on
          // without detonating.
          if (hit == nullptr || hit->layer != qorv_simulation::StructureDamageLayer::RelayShield) continue;
          // The direct hit was applied above; the strike tells the detonation which structure it
          // was.
          strike.structure = BlastOwnTarget::relay_shield(socket);
          break;
        }
        case TargetKind::Hangar: {
          const auto side = static_cast<std::uint8_t>(contact->target.value);
          auto outcome = guided_weapon_contacts::apply_strategic_damage(match, team, rocket->identity.shooter,
                                                                        {true, 0, side, damage});
          if (!outcome) return std::unexpected(outcome.error());
          strike.structure = BlastOwnTarget::hangar(side);
          break;
        }
        case TargetKind::Deployable:
          (void)match.deployables_mut().damage(contact->target.value, team, damage);
          // The turret is named in the strike even if it refused the damage, and the rocket
          // detonates all the same.
          strike.structure = BlastOwnTarget::deployable_id(contact->target.value);
          break;
        case TargetKind::Tower: {
          const auto socket = static_cast<std::uint16_t>(contact->target.value);
          auto outcome = guided_weapon_contacts::apply_strategic_damage(match, team, rocket->identity.shooter,
                                                                        {false, socket, 0, damage});
          if (!outcome) return std::unexpected(outcome.error());
          const auto* hit = structure_outcome(*outcome);
          const float speed = speed_of(rocket->velocity);
          if (hit != nullptr && hit->structure_destroyed && std::isfinite(speed) && speed > kLeastImpulseSpeed) {
            const std::array<float, 3> direction{rocket->velocity[0] / speed, rocket->velocity[1] / speed,
                                                 rocket->velocity[2] / speed};
            context_.world.strategic.record_tower_impact(socket, {position, direction, speed});
          }
          strike.structure = BlastOwnTarget::tower(socket);
          break;
        }
        case TargetKind::ShipShield:
        case TargetKind::ShipHull:
        case TargetKind::Other:
          break;
      }
      // The detonation context takes the combat record by reference, so a null pointer has to stop
      // here. The plasma pass can do without the record.
      if (context_.combat == nullptr) veva_varu::panic("guided rockets detonate only with the combat record");
      PhysicalContactContext detonation_context{context_.world, match, context_.arena, *context_.combat};
      // The detonation comes before the retirement, while the rocket is still in the pool. If it
      // fails, the rocket is not retired and the pass ends.
      auto detonation = guided.detonate_parts(detonation_context, *rocket, position, strike);
      if (!detonation) return std::unexpected(detonation.error());
      // The lookup at the top of the loop ends this slot once the pool no longer holds the rocket.
      if (auto r = guided.retire_contact(g, position, GuidedRetirementReason::ArmedContact); !r) {
        return std::unexpected(r.error());
      }
    }
  }
  return {};
}

}  // namespace qorv_runtime
