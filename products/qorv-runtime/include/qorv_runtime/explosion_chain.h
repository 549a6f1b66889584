#pragma once
// Destroyed things explode. Every ship eliminated during a fixed tick and
// every tower or hangar destroyed during it becomes an explosion source; each
// explosion damages the ships, structures, hangars and deployables around it,
// and whatever it destroys explodes in turn within the same tick, until
// nothing new is destroyed. The strategic half of an explosion (towers,
// hangars, deployables) is also the blast of a guided rocket's detonation.
//
// Sources are processed first in, first out; ships are visited by slot,
// sockets by index, hangars 0 then 1 and deployables by slot. Distances are
// metres, ship damage shield and armour points, structure damage the match's
// integer damage units. Nothing here allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_runtime/combat_elimination.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_simulation/deployable_state.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_arena_data::collision_query {
struct ArenaCollisionQueryScratch;
}
namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime {

namespace physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}
class AuthoritativeCombatWorld;

// The fixed parameters of one kind of explosion: full-strength ship damage,
// the radius beyond which it does nothing, the radius within which it does
// its full damage, the structure damage multiplier and the speed of the
// destruction impulse it gives to what it destroys.
struct ExplosionProfile {
  float shield_damage = 0.0f;
  float armor_damage = 0.0f;
  float radius = 0.0f;
  float full_damage_radius = 0.0f;
  std::uint32_t structure_multiplier = 0;
  float impulse_speed = 0.0f;
  friend bool operator==(const ExplosionProfile&, const ExplosionProfile&) = default;
};

inline constexpr ExplosionProfile kShipExplosion{75.0f, 95.0f, 30.0f, 10.0f, 3, 220.0f};
// A destroyed tower or relay shield: a socket structure.
inline constexpr ExplosionProfile kStructureExplosion{110.0f, 140.0f, 48.0f, 16.0f, 6, 280.0f};
inline constexpr ExplosionProfile kHangarExplosion{140.0f, 180.0f, 64.0f, 20.0f, 8, 340.0f};

// The team byte of an explosion without an attacker.
inline constexpr std::uint8_t kNoAttackerTeam = 2;

// One pending explosion: an eliminated ship, or a destroyed tower or hangar
// (the hangar named by the match's hangar index, its physical side) with the
// fleet handle and team (0, 1, or 2 for none) of whoever destroyed it.
struct ExplosionSource {
  struct Strategic {
    physical_ship_world::StrategicTarget target;
    std::uint8_t attacker_handle = 0;
    std::uint8_t attacker_team = kNoAttackerTeam;
  };
  std::variant<CombatEliminationEvent, Strategic> value;
};

// Where the records of the tick began: taken when the physical step of the
// tick begins, before any ship moves or weapon fires. The combat world's next
// elimination sequence, the tick of the match's newest event and how many
// events of the ring carry that tick.
struct ExplosionMark {
  std::uint64_t elimination_sequence = 1;
  std::uint64_t event_tick = 0;
  std::uint64_t events_at_tick = 0;
  friend bool operator==(const ExplosionMark&, const ExplosionMark&) = default;
};

ExplosionMark take_explosion_mark(const AuthoritativeCombatWorld& combat, const qorv_simulation::PowerGridMatch& match);

// The thing a blast comes from, which it never damages: nothing (kind 255),
// a tower, a relay shield, a hangar (the match's hangar index) or a
// deployable.
struct BlastOwnTarget {
  static constexpr std::uint8_t kNone = 255;
  static constexpr std::uint8_t kTower = 0;
  static constexpr std::uint8_t kRelayShield = 1;
  static constexpr std::uint8_t kHangar = 2;
  static constexpr std::uint8_t kDeployable = 3;

  std::uint8_t kind = kNone;
  std::uint16_t index = 0;                     // tower and relay shield: socket; hangar: its index
  qorv_simulation::DeployableId deployable = 0;  // deployable only

  static constexpr BlastOwnTarget none() { return {}; }
  static constexpr BlastOwnTarget tower(std::uint16_t socket) { return {kTower, socket, 0}; }
  static constexpr BlastOwnTarget relay_shield(std::uint16_t socket) { return {kRelayShield, socket, 0}; }
  static constexpr BlastOwnTarget hangar(std::uint8_t index) { return {kHangar, index, 0}; }
  static constexpr BlastOwnTarget deployable_id(qorv_simulation::DeployableId id) { return {kDeployable, 0, id}; }
  friend bool operator==(const BlastOwnTarget&, const BlastOwnTarget&) = default;
};

// One blast against towers, hangars and deployables, on behalf of the fleet
// ship `attacker_handle` of team `attacker_team` (0 or 1).
struct StrategicBlast {
  float shield_damage = 0.0f;
  float armor_damage = 0.0f;
  float radius = 0.0f;
  float full_damage_radius = 0.0f;
  std::uint32_t structure_multiplier = 0;
  float impulse_speed = 0.0f;
  BlastOwnTarget own_target;
  std::array<float, 3> centre{};
  std::uint8_t attacker_handle = 0;
  std::uint8_t attacker_team = 0;
};

inline constexpr std::size_t kExplosionCapacity = 64;

// The towers and hangars a blast destroyed, in the order it found them.
struct StrategicBlastOutcome {
  std::array<std::optional<physical_ship_world::StrategicTarget>, kExplosionCapacity> targets{};
  std::size_t count = 0;  // the first `count` targets are present
};

// What the strategic blast works on.
struct StrategicBlastContext {
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch;
  physical_ship_world::PhysicalStrategicBodies& strategic;
  qorv_simulation::PowerGridMatch& match;
  const qorv_arena_data::PreparedArenaData& arena;
};

// What the chain and the guided detonation work on: the physical world's
// ships, structure bodies and arena scratch, the match, the arena and the
// combat record. Borrowed for one call.
struct PhysicalContactContext {
  physical_ship_world::AuthoritativePhysicalShipWorld& world;
  qorv_simulation::PowerGridMatch& match;
  const qorv_arena_data::PreparedArenaData& arena;
  AuthoritativeCombatWorld& combat;

  StrategicBlastContext blast() const;
};

using ExplosionResult = std::expected<void, PhysicalShipWorldUpdateError>;

// The whole chain of the tick: the eliminations recorded since the mark and
// the towers and hangars whose destruction the match reported since it
// explode, and so does whatever they destroy. Once the match is complete a
// blast leaves towers and hangars alone; ships still take damage. Any error
// ends the chain; what was done before it stays.
ExplosionResult resolve_explosion_chains(PhysicalContactContext& context, const ExplosionMark& mark);

// One blast's damage to towers (and through them relay shields), hangars and
// deployables; the towers and hangars it destroyed. A destroyed tower's body,
// while live, takes the blast's impulse as its pending impact.
std::expected<StrategicBlastOutcome, PhysicalShipWorldUpdateError> apply_strategic_blast_damage(
    StrategicBlastContext& context, const StrategicBlast& blast);

// The damage of a blast at `centre` to a strategic thing aimed at
// `target_point`: `base_damage` scaled by the falloff between the two radii,
// none beyond `radius`, behind arena geometry or when it rounds to 0.
std::expected<std::optional<std::uint32_t>, qorv_arena_data::collision_query::ArenaCollisionQueryError>
blast_structure_damage(qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
                       const qorv_arena_data::PreparedArenaData& arena, const std::array<float, 3>& target_point,
                       const std::array<float, 3>& centre, std::uint32_t base_damage, float radius,
                       float full_damage_radius);

namespace explosion_geometry {

// sqrt(fma(dx, dx, fma(dy, dy, dz x dz))).
float distance(const std::array<float, 3>& a, const std::array<float, 3>& b);

// The share of full damage at distance `d`: none (0) at or beyond `radius` or
// for an infinite distance, 1 within the full-damage radius, the squared
// linear fade between the two.
float falloff(float d, float radius, float full_damage_radius);

// Whether a box of half extent 0.35 swept between the two points, each raised
// by 1.25, meets the arena's solid geometry.
std::expected<bool, qorv_arena_data::collision_query::ArenaCollisionQueryError> line_blocked(
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
    const qorv_arena_data::PreparedArenaData& arena, const std::array<float, 3>& from, const std::array<float, 3>& to);

}  // namespace explosion_geometry

}  // namespace qorv_runtime
