#pragma once
// The native host's checks of the physics records the logic sends, and the
// conversion of shape records into Halvex's primitive records.
#include <array>
#include <cstddef>

#include "qorv_entry_abi/physics_records.h"

struct AABB;

namespace qorv_native {

// The orientation (w, x, y, z) has a squared length, summed in f32 as
// ((0 + w²) + x²) + y² + z², that is finite and within [0.999, 1.001].
bool unitOrientation(const std::array<float, 4>& orientation);

// Position, linear velocity and orientation finite, and the orientation unit.
bool validTransform(const qorv_entry_abi::physics::TransformRecord& transform);

// Centre finite, half extents finite and above 0, a known host kind, a ramp
// rising along exactly one axis by -1 or +1, a sphere whose half extents agree
// within 4 x 2^-23 of the largest, and no rise on the other kinds.
bool validShape(const qorv_entry_abi::physics::ShapeRecord& shape);

// Id not 0, 1 to 16 shapes, finite transform with a unit orientation, mass
// finite and not negative, group and mask non-zero, flags 0 or 1, dampings in
// [0, 1], valid shapes, and hull-corner shapes at least two and not mixed.
bool validBodySpec(const qorv_entry_abi::physics::BodyRecord& record);

// The first `count` shapes (at most 16) as primitives centred on their centre:
// minimum -half extents, maximum +half extents.
void copyBodyShapes(const std::array<qorv_entry_abi::physics::ShapeRecord, qorv_entry_abi::physics::kMaxShapes>& shapes,
                    std::size_t count, AABB* out);

}  // namespace qorv_native
