// Support surfaces under a footprint: the highest box top or ramp slope, and
// that combined with the terrain.
#include <cmath>

#include "qorv_arena_data/collision_query/overhead_filter.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/collision_query/terrain.h"
#include "qorv_arena_data/terrain.h"
#include "query_internal.h"
#include "veva_varu/int_math.h"

namespace qorv_arena_data::collision_query {

namespace {

using detail::integer_to_f32;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }

// True when a new word starts at the letter `segment[k]` (k > 0) inside a run
// of letters: a capital after a lower-case letter ("habitat|Roof").
bool starts_word(std::string_view segment, std::size_t k) {
  // A run of capitals does not split: "ROOF" is one word, and so is "XRoof", because its R follows
  // a capital.
  return is_upper(segment[k]) && is_lower(segment[k - 1]);
}

// Only `word` is folded, so `lower` must be given in lower case already.
bool equals_ignoring_ascii_case(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = word[k];
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[k]) return false;
  }
  return true;
}

// The support top of a primitive under the footprint [x - fx, x + fx] by
// [z - fz, z + fz]: a box's top face, or a ramp's slope height at the
// footprint edge furthest up the slope, limited to the ramp's box.
float support_top(const ArenaCollisionBox& primitive, float x, float z, float fx, float fz) {
  const float cy = integer_to_f32(primitive.center_y);
  const float by = integer_to_f32(primitive.half_extent_y);
  if (primitive.kind != ArenaCollisionKind::Ramp) return cy + by;
  float s;
  if (primitive.slope_axis_x != 0) {
    const float axis = integer_to_f32(primitive.slope_axis_x);
    // The sign of the axis picks the footprint edge: x + fx for +1, x - fx for -1. With centre 0,
    // half extent 8, x = 2 and fx = 2, axis +1 gives s = 0.5 and axis -1 gives s = 0.
    s = axis * (x + axis * fx - integer_to_f32(primitive.center_x)) / integer_to_f32(primitive.half_extent_x);
  } else {
    const float axis = integer_to_f32(primitive.slope_axis_z);
    s = axis * (z + axis * fz - integer_to_f32(primitive.center_z)) / integer_to_f32(primitive.half_extent_z);
  }
  // s runs from -1 at the low edge to 1 at the high edge, so the clamp keeps the height between
  // the box's bottom and top faces. With cy = 10, by = 4 and s = 0.5 the result is 6 + 1.5 * 4 =
  // 12.
  return (cy - by) + (detail::clamp_keep_nan(s, -1.0f, 1.0f) + 1.0f) * by;
}

ArenaVector3 support_normal(const ArenaCollisionBox& primitive) {
  if (primitive.kind != ArenaCollisionKind::Ramp) return {0.0f, 1.0f, 0.0f};
  const float by = integer_to_f32(primitive.half_extent_y);
  // The surface rises 2 * by across twice the half extent, so the gradient is by / half extent,
  // with its sign taken from the axis; 4 over 8 gives 0.5. An axis of zero adds no gradient.
  const float gx = integer_to_f32(primitive.slope_axis_x) * by / integer_to_f32(primitive.half_extent_x);
  const float gz = integer_to_f32(primitive.slope_axis_z) * by / integer_to_f32(primitive.half_extent_z);
  return detail::slope_normal(gx, gz);
}

}  // namespace

// Looks only at the part after the last slash and splits it into words, each of which must match
// whole. "arena/habitatRoof2" yields "habitat" and "Roof" and is overhead, while "rooftop" is one
// word and is not.
bool is_overhead_primitive_id(std::string_view id) {
  const std::size_t slash = id.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? id : id.substr(slash + 1);
  std::size_t k = 0;
  while (k < segment.size()) {
    while (k < segment.size() && !is_letter(segment[k])) ++k;
    const std::size_t begin = k;
    // The first letter is taken without asking starts_word. That guarantees progress when a word
    // begins at a capital after a lower-case letter, and keeps k above 0 for the look-back.
    if (k < segment.size()) ++k;
    while (k < segment.size() && is_letter(segment[k]) && !starts_word(segment, k)) ++k;
    const std::string_view word = segment.substr(begin, k - begin);
    if (equals_ignoring_ascii_case(word, "roof") || equals_ignoring_ascii_case(word, "ceiling") ||
        equals_ignoring_ascii_case(word, "lintel")) {
      return true;
    }
  }
  return false;
}

ArenaQueryResult<std::optional<ArenaSupportSurface>> ArenaCollisionQueryScratch::support_surface_within(
    const PreparedArenaData& arena, const ArenaSupportQuery& query) {
  const ArenaSupportGeometry& g = query.geometry;
  const ArenaSupportPolicy& policy = query.policy;
  if (!std::isfinite(g.center_x) || !std::isfinite(g.center_z) || !std::isfinite(g.half_extent_x) ||
      !std::isfinite(g.half_extent_z)) {
    return detail::input_error("support geometry");
  }
  // A NaN limit would make the `top > policy.maximum_top` test below false for every box and so
  // switch the limit off. Positive infinity passes and means no limit.
  if (policy.category_mask == 0 || std::isnan(policy.maximum_top)) return detail::input_error("support policy");
  if (marks.size() != arena.collision_boxes.size()) return detail::prepared_data_error();
  const std::uint32_t mark = begin_walk();

  const float fx = g.half_extent_x < 0.0f ? 0.0f : g.half_extent_x;
  const float fz = g.half_extent_z < 0.0f ? 0.0f : g.half_extent_z;
  const float x0 = g.center_x - fx;
  const float x1 = g.center_x + fx;
  const float z0 = g.center_z - fz;
  const float z1 = g.center_z + fz;
  if (auto grid = detail::check_walk_grid(arena); !grid) return std::unexpected(grid.error());
  const detail::CellRange cells = detail::float_cell_range(arena, x0, x1, z0, z1);

  std::optional<ArenaSupportSurface> best;
  auto walked = detail::walk_candidates(
      arena, marks, mark, cells, policy.category_mask, [&](std::uint32_t index, const ArenaCollisionBox& primitive) {
        // Sharing a cell does not prove an overlap, so the exact rectangles are compared here.
        // Edges that only touch still count as support.
        if (!(detail::box_min(primitive.center_x, primitive.half_extent_x) <= x1 &&
              detail::box_max(primitive.center_x, primitive.half_extent_x) >= x0 &&
              detail::box_min(primitive.center_z, primitive.half_extent_z) <= z1 &&
              detail::box_max(primitive.center_z, primitive.half_extent_z) >= z0)) {
          return;
        }
        const float top = support_top(primitive, g.center_x, g.center_z, fx, fz);
        if (top > policy.maximum_top) return;
        if (best) {
          // Equal tops go to the lowest index, which makes the result independent of the order in
          // which the cells offer the boxes.
          const int order = veva_varu::total_order_compare(top, best->top);
          if (order < 0 || (order == 0 && index > best->collision_index)) return;
        }
        if (!policy.include_overhead && primitive.overhead) return;
        best = ArenaSupportSurface{top, support_normal(primitive), index};
      });
  if (!walked) return std::unexpected(walked.error());
  return best;
}

ArenaQueryResult<std::optional<float>> ArenaCollisionQueryScratch::support_surface_top_within_including_terrain(
    const PreparedArenaData& arena, const ArenaSupportQuery& query) {
  // This call also validates the geometry and the policy, which the terrain loop below relies on.
  const auto support = support_surface_within(arena, query);
  if (!support) return std::unexpected(support.error());
  const ArenaSupportGeometry& g = query.geometry;
  const float fx = g.half_extent_x < 0.0f ? 0.0f : g.half_extent_x;
  const float fz = g.half_extent_z < 0.0f ? 0.0f : g.half_extent_z;
  std::optional<float> ground;
  for (const auto& product : arena.terrain_products) {
    if ((product.collision.category_bits & query.policy.category_mask) == 0) continue;
    const auto found = terrain::heightfield_maximum_within(product.collision, g.center_x, g.center_z, fx, fz);
    if (!found) return std::unexpected(found.error());
    // A heightfield is judged by its highest point under the footprint: if that exceeds the limit,
    // the whole product is skipped, even where lower ground lies beside it.
    if (!*found || **found > query.policy.maximum_top) continue;
    if (!ground || **found > *ground) ground = *found;
  }
  if (*support && ground) return *ground > (*support)->top ? *ground : (*support)->top;
  if (*support) return (*support)->top;
  return ground;
}

}  // namespace qorv_arena_data::collision_query
