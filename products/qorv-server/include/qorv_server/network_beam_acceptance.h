#pragma once
// The network beam harness ("owner-contact-v1"): in the trusted-LAN lane it
// stages the client's ship and an opposing target for the sustained beam,
// waits for the client's pilot to fire, and checks the beam's contact, the
// energy it paid, the shield damage and the release. One line per stage
// under "network-beam"; a failure logs its line (where it has one) and ends
// the update with code 79. One step per new runtime tick, at most 1,200 in
// all. Main thread only.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_runtime/replication_snapshot.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::network_beam_acceptance {

inline constexpr std::string_view kCategory = "network-beam";
inline constexpr std::string_view kScenario = "owner-contact-v1";
inline constexpr std::uint32_t kMaximumTicks = 1200;  // runtime ticks the whole scenario may take
inline constexpr std::uint32_t kAwaitTicks = 540;     // for the pilot to bring the beam up
inline constexpr std::uint32_t kSettleTicks = 24;
inline constexpr std::uint32_t kMinimumActiveTicks = 24;
inline constexpr std::uint32_t kMinimumPaidPulses = 5;
inline constexpr float kPulseShield = 5.0f;  // shield one paid pulse takes
inline constexpr std::uint32_t kPulseCostMilli = 2500;
inline constexpr float kShieldTolerance = 0.01f;

enum class Stage : std::uint8_t { Arming = 0, AwaitingBeam = 1, Sustaining = 2, Settling = 3, Complete = 4 };

// The two ships' records of one replication snapshot.
struct Subjects {
  qorv_runtime::RuntimeShipEntry source;
  qorv_runtime::RuntimeShipEntry target;
};

// The two ships' records in a fresh replication snapshot of `runtime`, or
// none (no snapshot, or either slot beyond its ships).
std::optional<Subjects> subjects(const qorv_runtime::QorvRuntime& runtime, std::uint8_t source, std::uint8_t target);

// The most energy the source may hold at release: the recharge allowance
// for ceil((active ticks + 1) x strategic tick rate / 60) strategic ticks of
// the friendly field's peak, plus the baseline less what the paid pulses
// cost (never below the allowance), saturating. None on a 32-bit overflow
// of the cost or the allowance.
struct ReleaseBudget {
  std::uint32_t paid_pulses = 0;
  std::uint32_t paid_energy_milli = 0;
  std::uint32_t recharge_allowance_milli = 0;
  std::uint32_t maximum_energy_milli = 0;
};
std::optional<ReleaseBudget> release_budget(float baseline_shield, float shield, std::uint32_t baseline_energy_milli,
                                            std::uint32_t active_ticks, std::uint32_t ticks_per_second,
                                            std::uint32_t recharge_per_tick_milli);

class NetworkBeamAcceptance {
 public:
  // One step when the runtime's tick is new (nothing otherwise): false when
  // the harness failed, its line written. Nothing once Complete.
  bool step(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // Writes `line` under kCategory: false for an invalid line or a refusal.
  bool write(qorv_host_api::ProductHost& host, std::string_view line);

  Stage stage() const { return stage_; }
  std::uint32_t stage_ticks() const { return stage_ticks_; }
  std::uint32_t total_ticks() const { return total_ticks_; }
  std::uint32_t active_ticks() const { return active_ticks_; }
  bool armed() const { return armed_; }
  std::uint8_t source() const { return source_; }
  std::uint8_t target() const { return target_; }

 private:
  bool step_stage(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool await_beam(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);
  bool sustain(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);
  bool settle(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);
  void enter(Stage stage);

  std::optional<std::uint64_t> last_tick_;
  Stage stage_ = Stage::Arming;
  std::uint32_t stage_ticks_ = 0;  // saturating; reset on a stage change
  std::uint32_t total_ticks_ = 0;  // reported as fixedTicks
  std::uint32_t baseline_energy_milli_ = 0;
  float baseline_shield_ = 0.0f;
  float final_shield_ = 0.0f;
  std::uint32_t active_ticks_ = 0;     // saturating
  std::uint16_t fire_held_ticks_ = 0;  // the owner's burst: ticks seen with primary fire held while awaiting
  bool armed_ = false;
  std::uint8_t source_ = 0;
  std::uint8_t target_ = 0;
};

}  // namespace qorv_server::network_beam_acceptance
