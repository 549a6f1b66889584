#pragma once
// The owner's side of the presentation relay: the projectile effects the
// relay queues for the world presentation, and the local prediction of the
// owner's heading laid over the interpolated world.
//
// Remote ships are drawn a little in the past, between authority frames.
// The owner's own ship would then turn late against the pilot's input, so
// its heading is predicted: the pilot's controls step the flight model at the
// fixed tick, the authority's acknowledged checkpoints reconcile the
// prediction, and the predicted heading never strays more than 45 degrees
// from the authority's. Launches of the owner's weapons are carried from the
// pose the authority had at the launch tick to the pose the ship is drawn in
// now, so a shot leaves the weapon where the pilot sees it. Main thread only.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "qorv_client/presentation/replicated_event_presentation.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_client_network/prediction.h"
#include "qorv_protocol/control_state.h"
#include "qorv_protocol/replicated_projectile.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_simulation/ship_flight.h"

namespace qorv_game_product::relay {

// One projectile fact as the world presentation draws it. Kinds: 0 plasma
// launch, 1 rocket launch, 2 flare launch, 3 hit, 4 terminal fact, 5 rocket
// detonation.
struct QueuedPresentationEffect {
  std::uint32_t kind = 0;
  std::uint32_t sequence_low = 0;  // the fact's stream sequence, low 32 bits (launches, detonations)
  std::uint64_t event_sequence = 0;  // the whole stream sequence (launches, detonations)
  // Detonation: the impact velocity (x, y, z) and the blast strength.
  std::array<float, 4> blast{};
  std::uint64_t tick = 0;           // the authority tick of a launch
  std::int32_t slot = 0;            // the projectile's identifier
  std::array<float, 3> position{};  // the launch point, or where the fact happened; metres
  std::array<float, 3> direction{};  // the projectile's velocity ((0, 0, 1) for a launch of no live one)
  float pitch = 1.0f;                // plasma launch sound pitch
  std::optional<std::uint8_t> owner;  // the launching player, when the live projectile names one
  qorv_protocol::ReplicatedProjectileKind projectile_kind = qorv_protocol::ReplicatedProjectileKind::Plasma;
  std::uint16_t charge = 0;  // permille
  // Hit: what was struck (0 a ship, 1 a relay shield) and its identifier.
  std::uint8_t target_kind = 0;
  std::uint16_t target = 0;
  bool emp = false;
  // The launch was carried to the owner's presented pose once (or found
  // nothing to carry); it is not considered again.
  bool rebased = false;

  bool is_launch() const { return kind <= 2; }
  bool operator==(const QueuedPresentationEffect&) const = default;
};

// The queued record of a presentation effect; none for an empty effect.
std::optional<QueuedPresentationEffect> queued_effect(
    const qorv_client::presentation::replicated_event_presentation::ProjectilePresentationEffect& effect);

// At most `capacity` effects, the oldest dropped first.
class PresentationEffectQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  void push(const QueuedPresentationEffect& effect);
  void clear() { effects_.clear(); }
  std::size_t size() const { return effects_.size(); }
  bool empty() const { return effects_.empty(); }
  const std::deque<QueuedPresentationEffect>& effects() const { return effects_; }
  std::deque<QueuedPresentationEffect>& effects() { return effects_; }
  // Hands every queued effect over, oldest first, leaving the queue empty.
  std::deque<QueuedPresentationEffect> drain();

 private:
  std::deque<QueuedPresentationEffect> effects_;
};

// What the application hands the relay each frame before it samples: its
// current controls, and the number of the client network's newest local
// input frame (0: none new this frame).
struct LocalControlRecord {
  std::optional<qorv_protocol::ControlState> control;
  std::uint64_t input_frame = 0;
  bool operator==(const LocalControlRecord&) const = default;
};

// The first acknowledgement of the owner's inputs since the prediction
// started, for the owner-presentation line.
struct OwnerAcknowledgementNotice {
  std::uint8_t player = 0;
  std::uint64_t tick = 0;
  bool operator==(const OwnerAcknowledgementNotice&) const = default;
};

// The reconciler's thresholds the client predicts with.
inline constexpr qorv_client_network::prediction::PredictionTuning kOwnerPredictionTuning{
    .snap_position_error = 40.0f,
    .snap_heading_error = 55.0f,
    .correction_tau = 0.16f,
    .position_dead_zone = 0.2f,
    .heading_dead_zone = 0.25f,
    .velocity_dead_zone = 0.5f,
};

class OwnerPrediction {
 public:
  // One frame with the map admitted: the prediction follows `assigned`,
  // notes the owner's first acknowledgement, steps the flight model with the
  // local controls and lays the predicted heading over `presented` (the
  // interpolated world of this frame, none before playout started).
  // `authority` is the newest authority world frame held.
  void advance(std::optional<std::uint8_t> assigned, const qorv_protocol::WorldFrame* authority,
               qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* presented, float delta);

  // The prediction itself back to its start: reconciliation, flight state,
  // accumulator, acknowledgement watch, first input frame.
  void reset_state();
  // Everything: also the owner, the acknowledgement notice and the local
  // control record.
  void reset();

  void set_local_control(const LocalControlRecord& record) { local_control_ = record; }
  // The notice left for the owner-presentation line, taken out.
  std::optional<OwnerAcknowledgementNotice> take_notice() { return std::exchange(pending_notice_, std::nullopt); }

  bool active() const { return active_; }
  std::uint8_t owner() const { return owner_; }
  const std::optional<qorv_simulation::ShipFlightState>& flight() const { return flight_; }
  const qorv_client_network::prediction::LocalOwnerMotionReconciliation& reconciliation() const {
    return reconciliation_;
  }
  const qorv_client_network::prediction::FixedStepAccumulator& accumulator() const { return accumulator_; }
  const qorv_client_network::prediction::AcknowledgementWatch& watch() const { return watch_; }
  std::uint64_t first_input_frame() const { return first_input_frame_; }
  const LocalControlRecord& local_control() const { return local_control_; }
  const std::optional<OwnerAcknowledgementNotice>& pending_notice() const { return pending_notice_; }
  bool notice_given() const { return notice_given_; }
  // Fixed steps the flight model ran in the last frame.
  std::uint32_t last_steps() const { return last_steps_; }

 private:
  // Drops the predicted state until the authority acknowledges again; the
  // acknowledgement watch keeps watching.
  void stop();
  void note_acknowledgement(const qorv_protocol::ReplicatedShip& ship);
  void predict(const qorv_protocol::ReplicatedShip& ship,
               qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* presented, float delta,
               std::uint64_t input_frame);
  // Shifts the predicted heading by `change` degrees and the retained
  // history with it.
  void rebase_heading(float change);

  qorv_client_network::prediction::LocalOwnerMotionReconciliation reconciliation_{
      qorv_client_network::prediction::LocalShipPredictionReconciler{kOwnerPredictionTuning}};
  std::optional<qorv_simulation::ShipFlightState> flight_;
  qorv_client_network::prediction::FixedStepAccumulator accumulator_;
  qorv_client_network::prediction::AcknowledgementWatch watch_;
  std::uint64_t first_input_frame_ = 0;
  bool active_ = false;
  std::uint8_t owner_ = 0;
  std::uint64_t highest_acknowledgement_ = 0;
  std::optional<OwnerAcknowledgementNotice> pending_notice_;
  bool notice_given_ = false;
  LocalControlRecord local_control_;
  std::uint32_t last_steps_ = 0;
};

// The owner's ship among at most 24 of an authority frame.
const qorv_protocol::ReplicatedShip* find_ship(const qorv_protocol::WorldFrame& frame, std::uint8_t player);

}  // namespace qorv_game_product::relay
