// Rockets, flares and explosions through whole physical steps of the
// runtime's ticks: a rocket from the press to its detonation on the real
// host, kills that chain in the tick they happen and leave the host world in
// it, ram and wall kills that seed the chain, and a kill after the match has
// ended.
#include <gtest/gtest.h>

#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_testing/counting_allocator.h"
#include "veva_varu/panic.h"
#include "weapon_stage_fixture.h"

namespace qorv_runtime {
namespace weapon_step_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::StrategicTarget;
using physical_ship_world::body_plan::kFirstGuidedBody;
using qorv_simulation::GuidedPayload;
using qorv_simulation::MatchEventKind;
using qorv_simulation::Team;

class WeaponStep : public WeaponStages {
 protected:
  // Slot `slot` placed at `at` and kept there, its vitality as staged.
  void hold(std::size_t slot, Vector3 at, float yaw_degrees = 0.0f) {
    place(slot, at, yaw_degrees);
    ship(slot).position_held = true;
    ship(slot).vitality_held = true;
  }
  // One whole fixed tick of the driver.
  void step() {
    send_roster_controls();
    const auto r = driver_->tick();
    ASSERT_TRUE(r) << r.error();
  }
  // Ticks until the guided world has detonated a rocket (at most `limit`);
  // the detonation's tick, counted from 1.
  std::optional<int> step_until_detonation(int limit) {
    for (int t = 1; t <= limit; ++t) {
      step();
      if (::testing::Test::HasFatalFailure()) return std::nullopt;
      if (guided().next_detonation_sequence() > 1) return t;
    }
    return std::nullopt;
  }
  // A rocket of slot `shooter` in flight in pool slot 0, a long way from
  // everything, armed.
  void rocket_in_flight(std::size_t shooter, std::size_t target) {
    qorv_simulation::GuidedProjectileLaunch l;
    l.position = {0.0f, 900.0f, 0.0f};
    l.direction = {0.0f, 1.0f, 0.0f};
    l.rules = {0, 320, 240, 2560, 4000, 30};
    l.identity = {ship(shooter).fleet_handle, ship(target).fleet_handle,
                  static_cast<std::uint8_t>(ship(shooter).team_b ? 1 : 0), 0};
    auto& pool = guided().pool_mut();
    ASSERT_TRUE(pool.launch(l));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(pool.advance_projectile(0, std::nullopt, 0.016666668f));
  }
  // The host reports of the next step: body `a` against body `b` at `at`.
  void report_on_next_step(std::uint32_t a, std::uint32_t b, Vector3 at, std::function<void()> before = {}) {
    host_.during_step = [=, this](qorv_host_api::PhysicsEventSink& sink) {
      if (before) before();
      qorv_host_api::PhysicsContact contact;
      contact.distance = -0.1f;
      contact.point_on_a = contact.point_on_b = {at[0], at[1], at[2]};
      contact.normal_on_b = {0.0f, 0.0f, 1.0f};
      sink.collision({a, b, std::span(&contact, 1)});
      host_.during_step = nullptr;
    };
  }
  std::uint32_t hull(std::uint16_t socket) { return match().network().sockets()[socket].hull; }
  // The host body of the arena box `box`.
  std::uint32_t arena_body(std::string_view box) {
    for (const auto& body : world().arena_bodies) {
      for (std::size_t i = 0; i < body.primitive_count; ++i) {
        if (arena_->data.collision_boxes[body.primitives[i]].id == box) return body.body_id;
      }
    }
    ADD_FAILURE() << "no body holds " << box;
    return 0;
  }
  std::size_t ships_destroyed() { return count_events(match(), MatchEventKind::ShipDestroyed); }
};

TEST_F(WeaponStep, ARocketFliesFromThePressToItsDetonationOnTheEnemy) {
  use_real_host();
  for (const GuidedPayload warhead : {GuidedPayload::Kinetic, GuidedPayload::Emp}) {
    SCOPED_TRACE(static_cast<int>(warhead));
    start(1);
    hold(0, {300.0f, 30.0f, 150.0f});
    hold(1, {300.0f, 30.0f, 400.0f}, 180.0f);
    controls(0).guided_target = 1;
    controls(0).weapons.rocket_warhead = warhead;
    step();
    controls(0).weapons.guided_ordnance = true;  // pressed, then held
    const auto hit = step_until_detonation(200);
    ASSERT_TRUE(hit);

    const auto launch = guided().latest_guided_launch();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->payload, warhead);
    EXPECT_EQ(launch->target_player_slot, 1);
    // About 250 m at 320 m/s after the commit 22 fixed ticks after the press.
    EXPECT_GT(*hit, 60);
    EXPECT_LT(*hit, 80);
    const auto detonation = guided().detonation(1);
    ASSERT_TRUE(detonation);
    EXPECT_EQ(detonation->payload, warhead);
    EXPECT_EQ(detonation->player_slot, 0);
    EXPECT_EQ(detonation->ships_hit, 1);
    EXPECT_EQ(detonation->other_team_hits, 1);
    EXPECT_GT(detonation->total_damage, 0.0f);
    const auto retired = guided().retirement(guided().next_retirement_sequence() - 1);
    ASSERT_TRUE(retired);
    EXPECT_EQ(retired->reason, GuidedRetirementReason::ArmedContact);
    EXPECT_EQ(retired->projectile_id, launch->projectile_id);
    EXPECT_EQ(guided().pool().live_count(), 0u);
    EXPECT_FALSE(guided().body_to_deactivate(launch->projectile_id));  // switched off in the same tick
    EXPECT_LT(ship(1).shield, 100.0f);
    EXPECT_TRUE(ship(1).active);
    EXPECT_EQ(ship(0).shield, 100.0f);
  }
}

// Slot 0 (team A) fires; slots 3, 4 and 5 (team B) stand 26 m apart in a
// row, each with shield 0 and 2 armour. The rocket kills slot 3; its blast
// (24 m) reaches no one else, but slot 3's explosion (30 m) kills slot 4,
// whose explosion kills slot 5.
TEST_F(WeaponStep, ARocketKillChainsDownARowOfShipsAndEveryDeadHullIsOffAtTheEndOfTheTick) {
  start(3);
  hold(0, {80.0f, 3.0f, -100.0f});
  hold(1, {300.0f, 100.0f, -300.0f});
  hold(2, {320.0f, 100.0f, -300.0f});
  for (std::size_t s = 3; s < 6; ++s) {
    hold(s, {80.0f + 26.0f * static_cast<float>(s - 3), 3.0f, 128.0f});
    ship(s).shield = 0.0f;
    ship(s).armor = 2.0f;
  }
  step();
  rocket_in_flight(0, 3);
  const auto scores = match().team_scores();
  report_on_next_step(kFirstGuidedBody, ship(3).hull_body_id, {80.0f, 3.0f, 127.0f});
  step();

  ASSERT_EQ(guided().next_detonation_sequence(), 2u);
  EXPECT_EQ(guided().detonation(1)->ships_hit, 1);
  ASSERT_EQ(combat().next_elimination_sequence(), 4u);
  const CombatWeapon weapons[] = {CombatWeapon::KineticRocket, CombatWeapon::Explosion, CombatWeapon::Explosion};
  for (std::uint64_t s = 1; s <= 3; ++s) {
    const auto event = *combat().elimination(s);
    EXPECT_EQ(event.victim_player_id, s + 2);
    EXPECT_EQ(event.weapon, weapons[s - 1]);
    EXPECT_EQ(event.relation, CombatEliminationRelation::Enemy);
    EXPECT_EQ(event.attacker_player_id, 0);
  }
  EXPECT_EQ(ships_destroyed(), 3u);
  EXPECT_EQ(match().team_scores()[0], scores[0] + 30'000u);
  for (std::size_t s = 3; s < 6; ++s) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(ship(s).active);
    EXPECT_FALSE(ship(s).transform_changed);
    EXPECT_EQ(host_.active(ship(s).hull_body_id), false);
    EXPECT_EQ(host_.active(ship(s).shield_body_id), false);
  }
  EXPECT_EQ(host_.active(kFirstGuidedBody), false);

  // The next tick finds nothing new to explode.
  step();
  EXPECT_EQ(combat().next_elimination_sequence(), 4u);
}

// A ship killed by the host's contacts (a wall, or an enemy ramming it) dies
// 5 m from a team-mate beside its own team's tower.
TEST_F(WeaponStep, RamAndWallKillsOfTheHostStepSeedTheChain) {
  struct Case {
    const char* name;
    bool ram;
    bool tower_damaged;  // only an attributed blast touches structures
  };
  for (const Case c : {Case{"a wall kill", false, false}, Case{"a ram kill", true, true}}) {
    SCOPED_TRACE(c.name);
    start(2);
    build_relay(10, "player-02", Team::B);
    const Vector3 tower = aim_point({StrategicTarget::Tower{10}});
    const Vector3 victim{tower[0] + 12.0f, 3.0f, tower[2]};
    hold(0, {victim[0], victim[1], victim[2] + 20.0f});
    hold(1, {300.0f, 100.0f, -300.0f});
    hold(2, victim);
    hold(3, {victim[0] + 5.0f, victim[1], victim[2]});
    ship(0).ramming_immunity_remaining = 0.0f;
    ship(2).ramming_immunity_remaining = 0.0f;
    ship(2).shield = 0.0f;
    ship(2).armor = 3.0f;
    step();
    const std::uint32_t before = hull(10);
    const std::uint64_t first = combat().next_elimination_sequence();
    if (c.ram) {
      report_on_next_step(ship(0).hull_body_id, ship(2).hull_body_id, victim, [this] {
        // Closing head on: the normal points from the victim toward slot 0.
        ship(0).transform.linear_velocity = {0.0f, 0.0f, -130.0f};
        ship(2).transform.linear_velocity = {0.0f, 0.0f, 130.0f};
      });
    } else {
      // A point inside the northern boundary wall, south of which it stands.
      report_on_next_step(ship(2).hull_body_id, arena_body("gen-boundary-north-0/body"), {victim[0], 3.0f, 6.0f},
                          [this] { ship(2).transform.linear_velocity = {0.0f, 0.0f, -95.0f}; });
    }
    step();

    ASSERT_EQ(combat().next_elimination_sequence(), first + 1);
    EXPECT_EQ(combat().elimination(first)->weapon, CombatWeapon::Ramming);
    EXPECT_FALSE(ship(2).active);
    EXPECT_EQ(host_.active(ship(2).hull_body_id), false);
    EXPECT_FLOAT_EQ(ship(3).shield, 25.0f);  // the team-mate 5 m away
    EXPECT_EQ(hull(10) < before, c.tower_damaged);
  }
}

TEST_F(WeaponStep, AnAttributedKillBesideAnEnemyTowerAfterTheMatchEndedLeavesTheTickWhole) {
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.hangar_protection_ticks = 0;
  rules.match_duration_ticks = 200;
  start(2, rules);
  build_relay(10, "player-02", Team::B);
  while (!match().outcome().complete) strategic();
  const Vector3 tower = aim_point({StrategicTarget::Tower{10}});
  const Vector3 victim{tower[0] + 5.0f, 3.0f, tower[2]};
  hold(0, {100.0f, 100.0f, 0.0f});
  hold(1, {300.0f, 100.0f, -300.0f});
  hold(2, victim);
  hold(3, {victim[0] + 5.0f, victim[1], victim[2]});
  ship(2).shield = 0.0f;
  ship(2).armor = 2.0f;
  step();
  rocket_in_flight(0, 2);
  const std::uint32_t before = hull(10);
  report_on_next_step(kFirstGuidedBody, ship(2).hull_body_id, victim);
  step();

  EXPECT_FALSE(ship(2).active);
  EXPECT_EQ(host_.active(ship(2).hull_body_id), false);
  EXPECT_LT(ship(3).shield, 100.0f);  // ships still take the blast
  EXPECT_EQ(hull(10), before);        // structures no longer do
}

TEST_F(WeaponStep, ATickWithoutTheBeamWorldFailsItsComposition) {
  start(1);
  driver_->worlds().beam.reset();
  try {
    (void)driver_->tick();
    FAIL() << "the tick ran without its beam world";
  } catch (const veva_varu::InvariantViolation& violation) {
    EXPECT_NE(std::string(violation.what()).find("physical world composition requires sustained Beam authority"),
              std::string::npos)
        << violation.what();
  }
  EXPECT_EQ(driver_->fixed_tick(), 0u);
}

// Twenty-four ships in two lines high above the arena, every one pressing
// the guided control at the ship across from it, launching flares and
// trading plasma fire: rocket and flare launches, detonations, diversions,
// eliminations and their explosions, and not one allocation.
TEST_F(WeaponStep, NineHundredFullStepsOfRocketsFlaresAndExplosionsAllocateNothing) {
  use_real_host();
  auto rules = qorv_simulation::kDefaultMatchRules;
  rules.decoy_flare_recovery_ticks = 0;
  start(12, rules);
  for (std::size_t s = 0; s < 24; ++s) {
    const bool b = s >= 12;
    hold(s, {static_cast<float>(s % 12) * 30.0f, 300.0f, b ? 160.0f : 0.0f}, b ? 180.0f : 0.0f);
    ship(s).vitality_held = false;
    controls(s).guided_target = static_cast<std::uint8_t>((s + 12) % 24);
  }
  const auto press = [&](int t) {
    for (auto& fleet_ship : match().fleet_mut().ships_mut()) {
      fleet_ship.cells.fill(match().rules().cell_charge_milli);
      fleet_ship.energy = match().rules().max_energy_milli;
    }
    for (std::size_t s = 0; s < 24; ++s) {
      auto& w = controls(s).weapons;
      const int phase = t + static_cast<int>(s) * 5;
      w.guided_ordnance = phase % 24 < 12;
      w.countermeasure = s >= 12 && phase % 30 < 15;
      w.primary_fire = phase % 40 < 25;
      w.rocket_warhead = s % 3 == 0 ? GuidedPayload::Emp : GuidedPayload::Kinetic;
    }
  };
  press(0);
  step();
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int t = 1; t < 900 && !HasFatalFailure(); ++t) {
    press(t);
    step();
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(guided().next_launch_sequence(), 100u);
  EXPECT_GT(guided().next_detonation_sequence(), 20u);
  EXPECT_GT(flares().next_launch_sequence(), 50u);
  EXPECT_GT(combat().next_elimination_sequence(), 2u);
}

}  // namespace
}  // namespace weapon_step_test
}  // namespace qorv_runtime
