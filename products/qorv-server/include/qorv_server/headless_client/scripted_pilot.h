#pragma once
// ScriptedPilot: the seeded virtual pilot of the headless clients. It flies
// the route "bounded-pulse-station-keeping-v5" from the time it has been
// running, optionally held neutral behind a start gate until the start file
// (content kind 4) carries the expected start id, and reports telemetry
// lines under "network".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qorv_protocol/control_state.h"
#include "qorv_server/headless_client/error.h"
#include "qorv_server/launch.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_host_api {
class ContentSource;
class LogSink;
}  // namespace qorv_host_api
namespace qorv_protocol {
class StrategicState;
}

namespace qorv_server::headless_client {

// Bits of the pilot's 12-bit control word.
namespace pilot_bit {
inline constexpr std::uint16_t kForward = 0x1;
inline constexpr std::uint16_t kYawLeft = 0x2;
inline constexpr std::uint16_t kYawRight = 0x4;
inline constexpr std::uint16_t kStrafeLeft = 0x8;
inline constexpr std::uint16_t kStrafeRight = 0x10;
inline constexpr std::uint16_t kThrust = 0x20;
inline constexpr std::uint16_t kBoost = 0x40;
inline constexpr std::uint16_t kPrimaryFire = 0x80;
inline constexpr std::uint16_t kGuidedOrdnance = 0x100;
inline constexpr std::uint16_t kAcquireTarget = 0x200;
inline constexpr std::uint16_t kPrimaryHold = 0x400;
inline constexpr std::uint16_t kCycleWarhead = 0x800;
}  // namespace pilot_bit

// The fixed deployable placement the pilot copies into its request.
struct PilotDeployablePlacement {
  std::uint32_t revision = 1;
  std::uint32_t x = 30000;
  std::uint32_t y = 10000;
  std::uint64_t z = 1026000;
  std::uint16_t socket = 4;
  std::uint8_t configuration = 1;
  bool operator==(const PilotDeployablePlacement&) const = default;
};

// One step's controls: what the scripted pilot and the console's debug
// controls produce. Axes are -1, 0 or +1 (yaw and strafe: -1 left).
struct HeadlessPilotControls {
  std::int8_t longitudinal = 0;  // +1 forward, -1 reverse
  std::int8_t yaw = 0;
  std::int8_t strafe = 0;
  bool thrust = false;
  bool boost = false;
  bool primary_fire = false;
  bool guided_ordnance = false;
  bool node_placement = false;
  bool capture = false;
  std::uint16_t hold = 0;           // 500 while primary hold is set
  bool weapon_cycle_toggle = false;  // flipped by each cycle-warhead press
  std::optional<std::uint8_t> target;
  std::uint32_t shot_counter = 1;  // 1..2,147,483,647
  PilotDeployablePlacement deployable;
  std::uint8_t deployable_request = 255;  // 0 requests a deployable, 255 none
  bool operator==(const HeadlessPilotControls&) const = default;
};

// The wire controls of a step: axes and switches as they are, the weapon
// cycle toggle selecting the shield beam, the target, the shot counter as
// the fire-interruption count, and a requested deployable as a placement of
// the fixed placement. The hold value has no field on the wire.
qorv_protocol::ControlState to_control_state(const HeadlessPilotControls& controls);

enum class ScriptedPilotErrorKind : std::uint8_t {
  StartSignalDrifted,  // "pilot start signal identity drifted"
  StartContent,        // "pilot start content failed: {content error}"
};
struct ScriptedPilotError {
  ScriptedPilotErrorKind kind = ScriptedPilotErrorKind::StartSignalDrifted;
  std::string content_error;  // the host's content error in its debug form
  bool operator==(const ScriptedPilotError&) const = default;
};
std::string message(const ScriptedPilotError& error);

struct ScriptedPilotConfiguration {
  std::uint32_t seed = 0;
  launch::HeadlessScriptedPilotWeaponPolicy weapon_policy =
      launch::HeadlessScriptedPilotWeaponPolicy::PeriodicPrimaryFireOnly;
  std::optional<std::string> start_id;  // 32 lower-case hex: the start gate
};

class ScriptedPilot {
 public:
  // Builds the pilot (started at once without a start id) and logs the
  // "armed" telemetry line.
  static std::expected<ScriptedPilot, HeadlessClientError> try_new(qorv_host_api::LogSink& log,
                                                                   const ScriptedPilotConfiguration& configuration);

  // One step. `opposing_team_base` is the players per team. While the gate
  // holds, the start file is read through `content` (kind 4). A start text
  // that is not the expected signal keeps the pilot waiting; only a read
  // error fails (ScriptedPilot).
  std::expected<HeadlessPilotControls, HeadlessClientError> advance(qorv_host_api::ContentSource& content,
                                                                    qorv_host_api::LogSink& log,
                                                                    std::uint8_t own_player_id,
                                                                    std::uint8_t opposing_team_base, float dt);
  // Deployable-lifecycle policy only: follows the replicated strategic state.
  HeadlessResult observe_strategic(qorv_host_api::LogSink& log, std::uint64_t generation,
                                   std::uint8_t own_player_id, const qorv_protocol::StrategicState* state);
  // The "final" telemetry line.
  HeadlessResult retire(qorv_host_api::LogSink& log);
  std::string telemetry_line(std::string_view phase) const;

  bool started() const { return started_; }
  std::uint16_t last_control_word() const { return last_word_; }
  const HeadlessPilotControls& controls() const { return controls_; }
  std::int8_t last_route_step() const { return last_route_step_; }
  std::uint64_t samples() const { return samples_; }
  std::uint64_t waiting_samples() const { return waiting_samples_; }
  double elapsed() const { return elapsed_; }
  const ScriptedPilotConfiguration& configuration() const { return configuration_; }

 private:
  friend struct ScriptedPilotTestAccess;

  // The route word of a step at `elapsed` seconds since the start, with the
  // route step it belongs to (-2 launch, -1 settle, 0..7 cycle), after the
  // mirror and the weapon policy.
  struct RouteWord {
    std::int8_t step = 0;
    std::uint16_t word = 0;
  };
  RouteWord route_word(double elapsed) const;
  // The start gate's one read; true once the expected signal arrived.
  std::expected<bool, HeadlessClientError> read_start_signal(qorv_host_api::ContentSource& content);
  HeadlessPilotControls neutral_controls() const;

  ScriptedPilotConfiguration configuration_;
  bool started_ = false;
  std::uint64_t waiting_samples_ = 0;
  double waiting_elapsed_ = 0.0;
  std::uint64_t samples_ = 0;
  double elapsed_ = 0.0;
  std::uint64_t phase_changes_ = 0;
  // forward, yaw left, yaw right, strafe left, strafe right, thrust, boost,
  // boost pulses, primary, deployable
  std::uint64_t counters_[10] = {};
  std::int8_t last_route_step_ = -1;
  std::uint16_t last_word_ = 0;
  std::uint32_t shot_counter_ = 1;
  bool weapon_cycle_toggle_ = false;
  std::optional<std::uint8_t> target_;
  HeadlessPilotControls controls_;
  // The start file's first line, read into storage reserved at creation.
  veva_varu::BoundedVec<std::uint8_t> start_buffer_;
  // Deployable-lifecycle tracking.
  std::optional<std::uint64_t> tracked_generation_;
  std::optional<std::uint64_t> deployable_id_;
  bool deployable_acknowledged_ = false;
  bool strategic_ready_ = false;
  std::optional<std::pair<std::int32_t, std::uint8_t>> logged_result_;  // revision, status
  std::optional<std::uint8_t> logged_lifecycle_;
};

}  // namespace qorv_server::headless_client
