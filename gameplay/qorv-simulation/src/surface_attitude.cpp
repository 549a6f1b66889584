/*
 * Leans a ship's pitch and roll toward the surface beneath it with a damped spring on each axis. A
 * step first decides whether the surface has influence, then derives two target angles from its
 * normal, then moves both axes with the same routine. Without influence the targets are zero and
 * the ship levels out. The influence flag persists between calls, so the outcome depends on the
 * previous one.
 */
#include "qorv_simulation/surface_attitude.h"

#include <cmath>

namespace qorv_simulation {
namespace {

constexpr float kStiffness = f32_from_bits(0x4107B781u);            // 8.482301, applied twice
// About 2.1 times the stiffness root, just above critical damping, so the unclamped spring settles
// without swinging past its target.
constexpr float kDamping = f32_from_bits(0xC18E80ADu);              // -17.81283
constexpr float kAccelerationLimit = f32_from_bits(0x4075C28Fu);    // 3.84 rad/s^2
constexpr float kVelocityLimit = f32_from_bits(0x3F9C28F6u);        // 1.22 rad/s
constexpr float kDegenerateSurfaceNormalLength = 0.0001f;

// One axis of the spring: angle p with velocity v toward target t.
void track(float& p, float& v, float t, float dt) {
  float a = (kDamping * v) + ((t - p) * kStiffness) * kStiffness;
  // From rest, an error above roughly 0.053 rad already reaches this limit, so larger errors start
  // no faster.
  a = compare_clamp(a, -kAccelerationLimit, kAccelerationLimit);
  // Velocity is updated before the angle, which then moves with the new velocity.
  v = compare_clamp(a * dt + v, -kVelocityLimit, kVelocityLimit);
  p = dt * v + p;
  // At the stop, outward velocity is removed but inward velocity is kept, so the axis can leave
  // the limit at once.
  if (p > kSurfaceTiltLimitRadians) {
    p = kSurfaceTiltLimitRadians;
    v = nan_ignoring_min(v, 0.0f);
  }
  if (p < -kSurfaceTiltLimitRadians) {
    p = -kSurfaceTiltLimitRadians;
    v = nan_ignoring_max(v, 0.0f);
  }
}

}  // namespace

// Input errors return before any state changes. The normal is not rejected; an unusable one is
// treated as level ground.
std::expected<void, SimulationInputError> SurfaceAttitudeState::step(const std::array<float, 3>& normal,
                                                                     float volume_weight,
                                                                     std::optional<float> clearance,
                                                                     float delta_seconds) {
  if (!std::isfinite(volume_weight)) return std::unexpected(SimulationInputError::non_finite("volume_weight"));
  if (!std::isfinite(delta_seconds)) return std::unexpected(SimulationInputError::non_finite("delta_seconds"));
  if (delta_seconds < 0.0f) return std::unexpected(SimulationInputError::out_of_range("delta_seconds"));
  if (clearance && !std::isfinite(*clearance)) return std::unexpected(SimulationInputError::non_finite("clearance"));

  const float w = compare_clamp(volume_weight, 0.0f, 1.0f);
  bool engage = false;
  bool sustain = false;
  if (clearance) {
    const float c = *clearance;
    // Engaging needs tighter conditions than staying engaged, which stops flicker at the edges.
    // Clearance 22 with weight 0.1 keeps an active influence but cannot start one. No clearance
    // ends it.
    engage = 2.5f <= c && c <= 20.0f && w >= 0.2f;
    sustain = 2.0f <= c && c <= 24.0f && w > 0.05f;
  }
  influence_active = influence_active ? sustain : engage;

  float target_pitch = 0.0f;
  float target_roll = 0.0f;
  if (influence_active) {
    const auto [nx, ny, nz] = normal;
    const float length = std::sqrt(std::fma(nx, nx, std::fma(ny, ny, nz * nz)));
    std::array<float, 3> unit{0.0f, 1.0f, 0.0f};
    // The negated comparisons also catch NaN. A normal that does not point upward falls back to
    // straight up, which makes both targets zero.
    const bool degenerate = !(length >= kDegenerateSurfaceNormalLength) || !std::isfinite(length) || !(ny > 0.0f);
    if (!degenerate) unit = {nx / length, ny / length, nz / length};
    // The weight scales the angle before the tilt limit is applied: normal (0, 1, 1) at weight 0.5
    // asks for 22.5 degrees of pitch.
    target_pitch = std::atan2(unit[2], unit[1]) * w;
    target_roll = -std::asin(compare_clamp(unit[0], -1.0f, 1.0f)) * w;
    target_pitch = compare_clamp(target_pitch, -kSurfaceTiltLimitRadians, kSurfaceTiltLimitRadians);
    target_roll = compare_clamp(target_roll, -kSurfaceTiltLimitRadians, kSurfaceTiltLimitRadians);
  }

  // Time beyond the maximum step is dropped, not caught up. A zero step still updates the
  // influence flag above but moves no angle.
  const float dt = nan_ignoring_min(delta_seconds, kSurfaceAttitudeMaxStepSeconds);
  if (dt <= 0.0f) return {};
  track(pitch_radians, pitch_velocity_radians_per_second, target_pitch, dt);
  track(roll_radians, roll_velocity_radians_per_second, target_roll, dt);
  return {};
}

}  // namespace qorv_simulation
