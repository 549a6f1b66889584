#pragma once
// Plain values that the arena queries take and give. Positions, extents and
// heights are world units (metres) as 32-bit floats.
#include <cstdint>

namespace qorv_arena_data::collision_query {

struct ArenaVector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const ArenaVector3&) const = default;
};

// Where a moving box first enters a primitive: `fraction` in [0, 1] along the
// sweep, and the unit normal of the face entered (zero when the box already
// overlaps at the start).
struct ArenaCollisionEntry {
  float fraction = 0.0f;
  ArenaVector3 normal;
  bool operator==(const ArenaCollisionEntry&) const = default;
};

// The first contact of a sweep; `collision_index` is the primitive's position
// in the arena's collision table.
struct ArenaCollisionHit {
  float fraction = 0.0f;
  ArenaVector3 normal;
  std::uint32_t collision_index = 0;
  bool operator==(const ArenaCollisionHit&) const = default;
};

// A box in whole world units; the minimum must lie below the maximum on every
// axis for the overlap query to accept it.
struct IntegerAabb {
  std::int32_t min_x = 0;
  std::int32_t min_y = 0;
  std::int32_t min_z = 0;
  std::int32_t max_x = 0;
  std::int32_t max_y = 0;
  std::int32_t max_z = 0;
};

// A planar footprint: centre and half extents on X and Z (negative half
// extents count as 0).
struct ArenaSupportGeometry {
  float center_x = 0.0f;
  float center_z = 0.0f;
  float half_extent_x = 0.0f;
  float half_extent_z = 0.0f;
};

// Which surfaces may carry the footprint: primitives (and terrain) sharing a
// bit with `category_mask` (never 0), whose top is not above `maximum_top`
// (may be +infinity, never NaN). Without `include_overhead`, roof, ceiling and
// lintel pieces are passed over.
struct ArenaSupportPolicy {
  std::uint32_t category_mask = 0;
  float maximum_top = 0.0f;
  bool include_overhead = false;
};

struct ArenaSupportQuery {
  ArenaSupportGeometry geometry;
  ArenaSupportPolicy policy;
};

// The surface found under a footprint: its height, its unit upward normal and
// the primitive that carries it.
struct ArenaSupportSurface {
  float top = 0.0f;
  ArenaVector3 normal;
  std::uint32_t collision_index = 0;
  bool operator==(const ArenaSupportSurface&) const = default;
};

}  // namespace qorv_arena_data::collision_query
