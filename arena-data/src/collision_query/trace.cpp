// The sweep of a box through the arena's primitives and the overlap test of
// an integer box.
#include "qorv_arena_data/collision_query/trace.h"

#include <algorithm>
#include <cmath>

#include "qorv_arena_data/collision_query/scratch.h"
#include "query_internal.h"
#include "veva_varu/int_math.h"

namespace qorv_arena_data::collision_query {

namespace trace {

// Tests one box alone, without the category filter or the resting exception that
// first_collision_expanded applies, and passes the expansion on unclamped.
std::optional<ArenaCollisionEntry> collision_aabb_entry(const ArenaCollisionBox& primitive, ArenaVector3 start,
                                                        ArenaVector3 end, ArenaVector3 expansion) {
  const ArenaVector3 d{end.x - start.x, end.y - start.y, end.z - start.z};
  return detail::box_entry(primitive, start, d, expansion);
}

}  // namespace trace

namespace {

using detail::integer_to_f32;

// The entry of a box of half extents `e` moving by `d` from `start` into the
// wedge of a ramp: the time interval inside its X and Z slabs, above its
// bottom face and below its slope face (both grown by the box), entered at
// the interval's start. The normal is always the slope's.
std::optional<ArenaCollisionEntry> ramp_entry(const ArenaCollisionBox& ramp, ArenaVector3 start, ArenaVector3 d,
                                              ArenaVector3 e) {
  const float cx = integer_to_f32(ramp.center_x);
  const float cy = integer_to_f32(ramp.center_y);
  const float cz = integer_to_f32(ramp.center_z);
  const float hx = integer_to_f32(ramp.half_extent_x);
  const float hy = integer_to_f32(ramp.half_extent_y);
  const float hz = integer_to_f32(ramp.half_extent_z);
  // Rise per unit along the slope axis: hy = 3 over hx = 6 gives 0.5. The extent test avoids a
  // division by zero. A ramp without any gradient yields no entry.
  const float gx = ramp.slope_axis_x != 0 && hx > 0.0f ? integer_to_f32(ramp.slope_axis_x) * hy / hx : 0.0f;
  const float gz = ramp.slope_axis_z != 0 && hz > 0.0f ? integer_to_f32(ramp.slope_axis_z) * hy / hz : 0.0f;
  if (gx == 0.0f && gz == 0.0f) return std::nullopt;

  // The times inside all the bounds tested so far. Each test below can only raise `first` or lower
  // `last`, and the ramp is missed once they cross.
  float first = 0.0f;
  float last = 1.0f;
  // The vertical slabs of X and Z, grown by the moving box.
  const auto slab = [&](float center, float half, float grow, float origin, float delta) {
    const float lo = center - half - grow;
    const float hi = center + half + grow;
    // Hardly any motion on this axis means no usable crossing times, so the start must already lie
    // inside.
    if (std::fabs(delta) < 0.00001f) return !(origin < lo || origin > hi);
    // With lo = 2, hi = 6, origin 0 and delta 8, the slab narrows the interval to 0.25 to 0.75.
    const float t1 = (lo - origin) / delta;
    const float t2 = (hi - origin) / delta;
    first = std::fmax(first, std::fmin(t1, t2));
    last = std::fmin(last, std::fmax(t1, t2));
    return !(last < first);
  };
  if (!slab(cx, hx, e.x, start.x, d.x) || !slab(cz, hz, e.z, start.z, d.z)) return std::nullopt;
  // Bottom face: the solid lies above it.
  {
    const float bottom = cy - hy - e.y;
    if (std::fabs(d.y) < 0.00001f) {
      if (!(start.y >= bottom)) return std::nullopt;
    } else {
      const float t = (bottom - start.y) / d.y;
      // Rising crosses this face into the solid, so t bounds the entry; falling crosses it
      // outward, so t bounds the exit.
      if (d.y > 0.0f) {
        first = std::fmax(first, t);
      } else {
        last = std::fmin(last, t);
      }
      if (last < first) return std::nullopt;
    }
  }
  // Slope face: the solid lies below it. Heights above the plane through the
  // centre, with the box's lowest corner against the plane.
  {
    const float a = start.y - gx * start.x - gz * start.z;
    const float da = d.y - gx * d.x - gz * d.z;
    // The box meets the slope with a lower corner, so its centre stops e.y plus |gx| * e.x plus
    // |gz| * e.z above the plane. For a ramp centred at the origin with gx = 0.5, gz = 0 and e =
    // (2, 1, 2) the limit is 2; falling straight down from height 6 by 8 gives t = 0.5.
    const float limit = cy - gx * cx - gz * cz + e.y + std::fabs(gx) * e.x + std::fabs(gz) * e.z;
    if (std::fabs(da) < 0.00001f) {
      if (!(a <= limit)) return std::nullopt;
    } else {
      const float t = (limit - a) / da;
      if (da > 0.0f) {
        last = std::fmin(last, t);
      } else {
        first = std::fmax(first, t);
      }
      if (last < first) return std::nullopt;
    }
  }
  if (!(first >= 0.0f && first <= 1.0f)) return std::nullopt;
  return ArenaCollisionEntry{first, detail::slope_normal(gx, gz)};
}

}  // namespace

ArenaQueryResult<std::optional<ArenaCollisionHit>> ArenaCollisionQueryScratch::first_collision_expanded(
    const PreparedArenaData& arena, ArenaVector3 start, ArenaVector3 end, ArenaVector3 expansion,
    std::uint32_t category_mask) {
  if (!detail::finite(start) || !detail::finite(end) || !detail::finite(expansion)) {
    return detail::input_error("sweep geometry");
  }
  if (category_mask == 0) return detail::input_error("category mask");
  if (marks.size() != arena.collision_boxes.size()) return detail::prepared_data_error();
  const std::uint32_t mark = begin_walk();

  // Negative extents count as zero. The cell range below must use the same clamped values as the
  // entry tests, or candidates could be missed.
  const ArenaVector3 e{expansion.x < 0.0f ? 0.0f : expansion.x, expansion.y < 0.0f ? 0.0f : expansion.y,
                       expansion.z < 0.0f ? 0.0f : expansion.z};
  if (auto grid = detail::check_walk_grid(arena); !grid) return std::unexpected(grid.error());
  // The cells cover the bounding rectangle of the whole path, grown by the moving box, not just
  // its two ends.
  const detail::CellRange cells =
      detail::float_cell_range(arena, std::fmin(start.x, end.x) - e.x, std::fmax(start.x, end.x) + e.x,
                               std::fmin(start.z, end.z) - e.z, std::fmax(start.z, end.z) + e.z);

  const ArenaVector3 d{end.x - start.x, end.y - start.y, end.z - start.z};
  const float lowest_y = std::fmin(start.y, end.y);
  std::optional<ArenaCollisionHit> best;
  auto walked = detail::walk_candidates(
      arena, marks, mark, cells, category_mask, [&](std::uint32_t index, const ArenaCollisionBox& primitive) {
        std::optional<ArenaCollisionEntry> entry;
        if (primitive.kind == ArenaCollisionKind::Ramp) {
          entry = ramp_entry(primitive, start, d, e);
        } else {
          entry = detail::box_entry(primitive, start, d, e);
          // Overlapping at the start while the centre stays above the top
          // face throughout: resting on the box, not hitting it.
          if (entry && entry->fraction == 0.0f &&
              lowest_y > detail::box_max(primitive.center_y, primitive.half_extent_y)) {
            entry.reset();
          }
        }
        // The strict comparison keeps the first box visited when two are entered at the same
        // fraction.
        if (entry && (!best || entry->fraction < best->fraction)) {
          best = ArenaCollisionHit{entry->fraction, entry->normal, index};
        }
      });
  if (!walked) return std::unexpected(walked.error());
  return best;
}

ArenaQueryResult<bool> ArenaCollisionQueryScratch::any_collision_intersects_aabb_except(
    const PreparedArenaData& arena, const IntegerAabb& aabb, std::uint32_t category_mask,
    std::optional<std::uint32_t> except) {
  if (marks.size() != arena.collision_boxes.size()) return detail::prepared_data_error();
  if (category_mask == 0) return detail::input_error("category mask");
  // Empty and inverted boxes are rejected; a valid one has some extent on all three axes.
  if (aabb.min_x >= aabb.max_x || aabb.min_y >= aabb.max_y || aabb.min_z >= aabb.max_z) {
    return detail::input_error("AABB");
  }
  const std::int64_t tile = arena.tile_size;
  // The tile size divides the bounds below, so zero must be turned away before that.
  if (tile == 0 || tile > detail::kI32Max) return detail::prepared_data_error();
  const std::uint32_t mark = begin_walk();
  if (auto grid = detail::check_walk_grid(arena); !grid) return std::unexpected(grid.error());

  using veva_varu::floor_div;
  detail::CellRange cells;
  // Taking 1 off the exclusive maximum keeps a box that only touches a tile edge out of the next
  // cell: 0 to 32 with tile 16 covers cells 0 and 1, as (32 - 1) / 16 floors to 1.
  detail::clamp_cells(floor_div<std::int64_t>(aabb.min_x, tile), floor_div<std::int64_t>(aabb.max_x - std::int64_t{1}, tile) + 1,
                      arena.grid_width, cells.x_begin, cells.x_end);
  detail::clamp_cells(floor_div<std::int64_t>(aabb.min_z, tile), floor_div<std::int64_t>(aabb.max_z - std::int64_t{1}, tile) + 1,
                      arena.grid_height, cells.z_begin, cells.z_end);

  bool overlaps = false;
  auto walked = detail::walk_candidates(
      arena, marks, mark, cells, category_mask, [&](std::uint32_t, const ArenaCollisionBox& primitive) {
        // Once one overlap is known, the remaining candidates are passed over. The exception is
        // matched against the primitive's own index field.
        if (overlaps || (except && primitive.index == *except)) return;
        const auto axis = [](std::int64_t lo, std::int64_t hi, std::int64_t center, std::int64_t half) {
          // Strict on both sides, so boxes that merely share a face do not overlap: 0 to 10
          // against centre 15 with half extent 5 is false, because 10 < 10 fails. The sums are
          // formed in 64 bits.
          return lo < center + half && center - half < hi;
        };
        overlaps = axis(aabb.min_x, aabb.max_x, primitive.center_x, primitive.half_extent_x) &&
                   axis(aabb.min_y, aabb.max_y, primitive.center_y, primitive.half_extent_y) &&
                   axis(aabb.min_z, aabb.max_z, primitive.center_z, primitive.half_extent_z);
      });
  if (!walked) return std::unexpected(walked.error());
  return overlaps;
}

}  // namespace qorv_arena_data::collision_query
