#pragma once
// The per-bot records of the tactical layer: the sortie record of a
// structure attack, the projectile evasion state, and the energy recovery
// trip. The tactical claims write them; the engagement, the pilot's
// bookkeeping and the snapshots read them.
#include <cstdint>
#include <optional>

#include "qorv_simulation_ai/navigation_point.h"
#include "qorv_simulation_ai/objective_target.h"
#include "qorv_simulation_ai/structure_sortie_commit.h"

namespace qorv_runtime {

// Decisions of a structure attack.
inline constexpr std::uint8_t kAttackStage = 0;
inline constexpr std::uint8_t kAttackApproach = 1;
inline constexpr std::uint8_t kAttackFire = 2;
inline constexpr std::uint8_t kAttackWithdraw = 3;

// A sortie's energy budget as the attack planned it (milli-units; distances
// in world units).
struct BotAttackBudget {
  std::uint32_t available_energy = 0;  // the ship's energy less its reserved floor
  std::uint32_t outbound_energy = 0;
  std::uint32_t weapon_energy = 0;
  std::uint32_t return_energy = 0;
  std::uint32_t shortfall = 0;
  std::uint32_t commit_energy = 0;     // needed to commit to the sortie
  std::uint32_t sortie_energy = 0;     // needed for the whole sortie
  std::uint32_t retreat_energy = 0;    // needed to break off and go home
  std::uint32_t planned_drain = 0;     // hostile drain planned per tick
  std::uint32_t target_distance = 0;
  std::uint32_t fallback_distance = 0;  // the way back to friendly supply
  std::uint8_t hostile_count = 0;  // hostile envelopes on the way back
  bool feasible = false;
  bool standoff = false;          // the bot stands within its standoff distance of the target
  bool hostile_pressure = false;  // a hostile field drains the bot or its firing position
  bool operator==(const BotAttackBudget&) const = default;
};

// The squad shape a lane was chosen for: the squad's size and the bot's
// place in it.
struct SquadShape {
  std::uint8_t size = 0;
  std::uint8_t member = 0;
  bool operator==(const SquadShape&) const = default;
};

// The sortie record: what the bot's current structure attack is doing and
// the lane it keeps while its target, the arena revision, its return anchor
// and its squad shape stay the same.
struct BotStructureAttackSnapshot {
  qorv_simulation_ai::ObjectiveTarget target{};
  std::optional<BotAttackBudget> budget;  // the plan's budget, when one was made
  qorv_simulation_ai::NavigationPoint lane{};  // the firing position, when lane_valid
  std::uint8_t decision = kAttackStage;
  bool lane_valid = false;     // a firing position was found
  bool lane_reached = false;   // the bot stands at its firing position
  bool friendly_blocked = false;
  bool fire_corridor_hold = false;  // the bot holds its firing position and shoots
  bool finisher = false;
  qorv_simulation_ai::StructureSortieCommit commit{};  // the sortie commit latch
  bool disabled_target = false;  // the target hangar is disabled: capture instead of fire
  // What the lane was chosen for.
  std::uint64_t navigation_revision = 0;
  std::optional<qorv_simulation_ai::NavigationPoint> anchor;  // the return anchor
  SquadShape shape{};
  std::uint32_t lane_cost = 0;  // route cost in cells back to the anchor
  // The squad shape the director was last told it cannot be served for
  // this target.
  std::optional<SquadShape> capacity_reported;

  bool committed() const { return commit.committed; }
  bool operator==(const BotStructureAttackSnapshot&) const = default;
};

// Dodge sides.
inline constexpr std::uint8_t kNoDodge = 2;

struct BotEvasionState {
  std::optional<std::uint32_t> pending_threat;
  std::uint64_t dodge_end_tick = 0;
  std::uint32_t dodged_threat = 0;
  std::uint8_t dodge_side = kNoDodge;  // 0 or 1 while dodging
  std::uint64_t detection_tick = 0;
  std::uint64_t next_evasion_tick = 0;
  std::uint64_t dodge_counter = 0;
  std::uint32_t reaction_delay = 0;  // ticks

  bool dodging(std::uint64_t now) const { return dodge_side != kNoDodge && now < dodge_end_tick; }
  bool operator==(const BotEvasionState&) const = default;
};

// The tactical layer of one bot.
// Tactical modes: the claim the layer made last.
inline constexpr std::uint8_t kTacticalIdle = 0;
inline constexpr std::uint8_t kTacticalDisengage = 1;
inline constexpr std::uint8_t kTacticalStructureAttack = 2;
inline constexpr std::uint8_t kTacticalCombat = 3;

struct BotTacticalLayer {
  std::uint8_t mode = kTacticalIdle;
  std::optional<BotStructureAttackSnapshot> structure_attack;
  BotEvasionState evasion{};
  bool combat_has_target = false;  // the combat claim's target of the last tick
  std::uint8_t combat_target = 0;
  bool operator==(const BotTacticalLayer&) const = default;
};

// A place to recharge: a point and its squared planar distance from the ship.
struct EnergyAnchor {
  qorv_simulation_ai::NavigationPoint point{};
  float distance_squared = 0.0f;
};

// An energy recovery trip.
struct EnergyRecoveryState {
  bool active = false;
  EnergyAnchor anchor{};
  std::uint32_t target_energy = 0;  // milli
  std::uint8_t kind = 0;            // the planner's recovery reason
};

}  // namespace qorv_runtime
