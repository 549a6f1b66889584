// The decoy flare world on rift-crucible and the recording host: launches
// and their refusals, the rules that let a risen flare divert a rocket
// (asked directly with rockets placed by hand), and flares reached by real
// rockets of the guided stage.
#include <gtest/gtest.h>

#include <cmath>

#include "qorv_simulation/decoy_flare_flight_plan.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "weapon_stage_fixture.h"

namespace qorv_runtime {
namespace decoy_flare_world_test {
namespace {

using namespace qorv_runtime::testing;
using qorv_simulation::DecoyFlareRejection;
using qorv_simulation::GuidedLock;
using qorv_simulation::GuidedProjectilePool;

// Stands in a player's rejection byte when the latest stage refused nothing.
constexpr std::uint8_t kNone = DecoyFlarePlayerState::kNoRejection;

// The rejection byte holds codes of two enums, the fleet's DecoyFlareRejection and the weapon
// stage's own DecoyFlareWeaponRejection. This converts the second; the recovery case below casts
// the first directly.
std::uint8_t code(DecoyFlareWeaponRejection rejection) { return static_cast<std::uint8_t>(rejection); }

class Flares : public WeaponStages {
 public:
  // Slot 0 of team A and slot 1 of team B, 200 m apart in the air.
  void pair(qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules) {
    // The first argument is the number of ships per team: 1 gives slots 0 and 1, and 12 in the
    // pool test gives 24, the lower half being team A.
    start(1, rules);
    place(0, {100.0f, 60.0f, -100.0f});
    place(1, {100.0f, 60.0f, 100.0f});
  }
  // A launch needs the control to go from released to held, so the released tick has to come
  // first. The control is still held on return, and later ticks launch nothing more until it is
  // released.
  void press(std::size_t slot) {
    controls(slot).weapons.countermeasure = false;
    tick();
    controls(slot).weapons.countermeasure = true;
    tick();
  }
  // The plan slot `slot` would fly now, ejected to side `side`.
  qorv_simulation::DecoyFlareFlightPlan plan(std::size_t slot, float side) {
    const auto& q = ship(slot).transform.orientation;
    // Twice this is 2(xz + wy), the X part of the ship's forward (+Z) axis, and the next line is
    // its Z part. Turned 90 degrees, w = y = 0.7071 gives 1 and 0, so the ship faces +X. Launch
    // samples are compared with this plan by exact equality, so the rounding of these terms
    // matters.
    const float a = std::fma(q.x, q.z, q.w * q.y);
    const float b = 1.0f - 2.0f * std::fma(q.x, q.x, q.y * q.y);
    return *qorv_simulation::DecoyFlareFlightPlan::try_new(position(slot), a + a, b,
                                                            qorv_simulation::DecoyFlareRules::of(match().rules()),
                                                            match().rules().strategic_ticks_per_second, side, 24.0f);
  }
};

TEST_F(Flares, HoldingLaunchesOneFlareTheFirstToTheRightTheNextToTheLeft) {
  auto rules = qorv_simulation::kDefaultMatchRules;
  // With no recovery time the second press is accepted as soon as it comes, so the test can watch
  // the side change.
  rules.decoy_flare_recovery_ticks = 0;
  pair(rules);
  place(1, {100.0f, 60.0f, 100.0f}, 90.0f);
  EXPECT_FALSE(flares().latest_decoy_flare_launch());
  const std::uint32_t energy = fleet_ship(1).energy;
  controls(1).weapons.countermeasure = true;
  stages();
  const auto first = flares().latest_decoy_flare_launch();
  ASSERT_TRUE(first);
  // Sequences and identities start at 1. The next-sequence getters therefore give one more than
  // the number of launches so far.
  EXPECT_EQ(first->event_sequence, 1u);
  EXPECT_EQ(first->flare_identity, 1u);
  EXPECT_EQ(first->player_slot, 1);
  EXPECT_EQ(first->cell_index, 0);
  EXPECT_EQ(first->energy_cost_milli, 5000u);
  EXPECT_EQ(first->energy_before_milli, energy);
  EXPECT_EQ(first->energy_after_milli, energy - 5000);
  EXPECT_EQ(fleet_ship(1).energy, energy - 5000);
  // Exact equality with an independently built plan at time 0 checks the eject side, the heading
  // and the start position together. Side 1.0f is the right, -1.0f the left.
  EXPECT_EQ(first->flare.sample, plan(1, 1.0f).sample(0.0f));
  EXPECT_EQ(first->flare.owner, ship(1).fleet_handle);
  EXPECT_EQ(first->flare.owner_team, 1);
  EXPECT_EQ(first->flare.elapsed_seconds, 0.0f);
  EXPECT_FALSE(first->flare.diverting);

  for (int i = 0; i < 10; ++i) stages();  // held
  // Still 2 after ten more stages with the control held: holding does not repeat the launch.
  EXPECT_EQ(flares().next_launch_sequence(), 2u);
  press(1);
  const auto second = flares().latest_decoy_flare_launch();
  ASSERT_EQ(second->event_sequence, 2u);
  EXPECT_EQ(second->flare.sample, plan(1, -1.0f).sample(0.0f));
  // The first launch emptied cell 0, so the second draws on the next one.
  EXPECT_EQ(second->cell_index, 1);
  EXPECT_NE(first->flare.sample.position, second->flare.sample.position);
  // The first two counts include launches made in different ticks, so they add up over time. The
  // third counts players refused for lack of room and is renewed with each stage.
  EXPECT_EQ(flares().acceptance_counts(), (DecoyFlareAcceptanceCounts{2, 2, 0}));

  // Four seconds on, both have burnt out.
  ticks(240);
  EXPECT_EQ(flares().pool().live_count(), 0u);
  // Retirements are looked up by their own sequence, also starting at 1. The older flare burns out
  // first, so here the sequence and the flare identity agree.
  const auto retired = flares().retirement(1);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->reason, DecoyFlareRetirementReason::Expired);
  EXPECT_EQ(retired->flare_identity, 1u);
  EXPECT_EQ(flares().retirement(2)->flare_identity, 2u);
}

TEST_F(Flares, RefusalsSpendNothingAndLastOneTick) {
  // Recovery: the fleet refuses a second press 120 strategic ticks long.
  pair();
  controls(1).weapons.countermeasure = true;
  tick();
  ASSERT_EQ(flares().next_launch_sequence(), 2u);
  controls(1).weapons.countermeasure = false;
  tick();
  // Read after the first launch has been paid for, so that the comparison below covers the refused
  // press alone.
  const std::uint32_t energy = fleet_ship(1).energy;
  controls(1).weapons.countermeasure = true;
  stages();
  EXPECT_EQ(flares().player(1).last_rejection, static_cast<std::uint8_t>(DecoyFlareRejection::RecoveryBlocked));
  EXPECT_EQ(fleet_ship(1).energy, energy);
  tick();
  // The control is still held here. The refusal is cleared and not raised again, so a refused
  // press is used up and not tried again on later ticks.
  EXPECT_EQ(flares().player(1).last_rejection, kNone);
  EXPECT_EQ(flares().next_launch_sequence(), 2u);

  // A finished match.
  auto rules = qorv_simulation::kDefaultMatchRules;
  // A match this short completes within a few strategic steps. The loop below has its own bound,
  // so a match that fails to finish ends in a failed assertion and not in an endless loop.
  rules.match_duration_ticks = 3;
  pair(rules);
  for (int i = 0; i < 20 && !match().outcome().complete; ++i) strategic();
  ASSERT_TRUE(match().outcome().complete);
  const std::uint32_t before = fleet_ship(1).energy;
  controls(1).weapons.countermeasure = true;
  stages();
  EXPECT_EQ(flares().player(1).last_rejection, code(DecoyFlareWeaponRejection::MatchComplete));
  EXPECT_EQ(fleet_ship(1).energy, before);
  EXPECT_EQ(flares().pool().live_count(), 0u);
}

TEST_F(Flares, AShipThatMayNotLaunchSpendsThePressSilently) {
  struct Case {
    const char* name;
    std::uint16_t materialized;
    bool active;
    float armor;
  };
  // Each case breaks one condition and leaves the others met; 299 is one tick short of the 300 at
  // which the ship counts as materialised.
  for (const Case c : {Case{"materializing", 299, true, 100.0f}, Case{"inactive", 300, false, 100.0f},
                       Case{"without armour", 300, true, 0.0f}}) {
    SCOPED_TRACE(c.name);
    // A new match for each case, so no held control or spent press carries over from the one
    // before.
    pair();
    ship(1).materialization_elapsed_ticks = c.materialized;
    ship(1).active = c.active;
    ship(1).armor = c.armor;
    controls(1).weapons.countermeasure = true;
    stages();
    // No rejection code is recorded, unlike the refusals for recovery, a finished match or a full
    // pool. Whoever reads the byte cannot tell this press from no press at all.
    EXPECT_EQ(flares().player(1).last_rejection, kNone);
    EXPECT_EQ(flares().pool().live_count(), 0u);
    // Fit again while still held: the press was spent.
    ship(1).materialization_elapsed_ticks = 300;
    ship(1).active = true;
    ship(1).armor = 100.0f;
    stages();
    // The ship is fit and the control is still down, yet nothing launches. If the press were kept
    // until the ship became fit, a flare would appear here without a new press.
    EXPECT_EQ(flares().pool().live_count(), 0u);
  }
}

TEST_F(Flares, TwentyFourFlaresInFlightLeaveNoRoom) {
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.decoy_flare_recovery_ticks = 0;
  // Long enough that no flare expires during the test, so the pool can only fill.
  rules.decoy_flare_duration_ticks = 100'000;
  start(12, rules);
  for (std::size_t s = 0; s < 24; ++s) {
    place(s, {20.0f + 14.0f * static_cast<float>(s), 60.0f, s < 12 ? 0.0f : 200.0f});
    controls(s).weapons.countermeasure = true;
  }
  stages();
  ASSERT_EQ(flares().pool().live_count(), 24u);
  // The released stage is needed for a new press; without it the held control would not ask for a
  // 25th flare and nothing would be refused.
  controls(0).weapons.countermeasure = false;
  stages();
  const std::uint32_t energy = fleet_ship(0).energy;
  const auto cells = fleet_ship(0).cells;
  controls(0).weapons.countermeasure = true;
  stages();
  EXPECT_EQ(flares().player(0).last_rejection, code(DecoyFlareWeaponRejection::PoolExhausted));
  EXPECT_EQ(flares().acceptance_counts(), (DecoyFlareAcceptanceCounts{24, 24, 1}));
  // Energy and cells both stay as they were, so a launch that finds no room must not leave the
  // ship charged for it.
  EXPECT_EQ(fleet_ship(0).energy, energy);
  EXPECT_EQ(fleet_ship(0).cells, cells);
  stages();
  // The control is still held but makes no new request, so the count falls back to 0.
  EXPECT_EQ(flares().acceptance_counts().exhausted_players, 0u);
}

TEST_F(Flares, TheNewestLaunchSurvivesTheRing) {
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.decoy_flare_recovery_ticks = 0;
  // A press takes two ticks, so about 40 / 2 = 20 flares fly at once, below the pool's 24. A
  // longer life would let the pool refuse launches and the sequence would fall short of 70.
  rules.decoy_flare_duration_ticks = 20;  // 40 fixed ticks: never 24 in flight
  // Rise and fade are shortened along with the duration so that both still fit into its 20 ticks.
  rules.decoy_flare_rise_ticks = 2;
  rules.decoy_flare_fade_ticks = 2;
  pair(rules);
  for (int i = 0; i < 70; ++i) {
    // Each launch costs energy and a cell, so both are refilled before each press. Otherwise the
    // ship would run dry long before 70 launches.
    auto& fleet = *match().fleet_mut().ship_by_handle_mut(ship(1).fleet_handle);
    fleet.cells.fill(match().rules().cell_charge_milli);
    fleet.energy = match().rules().max_energy_milli;
    press(1);
  }
  ASSERT_EQ(flares().next_launch_sequence(), 71u);
  EXPECT_EQ(flares().latest_decoy_flare_launch()->event_sequence, 70u);
  EXPECT_EQ(flares().latest_decoy_flare_launch()->flare_identity, 70u);
  // Of 70 launches number 6 is gone and number 7 still there, so the ring keeps the last 70 - 6 =
  // 64. Asking for an overwritten sequence gives nothing, not the launch that took its place.
  EXPECT_FALSE(flares().launch(6));
  EXPECT_EQ(flares().launch(7)->event_sequence, 7u);
}

// A risen flare of slot 1 (team B) hovering above the deck, and rockets
// placed by hand in a pool of the test's own.
class Diversion : public Flares {
 public:
  // Starts a new match, launches the owner's flare, checks that it is inert while rising and then
  // ticks until it diverts. An ASSERT in a helper returns from the helper only, so the calling
  // test goes on even when this one stops early.
  void risen_flare(Vector3 owner = {300.0f, 30.0f, 384.0f}) {
    pair();
    place(0, {100.0f, 30.0f, -200.0f});
    place(1, owner);
    controls(1).weapons.countermeasure = true;
    tick();
    flare_ = *flares().pool().flare(0);
    EXPECT_FALSE(flare_.diverting);
    // Before it has risen it diverts nothing.
    launch(at(-100.0f), {1.0f, 0.0f, 0.0f});
    divert();
    EXPECT_EQ(rockets_.projectile(0)->lock, GuidedLock::target());
    // The probe rocket took slot 0. A fresh pool gives that slot back, and the tests rely on their
    // first rocket being in slot 0.
    rockets_ = GuidedProjectilePool{};
    for (int i = 0; i < 40 && !flare_.diverting; ++i) {
      tick();
      // The member holds a copy of the flare's state, so it has to be read again after each tick;
      // otherwise the loop would not see the flare rise.
      flare_ = *flares().pool().flare(0);
    }
    ASSERT_TRUE(flare_.diverting);
  }
  // A point `dx` metres along x from the owner, 10 m up.
  Vector3 at(float dx) {
    const Vector3 o = position(1);
    return {o[0] + dx, o[1] + 10.0f, o[2]};
  }
  // By default the rocket belongs to team A and is aimed at the flare's owner, which makes it a
  // threat. Each refusal case changes just one of these facts.
  void launch(Vector3 from, Vector3 direction, std::uint8_t team = 0, std::optional<std::uint8_t> target = {}) {
    qorv_simulation::GuidedProjectileLaunch request;
    request.position = from;
    request.direction = direction;
    request.rules = {900, 320, 240, 2560, 4000, 30};
    request.identity = {ship(0).fleet_handle, target.value_or(ship(1).fleet_handle), team, 0};
    ASSERT_TRUE(rockets_.launch(request).value());
  }
  void divert() {
    // The rockets come from the test's own pool and not from the guided stage, so nothing moves
    // them between launch and question: position and direction are exactly as placed.
    const auto r = flares().divert_threats(rockets_, world(), match(), rift_crucible().data);
    ASSERT_TRUE(r) << message(r.error());
  }
  // The lock must name this flare's identity. A rocket locked on some other decoy does not count
  // as diverted.
  bool diverted(std::size_t slot) { return rockets_.projectile(slot)->lock == GuidedLock::decoy(flare_.identity); }

  GuidedProjectilePool rockets_;
  qorv_simulation::DecoyFlareView flare_;
};

TEST_F(Diversion, AnInboundEnemyRocketIsDivertedOnceTheFlareHasRisen) {
  risen_flare();
  launch(at(-100.0f), {1.0f, 0.0f, 0.0f});
  divert();
  EXPECT_TRUE(diverted(0));
  EXPECT_EQ(flares().pool().flare(0)->status, qorv_simulation::kDecoyFlareHasDiverted);
  // The diversion uses the flare up in both places: the pool marks it as having diverted, and the
  // fleet no longer lists it as the ship's active flare.
  EXPECT_FALSE(fleet_ship(1).active_flare);
  // One rocket per flare.
  launch(at(-60.0f), {1.0f, 0.0f, 0.0f});
  divert();
  // This rocket is nearer than the first and just as much a threat, but the flare has been spent,
  // so it keeps its lock on the ship.
  EXPECT_EQ(rockets_.projectile(1)->lock, GuidedLock::target());
}

TEST_F(Diversion, RocketsThatAreNoThreatToTheOwnerAreNeverDiverted) {
  struct Case {
    const char* name;
    float dx;
    Vector3 direction;
    std::uint8_t team;
    bool aimed_at_owner;
  };
  // Each row breaks one condition of the case that succeeds above. The distance row stands at 250
  // m, while rockets at 100 m and, further down, 150 m do count as within the radius.
  for (const Case c : {Case{"a team-mate's", -100.0f, {1.0f, 0.0f, 0.0f}, 1, true},
                       Case{"aimed at another ship", -100.0f, {1.0f, 0.0f, 0.0f}, 0, false},
                       Case{"flying away", -100.0f, {-1.0f, 0.0f, 0.0f}, 0, true},
                       Case{"beyond the diversion radius", -250.0f, {1.0f, 0.0f, 0.0f}, 0, true}}) {
    SCOPED_TRACE(c.name);
    risen_flare();
    launch(at(c.dx), c.direction, c.team, c.aimed_at_owner ? std::nullopt : std::optional<std::uint8_t>(ship(0).fleet_handle));
    divert();
    EXPECT_FALSE(diverted(0));
    // A rocket that is passed over does not use the flare up: it stays active and live for a real
    // threat.
    EXPECT_TRUE(fleet_ship(1).active_flare);
    EXPECT_EQ(flares().pool().flare(0)->status, qorv_simulation::kDecoyFlareLive);
  }
}

TEST_F(Diversion, AWallBetweenRocketAndFlareBlocksTheDiversion) {
  // The low wall across z 126..138 at x 528..624; a rocket just before it,
  // low over the deck, closing on a ship beyond it. Beside the wall's end the
  // same rocket is diverted.
  for (const float x : {576.0f, 512.0f}) {
    // 576 lies within the wall's span of 528 to 624, and 512 lies 16 m before its start. Rocket,
    // flare owner and distances are the same in both rounds, so the wall is the only difference.
    SCOPED_TRACE(x);
    risen_flare({x, 3.0f, 152.0f});
    launch({x, 1.0f, 125.5f}, {0.0f, 0.0f, 1.0f});
    divert();
    EXPECT_EQ(diverted(0), x == 512.0f);
  }
}

TEST_F(Diversion, OfTwoRocketsTheOneArrivingFirstIsDiverted) {
  risen_flare();
  // The farther rocket is launched first and takes the lower slot. Speeds and directions are
  // equal, so the nearer one arrives first, and picking it shows that arrival time decides and not
  // pool order.
  launch(at(-150.0f), {1.0f, 0.0f, 0.0f});
  launch(at(-80.0f), {1.0f, 0.0f, 0.0f});
  divert();
  EXPECT_FALSE(diverted(0));
  EXPECT_TRUE(diverted(1));
}

TEST_F(Flares, ADiversionRuleOfZeroFailsTheGuidedStage) {
  struct Case {
    void (*set)(qorv_simulation::MatchRules&);
    const char* text;
  };
  // Each row zeroes one match rule, and the error names the flight value in which the zero ends
  // up: the reaction margin, for instance, is reported through the diversion radius.
  for (const Case c : {Case{[](auto& r) { r.decoy_reaction_margin_world = 0; },
                            "diversion_radius_world is outside its valid range"},
                       Case{[](auto& r) { r.speed_world_per_second = 0; },
                            "rocket_speed_world_per_second is outside its valid range"},
                       Case{[](auto& r) { r.maximum_turn_milliradians_per_second = 0; },
                            "maximum_turn_radians_per_second is outside its valid range"}}) {
    auto rules = qorv_simulation::kDefaultMatchRules;
    c.set(rules);
    pair(rules);
    auto context = guided_context();
    // Neither a flare nor a rocket has been launched, so the stage refuses such rules before there
    // is anything to divert.
    const auto r = guided().step(context);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), c.text);
  }
}

// Real rockets of the guided stage meet a flare of their target.
class Intercept : public Flares {
 public:
  void duel() {
    auto rules = qorv_simulation::kDefaultMatchRules;
    // With no commit delay the rocket leaves at once, so shooter and owner can press in the same
    // tick and flare and rocket start together.
    rules.guided_commit_delay_ticks = 0;
    start(2, rules);
    place(0, {300.0f, 30.0f, 150.0f});  // shooter, team A
    place(2, {300.0f, 30.0f, 400.0f});  // flare owner, team B
    place(3, {500.0f, 30.0f, 400.0f});  // its team-mate
    controls(0).guided_target = 2;
  }
};

TEST_F(Intercept, ADivertedArmedRocketDetonatesAtTheRisenFlareAndBothRetire) {
  duel();
  controls(0).weapons.guided_ordnance = true;
  controls(2).weapons.countermeasure = true;
  bool diverted_early = false;
  bool diverted = false;
  // The bound of 120 ticks is two seconds. The loop ends early once the first rocket has retired,
  // and the assertions after it tell a retirement from a loop that merely ran out.
  for (int i = 0; i < 120 && !guided().retirement(1); ++i) {
    tick();
    const auto flare = flares().flare_by_sequence(1);
    const auto rocket = guided().pool().projectile(0);
    if (!rocket) break;
    const bool decoy = rocket->lock.kind == GuidedLock::Kind::Decoy;
    // A decoy lock on a flare younger than 0.4 s would mean that it diverted while still rising.
    // The flag stays set, so a single such tick is enough to fail.
    diverted_early = diverted_early || (decoy && flare && flare->elapsed_seconds < 0.4f);
    diverted = diverted || decoy;
  }
  EXPECT_TRUE(diverted);
  EXPECT_FALSE(diverted_early);
  const auto rocket = guided().retirement(1);
  ASSERT_TRUE(rocket);
  EXPECT_EQ(rocket->reason, GuidedRetirementReason::FlareIntercept);
  const auto flare = flares().retirement(1);
  ASSERT_TRUE(flare);
  EXPECT_EQ(flare->reason, DecoyFlareRetirementReason::Intercepted);
  // Both retirements keep the last position of their object, which allows the distance at the
  // intercept to be checked after both have left their pools.
  const Vector3 gap{rocket->position[0] - flare->flare.sample.position[0],
                    rocket->position[1] - flare->flare.sample.position[1],
                    rocket->position[2] - flare->flare.sample.position[2]};
  EXPECT_LE(length(gap), 8.0f);
  // The next sequence being 2 means exactly one detonation, and it lies where the rocket retired.
  ASSERT_EQ(guided().next_detonation_sequence(), 2u);
  EXPECT_EQ(guided().detonation(1)->position, rocket->position);
  EXPECT_EQ(ship(2).shield, 100.0f);  // 38 m below the flare
  // Retiring the rocket also has to switch off its physics body; a body left active would go on
  // taking part in the world.
  EXPECT_FALSE(host_.active(physical_ship_world::body_plan::kFirstGuidedBody).value());
}

TEST_F(Intercept, AnUnarmedRocketReachingItsFlareDoesNoDamage) {
  duel();
  controls(2).weapons.countermeasure = true;
  // Half a second, past the rise: the assertion on diverting guards the set-up, since the rocket
  // launched below would otherwise fly at the ship.
  ticks(30);
  const auto flare = *flares().flare_by_sequence(1);
  ASSERT_TRUE(flare.diverting);
  const Vector3 f = flare.sample.position;
  // The shooter 18 m short of the flare, the owner's team-mate beside it.
  place(0, {f[0] + 0.25f, f[1] - 1.0f, f[2] - 16.5f});
  // Only 4 m from the flare, so a detonation there would show on this ship's shield. That gives
  // the unchanged shield and armour below their meaning.
  place(3, {f[0] + 4.0f, f[1], f[2]});
  controls(0).weapons.guided_ordnance = true;
  ticks(10);
  ASSERT_EQ(guided().next_launch_sequence(), 2u);
  const auto rocket = guided().retirement(1);
  ASSERT_TRUE(rocket);
  EXPECT_EQ(rocket->reason, GuidedRetirementReason::FlareIntercept);
  EXPECT_EQ(flares().retirement(1)->reason, DecoyFlareRetirementReason::Intercepted);
  // Still 1, so no detonation was recorded, although the rocket and the flare both retired as an
  // intercept. Armed or not, the rocket uses the flare up; only the blast depends on arming.
  EXPECT_EQ(guided().next_detonation_sequence(), 1u);
  EXPECT_EQ(ship(3).shield, 100.0f);
  EXPECT_EQ(ship(3).armor, 100.0f);
}

}  // namespace
}  // namespace decoy_flare_world_test
}  // namespace qorv_runtime
