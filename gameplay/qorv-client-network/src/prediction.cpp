// Owner prediction and reconciliation, and the relay's fixed-step, heading
// and launch helpers around it.
#include "qorv_client_network/prediction.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qorv_protocol/replicated_ship.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_client_network::prediction {
namespace {

using veva_varu::numeric::f32_to_u64_saturating;
using veva_varu::numeric::f64_to_f32;
using veva_varu::numeric::i128_to_f32;

// Brings a heading in degrees to the radians that std::cos and std::sin take.
constexpr float kDegreesToRadians = 0.017453292f;
// One threshold serves position, heading in degrees and velocity alike; consume_correction drops a
// remainder only when all three are below it.
constexpr float kNegligibleCorrection = 0.001f;
constexpr float kMaxCorrectionFrame = 0.25f;

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// Used by LocalOwnerMotionReconciliation on both the recorded and the authoritative side, so
// height and vertical speed cancel out and never cause a correction or a snap there.
PredictedShipMotion without_vertical(PredictedShipMotion motion) {
  motion.position[1] = 0.0f;
  motion.velocity[1] = 0.0f;
  return motion;
}

// An error in hundredths, rounded half away from zero, saturated (negative
// and NaN give 0).
std::uint64_t hundredths(float error) { return f32_to_u64_saturating(std::round(error * 100.0f)); }

// All three parts must be small: a heading still 1 degree off keeps the whole correction alive
// even when position and velocity have settled.
bool negligible(const PredictedShipMotion& m) {
  return length3(m.position[0], m.position[1], m.position[2]) < kNegligibleCorrection &&
         std::fabs(m.heading) < kNegligibleCorrection &&
         length3(m.velocity[0], m.velocity[1], m.velocity[2]) < kNegligibleCorrection;
}

using Vec = std::array<float, 3>;
using Quat = std::array<float, 4>;  // x, y, z, w

Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// v turned by the unit quaternion q.
Vec rotate(const Quat& q, const Vec& v) {
  // Computes v + w*t + u x t with t = 2(u x v), where u is the quaternion's vector part. This
  // equals the full quaternion product only at unit length; another length would distort the
  // result.
  const Vec u{q[0], q[1], q[2]};
  const Vec c = cross(u, v);
  const Vec t{2.0f * c[0], 2.0f * c[1], 2.0f * c[2]};
  const Vec ut = cross(u, t);
  return {v[0] + q[3] * t[0] + ut[0], v[1] + q[3] * t[1] + ut[1], v[2] + q[3] * t[2] + ut[2]};
}

// The inverse rotation, for a unit quaternion only.
Quat conjugate(const Quat& q) { return {-q[0], -q[1], -q[2], q[3]}; }

}  // namespace

PredictedShipMotion PredictedShipMotion::from_quantized(const std::array<std::int32_t, 3>& position,
                                                        const std::array<std::int32_t, 4>& rotation_xyzw,
                                                        const std::array<std::int32_t, 3>& velocity) {
  // Each component is scaled so that 32767 stands for 1. Rounding on the wire leaves the length
  // slightly off 1, hence the normalisation below before the angle is taken.
  float x = i128_to_f32(rotation_xyzw[0]) / 32767.0f;
  float y = i128_to_f32(rotation_xyzw[1]) / 32767.0f;
  float z = i128_to_f32(rotation_xyzw[2]) / 32767.0f;
  float w = i128_to_f32(rotation_xyzw[3]) / 32767.0f;
  const float n = std::sqrt(x * x + y * y + z * z + w * w);
  PredictedShipMotion motion;
  // A quaternion too short to normalise, such as all zeros, leaves the heading at its initial
  // value instead of dividing by almost nothing.
  if (std::isfinite(n) && n >= 0.0001f) {
    x /= n;
    y /= n;
    z /= n;
    w /= n;
    // The angle about the y axis. With x = z = 0 and y = w = 0.7071, sy is 1 and cy is 0, so the
    // heading is 90 degrees.
    const double sy = 2.0 * (static_cast<double>(x) * z + static_cast<double>(w) * y);
    const double cy = 1.0 - 2.0 * (static_cast<double>(y) * y + static_cast<double>(z) * z);
    motion.heading = f64_to_f32(std::atan2(sy, cy) * 180.0 / std::numbers::pi);
  }
  // Positions and velocities arrive in hundredths: 1234 becomes 12.34.
  for (std::size_t axis = 0; axis < 3; ++axis) motion.position[axis] = i128_to_f32(position[axis]) / 100.0f;
  const float u = i128_to_f32(velocity[0]) / 100.0f;
  const float v = i128_to_f32(velocity[1]) / 100.0f;
  const float s = i128_to_f32(velocity[2]) / 100.0f;
  // The two horizontal velocity components are turned by the heading just found, so this must
  // follow the quaternion step; the vertical one passes through unturned.
  const float h = motion.heading * kDegreesToRadians;
  motion.velocity = {u * std::cos(h) - s * std::sin(h), v, u * std::sin(h) + s * std::cos(h)};
  return motion;
}

PredictedShipMotion PredictedShipMotion::from_quantized(const qorv_protocol::ShipMotion& motion) {
  const auto& r = motion.rotation;  // w, x, y, z on the wire
  return from_quantized(motion.position, {r[1], r[2], r[3], r[0]}, motion.velocity);
}

// Keeps the history sorted by ascending sequence without duplicates, which the eviction here and
// the callers that read its front or back rely on. The first sequence recorded becomes the
// baseline, which stays when entries are later discarded.
void LocalShipPredictionReconciler::record(std::uint64_t sequence, const PredictedShipMotion& motion) {
  if (!baseline_) baseline_ = sequence;
  for (std::size_t i = 0; i < length_; ++i) {
    // A sequence recorded again overwrites its motion in place, so it takes no second slot.
    if (history_[i].sequence == sequence) {
      history_[i].motion = motion;
      return;
    }
  }
  if (length_ == kHistoryCapacity) {
    // A full history gives up its oldest entry, but not for one older still: with 10 as the
    // oldest, sequence 9 is ignored.
    if (sequence < history_[0].sequence) return;
    std::move(history_.begin() + 1, history_.begin() + length_, history_.begin());
    history_[--length_] = PredictionHistoryEntry{};
  }
  std::size_t at = 0;
  while (at < length_ && history_[at].sequence < sequence) ++at;
  // Later entries move up one slot, from the back so that none is overwritten before it is copied.
  // The eviction above guarantees the free slot.
  std::move_backward(history_.begin() + static_cast<std::ptrdiff_t>(at), history_.begin() + length_,
                     history_.begin() + length_ + 1);
  history_[at] = PredictionHistoryEntry{true, sequence, motion};
  ++length_;
}

// Compacts in place, preserving order, and blanks the freed slots. The acknowledged entry itself
// goes too.
void LocalShipPredictionReconciler::discard_acknowledged(std::uint64_t ack) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length_; ++i) {
    if (history_[i].sequence > ack) history_[kept++] = history_[i];
  }
  for (std::size_t i = kept; i < length_; ++i) history_[i] = PredictionHistoryEntry{};
  length_ = static_cast<std::uint8_t>(kept);
}

// Compares the authority with the motion recorded for the same input, not with the current one, so
// inputs still in flight do not count as error. The result carries the authority and whether to
// snap to it; a smaller error is left in pending_ for consume_correction.
ReconciliationResult LocalShipPredictionReconciler::reconcile(std::uint64_t ack,
                                                              const PredictedShipMotion& authority) {
  counters_.reconciliations = veva_varu::saturating_add<std::uint64_t>(counters_.reconciliations, 1);
  const PredictionHistoryEntry* found = nullptr;
  for (std::size_t i = 0; i < length_; ++i) {
    if (history_[i].sequence == ack) found = &history_[i];
  }
  if (found == nullptr) {
    discard_acknowledged(ack);
    // From the baseline on, a missing entry means nothing to compare with, so the result is a
    // snap. An acknowledgement older than the baseline, or one before anything was recorded, is
    // counted as a comparison without correction and leaves pending_ as it was.
    if (baseline_ && ack >= *baseline_) {
      pending_ = PredictedShipMotion{};
      counters_.snaps_unrecorded_input = veva_varu::saturating_add<std::uint64_t>(counters_.snaps_unrecorded_input, 1);
      return {authority, true};
    }
    counters_.comparisons = veva_varu::saturating_add<std::uint64_t>(counters_.comparisons, 1);
    counters_.reconciliations_without_correction =
        veva_varu::saturating_add<std::uint64_t>(counters_.reconciliations_without_correction, 1);
    return {authority, false};
  }
  // Copied first, because found points into the history that the discard compacts and overwrites.
  const PredictedShipMotion predicted = found->motion;
  discard_acknowledged(ack);

  const float dx = authority.position[0] - predicted.position[0];
  const float dy = authority.position[1] - predicted.position[1];
  const float dz = authority.position[2] - predicted.position[2];
  const float position_error = length3(dx, dy, dz);
  const float horizontal_error = std::sqrt(dx * dx + dz * dz);
  const float vertical_error = std::fabs(dy);
  // Wrapped so the error takes the short way round: authority -179 against predicted 179 gives 2,
  // not -358.
  const float dh = wrap_degrees(authority.heading - predicted.heading);
  const float dvx = authority.velocity[0] - predicted.velocity[0];
  const float dvy = authority.velocity[1] - predicted.velocity[1];
  const float dvz = authority.velocity[2] - predicted.velocity[2];
  const float velocity_error = length3(dvx, dvy, dvz);

  counters_.comparisons = veva_varu::saturating_add<std::uint64_t>(counters_.comparisons, 1);
  // The order fixes which slot of maxima and sums each error uses. An error of 0.126 is added as
  // 13. This runs before the snap test, so large errors that end in a snap are included.
  const std::array<float, 5> measured{position_error, horizontal_error, vertical_error, std::fabs(dh),
                                      velocity_error};
  for (std::size_t i = 0; i < measured.size(); ++i) {
    const std::uint64_t value = hundredths(measured[i]);
    errors_.maxima[i] = std::max(errors_.maxima[i], value);
    errors_.sums[i] = veva_varu::saturating_add(errors_.sums[i], value);
  }

  // Reaching either limit exactly already snaps. Any smoothing under way is dropped, since the
  // jump to the authority makes it obsolete.
  if (position_error >= tuning_.snap_position_error || std::fabs(dh) >= tuning_.snap_heading_error) {
    pending_ = PredictedShipMotion{};
    counters_.snaps_large_error = veva_varu::saturating_add<std::uint64_t>(counters_.snaps_large_error, 1);
    return {authority, true};
  }
  PredictedShipMotion correction;
  // Each part has its own dead zone, so a heading can be corrected while the position is left
  // alone. An error equal to its dead zone is corrected.
  if (!(position_error < tuning_.position_dead_zone)) correction.position = {dx, dy, dz};
  if (!(std::fabs(dh) < tuning_.heading_dead_zone)) correction.heading = dh;
  if (!(velocity_error < tuning_.velocity_dead_zone)) correction.velocity = {dvx, dvy, dvz};
  // Replaces what was left of the previous correction instead of adding to it.
  pending_ = correction;
  if (correction == PredictedShipMotion{}) {
    counters_.reconciliations_without_correction =
        veva_varu::saturating_add<std::uint64_t>(counters_.reconciliations_without_correction, 1);
  } else {
    counters_.corrections_scheduled = veva_varu::saturating_add<std::uint64_t>(counters_.corrections_scheduled, 1);
  }
  return {authority, false};
}

// Hands out an exponentially decaying share of the pending correction and subtracts it, so the
// parts taken add up to the whole. With correction_tau 0.1 and dt 0.1 the share is about 0.63; two
// frames of 0.05 take the same total.
PredictedShipMotion LocalShipPredictionReconciler::consume_correction(float dt) {
  // The decay alone would approach zero without arriving, so a negligible remainder is discarded,
  // not applied.
  if (negligible(pending_)) {
    pending_ = PredictedShipMotion{};
    return {};
  }
  // A zero, negative or NaN frame time takes nothing, and a long frame counts as at most
  // kMaxCorrectionFrame.
  const float d = dt > 0.0f ? std::min(dt, kMaxCorrectionFrame) : 0.0f;
  const float share =
      f64_to_f32(1.0 - std::exp(-static_cast<double>(d) / static_cast<double>(tuning_.correction_tau)));
  PredictedShipMotion taken;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    taken.position[axis] = share * pending_.position[axis];
    taken.velocity[axis] = share * pending_.velocity[axis];
    pending_.position[axis] -= taken.position[axis];
    pending_.velocity[axis] -= taken.velocity[axis];
  }
  taken.heading = share * pending_.heading;
  pending_.heading -= taken.heading;
  return taken;
}

// Only the tuning survives; history, baseline, pending correction and statistics start anew. The
// sequence marks of LocalOwnerMotionReconciliation lie outside this object and are not touched.
void LocalShipPredictionReconciler::reset() { *this = LocalShipPredictionReconciler(tuning_); }

// Shifts the recorded motions by an offset, so that a later reconcile measures against predictions
// that include it. Headings may leave the -180 to 180 range here; reconcile wraps the difference.
void LocalShipPredictionReconciler::rebase(const PredictedShipMotion& offset) {
  for (std::size_t i = 0; i < length_; ++i) {
    PredictedShipMotion& m = history_[i].motion;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      m.position[axis] += offset.position[axis];
      m.velocity[axis] += offset.velocity[axis];
    }
    m.heading += offset.heading;
  }
}

// The motion at the start of a new input is the outcome of the previous one, so it is recorded
// under the previous sequence: begin_input(5, A) then begin_input(6, B) stores B for 5. Sequence 0
// means no input has begun.
void LocalOwnerMotionReconciliation::begin_input(std::uint64_t sequence, const PredictedShipMotion& motion) {
  if (sequence <= last_begun_input) return;
  if (last_begun_input != 0) reconciler.record(last_begun_input, without_vertical(motion));
  last_begun_input = sequence;
}

std::optional<ReconciliationResult> LocalOwnerMotionReconciliation::reconcile_authority(
    std::uint64_t ack, const PredictedShipMotion& motion) {
  // Repeated or late acknowledgements are ignored.
  if (ack <= last_reconciled_ack) return std::nullopt;
  if (reconciler.baseline()) {
    const auto history = reconciler.history();
    // The outcome of the acknowledged input is not recorded yet, and reconciling now would force a
    // snap. Returning before last_reconciled_ack moves lets the same acknowledgement be tried
    // again: 6 waits until input 7 begins.
    if (history.empty() || ack > history.back().sequence) return std::nullopt;
  }
  last_reconciled_ack = ack;
  // The authority in the result has its height and vertical speed zeroed as well, so a caller
  // cannot take them from it.
  return reconciler.reconcile(ack, without_vertical(motion));
}

// The result lies from -180 to 180 with both ends possible: 540 gives 180 and -540 gives -180. NaN
// or infinity gives NaN.
float wrap_degrees(float value) {
  float r = std::fmod(value, 360.0f);
  if (r > 180.0f) {
    r -= 360.0f;
  } else if (r < -180.0f) {
    r += 360.0f;
  }
  return r;
}

std::uint32_t FixedStepAccumulator::advance(float frame_time) {
  const float added = std::isfinite(frame_time) ? std::clamp(frame_time, 0.0f, kMaxAccumulated) : 0.0f;
  // Time beyond the cap is dropped, which bounds the steps one long frame can cause.
  accumulated_ = std::min(accumulated_ + added, kMaxAccumulated);
  constexpr float kSlack = 1.0f / 8388608.0f;  // 2^-23
  std::uint32_t steps = 0;
  // The slack lets a sum that rounding left just short of a step still count as one; the remainder
  // may then be very slightly negative and is made up by the next frame.
  while (accumulated_ + kSlack >= kStep) {
    accumulated_ -= kStep;
    ++steps;
  }
  return steps;
}

// Holds the predicted heading within kMaxHeadingDivergence of the authority. Were the limit 30,
// predicted 50 against authority 10 would give heading 40 and change -10. The limited heading is
// not wrapped, so it can pass 180.
std::optional<HeadingLimit> limit_heading_divergence(float predicted, float authority) {
  if (!std::isfinite(predicted) || !std::isfinite(authority)) return std::nullopt;
  const float d = wrap_degrees(predicted - authority);
  if (std::fabs(d) <= kMaxHeadingDivergence) return HeadingLimit{predicted, 0.0f, false};
  const float clamped = std::clamp(d, -kMaxHeadingDivergence, kMaxHeadingDivergence);
  const float heading = authority + clamped;
  const float change = clamped - d;
  // Two finite headings can still differ by more than a float holds; the wrapped difference is
  // then NaN and ends here.
  if (!std::isfinite(heading) || !std::isfinite(change)) return std::nullopt;
  return HeadingLimit{heading, change, true};
}

// True while acknowledgements advance, or have stood still no longer than kStallLimit; false
// without one. Any different value counts as an advance, even a lower one.
bool AcknowledgementWatch::observe(std::optional<std::uint64_t> acknowledgement, float frame_time) {
  const float dt = std::isfinite(frame_time) && frame_time > 0.0f ? frame_time : 0.0f;
  if (!acknowledgement) {
    if (tracking_) {
      // The first call without an acknowledgement only restarts the timer; later ones add their
      // time. The next acknowledgement then counts as new even if its value is the old one.
      tracking_ = false;
      stall_timer_ = 0.0f;
    } else {
      stall_timer_ = std::min(stall_timer_ + dt, kMaxTimer);
    }
    return false;
  }
  if (tracking_ && *acknowledgement == tracked_) {
    stall_timer_ = std::min(stall_timer_ + dt, kMaxTimer);
    return !(stall_timer_ > kStallLimit);
  }
  tracking_ = true;
  tracked_ = *acknowledgement;
  stall_timer_ = 0.0f;
  return true;
}

CarriedLaunch carry_launch_between_poses(const std::array<float, 3>& launch_point,
                                         const std::array<float, 3>& direction,
                                         const std::array<float, 3>& authority_position,
                                         const std::array<float, 4>& authority_rotation_xyzw,
                                         const std::array<float, 3>& presented_position,
                                         const std::array<float, 4>& presented_rotation_xyzw) {
  // Expresses the launch in the authority pose's own frame, then places it in the presented pose.
  // Both rotations must be unit quaternions. Without rotation, a point at x = 12 on a ship at 10
  // presented at 11 lands at 13.
  const Quat inverse = conjugate(authority_rotation_xyzw);
  const Vec local = rotate(inverse, {launch_point[0] - authority_position[0], launch_point[1] - authority_position[1],
                                     launch_point[2] - authority_position[2]});
  const Vec turned = rotate(presented_rotation_xyzw, local);
  CarriedLaunch carried;
  for (std::size_t axis = 0; axis < 3; ++axis) carried.point[axis] = turned[axis] + presented_position[axis];
  // A direction is only turned, never shifted by the positions.
  carried.direction = rotate(presented_rotation_xyzw, rotate(inverse, direction));
  return carried;
}

}  // namespace qorv_client_network::prediction
