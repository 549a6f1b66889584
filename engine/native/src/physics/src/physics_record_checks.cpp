/*
 * Decides whether decoded physics records may reach the library, and turns accepted shapes into
 * its AABB primitives. The check of a whole body builds on those for its transform and for each
 * shape, and prepare_variant borrows it by filling in a body record. Conversion does no checking,
 * so it has to come after the checks. No state is kept between calls.
 */
#include "qorv_native/physics_record_checks.h"

#include <algorithm>
#include <cmath>

#include "halvex/halvex.h"

namespace qorv_native {

namespace {

namespace ph = qorv_entry_abi::physics;

template <std::size_t N>
bool all_finite(const std::array<float, N>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Within [0, 1]; -0 passes, NaN and infinities do not.
bool unit_interval(float value) { return value >= 0.0f && value <= 1.0f; }

}  // namespace

// The limits apply to the squared length: 1.0005 passes and 1.0015 does not. An all-zero
// quaternion gives 0 and fails, and finite parts that overflow when squared fail as infinity.
bool unitOrientation(const std::array<float, 4>& q) {
  const float squared = (((0.0f + q[0] * q[0]) + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
  return std::isfinite(squared) && squared >= 0.999f && squared <= 1.001f;
}

bool validTransform(const ph::TransformRecord& t) {
  return all_finite(t.position) && all_finite(t.linear_velocity) && all_finite(t.orientation) &&
         unitOrientation(t.orientation);
}

bool validShape(const ph::ShapeRecord& s) {
  if (!all_finite(s.centre)) return false;
  for (const float h : s.half_extents) {
    if (!std::isfinite(h) || !(h > 0.0f)) return false;
  }
  const bool no_rise = s.rise_x == 0 && s.rise_z == 0;
  switch (s.host_kind) {
    case ph::kHostBox:
    case ph::kHostHullCorners: return no_rise;
    case ph::kHostRamp: {
      // Exactly one axis must rise, so none and both are refused alike.
      if ((s.rise_x != 0) == (s.rise_z != 0)) return false;
      const std::int32_t rise = s.rise_x != 0 ? s.rise_x : s.rise_z;
      return rise == 1 || rise == -1;
    }
    case ph::kHostSphere: {
      const auto& h = s.half_extents;
      // The allowed difference grows with the largest extent. At 1 it is about 4.8e-7, so
      // 1.0000002 beside 1 passes and 1.0000006 does not.
      const float tolerance = std::max({h[0], h[1], h[2]}) * 1.1920929e-07f * 4.0f;
      return no_rise && std::fabs(h[0] - h[1]) <= tolerance && std::fabs(h[1] - h[2]) <= tolerance;
    }
    default: return false;
  }
}

bool validBodySpec(const ph::BodyRecord& r) {
  if (r.id == 0 || r.shape_count < 1 || r.shape_count > ph::kMaxShapes) return false;
  if (!validTransform(r.transform)) return false;
  // Mass 0 is valid, and so is -0, because -0 is not less than 0.
  if (!std::isfinite(r.mass) || r.mass < 0.0f) return false;
  if (r.group == 0 || r.mask == 0 || r.kinematic > 1 || r.no_contact_response > 1) return false;
  if (!unit_interval(r.linear_damping) || !unit_interval(r.angular_damping)) return false;
  // The first shape decides for the whole body: hull corners and other kinds may not be mixed in
  // either order, and hull corners need at least two shapes.
  const bool hull = r.shapes[0].host_kind == ph::kHostHullCorners;
  if (hull && r.shape_count < 2) return false;
  for (std::uint32_t i = 0; i < r.shape_count; ++i) {
    if (!validShape(r.shapes[i]) || (r.shapes[i].host_kind == ph::kHostHullCorners) != hull) return false;
  }
  return true;
}

void copyBodyShapes(const std::array<ph::ShapeRecord, ph::kMaxShapes>& shapes, std::size_t count, AABB* out) {
  for (std::size_t i = 0; i < count && i < ph::kMaxShapes; ++i) {
    const ph::ShapeRecord& s = shapes[i];
    AABB& a = out[i];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      a.minimum[axis] = -s.half_extents[axis];
      a.maximum[axis] = s.half_extents[axis];
      a.offset[axis] = s.centre[axis];
    }
    a.kind = static_cast<std::int32_t>(s.host_kind);
    a.rise_x = s.rise_x;
    a.rise_z = s.rise_z;
  }
}

}  // namespace qorv_native
