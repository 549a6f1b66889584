#pragma once
// The arena's static collision geometry: one flat table of axis-aligned boxes
// and ramps (wedges whose top face rises along one horizontal axis), each
// owned by a module and addressed by its position in the table.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

enum class ArenaCollisionKind : std::uint8_t { Box, Ramp };

// One solid primitive; all lengths in whole world units (metres).
// A box has slope axes (0, 0). A ramp has exactly one slope axis of +1 or -1:
// its top face runs through the centre from center_y - half_extent_y at the
// low end to center_y + half_extent_y at the high end along that axis, and its
// solid is the part of the box below that face.
struct ArenaCollisionBox {
  std::uint32_t index = 0;  // equals the position in the table
  std::string id;
  std::uint32_t module_index = 0;   // owning module
  std::uint32_t category_bits = 0;  // tested against query masks
  ArenaCollisionKind kind = ArenaCollisionKind::Box;
  // A roof, ceiling or lintel (collision_query::is_overhead_primitive_id of
  // `id`), decided once when the table is prepared; support queries pass over
  // these unless asked not to. A box built by hand sets it to match its id.
  bool overhead = false;
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;
  std::int32_t center_z = 0;
  std::int32_t half_extent_x = 0;  // 1 or more
  std::int32_t half_extent_y = 0;  // 1 or more
  std::int32_t half_extent_z = 0;  // 1 or more
  std::int32_t slope_axis_x = 0;
  std::int32_t slope_axis_z = 0;
};

namespace arena {
// Validation of the `collisionBoxes` entries against the module count.
ArenaResult<void> validate_collision_boxes(qorv_json::Items boxes, std::size_t module_count);
}  // namespace arena

namespace prepared::tables {
ArenaResult<std::vector<ArenaCollisionBox>> prepare_collision_boxes(qorv_json::Items boxes);
}  // namespace prepared::tables

}  // namespace qorv_arena_data
