// The attack budget: the radial exposure cost of a hostile field, a plan
// worked out by hand, the decisions it leads to, its refusals, the latch of a
// committed sortie, and divisors that must not be 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "qorv_simulation_ai/attack_budget_policy.h"
#include "qorv_simulation_ai/structure_sortie_commit.h"

namespace qorv_simulation_ai {
namespace attack_budget_test {
namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(RadialExposureCost, SamplesUpToTwelveSegments) {
  EXPECT_EQ(radial_exposure_cost(300, 300, 420, 75, 5, 1000), 0u);
  EXPECT_EQ(radial_exposure_cost(0, 0, 0, 0, 0, 0), 0u);
  // Constant drain (no pressure radius): the sum of ceil(length / 3) over the
  // segments. A span of 1,000 in 12 segments of 83 or 84 gives 12 x 28 = 336
  // ticks (11 segments would give 340, 13 give 338, 17 give 340).
  EXPECT_EQ(radial_exposure_cost(0, 1000, 0, 1, 5, 1000), 336u);
  EXPECT_EQ(radial_exposure_cost(1000, 0, 0, 1, 5, 1000), 336u);
  EXPECT_EQ(radial_exposure_cost(0, 1000, 0, 1, 5, 1500), 504u);
  // A span of 61 in two segments, 0..30 and 30..61, sampled at 15 and 45 in
  // a field of radius 100 doubling at the centre: 10 x 1954 + 11 x 1635.
  // (One segment would give 21 x 1828, three 7 x (1980 + 1828 + 1562).)
  EXPECT_EQ(radial_exposure_cost(0, 61, 100, 1000, 2, 1000), 37525u);
  EXPECT_EQ(radial_exposure_cost(61, 0, 100, 1000, 2, 1000), 37525u);
  // A multiplier of 0 wraps (n - 1) to the largest factor; the sum saturates.
  EXPECT_EQ(radial_exposure_cost(0, 3, 100, 1000, 0, 1000), kMax);
  EXPECT_EQ(radial_exposure_cost(0, kMax, kMax, kMax, kMax, kMax), kMax);
}

// Worked by hand below; the field has no pressure radius, so every drain is
// the edge drain of 75.
AttackBudgetRequest worked_request() {
  AttackBudgetRequest r;
  r.capacity_energy_milli = 100'000;
  r.sortie_energy_milli = 80'000;
  r.firing_range_world = 300;
  r.planned_standoff_world = 250;
  r.fallback_margin_world = 240;
  r.target_distance_world = 500;
  r.fallback_distance_world = 800;
  r.drain_radius_world = 960;
  r.hostile_pressure_radius_world = 0;
  r.pressure_multiplier = 5;
  r.edge_drain_per_tick_milli = 75;
  r.minimum_drain_per_tick_milli = 50;
  r.hostile_envelope_count = 2;
  r.hit_damage_milli = 100;
  r.disengage_ticks = 40;
  r.damage_needed_milli = 1000;
  r.weapon_tick_energy_milli = 1000;
  r.hull_class = 0;
  r.damage_multiplier = 1;
  r.safety_steps = 2;
  return r;
}

TEST(AttackBudgetPolicy, AWorkedPlan) {
  const auto plan = AttackBudgetPolicy::plan(worked_request());
  ASSERT_TRUE(plan);
  AttackBudgetPlan expected;
  expected.decision = AttackDecision::Approach;  // out of range, more than the retreat reserve
  expected.standoff_distance_world = 276;        // 92 % of 300; s = 62 % of 300 = 186
  expected.target_distance_world = 500;
  expected.fallback_distance_world = 800;
  expected.hostile_envelope_count = 2;
  expected.planned_drain_per_tick_milli = 75;
  expected.outbound_energy_milli = 8424;          // 500 -> 186: 6 segments, 108 ticks x 75 x 1.04
  expected.weapon_energy_milli = 16000;           // 10 hits, 14 ticks, + 2
  expected.disengage_energy_milli = 6000;         // 2 x 40 x 75
  expected.return_energy_milli = 14820;           // 186 -> 746: 10 segments, 190 ticks x 75 x 1.04
  expected.safety_energy_milli = 16000;           // (2 x 10 + 140) permille
  expected.required_commit_energy_milli = 100'000;
  expected.required_sortie_energy_milli = 61244;  // 45,244 + 16,000
  expected.budget_shortfall_milli = 0;
  expected.feasible = true;
  expected.retreat_energy_milli = 67600;          // 6 % + (450 + 166) permille of capacity
  expected.projected_energy_after_return_milli = 34756;
  EXPECT_EQ(*plan, expected);
  EXPECT_EQ(debug_name(plan->decision), "Approach");
}

TEST(AttackBudgetPolicy, Decisions) {
  struct Case {
    const char* what;
    void (*change)(AttackBudgetRequest&);
    AttackDecision decision;
  };
  const Case cases[] = {
      {"in supply, out of range: stage", [](AttackBudgetRequest& r) { r.in_friendly_supply = true; },
       AttackDecision::Stage},
      {"in supply at full energy, pushing",
       [](AttackBudgetRequest& r) {
         r.in_friendly_supply = true;
         r.sortie_energy_milli = 100'000;
         r.push_at_full_energy = true;
       },
       AttackDecision::Approach},
      {"below the retreat reserve, no margin: withdraw", [](AttackBudgetRequest& r) { r.sortie_energy_milli = 50'000; },
       AttackDecision::Withdraw},
      {"below the retreat reserve, keeping the way back covered",
       [](AttackBudgetRequest& r) {
         r.sortie_energy_milli = 50'000;  // > 14,820 + 8,424 + 1,000
         r.keep_return_reserve = true;
       },
       AttackDecision::Approach},
      {"in range and ready: fire",
       [](AttackBudgetRequest& r) {
         r.target_distance_world = 200;
         r.fire_ready = true;
       },
       AttackDecision::Fire},
      {"committed, in range, in supply, with the hold reserve covered",
       [](AttackBudgetRequest& r) {
         r.committed = true;
         r.target_distance_world = 250;
         r.fire_ready = true;
         r.in_friendly_supply = true;
         r.keep_return_reserve = true;
         r.reserve_covered = true;
         r.sortie_energy_milli = 17'001;  // > 16,000 (hold) + 1,000
       },
       AttackDecision::Fire},
      {"committed, in range, in supply, one milli short",
       [](AttackBudgetRequest& r) {
         r.committed = true;
         r.target_distance_world = 250;
         r.fire_ready = true;
         r.in_friendly_supply = true;
         r.keep_return_reserve = true;
         r.reserve_covered = true;
         r.sortie_energy_milli = 17'000;
       },
       AttackDecision::Stage},
      {"infeasible outside supply: withdraw",
       [](AttackBudgetRequest& r) { r.capacity_energy_milli = r.sortie_energy_milli = 30'000; },
       AttackDecision::Withdraw},
      {"infeasible in supply: stage",
       [](AttackBudgetRequest& r) {
         r.capacity_energy_milli = r.sortie_energy_milli = 30'000;
         r.in_friendly_supply = true;
       },
       AttackDecision::Stage},
      {"no weapon tick energy: never a margin",
       [](AttackBudgetRequest& r) {
         r.weapon_tick_energy_milli = 0;
         r.sortie_energy_milli = 50'000;
         r.keep_return_reserve = true;
       },
       AttackDecision::Withdraw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackBudgetRequest request = worked_request();
    c.change(request);
    const auto plan = AttackBudgetPolicy::plan(request);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->decision, c.decision);
  }
}

TEST(AttackBudgetPolicy, AnInfeasiblePlanReportsItsShortfall) {
  AttackBudgetRequest request = worked_request();
  request.capacity_energy_milli = request.sortie_energy_milli = 30'000;
  const auto plan = AttackBudgetPolicy::plan(request);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->feasible);
  EXPECT_EQ(plan->safety_energy_milli, 4800u);
  EXPECT_EQ(plan->budget_shortfall_milli, 7044u);  // 3,000 + 34,044 - 30,000
  EXPECT_EQ(plan->weapon_energy_milli, 16000u);    // not cut down to what is left
  EXPECT_EQ(plan->required_sortie_energy_milli, 50044u);
}

TEST(AttackBudgetPolicy, AtTheStandoffThereIsNoWayIn) {
  AttackBudgetRequest request = worked_request();
  request.target_distance_world = 186;
  EXPECT_EQ(AttackBudgetPolicy::plan(request)->outbound_energy_milli, 0u);
  // Without a pressure radius the plan drains at the edge rate, or the floor.
  request.minimum_drain_per_tick_milli = 90;
  EXPECT_EQ(AttackBudgetPolicy::plan(request)->planned_drain_per_tick_milli, 90u);
  // Inside a pressure radius the drain at the standoff counts: at 186 of 420
  // with 5 times at the centre, 75 + 4 x 75 x 0.646 = 268.
  request.hostile_pressure_radius_world = 420;
  EXPECT_EQ(AttackBudgetPolicy::plan(request)->planned_drain_per_tick_milli, 268u);
}

TEST(AttackBudgetPolicy, RefusesInconsistentRequests) {
  AttackBudgetRequest request = worked_request();
  request.sortie_energy_milli = 100'001;
  auto plan = AttackBudgetPolicy::plan(request);
  ASSERT_FALSE(plan);
  EXPECT_EQ(message(plan.error()), "sortie energy 100001 exceeds capacity 100000");

  request = worked_request();
  request.planned_standoff_world = 301;
  plan = AttackBudgetPolicy::plan(request);
  EXPECT_EQ(message(plan.error()), "planned standoff 301 exceeds firing range 300");

  request = worked_request();
  request.hostile_pressure_radius_world = 961;
  plan = AttackBudgetPolicy::plan(request);
  EXPECT_EQ(message(plan.error()), "hostile pressure radius 961 exceeds drain radius 960");
}

// The margin, the hit damage and the damage multiplier are never 0 from the
// runtime; a 0 must still give a plan, not a division by zero.
TEST(AttackBudgetPolicy, ZeroDivisorsCountAsTheirSafeValues) {
  AttackBudgetRequest request = worked_request();
  request.fallback_margin_world = 0;
  auto plan = AttackBudgetPolicy::plan(request);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->retreat_energy_milli, 71000u);  // the distance term at its cap: 6 % + 65 %

  request = worked_request();
  request.hit_damage_milli = 0;
  AttackBudgetRequest one = worked_request();
  one.hit_damage_milli = 1;
  EXPECT_EQ(*AttackBudgetPolicy::plan(request), *AttackBudgetPolicy::plan(one));
  EXPECT_EQ(AttackBudgetPolicy::plan(request)->weapon_energy_milli, 30000u);  // 1,000 hits: the 30-tick cap

  request = worked_request();
  request.damage_multiplier = 0;
  EXPECT_EQ(*AttackBudgetPolicy::plan(request), *AttackBudgetPolicy::plan(worked_request()));

  // Extremes saturate instead of wrapping.
  request = worked_request();
  request.disengage_ticks = -1;
  EXPECT_EQ(AttackBudgetPolicy::plan(request)->disengage_energy_milli, kMax);
  EXPECT_EQ(AttackBudgetPolicy::plan(request)->decision, AttackDecision::Withdraw);
  request = worked_request();
  request.weapon_tick_energy_milli = kMax;
  request.hull_class = 200;  // counts as the last class
  EXPECT_TRUE(AttackBudgetPolicy::plan(request));
}

TEST(StructureSortieCommit, LatchesPerTarget) {
  using qorv_simulation::Team;
  StructureSortieCommit commit;
  EXPECT_FALSE(commit.observe(StructureAttackTarget::cut(4), false));
  EXPECT_TRUE(commit.observe(StructureAttackTarget::cut(4), true));
  EXPECT_TRUE(commit.observe(StructureAttackTarget::cut(4), false));  // latched
  EXPECT_FALSE(commit.observe(StructureAttackTarget::cut(5), false));  // another socket
  EXPECT_TRUE(commit.observe(StructureAttackTarget::cut(5), true));
  EXPECT_FALSE(commit.observe(StructureAttackTarget::hangar(Team::B), false));
  EXPECT_TRUE(commit.observe(StructureAttackTarget::hangar(Team::B), true));
  EXPECT_FALSE(commit.observe(StructureAttackTarget::hangar(Team::A), false));
  EXPECT_TRUE(commit.observe(StructureAttackTarget::hangar(Team::A), true));
  EXPECT_EQ(debug_name(commit.target->kind), "Hangar");
  EXPECT_EQ(debug_name(StructureAttackTarget::Kind::Cut), "Cut");
}

}  // namespace
}  // namespace attack_budget_test
}  // namespace qorv_simulation_ai
