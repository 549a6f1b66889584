#pragma once
// HeadlessOwnerReconciliation: predicts the headless client's own ship from
// its input, reconciles the prediction with the authority's acknowledged
// motion, logs the first input readiness and the first pilot intent, and
// writes the periodic "[network-reconciliation-v1]" telemetry line.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_client_network/prediction.h"
#include "qorv_protocol/control_state.h"
#include "qorv_server/headless_client/error.h"
#include "qorv_simulation/ship_flight.h"

namespace qorv_host_api {
class LogSink;
}
namespace qorv_protocol {
class WorldFrame;
}

namespace qorv_client_network::replication {
class OfficialSnapshotReceiver;
}

namespace qorv_server::headless_client {

struct ReconciliationInputs {
  const qorv_protocol::WorldFrame* world = nullptr;  // the latest world frame, if any
  std::uint64_t input_frame = 0;                      // the current input frame's number
  qorv_protocol::ControlState controls;
  std::optional<std::uint8_t> assigned_player;
  float dt = 0.0f;
  bool gameplay_ready = false;
};

// One step's inputs from what a client has received: the latest world
// frame, and gameplay ready when the latest lobby state is "playing" and the
// latest strategic state's match runs at a tick above 0.
ReconciliationInputs reconciliation_inputs(const qorv_client_network::replication::OfficialSnapshotReceiver& receiver,
                                           std::uint64_t input_frame, const qorv_protocol::ControlState& controls,
                                           std::uint8_t assigned_player, float dt);

// The sixteen counters of one telemetry window.
struct ReconciliationWindow {
  std::uint64_t acks = 0, measured = 0, missing = 0, divergence = 0, smooth = 0, dead_zone = 0;
  // position, planar, vertical (cm), heading (centidegrees), velocity (cm/s)
  std::array<std::uint64_t, 5> maxima{};
  std::array<std::uint64_t, 5> sums{};
  bool operator==(const ReconciliationWindow&) const = default;
};

class HeadlessOwnerReconciliation {
 public:
  HeadlessOwnerReconciliation() = default;
  explicit HeadlessOwnerReconciliation(bool switched_on) : switched_on_(switched_on) {}

  HeadlessResult update(qorv_host_api::LogSink& log, const ReconciliationInputs& inputs);
  // Writes the window's line (nothing when it holds no acknowledgement) and
  // starts a new window; `phase` is "periodic" or "scene-retiring".
  HeadlessResult report_telemetry(qorv_host_api::LogSink& log, std::string_view phase);
  // The line a window gives, none when acks is 0.
  static std::optional<std::string> telemetry_line(std::string_view phase, const ReconciliationWindow& window);
  // Forgets the tracked player and everything predicted; the switch stays.
  void reset();

  bool switched_on() const { return switched_on_; }
  bool prediction_valid() const { return prediction_valid_; }
  const qorv_client_network::prediction::PredictedShipMotion& prediction() const { return prediction_; }
  const ReconciliationWindow& window() const { return window_; }
  float step_accumulator() const { return accumulator_; }
  std::uint64_t flight_steps() const { return flight_steps_; }

 private:
  void take_motion(const qorv_client_network::prediction::PredictedShipMotion& motion);
  // The flight's heading and planar velocity from the prediction's.
  void follow_prediction();
  // Reconciles an acknowledgement, adds what it did to the window and snaps
  // when the reconciler asks.
  void reconcile(std::uint64_t ack, const qorv_client_network::prediction::PredictedShipMotion& authority);

  bool switched_on_ = false;
  std::optional<std::uint8_t> tracked_;
  qorv_client_network::prediction::LocalOwnerMotionReconciliation motion_;
  qorv_client_network::prediction::PredictedShipMotion prediction_;
  bool prediction_valid_ = false;
  qorv_simulation::ShipFlightState flight_;
  float accumulator_ = 0.0f;
  float telemetry_timer_ = 0.0f;
  ReconciliationWindow window_;
  bool input_ready_logged_ = false;
  bool first_intent_logged_ = false;
  std::uint64_t flight_steps_ = 0;  // total fixed steps run, for tests
};

}  // namespace qorv_server::headless_client
