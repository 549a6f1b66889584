#pragma once
// The network ramming harness ("ram-reconciliation-v1"): in the trusted-LAN
// lane, while a real client flies, it stages the client's ship and an
// opposing one 34 m apart, launches them into each other and checks that
// the ram damages both shields exactly once and that the ships then part and
// stay apart. One line per stage under "network-ramming"; a failure logs
// its line (where it has one) and ends the update with code 79. The harness
// steps once per new runtime tick, so its budgets count fixed ticks, not
// drive-loop iterations. Main thread only.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_runtime/physical_ship_world/shields.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::network_ramming_acceptance {

inline constexpr std::string_view kCategory = "network-ramming";
inline constexpr std::string_view kScenario = "ram-reconciliation-v1";
// Budgets, in ticks of the current stage.
inline constexpr std::uint32_t kBaselineTicks = 180;  // staged and still before the launch
inline constexpr std::uint32_t kImpactTicks = 90;     // driving toward each other before a timeout
inline constexpr std::uint32_t kSettleMinimumTicks = 18;
inline constexpr std::uint32_t kSettleTicks = 121;  // to part beyond the impact distance
inline constexpr std::uint32_t kHoldTicks = 180;
inline constexpr float kLaunchSpeed = 180.0f;  // metres per second, each ship
// An impact: both shields below this.
inline constexpr float kImpactShield = 99.999f;
inline constexpr float kShieldTolerance = 0.001f;
inline constexpr float kSeparationMargin = 0.01f;  // metres beyond the impact distance

enum class Stage : std::uint8_t { Waiting, Baseline, AwaitImpact, Settle, Hold, Complete };

// Both ships' physical snapshots.
struct Subjects {
  qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot source;
  qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot target;
};

class NetworkRammingAcceptance {
 public:
  // One step when the runtime's tick is new (nothing otherwise): false when
  // the harness failed, its line written. A failed harness stays where it
  // failed and fails again on the next new tick. Nothing once Complete.
  bool step(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);

  // Both subjects, or none after "[network-ramming] authority-subject-missing
  // ..." was written.
  std::optional<Subjects> subjects(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);
  // Sets the source moving toward the target and the target toward the
  // source, each at `speed`, and moves their host bodies (the source set back
  // when the target's are refused): false after "[network-ramming]
  // authority-drive-failed ...". Speed 0 stops both.
  bool drive(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, float speed);
  // Writes `line` under kCategory: false for an invalid line or a refusal.
  bool write(qorv_host_api::ProductHost& host, std::string_view line);

  Stage stage() const { return stage_; }
  std::uint32_t stage_ticks() const { return stage_ticks_; }
  std::uint32_t total_ticks() const { return total_ticks_; }
  bool armed() const { return armed_; }
  std::uint8_t source() const { return source_; }
  std::uint8_t target() const { return target_; }

 private:
  bool step_stage(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  void enter(Stage stage);

  std::optional<std::uint64_t> last_tick_;
  Stage stage_ = Stage::Waiting;
  std::uint32_t stage_ticks_ = 0;  // saturating; reset on a stage change
  std::uint32_t total_ticks_ = 0;  // reported as fixedTicks
  float impact_source_shield_ = 0.0f;
  float impact_target_shield_ = 0.0f;
  float impact_distance_ = 0.0f;  // ground plane, metres
  bool armed_ = false;
  std::uint8_t source_ = 0;
  std::uint8_t target_ = 0;
};

}  // namespace qorv_server::network_ramming_acceptance
