#pragma once
// AttackBudgetPolicy: whether a bot's energy covers a sortie against an enemy
// structure (the trip in, the shots, disengaging, the trip out through the
// enemy's hostile field and a safety reserve) and what to do now. Unsigned
// integer arithmetic on milli-energy (1,000 = one unit) and world units; sums
// saturate at 4,294,967,295.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qorv_simulation_ai {

// Filled by the runtime each time a sortie is weighed.
struct AttackBudgetRequest {
  bool committed = false;            // the sortie is already committed
  bool fire_ready = false;           // a usable firing solution on the target
  bool keep_return_reserve = false;  // a return reserve is required before advancing
  bool reserve_covered = false;      // that reserve is already covered
  bool in_friendly_supply = false;   // in a friendly field with positive energy flow
  std::uint32_t capacity_energy_milli = 0;
  std::uint32_t sortie_energy_milli = 0;  // energy the bot holds for the sortie
  std::uint32_t firing_range_world = 0;
  std::uint32_t planned_standoff_world = 0;
  std::uint32_t fallback_margin_world = 0;  // radius of full friendly supply at the fallback point
  std::uint32_t target_distance_world = 0;
  std::uint32_t fallback_distance_world = 0;
  std::uint32_t drain_radius_world = 0;             // reach of the enemy drain field
  std::uint32_t hostile_pressure_radius_world = 0;  // the drain grows inside this radius
  std::uint32_t pressure_multiplier = 0;            // drain multiple at the field centre
  std::uint32_t edge_drain_per_tick_milli = 0;      // drain at the field edge
  std::uint32_t minimum_drain_per_tick_milli = 0;   // floor of the planned drain
  std::uint8_t hostile_envelope_count = 0;          // hostile envelopes on the route
  std::uint32_t hit_damage_milli = 0;               // structure damage of one hit; 0 counts as 1
  std::int32_t disengage_ticks = 0;
  std::uint32_t damage_needed_milli = 0;            // 0: the target needs no more damage
  std::uint32_t weapon_tick_energy_milli = 0;
  std::uint8_t hull_class = 0;                      // 0, 1 or 2 (above 2 counts as 2)
  std::uint8_t damage_multiplier = 1;               // per volley; 0 counts as 1
  std::uint8_t safety_steps = 0;                    // extra reserve in 1 % steps, at most 11 counted
  bool push_at_full_energy = false;                 // advance anyway at full energy
};

enum class AttackDecision : std::uint8_t { Stage = 0, Approach = 1, Fire = 2, Withdraw = 3 };

// "Stage", "Approach", "Fire", "Withdraw".
std::string_view debug_name(AttackDecision decision);

struct AttackBudgetPlan {
  AttackDecision decision = AttackDecision::Stage;
  std::uint32_t standoff_distance_world = 0;
  std::uint32_t target_distance_world = 0;
  std::uint32_t fallback_distance_world = 0;
  std::uint8_t hostile_envelope_count = 0;
  std::uint32_t planned_drain_per_tick_milli = 0;
  std::uint32_t outbound_energy_milli = 0;
  std::uint32_t weapon_energy_milli = 0;
  std::uint32_t disengage_energy_milli = 0;
  std::uint32_t return_energy_milli = 0;
  std::uint32_t safety_energy_milli = 0;
  std::uint32_t required_commit_energy_milli = 0;
  std::uint32_t required_sortie_energy_milli = 0;
  std::uint32_t budget_shortfall_milli = 0;
  bool feasible = false;
  std::uint32_t retreat_energy_milli = 0;
  std::int64_t projected_energy_after_return_milli = 0;
  bool operator==(const AttackBudgetPlan&) const = default;
};

enum class AttackBudgetErrorKind : std::uint8_t {
  SortieExceedsCapacity = 0,   // first: sortie, second: capacity
  StandoffExceedsRange = 1,    // first: standoff, second: range
  PressureExceedsDrain = 2,    // first: pressure radius, second: drain radius
};

struct AttackBudgetError {
  AttackBudgetErrorKind kind = AttackBudgetErrorKind::SortieExceedsCapacity;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool operator==(const AttackBudgetError&) const = default;
};

// e.g. "sortie energy 5 exceeds capacity 4".
std::string message(const AttackBudgetError& error);

namespace AttackBudgetPolicy {
std::expected<AttackBudgetPlan, AttackBudgetError> plan(const AttackBudgetRequest& request);
}  // namespace AttackBudgetPolicy

// Milli-energy drained flying radially from radius `from` to radius `to` of a
// hostile field (pressure radius, edge drain and centre multiplier as in the
// request), sampled on up to 12 segments at one tick per 3 units, scaled by
// `exposure_permille`; 4,294,967,295 when it does not fit.
std::uint32_t radial_exposure_cost(std::uint32_t from, std::uint32_t to, std::uint32_t pressure_radius,
                                   std::uint32_t edge_drain, std::uint32_t multiplier,
                                   std::uint32_t exposure_permille);

}  // namespace qorv_simulation_ai
