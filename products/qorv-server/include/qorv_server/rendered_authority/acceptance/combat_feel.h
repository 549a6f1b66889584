#pragma once
// Combat feel, authority side: a staged shooter and victim, four shots the client confirms one by one, and the victim's respawn.
//
// The victim is slot 0 (the local player), the shooter slot P (the first ship
// of the second team, P = players per team). Every other ship is held under
// a neutral input and parked 400 units to the side of the duel. The shooter
// fires four uncharged plasma shots through its ordinary control input; each
// must land on the victim as scripted: shot 0 on the shield, shot 1 across
// the shield into the armour, shot 2 on the armour, shot 3 destroying it. The
// victim must then come back with a full shield and armour. Between shots the
// scenario holds until the client acknowledges that it has seen the step.
// Lines go under "combat-feel". Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::combat_feel_acceptance {

inline constexpr std::string_view kCategory = "combat-feel";
inline constexpr std::uint8_t kShots = 4;
inline constexpr std::uint64_t kShotHoldTicks = 4;        // before shots 1 to 3
inline constexpr std::uint64_t kImpactTimeoutTicks = 91;  // a shot's impacts fail at this many ticks
inline constexpr std::uint64_t kRespawnTicks = 1200;
inline constexpr float kParkDistance = 400.0f;
inline constexpr float kParkSpacing = 12.0f;

// The stages, in this order.
struct WaitingForShips {
  friend bool operator==(const WaitingForShips&, const WaitingForShips&) = default;
};
struct Baseline {
  friend bool operator==(const Baseline&, const Baseline&) = default;
};
struct PrepareShot {
  std::uint8_t shot = 0;
  std::optional<std::uint64_t> start_tick;  // set by the first call of a held shot
  friend bool operator==(const PrepareShot&, const PrepareShot&) = default;
};
struct Pressing {
  std::uint8_t shot = 0;
  std::uint64_t pressed_tick = 0;
  friend bool operator==(const Pressing&, const Pressing&) = default;
};
struct AwaitImpact {
  std::uint8_t shot = 0;
  std::uint64_t start_tick = 0;
  friend bool operator==(const AwaitImpact&, const AwaitImpact&) = default;
};
struct HoldShield {
  friend bool operator==(const HoldShield&, const HoldShield&) = default;
};
struct HoldCrossover {
  friend bool operator==(const HoldCrossover&, const HoldCrossover&) = default;
};
struct HoldArmor {
  friend bool operator==(const HoldArmor&, const HoldArmor&) = default;
};
struct AwaitRespawn {
  std::uint64_t start_tick = 0;
  bool saw_inactive = false;
  friend bool operator==(const AwaitRespawn&, const AwaitRespawn&) = default;
};
struct Respawned {
  friend bool operator==(const Respawned&, const Respawned&) = default;
};
struct Complete {
  friend bool operator==(const Complete&, const Complete&) = default;
};
using Stage = std::variant<WaitingForShips, Baseline, PrepareShot, Pressing, AwaitImpact, HoldShield, HoldCrossover,
                           HoldArmor, AwaitRespawn, Respawned, Complete>;

// The debug form: "Baseline", "PrepareShot { shot: 1, start_tick: Some(12) }".
std::string debug_string(const Stage& stage);

// What the last staging returned for the victim and the shooter.
struct StagedPoses {
  std::array<float, 3> victim_position{};
  float victim_heading = 0.0f;  // degrees
  std::array<float, 3> shooter_position{};
  float shooter_heading = 0.0f;
  friend bool operator==(const StagedPoses&, const StagedPoses&) = default;
};

// Moves every ship of slots 1 to `slot_count` - 1 but `shooter` aside,
// keeping its heading and orientation: slot i to ((12 i + 400) s, 0, 400 s)
// from `victim_position`, s = +1 on the first team (i < slot_count / 2) and
// -1 on the second. Nothing for a slot count of 0 or 1. True when it failed:
// no physical world, a slot without a ship, a refused relocation, or more
// than 24 slots.
bool park_nonparticipants(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                          std::uint8_t slot_count, std::uint8_t shooter, const std::array<float, 3>& victim_position);

}  // namespace qorv_server::combat_feel_acceptance

namespace qorv_server::rendered_authority {

class CombatFeelAcceptance {
 public:
  CombatFeelAcceptance() = default;
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;
  // The client's acknowledgement of hold `step` (0..4): false, the state
  // unchanged, out of order.
  bool acknowledge(std::uint8_t step);
  // The step the current hold waits for (0 in Baseline ... 4 in Respawned);
  // none outside the holds.
  std::optional<std::uint8_t> awaited_acknowledgement() const;

  // Writes "[combat-feel] failed reason=... " at level 3; a refused write is
  // ignored.
  void report_failure(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime,
                      std::string_view reason) const;

  const combat_feel_acceptance::Stage& stage() const { return stage_; }
  // Recorded once armed: the victim (0) and the shooter (players per team).
  std::optional<std::uint8_t> victim() const { return victim_; }
  std::optional<std::uint8_t> shooter() const { return shooter_; }
  const std::optional<combat_feel_acceptance::StagedPoses>& staged_poses() const { return staged_poses_; }
  // Whether the scenario holds `slot` under a neutral input.
  bool parked(std::uint8_t slot) const { return slot < parked_.size() && parked_[slot]; }
  // The sequence of the shooter's last scripted input.
  std::uint64_t control_sequence() const { return control_sequence_; }
  // Over the whole run: the shooter's launches, the accepted hits on the
  // victim, and of those judged the shield and armour hits. A passing run
  // ends with 4, 4, 2 and 3.
  std::uint8_t launches() const { return launches_; }
  std::uint8_t impacts() const { return impacts_; }
  std::uint8_t shield_hits() const { return shield_hits_; }
  std::uint8_t armor_hits() const { return armor_hits_; }

 private:
  // Each returns true when the scenario failed (its line written).
  bool arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool prepare_shot(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                    combat_feel_acceptance::PrepareShot prepare);
  bool press(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
             combat_feel_acceptance::Pressing pressing);
  bool await_impact(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                    combat_feel_acceptance::AwaitImpact awaiting);
  bool await_respawn(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                     combat_feel_acceptance::AwaitRespawn awaiting);
  bool release_parked(qorv_runtime::QorvRuntime& runtime);
  // Stages the pair for `shot` and records the poses: false on a refusal.
  bool stage_pair(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, float shield, float armor);
  // The shooter's next scripted input: false on a refusal or an exhausted
  // sequence.
  bool trigger(qorv_runtime::QorvRuntime& runtime, bool pressed);
  enum class Scan : std::uint8_t { Failed, Waiting, Hit };
  // The new launches and impacts since the last call: Hit when a hit on the
  // victim was accepted.
  Scan examine_events(const qorv_runtime::QorvRuntime& runtime, std::uint8_t shot);
  // Whether the counters agree with `shot` completed.
  bool counters_agree(std::uint8_t shot) const;
  // Writes the failure line for `reason` and answers true (failed).
  bool fail(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime,
            std::string_view reason = "stage-operation") const;

  combat_feel_acceptance::Stage stage_;
  std::array<bool, 24> parked_{};
  std::uint64_t control_sequence_ = 0;
  std::uint64_t last_launch_sequence_ = 0;
  std::uint64_t last_impact_sequence_ = 0;
  std::optional<combat_feel_acceptance::StagedPoses> staged_poses_;
  std::optional<std::uint8_t> victim_;
  std::optional<std::uint8_t> shooter_;
  std::uint8_t launches_ = 0;
  std::uint8_t impacts_ = 0;
  std::uint8_t shield_hits_ = 0;
  std::uint8_t armor_hits_ = 0;
  bool released_ = false;  // Complete's release of the parked slots done
};

}  // namespace qorv_server::rendered_authority
