#pragma once
// Where the sustained beam first touches a sphere. The beam world and the
// client's beam presentation both call it and must get the same distances:
// single precision with the fused multiply-adds fixed.
#include <array>
#include <optional>

namespace qorv_simulation::sustained_beam {

using Vector3 = std::array<float, 3>;

// The distance along the ray from `origin` in `direction` (any length above
// 0.001) at which it enters the sphere, 0 when the origin is inside the
// sphere and its centre lies ahead. None when the centre lies behind the
// origin, the ray misses, the entry is beyond `maximum_distance`, or a value
// is not finite (radius and maximum must also be positive).
std::optional<float> beam_ray_sphere_contact_distance(const Vector3& origin, const Vector3& direction,
                                                      const Vector3& center, float radius, float maximum_distance);

}  // namespace qorv_simulation::sustained_beam
