// The explosion chain on rift-crucible: ships around an eliminated ship,
// chains of eliminations within one tick, towers and hangars that explode,
// what a blast may not touch, the fixed capacity, and the tick after a match
// has ended.
#include <gtest/gtest.h>

#include "qorv_runtime/physical_step.h"
#include "weapon_stage_fixture.h"

namespace qorv_runtime {
namespace explosion_chain_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::StrategicTarget;
using qorv_simulation::GuidedProjectileView;
using qorv_simulation::MatchEventKind;
using qorv_simulation::Team;

// Supports one tick of the chain: begin() marks how far the recorded eliminations have come,
// kill() or a real weapon call adds to them, and resolve() explodes what came after the mark. The
// order matters, since anything recorded before begin() does not seed the chain.
class Chain : public WeaponStages {
 public:
  void begin() { mark_ = take_explosion_mark(combat(), match()); }
  // `victim` destroyed by `attacker` (none: a wall) with `weapon`, as the
  // weapon's own resolution leaves it.
  void kill(std::size_t victim, std::optional<std::size_t> attacker, CombatWeapon weapon = CombatWeapon::Plasma) {
    // Changes the combat ship and the combat record alone. The match is asked for its tick but not
    // told of the death, so this seed kill brings no score and no ShipDestroyed event; tests that
    // count those see just the chain's own kills.
    ship(victim).armor = 0.0f;
    ship(victim).active = false;
    const Team victim_team = ship(victim).team_b ? Team::B : Team::A;
    const Team attacker_team = !attacker ? Team::None : (ship(*attacker).team_b ? Team::B : Team::A);
    // Without an attacker the recorded player is still 0, so Team::None is what tells a wall kill
    // from a kill by slot 0.
    const auto recorded = combat().record_elimination(match().tick(), weapon, attacker.value_or(0), attacker_team,
                                                      static_cast<std::uint8_t>(victim), victim_team, std::nullopt);
    ASSERT_TRUE(recorded);
  }
  ExplosionResult resolve() {
    auto context = contacts();
    return resolve_explosion_chains(context, mark_);
  }
  std::uint32_t hull(std::uint16_t socket) { return match().network().sockets()[socket].hull; }

  ExplosionMark mark_;
};

TEST_F(Chain, AnEliminatedShipHurtsItsNeighboursByDistanceAndSight) {
  struct Case {
    const char* name;
    Vector3 victim;
    Vector3 neighbour;
    // The blast takes 75 shield at 5 m and a quarter of that, 18.75, at 20 m, which leaves 25 and
    // 81.25; at 30 m it takes nothing. The pair across the wall is also 20 m apart, so there the
    // lost line of sight alone saves the neighbour.
    float shield_after;
  };
  for (const Case c : {Case{"5 m", {80.0f, 3.0f, 128.0f}, {85.0f, 3.0f, 128.0f}, 25.0f},
                       Case{"20 m", {80.0f, 3.0f, 128.0f}, {100.0f, 3.0f, 128.0f}, 81.25f},
                       Case{"30 m", {80.0f, 3.0f, 128.0f}, {110.0f, 3.0f, 128.0f}, 100.0f},
                       Case{"behind the wall", {576.0f, 3.0f, 120.0f}, {576.0f, 3.0f, 140.0f}, 100.0f}}) {
    SCOPED_TRACE(c.name);
    start(2);
    place(0, {60.0f, 100.0f, 0.0f});
    place(2, c.victim);
    place(3, c.neighbour);
    begin();
    kill(2, 0);
    const auto r = resolve();
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_FLOAT_EQ(ship(3).shield, c.shield_after);
    EXPECT_FLOAT_EQ(ship(3).armor, 100.0f);  // a full shield stops the hull share
    EXPECT_TRUE(ship(3).active);
    EXPECT_EQ(combat().next_elimination_sequence(), 2u);
  }
}

// Slots 3 to 5 stand in a row, 8 m apart. Slot 3 explodes, kills slot 4 at 8 m and wounds slot 5
// at 16 m; slot 4's own explosion then finishes slot 5. Both deaths come out of the one resolve()
// call.
TEST_F(Chain, AKillBesideTwoWeakenedShipsEndsInThreeEliminationsInOneTick) {
  start(3);
  place(0, {60.0f, 100.0f, 0.0f});
  place(3, {80.0f, 3.0f, 128.0f});
  place(4, {88.0f, 3.0f, 128.0f});
  place(5, {96.0f, 3.0f, 128.0f});
  for (const std::size_t s : {4u, 5u}) ship(s).shield = 0.0f;
  ship(4).armor = 20.0f;
  ship(5).armor = 60.0f;  // survives the first blast at 16 m, not the second at 8 m
  const auto scores = match().team_scores();
  begin();
  kill(3, 0);
  const auto r = resolve();
  ASSERT_TRUE(r) << message(r.error());
  ASSERT_EQ(combat().next_elimination_sequence(), 4u);
  std::vector<std::uint8_t> victims;
  for (std::uint64_t s = 1; s <= 3; ++s) {
    const auto event = *combat().elimination(s);
    victims.push_back(event.victim_player_id);
    EXPECT_EQ(event.weapon, s == 1 ? CombatWeapon::Plasma : CombatWeapon::Explosion);
    EXPECT_EQ(event.relation, CombatEliminationRelation::Enemy);
    // The credit passes down the chain: slot 5 falls to slot 4's explosion, yet its elimination
    // still names slot 0, who destroyed slot 3.
    EXPECT_EQ(event.attacker_player_id, 0);
    if (s > 1) {
      EXPECT_TRUE(event.destruction_impact);
    }
  }
  EXPECT_EQ(victims, (std::vector<std::uint8_t>{3, 4, 5}));
  EXPECT_EQ(match().team_scores()[0], scores[0] + 20'000u);  // the two explosion kills
  EXPECT_EQ(count_events(match(), MatchEventKind::ShipDestroyed), 2u);

  // Their hulls leave the host world in the same tick: the host step writes
  // back every ship whose contact resolution changed it.
  for (const std::size_t s : {4u, 5u}) {
    EXPECT_FALSE(ship(s).active);
    EXPECT_TRUE(ship(s).transform_changed);
    EXPECT_EQ(host_.active(ship(s).hull_body_id), true);
  }
  // This step carries the deaths to the host. Resolving the chain only set transform_changed; here
  // the hull bodies are switched off and the flag is cleared. Until then the dead hulls are still
  // active in the host world.
  PhysicalStepContext step{world(), host_, roster_, match(), rift_crucible().data, &combat(), 2, false};
  const auto stepped = step_native_contacts(step);
  ASSERT_TRUE(stepped) << message(stepped.error());
  for (const std::size_t s : {4u, 5u}) {
    EXPECT_EQ(host_.active(ship(s).hull_body_id), false);
    EXPECT_FALSE(ship(s).transform_changed);
  }
}

// The same death at the same spot is tried twice, 12 m from a tower of the victim's own team. With
// no attacker there is no side to hit structures for, so the tower keeps its hull. With slot 0 of
// team A as attacker the tower is an enemy's and loses some.
TEST_F(Chain, RamAndWallKillsSeedTheChainAWallKillHurtingShipsOnly) {
  start(1);
  build_relay(10, "player-01", Team::B);
  const Vector3 tower = aim_point({StrategicTarget::Tower{10}});
  struct Case {
    const char* name;
    std::optional<std::size_t> attacker;
    bool structure_damaged;
  };
  for (const Case c : {Case{"a wall kill", std::nullopt, false}, Case{"a ram kill", 0, true}}) {
    SCOPED_TRACE(c.name);
    place(0, {100.0f, 100.0f, 0.0f});
    place(1, {tower[0] + 12.0f, tower[1], tower[2]});  // dies beside its own team's tower
    const std::uint32_t before = hull(10);
    begin();
    kill(1, c.attacker, CombatWeapon::Ramming);
    const auto r = resolve();
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(hull(10) < before, c.structure_damaged);
  }
}

TEST_F(Chain, ATowerDestroyedByARocketExplodesOnceWithItsRadius) {
  start(1);
  build_relay(10, "player-01", Team::B);
  ASSERT_EQ(match().network().sockets()[10].shield, 0u);
  const Vector3 tower = aim_point({StrategicTarget::Tower{10}});
  ASSERT_TRUE(match().apply_structure_damage(ship(0).fleet_handle, Team::A, 10, hull(10) - 300));
  place(0, {100.0f, 100.0f, 0.0f});
  place(1, {tower[0] + 40.0f, tower[1], tower[2]});  // beyond the rocket's reach, within the tower's

  // Marked after the preparing damage and before the rocket, so the tower's fall lies within the
  // span that resolve() looks at.
  begin();
  GuidedProjectileView rocket;
  rocket.velocity = {320.0f, 0.0f, 0.0f};
  rocket.identity = {ship(0).fleet_handle, ship(1).fleet_handle, 0, 0};
  auto context = contacts();
  const Vector3 detonation{tower[0] - 4.0f, tower[1], tower[2]};
  const auto detonated = guided().detonate_parts(context, rocket, detonation, {});
  ASSERT_TRUE(detonated) << message(detonated.error());
  ASSERT_EQ(hull(10), 0u);
  // The rocket bursts 44 m from slot 1 and leaves its shield whole, so the loss seen after
  // resolve() comes from the tower alone.
  EXPECT_EQ(ship(1).shield, 100.0f);
  // The fall is kept as a pending impact until the tower explodes: the point where the rocket
  // burst, the direction of its velocity, and a speed of 180 rather than the rocket's own 320.
  const auto impact = world().strategic.pending_tower_impact(10);
  ASSERT_TRUE(impact);
  EXPECT_EQ(impact->position, detonation);
  EXPECT_EQ(impact->speed, 180.0f);
  EXPECT_FLOAT_EQ(impact->direction[0], 1.0f);

  auto r = resolve();
  ASSERT_TRUE(r) << message(r.error());
  // t = (40 - 16) / 32: a sixteenth of 110.
  EXPECT_FLOAT_EQ(ship(1).shield, 93.125f);

  // The next tick has nothing new to explode.
  begin();
  r = resolve();
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_FLOAT_EQ(ship(1).shield, 93.125f);
}

// The walled corridor's hangars stand clear of their shells, so blasts reach
// them: b-relay-n (4) is next to team B's root.
TEST_F(Chain, ABlastSparesItsOwnTargetAndGuardedHangars) {
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.hangar_protection_ticks = 0;
  start(1, rules, qorv_simulation::SideAssignment::Normal, corridor());
  const Vector3 hangar_b = aim_point({StrategicTarget::Hangar{1}});
  const auto blast_at = [&](Vector3 centre, BlastOwnTarget own) {
    // The outer radius is 48 m, the inner one 16 m, and the blast makes 6 structure hits of 100
    // each, hence the 600 lost by the hangar and the tower below. `own` names the structure the
    // blast must leave out.
    StrategicBlast blast{110.0f, 140.0f, 48.0f, 16.0f, 6, 280.0f, own, centre, ship(0).fleet_handle, 0};
    auto context = contacts().blast();
    return apply_strategic_blast_damage(context, blast);
  };
  const auto integrity = [&] { return match().network().hangars()[1].integrity; };
  ASSERT_EQ(match().network().hangar_defence(1, match().tick()), qorv_simulation::HangarDefence::Exposed);

  auto outcome = blast_at(hangar_b, BlastOwnTarget::hangar(1));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(integrity(), 3000u);
  outcome = blast_at(hangar_b, BlastOwnTarget::none());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(integrity(), 2400u);  // 6 structure hits
  EXPECT_EQ(outcome->count, 0u);

  // With one relay beside its root the hangar is weakened.
  build_relay(4, "player-01", Team::B);
  ASSERT_EQ(match().network().hangar_defence(1, match().tick()), qorv_simulation::HangarDefence::Weakened);
  outcome = blast_at(hangar_b, BlastOwnTarget::none());
  ASSERT_TRUE(outcome);
  // Still the 2400 left by the earlier hit on the Exposed hangar, so the Weakened state stops the
  // blast completely.
  EXPECT_EQ(integrity(), 2400u);

  // Its own tower is spared; the same blast from elsewhere hits it.
  const Vector3 tower = aim_point({StrategicTarget::Tower{4}});
  const std::uint32_t before = hull(4);
  outcome = blast_at(tower, BlastOwnTarget::tower(4));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(hull(4), before);
  outcome = blast_at(tower, BlastOwnTarget::none());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(before - hull(4), 600u);

  // Protected while the match is young.
  start(1, qorv_simulation::kDefaultMatchRules, qorv_simulation::SideAssignment::Normal, corridor());
  ASSERT_EQ(match().network().hangar_defence(1, match().tick()), qorv_simulation::HangarDefence::Protected);
  outcome = blast_at(aim_point({StrategicTarget::Hangar{1}}), BlastOwnTarget::none());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(integrity(), 3000u);
}

TEST_F(Chain, AHangarExplodesWhereItsPhysicalSideIs) {
  using qorv_simulation::SideAssignment;
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.hangar_protection_ticks = 0;
  for (const SideAssignment side : {SideAssignment::Normal, SideAssignment::Swapped}) {
    SCOPED_TRACE(static_cast<int>(side));
    start(1, rules, side, corridor());
    // Team A destroys team B's hangar: index 1 normally, 0 with the sides swapped.
    const std::uint8_t target = side == SideAssignment::Normal ? 1 : 0;
    ASSERT_EQ(match().network().hangars()[target].team, Team::B);
    const Vector3 destroyed = aim_point({StrategicTarget::Hangar{target}});
    const Vector3 other = aim_point({StrategicTarget::Hangar{static_cast<std::uint8_t>(1 - target)}});
    // Inward is +x from hangar 0 and -x from hangar 1, so each ship stands 30 m from a hangar on
    // the side facing the other. Slot 0 is beside the destroyed hangar, slot 1 beside the
    // surviving one.
    const float inward = target == 0 ? 30.0f : -30.0f;
    place(0, {destroyed[0] + inward, destroyed[1], destroyed[2]});
    place(1, {other[0] - inward, other[1], other[2]});
    begin();
    // 3000 is the full integrity, so one call disables the hangar. It has to follow begin(), or
    // the loss would lie before the mark.
    const auto hit = match().apply_hangar_damage(ship(0).fleet_handle, Team::A, target, 3000);
    ASSERT_TRUE(hit);
    ASSERT_TRUE(hit->disabled);
    const auto r = resolve();
    ASSERT_TRUE(r) << message(r.error());
    // Slot 0 belongs to the team that destroyed the hangar and is hurt all the same. Slot 1's
    // whole shield shows that the blast did not come from the opposite end.
    EXPECT_LT(ship(0).shield, 100.0f);
    EXPECT_EQ(ship(1).shield, 100.0f);
  }
}

TEST_F(Chain, MoreThanSixtyFourEliminationsInATickExceedTheCapacity) {
  for (const int eliminations : {64, 65}) {
    start(1);
    place(0, {100.0f, 100.0f, 0.0f});
    place(1, {200.0f, 100.0f, 0.0f});
    begin();
    // One ship is recorded over and over, because the limit counts eliminations and not different
    // victims.
    for (int i = 0; i < eliminations; ++i) kill(1, std::nullopt);
    const auto r = resolve();
    if (eliminations == 64) {
      EXPECT_TRUE(r);
    } else {
      // One seed too many fails the whole call with an error instead of dropping the surplus;
      // exactly 64 still fits.
      ASSERT_FALSE(r);
      EXPECT_EQ(message(r.error()), "explosion chain exceeded its fixed-step capacity");
    }
  }
}

TEST_F(Chain, AfterTheMatchHasEndedBlastsStillHurtShipsButNoStructure) {
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.hangar_protection_ticks = 0;
  rules.match_duration_ticks = 200;
  start(2, rules);
  build_relay(10, "player-02", Team::B);
  while (!match().outcome().complete) strategic();
  const Vector3 tower = aim_point({StrategicTarget::Tower{10}});
  const std::uint32_t before = hull(10);
  place(0, {100.0f, 100.0f, 0.0f});
  // Slot 2 dies 5 m from the tower, with slot 3 another 5 m out. The attacker is an enemy of the
  // tower, which was enough for the ram kill above to damage one; here the completed match
  // prevents it.
  place(2, {tower[0] + 5.0f, tower[1], tower[2]});
  place(3, {tower[0] + 10.0f, tower[1], tower[2]});
  begin();
  kill(2, 0);
  const auto r = resolve();
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(hull(10), before);
  EXPECT_LT(ship(3).shield, 100.0f);

  // The hangar too, directly.
  StrategicBlast blast{140.0f, 180.0f, 64.0f, 20.0f, 8, 340.0f, BlastOwnTarget::none(),
                       aim_point({StrategicTarget::Hangar{1}}), ship(0).fleet_handle, 0};
  auto context = contacts().blast();
  ASSERT_TRUE(apply_strategic_blast_damage(context, blast));
  EXPECT_EQ(match().network().hangars()[1].integrity, 3000u);
}

// With t as the share of the way from the inner to the outer radius, the result is (1 - t)
// squared: 20 m between 10 and 30 gives t = 0.5, so a quarter remains. The outer radius itself
// already gives zero.
TEST(ExplosionGeometry, FalloffIsFullWithinTheInnerRadiusAndNothingFromTheOuter) {
  using explosion_geometry::falloff;
  EXPECT_EQ(falloff(0.0f, 30.0f, 10.0f), 1.0f);
  EXPECT_EQ(falloff(10.0f, 30.0f, 10.0f), 1.0f);
  EXPECT_EQ(falloff(20.0f, 30.0f, 10.0f), 0.25f);
  EXPECT_EQ(falloff(30.0f, 30.0f, 10.0f), 0.0f);
  // An infinite distance or one that is not a number gives zero, so it turns into no damage
  // instead of spreading through shields and hulls.
  EXPECT_EQ(falloff(std::numeric_limits<float>::infinity(), 30.0f, 10.0f), 0.0f);
  EXPECT_EQ(falloff(std::nanf(""), 30.0f, 10.0f), 0.0f);
  EXPECT_EQ(falloff(5.0f, 30.0f, 50.0f), 1.0f);  // an inner radius beyond the outer one
}

}  // namespace
}  // namespace explosion_chain_test
}  // namespace qorv_runtime
