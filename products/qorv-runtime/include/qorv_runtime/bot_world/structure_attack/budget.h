#pragma once
// The energy budget of a structure sortie: what AttackBudgetPolicy needs to
// know about the bot, its target, the power grid around both and the way
// back, gathered in the policy's field order. plan measures the way back
// from the firing position to the return anchor first; plan_for_return_
// distance takes a given return distance (the affordable lane search calls
// it for each candidate cell).
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_simulation_ai/attack_budget_policy.h"
#include "qorv_simulation_ai/bot_role.h"
#include "qorv_simulation_ai/navigation_point.h"

namespace qorv_simulation_ai {
class Navigator;
}

namespace qorv_runtime::structure_attack {

struct LaneRequest;

struct BudgetRequest {
  std::optional<qorv_simulation_ai::NavigationPoint> return_anchor;
  std::optional<qorv_simulation_ai::NavigationPoint> firing_position;
  std::uint32_t distance_cap = 240;
  qorv_simulation_ai::NavigationPoint bot{};  // the bot's planar position
  bool line_clear = false;                     // the line of fire from the bot is clear
  bool commit_latch = false;                   // the sortie commit latch
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
};

namespace budget {

// The budget with the way back measured: max(route cells x tile size, the
// straight distance) between the anchor and the firing position when both
// are known (the straight distance alone without a route), else 0.
std::expected<qorv_simulation_ai::AttackBudgetPlan, BotWorldUpdateError> plan(
    const BotTickView& view, const LaneRequest& lane, const BudgetRequest& request,
    qorv_simulation_ai::Navigator& navigator, const RouteContext& route);

// The budget for a way back of `return_distance` world units. "bot world
// composition is inconsistent" without a fleet ship or with a zero rules
// value; the policy's refusal is the attack-budget error.
std::expected<qorv_simulation_ai::AttackBudgetPlan, BotWorldUpdateError> plan_for_return_distance(
    const BotTickView& view, const LaneRequest& lane, const BudgetRequest& request, std::uint32_t return_distance);

}  // namespace budget

}  // namespace qorv_runtime::structure_attack
