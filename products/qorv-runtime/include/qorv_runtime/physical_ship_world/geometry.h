#pragma once
// A ship's admitted gameplay collision boxes as host physics shapes: the
// hull compound of its body, in manifest order. The physical world's start
// and the collision contract report build it the same way.
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "qorv_host_api/physics_values.h"
#include "vevo_daza_dove/model.h"

namespace qorv_runtime::physical_ship_world::geometry {

// The boxes cannot be represented as host shapes.
struct InvalidShipBounds {
  friend bool operator==(const InvalidShipBounds&, const InvalidShipBounds&) = default;
};

// "physical ship collision bounds are not representable".
std::string_view message(InvalidShipBounds);

// One box shape (kind 4) per box, centre and half extents converted to the
// nearest float. InvalidShipBounds for a shape that is not a "box", a centre
// that is not finite within the float range, or a half extent that is not
// positive and finite as a float. An empty list gives an empty vector.
std::expected<std::vector<qorv_host_api::PhysicsShape>, InvalidShipBounds> collision_shapes(
    std::span<const vevo_daza_dove::ShipGameplayCollisionShape> boxes);

}  // namespace qorv_runtime::physical_ship_world::geometry
