#pragma once
// When a bot should break off to recover energy, and up to what level. All
// energies are milli-units; integer arithmetic only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qorv_simulation_ai/objective_target.h"

namespace qorv_simulation_ai {

// What the planner knows of one bot's energy.
struct EnergyInput {
  std::uint32_t energy = 0;
  std::uint32_t capacity = 0;
  std::uint32_t route_cost = 0;         // energy the route to the mission costs
  std::uint32_t fallback_distance = 0;  // how far the nearest recovery point is
  std::uint32_t fallback_margin = 0;    // the distance that counts as one quarter of the full fallback term
  bool attack_reserve = false;          // keep a reserve before attacking
  bool recovery_blocked = false;        // no recovery is possible now
  bool light_reserve = false;           // a defender may hold a lighter reserve
};

enum class EnergyRecoveryReason : std::uint8_t { Reserve = 0, MissionCost = 1, AttackReserve = 2 };

// Recover up to `target_energy` before going on.
struct EnergyRecoveryTarget {
  std::uint32_t target_energy = 0;
  EnergyRecoveryReason reason = EnergyRecoveryReason::Reserve;
  bool operator==(const EnergyRecoveryTarget&) const = default;
};

// Energy above capacity.
struct EnergyPlanError {
  std::uint32_t energy = 0;
  std::uint32_t capacity = 0;
  bool operator==(const EnergyPlanError&) const = default;
};

// "bot energy 5 exceeds its capacity 4".
std::string message(const EnergyPlanError& error);

namespace Planner {
// The recovery the bot on a mission of `kind` (none without a mission)
// needs; none when it can go on.
std::expected<std::optional<EnergyRecoveryTarget>, EnergyPlanError> energy_plan(
    std::optional<ObjectiveTargetKind> kind, const EnergyInput& input);
}  // namespace Planner

}  // namespace qorv_simulation_ai
