// The deployable field: placement and its memo, capacities, cancellation,
// damage, the advance with its service samples (through the match), the
// placement admission and the weapon resolution.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <variant>
#include <vector>

#include "match_builders.h"
#include "qorv_simulation/deployable_field.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_simulation {
namespace deployable_field_test {
namespace {

using namespace test_support;
using Phase = DeployablePhase;
using Status = DeployableServiceStatus;
using Rejection = PlacementRejection;

// A valid request that differs between tests just in sequence, socket and replace flag. Equal
// arguments give equal requests, which the replay tests rely on; replace asks to relocate the
// operator's oldest deployable.
DeployablePlacementRequest cannon(std::uint64_t sequence, SocketIndex socket = 0, bool replace = false) {
  return DeployablePlacementRequest{.x = 30000, .y = 0, .z = 20000, .yaw = 90000, .sequence = sequence, .socket = socket,
                                    .replace = replace};
}

std::expected<DeployablePlacement, PlacementRejection> place(DeployableField& field, std::uint8_t op, Team team,
                                                             const DeployablePlacementRequest& request,
                                                             std::uint16_t quality = 1000, std::uint8_t verdict = 0) {
  // The defaults, quality 1000 and verdict 0, stand for a request that the admission has accepted,
  // so a test passes them explicitly just to provoke a refusal.
  return field.request_placement(op, team, request, quality, verdict);
}

// One sample per live deployable with the given quota, powered and clear.
std::vector<DeployableServiceSample> samples(const DeployableField& field, std::uint32_t quota) {
  std::vector<DeployableServiceSample> out;
  for (const DeployableState& s : field.slots()) {
    // Destroyed and otherwise down deployables still hold their slot but take no sample; the
    // advance wants a sample for the live ones and refuses unknown ids.
    if (s.occupied() && !is_down(s.phase)) out.push_back({s.id, quota, true, true});
  }
  return out;
}

// The field remembers each operator's last sequence together with its request and answer. The same
// request under the same sequence gets the stored answer, a different one under it is a conflict,
// and a lower sequence is stale.
TEST(DeployableField, AReplayedPlacementGetsItsMemoAndNoSecondSlot) {
  DeployableField field;
  const auto first = place(field, 4, Team::A, cannon(7));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (DeployablePlacement{false, 0, 1}));
  EXPECT_EQ(place(field, 4, Team::A, cannon(7)), first);
  EXPECT_EQ(field.len(), 1u);
  // The first placement took id 1; the replay used up no id.
  EXPECT_EQ(field.next_id(), 2u);

  DeployablePlacementRequest moved = cannon(7);
  moved.x += 1;
  EXPECT_EQ(place(field, 4, Team::A, moved).error(), Rejection::RequestConflict);
  EXPECT_EQ(place(field, 4, Team::A, cannon(6)).error(), Rejection::RequestStale);
  EXPECT_EQ(field.memos()[4].sequence, 7u) << "stale and conflicting requests leave the memo";
  // Cancellations and placements share one sequence per operator, so a cancellation under the
  // placement's 7 conflicts with the memo.
  EXPECT_EQ(field.request_cancellation(4, Team::A, 7).error(), Rejection::RequestConflict);

  // A refusal is remembered too, so a retransmission gets the same answer.
  DeployablePlacementRequest bad = cannon(8);
  // The yaw must stay below 180000, so this is the first value past the upper end.
  bad.yaw = 180000;
  EXPECT_EQ(place(field, 4, Team::A, bad).error(), Rejection::InvalidPose);
  EXPECT_EQ(place(field, 4, Team::A, bad).error(), Rejection::InvalidPose);
  // Correcting the yaw under the same sequence does not help: the request differs from the
  // remembered one. The operator needs a new sequence, as 10 shows below.
  EXPECT_EQ(place(field, 4, Team::A, cannon(8)).error(), Rejection::RequestConflict);
  EXPECT_EQ(place(field, 4, Team::A, cannon(9), 1000, 5).error(), Rejection::PlacementObstructed);
  EXPECT_EQ(place(field, 4, Team::A, cannon(9), 1000, 0).error(), Rejection::PlacementObstructed)
      << "the memo answers even when the world has changed";
  EXPECT_TRUE(place(field, 4, Team::A, cannon(10)));
  // Operators run from 0 to 23.
  EXPECT_EQ(place(field, 24, Team::A, cannon(1)).error(), Rejection::OperatorUnknown);
}

// Fixes which refusal wins when several apply: a bad pose and a missing relocation target are both
// reported ahead of the verdict. The reported reason would change if the checks were reordered.
TEST(DeployableField, RefusalsInTheirOrder) {
  DeployableField field;
  // Verdict codes come from the caller's world checks. Codes 5, 8 and 255 give the same rejection,
  // so a code without a reason of its own is refused as an obstruction and not let through.
  const std::pair<std::uint8_t, Rejection> verdicts[] = {
      {1, Rejection::MatchInactive},       {2, Rejection::ShipInactive},         {3, Rejection::OutsidePlayableArea},
      {4, Rejection::GridNotVisible},      {5, Rejection::PlacementObstructed},  {6, Rejection::ProtectedStagingArea},
      {7, Rejection::SupportingNodeInvalid}, {8, Rejection::PlacementObstructed}, {255, Rejection::PlacementObstructed},
  };
  // Each request takes a fresh sequence, since a repeated one would be answered from the memo and
  // not checked.
  std::uint64_t sequence = 1;
  for (const auto& [verdict, rejection] : verdicts) {
    EXPECT_EQ(place(field, 0, Team::A, cannon(sequence++), 1000, verdict).error(), rejection) << int{verdict};
  }
  // Quality counts as coverage in thousandths: 0 and 1001 lie just outside the accepted range even
  // though the verdict is 0.
  EXPECT_EQ(place(field, 0, Team::A, cannon(sequence++), 0).error(), Rejection::OutsideGridCoverage);
  EXPECT_EQ(place(field, 0, Team::A, cannon(sequence++), 1001).error(), Rejection::OutsideGridCoverage);
  DeployablePlacementRequest bad = cannon(sequence++);
  bad.yaw = -180001;
  EXPECT_EQ(place(field, 0, Team::A, bad, 1000, 3).error(), Rejection::InvalidPose) << "the pose before the verdict";
  // Nothing is there to replace, which is reported before the verdict 3 passed along; cancelling
  // with nothing placed gives the same reason.
  EXPECT_EQ(place(field, 0, Team::A, cannon(sequence++, 0, true), 1000, 3).error(), Rejection::RelocationTargetMissing);
  EXPECT_EQ(field.request_cancellation(0, Team::A, sequence++).error(), Rejection::RelocationTargetMissing);
  EXPECT_EQ(field.len(), 0u);
}

// An operator may hold 3 deployables and a team 18, so the two teams together fill the 36 slots.
TEST(DeployableField, CapacitiesAndReplacement) {
  DeployableField field;
  for (std::uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(place(field, 0, Team::A, cannon(s)));
  EXPECT_EQ(place(field, 0, Team::A, cannon(4)).error(), Rejection::PersonalCapacityReached);
  const auto replaced = place(field, 0, Team::A, cannon(5, 0, true));
  ASSERT_TRUE(replaced);
  // Relocation flag, the id taken away, the new id: id 1 goes, and the replacement gets 4 and not
  // the old number.
  EXPECT_EQ(*replaced, (DeployablePlacement{true, 1, 4}));
  EXPECT_EQ(field.slots()[0].id, 4u) << "overwritten in place";
  // The operator's snapshot shows the oldest one, now id 2, because the replacement counts as the
  // newest.
  EXPECT_EQ(field.operator_snapshot(0)->id, 2u);
  // Operator 0's deployables belong to team A, so a replacement in team B's name finds a state
  // that no longer fits.
  EXPECT_EQ(place(field, 0, Team::B, cannon(6, 0, true)).error(), Rejection::StateChanged);

  // Five operators with 3 each, plus the 3 of operator 0, bring team A to its 18. Operator 23 has
  // none of its own, so the refusal below comes from the team limit.
  for (std::uint8_t op = 1; op <= 5; ++op) {
    for (std::uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(place(field, op, Team::A, cannon(s)));
  }
  EXPECT_EQ(place(field, 23, Team::A, cannon(1)).error(), Rejection::TeamCapacityReached);
  for (std::uint8_t op = 6; op <= 11; ++op) {
    for (std::uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(place(field, op, Team::B, cannon(s)));
  }
  EXPECT_EQ(field.len(), 36u);
  EXPECT_EQ(place(field, 12, Team::B, cannon(1)).error(), Rejection::TeamCapacityReached);

  // The operator's oldest is retired; replacing it while it waits is refused.
  const DeployableId oldest = field.operator_snapshot(6)->id;
  // Ids count across both teams: 1 to 4 went to operator 0, 5 to 19 to operators 1 to 5, so
  // operator 6 starts at 20.
  EXPECT_EQ(oldest, 20u);
  EXPECT_EQ(field.request_cancellation(6, Team::B, 4), oldest);
  EXPECT_EQ(field.snapshot(oldest)->phase, Phase::Retired);
  // The retired deployable keeps its slot for a while and is still the operator's oldest, so
  // neither a replacement nor a second cancellation passes over it to the next one.
  EXPECT_EQ(place(field, 6, Team::B, cannon(5, 0, true)).error(), Rejection::ReplacementCoolingDown);
  EXPECT_EQ(field.request_cancellation(6, Team::B, 6).error(), Rejection::ReplacementCoolingDown);
}

TEST(DeployableField, ADestroyedSlotIsFreedNinetyTicksLaterAndItsIdNeverReturns) {
  DeployableField field;
  ASSERT_TRUE(place(field, 0, Team::A, cannon(1)));
  ASSERT_TRUE(place(field, 1, Team::A, cannon(1)));
  const auto hit = field.damage(1, Team::B, 5000);
  ASSERT_TRUE(hit);
  // A fresh cannon has 300 health, so of the 5000 damage just 300 is absorbed, and the flag tells
  // that this hit destroyed it.
  EXPECT_EQ(*hit, (DeployableDamage{1, 300, true}));
  const DeployableSnapshot down = *field.snapshot(1);
  EXPECT_EQ(down.phase, Phase::Destroyed);
  EXPECT_EQ(down.health, 0u);
  EXPECT_EQ(down.release_countdown, 90u);
  EXPECT_EQ(down.occupancy, DeployableOccupancy::Placed);
  // Runs 89 of the 90 ticks; the slot must still be readable after them and be released on the
  // next one. samples() leaves the destroyed cannon out, so the other one alone is sampled.
  for (int tick = 1; tick < 90; ++tick) ASSERT_TRUE(field.advance_tick(samples(field, 0)));
  EXPECT_TRUE(field.snapshot(1));
  const auto last = field.advance_tick(samples(field, 0));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->slots_released, 1u);
  EXPECT_FALSE(field.snapshot(1));
  EXPECT_EQ(field.len(), 1u);
  const auto again = place(field, 0, Team::A, cannon(2));
  // Ids 1 and 2 have been given out, so the newcomer is 3 although it sits in slot 0. An old
  // reference to id 1 therefore cannot reach it.
  EXPECT_EQ(again->id, 3u);
  EXPECT_EQ(field.slots()[0].id, 3u) << "the freed slot is taken again";
}

TEST(DeployableField, DamageAbsorbsAtMostTheHealthLeft) {
  DeployableField field;
  ASSERT_TRUE(place(field, 0, Team::A, cannon(1)));
  EXPECT_EQ(field.damage(1, Team::B, 290)->absorbed, 290u);
  EXPECT_EQ(field.snapshot(1)->health, 10u);
  // 300 - 290 leaves 10, so a hit of 50 absorbs 10 and destroys the cannon.
  EXPECT_EQ(*field.damage(1, Team::B, 50), (DeployableDamage{1, 10, true}));

  ASSERT_TRUE(place(field, 1, Team::A, cannon(1)));
  EXPECT_EQ(field.damage(2, Team::B, 0).error(), DeployableDamageError::NonPositiveDamage);
  EXPECT_EQ(field.damage(9, Team::B, 1).error(), DeployableDamageError::TargetMissing);
  EXPECT_EQ(field.damage(2, Team::A, 1).error(), DeployableDamageError::TargetFriendly);
  // The destroyed cannon is still waiting for its release, so it is inactive and not missing; once
  // the slot is freed the id would no longer be found.
  EXPECT_EQ(field.damage(1, Team::B, 1).error(), DeployableDamageError::TargetInactive);
  EXPECT_EQ(message(DeployableDamageError::TargetInactive), "deployable damage target is inactive");
  EXPECT_EQ(message(DeployableDamageError::InconsistentState), "deployable damage target state is inconsistent");
}

// A sample list must name each live deployable exactly once, in any order, with a quota within the
// budget. It is checked before anything moves on, so a refused advance leaves the tick count
// alone.
TEST(DeployableField, AdvanceRefusesSamplesThatDoNotMatchTheLiveDeployables) {
  DeployableField field;
  ASSERT_TRUE(place(field, 0, Team::A, cannon(1)));
  ASSERT_TRUE(place(field, 1, Team::A, cannon(1)));
  const DeployableServiceSample one{1, 10, true, true}, two{2, 10, true, true};
  // 37 is one more than the 36 slots. The list also repeats an id, but its size is checked first.
  const std::vector<DeployableServiceSample> too_many(37, one);
  EXPECT_EQ(field.advance_tick(too_many).error(), DeployableAdvanceError::TooManyInputs);
  EXPECT_EQ(field.advance_tick(std::vector{one, two, one}).error(), DeployableAdvanceError::RepeatedId);
  EXPECT_EQ(field.advance_tick(std::vector{one, DeployableServiceSample{7, 0, true, true}}).error(),
            DeployableAdvanceError::UnknownId);
  EXPECT_EQ(field.advance_tick(std::vector{one}).error(), DeployableAdvanceError::MissingSample);
  // The budget is 250, so 251 is the smallest quota above it.
  EXPECT_EQ(field.advance_tick(std::vector{one, DeployableServiceSample{2, 251, true, true}}).error(),
            DeployableAdvanceError::QuotaAboveBudget);
  EXPECT_EQ(field.tick(), 0u);
  // Given in reverse order on purpose of the rule above: the order does not matter, and 10 + 10 is
  // spent on construction.
  const auto advanced = field.advance_tick(std::vector{two, one});
  ASSERT_TRUE(advanced);
  EXPECT_EQ(advanced->construction_energy_milli, 20u);
  EXPECT_EQ(field.tick(), 1u);
}

// A match with team A's cannons on its hangar root (socket 0).
PowerGridMatch cannons_on_root(int count) {
  PowerGridMatch match = new_match();
  for (int i = 0; i < count; ++i) {
    // Each cannon has its own operator, so the personal limit does not apply and sequence 1 is new
    // for each; ids run from 1 to count. EXPECT is used because ASSERT cannot return from a
    // function that gives back a match.
    EXPECT_TRUE(match.deployables_mut().request_placement(static_cast<std::uint8_t>(i), Team::A, cannon(1), 1000, 0));
  }
  return match;
}

// A socket's budget of 250 per tick is split evenly among its powered cannons, and what the
// division leaves goes to the first: 84 + 83 + 83 = 250.
TEST(DeployableField, CannonsOnOneSocketShareItsBudget) {
  PowerGridMatch match = cannons_on_root(3);
  const DeployableCollisionInput clear[] = {{1, true}, {2, true}, {3, true}};
  ASSERT_TRUE(match.advance_tick_with_deployable_collisions(clear));
  const auto s = match.service_samples();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], (DeployableServiceSample{1, 84, true, true}));
  EXPECT_EQ(s[1], (DeployableServiceSample{2, 83, true, true}));
  EXPECT_EQ(s[2], (DeployableServiceSample{3, 83, true, true}));
  EXPECT_EQ(match.deployables().snapshot(1)->build_progress_milli, 84u);

  // A team-B cannon on A's root is not powered and gets nothing.
  ASSERT_TRUE(match.deployables_mut().request_placement(12, Team::B, cannon(1), 1000, 0));
  const DeployableCollisionInput four[] = {{1, true}, {2, true}, {3, true}, {4, true}};
  ASSERT_TRUE(match.advance_tick_with_deployable_collisions(four));
  // The sample is still there for the unpowered cannon, with quota 0, because the advance would
  // refuse a list that lacks it.
  EXPECT_EQ(match.service_samples()[3], (DeployableServiceSample{4, 0, false, true}));
  EXPECT_EQ(match.deployables().snapshot(4)->service_status, Status::Unserviced);
}

// Up to 70% of the build, 8400 of 12000, a cannon is merely placed; crossing that line makes it
// settled and needs clear ground. After that an obstruction no longer matters.
TEST(DeployableField, AnObstructedCannonWaitsShortOfSolidAndGoesOnOnceClear) {
  PowerGridMatch match = cannons_on_root(1);
  const DeployableCollisionInput obstructed[] = {{1, false}};
  for (int tick = 0; tick < 40; ++tick) ASSERT_TRUE(match.advance_tick_with_deployable_collisions(obstructed));
  DeployableSnapshot s = *match.deployables().snapshot(1);
  // 40 ticks of 250 would give 10000, but progress stops at 8399, one short of the line.
  EXPECT_EQ(s.build_progress_milli, 8399u);
  EXPECT_EQ(s.service_status, Status::WaitingForClearance);
  EXPECT_EQ(s.occupancy, DeployableOccupancy::Placed);
  // 8399 x 1000 / 12000 is 699.9, rounded down.
  EXPECT_EQ(s.progress_permille, 699u);
  // Health grows with the build from 300 towards 1600: 1300 x 8399 / 12000 rounds down to 909,
  // which makes 1209.
  EXPECT_EQ(s.health, 300u + 1300u * 8399u / 12000u);

  const DeployableCollisionInput clear[] = {{1, true}};
  ASSERT_TRUE(match.advance_tick_with_deployable_collisions(clear));
  s = *match.deployables().snapshot(1);
  // The first clear tick adds a full 250 to 8399 and so crosses 8400.
  EXPECT_EQ(s.build_progress_milli, 8649u);
  EXPECT_EQ(s.occupancy, DeployableOccupancy::Settled);
  EXPECT_EQ(s.service_status, Status::Serviced);
  // Solid now: an obstruction no longer holds it back.
  for (int tick = 0; tick < 14; ++tick) ASSERT_TRUE(match.advance_tick_with_deployable_collisions(obstructed));
  s = *match.deployables().snapshot(1);
  // 3351 was left: 13 ticks add 3250 and the fourteenth just the remaining 101, since progress is
  // capped at 12000. Commissioning begins on that same tick with its full countdown of 30.
  EXPECT_EQ(s.build_progress_milli, 12000u);
  EXPECT_EQ(s.phase, Phase::Commissioning);
  EXPECT_EQ(s.commission_countdown, 30u);
  for (int tick = 0; tick < 30; ++tick) ASSERT_TRUE(match.advance_tick_with_deployable_collisions(clear));
  s = *match.deployables().snapshot(1);
  EXPECT_EQ(s.phase, Phase::Operational);
  // The cannon becomes operational with an empty store; charging starts on the following tick.
  EXPECT_EQ(s.charge_milli, 0u);
  ASSERT_TRUE(match.advance_tick_with_deployable_collisions(clear));
  EXPECT_EQ(match.deployables().snapshot(1)->charge_milli, 250u);
  EXPECT_EQ(match.deployables().snapshot(1)->health, 1600u);
}

TEST(DeployableField, AdmissionFollowsTheFriendlyField) {
  PowerGridMatch match = new_match();
  struct Row {
    Team team;
    std::int32_t x_mm, y_mm;
    SocketIndex socket;
    std::uint8_t incoming;
    DeployableAdmission expected;
  };
  // The expected pair is quality and verdict, the two values a placement request takes. Quality is
  // 1000 up to 240 m and falls with the squared distance to nothing at 480 m. One millimetre
  // inside the edge the division gives 0, which is raised to 1, since a quality of 0 would be
  // refused. Refusals carry quality 0 and the codes of the verdict table above.
  const Row rows[] = {
      {Team::A, 0, 0, 0, 5, {0, 5}},             // a refusal passes through
      {Team::A, 0, 0, 99, 0, {0, 7}},            // no such socket
      {Team::A, 0, 0, 1, 0, {0, 4}},             // nothing built there
      {Team::B, 0, 0, 0, 0, {0, 4}},             // the other team's root
      {Team::A, 240000, 0, 0, 0, {1000, 0}},     // full strength
      {Team::A, 360000, 0, 0, 0, {583, 0}},      // (480² - 360²) x 1000 / (480² - 240²)
      {Team::A, 479999, 0, 0, 0, {1, 0}},        // the edge, at least 1
      {Team::A, 480000, 0, 0, 0, {0, 4}},        // outside
  };
  for (const Row& row : rows) {
    EXPECT_EQ(match.deployable_placement_admission(row.team, row.x_mm, row.y_mm, row.socket, row.incoming), row.expected)
        << row.x_mm << " socket " << row.socket;
  }
}

TEST(DeployableField, AFreshlyCommissionedTurretHoldsForCharge) {
  PowerGridMatch match = cannons_on_root(1);
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {700, 0})));
  const DeployableCollisionInput clear[] = {{1, true}};
  // Stops on the tick the cannon turns operational, when its store is still empty.
  while (match.deployables().snapshot(1)->phase != Phase::Operational) {
    ASSERT_TRUE(match.advance_tick_with_deployable_collisions(clear));
  }
  const DeployableWeaponRequest ready{.target = {DeployableTargetTag::Ship, 0, 0}, .line_of_sight = true,
                                      .in_range = true, .capacity_available = true};
  EXPECT_EQ(match.resolve_deployable_weapon(1, ready)->hold_reason, DeployableHoldReason::ChargeBelowShotCost);
  // A shot costs 2000 and a tick brings 250, so 8 ticks fill the store to exactly one shot, which
  // is enough to fire.
  for (int tick = 0; tick < 8; ++tick) ASSERT_TRUE(match.advance_tick_with_deployable_collisions(clear));
  EXPECT_EQ(match.resolve_deployable_weapon(1, ready)->hold_reason, DeployableHoldReason::Fired);
}

// An operational team-A cannon (id 1) with a full store, and a team-B
// cannon (id 2) and ship for targets.
PowerGridMatch armed_match() {
  PowerGridMatch match = cannons_on_root(1);
  EXPECT_TRUE(match.deployables_mut().request_placement(12, Team::B, cannon(1, 1), 1000, 0));  // unpowered
  // The order of registration sets the ship handles used as targets below: b1 becomes 0 and a1
  // becomes 1.
  EXPECT_TRUE(apply(match, register_ship("b1", Team::B, {700, 0})));
  EXPECT_TRUE(apply(match, register_ship("a1", Team::A, {300, 300})));
  const DeployableCollisionInput clear[] = {{1, true}, {2, true}};
  // Building takes 48 ticks, commissioning 30 and filling the store from 0 to 6000 another 24, 102
  // in all; the remaining ticks change nothing as the store is full.
  for (int tick = 0; tick < 120; ++tick) EXPECT_TRUE(match.advance_tick_with_deployable_collisions(clear));
  EXPECT_EQ(match.deployables().snapshot(1)->charge_milli, 6000u);
  return match;
}

// A turret answers in one of two ways. A valid request gives a shot or a hold with its reason, and
// records the target either way; an invalid one is refused and must leave the turret as it was.
TEST(DeployableField, TheWeaponFiresOrSaysWhyNot) {
  const DeployableWeaponTarget ship{DeployableTargetTag::Ship, 0, 0};
  const DeployableWeaponRequest ready{.target = ship, .aim_yaw = 45000, .aim_pitch = -2000, .line_of_sight = true,
                                      .in_range = true, .capacity_available = true};
  // Changes one part of a request that would fire, so the row's outcome comes from that part.
  const auto with = [&ready](auto change) {
    DeployableWeaponRequest r = ready;
    change(r);
    return r;
  };
  const auto nothing = [](PowerGridMatch&) {};
  using Hold = DeployableHoldReason;
  using Refusal = DeployableWeaponRejection;
  struct Row {
    const char* name;
    std::function<void(PowerGridMatch&)> setup;
    DeployableId id;
    DeployableWeaponRequest request;
    // The kind of value held here decides which half of the loop checks the row.
    std::variant<Hold, Refusal> expected;
    const char* text = "";  // a refusal's text
  };
  // Setups put the match just past a limit: a store of 1999 is one below the cost, and the cooling
  // turret has already fired once. Without a target the line of sight and range flags must be off
  // too; leaving them on makes the solution inconsistent, not a hold. Yaw 180000 and pitch -90001
  // are just outside their ranges.
  const Row rows[] = {
      {"fired", nothing, 1, ready, Hold::Fired},
      {"no target", nothing, 1, with([](auto& r) { r.target = {}, r.line_of_sight = false, r.in_range = false; }), Hold::NoTarget},
      {"no line of sight", nothing, 1, with([](auto& r) { r.line_of_sight = false; }), Hold::NoLineOfSight},
      {"not in range", nothing, 1, with([](auto& r) { r.in_range = false; }), Hold::NotInRange},
      {"pool full", nothing, 1, with([](auto& r) { r.capacity_available = false; }), Hold::NoPoolCapacity},
      {"store low", [](PowerGridMatch& m) { m.deployables_mut().slot_mut(1)->charge_milli = 1999; }, 1, ready,
       Hold::ChargeBelowShotCost},
      {"cooling down", [&ready](PowerGridMatch& m) { (void)m.resolve_deployable_weapon(1, ready); }, 1, ready,
       Hold::CoolingDown},
      {"no such turret", nothing, 9, ready, Refusal::EntityMissing, "deployable weapon entity is missing"},
      {"still building", nothing, 2, ready, Refusal::EntityNotOperational, "deployable weapon entity is not operational"},
      {"no such deployable", nothing, 1, with([](auto& r) { r.target = {DeployableTargetTag::Deployable, 0, 7}; }),
       Refusal::TargetMissing, "deployable weapon target is missing"},
      {"no such ship", nothing, 1, with([](auto& r) { r.target = {DeployableTargetTag::Ship, 5, 0}; }),
       Refusal::TargetMissing, "deployable weapon target is missing"},
      {"own ship", nothing, 1, with([](auto& r) { r.target = {DeployableTargetTag::Ship, 1, 0}; }),
       Refusal::TargetFriendly, "deployable weapon target is friendly"},
      {"itself", nothing, 1, with([](auto& r) { r.target = {DeployableTargetTag::Deployable, 0, 1}; }),
       Refusal::TargetFriendly, "deployable weapon target is friendly"},
      {"destroyed ship", [](PowerGridMatch& m) { (void)m.destroy_ship("b1", Team::B); }, 1, ready, Refusal::TargetInactive,
       "deployable weapon target is inactive"},
      {"destroyed deployable", [](PowerGridMatch& m) { (void)m.deployables_mut().damage(2, Team::A, 5000); }, 1,
       with([](auto& r) { r.target = {DeployableTargetTag::Deployable, 0, 2}; }), Refusal::TargetInactive,
       "deployable weapon target is inactive"},
      {"yaw", nothing, 1, with([](auto& r) { r.aim_yaw = 180000; }), Refusal::InvalidAim, "deployable weapon aim is invalid"},
      {"pitch", nothing, 1, with([](auto& r) { r.aim_pitch = -90001; }), Refusal::InvalidAim,
       "deployable weapon aim is invalid"},
      {"aimed at nothing", nothing, 1, with([](auto& r) { r.target = {}; }), Refusal::InconsistentSolution,
       "deployable weapon solution is inconsistent"},
      {"shot count exhausted",
       [](PowerGridMatch& m) { m.deployables_mut().slot_mut(1)->shot_count = std::numeric_limits<std::uint64_t>::max(); },
       1, ready, Refusal::TimelineOverflow, "deployable weapon timeline overflowed"},
  };
  std::set<std::uint8_t> holds, refusals;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new match for each row, because setups and shots change charge, cooldown and targets.
    PowerGridMatch match = armed_match();
    row.setup(match);
    // Taken after the setup, so the comparison below shows what the request alone changed.
    const DeployableSnapshot before = *match.deployables().snapshot(1);
    const auto result = match.resolve_deployable_weapon(row.id, row.request);
    if (const Refusal* refusal = std::get_if<Refusal>(&row.expected)) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *refusal);
      EXPECT_EQ(message(result.error()), row.text);
      EXPECT_EQ(*match.deployables().snapshot(1), before) << "a refusal changes nothing";
      refusals.insert(static_cast<std::uint8_t>(*refusal));
      continue;
    }
    const Hold hold = std::get<Hold>(row.expected);
    ASSERT_TRUE(result) << message(result.error());
    holds.insert(static_cast<std::uint8_t>(hold));
    const DeployableSnapshot after = *match.deployables().snapshot(1);
    EXPECT_EQ(after.target, row.request.target);
    if (hold != Hold::Fired) {
      // A hold fills in just the recorded target, the id and the reason; the target fired at and
      // the other fields keep their defaults, and no charge is spent.
      EXPECT_EQ(*result, (DeployableWeaponShot{.recorded_target = row.request.target, .id = 1, .hold_reason = hold}));
      EXPECT_EQ(after.charge_milli, before.charge_milli);
      continue;
    }
    // The shot carries the cannon's own pose and the requested aim, and accounts for the energy:
    // 6000 before, less the cost of 2000, leaves 4000.
    EXPECT_EQ(*result, (DeployableWeaponShot{.recorded_target = ship,
                                             .target = ship,
                                             .id = 1,
                                             .fire_sequence = 1,
                                             .pose = {30000, 0, 20000, 90000},
                                             .aim_yaw = 45000,
                                             .aim_pitch = -2000,
                                             .energy_before_milli = 6000,
                                             .charge_after_milli = 4000,
                                             .cost_milli = 2000,
                                             .range_metres = 360,
                                             .team = Team::A,
                                             .configuration = DeployableConfiguration::Cannon,
                                             .operator_index = 0,
                                             .source_id = 1,
                                             .hold_reason = Hold::Fired}));
    EXPECT_EQ(after.aim, (DeployableAim{45000, -2000}));
    // The shot starts a cooldown of 12, which the "cooling down" row runs into by firing twice
    // without a tick between.
    EXPECT_EQ(after.shot_cooldown, 12u);
  }
  // Makes sure the table reached the seven hold codes and eight different refusals; a row added
  // for a new reason has to be counted here too.
  EXPECT_EQ(holds, (std::set<std::uint8_t>{0, 1, 2, 3, 4, 5, 255}));
  EXPECT_EQ(refusals.size(), 8u);
}

}  // namespace
}  // namespace deployable_field_test
}  // namespace qorv_simulation
