/*
 * Checks a gameplay collision product against the ship's id and bounds, in the order product,
 * shield, boxes, and returns the first failure. The identity and the shield radius are not taken
 * as given: both are recomputed from the product and must equal the stored values. The box ids,
 * their order and their number are fixed by a table.
 */
#include <bit>
#include <cmath>
#include <string>

#include "vevo_daza_dove/gameplay_collision.h"
#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"
#include "veva_varu/hex.h"

namespace vevo_daza_dove::validation {
namespace {

// Box i must carry id i, so reordering the boxes fails even when the set of ids is right. The
// length of the table is the required box count.
constexpr std::string_view kBoxIds[] = {"core-slab-00", "core-slab-01", "core-slab-02", "core-slab-03", "core-slab-04",
                                        "wing-slab-00", "wing-slab-01", "wing-slab-02", "cockpit-cell"};
// In thousandths: the shield reaches 1.08 times as far as the farthest box corner, before rounding
// up.
constexpr std::uint16_t kHullMarginPermille = 1080;

// True for +0.0 alone, as -0.0 has its sign bit set. The identity hashes raw bits, so both zeros
// must not be accepted as the same value.
bool positive_zero(double v) { return std::bit_cast<std::uint64_t>(v) == 0; }
using validation_support::finite;

}  // namespace

ShipResult<void> gameplay_collision(const ShipGameplayCollisionProduct& p, std::string_view ship_id,
                                    const ShipBounds& ship_bounds) {
  if (auto r = validation_support::identifier(p.id); !r) return r;
  if (auto r = validation_support::identifier(p.method); !r) return r;
  if (!veva_varu::hex::is_lower_hex(p.product_identity, 24)) return validation_failure(msg::kNotLowercaseHex);
  // The identity comes last, so the hash is computed only when the simpler tests pass. A ship id
  // "abc" needs the product id "abc-gameplay-collision-v3".
  const bool product_ok = p.id == std::string(ship_id) + "-gameplay-collision-v3" &&
                          p.method == "hull-station-and-cockpit-boxes-plus-shield-sphere-v3" &&
                          p.equipment_policy == "fixed-pressure-shell-only" &&
                          std::isfinite(p.maximum_outward_error_metres) && p.maximum_outward_error_metres >= 0.0 &&
                          p.maximum_outward_error_metres <= 0.01 && p.shapes.size() == std::size(kBoxIds) &&
                          gameplay_collision::gameplay_collision_identity(p) == p.product_identity;
  if (!product_ok) return validation_failure(msg::kGameplayProductInvalid);

  const ShipGameplayShieldSurface& shield = p.shield_surface;
  if (auto r = validation_support::identifier(shield.id); !r) return r;
  if (auto r = validation_support::identifier(shield.kind); !r) return r;
  // Runs before the boxes are checked one by one, so bad numbers can reach it. It then gives
  // nullopt, which the test below handles before dereferencing.
  const auto radius = gameplay_collision::required_shield_radius_millimeters(p.shapes, kHullMarginPermille);
  // The centre must be zero because the required radius is measured from the origin. The radius
  // must match exactly, so a larger shield is refused as well.
  const bool shield_ok = shield.id == std::string(ship_id) + "-player-shield-sphere-v1" && shield.kind == "sphere" &&
                         positive_zero(shield.center.x) && positive_zero(shield.center.y) &&
                         positive_zero(shield.center.z) && shield.hull_margin_permille == kHullMarginPermille &&
                         radius && *radius == shield.radius_millimeters;
  if (!shield_ok) return validation_failure(msg::kGameplayShieldInvalid);

  if (auto r = validation_support::unique(p.shapes, [](const auto& s) -> const std::string& { return s.id; }); !r) {
    return r;
  }
  // kBoxIds can be indexed with i because product_ok has already matched the two sizes.
  for (std::size_t i = 0; i < p.shapes.size(); ++i) {
    const ShipGameplayCollisionShape& box = p.shapes[i];
    const ShipVector3& e = box.half_extents;
    // A zero centre x makes the box symmetric about the plane x = 0. The extents are tested as
    // positive before the containment test, which a negative extent would distort.
    const bool box_ok = box.id == kBoxIds[i] && box.kind == "box" && finite(box.center) && finite(e) &&
                        positive_zero(box.center.x) && e.x > 0.0 && e.y > 0.0 && e.z > 0.0 &&
                        body_local_box_inside(ship_bounds, box.center, e);
    if (!box_ok) return validation_failure(msg::kGameplayShapeInvalid);
  }
  return {};
}

}  // namespace vevo_daza_dove::validation
