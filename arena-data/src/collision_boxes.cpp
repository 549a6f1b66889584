/*
 * Handles the collision table in two separate steps: validate_collision_boxes checks the JSON and
 * keeps nothing, and prepare_collision_boxes converts it into ArenaCollisionBox records.
 * Preparation repeats the object and kind checks, but not those for contiguous indices, module
 * range, positive half extents or slope axes. Code that relies on these rules therefore needs the
 * table to have gone through validation as well.
 */
#include "qorv_arena_data/collision_boxes.h"

#include <string_view>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/collision_query/overhead_filter.h"
#include "qorv_arena_data/prepared_readers.h"
#include "support.h"

namespace qorv_arena_data {

using detail::refuse;

namespace arena {

ArenaResult<void> validate_collision_boxes(qorv_json::Items boxes, std::size_t module_count) {
  // Once this passes, a box's index is also its position in the table.
  ARENA_TRY(validate_index_table(boxes, "collision index table is not contiguous"));
  for (const qorv_json::Value& box : boxes) {
    if (!box.is_object()) return refuse("runtime collision must be an object");
    std::uint64_t module = 0;
    ARENA_ASSIGN(module, required_nonnegative(box, "moduleIndex"));
    // Valid indices run from 0 to module_count - 1, so with no modules any box is refused.
    if (module >= module_count) return refuse("collision module index is outside the module table");
    // Only success matters here; the values themselves are dropped. Zero is refused too, so a box
    // has some extent on every axis.
    for (const char* key : {"halfExtentX", "halfExtentY", "halfExtentZ"}) ARENA_TRY(required_positive(box, key));
    std::string_view kind;
    ARENA_ASSIGN(kind, required_string(box, "kind"));
    std::int64_t slope_x = 0;
    std::int64_t slope_z = 0;
    ARENA_ASSIGN(slope_x, required_integer(box, "slopeAxisX"));
    ARENA_ASSIGN(slope_z, required_integer(box, "slopeAxisZ"));
    if (kind != "ramp" && kind != "box") return refuse("runtime collision kind is unsupported");
    const bool unit_x = (slope_x == 1 || slope_x == -1) && slope_z == 0;
    const bool unit_z = slope_x == 0 && (slope_z == 1 || slope_z == -1);
    // A ramp slopes along exactly one axis, in either direction: (1, 0) and (0, -1) pass, while
    // (0, 0), (1, 1) and (2, 0) are refused. A plain box must have (0, 0).
    const bool fits = kind == "ramp" ? (unit_x || unit_z) : (slope_x == 0 && slope_z == 0);
    if (!fits) return refuse("runtime collision slope axis is invalid");
  }
  return {};
}

}  // namespace arena

namespace prepared::tables {
namespace {

ArenaResult<ArenaCollisionBox> prepare_box(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime collision must be an object");
  ArenaCollisionBox box;
  ARENA_ASSIGN(box.index, required_u32(entry, "index"));
  ARENA_ASSIGN(box.id, required_string(entry, "id"));
  // Derived from the id rather than read from a JSON field, so the id has to be assigned first.
  box.overhead = collision_query::is_overhead_primitive_id(box.id);
  ARENA_ASSIGN(box.module_index, required_u32(entry, "moduleIndex"));
  ARENA_ASSIGN(box.category_bits, required_u32(entry, "categoryBits"));
  std::string_view kind;
  ARENA_ASSIGN(kind, required_string(entry, "kind"));
  if (kind == "ramp") {
    box.kind = ArenaCollisionKind::Ramp;
  } else if (kind == "box") {
    box.kind = ArenaCollisionKind::Box;
  } else {
    // The kind becomes an enumerator here, so unknown text must be refused even if the table was
    // validated before.
    return refuse("runtime collision kind is unsupported");
  }
  ARENA_ASSIGN(box.center_x, required_i32(entry, "centerX"));
  ARENA_ASSIGN(box.center_y, required_i32(entry, "centerY"));
  ARENA_ASSIGN(box.center_z, required_i32(entry, "centerZ"));
  ARENA_ASSIGN(box.half_extent_x, required_i32(entry, "halfExtentX"));
  ARENA_ASSIGN(box.half_extent_y, required_i32(entry, "halfExtentY"));
  ARENA_ASSIGN(box.half_extent_z, required_i32(entry, "halfExtentZ"));
  ARENA_ASSIGN(box.slope_axis_x, required_i32(entry, "slopeAxisX"));
  ARENA_ASSIGN(box.slope_axis_z, required_i32(entry, "slopeAxisZ"));
  return box;
}

}  // namespace

ArenaResult<std::vector<ArenaCollisionBox>> prepare_collision_boxes(qorv_json::Items boxes) {
  return detail::build_table<ArenaCollisionBox>(boxes, "prepared collision allocation failed", prepare_box);
}

}  // namespace prepared::tables
}  // namespace qorv_arena_data
