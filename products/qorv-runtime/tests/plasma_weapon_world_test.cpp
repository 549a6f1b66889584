// Plasma combat end to end on the real host world: the runtime runs full
// fixed ticks over rift-crucible while two opposing ships hold their
// places 100 m apart, facing each other high above the arena, and the tests
// fire through the pilots' control frames. The match's strategic tick is
// held still (a tick rate of 0) so the fleet's energies read exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_testing/counting_allocator.h"
#include "support/ship_fixture.h"

namespace qorv_runtime {
namespace plasma_weapon_world_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsWorld;

// The body id of a plasma round is this number plus its projectile id: round 0 is body 257, and
// the pool test looks up round 99 as body 356.
constexpr std::uint32_t kFirstPlasmaBody = 257;

// Passes every call to the real world and remembers each body's last
// activity switch.
class ActivityTracker final : public PhysicsWorld {
 public:
  explicit ActivityTracker(PhysicsWorld& inner) : inner_(inner) {}
  // Answers nothing for a body that was not switched through this tracker. Creating a body leaves
  // no entry, so an empty answer says nothing about whether the body is active.
  std::optional<bool> switched(std::uint32_t id) const {
    const auto it = active_.find(id);
    return it == active_.end() ? std::nullopt : std::optional<bool>(it->second);
  }

  using Result = std::expected<void, HostPhysicsError>;
  Result create_physics_world(qorv_host_api::PhysicsVector3 g) override { return inner_.create_physics_world(g); }
  void destroy_physics_world() override { inner_.destroy_physics_world(); }
  Result create_physics_body(const qorv_host_api::PhysicsBodySpec& r) override { return inner_.create_physics_body(r); }
  Result prepare_physics_body_variant(const qorv_host_api::PhysicsBodyVariantSpec& r) override {
    return inner_.prepare_physics_body_variant(r);
  }
  Result select_physics_body_variant(qorv_host_api::PhysicsBodyId id, std::uint8_t v) override {
    return inner_.select_physics_body_variant(id, v);
  }
  Result create_physics_heightfield(const qorv_host_api::PhysicsHeightfieldSpec& r) override {
    return inner_.create_physics_heightfield(r);
  }
  Result destroy_physics_body(qorv_host_api::PhysicsBodyId id) override { return inner_.destroy_physics_body(id); }
  Result set_physics_body_transform(qorv_host_api::PhysicsBodyId id, const qorv_host_api::PhysicsTransform& t) override {
    return inner_.set_physics_body_transform(id, t);
  }
  Result set_physics_body_angular_velocity(qorv_host_api::PhysicsBodyId id, qorv_host_api::PhysicsVector3 v) override {
    return inner_.set_physics_body_angular_velocity(id, v);
  }
  Result set_physics_body_active(qorv_host_api::PhysicsBodyId id, bool active) override {
    auto r = inner_.set_physics_body_active(id, active);
    // A switch that the inner world refuses is not recorded, so the map keeps the last state the
    // world accepted.
    if (r) active_[id] = active;
    return r;
  }
  Result step_physics_world(float dt, qorv_host_api::PhysicsEventSink& sink) override {
    return inner_.step_physics_world(dt, sink);
  }

 private:
  PhysicsWorld& inner_;
  // Keyed by body id and not cleared when the physics world is destroyed, so after a restart an
  // entry stays until the same id is switched again.
  std::map<std::uint32_t, bool> active_;
};

// The shipped ship with a second plasma muzzle one metre to the right of the
// first ("plasma-muzzle-copy-0" sorts after "plasma-muzzle").
const vevo_daza_dove::PreparedShip& twin_muzzle_ship() {
  // Built by the first call and kept for the rest of the run, so the returned reference can be
  // handed to a match without a lifetime concern.
  static const vevo_daza_dove::PreparedShip ship = [] {
    ship_fixture::Manifest manifest = ship_fixture::Manifest::golden();
    const std::size_t anchors = manifest.at("anchors").items.size();
    manifest.grow("anchors", 3, anchors + 1);
    // The old anchor count is the index of the entry just added, since grow() made the list one
    // longer. Moving that entry to x = 1 sets the two muzzles a metre apart.
    manifest.set("anchors/" + std::to_string(anchors) + "/frame/position/x", "1");
    auto prepared = manifest.prepare();
    // The lambda returns a ship, and gtest's ASSERT macros work just in functions returning void,
    // so a refusal is thrown instead.
    if (!prepared) throw std::runtime_error("the two-muzzle ship was refused");
    return std::move(*prepared);
  }();
  return ship;
}

class PlasmaDuel : public ::testing::Test {
 protected:
  void SetUp() override { start(default_ship()); }

  // SetUp has already run this once with the default ship, and a test that needs another ship or
  // unstaged ships calls it again. With `staged` false the ships keep their starting places, the
  // wait after materializing still lies ahead, and no quiet tick is run.
  void start(const vevo_daza_dove::PreparedShip& ship, bool staged = true) {
    MatchSetup setup{.players_per_team = 1};
    setup.rules.strategic_ticks_per_second = 0;
    // On a restart the old match is dropped first and its physics world destroyed next, because
    // the new match is started on the same tracker. The first start has no driver and skips both.
    if (driver_) {
      driver_.reset();
      tracker_.destroy_physics_world();
    }
    auto started = RuntimeMatch::start(rift_crucible(), ship, tracker_, setup);
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    if (!staged) return;
    // Ship 0 faces +z toward ship 1, which faces back, 100 m away.
    stage(0, {0.0f, 300.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f});
    // The orientation is written w, x, y, z: {1, 0, 0, 0} is no turn, and {0, 0, 1, 0} is a half
    // turn about the vertical y axis, which points ship 1 toward -z.
    stage(1, {0.0f, 300.0f, 100.0f}, {0.0f, 0.0f, 1.0f, 0.0f});
    // One quiet tick: the cannons, ready now, take up their pilots' control
    // records, so a trigger pressed from here on is a fresh press.
    tick();
  }
  // The place is written to the ship's own record and then passed to the physics world through
  // set_native_transform, so that both start the next tick in agreement. position_held is set so
  // that the ship stays there.
  void stage(std::size_t slot, qorv_host_api::PhysicsVector3 position, qorv_host_api::PhysicsOrientation facing) {
    PhysicalPlayerShip& s = ship(slot);
    s.transform = {position, facing, {}};
    s.position_held = true;
    // Puts the ship at the end of its hold after materializing, so that its cannon is ready
    // without the long wait that NobodyFiresBeforeTheThreeHundredthTickAfterMaterializing runs
    // through.
    s.materialization_elapsed_ticks = physical_ship_world::kMaterializationHoldTicks;
    ASSERT_TRUE(s.set_native_transform(tracker_, s.transform));
  }
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      auto r = driver_->tick();
      // A failed assertion here leaves this helper but not the test that called it; the test goes
      // on with the failure recorded and the tick number in its message.
      ASSERT_TRUE(r) << "tick " << driver_->fixed_tick() << ": " << r.error();
    }
  }
  // Holds slot 0's trigger `held` ticks and releases it on the next.
  void fire(int held, std::size_t slot = 0) {
    weapons(slot).primary_fire = true;
    tick(held);
    weapons(slot).primary_fire = false;
    // The shot leaves in this release tick, not while the trigger is held. On return
    // latest_plasma_launch() is therefore the new shot, with a server_tick equal to the driver's
    // fixed_tick(). The call takes held + 1 ticks in all.
    tick();
  }
  // Ticks until the impact count reaches `impacts` (at most 60 ticks).
  void until_impacts(std::uint64_t impacts) {
    // The loop stops in the very tick that brings the impact, so a caller can compare records of
    // that impact with the current tick. The check after it demands the exact count and also fails
    // when more impacts arrived than were asked for.
    for (int i = 0; i < 60 && plasma().acceptance_counts().impacts < impacts; ++i) tick();
    ASSERT_EQ(plasma().acceptance_counts().impacts, impacts);
  }

  PhysicalPlayerShip& ship(std::size_t slot) { return *driver_->worlds().physical->ships[slot]; }
  // A ship's state is split in two: shield, armour and transform are read from the physical ship,
  // energy and its reservation from the match's fleet. The fleet handle stored in the physical
  // ship joins them.
  qorv_simulation::ShipState& fleet(std::size_t slot) {
    return *driver_->match().fleet_mut().ship_by_handle_mut(ship(slot).fleet_handle);
  }
  qorv_simulation::ShipWeaponControl& weapons(std::size_t slot) { return driver_->controls(slot).weapon; }
  AuthoritativePlasmaWeaponWorld& plasma() { return *driver_->worlds().plasma; }
  std::size_t match_events(qorv_simulation::MatchEventKind kind) const {
    std::size_t n = 0;
    const auto events = driver_->match().events();
    // The match hands out its events as two runs, and both have to be walked to count them all.
    for (const auto run : {events.first, events.second}) {
      for (const auto& e : run) n += e.kind == kind ? 1 : 0;
    }
    return n;
  }

  // The order of these members matters. The tracker is built on the host's physics, so the host
  // comes first; destruction runs backwards, so the match goes while the worlds it uses still
  // exist.
  HalvexHost halvex_;
  ActivityTracker tracker_{halvex_.physics()};
  std::unique_ptr<RuntimeMatch> driver_;
};

TEST_F(PlasmaDuel, ASeventyTwoTickHoldFiresOneRoundOf760PermilleThatFliesAt400) {
  const std::uint32_t energy = fleet(0).energy;
  fire(72);
  const auto counts = plasma().acceptance_counts();
  EXPECT_EQ(counts.launches, 1u);
  EXPECT_EQ(counts.live_projectiles, 1u);
  const auto launch = driver_->runtime().latest_plasma_launch();
  ASSERT_TRUE(launch);
  // Event sequences count from 1, while projectile ids and a player's shot sequences count from 0.
  // The first shot is thus event 1, projectile 0 and shot 0, and next_shot_sequence then reads 1.
  EXPECT_EQ(launch->event_sequence, 1u);
  EXPECT_EQ(launch->server_tick, driver_->fixed_tick());
  EXPECT_EQ(launch->player_id, 0);
  EXPECT_EQ(launch->team, qorv_simulation::Team::A);
  EXPECT_EQ(launch->source, PlasmaProjectileSource::ShipCannon);
  EXPECT_EQ(launch->projectile_id, 0);
  // The first three values are the charge, the energy cost and the damage, the last two in
  // thousandths. The cost is 1,000 plus 14 for each permille of charge: 1,000 + 14 x 760 = 11,640.
  EXPECT_EQ(launch->shot, (qorv_simulation::PlasmaChargeShot{760, 11640, 35280, 2}));
  EXPECT_EQ(launch->energy_before_milli, energy);
  EXPECT_EQ(launch->energy_after_milli, energy - 11640);
  EXPECT_EQ(fleet(0).energy, energy - 11640);
  EXPECT_EQ(driver_->match().fleet().counters(ship(0).fleet_handle)->energy_spent_milli, 11640u)
      << "the shot is booked as energy spent";
  EXPECT_EQ(plasma().player(0)->next_shot_sequence, 1u);
  EXPECT_EQ(tracker_.switched(kFirstPlasmaBody), true);

  const auto round = plasma().pool().projectile(0);
  ASSERT_TRUE(round);
  const auto& v = round->projectile.velocity;
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 400.0f);  // straight ahead at neutral pitch
  const float z = round->projectile.position[2];
  tick();
  // One tick carries the round 400 / 60, about 6.67 m. The expected place is computed with a
  // single rounding, as fma does, because the floats are compared exactly and a separate multiply
  // and add could differ in the last bit.
  EXPECT_EQ(plasma().pool().projectile(0)->projectile.position[2], std::fma(400.0f, 0.016666668f, z));
  EXPECT_EQ(plasma().acceptance_counts().launches, 1u);  // one release, one shot
}

TEST_F(PlasmaDuel, NobodyFiresBeforeTheThreeHundredthTickAfterMaterializing) {
  start(default_ship(), false);  // on the pads, just materialized
  // Tapping every other tick from the start; the cannon waits for the hold.
  for (int t = 0; t < 320; ++t) {
    // Pressed on even ticks and released on odd ones, so a fresh press comes every second tick and
    // the first shot follows closely once the cannon may fire.
    weapons(0).primary_fire = t % 2 == 0;
    const std::uint16_t before = ship(0).materialization_elapsed_ticks;
    tick();
    if (plasma().acceptance_counts().launches == 0) continue;
    // `before` was read ahead of the tick, so before + 1 is the count this tick would reach. It
    // may exceed 300 when the shot comes a little later, but the counter itself has to read
    // exactly 300, which means it stops there.
    EXPECT_GE(before + 1, 300) << "fired at tick " << t;
    EXPECT_EQ(ship(0).materialization_elapsed_ticks, 300);
    return;
  }
  FAIL() << "never fired";
}

TEST_F(PlasmaDuel, SuccessiveShotsCycleTheMuzzlesAndThePitchMovesAtItsSpeed) {
  start(twin_muzzle_ship());
  float first_x = 0.0f;
  for (std::uint32_t shot = 0; shot < 4; ++shot) {
    fire(1);
    const auto launch = driver_->runtime().latest_plasma_launch();
    ASSERT_TRUE(launch);
    // The player's shot sequence picks the muzzle: shots 0 and 2 leave from the first, shots 1 and
    // 3 from the copy. Ship 0 is not turned, so the metre between them appears unchanged in world
    // x.
    ASSERT_EQ(launch->shot_sequence, shot);
    if (shot == 0) first_x = launch->muzzle.position[0];
    EXPECT_EQ(launch->muzzle.position[0], first_x + (shot % 2 == 0 ? 0.0f : 1.0f)) << shot;
    EXPECT_EQ(launch->shot.charge_permille, 0);  // a tap
  }

  const CannonPitchJoint joint = *plasma().cannon_pitch_joint();
  const float step = joint.maximum_speed * 0.016666668f;
  // The command is in thousandths of the joint's travel: 1000 asks for the maximum and 0, used
  // further down, for neutral. The joint moves toward it by at most one step a tick.
  weapons(0).cannon_pitch.value = 1000;
  float expected = joint.neutral;
  for (int t = 0; t < 20; ++t) {
    tick();
    // Compares the step with the travel that is left before adding it, so the last step lands
    // exactly on the maximum instead of passing it. The runtime's angle is compared with this one
    // for equality on each tick, so the arithmetic has to round the same way.
    expected = step >= joint.maximum - expected ? joint.maximum : expected + step;
    ASSERT_EQ(plasma().player(0)->cannon_pitch_radians, expected) << t;
  }
  EXPECT_EQ(expected, joint.maximum);
  fire(1);
  const auto raised = driver_->runtime().latest_plasma_launch();
  EXPECT_EQ(raised->cannon_pitch_radians, joint.maximum);
  EXPECT_GT(raised->muzzle.forward[1], 0.2f);  // a raised cannon fires upward
  weapons(0).cannon_pitch.value = 0;
  tick(20);
  EXPECT_EQ(plasma().player(0)->cannon_pitch_radians, joint.neutral);
}

// One round gives two impact records. Its 42 points meet a shield of 30 first, which makes impact
// 1; the remaining 12 go on to the hull as impact 2 and take it from 100 to 88.
TEST_F(PlasmaDuel, AFullChargeTakesThirtyShieldThenTwelveArmourAndRetiresOnContact) {
  ship(1).shield = 30.0f;
  ship(1).vitality_held = true;  // no recharge while the shot charges
  fire(90);
  const auto launch = driver_->runtime().latest_plasma_launch();
  ASSERT_TRUE(launch);
  ASSERT_EQ(launch->shot.damage_milli, 42000u);
  // At about 6.67 m a tick the round needs some 15 ticks for the 100 m, well within the 60 that
  // the helper allows.
  until_impacts(2);

  const auto shield_hit = plasma().impact(1);
  ASSERT_TRUE(shield_hit);
  EXPECT_EQ(shield_hit->target, PlasmaImpactTarget::player(1));
  EXPECT_EQ(shield_hit->owner_player_id, 0);
  EXPECT_EQ(shield_hit->layer, PlasmaImpactLayer::Shield);
  ASSERT_TRUE(shield_hit->ship_impact);
  EXPECT_EQ(shield_hit->ship_impact->shield_before, 30.0f);
  EXPECT_EQ(shield_hit->ship_impact->shield_after, 0.0f);
  EXPECT_EQ(shield_hit->ship_impact->hull_after, 100.0f);

  const auto hull_hit = plasma().impact(2);
  ASSERT_TRUE(hull_hit);
  EXPECT_EQ(hull_hit->layer, PlasmaImpactLayer::Hull);
  ASSERT_TRUE(hull_hit->ship_impact);
  EXPECT_EQ(hull_hit->ship_impact->hull_before, 100.0f);
  EXPECT_EQ(hull_hit->ship_impact->hull_after, 88.0f);  // the 12,000 the shield left
  EXPECT_FALSE(hull_hit->ship_impact->elimination);
  EXPECT_EQ(hull_hit->shot, launch->shot);
  EXPECT_EQ(ship(1).armor, 88.0f);
  EXPECT_TRUE(ship(1).active);

  // next_retirement_sequence() is the number the next record will get, so one less names the
  // newest.
  const auto retired = plasma().retirement(plasma().next_retirement_sequence() - 1);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->projectile_id, 0);
  EXPECT_EQ(retired->reason, static_cast<std::uint8_t>(PlasmaRetirementReason::ShipContact));
  EXPECT_EQ(plasma().acceptance_counts().live_projectiles, 0u);
  EXPECT_EQ(tracker_.switched(kFirstPlasmaBody), false);  // switched off in the retiring tick
  // The switch has already been made, so no body is left waiting to be deactivated.
  EXPECT_FALSE(plasma().body_to_deactivate(0));
}

TEST_F(PlasmaDuel, RepeatedShotsEliminateTheTargetOnceWithItsRewardAndRecord) {
  // With no shield, each full charge takes 42 points from the armour: 50 falls to 8 and the ship
  // survives, and the second round destroys it.
  ship(1).shield = 0.0f;
  ship(1).armor = 50.0f;
  ship(1).vitality_held = true;
  const auto scores = driver_->match().team_scores();
  const auto& combat = *driver_->worlds().combat;
  // Read before the fight, because this is the number the next elimination will carry. The test
  // finds its record by it and later shows that just one number was used.
  const std::uint64_t first = combat.next_elimination_sequence();
  fire(90);
  until_impacts(1);
  EXPECT_EQ(ship(1).armor, 8.0f);
  EXPECT_TRUE(ship(1).active);
  fire(90);
  until_impacts(2);

  EXPECT_FALSE(ship(1).active);
  // Its bodies went off in the tick that destroyed it.
  EXPECT_EQ(tracker_.switched(ship(1).hull_body_id), false);
  EXPECT_EQ(tracker_.switched(ship(1).shield_body_id), false);
  ASSERT_EQ(combat.next_elimination_sequence(), first + 1);
  const auto elimination = combat.elimination(first);
  ASSERT_TRUE(elimination);
  EXPECT_EQ(elimination->weapon, CombatWeapon::Plasma);
  EXPECT_EQ(elimination->relation, CombatEliminationRelation::Enemy);
  EXPECT_EQ(elimination->attacker_player_id, 0);
  EXPECT_EQ(elimination->victim_player_id, 1);
  // Holds because until_impacts stopped in the tick of the fatal hit. One more tick before this
  // line would make the two differ.
  EXPECT_EQ(elimination->server_tick, driver_->match().tick());
  EXPECT_TRUE(elimination->destruction_impact);
  EXPECT_EQ(match_events(qorv_simulation::MatchEventKind::ShipDestroyed), 1u);
  EXPECT_EQ(driver_->match().team_scores()[0], scores[0] + 10000);
  EXPECT_EQ(driver_->match().team_scores()[1], scores[1]);
  EXPECT_FALSE(fleet(1).active);

  const auto kill = plasma().impact(2);
  ASSERT_TRUE(kill && kill->ship_impact);
  // The fatal impact carries the same elimination record that the combat world keeps, while the
  // first, survived impact carries none.
  EXPECT_EQ(kill->ship_impact->elimination, elimination);
  EXPECT_FALSE(plasma().impact(1)->ship_impact->elimination);
  // Later rounds pass the wreck's place: no second record.
  fire(90);
  // Thirty more ticks carry the round about 200 m, twice the distance between the ships, so it has
  // passed the place where ship 1 was destroyed.
  tick(30);
  EXPECT_EQ(combat.next_elimination_sequence(), first + 1);
  EXPECT_EQ(match_events(qorv_simulation::MatchEventKind::ShipDestroyed), 1u);
}

TEST_F(PlasmaDuel, TheChargeIsAffordedAgainstEnergyNotHeldByAGuidedReservation) {
  // Of the 20,000, the 8,000 reserved cannot be spent, which leaves 12,000. A charge of 785 costs
  // 1,000 + 14 x 785 = 11,990 and fits; 786 would cost 12,004. After the shot 8,010 remain, so the
  // reservation is still covered.
  fleet(0).energy = 20000;
  fleet(0).reserved_energy = 8000;
  weapons(0).primary_fire = true;
  tick(90);
  EXPECT_EQ(plasma().player(0)->transition.charge_permille, 785);  // (12,000 - 1,000) / 14
  EXPECT_TRUE(plasma().player(0)->transition.starved);
  weapons(0).primary_fire = false;
  tick();  // a charge afforded against the whole 20,000 would have been refused here
  const auto launch = driver_->runtime().latest_plasma_launch();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->shot.charge_permille, 785);
  EXPECT_EQ(launch->shot.energy_cost_milli, 11990u);
  EXPECT_EQ(launch->energy_before_milli, 20000u);
  EXPECT_EQ(launch->energy_after_milli, 8010u);
  EXPECT_EQ(fleet(0).energy, 8010u);
  EXPECT_EQ(fleet(0).reserved_energy, 8000u);
}

TEST_F(PlasmaDuel, AFullPoolDropsTheReleaseWithoutPayingAndRangeRetiresRounds) {
  // Ship 1 moves behind ship 0, so its shots meet nothing; 100 rounds of
  // ship 1 climbing far above fill the pool.
  stage(1, {0.0f, 300.0f, -100.0f}, {1.0f, 0.0f, 0.0f, 0.0f});
  AuthoritativePlasmaWeaponWorld& world = plasma();
  // These launches are committed straight to the world, without a trigger or a charge. `p` chooses
  // the body to activate, so the pool has to be empty here for body and round numbers to run in
  // step.
  for (std::uint8_t p = 0; p < 100; ++p) {
    PendingPlasmaLaunch launch;
    launch.shot = qorv_simulation::PlasmaChargeShot::of_charge(0);
    // The rounds start one metre apart at a height of 400 and point straight up, 100 m above the
    // ships, so they meet nothing before their range ends.
    launch.muzzle = {{static_cast<float>(p), 400.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    launch.actor = ship(1).fleet_handle;
    launch.player_id = 1;
    launch.team = qorv_simulation::Team::B;
    ASSERT_TRUE(activate_projectile_body(tracker_, p, launch.muzzle, launch.inherited_velocity));
    ASSERT_TRUE(world.commit_launch(launch, 0, 0));
  }
  ASSERT_EQ(world.live_projectiles(), 100u);
  const std::uint64_t seeded = driver_->fixed_tick();
  const std::uint32_t energy = fleet(0).energy;
  fire(1);
  EXPECT_TRUE(world.player(0)->pool_exhausted);
  // This counts the players whose release was dropped for want of a free round. The launch count
  // stays at 100 and the energy is unchanged, so a dropped release costs nothing.
  EXPECT_EQ(world.acceptance_counts().exhausted_players, 1u);
  EXPECT_EQ(world.acceptance_counts().launches, 100u);
  EXPECT_EQ(fleet(0).energy, energy);
  tick();
  EXPECT_FALSE(world.player(0)->pool_exhausted);  // for that tick only

  // 400 m/s for 256 m: 38 ticks fall short, the 39th retires them all by range.
  for (int i = 0; i < 60 && world.live_projectiles() > 0; ++i) tick();
  EXPECT_EQ(world.live_projectiles(), 0u);
  // Counted from the seeding, so it includes the two ticks of fire(1) and the tick that cleared
  // the flag. At 6.67 m a tick, 38 ticks make 253.3 m and 39 make 260 m.
  EXPECT_EQ(driver_->fixed_tick() - seeded, 39u);
  const auto last = world.retirement(world.next_retirement_sequence() - 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->reason, static_cast<std::uint8_t>(PlasmaRetirementReason::Range));
  EXPECT_GE(last->position[1] - 400.0f, 256.0f);
  EXPECT_EQ(tracker_.switched(kFirstPlasmaBody + 99), false);

  // The launch ring wraps; the latest launch is still the newest.
  for (int i = 0; i < 3; ++i) fire(1);
  const auto latest = driver_->runtime().latest_plasma_launch();
  ASSERT_TRUE(latest);
  // The 100 seeded launches and the three taps make 103; the dropped release took no number.
  EXPECT_EQ(latest->event_sequence, 103u);
  EXPECT_EQ(latest->player_id, 0);
  EXPECT_FALSE(world.launch(1));
  // Launch 4 lies 99 behind the newest and must still be there, so the ring holds at least 100
  // launches. Launch 1 has been overwritten.
  EXPECT_TRUE(world.launch(4));
}

TEST(PlasmaBattle, AThousandStepsOfTwentyFourShipsTradingFireAllocateNothing) {
  HalvexHost host;
  auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host.physics(), {.players_per_team = 12});
  ASSERT_TRUE(started) << started.error();
  RuntimeMatch& driver = **started;
  // Two lines of twelve, 120 m apart, facing each other high above the
  // arena, their shields down and held there, so that rounds reach the hulls
  // and the fire eliminates some of them.
  for (std::size_t s = 0; s < 24; ++s) {
    auto& ship = *driver.worlds().physical->ships[s];
    // Slots 0 to 11 form one line and 12 to 23 the other, with 30 m between neighbours.
    const bool b = s >= 12;
    ship.transform = {{static_cast<float>(s % 12) * 30.0f, 300.0f, b ? 120.0f : 0.0f},
                      b ? qorv_host_api::PhysicsOrientation{0.0f, 0.0f, 1.0f, 0.0f}
                        : qorv_host_api::PhysicsOrientation{1.0f, 0.0f, 0.0f, 0.0f},
                      {}};
    ship.position_held = true;
    ship.shield = 0.0f;
    ship.vitality_held = true;
    ship.materialization_elapsed_ticks = physical_ship_world::kMaterializationHoldTicks;
    ASSERT_TRUE(ship.set_native_transform(host.physics(), ship.transform));
  }
  const auto controls = [&](int t) {
    for (std::size_t s = 0; s < 24; ++s) {
      auto& w = driver.controls(s).weapon;
      // Each trigger follows a cycle of 40 ticks, 25 held and 15 released. The 7 ticks of offset
      // per slot spread the releases: at tick 0 slot 0 is pressed, while slot 4, at 28, is not.
      w.primary_fire = (t + static_cast<int>(s) * 7) % 40 < 25;
      // Each ship's pitch steps through -300, 0 and 300, changing every 50 ticks. Slot 0 has -300
      // at tick 0, 0 at tick 50 and 300 at tick 100, and its neighbour is one step ahead.
      w.cannon_pitch.value = static_cast<std::int16_t>(((t / 50 + static_cast<int>(s)) % 3 - 1) * 300);
    }
  };
  controls(0);
  ASSERT_TRUE(driver.tick());
  // Read after the first tick, so whatever that tick allocates is left out. The 999 ticks that
  // follow may not add to the count.
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int t = 1; t < 1000; ++t) {
    controls(t);
    auto r = driver.tick();
    // gtest builds the streamed text just when the check fails, so the message adds nothing to the
    // allocation count of a passing run.
    ASSERT_TRUE(r) << "tick " << t << ": " << r.error();
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  const auto counts = driver.worlds().plasma->acceptance_counts();
  // These lower bounds show that the run was busy: without launches, impacts and an elimination,
  // an unchanged allocation count would say little.
  EXPECT_GT(counts.launches, 300u);
  EXPECT_GT(counts.impacts, 100u);
  EXPECT_GT(driver.worlds().combat->next_elimination_sequence(), 1u);
}

}  // namespace
}  // namespace plasma_weapon_world_test
}  // namespace qorv_runtime
