#pragma once
// A ship's hull touching the arena's static geometry: the ship is lifted
// onto a low ledge it ran into, or else pushed out, bounced off walls with
// the wall law, and cued, recorded and damaged at most once per 0.4 s.
// Allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/physical_ship_world/ship_contacts.h"
#include "qorv_runtime/physical_ship_world/static_wall_impact_telemetry.h"
#include "qorv_runtime/physical_ship_world/world.h"

namespace qorv_runtime::physical_ship_world {

// The deepest host contact of a ship against a static body.
struct StaticHostContact {
  float distance = 0.0f;              // metres; its magnitude is the penetration
  std::array<float, 3> point{};       // on the static body, world frame
  std::array<float, 3> normal{};      // from the static geometry toward the ship
};

// Wall impacts at or below this inward speed deal nothing; each m/s above
// deals 0.1, up to kWallDamageLimit.
inline constexpr float kWallDamageFreeSpeed = 35.0f;
inline constexpr float kWallDamageLimit = 6.0f;
// Seconds between two wall damages, and between two wall cues, of a ship.
inline constexpr float kWallDamageCooldownSeconds = 0.4f;
inline constexpr float kWallCueCooldownSeconds = 0.18f;
// Inward speed (m/s) below which a wall hit makes no cue.
inline constexpr float kWallCueSpeed = 18.0f;

// Resolves a contact of slot `slot`'s hull with the static host body
// `static_body_id`. Absent contacts, degenerate normals, inactive ships and
// shield bodies are ignored. Whether the ship was destroyed (the match has
// then been told).
std::expected<bool, PhysicalShipWorldUpdateError> resolve_static_collision(
    AuthoritativePhysicalShipWorld& world, qorv_simulation::PowerGridMatch& match,
    const qorv_arena_data::PreparedArenaData& arena, std::size_t slot, std::uint32_t static_body_id,
    const std::optional<StaticHostContact>& contact);

// Counts a wall impact on arena box `box` at `inward_speed` with the
// outward `bounce_speed` after it.
void record_static_wall_contact(StaticWallImpactTelemetry& telemetry, const qorv_arena_data::PreparedArenaData& arena,
                                std::uint32_t box, float inward_speed, float bounce_speed);

// A wall cue at `position` when the hit is hard enough and the cue cooldown
// has run out; counted as suppressed otherwise.
void record_static_impact_cue(PhysicalPlayerShip& ship, StaticWallImpactTelemetry& telemetry,
                              const std::array<float, 3>& position, float inward_speed);

// Wall damage (shield first) under the damage cooldown; destroys the ship
// through the match when its armour is gone. Whether it was destroyed.
std::expected<bool, PhysicalShipWorldUpdateError> record_static_impact_damage(
    PhysicalPlayerShip& ship, StaticWallImpactTelemetry& telemetry, const std::array<float, 3>& impulse_velocity,
    qorv_simulation::PowerGridMatch& match, float damage);

}  // namespace qorv_runtime::physical_ship_world
