/*
 * Decides whether a bot stages, approaches, fires or withdraws, from what a sortie into a hostile
 * energy drain would cost. plan rejects inconsistent requests, picks the distance to fight at,
 * then prices the way in, the shots, the disengagement, the way back and a safety reserve. The
 * flight costs come from radial_exposure_cost, which samples drain_at along the radius.
 * Feasibility and the retreat level follow from these sums, and the energy held then settles the
 * decision. The arithmetic is in integers, with shares in permille.
 */
#include "qorv_simulation_ai/attack_budget_policy.h"

#include <algorithm>
#include <array>
#include <limits>

namespace qorv_simulation_ai {
namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Per hull class: the standoff as a share of the firing range, and the base
// safety reserve, in permille.
constexpr std::array<std::uint64_t, 3> kStandoffPermille = {920, 840, 880};
constexpr std::array<std::uint64_t, 3> kSafetyBasePermille = {140, 100, 120};

// A span of 130 gives three segments; beyond 720 units the count stays at 12 and the segments grow
// longer instead.
constexpr std::uint64_t kRadialSegmentLength = 60;  // world units per sampled segment
constexpr std::uint64_t kMaxRadialSegments = 12;
constexpr std::uint64_t kUnitsPerTick = 3;          // radial flight, world units per tick
constexpr std::uint64_t kVolleyEnergyPermille = 1350;
constexpr std::uint64_t kMaxWeaponTicks = 30;
constexpr std::uint64_t kCommitWeaponTicks = 3;
constexpr std::uint64_t kFallbackBasePermille = 450;
constexpr std::uint64_t kFallbackDistancePermille = 200;  // the cap of the distance term
constexpr std::uint64_t kHoldForHits = 6;                 // targets needing this many hits keep the safety reserve

// Clamps rather than wraps, so a huge cost stays huge and cannot pass for an affordable one.
std::uint32_t saturate(u128 value) { return static_cast<std::uint32_t>(value > kMaxU32 ? kMaxU32 : value); }

std::uint32_t add(std::uint32_t a, std::uint32_t b) { return saturate(u128{a} + b); }

// Rounds up without forming a + b - 1, which could overflow; b must not be 0.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Milli-energy per tick drained at distance d from a hostile field's centre:
// the edge drain, growing with the square of the depth inside the pressure
// radius up to `multiplier` times at the centre.
std::uint32_t drain_at(std::uint64_t d, std::uint32_t pressure_radius, std::uint32_t edge, std::uint32_t multiplier) {
  const u128 dd = u128{d} * d;
  const u128 pp = u128{pressure_radius} * pressure_radius;
  u128 g = 0;
  // A pressure radius of 0 fails this test, which also keeps the division below from dividing by
  // 0. For d 50, radius 100, edge 10 and multiplier 5: f is 750, g / 1000 is 562, and the result
  // is 10 + 4 * 10 * 562 / 1000 = 32.
  if (dd < pp) {
    const u128 f = ((pp - dd) * 1000) / pp;  // 0..1,000
    g = f * f;
  }
  const std::uint32_t growth = multiplier - 1;  // wraps for a multiplier of 0
  return saturate(u128{edge} + (u128{growth} * edge * (g / 1000)) / 1000);
}

}  // namespace

std::string_view debug_name(AttackDecision decision) {
  switch (decision) {
    case AttackDecision::Stage: return "Stage";
    case AttackDecision::Approach: return "Approach";
    case AttackDecision::Fire: return "Fire";
    case AttackDecision::Withdraw: return "Withdraw";
  }
  return "Stage";
}

std::string message(const AttackBudgetError& error) {
  const std::string first = std::to_string(error.first);
  const std::string second = std::to_string(error.second);
  switch (error.kind) {
    case AttackBudgetErrorKind::SortieExceedsCapacity:
      return "sortie energy " + first + " exceeds capacity " + second;
    case AttackBudgetErrorKind::StandoffExceedsRange:
      return "planned standoff " + first + " exceeds firing range " + second;
    case AttackBudgetErrorKind::PressureExceedsDrain:
      return "hostile pressure radius " + first + " exceeds drain radius " + second;
  }
  return "sortie energy " + first + " exceeds capacity " + second;
}

// Charges each segment the drain at its midpoint times its flight ticks, rounded up. From 0 to 130
// the cuts fall at 0, 43, 86 and 130, the midpoints at 21, 64 and 108, and each segment takes 15
// ticks. The direction of travel does not change the cost.
std::uint32_t radial_exposure_cost(std::uint32_t from, std::uint32_t to, std::uint32_t pressure_radius,
                                   std::uint32_t edge_drain, std::uint32_t multiplier,
                                   std::uint32_t exposure_permille) {
  const std::uint64_t span = from > to ? from - to : to - from;
  if (span == 0) return 0;
  const std::uint64_t lo = std::min(from, to);
  const std::uint64_t segments = std::min(ceil_div(span, kRadialSegmentLength), kMaxRadialSegments);
  u128 cost = 0;
  for (std::uint64_t i = 0; i < segments; ++i) {
    // Both ends are derived from i, so neighbouring segments share a boundary and the rounding
    // loses no part of the span.
    const std::uint64_t start = i * span / segments;
    const std::uint64_t end = (i + 1) * span / segments;
    const std::uint64_t middle = std::min(((lo + start) + (lo + end)) / 2, kMaxU32);
    const u128 ticks = ceil_div(end - start, kUnitsPerTick);
    const u128 segment = ticks * drain_at(middle, pressure_radius, edge_drain, multiplier);
    cost = cost > std::numeric_limits<u128>::max() - segment ? std::numeric_limits<u128>::max() : cost + segment;
  }
  // Fewer than 2^31 ticks of at most 2^32 each: the product fits easily.
  return saturate(cost * exposure_permille / 1000);
}

std::expected<AttackBudgetPlan, AttackBudgetError> AttackBudgetPolicy::plan(const AttackBudgetRequest& request) {
  const std::uint32_t capacity = request.capacity_energy_milli;
  const std::uint32_t sortie = request.sortie_energy_milli;
  const std::uint32_t range = request.firing_range_world;
  if (sortie > capacity) {
    return std::unexpected(AttackBudgetError{AttackBudgetErrorKind::SortieExceedsCapacity, sortie, capacity});
  }
  if (request.planned_standoff_world > range) {
    return std::unexpected(
        AttackBudgetError{AttackBudgetErrorKind::StandoffExceedsRange, request.planned_standoff_world, range});
  }
  if (request.hostile_pressure_radius_world > request.drain_radius_world) {
    return std::unexpected(AttackBudgetError{AttackBudgetErrorKind::PressureExceedsDrain,
                                             request.hostile_pressure_radius_world, request.drain_radius_world});
  }

  // A hull class past the end of the tables uses their last row.
  const std::size_t hull = std::min<std::size_t>(request.hull_class, kStandoffPermille.size() - 1);
  const std::uint32_t pressure = request.hostile_pressure_radius_world;
  const std::uint32_t edge = request.edge_drain_per_tick_milli;
  const std::uint32_t multiplier = request.pressure_multiplier;
  const std::uint64_t tick_energy = request.weapon_tick_energy_milli;

  // Standoff: the hull's share of the range, and no more than 62 % of it.
  const std::uint64_t range_share = std::uint64_t{range} * kStandoffPermille[hull];
  const std::uint32_t standoff =
      range_share < 1000 ? 1u : static_cast<std::uint32_t>(std::min<std::uint64_t>(range_share / 1000, range));
  const std::uint32_t closest =
      range < 2 ? 1u : static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{range} * 620 / 1000, range));
  // The costs use s, the nearest of the three distances. With a range of 1000 and hull 0 the
  // standoff is 920 and closest is 620, so s is the planned distance or 620, whichever is smaller;
  // the plan itself reports 920.
  const std::uint32_t s = std::min({request.planned_standoff_world, standoff, closest});

  const std::uint32_t planned_drain =
      std::max({request.minimum_drain_per_tick_milli, edge, drain_at(s, pressure, edge, multiplier)});
  // Up to one envelope costs the plain rate; two give 1040 permille, and four or more stop at
  // 1120.
  const std::uint32_t exposure =
      request.hostile_envelope_count == 0
          ? 1000u
          : 1000u + 40u * (std::min<std::uint32_t>(request.hostile_envelope_count, 4) - 1);

  // Flight beyond the drain radius is free, so the start of the approach is clipped to it.
  const std::uint32_t outbound = radial_exposure_cost(std::min(request.target_distance_world, request.drain_radius_world),
                                                      s, pressure, edge, multiplier, exposure);
  const std::uint32_t beyond_margin = request.fallback_distance_world > request.fallback_margin_world
                                          ? request.fallback_distance_world - request.fallback_margin_world
                                          : 0u;
  // The way back is paid for as far as the fallback point less its margin, or the edge of the
  // drain if that is nearer.
  const std::uint32_t return_point = std::min(add(s, beyond_margin), request.drain_radius_world);
  const std::uint32_t return_energy = radial_exposure_cost(s, return_point, pressure, edge, multiplier, exposure);

  // Shots: volleys to finish the target, 1.35 weapon ticks each. A hit
  // damage or multiplier of 0 counts as 1.
  const std::uint64_t hit_damage = std::max<std::uint64_t>(request.hit_damage_milli, 1);
  // For 10000 damage, 1000 per hit and a multiplier of 2, five volleys are needed, which makes
  // 6.75 and so 7 shot ticks. Two more are added below, giving 9 weapon ticks.
  std::uint64_t shot_ticks = 0;
  if (request.damage_needed_milli > 0) {
    const std::uint64_t volley = hit_damage * std::max<std::uint64_t>(request.damage_multiplier, 1);
    const std::uint64_t volleys = std::min(ceil_div(request.damage_needed_milli, volley), kMaxU32);
    shot_ticks = ceil_div(volleys * kVolleyEnergyPermille, 1000);
  }
  const std::uint64_t weapon_ticks = std::min<std::uint64_t>(shot_ticks + 2, kMaxWeaponTicks);
  std::uint32_t weapon = saturate(u128{weapon_ticks} * tick_energy);

  // The mean of the drain at the fighting distance and the edge drain; the factor of 2 below
  // charges it for twice the disengage ticks, and a negative tick count gets the largest factor.
  const std::uint64_t half_drain = (std::uint64_t{planned_drain} + edge) / 2;
  const u128 disengage_factor = request.disengage_ticks < 0 ? u128{kMaxU32} : u128{2} * std::uint64_t(request.disengage_ticks);
  const std::uint32_t disengage = saturate(disengage_factor * half_drain);
  // For hull 0 the share runs from 140 permille with no steps to 250 with 11 or more. It never
  // drops below 100, which the retreat formula relies on when it subtracts 100.
  const std::uint64_t safety_permille =
      std::min<std::uint64_t>(request.safety_steps, 11) * 10 + kSafetyBasePermille[hull];
  const auto safety = static_cast<std::uint32_t>(safety_permille * capacity / 1000);

  const std::uint32_t base = add(add(add(outbound, disengage), return_energy), safety);
  // Committing needs the fixed costs and at most three weapon ticks, not the whole volley plan, so
  // a long fight can still be feasible.
  const std::uint32_t commit_requirement =
      add(saturate(u128{std::min<std::uint64_t>(shot_ticks + 2, kCommitWeaponTicks)} * tick_energy), base);
  // Trims the weapon share to the whole ticks that fit. With capacity 1000, base 700 and 80 per
  // tick, 300 / 80 allows 3 ticks, or 240. The capacity test guarantees that base does not exceed
  // capacity, so the subtraction cannot wrap; an infeasible plan keeps its untrimmed weapon cost.
  if (tick_energy != 0 && commit_requirement <= capacity) {
    weapon = static_cast<std::uint32_t>(std::min<std::uint64_t>((capacity - base) / tick_energy, weapon_ticks) *
                                        tick_energy);
  }

  AttackBudgetPlan plan;
  plan.standoff_distance_world = standoff;
  plan.target_distance_world = request.target_distance_world;
  plan.fallback_distance_world = request.fallback_distance_world;
  plan.hostile_envelope_count = request.hostile_envelope_count;
  plan.planned_drain_per_tick_milli = planned_drain;
  plan.outbound_energy_milli = outbound;
  plan.weapon_energy_milli = weapon;
  plan.disengage_energy_milli = disengage;
  plan.return_energy_milli = return_energy;
  plan.safety_energy_milli = safety;
  plan.required_commit_energy_milli = capacity;
  plan.required_sortie_energy_milli = add(base, weapon);
  plan.feasible = commit_requirement <= capacity;
  plan.budget_shortfall_milli = commit_requirement > capacity ? commit_requirement - capacity : 0;

  // Retreat: the safety share less 10 %, plus 45..65 % of capacity growing
  // with the distance to the fallback point (its full 20 % from four margins
  // out, or at once with no margin).
  const std::uint64_t distance_permille =
      request.fallback_margin_world == 0
          ? kFallbackDistancePermille
          : std::min<std::uint64_t>(std::uint64_t{request.fallback_distance_world} * 200 /
                                        (4 * std::uint64_t{request.fallback_margin_world}),
                                    kFallbackDistancePermille);
  // With capacity 1000, a safety share of 140 and a fallback two margins away, the distance term
  // is 100 and the floor is 40 + 550 = 590.
  const std::uint64_t retreat_floor = (safety_permille - 100) * capacity / 1000 +
                                      std::uint64_t{capacity} * (kFallbackBasePermille + distance_permille) / 1000;
  // Covers getting home with the safety reserve intact after up to three more weapon ticks.
  const std::uint64_t retreat_needed = std::uint64_t{return_energy} + disengage + safety +
                                       std::min<std::uint64_t>(3 * tick_energy, weapon);
  plan.retreat_energy_milli =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(retreat_floor, retreat_needed), capacity));
  // Signed, because the sortie energy may be less than the costs; the safety reserve is not
  // deducted.
  plan.projected_energy_after_return_milli =
      std::int64_t{sortie} - (std::int64_t{disengage} + outbound + weapon + return_energy);

  // Whether the energy held leaves the required reserve plus one weapon tick.
  const bool in_range = request.target_distance_world <= range;
  const bool hold_safety =
      request.damage_needed_milli == 0 || ceil_div(request.damage_needed_milli, hit_damage) >= kHoldForHits;
  const std::uint64_t hold = hold_safety ? safety : 0;
  const bool reserve_kept = request.keep_return_reserve && request.reserve_covered;
  bool margin = false;
  // A committed bot has already paid for the way in, so its reserve leaves out the outbound cost.
  if (request.committed) {
    if (tick_energy != 0 && request.fire_ready && in_range) {
      const std::uint64_t retreat_beyond_safety = retreat_floor > safety ? retreat_floor - safety : 0;
      const std::uint64_t reserve =
          reserve_kept ? hold : std::max(retreat_beyond_safety, std::uint64_t{return_energy} + disengage);
      margin = sortie > reserve + tick_energy;
    }
  } else {
    const bool ready = request.fire_ready && in_range;
    if (tick_energy != 0 && (ready || request.keep_return_reserve)) {
      // A bot that is not yet ready to fire must still be able to pay for both the way in and the
      // way back.
      const std::uint64_t reserve = ready ? (reserve_kept ? hold : std::uint64_t{return_energy})
                                          : std::uint64_t{return_energy} + outbound;
      margin = sortie > reserve + tick_energy;
    }
  }

  const AttackDecision advance = in_range && request.fire_ready ? AttackDecision::Fire : AttackDecision::Approach;
  // Staging is the default; a bot at full capacity that is told to push advances even without the
  // margin.
  const AttackDecision fallback =
      sortie >= capacity && request.push_at_full_energy ? advance : AttackDecision::Stage;
  // Outside friendly supply, energy above the retreat level is enough to advance, and below it the
  // margin decides between advancing and withdrawing. Inside supply both energy branches come to
  // the same rule: advance when in range with the margin, else take the fallback.
  if (!plan.feasible) {
    plan.decision = request.in_friendly_supply ? AttackDecision::Stage : AttackDecision::Withdraw;
  } else if (sortie > plan.retreat_energy_milli) {
    plan.decision = !request.in_friendly_supply || (in_range && margin) ? advance : fallback;
  } else if (!request.in_friendly_supply) {
    plan.decision = margin ? advance : AttackDecision::Withdraw;
  } else {
    plan.decision = in_range && margin ? advance : fallback;
  }
  return plan;
}

}  // namespace qorv_simulation_ai
