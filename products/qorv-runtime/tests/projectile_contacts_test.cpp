// The pending contacts of projectiles: recording and nearest-first taking,
// host reports turned into contacts, and the swept shield and hull tests
// against real ship slots of the default ship.
#include <gtest/gtest.h>

#include <cmath>

#include "qorv_runtime/physical_ship_world/projectile_contacts.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace projectile_contacts_test {
namespace {

using namespace qorv_runtime::testing;
using namespace physical_ship_world;
using Kind = ProjectileContactTarget::Kind;
using V = ContactVector3;

// Takes target, body and point, while the contact itself stores has_point, point, target and body
// in that order, so the helper keeps the cases below readable. Its contacts always carry a point.
PendingProjectileContact at(ProjectileContactTarget target, std::uint32_t body, V point) {
  return {kContactWithPoint, point, target, body};
}

// Two contacts with the same target share one slot. The lower body id wins, then the smaller bit
// pattern of the point. Read as unsigned bits, 1.0f is 0x3F800000 and -1.0f is 0xBF800000, so the
// positive x wins although it is the larger number.
TEST(PendingContacts, ASlotKeepsTheContactWithTheSmallerBodyAndPointBits) {
  struct Case {
    const char* name;
    PendingProjectileContact first;
    PendingProjectileContact second;
    PendingProjectileContact kept;
  };
  const auto hull = ProjectileContactTarget::ship_hull(3);
  const auto minus = at(hull, 4, {-1.0f, 0.0f, 0.0f});
  const auto plus = at(hull, 4, {1.0f, 0.0f, 0.0f});
  const auto lower_body = at(hull, 3, {-1.0f, 0.0f, 0.0f});
  // Same target and body as the others, so the point bits decide. The zero point has bits 0, below
  // 0x3F800000, which is why it beats x 1.0 and ties with an explicit origin.
  const PendingProjectileContact pointless{kContactWithoutPoint, {}, hull, 4};
  const Case cases[] = {
      {"x 1.0 beats -1.0", minus, plus, plus},
      {"x 1.0 stays before -1.0", plus, minus, plus},
      {"the lower body wins first", plus, lower_body, lower_body},
      {"no point counts as the origin", plus, pointless, pointless},
      {"a tie keeps the stored one", pointless, at(hull, 4, {0.0f, 0.0f, 0.0f}), pointless},
  };
  for (const Case& c : cases) {
    PendingProjectileContacts set;
    set.record(c.first);
    set.record(c.second);
    // With one slot filled, position and velocity cannot affect what comes out. The checks after
    // it show that the losing contact was dropped for good: one take empties the set and the next
    // returns nothing.
    const auto taken = set.take_nearest({0, 0, 0}, {0, 0, 0});
    ASSERT_TRUE(taken) << c.name;
    EXPECT_EQ(*taken, c.kept) << c.name;
    EXPECT_TRUE(set.empty()) << c.name;
    EXPECT_FALSE(set.take_nearest({0, 0, 0}, {0, 0, 0})) << c.name;
  }
}

// Every contact lies at the same point, so distance cannot decide. Relay shields come first, then
// ship shields, ship hulls, towers, hangars, deployables and everything else; the two ships within
// a family come out by slot.
TEST(PendingContacts, AtEqualDistanceTheFamiliesComeOutInTheirFixedOrder) {
  PendingProjectileContacts set;
  const V point{5.0f, 0.0f, 0.0f};
  // Recorded in reverse of the order they must come out in.
  set.record(at(ProjectileContactTarget::other(), 60, point));
  set.record(at({Kind::Deployable, 7}, 200, point));
  set.record(at({Kind::Hangar, 1}, 190, point));
  set.record(at({Kind::Tower, 2}, 180, point));
  set.record(at(ProjectileContactTarget::ship_hull(5), 6, point));
  set.record(at(ProjectileContactTarget::ship_hull(2), 3, point));
  set.record(at(ProjectileContactTarget::ship_shield(9), 34, point));
  set.record(at(ProjectileContactTarget::ship_shield(1), 26, point));
  set.record(at({Kind::RelayShield, 2}, 181, point));
  // Neither recording order nor body id explains this sequence: 181 comes before 26, and 60 comes
  // last although it was recorded first.
  const std::uint32_t order[] = {181, 26, 34, 3, 6, 180, 190, 200, 60};
  for (const std::uint32_t body : order) {
    const auto taken = set.take_nearest({0, 0, 0}, {0, 0, 0});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->body_id, body);
  }
  EXPECT_TRUE(set.empty());
}

TEST(PendingContacts, TheNearestToTheTickStartComesFirstAndAPointlessContactLiesAtThePosition) {
  // Position (0, 0, 0) flying +x at 60: the tick started at (-1, 0, 0), so a
  // contact without a point lies 1 away.
  const V p{0.0f, 0.0f, 0.0f};
  // One tick is 1/60 s, so a speed of 60 covers exactly 1 unit per tick. That puts the start of
  // the tick at x = 0 - 60/60 = -1, and distances are measured from there, not from the current
  // position.
  const V v{60.0f, 0.0f, 0.0f};
  PendingProjectileContacts set;
  set.record({kContactWithoutPoint, {}, ProjectileContactTarget::other(), 60});
  set.record(at(ProjectileContactTarget::ship_hull(0), 1, {-1.0f, 0.0f, 2.0f}));      // 4 away
  set.record(at(ProjectileContactTarget::ship_shield(0), 25, {-1.0f, 0.5f, 0.0f}));   // 0.25
  set.record(at({Kind::Tower, 0}, 100, {-1.0f, 0.0f, 0.9f}));                         // 0.81
  // The squared distances are 0.25 for the shield, 0.81 for the tower, 1 for the pointless contact
  // and 4 for the hull. This is not the family order, so distance has to be compared first.
  const std::uint32_t order[] = {25, 100, 60, 1};
  for (const std::uint32_t body : order) EXPECT_EQ(set.take_nearest(p, v)->body_id, body);

  // NaN sorts after every distance (sign clear) and before them (sign set).
  set.record(at(ProjectileContactTarget::ship_hull(0), 1, {std::nanf(""), 0.0f, 0.0f}));
  // The square of 1e30 is beyond the float range, so in float arithmetic this distance becomes
  // infinity. The contact must still be taken before the NaN one recorded above it.
  set.record(at(ProjectileContactTarget::ship_shield(0), 25, {1e30f, 0.0f, 0.0f}));
  EXPECT_EQ(set.take_nearest(p, v)->body_id, 25u);
}

TEST(PendingContacts, ASlotBeyondTheShipsIsAnInvariantViolation) {
  PendingProjectileContacts set;
  // The slot number is checked while recording, so a bad target throws at once instead of being
  // stored or silently ignored.
  EXPECT_THROW(set.record(at(ProjectileContactTarget::ship_hull(24), 1, {})), veva_varu::InvariantViolation);
}

// Starts a real match and then calls the sweeps directly, without running a tick. Poses, shields
// and flags therefore stay exactly as a test wrote them between one sweep and the next.
class Sweeps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host_, {.players_per_team = 1});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    // Ship 1 waits at (0, 50, 0); ship 0 (the usual shooter) is out of play.
    place(1, {0.0f, 50.0f, 0.0f});
    // An inactive ship is not swept, so the counters and contacts of a run come from ship 1. The
    // fleet handle of ship 0 still serves as the actor of the rounds.
    ship(0).active = false;
  }
  // Overwrites the pose and velocity and switches the ship and its shield body on again. A test
  // that wants either off must set it after this call. Shield points and armour are left as they
  // were.
  void place(std::size_t slot, qorv_host_api::PhysicsVector3 position, qorv_host_api::PhysicsVector3 velocity = {}) {
    auto& s = ship(slot);
    s.transform = {position, {1.0f, 0.0f, 0.0f, 0.0f}, velocity};
    s.active = true;
    s.shield_body_inactive = false;
  }
  PhysicalPlayerShip& ship(std::size_t slot) { return *world().ships[slot]; }
  AuthoritativePhysicalShipWorld& world() { return *driver_->worlds().physical; }
  float radius() { return world().profile.shield_radius; }

  // A plasma-sized round flying from `from` to `to` over the tick.
  ProjectileSweep sweep(V from, V to, float damage, std::uint8_t actor) {
    // The velocity is the whole displacement divided by a tick of 1/60 s. From z -14 to z -4 that
    // is 10 units, hence 600 along z.
    V v{};
    for (int k = 0; k < 3; ++k) v[k] = (to[k] - from[k]) * 60.0f;
    // A round that does not move has no direction to orient by, so the helper passes +z instead.
    // Start and end share the result: the round does not turn during the sweep.
    const auto q = physics_frame::frame_orientation(vector_or_forward(v), {0.0f, 1.0f, 0.0f});
    ProjectileSweep w;
    w.start = {{from[0], from[1], from[2]}, *q, {v[0], v[1], v[2]}};
    w.end = {{to[0], to[1], to[2]}, *q, {v[0], v[1], v[2]}};
    // The sweep points at the live ships and profile and holds no copy. A sweep built once
    // therefore sees later changes to poses, shields and hull boxes, and must not outlive the
    // match.
    w.ships = &world().ships;
    w.profile = &world().profile;
    w.radius = 0.32f;
    w.damage = damage;
    w.collision_box = {{}, {0.32f, 0.32f, 0.85f}};
    w.actor = actor;
    return w;
  }
  static V vector_or_forward(const V& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0 ? V{0, 0, 1} : v; }
  // What one sweep recorded for ship 1, and how the counters moved.
  struct Outcome {
    bool shield = false;
    bool hull = false;
    // Meaningful when `shield` is true; otherwise it keeps its default value.
    PendingProjectileContact shield_contact;
    ProjectileSweepCounters counters;
  };
  // Each run starts from an empty set and zeroed counters, so an outcome describes one sweep
  // alone. Contacts of targets other than ship 1 are taken and dropped.
  Outcome run(const ProjectileSweep& w) {
    PendingProjectileContacts set;
    ProjectileSweepCounters counters;
    record_swept_player_contacts(set, w, counters);
    Outcome out;
    out.counters = counters;
    // Taking removes the contact, so the loop ends once the set is empty. The order does not
    // matter here, because each contact is sorted by its target.
    while (const auto c = set.take_nearest({0, 0, 0}, {0, 0, 0})) {
      if (c->target == ProjectileContactTarget::ship_shield(1)) {
        out.shield = true;
        out.shield_contact = *c;
      }
      if (c->target == ProjectileContactTarget::ship_hull(1)) out.hull = true;
    }
    return out;
  }

  FakePhysicsHost host_;
  std::unique_ptr<RuntimeMatch> driver_;
};

TEST_F(Sweeps, TheShieldHoldsDamageUpToItsValueAndTheHullIsTestedBeyond) {
  struct Case {
    float shield;
    float damage;
    bool hull_tested;
  };
  // Straight through the ship along z, from outside its sphere.
  const V from{0.0f, 50.0f, -14.0f};
  const V to{0.0f, 50.0f, -4.0f};
  // A shield equal to the damage still absorbs it: 42 holds 42, while 59.5 does not hold 60. The
  // NaN shield fails the comparison with 14 and so counts as too weak, which sends the round on to
  // the hull test.
  for (const Case c : {Case{50.0f, 42.0f, false}, Case{40.0f, 42.0f, true}, Case{42.0f, 42.0f, false},
                       Case{100.0f, 100.0f, false}, Case{59.5f, 60.0f, true}, Case{std::nanf(""), 14.0f, true}}) {
    ship(1).shield = c.shield;
    const Outcome out = run(sweep(from, to, c.damage, ship(0).fleet_handle));
    // The shield contact is recorded in both outcomes. A weak shield adds the hull contact and
    // does not replace its own, so later code can still choose between them.
    EXPECT_TRUE(out.shield) << c.shield;
    EXPECT_EQ(out.counters.shield_absorptions, c.hull_tested ? 0u : 1u) << c.shield;
    EXPECT_EQ(out.counters.hull_tests, c.hull_tested ? 1u : 0u) << c.shield;
    EXPECT_EQ(out.hull, c.hull_tested) << c.shield;  // the segment reaches the nose
  }
}

TEST_F(Sweeps, TheOwnersHullIsNotTestedWhileItsShieldIsUp) {
  // One point of shield against 42 damage would send anyone else's round on to the hull test. Here
  // the actor is ship 1 itself, and that alone keeps the hull out.
  ship(1).shield = 1.0f;
  const V from{0.0f, 50.0f, -14.0f};
  const V to{0.0f, 50.0f, -4.0f};
  Outcome out = run(sweep(from, to, 42.0f, ship(1).fleet_handle));
  EXPECT_TRUE(out.shield);
  EXPECT_FALSE(out.hull);
  EXPECT_EQ(out.counters.hull_tests, 0u);
  // The flag counts, not the points: the shield value is still 1.0, yet the shield is no longer
  // tested and the hull is tested directly.
  ship(1).shield_body_inactive = true;  // shield down: like anyone's
  out = run(sweep(from, to, 42.0f, ship(1).fleet_handle));
  EXPECT_FALSE(out.shield);
  EXPECT_TRUE(out.hull);
  EXPECT_EQ(out.counters.shield_tests, 0u);
}

// The swept hull of a ship is built once and used again by later sweeps; a
// sweep must still meet the ship's current boxes at its current pose.
TEST_F(Sweeps, EachHullTestSeesTheShipsCurrentBoxesAndPose) {
  const V from{0.0f, 50.0f, -14.0f};
  const V to{0.0f, 50.0f, -4.0f};
  // Built once and used by every call below. It follows the changes because it points at the ships
  // and the profile.
  const ProjectileSweep w = sweep(from, to, 42.0f, ship(0).fleet_handle);
  const auto hull_hit = [&](qorv_host_api::PhysicsVector3 at) {
    // The order matters: place() switches the shield body on, so it has to be switched off
    // afterwards. With the shield down, a hull contact depends on the boxes and the pose alone.
    place(1, at);
    ship(1).shield_body_inactive = true;
    return run(w).hull;
  };
  EXPECT_TRUE(hull_hit({0.0f, 50.0f, 0.0f}));
  auto& boxes = world().profile.hull_boxes;
  const auto kept = boxes;
  // The round flies along x = 0, so boxes shifted by 100 in x are out of its reach. The pose stays
  // the same, so a hull kept by pose alone would still report a hit.
  for (auto& box : boxes) box.centre[0] += 100.0f;  // the same poses, other boxes
  EXPECT_FALSE(hull_hit({0.0f, 50.0f, 0.0f}));
  // Restoring the boxes must bring the hit back, so the hull built for the shifted boxes may not
  // be used again either.
  boxes = kept;
  EXPECT_TRUE(hull_hit({0.0f, 50.0f, 0.0f}));
  EXPECT_FALSE(hull_hit({30.0f, 50.0f, 0.0f}));
  EXPECT_TRUE(hull_hit({0.0f, 50.0f, 0.0f}));
}

TEST_F(Sweeps, ARoundStartingInsideTheShieldTouchesItsSurfaceTowardTheRound) {
  ship(1).shield = 100.0f;
  // The round is offset (3, 4, 0) from the ship's centre, 5 units away and inside the sphere. It
  // flies along z, and the expected point has z 0: the touch follows from where the round starts,
  // not from its heading.
  const Outcome out = run(sweep({3.0f, 54.0f, 0.0f}, {3.0f, 54.0f, 6.0f}, 42.0f, ship(0).fleet_handle));
  ASSERT_TRUE(out.shield);
  const V& p = out.shield_contact.point;
  // On the sphere, in the direction (3, 4, 0) / 5 from the ship's centre.
  EXPECT_FLOAT_EQ(p[0], 0.6f * radius());
  EXPECT_FLOAT_EQ(p[1] - 50.0f, 0.8f * radius());
  EXPECT_FLOAT_EQ(p[2], 0.0f);
  EXPECT_EQ(out.shield_contact.body_id, ship(1).shield_body_id);
  // At the centre itself the round's own position is the point.
  const Outcome centred = run(sweep({0.0f, 50.0f, 0.0f}, {0.0f, 50.0f, 6.0f}, 42.0f, ship(0).fleet_handle));
  ASSERT_TRUE(centred.shield);
  EXPECT_EQ(centred.shield_contact.point, (V{0.0f, 50.0f, 0.0f}));
}

TEST_F(Sweeps, NoRelativeMotionOutsideTheSphereRecordsNothing) {
  ship(1).shield = 0.0f;  // the hull would be tested, had the shield been crossed
  // The ship moves at 30 along z. The round covers 0.5 in one tick, which is also 30, so seen from
  // the ship it stands still about 20 units from the centre.
  place(1, {0.0f, 50.0f, 0.0f}, {0.0f, 0.0f, 30.0f});
  const Outcome out = run(sweep({0.0f, 50.0f, -20.5f}, {0.0f, 50.0f, -20.0f}, 42.0f, ship(0).fleet_handle));
  EXPECT_FALSE(out.shield);
  EXPECT_FALSE(out.hull);
  // The shield was tested and missed. Because it was not crossed, the hull is not tested either,
  // even with a shield of 0.
  EXPECT_EQ(out.counters.shield_tests, 1u);
  EXPECT_EQ(out.counters.shield_hits, 0u);
  EXPECT_EQ(out.counters.hull_tests, 0u);
  // Down, inactive or without armour, a ship is not swept at all.
  for (const int variant : {0, 1}) {
    // Undoes the velocity from above and, for the second variant, the inactive flag of the first,
    // so each variant has one reason to be skipped.
    place(1, {0.0f, 50.0f, 0.0f});
    if (variant == 0) ship(1).active = false;
    if (variant == 1) ship(1).armor = 0.0f;
    const Outcome none = run(sweep({0.0f, 50.0f, -14.0f}, {0.0f, 50.0f, -4.0f}, 42.0f, ship(0).fleet_handle));
    EXPECT_EQ(none.counters.shield_tests + none.counters.hull_tests, 0u) << variant;
  }
}

TEST_F(Sweeps, ProjectileSweepsWeighTheRemainingDamageOrTheShotsAndThePayload) {
  // The first launch takes pool slot 0, which the calls below use as a fixed index.
  auto& plasma = *driver_->worlds().plasma;
  PendingPlasmaLaunch launch;
  launch.shot = {571, 9000, 30000, 1};
  // Swept from one tick back (z -14.7) to where it is, across the sphere.
  launch.muzzle = {{0.0f, 50.0f, -8.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}};
  launch.actor = ship(0).fleet_handle;
  ASSERT_TRUE(plasma.commit_launch(launch, 1, 0));
  auto& batch = world().projectile_contacts;
  struct Case {
    std::uint32_t remaining;
    float shield;
    bool absorbed;
  };
  // With a remaining damage of 0 the shot's own 30000 thousandths count, so a shield of 30.0
  // absorbs and 29.5 does not. A remaining 12000 replaces that with 12.0, and the limit moves to
  // 12.0.
  for (const Case c : {Case{0, 30.0f, true}, Case{0, 29.5f, false}, Case{12000, 12.0f, true},
                       Case{12000, 11.5f, false}}) {
    plasma.set_remaining_damage_milli(0, c.remaining);
    ship(1).shield = c.shield;
    // The counters of the world's batch keep growing over the calls, so each case compares against
    // a copy taken just before its sweep.
    const auto before = batch.sweep_counters;
    ASSERT_TRUE(record_projectile_sweeps(world(), &plasma, nullptr));
    EXPECT_EQ(batch.sweep_counters.shield_absorptions - before.shield_absorptions, c.absorbed ? 1u : 0u)
        << c.remaining << " " << c.shield;
    // The round is marked as touched whether or not the shield absorbed it.
    EXPECT_TRUE(batch.plasma_touched[0]);
  }

  // Rockets: an EMP warhead weighs 100.0, a kinetic one 60.0.
  qorv_simulation::GuidedProjectilePool rockets;
  const auto fire = [&](std::uint8_t payload) {
    qorv_simulation::GuidedProjectileLaunch l;
    l.position = {0.0f, 50.0f, -8.0f};
    l.direction = {0.0f, 0.0f, 1.0f};
    // The payload, the last field of the identity below, is the one thing that differs between the
    // two rockets fired here.
    l.rules = {0, 320, 240, 2560, 4000, 30};
    l.identity = {ship(0).fleet_handle, ship(1).fleet_handle, 0, payload};
    return *rockets.launch(l);
  };
  ASSERT_TRUE(fire(1));
  ship(1).shield = 100.0f;
  auto before = batch.sweep_counters;
  ASSERT_TRUE(record_projectile_sweeps(world(), nullptr, &rockets));
  EXPECT_EQ(batch.sweep_counters.shield_absorptions - before.shield_absorptions, 1u);
  EXPECT_TRUE(batch.guided_touched[0]);
  // Frees the slot of the EMP rocket. Left in flight, it would be swept along with the next one
  // and spoil the counts of 0 absorptions and 1 hull test.
  rockets.retire(0);
  ASSERT_TRUE(fire(0));
  ship(1).shield = 59.5f;
  before = batch.sweep_counters;
  ASSERT_TRUE(record_projectile_sweeps(world(), nullptr, &rockets));
  EXPECT_EQ(batch.sweep_counters.shield_absorptions - before.shield_absorptions, 0u);
  EXPECT_EQ(batch.sweep_counters.hull_tests - before.hull_tests, 1u);
}

TEST_F(Sweeps, ARoundWhosePreviousPositionIsNotRepresentableFailsTheSweeps) {
  auto& plasma = *driver_->worlds().plasma;
  PendingPlasmaLaunch launch;
  launch.shot = {0, 1000, 14000, 1};
  // At the float range's end and flying at it: one tick back lies beyond it.
  launch.muzzle = {{-3.4e38f, 50.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
  // One tick at this speed is about 3.4e38 / 60 = 5.7e36. Stepping back from -3.4e38 gives about
  // -3.457e38, past the float limit of about 3.403e38. The muzzle itself still fits, so the launch
  // succeeds and the error first appears in the sweep.
  launch.inherited_velocity = {3.4e38f, 0.0f, 0.0f};
  ASSERT_TRUE(plasma.commit_launch(launch, 1, 0));
  const auto r = record_projectile_sweeps(world(), &plasma, nullptr);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().plasma());
  EXPECT_EQ(message(r.error()), "plasma weapon muzzle frame is not representable");
}

TEST_F(Sweeps, HostReportsBecomeContactsOfWhatTheBodyStandsFor) {
  const auto& bodies = world().strategic.bodies();
  // Returns the first body of the kind by reference. With no body to refer to it throws, which
  // ends the test as a failure.
  const auto find = [&](StrategicBodyKind kind) -> const PhysicalStrategicBody& {
    for (const auto& b : bodies) {
      if (b.kind == kind) return b;
    }
    throw std::runtime_error("no such body");
  };
  const auto& tower = find(StrategicBodyKind::Tower);
  const auto& shield = find(StrategicBodyKind::RelayShield);
  const auto& hangar = find(StrategicBodyKind::Hangar);
  const auto& solid = find(StrategicBodyKind::DeployableSolid);
  const std::uint32_t arena = world().arena_bodies.front().body_id;
  struct Case {
    // Towers and relay shields are named by socket, hangars by team and ships by slot. An id that
    // stands for none of the known targets becomes `other` and is not rejected.
    std::uint32_t id;
    ProjectileContactTarget target;
  };
  const Case cases[] = {
      {ship(1).shield_body_id, ProjectileContactTarget::ship_shield(1)},
      {ship(1).hull_body_id, ProjectileContactTarget::ship_hull(1)},
      {tower.body_id, {Kind::Tower, tower.socket_index}},
      {shield.body_id, {Kind::RelayShield, shield.socket_index}},
      {hangar.body_id, {Kind::Hangar, hangar.team}},
      {solid.body_id, ProjectileContactTarget::other()},  // its slot held no deployable yet
      {arena, ProjectileContactTarget::other()},
      {400, ProjectileContactTarget::other()},  // a rocket
  };
  qorv_host_api::PhysicsContact contact;
  // The two points differ in every coordinate, so a mix-up of the two sides would show.
  contact.point_on_a = {1.0f, 2.0f, 3.0f};
  contact.point_on_b = {4.0f, 5.0f, 6.0f};
  for (const Case& c : cases) {
    // The last argument says that the projectile is body a of the report, so the point comes from
    // body b. With false the roles swap and the point comes from body a.
    const auto first = pending_contact(world().ships, world().strategic, &contact, c.id, true);
    EXPECT_EQ(first.target, c.target) << c.id;
    EXPECT_EQ(first.body_id, c.id);
    EXPECT_EQ(first.has_point, kContactWithPoint);
    EXPECT_EQ(first.point, (V{4.0f, 5.0f, 6.0f})) << "the point on the other body";
    const auto second = pending_contact(world().ships, world().strategic, &contact, c.id, false);
    EXPECT_EQ(second.point, (V{1.0f, 2.0f, 3.0f}));
    // Without a contact the target and body are still known. The point is zeroed and flagged as
    // absent, so it is not mistaken for a touch at the origin.
    const auto pointless = pending_contact(world().ships, world().strategic, nullptr, c.id, true);
    EXPECT_EQ(pointless.has_point, kContactWithoutPoint);
    EXPECT_EQ(pointless.point, (V{}));
  }
}

}  // namespace
}  // namespace projectile_contacts_test
}  // namespace qorv_runtime
