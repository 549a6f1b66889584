#pragma once
// BotSafety: keeps one bot from getting stuck and from doing nothing. Each
// tick the bot world hands it a snapshot of the bot; the report says how the
// stuck window judged the bot, what recovery effect to apply, and which
// steering (collision lease or launch corridor) claims the bot's safety
// surface (docs/bot-planning.md). Deterministic; the stagger between bots
// comes from their roster slot. Allocation-free.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation_ai/activity_liveness.h"
#include "qorv_simulation_ai/bot_safety_error.h"
#include "qorv_simulation_ai/launch_corridor.h"
#include "qorv_simulation_ai/objective_target.h"
#include "qorv_simulation_ai/recovery_effect_applier.h"
#include "qorv_simulation_ai/recovery_escalation.h"

namespace qorv_simulation_ai {

// Stuck verdicts.
inline constexpr std::uint8_t kStuckNotEvaluated = 0;
inline constexpr std::uint8_t kStuckProgress = 1;
inline constexpr std::uint8_t kStuckStrike = 2;
inline constexpr std::uint8_t kStuckRecovery = 3;
inline constexpr std::uint8_t kStuckWindowStarted = 4;
inline constexpr std::uint8_t kStuckWindowRunning = 5;

// Steering sources.
inline constexpr std::uint8_t kSteeringNone = 0;
inline constexpr std::uint8_t kSteeringCollisionLease = 1;
inline constexpr std::uint8_t kSteeringLaunchCorridor = 2;

// The activity code the bot world passes, refined by the safety state.
inline constexpr std::uint8_t kActivityRefined = 2;

// What the bot world sees of one bot this tick.
struct SafetyObservation {
  std::optional<LaunchContext> launch{};       // none once the ship is out of its hangar's reach
  std::optional<ObjectiveTarget> cause{};      // the bot's mission target, none without one
  float escalation_cell_size = 0.0f;           // metres, twice the escalation distance
  float escalation_distance = 0.0f;            // metres, finite and > 0
  bool target_escalation_suppressed = false;
  std::uint64_t tick = 0;                      // fixed ticks
  NavigationPoint position{};
  std::uint32_t window = 0;                    // W, ticks (60)
  std::uint32_t speed = 0;                     // used up to 20,000
  std::uint16_t speed_weight = 0;              // permille (150)
  std::uint8_t activity_code = 0;
  std::uint8_t activity_phase = 0;
  std::uint8_t activity_detail = 0;
  std::uint8_t slot = 0;                       // roster slot byte
};

struct SafetyReport {
  std::uint8_t stuck_verdict = kStuckNotEvaluated;
  std::uint8_t strikes = 0;       // verdicts 1..3
  std::uint8_t strike_limit = 0;  // verdicts 2 and 3
  std::uint64_t recovery_count = 0;
  LaunchCorridorResult launch{};
  RecoveryEffect effect{};  // verdict 3; kind 255 otherwise
  std::uint8_t steering_source = kSteeringNone;
  std::uint8_t yaw = 0;          // command-frame yaw value
  std::uint8_t translation = 0;  // command-frame translation value
  bool unexplained_inactivity = false;
  bool hold_released = false;
};

struct StuckWindow {
  bool active = false;
  std::uint64_t start_tick = 0;
  NavigationPoint anchor{};
  std::uint64_t recovery_count = 0;
  bool collision = false;  // the ship collided during the window
  std::uint8_t strikes = 0;
};

// A timed back-off or strafe claimed while a stuck ship recovers.
struct CollisionLease {
  std::uint64_t last_ordinal = 0;
  std::uint64_t ordinal = 0;
  std::uint64_t start_tick = 0;
  std::uint64_t expiry_tick = 0;
  std::uint8_t yaw = 255;  // 255: no lease
  std::uint8_t translation = 0;
  bool active(std::uint64_t tick) const { return yaw != 255 && tick < expiry_tick; }
};

// Windows without 2.5 m of progress a ship of `speed` may have before it
// recovers: ceil(40,000,000 / (w x 20,000 + (1,000 - w) x min(speed,
// 20,000))) within 2..6, w the speed weight in permille; 6 when the divisor
// is 0 (weight 0 at speed 0).
std::uint8_t strike_limit(std::uint32_t speed, std::uint16_t speed_weight);

class BotSafety {
 public:
  // One tick: the activity monitor, the stuck window with its escalation and
  // lease, the launch corridor and the steering choice, in that order. The
  // state is written back only on success.
  std::expected<SafetyReport, BotSafetyError> observe(const SafetyObservation& observation);

  // The bot world's flags: the ship collided this window; the activity hold
  // flag.
  void note_collision() { window_.collision = true; }
  void set_activity_hold(std::uint8_t hold) { activity_hold_ = hold; }
  // A new ship: a fresh launch corridor.
  void spawned() { corridor_ = LaunchCorridor{}; }

  const ActivityLiveness& activity() const { return activity_; }
  const StuckWindow& window() const { return window_; }
  const RecoveryEscalation& escalation() const { return escalation_; }
  const LaunchCorridor& corridor() const { return corridor_; }
  const CollisionLease& lease() const { return lease_; }

 private:
  ActivityLiveness activity_{};
  StuckWindow window_{};
  RecoveryEscalation escalation_{};
  LaunchCorridor corridor_{};
  CollisionLease lease_{};
  std::uint8_t activity_hold_ = 0;
};

}  // namespace qorv_simulation_ai
