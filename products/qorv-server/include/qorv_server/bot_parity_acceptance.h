#pragma once
// The bot parity acceptance: a scripted check of a bot-only match run by the
// server's own authoritative runtime. While armed it watches the bot world
// once per fixed tick and writes the bots' decisions as one-line
// diagnostics under "bot-parity" (launch clearance, role and objective,
// engagement, attack squads, decoy-flare defence, projectile evasion,
// constructions, plasma and decoy-flare launches), and it drives a phase
// machine through three behaviour checks staged on the ordinary control
// and staging paths: the friendly corridor, the decoy-flare defence and the
// plasma cadence. A check that fails within its budget writes one failure
// line and the update ends with application error 78.
//
// The harness reads and changes the world only through `ParityWorld`, which
// the runtime implements (`RuntimeParityWorld`) and tests can script. It
// keeps no pointer into the world; every value it keeps is a copy. Main
// thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_host_api/physics_values.h"
#include "qorv_protocol/control_state.h"
#include "qorv_runtime/bot_world/liveness.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::bot_parity_acceptance {

inline constexpr std::string_view kCategory = "bot-parity";
inline constexpr std::size_t kSlots = 24;
// The update's code when the harness fails.
inline constexpr std::uint32_t kFailureCode = 78;

// Budgets: decision steps of the corridor shooter, and match ticks.
inline constexpr std::uint8_t kBlockedSteps = 9;
inline constexpr std::uint16_t kClearFireSteps = 121;
inline constexpr std::uint64_t kGuidedReleaseTicks = 8;
inline constexpr std::uint64_t kGuidedLaunchTicks = 120;
inline constexpr std::uint64_t kFlareDefenceTicks = 300;
inline constexpr std::uint64_t kGraphEvidenceTicks = 1800;
inline constexpr std::uint64_t kPlasmaPairTicks = 900;
// Materialised ticks before a ship counts as launched.
inline constexpr std::uint16_t kLaunchClearTicks = 300;
// Uncharged shots between two charged ones in a plasma cycle.
inline constexpr std::uint8_t kCycleTaps = 15;

enum class Phase : std::uint8_t {
  Arming = 0,
  AwaitingBlocked = 1,
  AwaitingRepeatedBlock = 2,
  AwaitingClearFire = 3,
  ReleasingGuidedTrigger = 4,
  AwaitingGuidedLaunch = 5,
  AwaitingFlareDefence = 6,
  AwaitingGraphEvidence = 7,
  PlasmaCadence = 8,
  Done = 9,
};

// Why a check failed; the failure line names it.
enum class FailureReason : std::uint8_t {
  BlockedTimeout,
  RepeatedBlockedMissing,
  RepositionNotDeterministic,
  ClearTargetLost,
  ClearFireTimeout,
  GuidedReleaseTimeout,
  GuidedThreatTimeout,
  FlareDefenceTimeout,
  GraphEvidenceTimeout,
  PlasmaChargeBeforeFifteenTaps,
  PlasmaSixteenthShotNotCharged,
  PlasmaCadenceTimeout,
};

// "blocked-timeout", ..., "plasma-cadence-timeout".
std::string_view text(FailureReason reason);

// What the harness reads of one bot.
struct PilotReading {
  std::optional<qorv_simulation::ObjectiveDirectiveKind> mission;
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
  std::uint8_t mode = 0;  // engagement mode: 0 strategic .. 4 rejoin
  std::optional<std::uint8_t> engagement_target;
  std::uint64_t decision_sequence = 0;
  std::optional<qorv_runtime::BotAttackSquadSnapshot> attack_squad;
  std::optional<qorv_runtime::BotThreatObservation> flare_observation;
  std::optional<qorv_runtime::BotThreatObservation> evasion_observation;
  std::optional<qorv_runtime::BotActiveEvasion> active_evasion;
  std::optional<qorv_runtime::BotStructureAttackSnapshot> structure_attack;
  qorv_runtime::StrategicActionOutcome last_mission_execution{};

  // A favourable duel or a defensive intercept.
  bool engaged() const { return mode == 1 || mode == 2; }
  static PilotReading of(const qorv_runtime::BotPilotSnapshot& snapshot);
};

// One slot of the player-control world that holds a player.
struct ControlReading {
  qorv_runtime::PlayerControlAuthority authority = qorv_runtime::PlayerControlAuthority::Bot;
  std::optional<std::uint8_t> fleet_handle;  // the fleet ship the slot controls
  std::uint8_t team = 0;                     // 0 team A, 1 team B
  qorv_protocol::ControlState frame;         // the last applied controls
};

// One ship of the physical world.
struct ShipReading {
  qorv_host_api::PhysicsTransform transform;
  float heading = 0.0f;  // degrees
  float shield = 0.0f;
  float armor = 0.0f;
  std::uint16_t materialization_elapsed_ticks = 0;
  bool active = false;
};

// The match's event ring with the number of its newest event (numbers count
// every event emitted, the newest is `newest`).
struct MatchEventsReading {
  qorv_simulation::MatchEventRuns runs;
  std::uint64_t newest = 0;
};

// The world as the harness sees it. Every reading answers none for a part
// the world lacks; every change answers false when the world refuses it.
class ParityWorld {
 public:
  virtual ~ParityWorld() = default;

  // --- Log ---
  // One line under "bot-parity" at level 1 or 3; false when the host has no
  // log service, refuses the line, or the line is not a valid log message.
  virtual bool write_line(std::uint32_t level, std::string_view message) = 0;

  // --- Readings ---
  virtual std::uint8_t players_per_team() const = 0;
  virtual bool has_player_control() const = 0;
  virtual bool has_bot_world() const = 0;
  // The bot world exists and its snapshot is available.
  virtual bool bot_world_ready() const = 0;
  virtual bool has_physical_world() const = 0;
  // At least one ship in the physical world.
  virtual bool any_physical_ship() const = 0;
  virtual std::optional<PilotReading> pilot(std::uint8_t slot) const = 0;
  virtual std::optional<ControlReading> control(std::uint8_t slot) const = 0;
  virtual std::optional<ShipReading> ship(std::uint8_t slot) const = 0;
  // The energy above the reserved floor of the fleet ship `slot` controls.
  virtual std::optional<std::uint32_t> available_energy(std::uint8_t slot) const = 0;
  // The match's strategic tick; none without a match.
  virtual std::optional<std::uint64_t> match_tick() const = 0;
  virtual std::optional<MatchEventsReading> match_events() const = 0;
  // The team's energy flow at whole-metre (x, z); none without a match.
  virtual std::optional<std::int32_t> energy_flow_at(std::uint8_t team, std::int32_t x, std::int32_t z) const = 0;
  virtual const qorv_arena_data::PreparedArenaData* arena() const = 0;

  // The next launch sequence of each journal (1 before the first launch);
  // none without that world. A launch while its journal still holds it.
  virtual std::optional<std::uint64_t> plasma_next_sequence() const = 0;
  virtual std::optional<qorv_runtime::PlasmaLaunchEvent> plasma_launch(std::uint64_t sequence) const = 0;
  virtual std::optional<std::uint64_t> flare_next_sequence() const = 0;
  virtual std::optional<qorv_runtime::DecoyFlareLaunchEvent> flare_launch(std::uint64_t sequence) const = 0;
  virtual std::optional<std::uint64_t> guided_next_sequence() const = 0;
  virtual std::optional<qorv_runtime::GuidedLaunchEvent> guided_launch(std::uint64_t sequence) const = 0;
  virtual std::optional<qorv_runtime::PlasmaWeaponPlayerState> plasma_player(std::uint8_t slot) const = 0;
  virtual std::optional<qorv_runtime::GuidedWeaponPlayerState> guided_player(std::uint8_t slot) const = 0;

  // --- Changes, between ticks ---
  virtual bool relocate(std::uint8_t slot, const qorv_host_api::PhysicsVector3& position, float heading,
                        const qorv_host_api::PhysicsOrientation& orientation) = 0;
  // Keeps the ship's own heading and orientation.
  virtual bool relocate_keeping_pose(std::uint8_t slot, const qorv_host_api::PhysicsVector3& position) = 0;
  virtual void rebase_bots() = 0;
  virtual bool stage_guided_pair(std::uint8_t attacker, std::uint8_t target) = 0;
  virtual bool stage_plasma_pair(std::uint8_t attacker, std::uint8_t target) = 0;
  virtual bool refresh_plasma_target(std::uint8_t target) = 0;
  // Applied like a remote player's input; false when the runtime applies
  // nothing.
  virtual bool apply_control(const qorv_runtime::ControlInput& input) = 0;
};

// The world of a `QorvRuntime` and the host its physics and log live on.
class RuntimeParityWorld final : public ParityWorld {
 public:
  RuntimeParityWorld(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime)
      : host_(host), runtime_(runtime) {}

  bool write_line(std::uint32_t level, std::string_view message) override;
  std::uint8_t players_per_team() const override;
  bool has_player_control() const override;
  bool has_bot_world() const override;
  bool bot_world_ready() const override;
  bool has_physical_world() const override;
  bool any_physical_ship() const override;
  std::optional<PilotReading> pilot(std::uint8_t slot) const override;
  std::optional<ControlReading> control(std::uint8_t slot) const override;
  std::optional<ShipReading> ship(std::uint8_t slot) const override;
  std::optional<std::uint32_t> available_energy(std::uint8_t slot) const override;
  std::optional<std::uint64_t> match_tick() const override;
  std::optional<MatchEventsReading> match_events() const override;
  std::optional<std::int32_t> energy_flow_at(std::uint8_t team, std::int32_t x, std::int32_t z) const override;
  const qorv_arena_data::PreparedArenaData* arena() const override;
  std::optional<std::uint64_t> plasma_next_sequence() const override;
  std::optional<qorv_runtime::PlasmaLaunchEvent> plasma_launch(std::uint64_t sequence) const override;
  std::optional<std::uint64_t> flare_next_sequence() const override;
  std::optional<qorv_runtime::DecoyFlareLaunchEvent> flare_launch(std::uint64_t sequence) const override;
  std::optional<std::uint64_t> guided_next_sequence() const override;
  std::optional<qorv_runtime::GuidedLaunchEvent> guided_launch(std::uint64_t sequence) const override;
  std::optional<qorv_runtime::PlasmaWeaponPlayerState> plasma_player(std::uint8_t slot) const override;
  std::optional<qorv_runtime::GuidedWeaponPlayerState> guided_player(std::uint8_t slot) const override;
  bool relocate(std::uint8_t slot, const qorv_host_api::PhysicsVector3& position, float heading,
                const qorv_host_api::PhysicsOrientation& orientation) override;
  bool relocate_keeping_pose(std::uint8_t slot, const qorv_host_api::PhysicsVector3& position) override;
  void rebase_bots() override;
  bool stage_guided_pair(std::uint8_t attacker, std::uint8_t target) override;
  bool stage_plasma_pair(std::uint8_t attacker, std::uint8_t target) override;
  bool refresh_plasma_target(std::uint8_t target) override;
  bool apply_control(const qorv_runtime::ControlInput& input) override;

 private:
  qorv_host_api::ProductHost& host_;
  qorv_runtime::QorvRuntime& runtime_;
};

// What counting one plasma shot of the current attacker did to its pair.
enum class CycleStep : std::uint8_t {
  Ignored,          // an uncharged shot before the first charged one
  Synchronized,     // the first charged shot: taps are counted from here
  Tap,              // an uncharged shot counted
  Completed,        // the charged shot after fifteen taps
  ChargedTooEarly,  // a charged shot before the fifteenth tap
  SixteenthUncharged,
};

// One plasma pair's cycle count.
struct PairCycle {
  bool synchronized = false;
  bool complete = false;
  std::uint8_t taps = 0;

  // Counts one shot of `charge_permille`.
  CycleStep count(std::uint16_t charge_permille);
};

// "builder", "raider", "guardian".
std::string_view role_text(qorv_simulation_ai::BotRole role);
// "expand", "defend", "cut", "recover", "attack-hangar", "defend",
// "reserve-patrol"; "none" without a mission.
std::string_view mission_text(const std::optional<qorv_simulation::ObjectiveDirectiveKind>& mission);
// "strategic", "favourable_duel", "defensive_intercept", "disengage",
// "rejoin".
std::string_view mode_text(std::uint8_t mode);

class BotParityAcceptance {
 public:
  // One step of the harness on the runtime's world: true when it failed (a
  // failure line was written, or an invariant or a log write failed).
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool advance(ParityWorld& world);

  Phase phase() const { return phase_; }
  // Why the last failing step failed: the reason of its failure line, or
  // for a broken invariant (which writes no line) what broke. Empty until a
  // step fails.
  const std::string& failure() const { return failure_; }
  bool flare_check_passed() const { return flare_check_passed_; }
  // The plasma pairs' cycle counts.
  const std::array<PairCycle, 2>& cycles() const { return cycles_; }

 private:
  struct Failure {
    std::optional<FailureReason> reason;  // none: an invariant failed, no line
    std::string what;                     // the broken invariant
  };
  using Step = std::expected<void, Failure>;
  class Run;

  // --- Observation ---
  std::optional<std::uint64_t> last_match_event_;
  std::optional<std::uint64_t> plasma_cursor_;
  std::optional<std::uint64_t> flare_cursor_;
  std::vector<std::uint32_t> logged_squads_;
  std::vector<std::uint16_t> accepted_sockets_;
  std::array<std::optional<std::uint32_t>, kSlots> observed_flare_{};
  std::array<std::uint64_t, kSlots> observed_flare_tick_{};
  std::array<std::uint32_t, kSlots> observed_flare_reaction_{};
  std::array<std::optional<std::uint32_t>, kSlots> observed_evasion_{};
  std::array<std::optional<std::uint32_t>, kSlots> active_evasion_{};
  std::array<bool, kSlots> launch_clear_written_{};
  std::array<bool, kSlots> engagement_written_{};
  std::array<bool, kSlots> flare_request_written_{};
  std::array<bool, kSlots> evasion_completed_written_{};
  std::array<bool, 3> role_written_{};
  bool flare_launched_ = false;
  std::uint8_t flare_owner_ = 0;
  bool flare_check_passed_ = false;

  // --- Corridor and guided threat ---
  std::optional<std::uint64_t> guided_baseline_;
  std::optional<qorv_protocol::ControlState> blocked_evidence_;
  std::uint64_t shooter_decision_ = 0;
  std::uint64_t arming_tick_ = 0;
  std::uint64_t graph_start_tick_ = 0;
  bool corridor_armed_ = false;
  std::uint8_t shooter_ = 0;
  std::optional<std::uint8_t> friendly_;
  std::optional<std::uint8_t> target_;
  std::uint16_t clear_fire_misses_ = 0;
  std::uint8_t blocked_misses_ = 0;

  // --- Plasma cadence ---
  std::optional<std::uint64_t> plasma_baseline_;
  std::array<std::optional<qorv_host_api::PhysicsVector3>, 2> pair_position_{};
  std::array<std::optional<std::uint8_t>, 2> pair_attacker_{};
  std::array<std::optional<std::uint8_t>, 2> pair_target_{};
  std::array<PairCycle, 2> cycles_{};
  std::array<bool, 2> interruption_written_{};
  std::array<bool, kSlots> held_{};
  std::uint64_t pair_index_ = 0;
  std::uint64_t pair_start_tick_ = 0;

  std::string failure_;

  Phase phase_ = Phase::Arming;
};

// The harness of a server started with launch flag 0x2000 (none without
// it): built in its initial state and advanced once at once; 78 when that
// first step fails or the runtime is not an authority.
std::expected<std::optional<BotParityAcceptance>, std::uint32_t> prepare_bot_parity_acceptance(
    qorv_host_api::ProductHost& host, std::uint32_t launch_flags, qorv_runtime::QorvRuntime* runtime);

}  // namespace qorv_server::bot_parity_acceptance
