#pragma once
// The two guidance laws of a guided rocket: where to aim to meet a moving
// target, and how far to turn toward that aim in one step at a bounded turn
// rate. Single precision with the fused multiply-adds fixed: the authority
// and every client must get the same bits. Allocates nothing.
#include <array>

namespace qorv_simulation::guided_projectile::math {

using Vector3 = std::array<float, 3>;

// The unit direction from `from` toward the point where a projectile at
// `projectile_speed` (world units per second) meets a target now at `to`
// moving at `target_velocity`, when that meeting lies within `horizon`
// seconds. Otherwise the line of sight to the target, or (0, 0, 1) when the
// two points coincide or a value is not finite.
Vector3 guided_intercept_direction(const Vector3& from, const Vector3& to, const Vector3& target_velocity,
                                   float projectile_speed, float horizon);

// `current` turned toward `desired` by at most `turn_rate` (radians per
// second) x `delta_seconds`, as a unit direction. Vectors of any length are
// normalised first; an invalid current counts as (0, 0, 1) and an invalid
// desired as the current. Exactly opposite directions turn about an axis
// built from world up (or world X when current is nearly vertical).
Vector3 advance_guided_direction(const Vector3& current, const Vector3& desired, float turn_rate,
                                 float delta_seconds);

}  // namespace qorv_simulation::guided_projectile::math
