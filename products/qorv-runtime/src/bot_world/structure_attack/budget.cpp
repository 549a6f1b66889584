// What a structure sortie costs: the inputs of AttackBudgetPolicy gathered
// from the bot, its target, the power grid and the way back.
#include "qorv_runtime/bot_world/structure_attack/budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_runtime/bot_world/navigation_helpers.h"
#include "qorv_runtime/bot_world/structure_attack/lane.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/navigator.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::structure_attack::budget {
namespace {

namespace ai = qorv_simulation_ai;
using ai::NavigationPoint;

// Returned when the ship cannot be found and when a required rule is zero; callers cannot tell the
// two apart from the error.
constexpr BotWorldUpdateError kComposition = BotWorldUpdateError::composition();
// The energy one weapon tick costs, milli.
constexpr std::uint32_t kWeaponTickEnergy = 1000;

// The straight planar distance, truncated toward zero (saturating).
std::uint32_t straight_distance(NavigationPoint a, NavigationPoint b) {
  // Both coordinates are widened before the subtraction, so the difference is taken in double
  // precision.
  const double dx = static_cast<double>(b.x) - static_cast<double>(a.x);
  const double dz = static_cast<double>(b.z) - static_cast<double>(a.z);
  // fma adds dx * dx to the finished dz * dz with a single rounding. Offsets of 3 and 4 give 5;
  // offsets of 1 and 1 give 1, since the fraction is dropped.
  const std::size_t whole = veva_varu::numeric::f64_to_usize_saturating(std::sqrt(std::fma(dx, dx, dz * dz)));
  return static_cast<std::uint32_t>(std::min<std::size_t>(whole, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Works out how far the way back is and leaves the rest to plan_for_return_distance. Unless both
// the return anchor and the firing position are known, the distance is 0 and neither the navigator
// nor route.view is used.
std::expected<ai::AttackBudgetPlan, BotWorldUpdateError> plan(const BotTickView& view, const LaneRequest& lane,
                                                              const BudgetRequest& request, ai::Navigator& navigator,
                                                              const RouteContext& route) {
  std::uint32_t back = 0;
  if (request.return_anchor && request.firing_position) {
    const auto cells = navigator.route_cost_cells_between(*route.view, *request.return_anchor, *request.firing_position);
    // A failed search ends the planning with its error. That differs from a search that succeeds
    // with no cost, where the straight distance stands.
    if (!cells) return std::unexpected(BotWorldUpdateError::of(cells.error()));
    back = straight_distance(*request.return_anchor, *request.firing_position);
    if (*cells) {
      const std::uint32_t by_route = veva_varu::saturating_mul<std::uint32_t>(**cells, route.view->tile_size());
      // The longer of the two distances counts, so a detour is paid for: 250 straight against 40
      // cells of 10 each gives 400. The product saturates, as a wrapped one could look like a
      // short way home.
      back = std::max(back, by_route);
    }
  }
  return plan_for_return_distance(view, lane, request, back);
}

// Entry point for a caller that already has the return distance; it needs no navigator. It gathers
// the policy's inputs and passes the policy's plan or error back.
std::expected<ai::AttackBudgetPlan, BotWorldUpdateError> plan_for_return_distance(const BotTickView& view,
                                                                                  const LaneRequest& lane,
                                                                                  const BudgetRequest& request,
                                                                                  std::uint32_t return_distance) {
  const qorv_simulation::PowerGridMatch& match = *view.match;
  // An unbound view has no usable fleet handle, so it is handled like a missing ship.
  const auto ship = view.bound ? match.fleet().ship_by_handle(view.fleet_handle) : std::nullopt;
  if (!ship) return std::unexpected(kComposition);
  const qorv_simulation::MatchRules& rules = match.rules();
  // Refuses rules with a zero in any of these places before anything is computed from them.
  if (rules.max_energy_milli == 0 || rules.friendly_field_full_radius_metres == 0 ||
      rules.hostile_field_radius_metres == 0 || rules.hostile_field_falloff_radius_metres == 0 ||
      rules.hostile_field_base_milli == 0 || rules.hostile_field_multiplier == 0 ||
      rules.strategic_ticks_per_second == 0 || rules.structure_hit_damage == 0) {
    return std::unexpected(kComposition);
  }

  // Where the bot will stand to fire.
  const NavigationPoint reference = request.firing_position.value_or(lane.target_point());
  const auto [bx, bz] = mission_navigation::truncated_world_position(request.bot.x, request.bot.z);
  const auto [rx, rz] = mission_navigation::truncated_world_position(reference.x, reference.z);

  // The hostile field the sortie flies through and the envelopes on the way back.
  std::uint32_t hostile = 0;
  // Only a positive field counts, which also makes the cast to unsigned harmless. No field or a
  // negative one leaves 0.
  if (const auto field = match.hostile_power_field_at(view.team, bx, bz); field && field->field > 0) {
    hostile = static_cast<std::uint32_t>(field->field);
  }
  // Keeps the stronger of the fields at the bot and at the reference point: 300 here and 500 there
  // give 500.
  if (const auto field = match.hostile_power_field_at(view.team, rx, rz);
      field && field->field > 0 && static_cast<std::uint32_t>(field->field) > hostile) {
    hostile = static_cast<std::uint32_t>(field->field);
  }
  std::uint8_t envelopes = 0;
  // Envelopes are counted between anchor and reference point, so without an anchor the count stays
  // 0.
  if (request.return_anchor) {
    const auto [ax, az] = mission_navigation::truncated_world_position(request.return_anchor->x, request.return_anchor->z);
    envelopes = match.hostile_power_envelope_count_between(view.team, ax, az, rx, rz);
  }

  // Whether the bot is being supplied where it stands.
  const bool supplied = match.friendly_field(view.team, bx, bz).has_value() && match.energy_flow_at(view.team, bx, bz) > 0;

  const std::uint32_t to_target = straight_distance(request.bot, lane.target_point());
  // Capped by the firing range and raised to at least 1: with a cap of 120, a distance of 300
  // becomes 120, and a bot already on the spot gets 1 instead of 0.
  std::uint32_t to_reference = std::min(straight_distance(request.bot, reference), request.distance_cap);
  if (to_reference == 0) to_reference = 1;

  ai::AttackBudgetRequest policy;
  policy.committed = lane.committed;
  policy.fire_ready = request.line_clear;
  // A reserve for the return is asked for only once a firing position is known.
  policy.keep_return_reserve = request.firing_position.has_value();
  policy.reserve_covered = request.commit_latch;
  policy.in_friendly_supply = supplied;
  policy.capacity_energy_milli = rules.max_energy_milli;
  policy.sortie_energy_milli = ship->energy;
  policy.firing_range_world = request.distance_cap;
  policy.planned_standoff_world = to_reference;
  policy.fallback_margin_world = rules.friendly_field_full_radius_metres;
  policy.target_distance_world = to_target;
  policy.fallback_distance_world = return_distance;
  policy.drain_radius_world = rules.hostile_field_radius_metres;
  policy.hostile_pressure_radius_world = rules.hostile_field_falloff_radius_metres;
  policy.pressure_multiplier = rules.hostile_field_multiplier;
  policy.edge_drain_per_tick_milli = rules.hostile_field_base_milli;
  // The measured field strength enters as the lower limit of the drain, next to the edge drain
  // taken from the rules.
  policy.minimum_drain_per_tick_milli = hostile;
  policy.hostile_envelope_count = envelopes;
  policy.hit_damage_milli = rules.structure_hit_damage;
  // The number of ticks in one second is used as the disengage time, so 20 ticks a second give 20.
  // The cap keeps the signed value from turning negative.
  policy.disengage_ticks = static_cast<std::int32_t>(std::min<std::uint32_t>(rules.strategic_ticks_per_second, INT32_MAX));
  policy.damage_needed_milli = lane.damage_needed;
  policy.weapon_tick_energy_milli = kWeaponTickEnergy;
  // The role's numeric value is handed over as the hull class, so renumbering the roles would
  // change what the policy plans for.
  policy.hull_class = static_cast<std::uint8_t>(request.role);
  policy.damage_multiplier = lane.damage_multiplier;
  policy.safety_steps = lane.safety_steps;
  // At full energy a bot in friendly supply sets out even for a target beyond
  // its firing range; without it such a bot would stage for ever.
  policy.push_at_full_energy = true;
  const auto planned = ai::AttackBudgetPolicy::plan(policy);
  if (!planned) return std::unexpected(BotWorldUpdateError::of(planned.error()));
  return *planned;
}

}  // namespace qorv_runtime::structure_attack::budget
