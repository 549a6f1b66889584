/*
 * Turns a world aim point into a pitch command for a cannon with limited travel, and judges
 * whether a target can be reached from a support surface. The factories check and normalise their
 * input, so the later geometry can rely on unit axes and a finite, ordered envelope. An aim passes
 * through target_for_world_aim to a desired pitch, which track clamps to the envelope and scales
 * to -1..1. structure_reachable tests the same limits without needing a current pitch.
 */
#include "qorv_simulation_ai/cannon_pitch_policy.h"

#include <algorithm>
#include <cmath>

#include "unit_vector.h"

namespace qorv_simulation_ai {
namespace {

constexpr float kUndefinedAngle = 0.0001f;     // |y| + |x| at most this: no direction to the point
constexpr float kShortestHorizontal = 0.01f;  // a target this close horizontally has no bearing

}  // namespace

std::expected<AimFrame, CombatExecutionError> AimFrame::try_new(Vector3 origin, Vector3 forward, Vector3 up) {
  const auto unit_forward = detail::unit_vector(forward);
  if (!unit_forward) return std::unexpected(CombatExecutionError::AimFrameAxes);
  const auto unit_up = detail::unit_vector(up);
  if (!unit_up) return std::unexpected(CombatExecutionError::AimFrameAxes);
  return AimFrame{origin, *unit_forward, *unit_up};
}

std::expected<SurfaceNormal, CombatExecutionError> SurfaceNormal::try_new(Vector3 vector) {
  const auto unit = detail::unit_vector(vector);
  if (!unit) return std::unexpected(CombatExecutionError::SurfaceNormal);
  return SurfaceNormal{*unit};
}

std::expected<CannonPitchEnvelope, CombatExecutionError> CannonPitchEnvelope::try_new(float minimum, float neutral,
                                                                                     float maximum) {
  // The finite check comes first because a NaN bound would make the ordering test below false and
  // so pass it.
  if (!std::isfinite(minimum) || !std::isfinite(neutral) || !std::isfinite(maximum)) {
    return std::unexpected(CombatExecutionError::CannonPitch);
  }
  if (minimum > maximum) return std::unexpected(CombatExecutionError::CannonPitchEnvelope);
  return CannonPitchEnvelope{minimum, neutral, maximum};
}

float CannonPitchPolicy::target_for_world_aim(const AimFrame& frame, Vector3 point, float current_pitch) {
  const Vector3 d = detail::minus(point, frame.origin);
  const float x = detail::dot(frame.forward, d);
  const float y = detail::dot(frame.up, d);
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(y) + std::fabs(x) <= kUndefinedAngle) return current_pitch;
  // The angle is measured from frame.forward, so it is a correction to the current pitch: a point
  // 10 ahead and 10 up adds atan2(10, 10), about 0.785 rad.
  return current_pitch + std::atan2(y, x);
}

CannonTrack CannonPitchPolicy::track(float current_pitch, float desired_pitch) const {
  CannonTrack out;
  if (!envelope) {
    out.command = 0.0f;
    out.target_pitch = 0.0f;
    // With no envelope the target is fixed at zero, so only a desired pitch near zero counts as
    // settled. A NaN fails the comparison and reports outside.
    out.status = std::fabs(desired_pitch) <= kCannonPitchTolerance ? kCannonSettled : kCannonOutsideEnvelope;
    return out;
  }
  const CannonPitchEnvelope& e = *envelope;
  // fmax/fmin pass over a NaN desired pitch, which then clamps to the minimum.
  const float target = std::fmin(e.maximum, std::fmax(e.minimum, desired_pitch));
  float command = 0.0f;
  // Each side of neutral has its own scale, so both limits give full command however uneven the
  // travel is. With limits -0.2 and 0.6 around neutral 0, a target of 0.3 gives 0.5 and one of
  // -0.1 gives -0.5.
  if (target >= e.neutral) {
    const float span = e.maximum - e.neutral;
    if (span > 0.0f) command = (target - e.neutral) / span;
  } else {
    const float span = e.neutral - e.minimum;
    if (span > 0.0f) command = -(e.neutral - target) / span;
  }
  out.command = std::clamp(command, -1.0f, 1.0f);
  out.target_pitch = target;
  // The unclamped request is tested here, so a pitch beyond a limit reports outside even when the
  // cannon already rests on that limit.
  if (desired_pitch < e.minimum - kCannonPitchTolerance || desired_pitch > e.maximum + kCannonPitchTolerance) {
    out.status = kCannonOutsideEnvelope;
  } else {
    out.status = std::fabs(target - current_pitch) <= kCannonPitchTolerance ? kCannonSettled : kCannonTracking;
  }
  return out;
}

bool CannonPitchPolicy::structure_reachable(Vector3 origin, Vector3 target, const SurfaceNormal& normal,
                                            const CannonPitchEnvelope& envelope) {
  const Vector3 d = detail::minus(target, origin);
  const float h = std::sqrt(d.x * d.x + d.z * d.z);
  // The negated comparison also rejects a NaN distance, and the test must precede the divisions by
  // h.
  if (!(h > kShortestHorizontal) || !std::isfinite(h)) return false;
  const float hx = d.x / h;
  const float hz = d.z / h;
  const Vector3& n = normal.value;
  // k is the share of the bearing that points along the normal; taking it out leaves a direction
  // within the plane. With normal (0, 1, 0) k is 0 and the bearing stays as it is.
  const float k = n.x * hx + n.z * hz;
  // The horizontal bearing projected onto the support plane.
  const Vector3 along{hx - k * n.x, -k * n.y, hz - k * n.z};
  if (!detail::finite(along)) return false;
  const auto forward = detail::unit_vector(along);
  if (!forward) return false;
  const float angle = std::atan2(detail::dot(n, d), detail::dot(*forward, d));
  return envelope.minimum - kCannonPitchTolerance <= angle && angle <= envelope.maximum + kCannonPitchTolerance;
}

}  // namespace qorv_simulation_ai
