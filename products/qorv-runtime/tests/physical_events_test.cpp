// The world's half of the host event sink, fed by the recording host.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace physical_events_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;

// Starts a real match with one ship per team on the recording host and places both ships for
// contact. Hull bodies carry the slot number plus 1 and shield bodies the slot number plus 25, so
// ids 1 and 25 belong to slot 0, and 2 and 26 to slot 1.
class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host_, {.players_per_team = 1});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    for (std::size_t s : {0u, 1u}) {
      auto& ship = *driver_->worlds().physical->ships[s];
      ship.active = true;
      ship.ramming_immunity_remaining = 0.0f;
      // The ships share x and y and stand 2 apart on z, so a contact normal along z pushes them
      // straight apart and the other coordinates stay put.
      ship.transform.position = {100.0f, 10.0f, s == 0 ? 101.0f : 99.0f};
      ship.transform.linear_velocity = {};
    }
  }
  // Sends one contact through a fresh sink. The sink's callback returns nothing, so a failure has
  // to be picked up afterwards from first_error().
  std::expected<void, PhysicalShipWorldUpdateError> collide(std::uint32_t a, std::uint32_t b,
                                                            const qorv_host_api::PhysicsContact& contact) {
    PhysicalStepContext context{*driver_->worlds().physical, host_, driver_->roster(), driver_->match(),
                                rift_crucible().data, driver_->worlds().combat.get(), 1, false};
    PhysicalEvents sink(context);
    sink.collision({a, b, std::span(&contact, 1)});
    if (sink.first_error()) return std::unexpected(*sink.first_error());
    return {};
  }
  // The slot is dereferenced unchecked; only slots 0 and 1 are filled here.
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t s) { return *driver_->worlds().physical->ships[s]; }

  FakePhysicsHost host_;
  std::unique_ptr<RuntimeMatch> driver_;
};

TEST_F(Events, HullAndShieldBodiesSwitchAndMoveTogether) {
  // refuse() takes a number counted from the host's beginning, so the calls made so far are added:
  // nth is 1 for the very next call of that kind.
  const auto next = [&](PhysicsCallKind kind, std::size_t nth) { host_.refuse(kind, host_.count(kind) + nth); };
  PhysicalPlayerShip& s = ship(0);
  // Switched on without a shield: the shield body stays out.
  s.shield = 0.0f;
  // Switching off first gives the following switch-on a known starting point.
  ASSERT_TRUE(s.set_native_active(host_, false));
  ASSERT_TRUE(s.set_native_active(host_, true));
  EXPECT_EQ(host_.active(1), true);
  EXPECT_EQ(host_.active(25), false);
  EXPECT_TRUE(s.shield_body_inactive);
  s.shield = 3.0f;
  // The shield body that stayed out at zero shield joins once the ship has shield again, without
  // the hull being switched a second time.
  ASSERT_TRUE(s.synchronize_shield_body(host_));
  EXPECT_EQ(host_.active(25), true);

  // A refused shield body puts the hull back as the slot stands.
  s.active = false;
  ASSERT_TRUE(s.set_native_active(host_, false));
  // The hull is asked first and the shield second, so the second call from here is the shield's.
  next(PhysicsCallKind::SetActive, 2);
  EXPECT_FALSE(s.set_native_active(host_, true));
  EXPECT_EQ(host_.active(1), false);
  EXPECT_TRUE(s.shield_body_inactive);
  // A refused hull: nothing else is asked.
  next(PhysicsCallKind::SetActive, 1);
  const std::size_t calls = host_.count(PhysicsCallKind::SetActive);
  EXPECT_FALSE(s.set_native_active(host_, true));
  // Refused calls count as well, so exactly one more means the shield body was not asked after the
  // hull failed.
  EXPECT_EQ(host_.count(PhysicsCallKind::SetActive), calls + 1);

  // Poses: a refused shield body puts the stored pose back on the hull.
  qorv_host_api::PhysicsTransform pose = s.transform;
  pose.position.x += 5.0f;
  ASSERT_TRUE(s.set_native_transform(host_, pose));
  EXPECT_EQ(host_.transform(1)->position, pose.position);
  EXPECT_EQ(host_.transform(25)->position, pose.position);
  pose.position.x += 5.0f;
  next(PhysicsCallKind::SetTransform, 2);
  EXPECT_FALSE(s.set_native_transform(host_, pose));
  // The hull had already accepted the new pose when the shield body was refused. Left there, the
  // two bodies would stand 5 apart on x, so the pose is taken back from the slot.
  EXPECT_EQ(host_.transform(1)->position, s.transform.position);
  next(PhysicsCallKind::SetTransform, 1);
  const std::size_t writes = host_.count(PhysicsCallKind::SetTransform);
  EXPECT_FALSE(s.set_native_transform(host_, pose));
  // With the hull refused nothing has moved yet, so there is neither a shield write nor a write to
  // undo it.
  EXPECT_EQ(host_.count(PhysicsCallKind::SetTransform), writes + 1);
}

TEST_F(Events, HostReportsMoveOnlyActiveHulls) {
  PhysicalStepContext context{*driver_->worlds().physical, host_, driver_->roster(), driver_->match(),
                              rift_crucible().data, driver_->worlds().combat.get(), 1, false};
  PhysicalEvents sink(context);
  qorv_host_api::PhysicsBodyUpdate report;
  report.position = {1.0f, 2.0f, 3.0f};
  report.linear_velocity = {4.0f, 5.0f, 6.0f};
  const auto before_0 = ship(0).transform;
  const auto before_1 = ship(1).transform;
  // None of these ids is a hull in this match; 25 and 26 are the shield bodies. The host may
  // report any body, and a report for one of these must not be taken for a ship's movement.
  for (const std::uint32_t id : {0u, 25u, 26u, 99u, 300u}) {
    report.id = id;
    sink.body_updated(report);
  }
  EXPECT_EQ(ship(0).transform.position, before_0.position);
  // The hull of slot 1 is a valid target, but an inactive ship keeps its pose when the host
  // reports one.
  ship(1).active = false;
  report.id = 2;
  sink.body_updated(report);
  EXPECT_EQ(ship(1).transform.position, before_1.position);
  report.id = 1;
  sink.body_updated(report);
  EXPECT_EQ(ship(0).transform.position, report.position);
  EXPECT_EQ(ship(0).transform.linear_velocity, report.linear_velocity);
}

TEST_F(Events, ContactsAreWrittenBackToTheBodiesAfterTheHostStep) {
  const auto& body = driver_->worlds().physical->arena_bodies.front();
  // An arena body lists its boxes by index into the arena's collision boxes. The contact point is
  // put at the centre of the first one, so it really belongs to this body.
  const auto& box = rift_crucible().data.collision_boxes[body.primitives[0]];
  qorv_host_api::PhysicsContact wall;
  wall.distance = -0.1f;
  wall.point_on_b = {static_cast<float>(box.center_x), static_cast<float>(box.center_y),
                     static_cast<float>(box.center_z)};
  // Points from the wall towards the ship, so a velocity of -95 along z runs straight into it.
  wall.normal_on_b = {0.0f, 0.0f, 1.0f};
  ship(1).shield = 0.0f;
  ship(1).armor = 1.0f;
  // Runs inside the host's step, the same moment at which a real host would report its movements
  // and contacts.
  host_.during_step = [&](qorv_host_api::PhysicsEventSink& sink) {
    for (std::uint32_t hull : {1u, 2u}) {  // both fly into the wall at 95: slot 1 does not survive it
      qorv_host_api::PhysicsBodyUpdate moving;
      moving.id = hull;
      moving.position = ship(hull - 1).transform.position;
      moving.orientation = ship(hull - 1).transform.orientation;
      moving.linear_velocity = {0.0f, 0.0f, -95.0f};
      // The update has to come before the collision: it stores the velocity in the slot, and the
      // contact then works from that stored velocity.
      sink.body_updated(moving);
      sink.collision({hull, body.body_id, std::span(&wall, 1)});
    }
  };
  PhysicalStepContext context{*driver_->worlds().physical, host_, driver_->roster(), driver_->match(),
                              rift_crucible().data, driver_->worlds().combat.get(), 1, false};
  auto r = step_native_contacts(context);
  ASSERT_TRUE(r) << message(r.error());
  // The mark is cleared once the corrected pose has reached the host. Hull and shield must both
  // carry it, or they would drift apart by the amount of the correction.
  EXPECT_FALSE(ship(0).transform_changed);
  EXPECT_EQ(host_.transform(1)->position, ship(0).transform.position);
  EXPECT_EQ(host_.transform(25)->position, ship(0).transform.position);
  EXPECT_FALSE(ship(1).active);
  // A ship destroyed by its contact has no pose left to write, so its mark is cleared as well and
  // both of its bodies are switched off.
  EXPECT_FALSE(ship(1).transform_changed);
  EXPECT_EQ(host_.active(2), false);
  EXPECT_EQ(host_.active(26), false);

  // A refused write ends the step and leaves the mark for the next one.
  host_.refuse(PhysicsCallKind::SetTransform, host_.count(PhysicsCallKind::SetTransform) + 1);
  host_.during_step = [&](qorv_host_api::PhysicsEventSink& sink) {
    sink.collision({1, body.body_id, std::span(&wall, 1)});
  };
  r = step_native_contacts(context);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().physical(), nullptr);
  EXPECT_EQ(r.error().physical()->kind, PhysicalShipWorldUpdateError::Kind::Host);
  // Had the mark been cleared in spite of the refusal, the slot and the host would disagree about
  // the pose with nothing left to trigger another write.
  EXPECT_TRUE(ship(0).transform_changed);
}

TEST_F(Events, AHullPairRamsAlongTheNormalizedNormalWithTheDistancePlusMargin) {
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.1f;
  // Length 2 on purpose: used as it is, it would double the push.
  contact.normal_on_b = {0.0f, 0.0f, 2.0f};
  ASSERT_TRUE(collide(1, 2, contact));
  // The depth of 0.1 plus a margin of 0.02 gives 0.12, split evenly, so each ship moves 0.06: from
  // 101 to 101.06 and from 99 to 98.94. The first body goes along the normal, the second against
  // it.
  EXPECT_FLOAT_EQ(ship(0).transform.position.z, 101.06f);
  EXPECT_FLOAT_EQ(ship(1).transform.position.z, 98.94f);

  // Contacts that must change nothing: no penetration, a normal too short to give a direction, and
  // a hull paired with itself. The expected positions stay those of the ram above.
  struct Ignored {
    const char* name;
    std::uint32_t a, b;
    float distance;
    qorv_host_api::PhysicsVector3 normal;
  };
  for (const Ignored c : {Ignored{"touching", 1, 2, 0.0f, {0.0f, 0.0f, 1.0f}},
                          Ignored{"apart", 1, 2, 0.1f, {0.0f, 0.0f, 1.0f}},
                          Ignored{"degenerate normal", 1, 2, -0.1f, {0.0f, 0.0f, 0.00005f}},
                          Ignored{"one hull", 2, 2, -0.1f, {0.0f, 0.0f, 1.0f}}}) {
    contact.distance = c.distance;
    contact.normal_on_b = c.normal;
    ASSERT_TRUE(collide(c.a, c.b, contact)) << c.name;
    EXPECT_FLOAT_EQ(ship(0).transform.position.z, 101.06f) << c.name;
    EXPECT_FLOAT_EQ(ship(1).transform.position.z, 98.94f) << c.name;
  }
}

TEST_F(Events, AFailedCollisionStopsTheStepsContactsAndIsReturnedAfterTheHostStep) {
  const std::uint32_t wall = driver_->worlds().physical->arena_bodies.front().body_id;
  qorv_host_api::PhysicsContact ram;
  ram.distance = -0.1f;
  ram.normal_on_b = {0.0f, 0.0f, 1.0f};
  qorv_host_api::PhysicsContact floor;
  floor.distance = -0.5f;
  floor.normal_on_b = {0.0f, 1.0f, 0.0f};
  int delivered = 0;
  host_.during_step = [&](qorv_host_api::PhysicsEventSink& sink) {
    // Set during the step, so the bad value is first met by the collision that follows.
    ship(0).transform.linear_velocity.x = std::numeric_limits<float>::infinity();
    sink.collision({1, 2, std::span(&ram, 1)});        // fails on ship 0's velocity
    // Either floor contact alone would lift its ship along y. Skipping them shows that the first
    // error closes the sink for the rest of the step, whichever ship a contact belongs to.
    sink.collision({2, wall, std::span(&floor, 1)});   // ignored
    sink.collision({wall, 1, std::span(&floor, 1)});   // ignored
    ++delivered;
  };
  // Taken to show that the failed ram was not half applied: the other ship, whose own values were
  // finite, must not have moved either.
  const auto before = ship(1).transform;
  PhysicalStepContext context{*driver_->worlds().physical, host_, driver_->roster(), driver_->match(),
                              rift_crucible().data, driver_->worlds().combat.get(), 1, false};
  host_.clear_calls();
  const auto result = step_native_contacts(context);
  ASSERT_FALSE(result);
  EXPECT_EQ(message(result.error()), "contact velocity must be finite");
  EXPECT_EQ(delivered, 1);  // the host finished its step
  EXPECT_EQ(ship(1).transform.position, before.position);
  EXPECT_EQ(ship(1).transform.linear_velocity, before.linear_velocity);
  // Nothing after the host step ran: no ship body was written back.
  ASSERT_EQ(host_.calls().size(), 1u);
  EXPECT_EQ(host_.calls()[0].kind, PhysicsCallKind::Step);
}

// Damage that lands after the tick's pre-damage capture (here a wall hit
// reported by the host step) holds the recharge back for 90 ticks; damage
// from the ship pair passes, before the capture, does not.
TEST_F(Events, OnlyDamageAfterTheCaptureHoldsTheShieldRechargeBack) {
  // Recharging costs energy, so both ships get plenty; a missing point of shield is then down to
  // timing and not to an empty store.
  for (auto& fleet_ship : driver_->match().fleet_mut().ships_mut()) fleet_ship.energy = 1'000'000;
  ship(0).shield = 50.0f;
  const auto& body = driver_->worlds().physical->arena_bodies.front();
  const auto& box = rift_crucible().data.collision_boxes[body.primitives[0]];
  qorv_host_api::PhysicsContact wall;
  wall.distance = -0.1f;
  wall.point_on_b = {static_cast<float>(box.center_x), static_cast<float>(box.center_y),
                     static_cast<float>(box.center_z)};
  wall.normal_on_b = {0.0f, 0.0f, 1.0f};
  const std::uint64_t n = 500;
  PhysicalStepContext context{*driver_->worlds().physical, host_, driver_->roster(), driver_->match(),
                              rift_crucible().data, driver_->worlds().combat.get(), n, false};
  host_.during_step = [&](qorv_host_api::PhysicsEventSink& sink) {
    // The context is read by reference, so only the step at tick n delivers the hit and the later
    // steps run without contact.
    if (context.tick_counter != n) return;
    qorv_host_api::PhysicsBodyUpdate moving;  // flying into the wall at 60
    moving.id = 1;
    moving.position = ship(0).transform.position;
    moving.orientation = ship(0).transform.orientation;
    moving.linear_velocity = {0.0f, 0.0f, -60.0f};
    sink.body_updated(moving);
    sink.collision({1, body.body_id, std::span(&wall, 1)});
  };
  auto r = step_physical_world(context);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(ship(0).shield, 50.0f - 2.5f);
  // A step with counter n works on tick n - 1, here 499, and the 90 ticks are added to that: 589.
  EXPECT_EQ(ship(0).shield_recharge_deadline_tick, n - 1 + 90);
  std::vector<std::uint64_t> recharged;
  // Looks the ship up again on each call, so the value before and after a step are both current.
  const auto energy = [&] { return driver_->match().fleet().ship_by_handle(ship(0).fleet_handle)->energy; };
  // The loop drives the context's own counter, since that is what the step reads. It runs through
  // n + 102 to include the third recharge.
  for (context.tick_counter = n + 1; context.tick_counter <= n + 102; ++context.tick_counter) {
    const float shield = ship(0).shield;
    const std::uint32_t paid = energy();
    r = step_physical_world(context);
    ASSERT_TRUE(r) << message(r.error());
    // Between recharges the shield is left untouched, so an exact comparison is enough to find the
    // ticks that added a point.
    if (ship(0).shield == shield) continue;
    recharged.push_back(context.tick_counter);
    EXPECT_EQ(ship(0).shield - shield, 1.0f);
    EXPECT_EQ(paid - energy(), 100u);  // milli-units per point
  }
  // The first recharge falls at counter 590, whose tick 589 is the deadline itself, so the
  // deadline tick already counts. Further points follow every 6 ticks, and three points at 100
  // make the 300 booked below.
  EXPECT_EQ(recharged, (std::vector<std::uint64_t>{n + 90, n + 96, n + 102}));
  EXPECT_EQ(driver_->match().fleet().counters(ship(0).fleet_handle)->energy_spent_milli, 300u)
      << "the recharge is booked as energy spent";

  // Two enemies side by side, sliding into each other: the pair pass rams
  // them before the capture, and their recharge goes on in the same tick.
  host_.during_step = nullptr;
  for (std::size_t s : {0u, 1u}) {
    ship(s).materialization_elapsed_ticks = 300;
    ship(s).shield = 50.0f;
    // The centres are 7 apart on x and the ships slide towards each other at 60 each, a closing
    // speed of 120.
    ship(s).transform.position = {100.0f + 7.0f * static_cast<float>(s), 10.0f, 100.0f};
    ship(s).transform.orientation = {};  // facing +z: lateral is +x
    ship(s).flight.yaw_degrees = 0.0f;
    ship(s).flight.local_lateral_velocity = s == 0 ? 60.0f : -60.0f;
  }
  // Kept to show that the ram leaves the deadline where it was, unlike the wall hit above.
  const std::uint64_t deadline = ship(1).shield_recharge_deadline_tick;
  context.tick_counter = 2000;
  r = step_physical_world(context);
  ASSERT_TRUE(r) << message(r.error());
  // The cooldown for this pair is kept once, by the lower slot and indexed by the other one. Code
  // that reads it must look there, as slot 1 holds nothing for slot 0.
  EXPECT_EQ(ship(1).ram_damage_cooldowns[0], 0);
  EXPECT_EQ(ship(0).ram_damage_cooldowns[1], physical_ship_world::kRamDamageCooldownTicks);
  for (std::size_t s : {0u, 1u}) {
    EXPECT_LT(ship(s).shield, 50.0f) << s;                  // rammed
    // Counter 2000 works on tick 1999. The recharge gives back less than the ram took, so the
    // shield still ends below 50.
    EXPECT_EQ(ship(s).last_shield_recharge_tick, 1999u) << s;  // and recharged all the same
  }
  EXPECT_EQ(ship(1).shield_recharge_deadline_tick, deadline);
}

TEST_F(Events, AShipAsSecondBodyTakesTheFirstBodysPointAndTheNegatedNormal) {
  const std::uint32_t arena_body = driver_->worlds().physical->arena_bodies.front().body_id;
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.1f;
  contact.point_on_a = {100.0f, 9.0f, 101.0f};
  contact.normal_on_b = {0.0f, -1.0f, 0.0f};  // from the ship toward the floor
  ship(0).transform.linear_velocity = {0.0f, -4.0f, 0.0f};
  ASSERT_TRUE(collide(arena_body, 1, contact));
  // The negated normal points up, away from the floor. The arena body can't give way, so the ship
  // takes the whole 0.12, depth 0.1 plus margin 0.02, rather than half of it as in a ram.
  EXPECT_FLOAT_EQ(ship(0).transform.position.y, 10.12f);
  // The fall of 4 ran entirely into the floor, so that part of the velocity is removed and not
  // bounced back.
  EXPECT_EQ(ship(0).transform.linear_velocity.y, 0.0f);
}

TEST_F(Events, ARamKillRecordsOneEnemyEliminationWithTheRewardAndOneDestruction) {
  // Without shield and with little armor, slot 0 can't outlast a ram at a closing speed of 260,
  // while slot 1 keeps the vitality it started with.
  ship(0).shield = 0.0f;
  ship(0).armor = 5.0f;
  ship(0).transform.linear_velocity = {0.0f, 0.0f, -130.0f};
  ship(1).transform.linear_velocity = {0.0f, 0.0f, 130.0f};
  const auto& combat = *driver_->worlds().combat;
  // The number the next elimination will get, read beforehand so the record can be looked up by
  // it. Its rise by exactly 1 also shows that the kill was recorded once and not once per ship.
  const std::uint64_t first = combat.next_elimination_sequence();
  const auto killer_before = combat.player(ship(1).player_id);
  ASSERT_TRUE(killer_before.has_value());
  const auto scores_before = driver_->match().team_scores();
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.1f;
  contact.normal_on_b = {0.0f, 0.0f, 1.0f};
  ASSERT_TRUE(collide(1, 2, contact));
  EXPECT_FALSE(ship(0).active);
  EXPECT_TRUE(ship(1).active);
  ASSERT_EQ(combat.next_elimination_sequence(), first + 1);
  const auto recorded = combat.elimination(first);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->weapon, CombatWeapon::Ramming);
  EXPECT_EQ(recorded->relation, CombatEliminationRelation::Enemy);
  EXPECT_EQ(recorded->attacker_player_id, ship(1).player_id);
  EXPECT_EQ(recorded->victim_player_id, ship(0).player_id);
  EXPECT_EQ(combat.player(ship(1).player_id)->eliminations, killer_before->eliminations + 1);
  // Team scores are indexed 0 for the first team and 1 for team b; one minus the index is the
  // victim's team, which must gain nothing.
  const std::size_t killer_team = ship(1).team_b ? 1 : 0;
  EXPECT_GT(driver_->match().team_scores()[killer_team], scores_before[killer_team]);  // the reward
  EXPECT_EQ(driver_->match().team_scores()[1 - killer_team], scores_before[1 - killer_team]);
  std::size_t destroyed = 0;
  const auto events = driver_->match().events();
  // The match returns its events as two consecutive runs, so both have to be walked for a complete
  // count.
  for (const auto run : {events.first, events.second}) {
    for (const auto& event : run) destroyed += event.kind == qorv_simulation::MatchEventKind::ShipDestroyed ? 1 : 0;
  }
  EXPECT_EQ(destroyed, 1u);
}

TEST_F(Events, TheShieldBodyFollowsShieldAboveZeroOnActiveShips) {
  struct Case {
    float shield;
    bool active;
    bool body_on;
  };
  const std::uint32_t body = ship(0).shield_body_id;
  // The cases build on each other, because each starts with the body as the last one left it. The
  // limit is strictly above zero: 1e-6 switches the body on, 0 and -1 switch it off. An inactive
  // ship keeps its body out even with 50 shield.
  for (const Case c : {Case{50.0f, true, true}, Case{0.0f, true, false}, Case{0.5f, true, true},
                       Case{-1.0f, true, false}, Case{1e-6f, true, true}, Case{50.0f, false, false},
                       Case{50.0f, true, true}}) {
    ship(0).shield = c.shield;
    ship(0).active = c.active;
    ASSERT_TRUE(ship(0).synchronize_shield_body(host_)) << c.shield;
    EXPECT_EQ(host_.active(body), c.body_on) << c.shield << " " << c.active;
    // The flag has to mirror the host's state exactly, since it is what lets the second call below
    // skip the host.
    EXPECT_EQ(ship(0).shield_body_inactive, !c.body_on) << c.shield << " " << c.active;
    // Nothing changed: the host is not asked again.
    const std::size_t calls = host_.calls().size();
    ASSERT_TRUE(ship(0).synchronize_shield_body(host_));
    EXPECT_EQ(host_.calls().size(), calls);
  }
}

TEST_F(Events, AFullStepSwitchesTheShieldBodyWithTheShield) {
  PhysicalStepContext context{*driver_->worlds().physical, host_, driver_->roster(), driver_->match(),
                              rift_crucible().data, driver_->worlds().combat.get(), 1, false};
  const std::uint32_t body = ship(0).shield_body_id;
  // A recharge within the step could lift the shield off zero and bring the body back before it is
  // checked.
  ship(0).vitality_held = true;  // no recharge
  ship(0).shield = 0.0f;
  auto r = step_physical_world(context);
  ASSERT_TRUE(r) << message(r.error());
  ASSERT_TRUE(ship(0).active);
  EXPECT_EQ(host_.active(body), false);
  // The other ship still has shield, so its body shows that the switch applies per ship.
  EXPECT_EQ(host_.active(ship(1).shield_body_id), true);
  ship(0).shield = 20.0f;
  // The step does not advance the counter itself; the caller does so between steps.
  ++context.tick_counter;
  r = step_physical_world(context);
  ASSERT_TRUE(r) << message(r.error());
  ASSERT_TRUE(ship(0).active);
  EXPECT_EQ(host_.active(body), true);
}

}  // namespace
}  // namespace physical_events_test
}  // namespace qorv_runtime
