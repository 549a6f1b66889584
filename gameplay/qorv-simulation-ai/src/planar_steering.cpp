/*
 * Turns a wanted ground-plane direction and a rotation into a yaw command. try_new normalises the
 * rotation, solve compares its forward direction with the wanted one as a cosine and a signed
 * sine, and the yaw policy weighs these against the current spin to turn, brake or leave yaw
 * alone. Nothing is remembered between calls.
 */
#include "qorv_simulation_ai/planar_steering.h"

#include <algorithm>
#include <cmath>

#include "unit_vector.h"

namespace qorv_simulation_ai {
namespace {

constexpr float kShortestDirectionSquared = 0.01f;      // a wanted direction up to 0.1 long steers nothing
constexpr float kAlignedCosine = 0.995f;                // 0x3F7EB852
constexpr float kPrecisionCosine = 0.94f;               // 0x3F70A3D7
constexpr float kSettledYawRate = 12.0f;                // degrees per second
constexpr float kDegreesPerRadian = 57.29578f;          // 0x42652EE1
constexpr float kBrakeFactor = 0.001953125f;            // 1/512: degrees of turn left per (deg/s)²

}  // namespace

std::expected<Orientation, CombatExecutionError> Orientation::try_new(float w, float x, float y, float z) {
  if (!std::isfinite(w) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    return std::unexpected(CombatExecutionError::Orientation);
  }
  // Finite components can still overflow when squared, so the sum is checked too. The planar
  // forward formulas hold only for a unit quaternion.
  const float n = ((w * w + x * x) + y * y) + z * z;
  if (!std::isfinite(n) || n <= detail::kDegenerateSquaredLength) return std::unexpected(CombatExecutionError::Orientation);
  const float s = 1.0f / std::sqrt(n);
  const Orientation unit{w * s, x * s, y * s, z * s};
  if (!std::isfinite(unit.w) || !std::isfinite(unit.x) || !std::isfinite(unit.y) || !std::isfinite(unit.z)) {
    return std::unexpected(CombatExecutionError::Orientation);
  }
  return unit;
}

float Orientation::planar_forward_x() const { return (x * z + w * y) * 2.0f; }

float Orientation::planar_forward_z() const { return 1.0f - (y * y + x * x) * 2.0f; }

std::optional<Steering> PlanarSteering::solve(float desired_x, float desired_z, const Orientation& orientation) {
  const float l = desired_z * desired_z + desired_x * desired_x;
  // Written as a negated comparison so that NaN is rejected too.
  if (!(l > kShortestDirectionSquared) || !std::isfinite(l)) return std::nullopt;
  const float fx = orientation.planar_forward_x();
  const float fz = orientation.planar_forward_z();
  const float m = fz * fz + fx * fx;
  if (!(m > detail::kDegenerateSquaredLength) || !std::isfinite(m)) return std::nullopt;
  const float a = 1.0f / std::sqrt(l);
  const float ux = desired_x * a;
  const float uz = desired_z * a;
  const float b = 1.0f / std::sqrt(m);
  const float gx = fx * b;
  const float gz = fz * b;
  const float alignment = ux * gx + uz * gz;
  // Facing (0, 1) and wanting (3, 4), the unit direction is (0.6, 0.8), so alignment is 0.8 and
  // turn is 0.6.
  const float turn = ux * gz - uz * gx;
  return Steering{std::clamp(alignment, -1.0f, 1.0f), std::clamp(turn, -1.0f, 1.0f)};
}

std::uint8_t WeaponYawPolicy::command(bool active, bool yield_when_aligned, std::uint64_t tick, std::uint8_t phase,
                                      float alignment, float side, float yaw_velocity) {
  if (!active) return kYawNotClaimed;
  if (alignment >= kAlignedCosine && std::fabs(yaw_velocity) <= kSettledYawRate) {
    return yield_when_aligned ? kYawNotClaimed : kYawNone;
  }
  std::uint8_t toward = kYawNone;
  std::uint8_t brake = kYawNone;
  float closing = 0.0f;
  if (side > 0.0f) {
    toward = kYawNegative;
    brake = kYawPositive;
    // A negative command is taken to raise yaw_velocity, so a positive velocity closes a positive
    // side.
    closing = yaw_velocity;
  } else if (side < 0.0f) {
    toward = kYawPositive;
    brake = kYawNegative;
    closing = -yaw_velocity;
  } else {
    // Straight ahead or behind: only damp the spin.
    if (yaw_velocity > kSettledYawRate) return kYawPositive;
    if (yaw_velocity < -kSettledYawRate) return kYawNegative;
    return kYawNone;
  }
  // At 120 degrees per second stopping takes 14400 / 512, about 28 degrees: with 20 left it
  // brakes, with 40 it keeps turning.
  const float remaining_degrees = std::acos(alignment) * kDegreesPerRadian;
  const std::uint8_t value =
      closing > 0.0f && closing * closing * kBrakeFactor >= remaining_degrees ? brake : toward;
  // Within about 20 degrees, turning is pulsed on one tick in four, but braking is never held
  // back. A phase above 3 would match no tick.
  if (alignment >= kPrecisionCosine && value != brake && tick % 4 != phase) return kYawNone;
  return value;
}

}  // namespace qorv_simulation_ai
