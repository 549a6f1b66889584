/*
 * Computes collision responses in the x-z plane, one for two ships that ram each other and one for
 * a ship against an immovable surface. Both reject non-finite input, scale the normal to unit
 * length and look at the velocity along it. A normal too short to give a direction, or bodies that
 * are not approaching, returns the velocities unchanged. Nothing is applied here; results are
 * returned by value.
 */
#include "qorv_simulation/ship_impact.h"

#include <cmath>

#include "qorv_simulation/float_rules.h"

namespace qorv_simulation {
namespace {

constexpr float kDegenerateImpactNormalLength = f32_from_bits(0x38D1B717u);  // 0.0001
// Multiplies the closing speed in the impulse, so an uncapped ram at 100 ends with the ships
// separating at 28.
constexpr float kRamRestitution = f32_from_bits(0x3FA3D70Au);          // 1.28
// Keeps the inverse masses finite when a mass is zero or negative.
constexpr float kMinimumMass = f32_from_bits(0x3C23D70Au);             // 0.01
constexpr float kLargestVelocityChange = 900.0f;
constexpr float kNegativeDamageSpeedLow = -45.0f;
constexpr float kDamageSpeedSpan = 215.0f;
constexpr float kNegativeAlignmentLow = f32_from_bits(0xBE99999Au);  // -0.3
constexpr float kAlignmentSpan = f32_from_bits(0x3F333333u);         // 0.7
constexpr float kRamBaseDamage = 12.0f;
constexpr float kRamDamageCap = 12.0f;
constexpr float kNegativeWallRestitution = f32_from_bits(0xBE19999Au);  // -0.15
constexpr float kWallBounceCap = 16.0f;
constexpr float kWallTangentialRetention = f32_from_bits(0x3F7EB852u);  // 0.995

bool finite(PlanarVector v) { return std::isfinite(v.x) && std::isfinite(v.z); }

// sqrt(x*x + z*z) with one fused step.
float planar_length(PlanarVector v) { return std::sqrt(std::fma(v.x, v.x, v.z * v.z)); }

}  // namespace

// The normal must point from b toward a: closing is positive when a moves against it relative to
// b, and the impulse pushes a along it.
std::expected<RamImpact, SimulationInputError> resolve_ram_impact(PlanarVector velocity_a, PlanarVector velocity_b,
                                                                  PlanarVector normal, float mass_a, float mass_b) {
  if (!finite(velocity_a) || !finite(velocity_b)) {
    return std::unexpected(SimulationInputError::non_finite("planar impact"));
  }
  if (!finite(normal) || !std::isfinite(mass_a) || !std::isfinite(mass_b)) {
    return std::unexpected(SimulationInputError::non_finite("ram impact"));
  }
  // The fields not listed keep their defaults.
  const RamImpact unchanged{velocity_a, velocity_b};
  const float length = planar_length(normal);
  if (length < kDegenerateImpactNormalLength) return unchanged;

  const PlanarVector u{normal.x * (1.0f / length), normal.z * (1.0f / length)};
  const PlanarVector r{velocity_a.x - velocity_b.x, velocity_a.z - velocity_b.z};
  const float d = std::fma(r.x, u.x, u.z * r.z);
  const float closing = nan_ignoring_max(-d, 0.0f);
  // Written as a negation so that NaN also counts as not closing.
  if (!(closing > 0.0f)) return unchanged;

  const float relative_speed = planar_length(r);
  // The cosine between the approach and the normal, 1 for a head-on hit. The minimum absorbs
  // rounding above 1, and a tiny relative speed is not divided by.
  const float alignment =
      relative_speed > kDegenerateImpactNormalLength ? nan_ignoring_min(1.0f, closing / relative_speed) : 0.0f;
  const float ma = nan_ignoring_max(mass_a, kMinimumMass);
  const float mb = nan_ignoring_max(mass_b, kMinimumMass);
  const float ia = 1.0f / ma;
  const float ib = 1.0f / mb;

  // Both factors must be above their thresholds for any damage. Alignment 0.65 and closing speed
  // 152.5 each give 0.5, so severity is 0.25; it is full from alignment 1 and speed 260.
  const float severity = compare_clamp((alignment + kNegativeAlignmentLow) / kAlignmentSpan, 0.0f, 1.0f) *
                         compare_clamp((closing + kNegativeDamageSpeedLow) / kDamageSpeedSpan, 0.0f, 1.0f);
  // The second term limits the velocity change of the lighter ship to 900; the heavier one changes
  // less.
  const float impulse = nan_ignoring_min((kRamRestitution * closing) / (ia + ib),
                                         kLargestVelocityChange / nan_ignoring_max(ia, ib));

  RamImpact out;
  // Equal and opposite impulses, each divided by its own mass, so the lighter ship is thrown
  // harder.
  out.velocity_a = {velocity_a.x + (impulse * u.x) * ia, velocity_a.z + (impulse * u.z) * ia};
  out.velocity_b = {velocity_b.x - (impulse * u.x) * ib, velocity_b.z - (impulse * u.z) * ib};
  out.closing_speed = closing;
  out.alignment = alignment;
  out.impulse = impulse;
  out.severity = severity;
  const float base = kRamBaseDamage * severity;
  // The heavier opponent hurts more, within a factor of 0.5 to 2. With masses 1 and 4 and severity
  // 0.25, a takes 6 and b takes 1.5. At full severity the cap of 12 cancels any ratio above 1.
  out.damage_a = nan_ignoring_min(base * compare_clamp(mb / ma, 0.5f, 2.0f), kRamDamageCap);
  out.damage_b = nan_ignoring_min(base * compare_clamp(ma / mb, 0.5f, 2.0f), kRamDamageCap);
  return out;
}

// The normal points away from the surface, so a negative d means moving into it.
std::expected<PlanarStaticImpact, SimulationInputError> resolve_planar_static_impact(PlanarVector velocity,
                                                                                     PlanarVector normal) {
  if (!finite(velocity) || !finite(normal)) return std::unexpected(SimulationInputError::non_finite("planar impact"));
  const float length = planar_length(normal);
  if (length < kDegenerateImpactNormalLength) return PlanarStaticImpact{velocity, 0.0f};
  const float inv = 1.0f / length;
  const PlanarVector u{normal.x * inv, inv * normal.z};
  const float d = std::fma(velocity.x, u.x, u.z * velocity.z);
  if (d >= 0.0f) return PlanarStaticImpact{velocity, 0.0f};

  // Two negatives give an outward speed: d = -40 bounces at 6, and the cap of 16 is reached near
  // 107.
  const float bounce = nan_ignoring_min(d * kNegativeWallRestitution, kWallBounceCap);
  // Velocity with its normal part removed. With velocity (30, -40) and normal (0, 1) the result is
  // about (29.85, 6), with impact speed 40.
  const PlanarVector tangential{velocity.x - u.x * d, velocity.z - u.z * d};
  return PlanarStaticImpact{{u.x * bounce + tangential.x * kWallTangentialRetention,
                             bounce * u.z + tangential.z * kWallTangentialRetention},
                            -d};
}

}  // namespace qorv_simulation
