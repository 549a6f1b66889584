/*
 * Turns projectile effects into flat queue records, and predicts the heading of the assigned
 * player's ship between authority frames. Each advance settles whose ship is predicted, notes
 * acknowledgements, then lets predict step a local flight state and write its heading into the
 * presented frame. The flight state and the reconciliation history must move together, so
 * corrections go through rebase_heading. Prediction waits for a first positive acknowledgement and
 * a non-zero input frame, and is dropped when the authority frame or the assignment goes away.
 */
#include "qorv_game_product/relay/relay_prediction.h"

#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

namespace qorv_game_product::relay {

namespace {

namespace rep = qorv_client::presentation::replicated_event_presentation;
namespace prediction = qorv_client_network::prediction;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

QueuedPresentationEffect launch_record(std::uint32_t kind, const rep::LaunchEffectFields& launch) {
  QueuedPresentationEffect queued;
  queued.kind = kind;
  // Only the low 32 bits stay here; the whole sequence is kept in event_sequence.
  queued.sequence_low = static_cast<std::uint32_t>(launch.event_sequence);
  queued.event_sequence = launch.event_sequence;
  // A negative tick is raised to 0 before the cast, since -1 would otherwise become the largest
  // unsigned value.
  queued.tick = static_cast<std::uint64_t>(std::max<std::int64_t>(launch.tick, 0));
  queued.slot = launch.identifier;
  queued.position = launch.position;
  queued.direction = launch.velocity;
  queued.owner = launch.owner;
  queued.projectile_kind = launch.kind;
  queued.charge = launch.charge;
  return queued;
}

// Only the heading is predicted: the motions handed to the reconciliation
// carry it alone.
prediction::PredictedShipMotion heading_only(float heading) {
  prediction::PredictedShipMotion motion;
  motion.heading = heading;
  return motion;
}

// Without a control state the axes are neutral, so the ship still steps but is given no input.
qorv_simulation::ShipFlightAxes flight_axes(const std::optional<qorv_protocol::ControlState>& control) {
  if (!control) return {};
  const auto axis = [](qorv_simulation::ControlAxis value) {
    const auto v = static_cast<std::int8_t>(value);
    // A value outside -1 to 1 is read as no input, not clamped to the nearest end: 2 gives 0, not
    // 1.
    return static_cast<std::int8_t>(v < -1 || v > 1 ? 0 : v);
  };
  return qorv_simulation::ShipFlightAxes{.boost = control->flight.boost,
                                         .forward = axis(control->flight.forward),
                                         .strafe = axis(control->flight.strafe),
                                         .yaw = axis(control->flight.yaw)};
}

void clear_planar_velocities(qorv_simulation::ShipFlightState& flight) {
  flight.local_forward_velocity = 0.0f;
  flight.local_lateral_velocity = 0.0f;
}

}  // namespace

// Flattens the variant into one record whose kind, 0 to 5, tells the reader which fields were
// filled; the others keep their defaults. The last branch takes whatever alternative the earlier
// ones did not name, so a new effect type needs its own branch or must have the fields read there.
std::optional<QueuedPresentationEffect> queued_effect(const rep::ProjectilePresentationEffect& effect) {
  return std::visit(
      [](const auto& e) -> std::optional<QueuedPresentationEffect> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, rep::PlasmaLaunchEffect>) {
          auto queued = launch_record(0, e.launch);
          queued.pitch = e.pitch;
          return queued;
        } else if constexpr (std::is_same_v<E, rep::RocketLaunchEffect>) {
          return launch_record(1, e.launch);
        } else if constexpr (std::is_same_v<E, rep::FlareLaunchEffect>) {
          return launch_record(2, e.launch);
        } else if constexpr (std::is_same_v<E, rep::HitEffect>) {
          QueuedPresentationEffect queued;
          queued.kind = 3;
          queued.position = e.position;
          queued.charge = e.charge;
          queued.target_kind = e.target.kind;
          queued.target = e.target.identifier;
          return queued;
        } else if constexpr (std::is_same_v<E, rep::TerminalEffect>) {
          QueuedPresentationEffect queued;
          queued.kind = 4;
          queued.position = e.position;
          queued.direction = e.velocity;
          queued.charge = e.charge;
          return queued;
        } else {
          QueuedPresentationEffect queued;
          queued.kind = 5;
          queued.sequence_low = e.sequence_low;
          queued.event_sequence = e.event_sequence;
          queued.slot = e.identifier;
          queued.position = e.position;
          queued.direction = e.velocity;
          // The first three entries are the impact velocity and the fourth is the strength.
          queued.blast = {e.impact_velocity[0], e.impact_velocity[1], e.impact_velocity[2], e.strength};
          queued.emp = e.emp;
          return queued;
        }
      },
      effect);
}

void PresentationEffectQueue::push(const QueuedPresentationEffect& effect) {
  // A full queue loses its oldest effect to make room, so the newest ones survive when nobody
  // drains it.
  if (effects_.size() >= kCapacity) effects_.pop_front();
  effects_.push_back(effect);
}

// The exchange leaves an empty queue behind, so each effect is handed out once.
std::deque<QueuedPresentationEffect> PresentationEffectQueue::drain() { return std::exchange(effects_, {}); }

const qorv_protocol::ReplicatedShip* find_ship(const qorv_protocol::WorldFrame& frame, std::uint8_t player) {
  for (const auto& ship : frame.ships()) {
    if (ship.player_id == player) return &ship;
  }
  return nullptr;
}

// Drops the flight and its history but keeps the owner, the watch and the acknowledgement state,
// so a later input frame can start a new flight. Clearing first_input_frame_ makes that flight
// wait for an acknowledgement of its own inputs.
void OwnerPrediction::stop() {
  reconciliation_ = prediction::LocalOwnerMotionReconciliation{
      prediction::LocalShipPredictionReconciler{kOwnerPredictionTuning}};
  flight_.reset();
  accumulator_.reset();
  first_input_frame_ = 0;
}

void OwnerPrediction::reset_state() {
  stop();
  watch_.reset();
  last_steps_ = 0;
}

void OwnerPrediction::reset() {
  reset_state();
  active_ = false;
  owner_ = 0;
  highest_acknowledgement_ = 0;
  pending_notice_.reset();
  notice_given_ = false;
  local_control_ = {};
}

// Moves the flight and the retained history by the same amount. If only the flight moved, later
// checkpoints would be compared with headings from before the change. The caller must have a
// flight.
void OwnerPrediction::rebase_heading(float change) {
  flight_->yaw_degrees += change;
  reconciliation_.rebase_retained_history(heading_only(change));
}

void OwnerPrediction::note_acknowledgement(const qorv_protocol::ReplicatedShip& ship) {
  if (!ship.owner_acknowledgement || *ship.owner_acknowledgement <= 0) return;
  const auto ack = static_cast<std::uint64_t>(*ship.owner_acknowledgement);
  // The mark only rises: after 5, a late 3 or a repeated 5 changes nothing.
  if (ack <= highest_acknowledgement_) return;
  highest_acknowledgement_ = ack;
  // The notice is made once, for the first positive acknowledgement, and later ones only raise the
  // mark.
  if (notice_given_) return;
  pending_notice_ = OwnerAcknowledgementNotice{owner_, ack};
  notice_given_ = true;
}

void OwnerPrediction::advance(std::optional<std::uint8_t> assigned, const qorv_protocol::WorldFrame* authority,
                              InterpolatedWorldFrame* presented, float delta) {
  last_steps_ = 0;
  // The prediction belongs to the assigned player.
  if (!(active_ && assigned && owner_ == *assigned)) {
    if (!active_ && !assigned) return;
    // A first assignment, a change of player or the loss of one all come here, so no heading
    // predicted for one ship carries over to another.
    reset_state();
    active_ = assigned.has_value();
    owner_ = assigned.value_or(0);
  }

  const qorv_protocol::ReplicatedShip* ship = nullptr;
  if (active_ && authority != nullptr) ship = find_ship(*authority, owner_);
  if (ship != nullptr) note_acknowledgement(*ship);

  std::uint64_t input_frame = 0;
  // Taking the input frame leaves 0 behind, so one input is begun only once. With no presented
  // frame it stays pending for a later call.
  if (presented != nullptr) input_frame = std::exchange(local_control_.input_frame, 0);
  if (!active_ || authority == nullptr) {
    reset_state();
    return;
  }
  // Nothing is predicted before an acknowledgement has shown that inputs reach the authority, nor
  // while the owner's ship is missing from the frame.
  if (!notice_given_ || ship == nullptr) return;
  predict(*ship, presented, delta, input_frame);
}

// The order matters: the new input is recorded, the checkpoint compared, the correction applied,
// the flight stepped, and last the heading is limited and presented. Early returns leave the
// presented heading as it was, except for a frame without time, which still shows the current
// prediction.
void OwnerPrediction::predict(const qorv_protocol::ReplicatedShip& ship, InterpolatedWorldFrame* presented,
                              float delta, std::uint64_t input_frame) {
  const auto present_heading = [&] {
    if (presented != nullptr) presented->apply_owner_heading(owner_, flight_->yaw_degrees);
  };
  // A frame that took no time steps nothing, but the heading stays predicted.
  if (!(std::isfinite(delta) && delta > 0.0f)) {
    if (flight_) present_heading();
    return;
  }

  // Prediction runs only while the authority keeps acknowledging inputs.
  std::optional<std::uint64_t> acknowledgement;
  if (ship.owner_acknowledgement) acknowledgement = static_cast<std::uint64_t>(*ship.owner_acknowledgement);
  if (!watch_.observe(acknowledgement, delta)) {
    stop();
    return;
  }
  // A flight starts only on a new input frame; once started it goes on through frames without one.
  if (!flight_ && input_frame == 0) return;

  const auto authority = prediction::PredictedShipMotion::from_quantized(ship.motion);
  if (!std::isfinite(authority.heading)) return;
  if (!flight_) {
    flight_ = qorv_simulation::ShipFlightState{};
    // Starting from the authority's heading avoids a jump on the first predicted frame.
    flight_->yaw_degrees = authority.heading;
  }

  if (input_frame != 0) {
    if (first_input_frame_ == 0) first_input_frame_ = input_frame;
    // The heading is recorded before this frame's steps, as the state the input started from.
    reconciliation_.begin_input(input_frame, heading_only(flight_->yaw_degrees));
  }

  const std::uint64_t ack = acknowledgement.value_or(0);
  // Acknowledgements from before this flight's first input say nothing about its history. With a
  // first input of 40, an acknowledgement of 39 is skipped and 40 is compared.
  if (ack > 0 && first_input_frame_ != 0 && first_input_frame_ <= ack && ship.owner_checkpoint) {
    const auto checkpoint = prediction::PredictedShipMotion::from_quantized(*ship.owner_checkpoint);
    const auto result = reconciliation_.reconcile_authority(ack, heading_only(checkpoint.heading));
    // On a snap the flight takes the checkpoint heading outright, and its planar velocities are
    // cleared so that old motion does not carry on from there.
    if (result && result->snap) {
      if (!std::isfinite(checkpoint.heading)) return;
      flight_->yaw_degrees = checkpoint.heading;
      clear_planar_velocities(*flight_);
    }
  }

  const auto correction = reconciliation_.reconciler.consume_correction(delta);
  if (std::isfinite(correction.heading)) rebase_heading(correction.heading);

  const auto axes = flight_axes(local_control_.control);
  const std::uint32_t energy_milli = static_cast<std::uint32_t>(ship.energy) * 100u;
  // Frame time becomes a whole number of steps, possibly zero, so the flight does not depend on
  // the length of a frame.
  const std::uint32_t steps = accumulator_.advance(delta);
  for (std::uint32_t i = 0; i < steps; ++i) {
    // A failed step ends the call before the heading is presented.
    if (!flight_->step(axes, energy_milli)) return;
    ++last_steps_;
  }

  const auto limit = prediction::limit_heading_divergence(flight_->yaw_degrees, authority.heading);
  if (!limit) return;
  if (limit->limited) {
    clear_planar_velocities(*flight_);
    // The rebase shifts flight and history by the change; the assignment after it then makes the
    // flight hold exactly the limited heading, free of rounding in the sum.
    rebase_heading(limit->change);
    flight_->yaw_degrees = limit->heading;
  }
  present_heading();
}

}  // namespace qorv_game_product::relay
