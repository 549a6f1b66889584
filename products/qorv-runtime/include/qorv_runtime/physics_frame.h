#pragma once
// Conversions between a ship's own geometry and the world: a frame given in
// ship coordinates (a muzzle, a cannon node, a debris component) placed by the
// ship's transform, an orientation built from a forward and an up direction,
// and a local vector rotated into the world. Their results feed host bodies
// and replicated projectiles, so the arithmetic is fixed operation by
// operation (single precision, with the fused multiply-adds fixed).
#include <array>
#include <optional>

#include "qorv_host_api/physics_values.h"
#include "vevo_daza_dove/model.h"

namespace qorv_runtime::physics_frame {

using Vector3 = std::array<float, 3>;

// A frame in world coordinates, metres.
struct WorldFrame {
  Vector3 position{};
  Vector3 forward{};
  Vector3 up{};
};

// `vector` rotated by `orientation` (used as it is, never normalised).
Vector3 local_vector_to_world(const qorv_host_api::PhysicsOrientation& orientation, const Vector3& vector);

// The ship-frame `frame` placed by the ship's transform (its orientation and
// position). None when a coordinate is not a finite number within the float
// range, or a result is not finite.
std::optional<WorldFrame> world_ship_frame(const vevo_daza_dove::ShipFrame& frame,
                                           const qorv_host_api::PhysicsTransform& transform);

// world_ship_frame in its two halves, for a frame placed by many transforms:
// the ship-frame numbers as floats (none when one is not finite or not within
// the float range), and that placed by a transform (none when a result is not
// finite). place_ship_frame(*ship_frame_floats(f), t) is world_ship_frame(f, t),
// and world_ship_frame is none exactly when one of the halves is.
struct ShipFrameFloats {
  Vector3 position{};
  Vector3 forward{};
  Vector3 up{};
};
std::optional<ShipFrameFloats> ship_frame_floats(const vevo_daza_dove::ShipFrame& frame);
std::optional<WorldFrame> place_ship_frame(const ShipFrameFloats& frame,
                                           const qorv_host_api::PhysicsTransform& transform);

// The unit quaternion whose local +Z is `forward` and whose local +Y lies as
// near `up` as forward allows. When up is parallel to forward, world up
// (0, 1, 0) stands in for it, then world X (1, 0, 0). None for a forward
// shorter than 1e-6 or a result that is not a unit quaternion.
std::optional<qorv_host_api::PhysicsOrientation> frame_orientation(const Vector3& forward, const Vector3& up);

}  // namespace qorv_runtime::physics_frame
