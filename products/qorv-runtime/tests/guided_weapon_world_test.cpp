// The guided weapon world on rift-crucible and the recording host: the
// launcher from the press to the committed rocket, the lock range and the
// arena's line, refusals, the full pool, detonations against ships and
// structures, and rockets running out of time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_testing/counting_allocator.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "weapon_stage_fixture.h"

namespace qorv_runtime {
namespace guided_weapon_world_test {
namespace {

using namespace qorv_runtime::testing;
using qorv_simulation::GuidedPayload;
using qorv_simulation::GuidedProjectileView;
using qorv_simulation::MatchEventKind;
using qorv_simulation::Team;
using physical_ship_world::body_plan::kFirstGuidedBody;

// Two ships high above the deck: slot 0 (team A) and slot 1 (team B) 300 m
// ahead of it, so every line between them is clear.
class Guided : public WeaponStages {
 protected:
  // Starts a fresh world each time, so a test can call it again to clear the last case, including
  // the launcher's memory of a held key. Slot 0 targets slot 1; whatever a test wants different
  // has to be set after this call.
  void duel(qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules) {
    start(1, rules);
    place(0, {100.0f, 100.0f, 0.0f});
    place(1, {100.0f, 100.0f, 300.0f}, 180.0f);
    controls(0).guided_target = 1;
  }
  // The launch frame of slot `slot`'s rocket cell `cell`.
  physics_frame::WorldFrame cell_frame(std::size_t slot, std::size_t cell) {
    const auto& ship_product = default_ship();
    const auto anchor = ship_product.weapon_rig().rocket_cells().at(cell);
    return *physics_frame::world_ship_frame(ship_product.manifest().anchors.at(anchor).frame, ship(slot).transform);
  }
  // A rocket of slot 0 as the pool shows it, for detonations by hand.
  GuidedProjectileView rocket(GuidedPayload payload = GuidedPayload::Kinetic) {
    GuidedProjectileView view;
    view.velocity = {0.0f, 0.0f, 320.0f};
    view.direction = {0.0f, 0.0f, 1.0f};
    view.identity = {ship(0).fleet_handle, ship(1).fleet_handle, 0, static_cast<std::uint8_t>(payload)};
    view.armed = true;
    // The id does not belong to a rocket in the pool. detonate_parts works from the view it is
    // given, which lets a test burst a rocket that was not launched.
    view.id = 5;
    return view;
  }
  std::expected<GuidedDetonationRecord, GuidedWeaponWorldUpdateError> detonate(const Vector3& at, GuidedStrike strike = {},
                                                                                GuidedPayload payload = GuidedPayload::Kinetic) {
    auto context = contacts();
    return guided().detonate_parts(context, rocket(payload), at, strike);
  }
  void press(std::size_t slot) {
    // The launcher answers to the change from released to held, so one tick with the key up comes
    // first. Without it, a key left down by an earlier step would count as the same press.
    controls(slot).weapons.guided_ordnance = false;
    tick();
    controls(slot).weapons.guided_ordnance = true;
    tick();
  }
};

TEST_F(Guided, APressReservesAndTheRocketLeavesElevenStrategicTicksLaterAtRocketSpeed) {
  duel();
  const std::uint64_t reserved_fixed = server_tick_;
  controls(0).weapons.guided_ordnance = true;
  tick();
  const auto& launcher = *guided().player(0);
  ASSERT_TRUE(launcher.pending_transaction.has_value());
  EXPECT_EQ(launcher.pending_transaction->cell_index, 0);
  EXPECT_EQ(launcher.pending_transaction->reserved_energy_milli, 8000u);
  EXPECT_EQ(launcher.pending_target_player_id, 1);
  // The press only sets the energy aside; it is spent when the rocket leaves, as the loop below
  // measures.
  EXPECT_EQ(fleet_ship(0).reserved_energy, 8000u);
  const std::uint64_t reserved_at = match().tick();

  // Held all the way: the press counts once.
  std::optional<std::uint64_t> launched_fixed;
  for (int i = 0; i < 40 && !launched_fixed; ++i) {
    // The tick is split into its strategic and weapon parts so that the energy can be read in
    // between. The difference of 8000 is then the cost of the launch alone, without what the
    // strategic step did to the energy.
    strategic();
    const std::uint32_t before = fleet_ship(0).energy;
    const std::uint64_t fixed = server_tick_;
    stages();
    if (guided().latest_guided_launch()) {
      launched_fixed = fixed;
      EXPECT_EQ(match().tick() - reserved_at, 11u);
      EXPECT_EQ(before - fleet_ship(0).energy, 8000u);
    }
  }
  ASSERT_TRUE(launched_fixed);
  // Two fixed ticks make one strategic tick, so eleven of those span 22. The measured 21 fits a
  // press handled on the second fixed tick of its pair and a launch on the first tick of the
  // eleventh pair after it.
  EXPECT_EQ(*launched_fixed - reserved_fixed, 21u);  // 11 strategic ticks at 30 per second
  EXPECT_EQ(fleet_ship(0).reserved_energy, 0u);
  EXPECT_EQ(fleet_ship(0).cells[0], 0u);

  const auto event = *guided().latest_guided_launch();
  EXPECT_EQ(event.event_sequence, 1u);
  EXPECT_EQ(event.server_tick, *launched_fixed);
  EXPECT_EQ(event.reserved_energy_milli, 8000u);
  EXPECT_EQ(event.player_slot, 0);
  EXPECT_EQ(event.target_player_slot, 1);
  EXPECT_EQ(event.cell_index, 0);
  EXPECT_EQ(event.payload, GuidedPayload::Kinetic);
  const auto frame = cell_frame(0, 0);
  EXPECT_EQ(event.position, frame.position);
  EXPECT_EQ(event.direction, frame.forward);
  EXPECT_FALSE(guided().player(0)->pending_transaction);

  const auto flying = guided().pool().projectile(event.projectile_id);
  ASSERT_TRUE(flying);
  EXPECT_NEAR(length(flying->velocity), 320.0f, 1e-3f);
  EXPECT_EQ(flying->identity.target, ship(1).fleet_handle);
  // A pool slot's host body sits at a fixed offset from the first one, so the projectile id is
  // enough to find it. Pool and host must show the same position.
  const std::uint32_t body = kFirstGuidedBody + event.projectile_id;
  EXPECT_EQ(host_.active(body), true);
  EXPECT_EQ(host_.transform(body)->position.z, flying->position[2]);

  // Still held: nothing more is reserved.
  ticks(80);
  EXPECT_EQ(guided().next_launch_sequence(), 2u);
  EXPECT_FALSE(guided().player(0)->pending_transaction);
  EXPECT_EQ(guided().acceptance_counts(), (GuidedAcceptanceCounts{1, 0, 1, 0}));
}

TEST_F(Guided, TheLockRangeIncludesItsEdge) {
  duel();
  const auto frame = cell_frame(0, 0);
  // The aim point, 2 m above the target, exactly 900 m ahead of the cell.
  place(1, {frame.position[0], frame.position[1] - 2.0f, frame.position[2] + 900.0f}, 180.0f);
  // Confirms that the float arithmetic gave exactly 2 and 900; a rounding error here would test a
  // neighbouring distance instead of the edge.
  ASSERT_EQ(position(1)[1] + 2.0f, frame.position[1]);
  ASSERT_EQ(position(1)[2] - frame.position[2], 900.0f);
  controls(0).weapons.guided_ordnance = true;
  tick();
  EXPECT_TRUE(guided().player(0)->pending_transaction);
  EXPECT_FALSE(guided().player(0)->last_rejection);

  duel();
  // nextafter gives the smallest float beyond the edge, so 900 is accepted and the very next value
  // is refused. `frame` from the first duel still holds, because duel() puts slot 0 back in the
  // same place.
  place(1, {frame.position[0], frame.position[1] - 2.0f,
            std::nextafter(frame.position[2] + 900.0f, std::numeric_limits<float>::infinity())},
        180.0f);
  controls(0).weapons.guided_ordnance = true;
  tick();
  EXPECT_FALSE(guided().player(0)->pending_transaction);
  EXPECT_EQ(guided().player(0)->last_rejection, GuidedWeaponRejection::InvalidTarget);
  // The reservation made for the press went back.
  EXPECT_EQ(fleet_ship(0).reserved_energy, 0u);
  EXPECT_FALSE(fleet_ship(0).guided_launch);
}

TEST_F(Guided, RefusedPressesAreRecordedForTheirTickOnly) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> target;
    std::function<void(Guided&)> arrange;
    GuidedWeaponRejection rejection;
  };
  const Case cases[] = {
      {"no target", std::nullopt, [](Guided&) {}, GuidedWeaponRejection::NoTarget},
      {"itself", 0, [](Guided&) {}, GuidedWeaponRejection::InvalidTarget},
      {"a slot beyond the roster", 30, [](Guided&) {}, GuidedWeaponRejection::InvalidTarget},
      {"an inactive enemy", 1, [](Guided& g) { g.ship(1).active = false; }, GuidedWeaponRejection::InvalidTarget},
      {"an enemy without armour", 1, [](Guided& g) { g.ship(1).armor = 0.0f; }, GuidedWeaponRejection::InvalidTarget},
      {"a cell-less launcher", 1,
       [](Guided& g) {
         // With empty cells the press passes the target checks and is refused by the simulation
         // instead, whose own rejection reaches the player through domain_rejection.
         for (auto& s : g.match().fleet_mut().ships_mut()) s.cells = {0, 0, 0};
       },
       domain_rejection(qorv_simulation::GuidedLaunchRejection::NoChargedCell)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    duel();
    // Target and arrangement come after duel(), which would otherwise set the target back to slot
    // 1 and undo the altered ship.
    controls(0).guided_target = c.target;
    c.arrange(*this);
    controls(0).weapons.guided_ordnance = true;
    stages();
    EXPECT_EQ(guided().player(0)->last_rejection, c.rejection);
    EXPECT_FALSE(guided().player(0)->pending_transaction);
    EXPECT_EQ(fleet_ship(0).reserved_energy, 0u);
    stages();  // held: no new attempt, no rejection
    EXPECT_FALSE(guided().player(0)->last_rejection);
  }
}

TEST_F(Guided, ATeamMateIsNoTarget) {
  start(2);
  place(0, {100.0f, 100.0f, 0.0f});
  place(1, {100.0f, 100.0f, 100.0f});
  controls(0).guided_target = 1;
  controls(0).weapons.guided_ordnance = true;
  stages();
  EXPECT_EQ(guided().player(0)->last_rejection, GuidedWeaponRejection::InvalidTarget);
}

TEST_F(Guided, AWallBetweenShooterAndTargetMeansNoSolution) {
  // The low wall across z 126..138 at x 528..624 on the deck.
  start(1);
  // Both ships stand 5 m up with the wall between them. They are only 58 m apart, far inside the
  // lock range, so the refusal comes from the blocked line.
  place(0, {576.0f, 5.0f, 104.0f});
  place(1, {576.0f, 5.0f, 162.0f}, 180.0f);
  controls(0).guided_target = 1;
  controls(0).weapons.guided_ordnance = true;
  tick();
  EXPECT_EQ(guided().player(0)->last_rejection, GuidedWeaponRejection::InvalidTarget);
  EXPECT_FALSE(fleet_ship(0).guided_launch);

  // A target that slips behind the wall before the commit: the due launch is
  // cancelled and its energy released.
  place(1, {576.0f, 5.0f, 114.0f}, 180.0f);
  // The key is still down from the refused attempt, so press() has to release it first. Slot 1 now
  // stands at z 114, before the wall, and the reservation succeeds.
  press(0);
  ASSERT_TRUE(guided().player(0)->pending_transaction);
  // The target is checked again when the launch falls due, not just at the press. Moving slot 1
  // back behind the wall during the wait therefore ends in a refusal.
  place(1, {576.0f, 5.0f, 162.0f}, 180.0f);
  for (int i = 0; i < 30 && guided().player(0)->pending_transaction; ++i) tick();
  EXPECT_FALSE(guided().player(0)->pending_transaction);
  EXPECT_EQ(guided().player(0)->last_rejection, GuidedWeaponRejection::InvalidTarget);
  EXPECT_FALSE(fleet_ship(0).guided_launch);
  EXPECT_EQ(fleet_ship(0).reserved_energy, 0u);
  EXPECT_EQ(guided().next_launch_sequence(), 1u);
}

TEST_F(Guided, AShipThatMayNotFireDropsItsReservation) {
  duel();
  // One tick short of the 300 from which the ship may fire. The press is dropped without a
  // rejection, unlike one with a bad target, so last_rejection stays empty.
  ship(0).materialization_elapsed_ticks = 299;
  controls(0).weapons.guided_ordnance = true;
  tick();
  EXPECT_FALSE(guided().player(0)->pending_transaction);
  EXPECT_FALSE(guided().player(0)->last_rejection);
  EXPECT_FALSE(fleet_ship(0).guided_launch);

  ship(0).materialization_elapsed_ticks = 300;
  press(0);
  ASSERT_TRUE(guided().player(0)->pending_transaction);
  // Losing the right to fire after the reservation ends the same way: the next tick clears the
  // pending launch and gives its energy back.
  ship(0).active = false;
  tick();
  EXPECT_FALSE(guided().player(0)->pending_transaction);
  EXPECT_FALSE(fleet_ship(0).guided_launch);
  EXPECT_EQ(fleet_ship(0).reserved_energy, 0u);
  EXPECT_EQ(guided().next_launch_sequence(), 1u);
}

TEST_F(Guided, AFinishedMatchRefusesThePress) {
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.match_duration_ticks = 3;
  duel(rules);
  for (int i = 0; i < 20 && !match().outcome().complete; ++i) strategic();
  ASSERT_TRUE(match().outcome().complete);
  controls(0).weapons.guided_ordnance = true;
  stages();
  EXPECT_EQ(guided().player(0)->last_rejection, GuidedWeaponRejection::MatchComplete);
  EXPECT_FALSE(fleet_ship(0).guided_launch);
}

// Twelve ships a side, each free to launch at once and again at every press,
// with rockets that fly until they are retired.
qorv_simulation::MatchRules rapid_fire() {
  auto rules = qorv_simulation::kDefaultMatchRules;
  // With no commit delay a press reserves and launches within the same stages() call, which the
  // volleys below rely on.
  rules.guided_commit_delay_ticks = 0;
  rules.guided_cadence_ticks = 0;
  rules.guided_lifetime_ticks = 1'000'000;
  rules.maximum_range_world = 10'000'000;
  return rules;
}

TEST_F(Guided, AFullPoolHoldsTheDueLaunchUntilASlotFrees) {
  start(12, rapid_fire());
  for (std::size_t s = 0; s < 24; ++s) {
    const bool a = s < 12;
    place(s, {40.0f + 12.0f * static_cast<float>(s % 12), 150.0f, a ? 0.0f : 400.0f}, a ? 0.0f : 180.0f);
    controls(s).guided_target = static_cast<std::uint8_t>(a ? s + 12 : s - 12);
  }
  // Three presses each: every cell of every ship.
  for (int volley = 0; volley < 3; ++volley) {
    for (std::size_t s = 0; s < 24; ++s) controls(s).weapons.guided_ordnance = true;
    stages();
    // The release makes the next volley count as a new press. 24 ships with 3 cells each give the
    // 72 rockets that fill the pool.
    for (std::size_t s = 0; s < 24; ++s) controls(s).weapons.guided_ordnance = false;
    stages();
  }
  ASSERT_EQ(guided().pool().live_count(), 72u);

  // The cells are recharged by hand, so the full pool and not an empty cell is what holds the next
  // launch back.
  for (auto& s : match().fleet_mut().ships_mut()) s.cells.fill(match().rules().cell_charge_milli);
  controls(0).weapons.guided_ordnance = true;
  stages();
  EXPECT_TRUE(guided().player(0)->pool_exhausted);
  // A full pool is no refusal: the reservation stays pending and is tried again in the following
  // stages() until a slot opens.
  EXPECT_TRUE(guided().player(0)->pending_transaction);
  EXPECT_EQ(guided().acceptance_counts().exhausted_players, 1u);
  EXPECT_EQ(guided().next_launch_sequence(), 73u);
  stages();
  EXPECT_TRUE(guided().player(0)->pool_exhausted);

  // Frees slot 17 in the middle of the pool. Its body is marked for switching off, and the waiting
  // launch then takes that very slot in the next stages().
  ASSERT_TRUE(guided().retire_contact(17, {0.0f, 0.0f, 0.0f}, GuidedRetirementReason::ArmedContact).value());
  EXPECT_TRUE(guided().body_to_deactivate(17));
  stages();
  EXPECT_FALSE(guided().player(0)->pool_exhausted);
  EXPECT_FALSE(guided().player(0)->pending_transaction);
  ASSERT_TRUE(guided().latest_guided_launch());
  EXPECT_EQ(guided().latest_guided_launch()->projectile_id, 17);
  EXPECT_EQ(guided().latest_guided_launch()->event_sequence, 73u);
  // The ring keeps the newest 64.
  EXPECT_FALSE(guided().launch(9));
  // 73 launches less the 64 kept leaves number 10 as the oldest; number 9 has been overwritten and
  // looks up as empty.
  EXPECT_EQ(guided().launch(10)->event_sequence, 10u);
  EXPECT_EQ(guided().acceptance_counts(), (GuidedAcceptanceCounts{73, 0, 72, 0}));
}

TEST_F(Guided, RocketsRetireWhenTheirLifetimeEndsWithTheirBodyOff) {
  auto rules = rapid_fire();
  rules.guided_lifetime_ticks = 6;  // 0.2 s at 30 strategic ticks per second
  duel(rules);
  controls(0).weapons.guided_ordnance = true;
  stages();
  const auto launched = guided().latest_guided_launch();
  ASSERT_TRUE(launched);
  const std::uint32_t body = kFirstGuidedBody + launched->projectile_id;
  // Starts at 1 for the stages() call that launched the rocket. The limit of 50 ends the loop even
  // if the rocket fails to expire.
  int flown = 1;
  while (guided().pool().live_count() > 0 && flown < 50) {
    EXPECT_EQ(host_.active(body), true);
    stages();
    ++flown;
  }
  // 6 strategic ticks are 0.2 s, or 12 fixed ticks at 60 per second. The loop runs no strategic
  // step, so the lifetime counts down in the weapon stages alone.
  EXPECT_EQ(flown, 12);
  EXPECT_EQ(host_.active(body), false);
  const auto retired = guided().retirement(1);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->reason, GuidedRetirementReason::LifetimeOrRange);
  EXPECT_EQ(retired->projectile_id, launched->projectile_id);
  // Running out of time is a retirement without a blast, so no detonation number was used.
  EXPECT_EQ(guided().next_detonation_sequence(), 1u);
}

TEST_F(Guided, AKineticDetonationFallsOffFromEightToTwentyFourMetres) {
  struct Case {
    float distance;
    float shield;
    float shield_after;
    float armor_after;
    std::uint8_t hits;
  };
  // At full strength the blast takes 60 shield or 90 armour. At 16 m, halfway from 8 to 24, a
  // quarter remains: 22.5 off 100 gives 77.5. With 30 shield at 8 m, half of the 60 is absorbed,
  // so half of the 90 comes through, and 45 off 100 gives 55.
  for (const Case c : {Case{8.0f, 0.0f, 0.0f, 10.0f, 1}, Case{16.0f, 0.0f, 0.0f, 77.5f, 1},
                       Case{24.0f, 0.0f, 0.0f, 100.0f, 0}, Case{4.0f, 100.0f, 40.0f, 100.0f, 1},
                       Case{8.0f, 30.0f, 0.0f, 55.0f, 1}}) {
    SCOPED_TRACE(c.distance);
    duel();
    ship(1).shield = c.shield;
    const Vector3 target = position(1);
    const auto record = detonate({target[0], target[1], target[2] - c.distance});
    ASSERT_TRUE(record) << message(record.error());
    EXPECT_FLOAT_EQ(ship(1).shield, c.shield_after);
    EXPECT_FLOAT_EQ(ship(1).armor, c.armor_after);
    EXPECT_EQ(record->ships_hit, c.hits);
    EXPECT_EQ(record->other_team_hits, c.hits);
    EXPECT_EQ(record->same_team_hits, 0);
    EXPECT_FLOAT_EQ(record->total_damage, (c.shield - c.shield_after) + (100.0f - c.armor_after));
    EXPECT_EQ(guided().detonation(record->sequence), *record);
    EXPECT_TRUE(ship(1).active);
  }
}

TEST_F(Guided, AShieldOnlyStrikeTakesShieldAloneAndTheBlastHurtsItsOwnSide) {
  start(2);
  // The blast goes off at z 9, 3 m from both slot 1 and slot 2 and so at full strength for each,
  // while the shooter at z -100 is out of reach.
  place(0, {100.0f, 100.0f, -100.0f});
  place(1, {100.0f, 100.0f, 6.0f});  // a team-mate beside the blast
  place(2, {100.0f, 100.0f, 12.0f}, 180.0f);
  ship(1).shield = 30.0f;
  ship(2).shield = 30.0f;
  auto context = contacts();
  GuidedProjectileView view;
  view.velocity = {0.0f, 0.0f, 320.0f};
  view.identity = {ship(0).fleet_handle, ship(2).fleet_handle, 0, 0};
  // The strike names slot 2 as hit on its shield only. That restriction holds for this one ship;
  // slot 1, also in reach, takes the usual layered damage.
  const auto record = guided().detonate_parts(context, view, {100.0f, 100.0f, 9.0f},
                                              {BlastOwnTarget::none(), GuidedShipContact::ShieldOnly, 2});
  ASSERT_TRUE(record) << message(record.error());
  // The struck shield loses 30 and the hull behind it nothing; the team-mate
  // takes layered damage: the hull takes the half of 90 the shield let by.
  EXPECT_FLOAT_EQ(ship(2).shield, 0.0f);
  EXPECT_FLOAT_EQ(ship(2).armor, 100.0f);
  EXPECT_FLOAT_EQ(ship(1).shield, 0.0f);
  EXPECT_FLOAT_EQ(ship(1).armor, 55.0f);
  EXPECT_FLOAT_EQ(ship(0).shield, 100.0f);
  EXPECT_EQ(record->ships_hit, 2);
  EXPECT_EQ(record->same_team_hits, 1);
  EXPECT_EQ(record->other_team_hits, 1);
  EXPECT_FLOAT_EQ(record->total_damage, 30.0f + 30.0f + 45.0f);
}

TEST_F(Guided, ADetonationBehindTheWallSparesTheShip) {
  start(1);
  place(0, {100.0f, 100.0f, 0.0f});
  place(1, {576.0f, 3.0f, 140.0f}, 180.0f);
  // 15 m is well inside the 24 m reach, so with a clear line the shield would lose something. The
  // burst at z 125 lies just before the wall, which starts at 126.
  const auto record = detonate({576.0f, 3.0f, 125.0f});  // 15 m away, across the wall
  ASSERT_TRUE(record) << message(record.error());
  EXPECT_EQ(ship(1).shield, 100.0f);
  EXPECT_EQ(record->ships_hit, 0);
}

TEST_F(Guided, ADetonationKillRecordsTheRocketEliminationAndTheReward) {
  struct Case {
    GuidedPayload payload;
    std::size_t victim;
    CombatWeapon weapon;
    CombatEliminationRelation relation;
  };
  for (const Case c : {Case{GuidedPayload::Kinetic, 2, CombatWeapon::KineticRocket, CombatEliminationRelation::Enemy},
                       Case{GuidedPayload::Emp, 2, CombatWeapon::EmpRocket, CombatEliminationRelation::Enemy},
                       Case{GuidedPayload::Kinetic, 1, CombatWeapon::KineticRocket, CombatEliminationRelation::Team}}) {
    SCOPED_TRACE(static_cast<int>(c.victim));
    start(2);
    place(0, {100.0f, 100.0f, 0.0f});
    // The ships stand at least 100 m apart, so a burst 3 m from the victim reaches no one else.
    place(1, {100.0f, 100.0f, 200.0f});
    place(2, {100.0f, 100.0f, 300.0f}, 180.0f);
    ship(c.victim).shield = 0.0f;
    ship(c.victim).armor = 5.0f;
    const auto scores = match().team_scores();
    const std::uint64_t first = combat().next_elimination_sequence();
    const Vector3 at = position(c.victim);
    const auto record = detonate({at[0], at[1], at[2] - 3.0f}, {}, c.payload);
    ASSERT_TRUE(record) << message(record.error());
    EXPECT_FALSE(ship(c.victim).active);
    EXPECT_TRUE(ship(c.victim).transform_changed);  // the host step switches its hull off
    EXPECT_FALSE(fleet_ship(c.victim).active);
    ASSERT_EQ(combat().next_elimination_sequence(), first + 1);
    const auto event = *combat().elimination(first);
    EXPECT_EQ(event.weapon, c.weapon);
    EXPECT_EQ(event.relation, c.relation);
    EXPECT_EQ(event.attacker_player_id, 0);
    EXPECT_EQ(event.victim_player_id, c.victim);
    EXPECT_TRUE(event.destruction_impact);
    const bool enemy = c.relation == CombatEliminationRelation::Enemy;
    // Only the enemy kill pays the 10,000 points. The team kill leaves the score as it was and
    // costs penalty points, though both are reported as a destroyed ship.
    EXPECT_EQ(match().team_scores()[0], scores[0] + (enemy ? 10'000u : 0u));
    EXPECT_EQ(count_events(match(), MatchEventKind::ShipDestroyed), 1u);
    if (!enemy) {
      EXPECT_EQ(combat().player(0)->discipline_penalty_points, kTeamRocketPenaltyPoints);
    }
  }
}

TEST_F(Guided, TheWeaponStagesAndTheChainAllocateNothingOnTheRealHost) {
  use_real_host();
  auto rules = rapid_fire();
  // A short lifetime and range replace the near endless ones of rapid_fire(), so that rockets can
  // also run out during the measured window and free their slots.
  rules.guided_lifetime_ticks = 240;
  rules.maximum_range_world = 2560;
  rules.decoy_flare_recovery_ticks = 0;
  start(2, rules);
  place(0, {300.0f, 30.0f, 150.0f});
  place(1, {340.0f, 30.0f, 150.0f});
  place(2, {300.0f, 30.0f, 400.0f}, 180.0f);
  place(3, {500.0f, 30.0f, 400.0f}, 180.0f);
  for (std::size_t s = 0; s < 4; ++s) controls(s).guided_target = static_cast<std::uint8_t>((s + 2) % 4);
  // Two ticks run before the count is read, so whatever the first ticks may set up is not charged
  // to the window.
  ticks(2);
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int i = 0; i < 900; ++i) {
    const ExplosionMark mark = take_explosion_mark(combat(), match());
    // Cells and energy are topped up every tick, so spent resources do not hold presses back and
    // the launch path stays busy throughout the window.
    for (auto& s : match().fleet_mut().ships_mut()) {
      s.cells.fill(match().rules().cell_charge_milli);
      s.energy = match().rules().max_energy_milli;
    }
    // 12 ticks down and 12 up give one fresh press in 24. The flare keys use other periods, 30 and
    // 50, so rockets and flares meet in changing combinations.
    for (std::size_t s = 0; s < 4; ++s) controls(s).weapons.guided_ordnance = i % 24 < 12;
    controls(2).weapons.countermeasure = i % 30 < 15;
    controls(3).weapons.countermeasure = i % 50 < 25;
    // Halfway through, a death is recorded after this tick's mark, so the chain has at least one
    // ship to explode inside the window.
    if (i == 450) {
      ship(3).armor = 0.0f;
      ship(3).active = false;
      ASSERT_TRUE(combat().record_elimination(match().tick(), CombatWeapon::Plasma, 1, Team::A, 3, Team::B, std::nullopt));
    }
    tick();
    auto context = contacts();
    const auto chained = resolve_explosion_chains(context, mark);
    ASSERT_TRUE(chained);
    if (i == 450) place(3, {500.0f, 30.0f, 400.0f}, 180.0f);
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // What the window went through.
  EXPECT_GT(guided().next_launch_sequence(), 40u);
  EXPECT_GT(flares().next_launch_sequence(), 20u);
  EXPECT_GT(guided().next_detonation_sequence(), 1u);
  std::size_t intercepted = 0;
  // A retirement may look up as empty, so it is tested before its reason is read and then counts
  // as zero.
  for (std::uint64_t r = 1; r < flares().next_retirement_sequence(); ++r) {
    const auto retired = flares().retirement(r);
    intercepted += retired && retired->reason == DecoyFlareRetirementReason::Intercepted ? 1 : 0;
  }
  EXPECT_GT(intercepted, 0u);
}

TEST(GuidedWeaponErrors, EachPrintsItsFixedTextOrTheCarriedOne) {
  using Kind = GuidedWeaponWorldUpdateError::Kind;
  using Flare = DecoyFlareWorldUpdateError;
  // The first entries are the guided world's own kinds; the later ones carry an error from another
  // part. A carried error prints its inner text unchanged, with no prefix.
  const std::pair<GuidedWeaponWorldUpdateError, const char*> cases[] = {
      {GuidedWeaponWorldUpdateError::of(Kind::MissingPlayer), "guided weapon player is missing"},
      {GuidedWeaponWorldUpdateError::of(Kind::MissingStrategicShip), "guided weapon strategic ship is missing"},
      {GuidedWeaponWorldUpdateError::of(Kind::InvalidLaunchFrame), "guided launch frame is invalid"},
      {GuidedWeaponWorldUpdateError::of(Kind::InvalidProjectileBody), "guided projectile body identity is invalid"},
      {GuidedWeaponWorldUpdateError::of(Kind::TimelineOverflow), "guided weapon timeline overflowed"},
      {GuidedWeaponWorldUpdateError::of(qorv_simulation::SimulationInputError::out_of_range("guided projectile rules")),
       "guided projectile rules is outside its valid range"},
      {GuidedWeaponWorldUpdateError::of(qorv_simulation::GuidedLaunchRejection::StateConflict),
       "guided launch resources conflict with its reservation"},
      {GuidedWeaponWorldUpdateError::of(CombatWorldError::TimelineOverflow), "combat elimination timeline overflowed"},
      {GuidedWeaponWorldUpdateError::of(Flare::of(Flare::Kind::TimelineOverflow)), "decoy flare timeline overflowed"},
      {GuidedWeaponWorldUpdateError::of(PhysicalShipWorldUpdateError::of(PhysicalShipWorldUpdateError::Kind::ExplosionCapacity)),
       "explosion chain exceeded its fixed-step capacity"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
  EXPECT_EQ(message(Flare::of(Flare::Kind::MissingPlayer)), "decoy flare player is missing");
  EXPECT_EQ(message(Flare::of(Flare::Kind::MissingStrategicShip)), "decoy flare strategic ship is missing");
  EXPECT_EQ(message(Flare::of(qorv_simulation::DecoyFlareRejection::RecoveryBlocked)),
            "decoy flare recovery has not completed");
}

// Team B's relay next to its root, built and left with 350 hull.
class GuidedStructures : public Guided {
 protected:
  static constexpr std::uint16_t kRelay = 10;  // "b-north", on team B's side
  // Hides the three-argument build_relay of the base, which the body still calls; the using
  // declaration after it keeps that one visible.
  void build_relay() {
    start(1);
    build_relay(kRelay, "player-01", Team::B);
    // With no relay shield the blast damage shows up in the hull alone, the one value the test
    // compares.
    ASSERT_EQ(match().network().sockets()[kRelay].shield, 0u);
    place(0, {100.0f, 100.0f, 0.0f});
    place(1, {300.0f, 100.0f, 0.0f});
    point_ = aim_point({physical_ship_world::StrategicTarget::Tower{kRelay}});
  }
  using WeaponStages::build_relay;
  std::uint32_t hull() { return match().network().sockets()[kRelay].hull; }
  Vector3 point_{};
};

TEST_F(GuidedStructures, TheBlastHitsAnEnemyTowerWithFourOrOneStructureHits) {
  struct Case {
    GuidedPayload payload;
    BlastOwnTarget struck;
    std::uint32_t damage;
  };
  // A structure hit takes 100, so the kinetic payload's four give 400 and the EMP payload's one
  // gives 100. When the strike names the tower or its relay shield, the blast leaves that tower
  // out and the loss is 0.
  for (const Case c : {Case{GuidedPayload::Kinetic, BlastOwnTarget::none(), 400},
                       Case{GuidedPayload::Emp, BlastOwnTarget::none(), 100},
                       Case{GuidedPayload::Kinetic, BlastOwnTarget::tower(kRelay), 0},
                       Case{GuidedPayload::Kinetic, BlastOwnTarget::relay_shield(kRelay), 0}}) {
    build_relay();
    const std::uint32_t before = hull();
    const auto record = detonate({point_[0] + 3.0f, point_[1], point_[2]}, {c.struck, GuidedShipContact::None, 0}, c.payload);
    ASSERT_TRUE(record) << message(record.error());
    EXPECT_EQ(before - hull(), c.damage) << static_cast<int>(c.payload) << " " << static_cast<int>(c.struck.kind);
  }
}

}  // namespace
}  // namespace guided_weapon_world_test
}  // namespace qorv_runtime
