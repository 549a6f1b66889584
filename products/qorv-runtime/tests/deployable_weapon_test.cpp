// The deployable weapon stage: turrets aim, the match decides, and accepted
// shots become plasma rounds, beam pulses and guided rockets in the
// operator's name. The projectile worlds are reached through their launch
// entry points, stood in for here by real pools whose rounds get real host
// bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "combat_staging.h"
#include "match_builders.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/weapon_worlds/deployable_targeting.h"
#include "qorv_runtime/weapon_worlds/deployable_weapon_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_simulation/plasma_projectile_pool.h"
#include "qorv_testing/counting_allocator.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace deployable_weapon_test {
namespace {

using namespace qorv_runtime::testing;
using qorv_simulation::DeployableConfiguration;
using qorv_simulation::DeployableHoldReason;
using qorv_simulation::DeployablePhase;
using qorv_simulation::DeployableTargetTag;
using qorv_simulation::Team;
namespace sim = qorv_simulation::test_support;

// Socket index handed to stage_turret as the anchor of team A's turrets; the fixture's turret
// helper passes 5 for team B.
constexpr std::uint16_t kRootA = 0;
constexpr std::uint16_t kRelayA = 1;  // (100, 132)

// The projectile worlds' launch entry points over real pools: the lowest
// free slot's host body is placed at the muzzle and switched on, then the
// round or rocket enters the pool. `extra_live_plasma` stands for rounds
// fired by ships.
class PoolLaunches final : public DeployableProjectileLaunches {
 public:
  // One accepted cannon launch as the stage passed it, plus the pool slot it took. The launch is
  // held by value because the parameter is a reference to the caller's object, while the tests
  // read the record after the step has returned.
  struct PlasmaLaunch {
    std::uint64_t server_tick = 0;
    PendingPlasmaLaunch launch;
    std::uint32_t cost_milli = 0;
    std::uint8_t slot = 0;
  };

  // The stage judges whether the pool is full by this sum. The extra rounds occupy no slot of
  // plasma_pool, so with 99 extra the count reads 99 while slot 0 is still free for the next
  // launch.
  std::uint64_t live_plasma_projectiles() const override { return plasma_pool.live_count() + extra_live_plasma; }
  std::uint64_t live_guided_rockets() const override { return guided_pool.live_count(); }

  // The host body is set up before the round enters the pool. If the host refuses, the error goes
  // back with the pool and the plasma record unchanged, so no round exists without a body.
  std::expected<void, PlasmaWeaponWorldUpdateError> launch_deployable_plasma(qorv_host_api::PhysicsWorld& host,
                                                                           std::uint64_t server_tick,
                                                                           const PendingPlasmaLaunch& launch,
                                                                           std::uint32_t cost_milli) override {
    // Looks for the lowest free slot ahead of the launch, because the body has to be chosen before
    // the pool hands out its id. With no slot free the scan ends at the capacity, which is past
    // the last slot; callers launch only while there is room.
    std::size_t slot = 0;
    while (slot < qorv_simulation::kPlasmaProjectileCapacity && plasma_pool.projectile(slot)) ++slot;
    const auto& f = launch.muzzle.forward;
    // Velocity is forward times 400 m/s plus the inherited velocity, each axis rounded once by
    // fma. Aiming along +z with nothing inherited gives (0, 0, 400).
    const qorv_host_api::PhysicsVector3 velocity{std::fma(f[0], 400.0f, launch.inherited_velocity[0]),
                                                 std::fma(f[1], 400.0f, launch.inherited_velocity[1]),
                                                 std::fma(f[2], 400.0f, launch.inherited_velocity[2])};
    // A slot's body has a fixed index, the first plasma body plus the slot, so a test can get from
    // a recorded slot to its host body without a lookup.
    if (auto r = activate(host, physical_ship_world::body_plan::kFirstPlasmaBody + slot, launch.muzzle, velocity); !r) {
      return std::unexpected(PlasmaWeaponWorldUpdateError::of(r.error()));
    }
    const auto id = plasma_pool.launch({launch.muzzle.position, launch.muzzle.forward, launch.inherited_velocity,
                                        launch.shot, launch.actor, static_cast<std::uint8_t>(launch.team)});
    // The pool must pick the same slot as the scan above; otherwise the body just switched on
    // would belong to a different round.
    EXPECT_EQ(id, slot);
    plasma.push_back({server_tick, launch, cost_milli, static_cast<std::uint8_t>(slot)});
    return {};
  }

  // Works like the plasma launch with two differences: the speed comes from the launch's own
  // flight rules instead of a constant, and inherited velocity is not added to the body's
  // velocity.
  std::expected<void, GuidedWeaponWorldUpdateError> launch_deployable_guided(
      qorv_host_api::PhysicsWorld& host, const qorv_simulation::GuidedProjectileLaunch& launch,
      const PlasmaMuzzleFrame& muzzle) override {
    std::size_t slot = 0;
    while (slot < qorv_simulation::kGuidedProjectileCapacity && guided_pool.projectile(slot)) ++slot;
    const float speed = static_cast<float>(launch.rules.speed_world_per_second);
    const auto& f = launch.direction;
    const qorv_host_api::PhysicsVector3 velocity{f[0] * speed, f[1] * speed, f[2] * speed};
    if (auto r = activate(host, physical_ship_world::body_plan::kFirstGuidedBody + slot, muzzle, velocity); !r) {
      return std::unexpected(GuidedWeaponWorldUpdateError::of(r.error()));
    }
    const auto id = guided_pool.launch(launch);
    // The guided pool can refuse a launch, unlike the plasma pool, whose launch is used here as a
    // plain id. The refusal is wrapped in the guided world's error type for the caller.
    if (!id) return std::unexpected(GuidedWeaponWorldUpdateError::of(id.error()));
    EXPECT_EQ(*id, slot);
    guided.push_back(launch);
    return {};
  }

  qorv_simulation::PlasmaProjectilePool plasma_pool;
  qorv_simulation::GuidedProjectilePool guided_pool;
  // Added to the reported plasma count only. Setting it fills or frees the pool as the stage sees
  // it, without staging real rounds.
  std::uint64_t extra_live_plasma = 0;
  std::vector<PlasmaLaunch> plasma;
  std::vector<qorv_simulation::GuidedProjectileLaunch> guided;

 private:
  // Places the body and then switches it on, so it does not become active at whatever pose its
  // slot had before. A forward and up pair that yields no orientation returns InvalidArgument
  // before the host is touched.
  static std::expected<void, qorv_host_api::HostPhysicsError> activate(qorv_host_api::PhysicsWorld& host,
                                                                      std::uint32_t body,
                                                                      const PlasmaMuzzleFrame& muzzle,
                                                                      qorv_host_api::PhysicsVector3 velocity) {
    const auto orientation = physics_frame::frame_orientation(muzzle.forward, muzzle.up);
    if (!orientation) return std::unexpected(qorv_host_api::HostPhysicsError::InvalidArgument);
    const auto& p = muzzle.position;
    if (auto r = host.set_physics_body_transform(body, {{p[0], p[1], p[2]}, *orientation, velocity}); !r) return r;
    return host.set_physics_body_active(body, true);
  }
};

// Team A's turrets (operated by slot 0) and team B's (operated by slot 2)
// against each other's ships, every ship out of play until a test stages it.
class DeployableWeapons : public ::testing::Test {
 protected:
  // Takes every ship out of play, so a turret's target can only be a ship that the test itself has
  // staged, or a deployable.
  void SetUp() override {
    auto started = RuntimeMatch::start(turret_field(), default_ship(), host_, {2});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    for (auto& ship : world().ships) ship->active = false;
  }

  physical_ship_world::AuthoritativePhysicalShipWorld& world() { return driver_->physical(); }
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t slot) { return world().ships[slot].value(); }
  qorv_simulation::PowerGridMatch& match() { return driver_->match(); }
  // Coordinates are whole millimetres, whereas stage_ship takes metres: x = 100000 here is 100.0f
  // there. Operator slots 0 and 1 belong to team A and later ones to team B, matching the two
  // ships per team the match is started with.
  qorv_simulation::DeployableId turret(DeployableConfiguration configuration, std::int32_t x, std::int32_t z,
                                       std::size_t operator_slot = 0) {
    const Team team = operator_slot < 2 ? Team::A : Team::B;
    return stage_turret(match(), ship(operator_slot).fleet_handle, team, configuration, {x, 0, z, 0},
                        team == Team::A ? kRootA : std::uint16_t{5});
  }
  // Looks the turret up in the match on each call, so a call after step shows what the step wrote.
  // The id must come from a staged turret, since the lookup is dereferenced unchecked.
  const qorv_simulation::DeployableState& slot(qorv_simulation::DeployableId id) {
    return *match().deployables().slot(id);
  }
  // Runs the turret stage alone. The driver is not ticked, so between two calls rounds do not fly
  // and the match's clock does not advance. The server tick is just a label that ends up on the
  // launches; 7 serves tests that do not look at it.
  deployable_weapon_world::DeployableWeaponResult step(std::uint64_t server_tick = 7) {
    deployable_weapon_world::DeployableWeaponStepContext context{
        host_,  world(), match(), turret_field().data, launches_, *driver_->worlds().beam, *driver_->worlds().combat,
        server_tick};
    return deployable_weapon_world::step(context);
  }

  // The driver is given this host once, at start, so the host is declared first: members are
  // destroyed in reverse order, and it outlives the driver.
  FakePhysicsHost host_;
  std::unique_ptr<RuntimeMatch> driver_;
  PoolLaunches launches_;
};

TEST_F(DeployableWeapons, ACannonTurretFiresARoundFromItsMuzzleInItsOperatorsName) {
  const auto id = turret(DeployableConfiguration::Cannon, 100000, 180000);
  stage_ship(world(), 2, {200.0f, 8.0f, 180.0f});
  ASSERT_TRUE(step(42));
  ASSERT_EQ(launches_.plasma.size(), 1u);
  const auto& fired = launches_.plasma[0];
  EXPECT_EQ(fired.server_tick, 42u);
  // The cost is what the turret's charge pays: 6000 before the shot, 4000 after it, checked below
  // from both the launch and the turret's state.
  EXPECT_EQ(fired.cost_milli, 2000u);
  EXPECT_EQ(fired.launch.shot, (qorv_simulation::PlasmaChargeShot{71, 2000, 15988, 1}));
  EXPECT_EQ(fired.launch.source, PlasmaProjectileSource::DeployableCannon);
  EXPECT_EQ(fired.launch.inherited_velocity, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  // The player id is the operator's roster slot, while the actor is that ship's fleet handle. They
  // are separate numbering schemes, so both are checked.
  EXPECT_EQ(fired.launch.player_id, 0);
  EXPECT_EQ(fired.launch.actor, ship(0).fleet_handle);
  EXPECT_EQ(fired.launch.team, Team::A);
  EXPECT_EQ(fired.launch.shot_sequence, 1u);
  EXPECT_EQ(fired.launch.energy_before_milli, 6000u);
  const auto& turret_state = slot(id);
  EXPECT_EQ(turret_state.charge_milli, 4000u);
  EXPECT_EQ(turret_state.target.tag, DeployableTargetTag::Ship);
  // Rebuilds the muzzle from the aim the match stored during the step. Equality with the launched
  // muzzle shows that the round left along that stored aim and not along one worked out
  // separately.
  const auto muzzle = deployable_targeting::muzzle_frame({100000, 0, 180000}, 0, DeployableConfiguration::Cannon,
                                                         turret_state.aim.yaw, turret_state.aim.pitch,
                                                         match().deployables().tuning());
  EXPECT_EQ(fired.launch.muzzle, muzzle);
  // Pitch is stored in thousandths of a degree, so it is multiplied by pi/180 and divided by 1000:
  // 45000 becomes about 0.785. The sum is done in double and narrowed once at the end, as the
  // comparison is exact.
  EXPECT_EQ(fired.launch.cannon_pitch_radians,
            veva_varu::numeric::f64_to_f32(turret_state.aim.pitch * 0.017453292519943295 / 1000.0));
  // The round's body is in the host world at the muzzle.
  const auto body = physical_ship_world::body_plan::kFirstPlasmaBody + fired.slot;
  EXPECT_EQ(host_.active(body), true);
  EXPECT_EQ(host_.transform(body)->position.x, muzzle->position[0]);

  // The cool-down holds the next shot.
  ASSERT_TRUE(step());
  // The 4000 left in the turret would pay for another 2000 shot, so it is not a lack of charge
  // that stops the second one.
  EXPECT_EQ(launches_.plasma.size(), 1u);
}

TEST_F(DeployableWeapons, DeployableCannonShotsFollowTheirCost) {
  struct Case {
    std::uint32_t cost;
    qorv_simulation::PlasmaChargeShot shot;
  };
  // The rows fit a first value of (cost - 1000) / 14, rounded down and capped at 1000: 2000 gives
  // 71.4, so 71, and 11500 gives 750. The third value is 14000 plus 28 times the first: 14000 + 71
  // * 28 = 15988. From 15000 up the cap holds, so larger costs give the same shot, whose second
  // value stays 15000.
  const Case cases[] = {
      {1000, {0, 1000, 14000, 1}},        {2000, {71, 2000, 15988, 1}},     {11500, {750, 11500, 35000, 2}},
      {15000, {1000, 15000, 42000, 2}},   {30000, {1000, 15000, 42000, 2}}, {918504, {1000, 15000, 42000, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(deployable_weapon_world::deployable_cannon_shot(c.cost), c.shot) << c.cost;
}

TEST_F(DeployableWeapons, WithThePlasmaPoolFullACannonHoldsAndFiresOnALaterTick) {
  const auto first = turret(DeployableConfiguration::Cannon, 100000, 180000);
  // The two turrets mirror each other about z = 120, where the ship stands, so both have the same
  // distance to it and only slot order separates them.
  const auto second = turret(DeployableConfiguration::Cannon, 100000, 60000);
  stage_ship(world(), 2, {200.0f, 8.0f, 120.0f});
  launches_.extra_live_plasma = 100;
  ASSERT_TRUE(step());
  EXPECT_TRUE(launches_.plasma.empty());
  // A held shot costs nothing: no shot is counted and the charge stays at 6000, ready for the tick
  // on which a slot comes free.
  EXPECT_EQ(slot(first).shot_count, 0u);
  EXPECT_EQ(slot(first).charge_milli, 6000u);
  EXPECT_EQ(slot(first).target.tag, DeployableTargetTag::Ship);  // aimed, held

  // One free slot: the first turret in slot order takes it; the second sees
  // the pool full again and holds.
  launches_.extra_live_plasma = 99;
  // The first turret's round raises the count from 99 to 100 during this step. The second holds
  // only because the count is read again for each turret rather than once per step.
  ASSERT_TRUE(step());
  ASSERT_EQ(launches_.plasma.size(), 1u);
  EXPECT_EQ(slot(first).shot_count, 1u);
  EXPECT_EQ(slot(second).shot_count, 0u);
  launches_.extra_live_plasma = 0;
  // The first turret is still cooling down, so the second round in the list is the second
  // turret's.
  ASSERT_TRUE(step());
  EXPECT_EQ(slot(second).shot_count, 1u);
  EXPECT_EQ(launches_.plasma.size(), 2u);
}

TEST_F(DeployableWeapons, OnlyOperationalTurretsAreAsked) {
  const auto id = turret(DeployableConfiguration::Cannon, 100000, 180000);
  stage_ship(world(), 2, {200.0f, 8.0f, 180.0f});
  // The same turret is put through each phase in turn. Its target staying None shows that it was
  // not even aimed, which is stricter than not having fired.
  for (const auto phase : {DeployablePhase::Constructing, DeployablePhase::Commissioning, DeployablePhase::Destroyed,
                           DeployablePhase::Retired}) {
    match().deployables_mut().slot_mut(id)->phase = phase;
    ASSERT_TRUE(step());
    EXPECT_EQ(slot(id).target.tag, DeployableTargetTag::None) << static_cast<int>(phase);
  }
  EXPECT_TRUE(launches_.plasma.empty());
}

TEST_F(DeployableWeapons, ATargetGoneFromTheMatchMakesTheTurretReAimWithoutFiring) {
  const auto id = turret(DeployableConfiguration::Cannon, 100000, 180000);
  stage_ship(world(), 2, {200.0f, 8.0f, 180.0f});
  // The fleet ship left play after the physical world last saw it.
  match().fleet_mut().ship_by_handle_mut(ship(2).fleet_handle)->active = false;
  ASSERT_TRUE(step());
  EXPECT_TRUE(launches_.plasma.empty());
  // The target is cleared rather than kept, unlike the hold on a full pool, where the turret stays
  // aimed at its ship.
  EXPECT_EQ(slot(id).target.tag, DeployableTargetTag::None);
  EXPECT_EQ(slot(id).shot_count, 0u);
}

TEST_F(DeployableWeapons, ALaserTurretPaysABeamPulseAndALaterTurretSeesItsKill) {
  turret(DeployableConfiguration::Laser, 100000, 180000);
  const auto second = turret(DeployableConfiguration::Laser, 100000, 120000);
  // Halfway between the turrets in z, so both have it at the same distance, and the second would
  // engage it if the first had not destroyed it.
  stage_ship(world(), 2, {160.0f, 8.0f, 150.0f});
  // With no shield and one point of armour, a single pulse is enough to eliminate the ship.
  ship(2).shield = 0.0f;
  ship(2).armor = 1.0f;
  ASSERT_TRUE(step());
  auto& beam = *driver_->worlds().beam;
  // Sequences start at 1, so a next sequence of 2 means that exactly one pulse was recorded.
  ASSERT_EQ(beam.next_sequence(), 2u);
  const auto pulse = beam.latest_pulse().value();
  EXPECT_EQ(pulse.energy_before_milli - pulse.energy_after_milli, 2500u);
  EXPECT_EQ(pulse.energy_before_milli, 7500u);
  EXPECT_EQ(pulse.shooter, 0);
  EXPECT_EQ(pulse.target_player_id, 2);
  EXPECT_EQ(pulse.outcome, SustainedBeamPulseOutcome::Eliminated);
  EXPECT_EQ(pulse.elimination->weapon, CombatWeapon::ShieldBeam);
  EXPECT_FALSE(ship(2).active);
  EXPECT_TRUE(ship(2).transform_changed);
  // The second turret found nothing left to shoot.
  EXPECT_EQ(slot(second).target.tag, DeployableTargetTag::None);
  // Turrets are handled one after another against the live world, so a kill made by an earlier
  // turret already counts for a later one in the same step.
  EXPECT_EQ(slot(second).shot_count, 0u);
}

TEST_F(DeployableWeapons, MissileAndEmpTurretsLaunchGuidedRocketsAtTheirShip) {
  turret(DeployableConfiguration::Missile, 100000, 180000);
  turret(DeployableConfiguration::Emp, 100000, 60000);
  stage_ship(world(), 2, {400.0f, 8.0f, 120.0f});
  ASSERT_TRUE(step());
  ASSERT_EQ(launches_.guided.size(), 2u);
  const auto& rules = match().rules();
  // Launches arrive in the order the turrets were staged: index 0 is the missile with payload 0,
  // index 1 the EMP with payload 1.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& launch = launches_.guided[i];
    EXPECT_EQ(launch.identity.shooter, ship(0).fleet_handle);
    EXPECT_EQ(launch.identity.target, ship(2).fleet_handle);
    EXPECT_EQ(launch.identity.team, 0);
    EXPECT_EQ(launch.identity.payload, i == 0 ? 0 : 1);
    EXPECT_EQ(launch.inherited_velocity, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    // The flight rules travel inside the launch, filled from the match's rules, so the pool can
    // fly the rocket without asking the match again.
    EXPECT_EQ(launch.rules, (qorv_simulation::GuidedFlightRules{rules.lock_range_world, rules.speed_world_per_second,
                                                                rules.guided_lifetime_ticks, rules.maximum_range_world,
                                                                rules.maximum_turn_milliradians_per_second,
                                                                rules.strategic_ticks_per_second}));
  }
  EXPECT_EQ(host_.active(physical_ship_world::body_plan::kFirstGuidedBody + 1), true);

  // The ship swerves; the rocket steers after the ship its launch names.
  stage_ship(world(), 2, {300.0f, 8.0f, 250.0f});
  // The launch names its target by fleet handle, but ships are stored by slot; player_for_actor
  // makes the translation.
  const auto carried = deployable_weapon_world::player_for_actor(world(), launches_.guided[0].identity.target);
  ASSERT_EQ(carried, 2);
  const auto& target_ship = ship(*carried);
  const qorv_simulation::GuidedTarget target{
      {target_ship.transform.position.x, target_ship.transform.position.y, target_ship.transform.position.z}, {}};
  // Cosine of the horizontal angle between the rocket's heading and the line to the target: 1
  // means straight at it. After the swerve the rocket still points toward (400, 120) while the
  // ship is at (300, 250), which gives roughly 0.86, below the 0.95 checked first.
  const auto bearing = [&](const qorv_simulation::GuidedProjectileView& v) {
    const float dx = target.position[0] - v.position[0];
    const float dz = target.position[2] - v.position[2];
    return (dx * v.direction[0] + dz * v.direction[2]) / std::hypot(dx, dz);
  };
  const auto before = launches_.guided_pool.projectile(0).value();
  // Half a second of flight at sixty steps a second, advanced in the pool alone; the host body is
  // not moved.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(launches_.guided_pool.advance_projectile(0, target, 1.0f / 60.0f));
  const auto after = launches_.guided_pool.projectile(0).value();
  EXPECT_LT(bearing(before), 0.95f);
  EXPECT_GT(bearing(after), 0.99f);
}

TEST_F(DeployableWeapons, AShotWhoseOperatorHasNoShipFails) {
  turret(DeployableConfiguration::Cannon, 100000, 180000);
  stage_ship(world(), 2, {200.0f, 8.0f, 180.0f});
  // Only the physical ship goes. The match still knows the operator's handle, so the turret gets
  // as far as a shot, and the step fails when it looks for the operator's slot.
  world().ships[0].reset();
  const auto missing = step();
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "deployable weapon Operator is missing from the physical roster");
  // Slot 1's ship is out of play and is still found: the lookup goes by handle and does not
  // require the ship to be active. A handle that no ship has gives an empty result.
  EXPECT_EQ(deployable_weapon_world::player_for_actor(world(), ship(1).fleet_handle), 1);
  EXPECT_FALSE(deployable_weapon_world::player_for_actor(world(), 200).has_value());
}

// On the real host: an operator places a cannon 150 m from its team's
// powered relay through a request its control frame carries; the field builds and
// commissions it over the strategic ticks, and once it is charged it engages
// an enemy ship that has come within its 360 m, its round entering the
// plasma world with the turret's launch event.
TEST(DeployableWeaponsOnTheHost, AnOperatorsCannonIsBuiltCommissionedAndEngages) {
  HalvexHost host;
  auto started = RuntimeMatch::start(turret_field(), default_ship(), host.physics(), {1});
  ASSERT_TRUE(started) << started.error();
  auto& d = **started;
  auto& physical = d.physical();
  auto& plasma = *d.worlds().plasma;
  const auto pilot = physical.ships[0]->fleet_handle;
  // ASSERT_TRUE can only be used in a function returning void, which this lambda is. A failure
  // leaves the lambda, not the test body.
  const auto tick = [&] {
    const auto r = d.tick();
    ASSERT_TRUE(r) << r.error();
  };
  // Keeps ship `slot` at (x, z) above the deck.
  const auto hold_at = [&](std::size_t slot, float x, float z) {
    auto& ship = *physical.ships[slot];
    auto pose = ship.transform;
    pose.position = {x, 6.0f, z};
    pose.linear_velocity = {};
    ASSERT_TRUE(ship.set_native_transform(host.physics(), pose));
    ship.transform = pose;
    ship.position_held = true;
  };
  // The turret's launches so far.
  const auto turret_launches = [&] {
    // Walks the launch events from sequence 1 up to the next unused one. A sequence with no event
    // is skipped, and so are rounds that ships fired.
    std::vector<PlasmaLaunchEvent> launches;
    for (std::uint64_t s = 1; s < plasma.next_launch_sequence(); ++s) {
      const auto e = plasma.launch(s);
      if (e && e->source == PlasmaProjectileSource::DeployableCannon) launches.push_back(*e);
    }
    return launches;
  };

  // The pilot builds the relay next to the hangar.
  d.match().fleet_mut().ship_by_handle_mut(pilot)->energy = 100000;
  ASSERT_TRUE(sim::apply(d.match(), sim::build("player-00", Team::A, kRelayA)));
  // Ticks until the relay is operational, for at most 400 ticks. The loop does not report running
  // out; the powered check after it does.
  for (int i = 0; i < 400 && !d.match().network().sockets()[kRelayA].operational(); ++i) tick();
  ASSERT_TRUE(d.match().network().sockets()[kRelayA].powered);

  hold_at(0, 200.0f, 100.0f);
  hold_at(1, 260.0f, 40.0f);  // the enemy, 92 m from the turret's site
  tick();
  qorv_simulation::DeployableControlAction place;
  place.kind = qorv_simulation::DeployableControlAction::Kind::Place;
  // In millimetres, unlike the ship positions: the site is (250 m, 132 m), and the relay at x =
  // 100 m has the same z, hence the 150 m.
  place.position_mm = {250000, 0, 132000};  // 150 m from the relay
  place.socket = kRelayA;
  place.configuration = 0;
  // The request only gets its revision number here. The tick that follows carries it to the match,
  // and only then does the record hold an answer.
  ASSERT_EQ(d.request_deployable(0, place), 1u);
  tick();
  const auto& record = d.runtime().deployable_control()->request_record(0);
  ASSERT_TRUE(record);
  // The streamed text is evaluated only if the assertion fails, which is exactly when there is a
  // refusal to dereference.
  ASSERT_FALSE(record->refusal) << static_cast<int>(*record->refusal);
  EXPECT_EQ(record->revision, 1u);
  // The placement is signed, so it is checked to be non-negative before it is cast to a deployable
  // id.
  ASSERT_GE(record->placement, 0);
  const auto id = static_cast<qorv_simulation::DeployableId>(record->placement);

  std::uint32_t built = 0;
  int commissioning_ticks = 0;
  std::uint64_t strategic_tick = d.match().tick();
  for (int i = 0; i < 600 && turret_launches().empty(); ++i) {
    tick();
    // The driver ticks more often than the match's strategic clock. Skipping ticks on which that
    // clock stood still makes the progress and commissioning figures count strategic ticks.
    if (d.match().tick() == strategic_tick) continue;
    strategic_tick = d.match().tick();
    const auto& turret = *d.match().deployables().slot(id);
    // At most 250 per strategic tick, so the full 12000 takes at least 48 of them.
    EXPECT_LE(turret.build_progress_milli - built, 250u);
    built = turret.build_progress_milli;
    if (turret.phase == DeployablePhase::Commissioning) ++commissioning_ticks;
    if (turret.phase == DeployablePhase::Constructing) {
      EXPECT_TRUE(turret_launches().empty());
    }
  }
  const auto fired = turret_launches();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(built, 12000u);
  EXPECT_EQ(commissioning_ticks, 30);
  EXPECT_EQ(fired[0].shot, (qorv_simulation::PlasmaChargeShot{71, 2000, 15988, 1}));
  EXPECT_EQ(fired[0].inherited_velocity, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(fired[0].player_id, 0);
  // The loop ends right after the tick that fired, so the driver's current tick is still the
  // launch's tick.
  EXPECT_EQ(fired[0].server_tick, d.fixed_tick());
  EXPECT_EQ(fired[0].energy_after_milli, fired[0].energy_before_milli - 2000u);
  EXPECT_EQ(plasma.projectile_source(fired[0].projectile_id), PlasmaProjectileSource::DeployableCannon);
  EXPECT_EQ(d.match().deployables().slot(id)->target,
            (qorv_simulation::DeployableWeaponTarget{DeployableTargetTag::Ship, physical.ships[1]->fleet_handle, 0}));
  // The round leaves the muzzle toward the enemy, in the pool and flying.
  const auto& f = fired[0].muzzle.forward;
  const auto& p = fired[0].muzzle.position;
  const float to_x = physical.ships[1]->transform.position.x - p[0];
  const float to_z = physical.ships[1]->transform.position.z - p[2];
  // A cosine above 0.99 puts the muzzle within about 8 degrees of the enemy, measured in the
  // horizontal plane.
  EXPECT_GT((to_x * f[0] + to_z * f[2]) / std::hypot(to_x, to_z), 0.99f);
  const auto round = plasma.pool().projectile(fired[0].projectile_id);
  ASSERT_TRUE(round);
  EXPECT_EQ(round->projectile.shot, fired[0].shot);

  // The operator cancels it: the next tick retires it.
  ASSERT_EQ(d.request_deployable(0, qorv_simulation::DeployableControlAction::cancel()), 2u);
  tick();
  // The player's record now describes the cancellation instead of the placement: the revision has
  // moved from 1 to 2, and the turret's id is found in other.
  const auto& cancelled = d.runtime().deployable_control()->request_record(0);
  EXPECT_EQ(cancelled->kind, qorv_simulation::OperatorRequestKind::Cancellation);
  EXPECT_FALSE(cancelled->refusal);
  EXPECT_EQ(cancelled->other, id);
  EXPECT_EQ(cancelled->revision, 2u);
}

// Turrets of slot 0 (team A) against the held enemy of slot 1, 60 m away,
// through whole steps of the driver on the real host.
class TurretsInTheStep : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(turret_field(), default_ship(), host_.physics(), {1});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    auto& enemy = ship(1);
    auto pose = enemy.transform;
    pose.position = {160.0f, 6.0f, 180.0f};
    pose.linear_velocity = {};
    ASSERT_TRUE(enemy.set_native_transform(host_.physics(), pose));
    enemy.transform = pose;
    enemy.position_held = true;
    // Targeting passes over ships that are out of play or still materializing, so both are set
    // here to let the turrets engage from the start.
    enemy.active = true;
    enemy.materialization_elapsed_ticks = physical_ship_world::kMaterializationHoldTicks;
  }
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t slot) { return *driver_->physical().ships[slot]; }
  qorv_simulation::DeployableId turret(DeployableConfiguration configuration) {
    // The last pose value turns the turret a quarter turn to face +x, toward the enemy at (160,
    // 180) from its own place at (100, 180).
    return stage_turret(driver_->match(), ship(0).fleet_handle, Team::A, configuration, {100000, 0, 180000, 90000},
                        kRootA);
  }
  void tick() {
    const auto r = driver_->tick();
    ASSERT_TRUE(r) << r.error();
  }
  // Counts launch events, not rounds in flight, so the number does not drop when a round hits or
  // expires.
  std::size_t turret_rounds() {
    std::size_t n = 0;
    const auto& plasma = *driver_->worlds().plasma;
    for (std::uint64_t s = 1; s < plasma.next_launch_sequence(); ++s) {
      const auto e = plasma.launch(s);
      n += e && e->source == PlasmaProjectileSource::DeployableCannon ? 1 : 0;
    }
    return n;
  }

  HalvexHost host_;
  std::unique_ptr<RuntimeMatch> driver_;
};

TEST_F(TurretsInTheStep, ALaserTurretsPulseIsPaidTwoThousandFiveHundredInTheBeamRing) {
  turret(DeployableConfiguration::Laser);
  auto& beam = *driver_->worlds().beam;
  // Stops at the first pulse, so the latest pulse read below is also the first. If none comes
  // within 120 ticks, the check on the pulse fails.
  for (int i = 0; i < 120 && beam.next_sequence() == 1; ++i) tick();
  const auto pulse = beam.latest_pulse();
  ASSERT_TRUE(pulse);
  EXPECT_EQ(pulse->energy_before_milli - pulse->energy_after_milli, 2500u);
  EXPECT_EQ(pulse->shooter, 0);  // the operator
  EXPECT_TRUE(pulse->ship_contact);
  EXPECT_EQ(pulse->target_player_id, 1);
  EXPECT_LT(ship(1).shield, 100.0f);
}

TEST_F(TurretsInTheStep, AMissileTurretsRocketIsSteeredByTheGuidedStageIntoItsTarget) {
  turret(DeployableConfiguration::Missile);
  auto& guided = *driver_->worlds().guided;
  // Waits on the pool's live count because, as checked below, the launch sequence does not move
  // for a turret's rocket.
  for (int i = 0; i < 120 && guided.pool().live_count() == 0; ++i) tick();
  ASSERT_EQ(guided.pool().live_count(), 1u);
  EXPECT_EQ(guided.next_launch_sequence(), 1u);  // a turret's rocket has no launch event
  // Starts at infinity so that the first distance passes the closing-in check whatever it is.
  float last = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 60 && guided.next_detonation_sequence() == 1; ++i) {
    const auto rocket = guided.pool().projectile(0);
    ASSERT_TRUE(rocket);
    EXPECT_EQ(rocket->identity.target, ship(1).fleet_handle);
    const auto& at = ship(1).transform.position;
    // Horizontal distance, read before the tick. Each pass therefore compares the result of the
    // previous tick with the one before it.
    const float d = std::hypot(rocket->position[0] - at.x, rocket->position[2] - at.z);
    EXPECT_LT(d, last);  // closing in tick by tick
    last = d;
    tick();
  }
  ASSERT_EQ(guided.next_detonation_sequence(), 2u);
  EXPECT_EQ(guided.detonation(1)->other_team_hits, 1);
  EXPECT_EQ(guided.retirement(1)->reason, GuidedRetirementReason::ArmedContact);
  EXPECT_LT(ship(1).shield, 100.0f);
}

TEST_F(TurretsInTheStep, WithAHundredRoundsInFlightACannonHoldsAndFiresOnALaterTick) {
  turret(DeployableConfiguration::Cannon);
  auto& plasma = *driver_->worlds().plasma;
  // A hundred ship rounds high above the field, climbing.
  for (int i = 0; i < 100; ++i) {
    PendingPlasmaLaunch launch;
    launch.shot = qorv_simulation::PlasmaChargeShot::of_charge(0);
    // Forward is straight up, so up has to be another axis, here +z. The rounds start 600 m high
    // and a metre apart in x, clear of the turret and the enemy.
    launch.muzzle = {{static_cast<float>(i), 600.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    launch.actor = ship(1).fleet_handle;
    launch.team = Team::B;
    launch.player_id = 1;
    ASSERT_TRUE(plasma.commit_launch(launch, 0, 0));
  }
  ASSERT_EQ(plasma.live_projectiles(), 100u);
  // Charged and aimed, it holds while the pool is full (the rounds run out
  // of range after 39 ticks).
  for (int i = 0; i < 30; ++i) tick();
  EXPECT_EQ(turret_rounds(), 0u);
  EXPECT_EQ(plasma.live_projectiles(), 100u);
  // Once rounds leave the pool it fires.
  for (int i = 0; i < 60 && turret_rounds() == 0; ++i) tick();
  EXPECT_EQ(turret_rounds(), 1u);
  EXPECT_LT(plasma.live_projectiles(), 100u);
}

// A thousand ticks of a full battle: the beam and turret stages allocate
// nothing once running.
TEST(BeamAndTurretStages, ABusyBattleAllocatesNothingPerTick) {
  FakePhysicsHost host;
  auto started = RuntimeMatch::start(turret_field(), default_ship(), host, {12});
  ASSERT_TRUE(started) << started.error();
  auto& d = **started;
  PlayerRoster roster = d.roster();
  stage_battle(d, roster);
  // PoolLaunches appends every launch to a vector, and that growth would show up in the allocation
  // count.
  CountingLaunches launches;
  // One tick of the battle: rearm, then beams, then turrets. Rearming keeps the fight going for
  // the whole run, and since it happens inside the measured loop it must not allocate either.
  const auto run = [&](std::uint64_t tick) {
    rearm_battle(d, roster, tick);
    SustainedBeamStepContext beam{roster,           d.physical(),     d.match(),     turret_field().data,
                                  *d.worlds().plasma, *d.worlds().combat, &default_ship()};
    ASSERT_TRUE(d.worlds().beam->step(beam));
    deployable_weapon_world::DeployableWeaponStepContext turrets{
        host, d.physical(), d.match(), turret_field().data, launches, *d.worlds().beam, *d.worlds().combat, tick};
    ASSERT_TRUE(deployable_weapon_world::step(turrets));
  };
  // A first tick outside the measurement, so storage set up on first use is not counted against
  // the steady state.
  run(0);
  const std::uint64_t pulses_before = d.worlds().beam->next_sequence();
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t tick = 1; tick <= 1000; ++tick) run(tick);
  // Compares the allocation counter from before and after the thousand ticks; a single allocation
  // in any of them makes it differ.
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // The battle was busy: beams and turrets paid pulses, cannons and missile
  // turrets launched.
  EXPECT_GT(d.worlds().beam->next_sequence() - pulses_before, 5000u);
  EXPECT_GT(launches.plasma, 1000u);
  EXPECT_GT(launches.guided, 1000u);
  std::size_t in_contact = 0;
  // Twelve ships a side give 24 slots. At least 16 of them must have a beam in contact when the
  // run ends.
  for (std::size_t s = 0; s < 24; ++s) in_contact += d.worlds().beam->player(s)->has_contact ? 1 : 0;
  EXPECT_GE(in_contact, 16u);
}

}  // namespace
}  // namespace deployable_weapon_test
}  // namespace qorv_runtime
