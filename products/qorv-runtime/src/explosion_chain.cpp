/*
 * Turns ship eliminations and destroyed structures into explosions, and lets each explosion cause
 * further ones until none is pending. A mark taken before the damage tells which eliminations and
 * match events are new; those seed a first-in-first-out queue. Each source popped from it is
 * resolved to a point, a profile and an attribution, then hurts structures if it is credited to
 * someone, then ships, and new casualties go to the back of the queue. World, match and combat
 * records change in place as the chain runs, and an error stops it without undoing what earlier
 * blasts did.
 */
#include "qorv_runtime/explosion_chain.h"

#include <cmath>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

using Error = PhysicalShipWorldUpdateError;
using Vector3 = std::array<float, 3>;
using physical_ship_world::PhysicalPlayerShip;
using physical_ship_world::StrategicTarget;
using qorv_simulation::Team;

// A blast's line of sight and a rocket's: a small box between points raised
// above the deck, against every solid category of the arena.
constexpr float kSightLift = 1.25f;
// With the lift of 1.25 the bottom of the box runs 0.9 above the two points, so obstacles lower
// than that don't block.
constexpr float kSightHalfExtent = 0.35f;
constexpr std::uint32_t kSolidCategories = 15;
// Below this a direction has no length.
constexpr float kDirectionThreshold = 0.001f;
// Socket indices are 16 bits.
constexpr std::uint32_t kSocketIndexLimit = 65'536;

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }

Team team_of(const PhysicalPlayerShip& ship) { return ship.team_b ? Team::B : Team::A; }

Vector3 position_of(const PhysicalPlayerShip& ship) {
  return {ship.transform.position.x, ship.transform.position.y, ship.transform.position.z};
}

// The unit direction from `from` to `to`, straight up when they (nearly)
// coincide or the distance is not finite.
Vector3 unit_direction(const Vector3& from, const Vector3& to) {
  const float d = explosion_geometry::distance(from, to);
  // Written as a negated comparison so that a NaN distance also takes the upward direction instead
  // of reaching the divisions.
  if (!(d > kDirectionThreshold) || !std::isfinite(d)) return {0.0f, 1.0f, 0.0f};
  return {(to[0] - from[0]) / d, (to[1] - from[1]) / d, (to[2] - from[2]) / d};
}

// A fixed ring of pending explosion sources, first in first out.
class SourceQueue {
 public:
  // Refuses a source when full rather than overwriting a pending one; the caller must turn false
  // into an error or the explosion is lost.
  bool push(const ExplosionSource& source) {
    if (count_ == kExplosionCapacity) return false;
    sources_[(head_ + count_) % kExplosionCapacity] = source;
    ++count_;
    return true;
  }
  bool empty() const { return count_ == 0; }
  // Must not be called on an empty queue: count_ is unsigned and would wrap. The source is
  // returned by value because resolve_source pushes while it holds it, and a push may reuse the
  // freed slot.
  ExplosionSource pop() {
    const ExplosionSource source = sources_[head_];
    head_ = (head_ + 1) % kExplosionCapacity;
    --count_;
    return source;
  }

 private:
  // Only the count_ entries from head_ onward, wrapping at the end, are pending; the other slots
  // keep old values.
  std::array<ExplosionSource, kExplosionCapacity> sources_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// Who an explosion is credited to.
struct Attribution {
  bool to_handle = false;           // the blast acts for a fleet ship and its team
  bool attacker_found = false;      // a ship of the world stands for the attacker
  std::uint8_t attacker_player = 0;
  // Handle and team carry meaning only while to_handle is true.
  std::uint8_t handle = 0;
  std::uint8_t team = kNoAttackerTeam;
};

// Makes a full queue an ExplosionCapacity error. The limit is on sources pending at once, not on
// the length of a chain, since every pop frees a slot.
ExplosionResult push(SourceQueue& queue, const ExplosionSource& source) {
  if (!queue.push(source)) return fail(Error::Kind::ExplosionCapacity);
  return {};
}

// The events appended to the match's ring since the mark, in order.
ExplosionResult seed_from_events(SourceQueue& queue, const qorv_simulation::PowerGridMatch& match,
                                 const ExplosionMark& mark) {
  using qorv_simulation::EventTargetTag;
  using qorv_simulation::MatchEventKind;
  // The ring comes as two runs, with the second continuing the first, so walking them in this
  // order gives oldest to newest.
  const auto runs = match.events();
  std::uint64_t run_tick = 0;
  std::uint64_t position = 0;  // among the ring's events of run_tick
  bool first = true;
  for (const auto run : {runs.first, runs.second}) {
    for (const auto& event : run) {
      // A new tick restarts the position count. The count carries over from the first run to the
      // second, so a tick split between them is still numbered as one.
      if (first || event.tick != run_tick) {
        run_tick = event.tick;
        position = 0;
        first = false;
      }
      // With a mark of tick 50 and 3 events, positions 0 to 2 of tick 50 are old, position 3 of
      // tick 50 is fresh, and so is everything from tick 51 on.
      const bool fresh = event.tick > mark.event_tick || (event.tick == mark.event_tick && position >= mark.events_at_tick);
      ++position;
      if (!fresh) continue;
      std::optional<StrategicTarget> target;
      if (event.kind == MatchEventKind::SocketDestroyed && event.target.tag == EventTargetTag::Socket) {
        target = StrategicTarget{StrategicTarget::Tower{event.target.socket}};
      } else if (event.kind == MatchEventKind::HangarDisabled && event.target.tag == EventTargetTag::Hangar) {
        // The remainder keeps the index at 0 or 1, the two hangars that the blast code walks.
        target = StrategicTarget{StrategicTarget::Hangar{static_cast<std::uint8_t>(event.target.hangar % 2)}};
      }
      if (!target) continue;
      // Without an actor the team becomes kNoAttackerTeam, which origin_of reads as an uncredited
      // blast; the actor value passed beside it is then ignored.
      const std::uint8_t team = event.actor_present ? static_cast<std::uint8_t>(event.team) : kNoAttackerTeam;
      if (auto r = push(queue, {ExplosionSource::Strategic{*target, event.actor, team}}); !r) return r;
    }
  }
  return {};
}

// Null for an index past the end as well as for an empty slot. origin_of passes player ids here,
// so a ship must sit in the slot that equals its player id.
const PhysicalPlayerShip* ship_at(const physical_ship_world::AuthoritativePhysicalShipWorld& world, std::size_t slot) {
  if (slot >= world.ships.size() || !world.ships[slot]) return nullptr;
  return &*world.ships[slot];
}

// One ship's share of an explosion; true when it eliminated the ship.
std::expected<bool, Error> damage_ship(PhysicalPlayerShip& ship, const Vector3& origin, const ExplosionProfile& profile,
                                       PhysicalContactContext& context) {
  const Vector3 at = position_of(ship);
  const float f = explosion_geometry::falloff(explosion_geometry::distance(origin, at), profile.radius,
                                              profile.full_damage_radius);
  // Range is tested before line of sight, so a ship out of reach costs no collision query.
  if (!(f > 0.0f)) return false;
  const auto blocked = explosion_geometry::line_blocked(context.world.scratch, context.arena, origin, at);
  if (!blocked) return std::unexpected(Error::of(blocked.error()));
  if (*blocked) return false;
  const float shield_full = f * profile.shield_damage;
  const float armor_full = f * profile.armor_damage;
  // Checked before the first write, so a failure here leaves shield and armor as they were.
  if (!std::isfinite(shield_full) || !std::isfinite(armor_full)) {
    return std::unexpected(Error::of(qorv_simulation::SimulationInputError::non_finite("layered ship damage")));
  }
  if (shield_full == 0.0f && armor_full == 0.0f) return false;
  const float shield_before = ship.shield;
  // The shield absorbs what it can and stops at zero; shield_taken is what it really lost.
  const float shield_taken = shield_full < shield_before ? shield_full : shield_before;
  ship.shield = shield_before - shield_taken;
  float armor_damage = 0.0f;
  if (shield_before <= 0.0f) {
    // With no shield left to begin with, the armor takes its full share.
    armor_damage = armor_full;
  } else if (shield_full > 0.0f) {
    // Armor takes the fraction of the shield damage that the shield could not absorb. With a
    // shield of 30, shield damage of 40 and armor damage of 80, 10 of 40 is left over, so armor
    // loses a quarter of 80, which is 20. A shield that holds lets nothing through.
    armor_damage = armor_full * std::fmin(1.0f, std::fmax(shield_full - shield_taken, 0.0f) / shield_full);
  }
  const float armor_taken = armor_damage < ship.armor ? armor_damage : ship.armor;
  ship.armor = ship.armor - armor_taken;
  // Armor was capped at zero above, so zero means eliminated. resolve_source skips ships without
  // armor, which keeps this from being reported twice for one ship.
  return !(ship.armor > 0.0f);
}

// The elimination of ship `slot` by an explosion at `origin`; its record.
std::expected<CombatEliminationEvent, Error> eliminate(PhysicalContactContext& context, std::size_t slot,
                                                       const Vector3& origin, const ExplosionProfile& profile,
                                                       const Attribution& by) {
  // The slot must hold a ship; resolve_source has checked that before calling.
  PhysicalPlayerShip& ship = *context.world.ships[slot];
  // Inactive ships are skipped by resolve_source, so later blasts of the chain leave this wreck
  // alone.
  ship.active = false;
  // The host step switches the hull off in this same tick.
  ship.transform_changed = true;
  if (auto r = context.match.destroy_physical_ship(ship.fleet_handle); !r) return std::unexpected(Error::of(r.error()));
  const Team victim_team = team_of(ship);
  // The reward goes to the credited fleet ship only for a victim of another team. Kills on its own
  // side and uncredited blasts earn nothing.
  if (by.to_handle && by.team != static_cast<std::uint8_t>(victim_team)) {
    auto reward = context.match.reward_enemy_ship_elimination_with_inactive_credit(by.handle);
    if (!reward) return std::unexpected(Error::of(reward.error()));
  }
  // The push points from the blast to the ship, and straight up if the ship sits on the origin.
  const Vector3 direction = unit_direction(origin, position_of(ship));
  const Vector3 velocity{direction[0] * profile.impulse_speed, direction[1] * profile.impulse_speed,
                         direction[2] * profile.impulse_speed};
  const auto impact = CombatDestructionImpact::from_motion(origin, velocity);
  // attacker_player is 0 both for player 0 and when no ship was found, so the team is set to None
  // in the second case to tell them apart.
  const Team attacker_team = by.attacker_found ? static_cast<Team>(by.team) : Team::None;
  auto recorded = context.combat.record_elimination(context.match.tick(), CombatWeapon::Explosion, by.attacker_player,
                                                    attacker_team, ship.player_id, victim_team, impact);
  if (!recorded) return std::unexpected(Error::of(recorded.error()));
  // The debris takes the blast's impact when the record kept one; without it
  // the wreck is seeded from the victim's slot.
  if (recorded->destruction_impact) context.world.debris.ship.record_destruction(*recorded);
  return *recorded;
}

// What resolve_source needs to know about a source, so that exploding ships and exploding
// structures follow one path from there on.
struct Origin {
  Vector3 point{};
  ExplosionProfile profile;
  BlastOwnTarget own_target;
  Attribution by;
};

// Resolves a source against the world as it is now, not as it was when the source was queued. A
// ship explodes at its current position, and a structure at its target point.
std::expected<Origin, Error> origin_of(PhysicalContactContext& context, const ExplosionSource& source) {
  const auto& world = context.world;
  if (const auto* event = std::get_if<CombatEliminationEvent>(&source.value)) {
    const PhysicalPlayerShip* victim = ship_at(world, event->victim_player_id);
    // A missing victim is an error because the blast would have no position. A missing attacker
    // only leaves the blast uncredited.
    if (victim == nullptr) return fail(Error::Kind::MissingPlayer);
    Origin origin{position_of(*victim), kShipExplosion, BlastOwnTarget::none(), {}};
    if (event->attacker_player_id) {
      if (const PhysicalPlayerShip* attacker = ship_at(world, *event->attacker_player_id)) {
        origin.by = {true, true, *event->attacker_player_id, attacker->fleet_handle,
                     static_cast<std::uint8_t>(team_of(*attacker))};
      }
    }
    return origin;
  }
  const auto& strategic = std::get<ExplosionSource::Strategic>(source.value);
  const auto point = physical_ship_world::strategic_target_point(context.arena, context.match.rules(),
                                                                 context.match.deployables().tuning(), strategic.target);
  if (!point) return std::unexpected(Error::of(point.error()));
  // A source must have a point to explode from, so its absence is an error here, whereas
  // apply_strategic_blast_damage merely skips a target that has none.
  if (!*point) return fail(Error::Kind::InvalidAcceptancePosition);
  Origin origin{**point, kStructureExplosion, BlastOwnTarget::none(), {}};
  if (const auto* hangar = std::get_if<StrategicTarget::Hangar>(&strategic.target.value)) {
    // Hangars have their own profile; every other strategic target keeps the structure profile set
    // above.
    origin.profile = kHangarExplosion;
    origin.own_target = BlastOwnTarget::hangar(hangar->team);
  } else if (const auto* tower = std::get_if<StrategicTarget::Tower>(&strategic.target.value)) {
    // Naming the tower as the blast's own target keeps its explosion from damaging the socket it
    // came from.
    origin.own_target = BlastOwnTarget::tower(tower->socket);
  }
  if (strategic.attacker_team != kNoAttackerTeam) {
    // The credit to handle and team stands even if the loop below finds no ship with that handle;
    // only the player then stays unknown.
    origin.by = {true, false, 0, strategic.attacker_handle, strategic.attacker_team};
    for (const auto& slot : world.ships) {
      if (slot && slot->fleet_handle == strategic.attacker_handle) {
        origin.by.attacker_found = true;
        origin.by.attacker_player = slot->player_id;
        break;
      }
    }
  }
  return origin;
}

// Damages structures first and ships second, and queues what each step destroyed, so destroyed
// structures explode before the ships lost to the same blast.
ExplosionResult resolve_source(PhysicalContactContext& context, SourceQueue& queue, const ExplosionSource& source) {
  const auto origin = origin_of(context, source);
  if (!origin) return std::unexpected(origin.error());
  const ExplosionProfile& profile = origin->profile;
  // Damage to structures is dealt in the name of a handle and team, so an uncredited blast skips
  // them and hurts ships only.
  if (origin->by.to_handle) {
    StrategicBlast blast{profile.shield_damage,  profile.armor_damage, profile.radius,
                         profile.full_damage_radius, profile.structure_multiplier, profile.impulse_speed,
                         origin->own_target,      origin->point,        origin->by.handle,
                         static_cast<std::uint8_t>(origin->by.team % 2)};
    auto blast_context = context.blast();
    const auto outcome = apply_strategic_blast_damage(blast_context, blast);
    if (!outcome) return std::unexpected(outcome.error());
    for (std::size_t i = 0; i < outcome->count; ++i) {
      // The next explosion inherits handle and team, so a whole chain of structures stays credited
      // to whoever started it.
      const ExplosionSource::Strategic next{*outcome->targets[i], origin->by.handle, origin->by.team};
      if (auto r = push(queue, {next}); !r) return r;
    }
  }
  for (std::size_t slot = 0; slot < context.world.ships.size(); ++slot) {
    auto& entry = context.world.ships[slot];
    // Teams are not compared here: the blast also hurts ships on the attacker's side, and the
    // attacker's own.
    if (!entry || entry->armor <= 0.0f || !entry->active) continue;
    const auto eliminated = damage_ship(*entry, origin->point, profile, context);
    if (!eliminated) return std::unexpected(eliminated.error());
    if (!*eliminated) continue;
    const auto recorded = eliminate(context, slot, origin->point, profile, origin->by);
    if (!recorded) return std::unexpected(recorded.error());
    // The recorded elimination becomes a source itself, so this ship explodes in its turn.
    if (auto r = push(queue, {*recorded}); !r) return r;
  }
  return {};
}

}  // namespace

namespace explosion_geometry {

// Coordinates far enough apart overflow to infinity, which falloff treats as out of range.
float distance(const Vector3& a, const Vector3& b) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  const float dz = a[2] - b[2];
  return std::sqrt(std::fma(dx, dx, std::fma(dy, dy, dz * dz)));
}

// Gives 1 inside the full damage radius, 0 from the outer radius on, and the square of the
// remaining fraction between them. With radii 10 and 4, a distance of 7 is halfway, so the result
// is 0.5 squared, or 0.25.
float falloff(float d, float radius, float full_damage_radius) {
  if (std::isinf(d) || std::isnan(d) || d >= radius) return 0.0f;
  // A full damage radius larger than the outer one is cut down to it, so damage never reaches past
  // the outer radius.
  float inner = std::fmin(full_damage_radius, radius);
  if (std::isnan(inner)) inner = full_damage_radius;
  if (d <= inner) return 1.0f;
  // The lower bound keeps the divisor away from zero when the two radii nearly meet.
  float t = (d - inner) / std::fmax(radius - inner, 0.0001f);
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const float f = (1.0f - t) * (1.0f - t);
  return f > 0.0f ? f : 0.0f;
}

// Both ends are raised by the same amount, so the test runs parallel to the line between the
// points. A failed query is passed on as an error and must not be read as a clear line.
std::expected<bool, qorv_arena_data::collision_query::ArenaCollisionQueryError> line_blocked(
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
    const qorv_arena_data::PreparedArenaData& arena, const Vector3& from, const Vector3& to) {
  using qorv_arena_data::collision_query::ArenaVector3;
  const auto hit = scratch.first_collision_expanded(arena, ArenaVector3{from[0], from[1] + kSightLift, from[2]},
                                                    ArenaVector3{to[0], to[1] + kSightLift, to[2]},
                                                    ArenaVector3{kSightHalfExtent, kSightHalfExtent, kSightHalfExtent},
                                                    kSolidCategories);
  if (!hit) return std::unexpected(hit.error());
  return hit->has_value();
}

}  // namespace explosion_geometry

// Narrows the context to what structure damage uses; ships, debris and the combat log are not
// handed over as such.
StrategicBlastContext PhysicalContactContext::blast() const {
  return StrategicBlastContext{world.scratch, world.strategic, match, arena};
}

// Take the mark before the damage whose explosions are to be resolved; whatever was recorded
// earlier is ignored by resolve_explosion_chains.
ExplosionMark take_explosion_mark(const AuthoritativeCombatWorld& combat, const qorv_simulation::PowerGridMatch& match) {
  ExplosionMark mark;
  mark.elimination_sequence = combat.next_elimination_sequence();
  const auto runs = match.events();
  // The newest event ends the second run, or the first when the second is empty.
  const auto& newest_run = runs.second.empty() ? runs.first : runs.second;
  if (newest_run.empty()) return mark;
  mark.event_tick = newest_run.back().tick;
  for (const auto run : {runs.first, runs.second}) {
    // Several events can share a tick, so the tick alone can't separate old from new. For ticks
    // 48, 50, 50 the mark holds tick 50 and a count of 2, and a third event at tick 50 still
    // counts as fresh.
    for (const auto& event : run) mark.events_at_tick += event.tick == mark.event_tick ? 1 : 0;
  }
  return mark;
}

// Three results: an error if the sight query fails, an empty value if the blast does nothing,
// otherwise a damage of at least 1.
std::expected<std::optional<std::uint32_t>, qorv_arena_data::collision_query::ArenaCollisionQueryError>
blast_structure_damage(qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
                       const qorv_arena_data::PreparedArenaData& arena, const Vector3& target_point,
                       const Vector3& centre, std::uint32_t base_damage, float radius, float full_damage_radius) {
  using Damage = std::optional<std::uint32_t>;
  // Unusable radii mean no damage rather than an error.
  if (!std::isfinite(radius) || !(radius > 0.0f) || !std::isfinite(full_damage_radius) || full_damage_radius < 0.0f) {
    return Damage{};
  }
  const float f = explosion_geometry::falloff(explosion_geometry::distance(centre, target_point), radius,
                                              full_damage_radius);
  if (!(f > 0.0f)) return Damage{};
  const auto blocked = explosion_geometry::line_blocked(scratch, arena, centre, target_point);
  if (!blocked) return std::unexpected(blocked.error());
  if (*blocked) return Damage{};
  // Rounds to the nearest whole number: a base of 100 at falloff 0.25 gives 25, while a base of 1
  // gives 0 and is reported as no damage.
  const std::uint32_t damage =
      veva_varu::numeric::f32_to_u32_saturating(std::round(veva_varu::numeric::u32_to_f32(base_damage) * f));
  if (damage == 0) return Damage{};
  return Damage{damage};
}

// Goes through sockets, hangars and deployables, sparing the attacker's team and the blast's own
// target. The outcome lists destroyed towers and disabled hangars only; damage is already applied
// to the match when it returns.
std::expected<StrategicBlastOutcome, PhysicalShipWorldUpdateError> apply_strategic_blast_damage(
    StrategicBlastContext& context, const StrategicBlast& blast) {
  using qorv_simulation::MatchCommandRejection;
  using qorv_simulation::MatchCommandRejectionKind;
  auto& match = context.match;
  const Team team = static_cast<Team>(blast.attacker_team);
  // Saturates, so a large multiplier gives the highest value instead of wrapping to a small one.
  const std::uint32_t base = veva_varu::saturating_mul(blast.structure_multiplier, match.rules().structure_hit_damage);
  StrategicBlastOutcome outcome;
  const auto destroyed = [&outcome](StrategicTarget target) -> ExplosionResult {
    if (outcome.count == kExplosionCapacity) return fail(Error::Kind::ExplosionCapacity);
    outcome.targets[outcome.count++] = target;
    return {};
  };
  const auto aim = [&](const StrategicTarget& target) {
    return physical_ship_world::strategic_target_point(context.arena, match.rules(), match.deployables().tuning(),
                                                       target);
  };
  const auto damage_at = [&](const Vector3& point) {
    return blast_structure_damage(context.scratch, context.arena, point, blast.centre, base, blast.radius,
                                  blast.full_damage_radius);
  };
  // Kind and index must both match, since tower 1 and hangar 1 share an index.
  const auto own = [&blast](std::uint8_t kind, std::uint16_t index) {
    return blast.own_target.kind == kind && blast.own_target.index == index;
  };

  // A finished match takes no more structure or hangar damage; the command
  // path refuses it without failing, and so does the blast.
  const bool open = !match.outcome().complete;
  const auto sockets = match.network().sockets();
  for (std::uint32_t k = 0; open && k < context.arena.sockets.size(); ++k) {
    // Stops before the cast below could wrap: index 65536 would become socket 0.
    if (k >= kSocketIndexLimit) return fail(Error::Kind::ExplosionCapacity);
    const auto socket = static_cast<std::uint16_t>(k);
    if (own(BlastOwnTarget::kTower, socket) || own(BlastOwnTarget::kRelayShield, socket)) continue;
    // The arena may list more sockets than the network holds; the extra ones have no state to
    // damage.
    if (k >= sockets.size()) continue;
    const auto& state = sockets[k];
    if (state.hull == 0 || state.structure == qorv_simulation::PowerGridStructureKind::None) continue;
    if (state.owner == team) continue;
    const StrategicTarget target{StrategicTarget::Tower{socket}};
    const auto point = aim(target);
    if (!point) return std::unexpected(Error::of(point.error()));
    if (!*point) continue;
    const auto damage = damage_at(**point);
    if (!damage) return std::unexpected(Error::of(damage.error()));
    if (!*damage) continue;
    // The attacker is looked up only once a socket is sure to take damage, so a blast that reaches
    // none doesn't fail over a missing ship.
    const auto attacker = match.fleet().ship_by_handle(blast.attacker_handle);
    if (!attacker) return std::unexpected(Error::of(MatchCommandRejection{MatchCommandRejectionKind::ActorMissing}));
    if (attacker->team != team) {
      return std::unexpected(Error::of(MatchCommandRejection{MatchCommandRejectionKind::ActorTeamMismatch}));
    }
    const auto hit = match.apply_structure_damage(blast.attacker_handle, team, socket, **damage);
    if (!hit) return std::unexpected(Error::of(hit.error()));
    if (!hit->structure_destroyed) continue;
    (void)context.strategic.record_tower_impact(
        socket, {blast.centre, unit_direction(blast.centre, **point), blast.impulse_speed});
    if (auto r = destroyed(target); !r) return std::unexpected(r.error());
  }

  for (std::uint8_t h = 0; open && h < 2; ++h) {
    if (own(BlastOwnTarget::kHangar, h)) continue;
    const auto& hangar = match.network().hangars()[h];
    if (hangar.integrity == 0 || hangar.team == team) continue;
    // Integrity alone isn't enough: only a hangar exposed at the current tick takes blast damage.
    if (match.network().hangar_defence(h, match.tick()) != qorv_simulation::HangarDefence::Exposed) continue;
    const StrategicTarget target{StrategicTarget::Hangar{h}};
    const auto point = aim(target);
    if (!point) return std::unexpected(Error::of(point.error()));
    if (!*point) continue;
    const auto damage = damage_at(**point);
    if (!damage) return std::unexpected(Error::of(damage.error()));
    if (!*damage) continue;
    const auto hit = match.damage_hangar_from_explosion(blast.attacker_handle, team, h, **damage);
    if (!hit) return std::unexpected(Error::of(hit.error()));
    if (hit->disabled) {
      if (auto r = destroyed(target); !r) return std::unexpected(r.error());
    }
  }

  const auto& field = match.deployables();
  // Unlike the two loops above, this one also runs after the match is complete.
  for (const auto& slot : field.slots()) {
    if (!slot.occupied()) continue;
    const auto snapshot = slot.snapshot(field.tuning());
    if (!snapshot || snapshot->health == 0 || snapshot->team == team || qorv_simulation::is_down(snapshot->phase)) {
      continue;
    }
    if (blast.own_target.kind == BlastOwnTarget::kDeployable && blast.own_target.deployable == snapshot->id) continue;
    const StrategicTarget target{StrategicTarget::Deployable{
        snapshot->occupancy == qorv_simulation::DeployableOccupancy::Settled,
        {snapshot->pose.x, snapshot->pose.y, snapshot->pose.z}}};
    const auto point = aim(target);
    if (!point) return std::unexpected(Error::of(point.error()));
    if (!*point) continue;
    const auto damage = damage_at(**point);
    if (!damage) return std::unexpected(Error::of(damage.error()));
    if (!*damage) continue;
    // The result isn't added to the outcome, so a deployable lost here starts no further
    // explosion.
    if (auto r = match.deployables_mut().damage(snapshot->id, team, **damage); !r) {
      return std::unexpected(Error::of(r.error()));
    }
  }
  return outcome;
}

// Seeds ship eliminations first and structure events second, then runs the queue dry. Call it with
// a mark taken from the same combat world and match.
ExplosionResult resolve_explosion_chains(PhysicalContactContext& context, const ExplosionMark& mark) {
  SourceQueue queue;
  // Read once, before any blast. Eliminations recorded during the chain are queued by
  // resolve_source, and reading them here too would explode those ships twice.
  const std::uint64_t next = context.combat.next_elimination_sequence();
  // The first comparison keeps the unsigned subtraction from wrapping. A mark of 5 and a next
  // number of 8 gives three eliminations: 5, 6 and 7.
  if (next > mark.elimination_sequence && next - mark.elimination_sequence > kExplosionCapacity) {
    return fail(Error::Kind::ExplosionCapacity);
  }
  for (std::uint64_t s = mark.elimination_sequence; s < next; ++s) {
    const auto event = s == 0 ? std::nullopt : context.combat.elimination(s);
    // An elimination that can no longer be read stops the call, as skipping it would silently drop
    // its explosion.
    if (!event) return fail(Error::Kind::ExplosionHistoryLost);
    if (auto r = push(queue, {*event}); !r) return r;
  }
  if (auto r = seed_from_events(queue, context.match, mark); !r) return r;
  // Ships already eliminated and structures without hull or integrity are passed over, so the
  // supply of new sources runs out and the loop ends.
  while (!queue.empty()) {
    if (auto r = resolve_source(context, queue, queue.pop()); !r) return r;
  }
  return {};
}

}  // namespace qorv_runtime
