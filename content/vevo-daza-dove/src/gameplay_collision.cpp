/*
 * Derives two values from a gameplay collision product: an identity over its content and the
 * shield radius its boxes need. A single byte layout in write_preimage feeds both the buffer and
 * the hasher, so the two cannot drift apart. Validation recomputes both values and compares them
 * with the stored ones, so a change to the layout or the rounding makes existing data fail.
 */
#include "vevo_daza_dove/gameplay_collision.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "veva_varu/hex.h"
#include "veva_varu/numeric.h"
#include "veva_varu/sha256.h"

namespace vevo_daza_dove::gameplay_collision {
namespace {

constexpr std::string_view kDomainTag = "qorv.ship.gameplay-collision.v2";

// Writes the preimage into any byte sink (a buffer or the hasher).
template <typename Sink>
void write_preimage(const ShipGameplayCollisionProduct& p, Sink& sink) {
  const auto bytes = [&](const void* data, std::size_t n) {
    sink(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), n));
  };
  // Shifting out the low byte first gives the same bytes on any host. 1080 in two bytes becomes
  // 0x38, 0x04. n must not exceed 8, the size of b.
  const auto le = [&](std::uint64_t v, std::size_t n) {
    std::uint8_t b[8];
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes(b, n);
  };
  // The length prefix keeps neighbouring texts apart: "ab", "c" and "a", "bc" give different
  // bytes.
  const auto text = [&](std::string_view s) {
    le(s.size(), 8);
    bytes(s.data(), s.size());
  };
  // Hashes the bit pattern, so 0.0 and -0.0 give different identities although they compare equal.
  const auto f64 = [&](double v) { le(std::bit_cast<std::uint64_t>(v), 8); };
  const auto vec = [&](const ShipVector3& v) {
    f64(v.x);
    f64(v.y);
    f64(v.z);
  };

  // The order and widths from here on are the format. product_identity is left out because it is
  // the result.
  bytes(kDomainTag.data(), kDomainTag.size());
  le(0, 1);
  text(p.id);
  text(p.method);
  text(p.equipment_policy);
  f64(p.maximum_outward_error_metres);
  text(p.shield_surface.id);
  text(p.shield_surface.kind);
  vec(p.shield_surface.center);
  le(p.shield_surface.radius_millimeters, 4);
  le(p.shield_surface.hull_margin_permille, 2);
  le(p.shapes.size(), 8);
  for (const auto& box : p.shapes) {
    text(box.id);
    text(box.kind);
    vec(box.center);
    vec(box.half_extents);
  }
}

}  // namespace

std::vector<std::uint8_t> gameplay_collision_preimage(const ShipGameplayCollisionProduct& product) {
  std::vector<std::uint8_t> out;
  auto sink = [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); };
  write_preimage(product, sink);
  return out;
}

std::string gameplay_collision_identity(const ShipGameplayCollisionProduct& product) {
  veva_varu::sha256::Hasher hasher;
  auto sink = [&](std::span<const std::uint8_t> b) { hasher.update(b); };
  write_preimage(product, sink);
  const auto digest = hasher.finish();
  // Keeps the first 12 bytes of the digest, which gives 24 hex digits.
  return veva_varu::hex::encode(std::span<const std::uint8_t>(digest.data(), 12));
}

// Finds the box corner farthest from the origin and scales it by the margin. Returns nullopt for
// no boxes, a margin below 1000, or numbers that are not finite or do not fit.
std::optional<std::uint32_t> required_shield_radius_millimeters(std::span<const ShipGameplayCollisionShape> boxes,
                                                                std::uint16_t margin_permille) {
  if (margin_permille < 1000 || boxes.empty()) return std::nullopt;
  double farthest = 0.0;
  for (const auto& box : boxes) {
    const ShipVector3& c = box.center;
    const ShipVector3& h = box.half_extents;
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || !std::isfinite(h.x) ||
        !std::isfinite(h.y) || !std::isfinite(h.z)) {
      return std::nullopt;
    }
    const double ax = std::fabs(c.x) + h.x;
    const double ay = std::fabs(c.y) + h.y;
    const double az = std::fabs(c.z) + h.z;
    for (const double a : {ax, ay, az}) {
      if (!std::isfinite(a) || !(a > 0.0)) return std::nullopt;
    }
    // The fused steps round less often than plain products and sums. Rewriting them could shift
    // the last bit and, after ceil, the radius by one.
    const double distance = std::sqrt(std::fma(ax, ax, std::fma(ay, ay, az * az)));
    if (!std::isfinite(distance)) return std::nullopt;
    farthest = std::max(farthest, distance);
  }
  // Metres times permille gives millimetres with the margin included. Reaches of 2, 3 and 6 give a
  // distance of 7, and 7 * 1080 = 7560. Rounding up keeps the farthest corner covered.
  const double radius = std::ceil(farthest * veva_varu::numeric::i64_to_f64(margin_permille));
  if (!(radius >= 1.0) || !(radius <= 4294967295.0)) return std::nullopt;
  return static_cast<std::uint32_t>(veva_varu::numeric::f64_to_usize_saturating(radius));
}

}  // namespace vevo_daza_dove::gameplay_collision
