// The headless client's own-ship prediction: the planar flight is replayed
// from the pilot's controls in fixed 1/60 s steps, the vertical follows the
// replicated ship, and every acknowledgement of the authority is reconciled
// against what was predicted for that input. The reconciler's counters feed
// the "[network-reconciliation-v1]" window.
#include "qorv_server/headless_client/reconciliation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "qorv_client_network/replication/receiver.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/replicated_ship.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_runtime/physical_ship_motion.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"

namespace qorv_server::headless_client {

namespace {

namespace prediction = qorv_client_network::prediction;

// Position divergence, heading divergence (degrees), correction time
// constant (s), position, heading (degrees) and velocity dead zones.
constexpr prediction::PredictionTuning kTuning{40.0f, 55.0f, 0.16f, 0.2f, 0.25f, 0.5f};
constexpr float kStep = qorv_simulation::kFixedTickSeconds;
constexpr float kMaxFrame = 0.25f;
constexpr float kStepSlack = 1.0f / 8388608.0f;  // 2^-23
constexpr float kTelemetryPeriod = 5.0f;
// The same factor PredictedShipMotion::from_quantized turns headings with.
constexpr float kDegreesToRadians = 0.017453292f;

bool finite(const prediction::PredictedShipMotion& m) {
  return std::isfinite(m.heading) && std::ranges::all_of(m.position, [](float v) { return std::isfinite(v); }) &&
         std::ranges::all_of(m.velocity, [](float v) { return std::isfinite(v); });
}

// The planar velocity in the ship's own frame (lateral, forward) turned into
// the world by `heading`, the way from_quantized reads a replicated ship.
std::array<float, 2> planar_world(float lateral, float forward, float heading) {
  const float h = heading * kDegreesToRadians;
  return {lateral * std::cos(h) - forward * std::sin(h), lateral * std::sin(h) + forward * std::cos(h)};
}

// The reverse: a world planar velocity in the ship's own frame.
std::array<float, 2> planar_local(float x, float z, float heading) {
  const float h = heading * kDegreesToRadians;
  return {x * std::cos(h) + z * std::sin(h), -x * std::sin(h) + z * std::cos(h)};
}

const qorv_protocol::ReplicatedShip* active_ship(const qorv_protocol::WorldFrame& frame, std::uint8_t player) {
  for (const auto& ship : frame.ships()) {
    if (ship.player_id == player) return ship.v_flag ? &ship : nullptr;
  }
  return nullptr;
}

// The energy the flight step scales with: the replicated permille of the
// ship's maximum in milli-units.
std::uint32_t energy_milli(const qorv_protocol::ReplicatedShip& ship) {
  return veva_varu::saturating_mul<std::uint32_t>(ship.energy, 100'000u) / 1'000u;
}

std::uint64_t counted(std::uint64_t after, std::uint64_t before) { return veva_varu::saturating_sub(after, before); }

}  // namespace

void HeadlessOwnerReconciliation::reset() {
  *this = HeadlessOwnerReconciliation(switched_on_);
  motion_.reconciler.set_tuning(kTuning);
}

// The prediction and the flight take `motion`: position, velocity and
// heading, the flight's planar velocity in its own frame.
void HeadlessOwnerReconciliation::take_motion(const prediction::PredictedShipMotion& motion) {
  prediction_ = motion;
  prediction_valid_ = finite(motion);
  follow_prediction();
}

void HeadlessOwnerReconciliation::follow_prediction() {
  const auto local = planar_local(prediction_.velocity[0], prediction_.velocity[2], prediction_.heading);
  flight_.yaw_degrees = prediction_.heading;
  flight_.local_lateral_velocity = local[0];
  flight_.local_forward_velocity = local[1];
  if (!std::isfinite(local[0]) || !std::isfinite(local[1])) prediction_valid_ = false;
}

void HeadlessOwnerReconciliation::reconcile(std::uint64_t ack, const prediction::PredictedShipMotion& authority) {
  const prediction::PredictionCounters before = motion_.reconciler.counters();
  const prediction::PredictionErrorStats errors_before = motion_.reconciler.errors();
  const auto result = motion_.reconcile_authority(ack, authority);

  // The window counts what this acknowledgement added to the reconciler's
  // running totals; a measured one added its own five errors to the sums.
  const prediction::PredictionCounters& after = motion_.reconciler.counters();
  window_.acks += counted(after.reconciliations, before.reconciliations);
  window_.measured += counted(after.comparisons, before.comparisons);
  window_.missing += counted(after.snaps_unrecorded_input, before.snaps_unrecorded_input);
  window_.divergence += counted(after.snaps_large_error, before.snaps_large_error);
  window_.smooth += counted(after.corrections_scheduled, before.corrections_scheduled);
  window_.dead_zone += counted(after.reconciliations_without_correction, before.reconciliations_without_correction);
  const prediction::PredictionErrorStats& errors = motion_.reconciler.errors();
  for (std::size_t i = 0; i < window_.sums.size(); ++i) {
    const std::uint64_t error = counted(errors.sums[i], errors_before.sums[i]);
    window_.sums[i] = veva_varu::saturating_add(window_.sums[i], error);
    window_.maxima[i] = std::max(window_.maxima[i], error);
  }

  if (!result || !result->snap) return;
  if (!finite(authority)) {
    prediction_valid_ = false;
    return;
  }
  take_motion(authority);
}

HeadlessResult HeadlessOwnerReconciliation::update(qorv_host_api::LogSink& log, const ReconciliationInputs& inputs) {
  if (!switched_on_) return {};
  if (inputs.assigned_player != tracked_) {
    reset();
    tracked_ = inputs.assigned_player;
  }
  if (!tracked_ || inputs.world == nullptr) return {};
  const qorv_protocol::ReplicatedShip* ship = active_ship(*inputs.world, *tracked_);
  if (ship == nullptr) return {};

  // Only the planar motion and the heading are predicted; the height is the
  // authority's.
  const auto replicated = prediction::PredictedShipMotion::from_quantized(ship->motion);
  const auto follow_height = [&] {
    prediction_.position[1] = replicated.position[1];
    prediction_.velocity[1] = replicated.velocity[1];
  };
  if (!prediction_valid_) {
    flight_ = qorv_simulation::ShipFlightState{};
    take_motion(replicated);
  }
  if (prediction_valid_) follow_height();

  // At rest means what the server's own first-intent line means: no flight,
  // boost or fire input (a designated target is no intent).
  const bool intent = trusted_lan::non_neutral(inputs.controls);
  if (inputs.gameplay_ready && (!input_ready_logged_ || (intent && !first_intent_logged_))) {
    const std::string tick = std::to_string(inputs.input_frame);
    if (!input_ready_logged_) {
      if (auto written = write_info(log, "[network-input] client gameplay-input-ready tick=" + tick +
                                             " neutral=" + (intent ? "false" : "true"));
          !written) {
        return written;
      }
      input_ready_logged_ = true;
    }
    if (intent && !first_intent_logged_) {
      if (auto written = write_info(log, "[network-input] client first-pilot-intent tick=" + tick + " controls=active");
          !written) {
        return written;
      }
      first_intent_logged_ = true;
    }
  }

  if (prediction_valid_) motion_.begin_input(inputs.input_frame, prediction_);

  if (ship->owner_acknowledgement && *ship->owner_acknowledgement > 0 && ship->owner_checkpoint) {
    reconcile(static_cast<std::uint64_t>(*ship->owner_acknowledgement),
              prediction::PredictedShipMotion::from_quantized(*ship->owner_checkpoint));
    if (prediction_valid_) follow_height();
  }

  // The share of the pending correction due for this frame moves the
  // prediction, and the history it will be compared with, alike. The flight
  // follows so that the next steps start from the corrected motion.
  const auto correction = motion_.reconciler.consume_correction(inputs.dt);
  if (prediction_valid_ && correction != prediction::PredictedShipMotion{}) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      prediction_.position[axis] += correction.position[axis];
      prediction_.velocity[axis] += correction.velocity[axis];
    }
    prediction_.heading += correction.heading;
    motion_.rebase_retained_history(correction);
    prediction_valid_ = finite(prediction_);
    if (prediction_valid_) follow_prediction();
  }

  const float dt = std::isfinite(inputs.dt) ? std::clamp(inputs.dt, 0.0f, kMaxFrame) : 0.0f;
  accumulator_ = std::min(accumulator_ + dt, kMaxFrame);
  const auto axes = qorv_runtime::physical_ship_motion::flight_control(inputs.controls.flight);
  const std::uint32_t energy = energy_milli(*ship);
  while (prediction_valid_ && accumulator_ + kStepSlack >= kStep) {
    accumulator_ -= kStep;
    const auto stepped = flight_.step(axes, energy);
    if (!stepped) {
      prediction_valid_ = false;
      break;
    }
    ++flight_steps_;
    prediction_.heading = flight_.yaw_degrees;
    const auto velocity =
        planar_world(flight_.local_lateral_velocity, flight_.local_forward_velocity, prediction_.heading);
    prediction_.velocity[0] = velocity[0];
    prediction_.velocity[2] = velocity[1];
    // On the tick a boost ends the authority moves nothing either.
    if (stepped->planar_motion) {
      prediction_.position[0] += velocity[0] * kStep;
      prediction_.position[2] += velocity[1] * kStep;
    }
    prediction_valid_ = finite(prediction_);
  }

  telemetry_timer_ += dt;
  if (telemetry_timer_ >= kTelemetryPeriod) {
    telemetry_timer_ = 0.0f;
    return report_telemetry(log, "periodic");
  }
  return {};
}

HeadlessResult HeadlessOwnerReconciliation::report_telemetry(qorv_host_api::LogSink& log, std::string_view phase) {
  const ReconciliationWindow window = std::exchange(window_, ReconciliationWindow{});
  const auto line = telemetry_line(phase, window);
  if (!line) return {};
  return write_info(log, *line);
}

std::optional<std::string> HeadlessOwnerReconciliation::telemetry_line(std::string_view phase,
                                                                       const ReconciliationWindow& window) {
  if (window.acks == 0) return std::nullopt;
  const std::uint64_t divisor = window.measured == 0 ? 1 : window.measured;
  const auto mean = [&](std::size_t i) { return std::to_string(window.sums[i] / divisor); };
  const auto max = [&](std::size_t i) { return std::to_string(window.maxima[i]); };
  return "[network-reconciliation-v1] phase=" + std::string(phase) + " acks=" + std::to_string(window.acks) +
         " measured=" + std::to_string(window.measured) + " smooth=" + std::to_string(window.smooth) +
         " deadZone=" + std::to_string(window.dead_zone) + " missingSnaps=" + std::to_string(window.missing) +
         " divergenceSnaps=" + std::to_string(window.divergence) + " meanPositionCm=" + mean(0) +
         " meanPlanarPositionCm=" + mean(1) + " meanVerticalPositionCm=" + mean(2) + " meanHeadingCdeg=" + mean(3) +
         " meanVelocityCms=" + mean(4) + " maxPositionCm=" + max(0) + " maxPlanarPositionCm=" + max(1) +
         " maxVerticalPositionCm=" + max(2) + " maxHeadingCdeg=" + max(3) + " maxVelocityCms=" + max(4);
}

ReconciliationInputs reconciliation_inputs(const qorv_client_network::replication::OfficialSnapshotReceiver& receiver,
                                           std::uint64_t input_frame, const qorv_protocol::ControlState& controls,
                                           std::uint8_t assigned_player, float dt) {
  const auto& lobby = receiver.lobby_state();
  const auto& strategic = receiver.strategic_state();
  const auto& world = receiver.world().published_frame();
  ReconciliationInputs inputs;
  inputs.world = world ? &*world : nullptr;
  inputs.input_frame = input_frame;
  inputs.controls = controls;
  inputs.assigned_player = assigned_player;
  inputs.dt = dt;
  inputs.gameplay_ready = lobby && lobby->phase() == qorv_protocol::LobbyPhase::Playing && strategic &&
                          !strategic->state.finished() && strategic->state.tick() != 0;
  return inputs;
}

}  // namespace qorv_server::headless_client
