#pragma once
// Firing cells of a structure attack: a navigable cell owned by this squad
// member from which the plasma cannon, standing on the ground there, reaches
// the target inside its pitch envelope and past arena geometry, and which
// the bot can reach (and, for the affordable search, come back from within
// its energy budget). The candidate pattern, the firing envelope and the
// member assignment are AttackLanePolicy's; this module fixes the order in
// which they are consulted. Route costs measure the way back: the caller
// prepares the navigator's route costs toward the return anchor first.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_runtime/bot_world/structure_attack/budget.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_simulation_ai/navigation_point.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_arena_data::collision_query {
struct ArenaCollisionQueryScratch;
}
namespace qorv_simulation_ai {
class Navigator;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_runtime::structure_attack {

// The lane distance of every structure attack.
inline constexpr std::uint32_t kLaneDistance = 240;

struct LaneRequest {
  RouteContext route;                // the navigator's view and the bot's planar position
  std::array<float, 3> target{};     // the point the cannon must hit
  std::uint8_t squad_size = 1;
  std::uint8_t member = 0;           // the bot's index in the squad (role order)
  bool side = false;                 // the member's side flag: its index is odd
  std::uint32_t lane_distance = kLaneDistance;
  // What the budget reads of the sortie: whether the bot's record is
  // committed to this target, the damage the target still needs (milli),
  // the volley multiplier (the ready members, at least 1) and the safety
  // steps (the member index).
  bool committed = false;
  std::uint32_t damage_needed = 0;
  std::uint8_t damage_multiplier = 1;
  std::uint8_t safety_steps = 0;

  qorv_simulation_ai::NavigationPoint target_point() const { return {target[0], target[2]}; }
};

struct BreachResult {
  bool found = false;
  qorv_simulation_ai::NavigationPoint cell{};  // the chosen cell's centre (or lane point)
  std::uint32_t route_cost = 0;                // cells
  bool operator==(const BreachResult&) const = default;
};

namespace lane {

// The support surfaces a standing cannon is placed on, and how high above
// its support top the muzzle stands.
inline constexpr std::uint32_t kStandingSupportMask = 1;
inline constexpr float kStandingMuzzleHeight = 1.5f;
// A surface this near the support top lends its normal.
inline constexpr float kSupportNormalTolerance = 0.05f;

// Whether a cannon standing on the ground at `point` hits the request's
// target: a support under it, the target inside the pitch envelope seen
// from the surface's slope, and no arena geometry in the way.
std::expected<bool, BotWorldUpdateError> planned_cannon_solution(
    const qorv_arena_data::PreparedArenaData& arena, const vevo_daza_dove::PreparedShip& ship,
    const LaneRequest& request, qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
    qorv_simulation_ai::NavigationPoint point);

// A firing point: navigable, and both the centre of its cell and the point
// itself give a cannon solution.
std::expected<bool, BotWorldUpdateError> valid_lane(const qorv_arena_data::PreparedArenaData& arena,
                                                    const vevo_daza_dove::PreparedShip& ship,
                                                    const LaneRequest& request,
                                                    qorv_simulation_ai::Navigator& navigator,
                                                    qorv_simulation_ai::NavigationPoint point,
                                                    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch);

// The member's firing cell with the cheapest way back: the two lane points
// beside the line from the bot to the target, then the cell walk around the
// breach seed, ties to the cell nearer the walk's first cell.
std::expected<BreachResult, BotWorldUpdateError> search_breach(
    const qorv_arena_data::PreparedArenaData& arena, const vevo_daza_dove::PreparedShip& ship,
    qorv_simulation_ai::Navigator& navigator, qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
    const LaneRequest& request);

// The largest squad smaller than the request's in which every member finds
// its own breach cell from `bot`; 0 when none does (or the squad has one
// member).
std::expected<std::uint8_t, BotWorldUpdateError> maximum_serviceable_cut_capacity(
    const qorv_arena_data::PreparedArenaData& arena, const vevo_daza_dove::PreparedShip& ship,
    qorv_simulation_ai::Navigator& navigator, qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
    const LaneRequest& request, qorv_simulation_ai::NavigationPoint bot);

namespace affordable {

// The member's cheapest firing cell (lane points first, then the cell walk)
// whose way back the budget still covers: each candidate that could improve
// the best is weighed as the firing position with its return distance, then
// tested as a lane.
std::expected<BreachResult, BotWorldUpdateError> search(
    const BotTickView& view, qorv_simulation_ai::Navigator& navigator,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch, const LaneRequest& request,
    const BudgetRequest& budget, qorv_simulation_ai::NavigationPoint bot);

}  // namespace affordable

// The two lane points beside the line from `bot` to the target: half the lane
// distance short of the target and 0.62 of it across, the first on the side
// of the member's parity. None when a point is not finite.
std::optional<std::array<qorv_simulation_ai::NavigationPoint, 2>> lane_points(const LaneRequest& request,
                                                                              qorv_simulation_ai::NavigationPoint bot);

}  // namespace lane

}  // namespace qorv_runtime::structure_attack
