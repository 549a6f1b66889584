#pragma once
// Shared inner steps of the arena queries: exact integer conversions for the
// hot loops, float helpers with fixed NaN rules, and the chunk walk over the
// spatial index.
#include <bit>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>

#include "qorv_arena_data/collision_boxes.h"
#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_arena_data/collision_query/query_types.h"
#include "qorv_arena_data/prepared_arena.h"
#include "veva_varu/numeric.h"

namespace qorv_arena_data::collision_query::detail {

inline constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

inline std::unexpected<ArenaCollisionQueryError> prepared_data_error() {
  return std::unexpected(ArenaCollisionQueryError::invalid_prepared_data());
}

inline std::unexpected<ArenaCollisionQueryError> input_error(std::string_view name) {
  return std::unexpected(ArenaCollisionQueryError::invalid_input(name));
}

// The same value as veva_varu::numeric::i128_to_f32, computed with a float
// subtraction that is exact for magnitudes below 2^23 (every primitive
// coordinate of a real arena); larger magnitudes take the general routine.
inline float integer_to_f32(std::int64_t value) {
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude < (std::uint64_t{1} << 23)) {
    // 2^23 + magnitude is a float whose fraction bits are the magnitude.
    const float shifted = std::bit_cast<float>(0x4B000000u | static_cast<std::uint32_t>(magnitude));
    const float result = shifted - 8388608.0f;
    return value < 0 ? -result : result;
  }
  return veva_varu::numeric::i128_to_f32(value);
}

// The same value as veva_varu::numeric::i64_to_f64 for a 32-bit integer:
// 2^52 + 2^31 + value is a double whose low bits are the biased value, and
// the subtraction is exact.
inline double i32_to_f64(std::int32_t value) {
  const std::uint64_t biased = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  return std::bit_cast<double>(0x4330000000000000ull | biased) - 4503601774854144.0;
}

// Clamp that keeps a NaN.
template <typename F>
inline F clamp_keep_nan(F value, F low, F high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

inline bool finite(ArenaVector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// (-gx, 1, -gz) normalised, with +0 in place of -0.
inline ArenaVector3 slope_normal(float gx, float gz) {
  const float length = std::sqrt(gx * gx + gz * gz + 1.0f);
  return {-gx / length + 0.0f, 1.0f / length, -gz / length + 0.0f};
}

// A half-open range of grid cells, [x_begin, x_end) by [z_begin, z_end).
struct CellRange {
  std::int64_t x_begin = 0;
  std::int64_t x_end = 0;
  std::int64_t z_begin = 0;
  std::int64_t z_end = 0;
};

// The grid sizes the chunk walk relies on.
inline std::expected<void, ArenaCollisionQueryError> check_walk_grid(const PreparedArenaData& arena) {
  const auto chunk = arena.spatial.chunk_size_cells;
  if (arena.grid_width > kI32Max || arena.grid_height > kI32Max || chunk == 0 || chunk > kI32Max) {
    return prepared_data_error();
  }
  return {};
}

// First cell first, one past the last cell last, both clamped to [0, size].
inline void clamp_cells(std::int64_t first, std::int64_t last_exclusive, std::uint32_t size, std::int64_t& begin,
                        std::int64_t& end) {
  const std::int64_t limit = size;
  begin = first < 0 ? 0 : (first > limit ? limit : first);
  end = last_exclusive < 0 ? 0 : (last_exclusive > limit ? limit : last_exclusive);
}

// Cells touched by the world rectangle [x0, x1] x [z0, z1] (world units).
inline CellRange float_cell_range(const PreparedArenaData& arena, float x0, float x1, float z0, float z1) {
  const float tile = integer_to_f32(arena.tile_size);
  using veva_varu::numeric::f32_to_i32_saturating;
  const std::int64_t first_x = f32_to_i32_saturating(std::floor(x0 / tile));
  const std::int64_t first_z = f32_to_i32_saturating(std::floor(z0 / tile));
  const std::int64_t last_x = f32_to_i32_saturating(std::floor(x1 / tile));
  const std::int64_t last_z = f32_to_i32_saturating(std::floor(z1 / tile));
  CellRange range;
  clamp_cells(first_x, last_x + 1, arena.grid_width, range.x_begin, range.x_end);
  clamp_cells(first_z, last_z + 1, arena.grid_height, range.z_begin, range.z_end);
  return range;
}

// Visits, once per query, every primitive listed as a candidate by a chunk
// the cell range touches and sharing a bit with `category_mask`: chunks by
// rows of Z, then by X; candidates in stored order. Each candidate is marked
// with `mark` before any test. `visit(index, primitive)`.
template <typename Visit>
inline std::expected<void, ArenaCollisionQueryError> walk_candidates(const PreparedArenaData& arena,
                                                                     std::span<std::uint32_t> marks,
                                                                     std::uint32_t mark, const CellRange& cells,
                                                                     std::uint32_t category_mask, Visit&& visit) {
  if (cells.x_begin >= cells.x_end || cells.z_begin >= cells.z_end) return {};
  const auto& spatial = arena.spatial;
  const std::int64_t chunk_cells = spatial.chunk_size_cells;
  const std::uint64_t chunks_wide = spatial.chunks_wide;
  const std::uint64_t chunk_count = spatial.chunks.size();
  const std::uint32_t* candidates = spatial.chunk_collision_box_indices.data();
  const std::uint64_t candidate_count = spatial.chunk_collision_box_indices.size();
  const ArenaCollisionBox* primitives = arena.collision_boxes.data();
  const std::uint32_t primitive_count = static_cast<std::uint32_t>(marks.size());
  std::uint32_t* mark_of = marks.data();

  const std::uint64_t column_first = static_cast<std::uint64_t>(cells.x_begin / chunk_cells);
  const std::uint64_t column_last = static_cast<std::uint64_t>((cells.x_end - 1) / chunk_cells);
  const std::uint64_t row_first = static_cast<std::uint64_t>(cells.z_begin / chunk_cells);
  const std::uint64_t row_last = static_cast<std::uint64_t>((cells.z_end - 1) / chunk_cells);
  for (std::uint64_t row = row_first; row <= row_last; ++row) {
    for (std::uint64_t column = column_first; column <= column_last; ++column) {
      const std::uint64_t number = row * chunks_wide + column;
      if (number >= chunk_count) return prepared_data_error();
      const auto& chunk = spatial.chunks[number];
      const std::uint64_t first = chunk.first_collision_box_index;
      const std::uint64_t end = first + chunk.collision_box_index_count;
      if (end > candidate_count) return prepared_data_error();
      for (std::uint64_t k = first; k < end; ++k) {
        const std::uint32_t index = candidates[k];
        if (index >= primitive_count) return prepared_data_error();
        if (mark_of[index] == mark) continue;
        mark_of[index] = mark;
        const ArenaCollisionBox& primitive = primitives[index];
        if ((primitive.category_bits & category_mask) == 0) continue;
        visit(index, primitive);
      }
    }
  }
  return {};
}

// The primitive's box on one axis as floats: centre -/+ half extent.
inline float box_min(std::int32_t center, std::int32_t half) {
  return integer_to_f32(static_cast<std::int64_t>(center) - half);
}
inline float box_max(std::int32_t center, std::int32_t half) {
  return integer_to_f32(static_cast<std::int64_t>(center) + half);
}

// The entry of a box of half extents `e` moving by `d` from `start` into the
// primitive's box: slab by slab, X then Y then Z.
inline std::optional<ArenaCollisionEntry> box_entry(const ArenaCollisionBox& primitive, ArenaVector3 start,
                                                    ArenaVector3 d, ArenaVector3 e) {
  float enter = 0.0f;
  float exit = 1.0f;
  ArenaVector3 normal{};
  const auto axis = [&](std::int32_t center, std::int32_t half, float origin, float delta, float grow,
                        float* normal_component) {
    const float lo = box_min(center, half) - grow;
    const float hi = box_max(center, half) + grow;
    if (std::fabs(delta) < 0.00001f) return !(origin < lo || origin > hi);
    const float t1 = (lo - origin) / delta;
    const float t2 = (hi - origin) / delta;
    const float near = std::fmin(t1, t2);
    const float far = std::fmax(t1, t2);
    if (near > enter) {
      normal = {};
      *normal_component = delta > 0.0f ? -1.0f : 1.0f;
    }
    enter = std::fmax(enter, near);
    exit = std::fmin(exit, far);
    return !(exit < enter);
  };
  if (!axis(primitive.center_x, primitive.half_extent_x, start.x, d.x, e.x, &normal.x)) return std::nullopt;
  if (!axis(primitive.center_y, primitive.half_extent_y, start.y, d.y, e.y, &normal.y)) return std::nullopt;
  if (!axis(primitive.center_z, primitive.half_extent_z, start.z, d.z, e.z, &normal.z)) return std::nullopt;
  if (!(enter >= 0.0f && enter <= 1.0f)) return std::nullopt;
  return ArenaCollisionEntry{enter, normal};
}

}  // namespace qorv_arena_data::collision_query::detail
