#pragma once
// Compiled arena geometry as host physics shapes. Arena units are world
// units (metres): coordinates enter the host world unscaled.
#include <expected>

#include "qorv_arena_data/collision_boxes.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_world_errors.h"

namespace qorv_runtime::physical_arena_world {

// Largest |coordinate| that converts to a float exactly (2^24).
inline constexpr std::int32_t kExactCoordinateLimit = 16'777'216;

// The host shape of one arena collision primitive: a box (kind 4) for a
// primitive without a slope axis, a ramp of kind 0..3 for the slope axes
// (-1, 0), (1, 0), (0, -1), (0, 1). InvalidCollisionPrimitive for any other
// kind and axis, a coordinate beyond +-2^24, or a half extent that is not
// positive.
std::expected<qorv_host_api::PhysicsShape, PhysicalArenaMaterializationError> collision_shape(
    const qorv_arena_data::ArenaCollisionBox& primitive);

}  // namespace qorv_runtime::physical_arena_world
