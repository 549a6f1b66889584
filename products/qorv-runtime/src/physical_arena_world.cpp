/*
 * Turns one arena collision box into a physics shape, or into an error. The kind with its slope
 * axis, the centre and the half extents are converted separately, and a shape is built only when
 * all three succeed. PhysicsShape then has the last word through is_valid, and every failure gives
 * the same InvalidCollisionPrimitive error.
 */
#include "qorv_runtime/physical_arena_world.h"

#include <array>
#include <optional>

#include "veva_varu/numeric.h"

namespace qorv_runtime::physical_arena_world {
namespace {

using qorv_arena_data::ArenaCollisionKind;
using qorv_host_api::PhysicsShape;

// The shape kind of a primitive, or none for a kind and slope axis that do
// not go together.
std::optional<std::uint8_t> shape_kind(const qorv_arena_data::ArenaCollisionBox& p) {
  // A Box must have both axis values at 0, and a ramp needs exactly one of them at -1 or 1. A
  // diagonal such as x = 1, z = 1 matches no case.
  const std::int32_t x = p.slope_axis_x;
  const std::int32_t z = p.slope_axis_z;
  if (p.kind == ArenaCollisionKind::Box) {
    if (x == 0 && z == 0) return PhysicsShape::kBox;
    return std::nullopt;
  }
  if (x == -1 && z == 0) return PhysicsShape::kRampTowardsNegativeX;
  if (x == 1 && z == 0) return PhysicsShape::kRampTowardsPositiveX;
  if (x == 0 && z == -1) return PhysicsShape::kRampTowardsNegativeZ;
  if (x == 0 && z == 1) return PhysicsShape::kRampTowardsPositiveZ;
  return std::nullopt;
}

std::optional<std::array<float, 3>> exact_floats(std::int32_t x, std::int32_t y, std::int32_t z) {
  std::array<float, 3> out{};
  const std::int32_t values[] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    // Tested on the integers, both ends included, before converting; one coordinate out of range
    // drops the whole vector.
    if (values[i] < -kExactCoordinateLimit || values[i] > kExactCoordinateLimit) return std::nullopt;
    out[i] = veva_varu::numeric::i128_to_f32(values[i]);
  }
  return out;
}

}  // namespace

std::expected<PhysicsShape, PhysicalArenaMaterializationError> collision_shape(
    const qorv_arena_data::ArenaCollisionBox& primitive) {
  const auto invalid = std::unexpected(
      PhysicalArenaMaterializationError::of(PhysicalArenaMaterializationError::Kind::InvalidCollisionPrimitive));
  const auto kind = shape_kind(primitive);
  const auto centre = exact_floats(primitive.center_x, primitive.center_y, primitive.center_z);
  const auto half = exact_floats(primitive.half_extent_x, primitive.half_extent_y, primitive.half_extent_z);
  if (!kind || !centre || !half) return invalid;
  const PhysicsShape shape = PhysicsShape::try_new(*centre, *half, *kind);
  if (!shape.is_valid()) return invalid;
  return shape;
}

}  // namespace qorv_runtime::physical_arena_world
