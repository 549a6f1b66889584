/*
 * Builds physics values only after their numbers have been checked. The two factories report a
 * refusal differently: a shape comes back with its kind set to kInvalid, while a heightfield
 * domain comes back as an empty optional. Callers of the first must therefore look at the kind
 * before they use the shape.
 */
#include "qorv_host_api/physics_values.h"

#include <algorithm>
#include <cmath>

namespace qorv_host_api {

PhysicsShape PhysicsShape::try_new(const std::array<float, 3>& centre, const std::array<float, 3>& half_extents,
                                   std::uint8_t kind) {
  PhysicsShape shape{centre, half_extents, kind};
  // Kinds 0 up to kBox form one unbroken range; the other two are named one by one, so a number
  // between them such as 5 is refused.
  const bool known = kind <= kBox || kind == kSphere || kind == kHullCorners;
  const bool extents_ok = std::all_of(half_extents.begin(), half_extents.end(),
                                      [](float h) { return std::isfinite(h) && h > 0.0f; });
  if (!known || !extents_ok) {
    shape.kind = kInvalid;
    return shape;
  }
  if (kind == kSphere) {
    const float largest = std::max({half_extents[0], half_extents[1], half_extents[2]});
    // 4 x 2^-23 x the largest extent, computed exactly by scaling the exponent.
    const float tolerance = std::ldexp(largest, -21);
    // With a largest extent of 1.0 the tolerance is 2^-21, about 0.00000048, so 1.0000002 beside
    // 1.0 passes and 1.001 fails.
    if (std::fabs(half_extents[0] - half_extents[1]) > tolerance ||
        std::fabs(half_extents[1] - half_extents[2]) > tolerance) {
      shape.kind = kInvalid;
    }
  }
  return shape;
}

std::optional<PhysicsHeightfieldDomain> PhysicsHeightfieldDomain::try_new(std::int64_t origin_x_mm,
                                                                          std::int64_t origin_z_mm,
                                                                          std::int64_t cell_size_mm,
                                                                          std::uint32_t columns, std::uint32_t rows,
                                                                          std::int32_t lowest_mm,
                                                                          std::int32_t highest_mm) {
  if (cell_size_mm <= 0 || columns < 2 || rows < 2 || lowest_mm > highest_mm) return std::nullopt;
  // Widened to 64 bits before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the
  // limit.
  if (std::uint64_t{columns} * rows > kMaxSamples) return std::nullopt;
  std::int64_t extent_x = 0, extent_z = 0, far_x = 0, far_z = 0;
  // N samples span N - 1 cells: 3 columns of 500 mm from origin 0 end at 1000. A domain whose far
  // edge does not fit in 64 bits is refused here, so later sums up to that edge cannot overflow.
  if (__builtin_mul_overflow(std::int64_t{columns - 1}, cell_size_mm, &extent_x) ||
      __builtin_mul_overflow(std::int64_t{rows - 1}, cell_size_mm, &extent_z) ||
      __builtin_add_overflow(origin_x_mm, extent_x, &far_x) || __builtin_add_overflow(origin_z_mm, extent_z, &far_z)) {
    return std::nullopt;
  }
  return PhysicsHeightfieldDomain{origin_x_mm, origin_z_mm, cell_size_mm, columns, rows, lowest_mm, highest_mm};
}

}  // namespace qorv_host_api
