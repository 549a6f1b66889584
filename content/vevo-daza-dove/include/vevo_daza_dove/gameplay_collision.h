#pragma once
// The two computations of the gameplay collision product: its identity (a hash
// over every field but "productIdentity") and the shield radius that its boxes
// require.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vevo_daza_dove/model.h"

namespace vevo_daza_dove::gameplay_collision {

// The bytes the identity hashes: a 32-byte domain tag, then every field in a
// fixed order (texts as a little-endian u64 length and their bytes, floats as
// little-endian IEEE bit patterns, so -0 and 0 differ). 990 bytes for the
// game's own product.
std::vector<std::uint8_t> gameplay_collision_preimage(const ShipGameplayCollisionProduct& product);

// First 12 bytes of the SHA-256 of the preimage as 24 lower-case hexadecimal
// digits. Ignores the product's own "productIdentity"; cannot fail.
std::string gameplay_collision_identity(const ShipGameplayCollisionProduct& product);

// Radius in millimetres of the sphere about the origin that holds every box's
// farthest corner with the margin `margin_permille` (thousandths, at least
// 1000) applied, rounded up. None when the margin is below 1000, there are no
// boxes, a coordinate is not finite, a box's extent from the origin on some axis
// is not positive, or the radius leaves 1 to 4,294,967,295.
std::optional<std::uint32_t> required_shield_radius_millimeters(std::span<const ShipGameplayCollisionShape> boxes,
                                                                std::uint16_t margin_permille);

}  // namespace vevo_daza_dove::gameplay_collision
