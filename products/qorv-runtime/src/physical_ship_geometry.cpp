/*
 * Turns a ship's gameplay collision boxes into host physics shapes, one for each box and in the
 * same order. The result is all or nothing: the first box that is of another kind, or that floats
 * cannot represent, ends the conversion with InvalidShipBounds.
 */
#include <array>
#include <cmath>
#include <optional>

#include "qorv_runtime/physical_ship_world/geometry.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::physical_ship_world::geometry {
namespace {

using qorv_host_api::PhysicsShape;

// The nearest floats of `v`, or none when one of them is not finite.
std::optional<std::array<float, 3>> finite_floats(const vevo_daza_dove::ShipVector3& v) {
  // Narrowing comes before the check because a finite double can still overflow: 1e39 is beyond
  // the float range and becomes infinity.
  const std::array<float, 3> out{veva_varu::numeric::f64_to_f32(v.x), veva_varu::numeric::f64_to_f32(v.y),
                                 veva_varu::numeric::f64_to_f32(v.z)};
  for (const float f : out) {
    if (!std::isfinite(f)) return std::nullopt;
  }
  return out;
}

}  // namespace

std::string_view message(InvalidShipBounds) { return "physical ship collision bounds are not representable"; }

std::expected<std::vector<PhysicsShape>, InvalidShipBounds> collision_shapes(
    std::span<const vevo_daza_dove::ShipGameplayCollisionShape> boxes) {
  std::vector<PhysicsShape> shapes;
  shapes.reserve(boxes.size());
  for (const auto& box : boxes) {
    if (box.kind != "box") return std::unexpected(InvalidShipBounds{});
    const auto centre = finite_floats(box.center);
    const auto half = finite_floats(box.half_extents);
    if (!centre || !half) return std::unexpected(InvalidShipBounds{});
    // try_new refuses a half extent that rounded to 0 or is not positive.
    const PhysicsShape shape = PhysicsShape::try_new(*centre, *half, PhysicsShape::kBox);
    // A half extent of 1e-60 passes the finite check but has rounded to 0 by then, so it is caught
    // here.
    if (!shape.is_valid()) return std::unexpected(InvalidShipBounds{});
    shapes.push_back(shape);
  }
  return shapes;
}

}  // namespace qorv_runtime::physical_ship_world::geometry
