#pragma once
// What one ship's collisions with the arena's static geometry have done over
// the round: wall impacts, cues and wall damage. One per ship slot, owned by
// the physical world, empty at the start.
#include <array>
#include <cstdint>
#include <optional>

namespace qorv_runtime::physical_ship_world {

struct StaticWallImpactTelemetry {
  std::uint64_t static_wall_impact_count = 0;       // saturating
  std::optional<std::uint32_t> last_collision_index;  // arena collision box of the last recorded impact
  std::optional<std::uint32_t> last_map_chunk_index;  // spatial chunk that owns that box
  float maximum_inward_speed = 0.0f;                // metres per second
  float maximum_bounce_speed = 0.0f;                // metres per second, outward after the bounce
  std::uint64_t damage_event_count = 0;             // saturating
  std::uint64_t cooldown_suppressed_damage_count = 0;  // saturating
  float total_damage = 0.0f;                        // wall damage requested
  float shield_damage = 0.0f;                       // shield lost to wall damage
  float armor_damage = 0.0f;                        // armour lost to wall damage
  std::uint64_t cue_event_count = 0;                // saturating
  std::uint64_t cue_cooldown_suppression_count = 0;  // saturating
  std::array<float, 3> last_cue_position{};         // ship position of the last cue
  float last_cue_inward_speed = 0.0f;
};

}  // namespace qorv_runtime::physical_ship_world
