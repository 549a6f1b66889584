/*
 * Checks a ship manifest's collision data before reporting on it. The manifest is prepared, its
 * shapes become contact boxes, and four probes test those boxes against a fixed pillar and a point
 * against the shield sphere. The first check that fails decides the error, in the order ship data,
 * hull conversion, product identity, shape count, expectations; a report is built only after all
 * of them pass. The embedded manifest takes the same path as bytes handed in by a caller.
 */
#include "qorv_runtime/shipping_collision_contract.h"

#include <limits>
#include <vector>

#include "qorv_runtime/physical_ship_world/geometry.h"
#include "vevo_daza_dove/prepare.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::shipping_collision_contract {
namespace {

namespace contact = physical_ship_sweep::compound_contact;

// The world box of the hull cases: a pillar 2 x 10 x 2 at the origin.
constexpr contact::CollisionBox kWorldBox{{0.0f, 0.0f, 0.0f}, {1.0f, 5.0f, 1.0f}};
// Hull positions: where the old axis-aligned bounds touched the pillar but
// the admitted boxes do not, and a little nearer, where they do.
constexpr contact::Vector3 kOldAabbCorner{5.0f, 0.0f, 3.5f};
// Only x differs from the corner above, by 0.3, so the pair brackets the hull's reach. A hull that
// grows past the first position or shrinks short of this one fails the expectations.
constexpr contact::Vector3 kAdmittedHull{4.7f, 0.0f, 3.5f};
// How far outside and inside the shield surface the probe points lie (metres).
constexpr float kShieldProbe = 0.001f;

qorv_host_api::PhysicsTransform placed_at(const contact::Vector3& position) {
  qorv_host_api::PhysicsTransform transform;
  transform.position = {position[0], position[1], position[2]};
  return transform;
}

// The start and end of each sweep are equal, so nothing moves and the swept test comes down to
// whether the point touches the sphere.
bool point_inside_shield(float x, float radius) {
  const contact::Vector3 point{x, 0.0f, 0.0f};
  const contact::Vector3 centre{0.0f, 0.0f, 0.0f};
  return contact::first_swept_point_sphere_contact(point, point, centre, centre, radius).has_value();
}

bool lower_hex(std::string_view text) {
  // Fixing the length here is what lets the report copy exactly kProductIdentityLength characters
  // later without a bounds check.
  if (text.size() != kProductIdentityLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

CollisionContractError failure(CollisionContractFailure kind) { return {kind, {}, {}}; }

}  // namespace

std::string message(const CollisionContractError& error) {
  switch (error.failure) {
    case CollisionContractFailure::ShipData: return std::string(vevo_daza_dove::display(error.ship_data));
    case CollisionContractFailure::HullConversion:
      return std::string(physical_ship_world::geometry::message(physical_ship_world::geometry::InvalidShipBounds{}));
    case CollisionContractFailure::ProductIdentity:
      return "collision contract product identity is not 24 lower-case hexadecimal digits";
    case CollisionContractFailure::ShapeCount: return "collision contract shape count does not fit in 32 bits";
    case CollisionContractFailure::Expectation: return "collision contract expectation failed";
  }
  // Reached only if the failure holds a value outside the enumerators handled above.
  return "collision contract expectation failed";
}

ContractExpectations contract_expectations(std::span<const contact::CollisionBox> hull,
                                           std::uint32_t shield_radius_millimeters) {
  ContractExpectations out;
  // The first hull probe expects a miss, hence the negation, and the second a hit, so that in both
  // fields true means the expectation held.
  out.old_aabb_corner_clear = !contact::compound_overlaps_box(placed_at(kOldAabbCorner), hull, kWorldBox);
  out.admitted_hull_hit = contact::compound_overlaps_box(placed_at(kAdmittedHull), hull, kWorldBox);
  // Millimetres become metres: 4500 gives 4.5, and the two probes then lie at 4.501 and 4.499.
  const float radius = veva_varu::numeric::u32_to_f32(shield_radius_millimeters) / 1000.0f;
  out.shield_outside_clear = !point_inside_shield(radius + kShieldProbe, radius);
  out.shield_inside_hit = point_inside_shield(radius - kShieldProbe, radius);
  return out;
}

std::expected<CollisionContractReport, CollisionContractError> collision_contract_report(
    std::span<const std::uint8_t> manifest_bytes) {
  const auto ship = vevo_daza_dove::prepare(manifest_bytes);
  if (!ship) return std::unexpected(CollisionContractError{CollisionContractFailure::ShipData, ship.error(), {}});
  const auto& product = ship->manifest().gameplay_collision;
  const auto shapes = physical_ship_world::geometry::collision_shapes(product.shapes);
  if (!shapes) return std::unexpected(failure(CollisionContractFailure::HullConversion));
  if (!lower_hex(product.product_identity)) return std::unexpected(failure(CollisionContractFailure::ProductIdentity));
  // The count is narrowed to 32 bits in the report, so a larger one is refused here instead of
  // being cut short by the cast.
  if (shapes->size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(failure(CollisionContractFailure::ShapeCount));
  }

  std::vector<contact::CollisionBox> hull;
  hull.reserve(shapes->size());
  for (const auto& shape : *shapes) hull.push_back({shape.centre, shape.half_extents});
  const std::uint32_t radius = product.shield_surface.radius_millimeters;
  const ContractExpectations expectations = contract_expectations(hull, radius);
  if (!expectations.all_hold()) {
    // The individual results travel with the error, so a caller can tell which of the four probes
    // failed.
    return std::unexpected(CollisionContractError{CollisionContractFailure::Expectation, {}, expectations});
  }

  CollisionContractReport report;
  for (std::size_t i = 0; i < kProductIdentityLength; ++i) report.product_identity[i] = product.product_identity[i];
  report.shape_count = static_cast<std::uint32_t>(shapes->size());
  report.shield_radius_millimeters = radius;
  report.expectations = expectations;
  return report;
}

std::expected<CollisionContractReport, CollisionContractError> shipping_collision_contract_report() {
  return collision_contract_report(embedded_ship_manifest());
}

}  // namespace qorv_runtime::shipping_collision_contract
