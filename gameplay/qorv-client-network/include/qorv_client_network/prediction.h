#pragma once
// Local prediction of the owner's ship and its reconciliation with the
// authority. The client records what it predicted after each of its inputs;
// when a world frame acknowledges an input, the authority's motion at that
// input is compared with the prediction. Small differences become a pending
// correction blended into the presented ship over a few frames, large ones
// make the caller snap to the authority. The relay also uses the fixed-step
// accumulator, the heading divergence limit, the acknowledgement watch and
// the launch carry below. Fixed storage, no allocation, no host access.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qorv_protocol {
struct ShipMotion;
}

namespace qorv_client_network::prediction {

// A ship's motion in world units; y is the vertical axis. The heading is in
// degrees about the vertical axis.
struct PredictedShipMotion {
  std::array<float, 3> position{};
  float heading = 0.0f;
  std::array<float, 3> velocity{};  // world units per second

  // From a replicated ship's quantised values: position and velocity in
  // hundredths (the velocity in the ship's own frame), rotation x, y, z, w
  // scaled by 32767. A rotation too short or not finite gives heading 0.
  static PredictedShipMotion from_quantized(const std::array<std::int32_t, 3>& position,
                                            const std::array<std::int32_t, 4>& rotation_xyzw,
                                            const std::array<std::int32_t, 3>& velocity);
  // The same from a replicated motion, whose rotation travels w, x, y, z.
  static PredictedShipMotion from_quantized(const qorv_protocol::ShipMotion& motion);

  bool operator==(const PredictedShipMotion&) const = default;
};

// The reconciler's thresholds; the defaults are the client's.
struct PredictionTuning {
  float snap_position_error = 40.0f;
  float snap_heading_error = 55.0f;  // degrees
  float correction_tau = 0.16f;      // seconds
  float position_dead_zone = 0.2f;
  float heading_dead_zone = 0.25f;  // degrees
  float velocity_dead_zone = 0.5f;
  bool operator==(const PredictionTuning&) const = default;
};

struct PredictionHistoryEntry {
  bool occupied = false;
  std::uint64_t sequence = 0;
  PredictedShipMotion motion;
};

struct PredictionCounters {
  std::uint64_t reconciliations = 0;
  std::uint64_t comparisons = 0;
  std::uint64_t snaps_unrecorded_input = 0;
  std::uint64_t snaps_large_error = 0;
  std::uint64_t corrections_scheduled = 0;
  std::uint64_t reconciliations_without_correction = 0;
  bool operator==(const PredictionCounters&) const = default;
};

// Errors in hundredths (of a world unit, degree, or world unit per second),
// in the order position, horizontal position, vertical position, heading,
// velocity.
struct PredictionErrorStats {
  std::array<std::uint64_t, 5> maxima{};
  std::array<std::uint64_t, 5> sums{};
  bool operator==(const PredictionErrorStats&) const = default;
};

// What a reconciliation hands back: the authority's motion and whether the
// caller must snap to it.
struct ReconciliationResult {
  PredictedShipMotion authority;
  bool snap = false;
};

class LocalShipPredictionReconciler {
 public:
  static constexpr std::size_t kHistoryCapacity = 96;

  explicit LocalShipPredictionReconciler(const PredictionTuning& tuning = {}) : tuning_(tuning) {}

  // Keeps the motion predicted after input `sequence`, in sequence order; a
  // repeated sequence overwrites. With a full history the oldest entry
  // gives way, unless the sequence is older than all of them (then the
  // motion is dropped).
  void record(std::uint64_t sequence, const PredictedShipMotion& motion);
  // Compares the authority's motion with the prediction for input `ack`.
  ReconciliationResult reconcile(std::uint64_t ack, const PredictedShipMotion& authority);
  // Forgets every entry at or below `ack`.
  void discard_acknowledged(std::uint64_t ack);
  // The part of the pending correction to apply after a frame of `dt`
  // seconds (deltas laid out like a motion); the rest stays pending.
  PredictedShipMotion consume_correction(float dt);
  // Forgets history, baseline, counters and the pending correction; the
  // tuning stays.
  void reset();
  // Adds `offset` to every retained prediction.
  void rebase(const PredictedShipMotion& offset);

  std::size_t length() const { return length_; }
  std::span<const PredictionHistoryEntry> history() const { return {history_.data(), length_}; }
  std::optional<std::uint64_t> baseline() const { return baseline_; }
  const PredictionCounters& counters() const { return counters_; }
  const PredictionErrorStats& errors() const { return errors_; }
  const PredictionTuning& tuning() const { return tuning_; }
  void set_tuning(const PredictionTuning& tuning) { tuning_ = tuning; }
  const PredictedShipMotion& pending_correction() const { return pending_; }

 private:
  std::array<PredictionHistoryEntry, kHistoryCapacity> history_{};
  std::optional<std::uint64_t> baseline_;
  PredictionCounters counters_;
  PredictionErrorStats errors_;
  PredictionTuning tuning_;
  PredictedShipMotion pending_;
  std::uint8_t length_ = 0;
};

// The reconciler with the input and acknowledgement sequences that drive it.
struct LocalOwnerMotionReconciliation {
  LocalShipPredictionReconciler reconciler;
  std::uint64_t last_begun_input = 0;  // 0: none yet
  std::uint64_t last_reconciled_ack = 0;

  // A new local input starts with `motion` predicted at that moment, which is
  // the outcome of the previous input: it is recorded under that input
  // (vertical position and velocity cleared). Older or repeated sequences
  // and the very first input record nothing.
  void begin_input(std::uint64_t sequence, const PredictedShipMotion& motion);
  // Reconciles a newer acknowledgement against the recorded history; none
  // when it is not newer than the last one, or acknowledges an input not
  // recorded yet.
  std::optional<ReconciliationResult> reconcile_authority(std::uint64_t ack, const PredictedShipMotion& motion);
  void rebase_retained_history(const PredictedShipMotion& offset) { reconciler.rebase(offset); }
};

// `value` degrees wrapped into [-180, 180]: the remainder of 360 (sign of the
// dividend), then moved by one turn when outside.
float wrap_degrees(float value);

// Fixed 1/60 s steps out of variable frames. A frame adds at most 0.1 s and
// the accumulator itself holds at most 0.1 s, so one frame runs at most six
// steps however long it was.
class FixedStepAccumulator {
 public:
  static constexpr float kStep = 0.016666668f;
  static constexpr float kMaxAccumulated = 0.1f;

  // Adds the frame and returns how many fixed steps to run now. A frame time
  // that is not finite adds nothing.
  std::uint32_t advance(float frame_time);
  float accumulated() const { return accumulated_; }
  void reset() { accumulated_ = 0.0f; }

 private:
  float accumulated_ = 0.0f;
};

// A predicted heading kept within 45 degrees of the authority's.
struct HeadingLimit {
  float heading = 0.0f;  // the heading to present
  float change = 0.0f;   // what was added to the prediction (0 when within the limit)
  bool limited = false;  // the prediction was pulled back (the caller clears its velocities)
};

inline constexpr float kMaxHeadingDivergence = 45.0f;

// Pulls `predicted` back to 45 degrees from `authority`, on the side it was
// on, when it strays further; none when either heading or the result is not
// finite.
std::optional<HeadingLimit> limit_heading_divergence(float predicted, float authority);

// Watches the owner's acknowledgement: prediction continues only while the
// authority keeps acknowledging inputs. An acknowledgement that stays the
// same for more than 0.3 s stops prediction until a newer one arrives.
class AcknowledgementWatch {
 public:
  static constexpr float kStallLimit = 0.3f;
  static constexpr float kMaxTimer = 1.0f;

  // Returns whether prediction may run this frame.
  bool observe(std::optional<std::uint64_t> acknowledgement, float frame_time);
  void reset() { *this = AcknowledgementWatch{}; }

  bool tracking() const { return tracking_; }
  std::uint64_t tracked() const { return tracked_; }
  float stall_timer() const { return stall_timer_; }

 private:
  bool tracking_ = false;
  std::uint64_t tracked_ = 0;
  float stall_timer_ = 0.0f;
};

// A launch point and direction carried from the pose the authority had at
// the launch tick to the pose the ship is drawn at now: l = Q⁻¹(L − P),
// L' = Q'l + P', and the direction turned from Q to Q'. Rotations are
// stored x, y, z, w and taken as unit quaternions.
struct CarriedLaunch {
  std::array<float, 3> point{};
  std::array<float, 3> direction{};
};

CarriedLaunch carry_launch_between_poses(const std::array<float, 3>& launch_point,
                                         const std::array<float, 3>& direction,
                                         const std::array<float, 3>& authority_position,
                                         const std::array<float, 4>& authority_rotation_xyzw,
                                         const std::array<float, 3>& presented_position,
                                         const std::array<float, 4>& presented_rotation_xyzw);

}  // namespace qorv_client_network::prediction
