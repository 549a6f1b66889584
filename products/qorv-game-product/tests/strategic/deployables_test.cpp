// The turret meshes over a real draft and real strategic states: what each
// lifecycle shows, the material and unit values, the laser beam against
// ship and turret targets with the real muzzle frame, the iteration's
// ordinals and loose parts, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_runtime/weapon_worlds/deployable_targeting.h"
#include "qorv_simulation/deployable_tuning.h"
#include "strategic/strategic_fixture.h"
#include "veva_varu/numeric.h"

namespace deployables_test {
namespace {

namespace dp = qorv_game_product::arena_presentation::deployables;
using qorv_presentation::MeshInstance;
using qorv_presentation::Quaternion;
using qorv_presentation::Vec3;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicDeployable;
using strategic_test::actor;
using strategic_test::Draft;
using strategic_test::StateRecords;

// Absolute, not relative: positions here reach about 40 metres, where float rounding stays far
// below 1e-4.
constexpr float kTolerance = 1e-4f;

// A turret's meshes in publication order.
enum Part : std::size_t {
  // The enumerators are indexes into the published mesh list, so their order must match the order
  // of publication. Beam is 10, the last of eleven; the second turret's part sits at 11 plus its
  // enumerator. The four anchors must stay consecutive, because loops run from Anchor0 to Anchor3
  // and subtract Anchor0 to index the offset table.
  Foundation, Chassis, PowerCore, YawCradle, Mount, Lattice, Anchor0, Anchor1, Anchor2, Anchor3, Beam
};

// Copies the meshes out of the draft's frame, so a test can index a plain vector in publication
// order.
std::vector<MeshInstance> meshes(const Draft& draft) {
  const auto& list = draft.frame().meshes;
  return {list.begin(), list.end()};
}

// The visible bytes of one turret's eleven meshes, foundation first.
std::string shown(const std::vector<MeshInstance>& all, std::size_t first = 0) {
  std::string bits;
  // The checked at() throws when fewer than eleven meshes follow first, so a short publication
  // fails the test instead of reading past the end.
  for (std::size_t i = first; i < first + dp::kPartsPerDeployable; ++i) bits += all.at(i).visible != 0 ? '1' : '0';
  return bits;
}

// Turns v by q, which must be of unit length, otherwise the result is scaled as well. For a
// quarter turn about +y, q has y = w = 0.7071; with v = (0, 0, 1), t is (0.7071, 0, 0) and tt is
// (0, 0, -0.5), which gives (1, 0, 0): +z goes to +x. The tests use it to check directions, since
// two different-looking quaternions can mean the same rotation.
Vec3 rotate(const Quaternion& q, const Vec3& v) {
  // v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
  const Vec3 u{q.x, q.y, q.z};
  const auto cross = [](const Vec3& a, const Vec3& b) {
    return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const Vec3 t = cross(u, v);
  const Vec3 tt = cross(u, t);
  return {v[0] + 2.0f * q.w * t[0] + 2.0f * tt[0], v[1] + 2.0f * q.w * t[1] + 2.0f * tt[1],
          v[2] + 2.0f * q.w * t[2] + 2.0f * tt[2]};
}

void expect_near(const Vec3& actual, const Vec3& expected, float tolerance = kTolerance) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// The position is in millimetres, while meshes are placed in metres, so this turret is expected at
// (20, 3, -40).
StrategicDeployable turret(std::uint64_t id = 7, ReplicatedTeam team = ReplicatedTeam::A) {
  return StateRecords::turret(id, 1, team, 20000, 3000, -40000);
}

// A turret `permille` through its fabrication, in `lifecycle`.
StrategicDeployable fabricating(std::int32_t permille, std::uint8_t lifecycle) {
  // With 1000 required, the permille value is the progress itself: 500 means half built. The
  // lifecycle is set separately, so a test can pair a progress with a lifecycle that ignores it.
  auto t = turret();
  t.fabrication_required = 1000;
  t.fabrication = permille;
  t.lifecycle = lifecycle;
  return t;
}

// A live laser turret at the origin firing along +z at `target`.
StrategicDeployable firing_laser(const std::string& target, std::int32_t aim_yaw = 0) {
  // These values together make the beam visible: configuration 1, a nonzero fire sequence, a
  // cadence of 12 and a target. The idle-beam test breaks one condition at a time, so this
  // baseline must keep firing or those cases would prove nothing.
  auto laser = StateRecords::turret(5, 1, ReplicatedTeam::A, 0, 0, 0);
  laser.configuration = 1;
  laser.fire_sequence = 3;
  laser.cadence = 12;
  laser.target = actor(target);
  laser.aim_yaw = aim_yaw;
  return laser;
}

// Takes the muzzle from the runtime's targeting code and the shared tuning, so the tests require
// the drawn beam to start where the simulation places the muzzle, not at numbers copied into the
// test.
qorv_runtime::PlasmaMuzzleFrame muzzle_of(const StrategicDeployable& laser) {
  const auto muzzle = qorv_runtime::deployable_targeting::muzzle_frame(
      laser.position, laser.yaw, qorv_simulation::DeployableConfiguration::Laser, laser.aim_yaw, laser.aim_pitch,
      qorv_simulation::kDeployableTuning);
  // An exception fails the running test with a message; dereferencing the empty result would be
  // undefined behaviour.
  if (!muzzle) throw std::runtime_error("no muzzle");
  return *muzzle;
}

TEST(DeployablePresentation, PartsAppearAsFabricationPassesEachShare) {
  struct Case {
    std::int32_t fabrication;  // of 1000
    std::uint8_t lifecycle;
    const char* visible;  // foundation .. beam
  };
  // Between them the rows bracket the share at which a part appears: the foundation is absent at
  // 0.10 and present at 0.18, the power core is absent at 0.50 and present at 0.60. In lifecycle 0
  // the lattice and anchors show throughout. In lifecycles 1 and 2 all five body parts show and
  // the scaffold is gone, even with fabrication at 0.
  const Case cases[] = {
      {100, 0, "00000111110"},  {180, 0, "10000111110"}, {500, 0, "11000111110"},
      {600, 0, "11100111110"},  {700, 0, "11110111110"}, {740, 0, "11111111110"},
      {0, 1, "11111000000"},    {1000, 2, "11111000000"},
  };
  for (const auto& c : cases) {
    Draft draft;
    // The trailing arguments are the ordinal, the strategic state, the loose parts and the muted
    // flag. A fresh draft per case is needed because ordinal 0 yields the same mesh ids each time,
    // and a draft refuses repeated ids.
    ASSERT_TRUE(dp::publish_deployable(*draft, fabricating(c.fabrication, c.lifecycle), 0, nullptr, {}, false));
    EXPECT_EQ(shown(meshes(draft)), c.visible) << c.fabrication << " in lifecycle " << int{c.lifecycle};
  }
}

TEST(DeployablePresentation, LatticeGrowsWithFabricationAndAnchorsFollow) {
  struct Case {
    std::int32_t fabrication;  // of 1000
    std::uint8_t lifecycle;
    float height;
    float lattice;
    float anchors;
    std::uint8_t visible;
  };
  // The height is progress divided by 0.7, held between 0.08 and 1: half built gives 0.714,
  // nothing built still gives 0.08. The lattice opacities fit 0.18 + 0.52 * progress, so 0.5 gives
  // 0.44, and the anchor opacities fit 0.42 plus half the lattice's, so 0.44 gives 0.64. The last
  // row shows that leaving lifecycle 0 changes visibility and not these values.
  const Case cases[] = {
      {500, 0, 0.5f / 0.7f, 0.44f, 0.64f, 1},
      {0, 0, 0.08f, 0.18f, 0.51f, 1},
      {1000, 0, 1.0f, 0.7f, 0.77f, 1},
      {1000, 2, 1.0f, 0.7f, 0.77f, 0},
  };
  for (const auto& c : cases) {
    Draft draft;
    ASSERT_TRUE(dp::publish_deployable(*draft, fabricating(c.fabrication, c.lifecycle), 0, nullptr, {}, false));
    const auto all = meshes(draft);
    SCOPED_TRACE(c.fabrication);
    EXPECT_EQ(all[Lattice].locator.as_str(), dp::kLattice);
    EXPECT_NEAR(all[Lattice].scale[1], c.height, kTolerance);
    // The lattice grows upwards only; its width must stay exactly 1, hence the exact comparison.
    EXPECT_EQ(all[Lattice].scale[0], 1.0f);
    EXPECT_NEAR(all[Lattice].opacity, c.lattice, kTolerance);
    EXPECT_EQ(all[Lattice].visible, c.visible);
    for (std::size_t a = Anchor0; a <= Anchor3; ++a) {
      EXPECT_EQ(all[a].locator.as_str(), dp::kAnchor);
      EXPECT_NEAR(all[a].opacity, c.anchors, kTolerance);
      EXPECT_EQ(all[a].visible, c.visible);
    }
  }
}

TEST(DeployablePresentation, PartsStandOnTheTurretAndTurnWithItsYawAndAim) {
  auto t = turret();
  // Yaw is in thousandths of a degree, so this is a quarter turn. Its quaternion holds the sine
  // and cosine of half the angle, 45 degrees, which is why w and y are both expected to be the
  // square root of 0.5.
  t.yaw = 90000;
  Draft draft;
  ASSERT_TRUE(dp::publish_deployable(*draft, t, 0, nullptr, {}, false));
  auto all = meshes(draft);
  const Vec3 p{20.0f, 3.0f, -40.0f};
  const float half = std::sqrt(0.5f);
  // Without a target the cradle and mount share the turret's own yaw, so one expectation covers
  // all five body parts.
  for (std::size_t part = Foundation; part <= Mount; ++part) {
    EXPECT_NEAR(all[part].rotation.w, half, kTolerance);
    EXPECT_NEAR(all[part].rotation.y, half, kTolerance);
    EXPECT_EQ(all[part].resources.render_component_mask, ~0ull);
  }
  expect_near(all[Foundation].position, p);
  // The cradle and mount pivot 11.5 metres above the turret's base: 3 + 11.5 = 14.5. The pivot
  // lies on the yaw axis, so turning leaves x and z alone.
  expect_near(all[YawCradle].position, {20.0f, 14.5f, -40.0f});
  expect_near(all[Mount].position, {20.0f, 14.5f, -40.0f});
  // A quarter turn about +y carries local (x, z) to (z, -x).
  expect_near(all[Anchor0].position, {20.0f - 4.75f, 3.0f, -40.0f + 4.75f});
  expect_near(all[Anchor1].position, {20.0f - 4.75f, 3.0f, -40.0f - 4.75f});
  expect_near(all[Anchor2].position, {20.0f + 4.75f, 3.0f, -40.0f + 4.75f});
  expect_near(all[Anchor3].position, {20.0f + 4.75f, 3.0f, -40.0f - 4.75f});
  // Repeats the anchor check through the published offset table and dp::yaw. The literals above
  // pin the actual places; this pins that anchor n uses entry n of the table.
  for (std::size_t a = Anchor0; a <= Anchor3; ++a) {
    const auto [ox, oz] = dp::kAnchorOffsets[a - Anchor0];
    const Vec3 offset = rotate(dp::yaw(t.yaw), {ox, 0.0f, oz});
    expect_near(all[a].position, {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]});
  }

  // Once it aims, the cradle turns to the aim yaw and the mount looks along the aim.
  t.target = actor("player-2");
  // The aim yaw is absolute, not relative to the turret: with the body at 90 degrees the cradle
  // must face -45, not 45.
  t.aim_yaw = -45000;
  t.aim_pitch = 20000;
  Draft aimed;
  ASSERT_TRUE(dp::publish_deployable(*aimed, t, 0, nullptr, {}, false));
  all = meshes(aimed);
  EXPECT_EQ(all[Foundation].rotation, dp::yaw(90000));
  EXPECT_EQ(all[YawCradle].rotation, dp::yaw(-45000));
  const float a = -45.0f * 0.017453292f;
  const float b = 20.0f * 0.017453292f;
  // Yaw turns from +z towards +x and positive pitch looks up, so -45 and 20 degrees give about
  // (-0.664, 0.342, 0.664).
  expect_near(rotate(all[Mount].rotation, {0.0f, 0.0f, 1.0f}),
              {std::sin(a) * std::cos(b), std::sin(b), std::cos(a) * std::cos(b)});
  // The forward direction alone leaves roll free, so a mount hanging upside down would pass the
  // check above. Its local up must also point upwards.
  EXPECT_GT(rotate(all[Mount].rotation, {0.0f, 1.0f, 0.0f})[1], 0.0f);
}

TEST(DeployablePresentation, AimRotationLooksAlongTheAimEvenStraightUp) {
  struct Case {
    std::int32_t yaw;
    std::int32_t pitch;
  };
  // At a pitch of 90 or -90 degrees the view direction is parallel to the world's up axis, so a
  // basis built from their cross product would collapse to zero length. The -179999 row sits next
  // to the wrap from -180 to 180.
  for (const auto& c : {Case{0, 0}, Case{90000, 0}, Case{-179999, -30000}, Case{120000, 90000}, Case{0, -90000}}) {
    const auto q = dp::absolute_aim_rotation(c.yaw, c.pitch);
    const float a = static_cast<float>(c.yaw) * 0.017453292f / 1000.0f;
    const float b = static_cast<float>(c.pitch) * 0.017453292f / 1000.0f;
    // Checked first and fatally, because rotating by a degenerate quaternion would make the
    // direction check meaningless.
    ASSERT_TRUE(qorv_presentation::is_usable_rotation(q));
    expect_near(rotate(q, {0.0f, 0.0f, 1.0f}), {std::sin(a) * std::cos(b), std::sin(b), std::cos(a) * std::cos(b)},
                1e-3f);
  }
}

TEST(DeployablePresentation, MaterialFollowsTeamFieldStateChargeAndDamage) {
  struct Case {
    ReplicatedTeam team;
    std::uint8_t pause;
    std::array<float, 3> colour;
    float unit_value;
  };
  // A nonzero pause replaces the team colour with the same orange for both teams and lowers the
  // unit value from 1 to 0.68.
  const Case cases[] = {
      {ReplicatedTeam::A, 0, {0.055f, 1.0f, 0.22f}, 1.0f},
      {ReplicatedTeam::B, 0, {1.0f, 0.045f, 0.075f}, 1.0f},
      {ReplicatedTeam::B, 1, {1.0f, 0.34f, 0.025f}, 0.68f},
      {ReplicatedTeam::A, 2, {1.0f, 0.34f, 0.025f}, 0.68f},
  };
  for (const auto& c : cases) {
    // The id is 196625, yet the expected strength is 92000 + 17: the multiple of 65536 must drop
    // out, which keeps the number small enough for a float to hold exactly.
    auto t = turret(65536 * 3 + 17, c.team);
    t.pause = c.pause;
    t.health = 250;  // damage 0.75
    t.capacity = 4;
    t.charge = 1;  // charge 0.25
    const auto m = dp::turret_material(t);
    ASSERT_TRUE(m.is_valid());
    ASSERT_TRUE(m.surface_treatment && m.procedural_material && m.debug_colour);
    EXPECT_EQ(m.surface_treatment->strength, 92017.0f);
    // Health 250 gives damage 0.75, used directly in weight 0 and scaled to 0.345 in weight 2.
    // Charge 1 of 4 is 0.25, which makes the two procedural values 1.15 and 0.31. Damage and
    // charge differ on purpose in value, so a swap of the two would show.
    EXPECT_NEAR(m.surface_treatment->weights[0], 0.75f, kTolerance);
    EXPECT_NEAR(m.surface_treatment->weights[1], 0.22f, kTolerance);
    EXPECT_NEAR(m.surface_treatment->weights[2], 0.46f * 0.75f, kTolerance);
    EXPECT_NEAR(m.surface_treatment->weights[3], 0.08f, kTolerance);
    EXPECT_EQ(m.surface_treatment->mode_selector, 3.0f);
    EXPECT_NEAR((*m.procedural_material)[1], 2.8f * 0.25f + 0.45f, kTolerance);
    EXPECT_NEAR((*m.procedural_material)[2], 0.76f * 0.25f + 0.12f, kTolerance);
    EXPECT_FALSE(m.procedural_terrain);
    EXPECT_EQ(*m.debug_colour, (std::array<float, 4>{c.colour[0], c.colour[1], c.colour[2], 1.0f}));
    EXPECT_EQ(m.dither_mode, 2);
    EXPECT_EQ(m.lod_class, 3u);
    EXPECT_EQ(dp::part_unit_value(t), c.unit_value);
  }
  // An unharmed turret still shows a trace of wear.
  EXPECT_NEAR(dp::turret_material(turret()).surface_treatment->weights[0], 0.08f, kTolerance);
}

TEST(DeployablePresentation, WreckKeepsFoundationAndChassisInTheWreckColour) {
  // A wreck's opacity follows 0.72 * cooldown / 90, held between 0.18 and 0.72: 45 gives 0.36, 89
  // gives 0.712, and 0 stays at 0.18. Counts above 90 must not push it higher, which 4000 checks.
  const std::array<std::int32_t, 5> counts = {0, 45, 89, 90, 4000};
  const std::array<float, 5> values = {0.18f, 0.36f, 0.712f, 0.72f, 0.72f};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    for (const std::uint8_t lifecycle : {3, 4}) {
      auto t = turret();
      t.lifecycle = lifecycle;
      t.cooldown = counts[i];
      t.health = 0;
      Draft draft;
      ASSERT_TRUE(dp::publish_deployable(*draft, t, 0, nullptr, {}, false));
      const auto all = meshes(draft);
      EXPECT_EQ(shown(all), "11000000000") << counts[i];
      EXPECT_NEAR(all[Foundation].opacity, values[i], kTolerance) << counts[i];
      EXPECT_EQ(*all[Chassis].material.debug_colour, (std::array<float, 4>{0.22f, 0.025f, 0.02f, 1.0f}));
      // These values are compared exactly and do not vary with the count; the fade is carried by
      // the mesh opacity alone.
      EXPECT_EQ(all[Chassis].material.surface_treatment->weights, (std::array<float, 4>{1.0f, 0.22f, 0.88f, 0.0f}));
      EXPECT_EQ(*all[Chassis].material.procedural_material, (std::array<float, 4>{0.72f, 0.0f, 0.0f, 2.2f}));
    }
  }
}

TEST(DeployablePresentation, WreckHidesItsChassisOnlyWhileALiveLoosePartOfItExists) {
  auto t = turret(7);
  t.lifecycle = 3;
  struct Case {
    dp::DetachedDeployablePart part;
    bool chassis;
  };
  const auto part = [](std::uint64_t id, std::uint32_t body, std::uint16_t life) {
    dp::DetachedDeployablePart p;
    p.id = id;
    p.body = body;
    p.life = life;
    return p;
  };
  // The first row meets all three conditions: same turret id, nonzero body and nonzero life. The
  // other rows break one each, and the chassis must then return, or the wreck would lose it with
  // no loose one to take its place.
  const Case cases[] = {
      {part(7, 40, 10), false}, {part(8, 40, 10), true}, {part(7, 0, 10), true}, {part(7, 40, 0), true}};
  for (const auto& c : cases) {
    Draft draft;
    ASSERT_TRUE(dp::publish_deployable(*draft, t, 0, nullptr, std::span(&c.part, 1), false));
    EXPECT_EQ(meshes(draft)[Chassis].visible, c.chassis ? 1 : 0)
        << "part of " << c.part.id << " body " << c.part.body << " life " << c.part.life;
  }
  // A live turret keeps its chassis whatever the list holds.
  const auto live = part(7, 40, 10);
  Draft draft;
  ASSERT_TRUE(dp::publish_deployable(*draft, turret(7), 0, nullptr, std::span(&live, 1), false));
  EXPECT_EQ(meshes(draft)[Chassis].visible, 1);
}

TEST(DeployablePresentation, IdleBeamIsPublishedHiddenUnlessTheLaserFiresNow) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(StrategicDeployable&);
  };
  // The cadence rows sit just outside the firing window: 12 shows the beam, 9 and 19 do not. The
  // lifecycle rows show that a turret not yet in service or already wrecked never fires, whatever
  // its other fields say.
  const Case cases[] = {
      {"cannon", [](StrategicDeployable& t) { t.configuration = 0; }},
      {"cycle 9", [](StrategicDeployable& t) { t.cadence = 9; }},
      {"cycle 19", [](StrategicDeployable& t) { t.cadence = 19; }},
      {"sequence 0", [](StrategicDeployable& t) { t.fire_sequence = 0; }},
      {"no target", [](StrategicDeployable& t) { t.target.reset(); }},
      {"field state 1", [](StrategicDeployable& t) { t.pause = 1; }},
      {"field state 2", [](StrategicDeployable& t) { t.pause = 2; }},
      {"commissioning", [](StrategicDeployable& t) { t.lifecycle = 1; }},
      {"wrecked", [](StrategicDeployable& t) { t.lifecycle = 3; }},
  };
  StateRecords records;
  records.ships = {StateRecords::ship(2, ReplicatedTeam::B)};
  for (const auto& c : cases) {
    auto laser = firing_laser("player-2");
    c.change(laser);
    // The state must hold the same altered laser that is published, so it is rebuilt for each
    // case.
    records.deployables = {laser};
    const auto state = records.build();
    Draft draft;
    ASSERT_TRUE(dp::publish_deployable(*draft, laser, 0, &state, {}, false)) << c.name;
    // The hidden beam keeps its place as the eleventh mesh, so the ids and indexes of following
    // turrets do not depend on who is firing. Its scale carries the no-contact sign -1 and the
    // shortest length, 0.05.
    const auto beam = meshes(draft).at(Beam);
    EXPECT_EQ(beam.visible, 0) << c.name;
    EXPECT_EQ(beam.opacity, 0.0f) << c.name;
    expect_near(beam.scale, {-1.0f, 1.0f, 0.05f});
    expect_near(beam.position, {0.0f, 0.0f, 0.0f});
  }
  // A held laser also shows the orange field-state colour.
  auto held = firing_laser("player-2");
  held.pause = 1;
  Draft draft;
  records.deployables = {held};
  const auto state = records.build();
  ASSERT_TRUE(dp::publish_deployable(*draft, held, 0, &state, {}, false));
  EXPECT_EQ(*meshes(draft)[Mount].material.debug_colour, (std::array<float, 4>{1.0f, 0.34f, 0.025f, 1.0f}));
}

TEST(DeployablePresentation, BeamReachesALiveShipAndRunsFullLengthPastADeadOne) {
  StateRecords records;
  auto ship = StateRecords::ship(2, ReplicatedTeam::B);
  // Ship coordinates are in metres here, unlike the millimetres of turrets. The aim yaw of 1432
  // used below is atan(3 / 120), or 1.432 degrees.
  ship.x = 3;
  ship.z = 120;
  records.ships = {ship};
  const auto laser = firing_laser("player-2", 1432);  // aimed straight at the ship
  records.deployables = {laser};
  const auto muzzle = muzzle_of(laser);
  const float horizontal = std::hypot(muzzle.forward[0], muzzle.forward[2]);
  // Divides the distance in the ground plane by the ground-plane share of the unit direction,
  // which gives the length along a possibly pitched beam. The ship's height therefore plays no
  // part.
  const float expected = std::hypot(3.0f - muzzle.position[0], 120.0f - muzzle.position[2]) / horizontal;
  {
    const auto state = records.build();
    Draft draft;
    ASSERT_TRUE(dp::publish_deployable(*draft, laser, 0, &state, {}, false));
    const auto beam = meshes(draft).at(Beam);
    EXPECT_EQ(beam.id, dp::kDeployableIdBase + 10);
    EXPECT_EQ(beam.visible, 1);
    EXPECT_NEAR(beam.opacity, 0.94f, kTolerance);
    expect_near(beam.position, muzzle.position);
    // For a beam the velocity field carries the firing direction. Scale x holds the sign, 1 for a
    // contact and -1 for none, and scale z holds the length in metres.
    expect_near(beam.velocity, muzzle.forward);
    EXPECT_EQ(beam.scale[0], 1.0f);
    EXPECT_NEAR(beam.scale[2], expected, 1e-3f);
    // Guards the expectation itself: a ship about 120 metres away cannot give a very short beam.
    EXPECT_GT(beam.scale[2], 100.0f);
    ASSERT_TRUE(beam.material.effect_block_1);
    EXPECT_EQ(beam.material.effect_block_1->kind, 7);
    EXPECT_EQ(beam.material.effect_block_1->values,
              (std::array<float, 6>{0.18f, 0.92f, 1.0f, 4.8f, 0.28f, 1.0f}));
  }
  // The same laser still fires at the dead ship, but there is nothing to stop the beam: it stays
  // visible, runs its full 300 metres and reports no contact.
  records.ships[0].alive = false;
  const auto state = records.build();
  Draft draft;
  ASSERT_TRUE(dp::publish_deployable(*draft, laser, 0, &state, {}, false));
  const auto beam = meshes(draft).at(Beam);
  EXPECT_EQ(beam.visible, 1);
  EXPECT_EQ(beam.scale[0], -1.0f);
  EXPECT_EQ(beam.scale[2], 300.0f);

  // Without a state the beam cannot know where its target is.
  Draft blind;
  ASSERT_TRUE(dp::publish_deployable(*blind, laser, 0, nullptr, {}, false));
  EXPECT_EQ(meshes(blind).at(Beam).scale[0], -1.0f);
  EXPECT_EQ(meshes(blind).at(Beam).scale[2], 300.0f);
}

TEST(DeployablePresentation, BeamAtATurretStopsAtItsBoxOrRunsFullLengthWhenItMisses) {
  const auto laser = firing_laser("deployable-9");
  const auto muzzle = muzzle_of(laser);
  struct Case {
    std::int32_t x;  // the target turret, mm
    std::int32_t z;
    float length;
    float sign;
  };
  // The first row's target is centred at z = 60 and its box reaches 5.625 metres towards the
  // muzzle, so the beam ends at z = 54.375; its length is that less the muzzle's own z. The target
  // 400 metres away is on the line of fire but beyond the 300 metre reach.
  const Case cases[] = {
      // Straight ahead: the beam enters the box's near face.
      {0, 60000, 60.0f - 5.625f - muzzle.position[2], 1.0f},
      // Off to the side of the beam.
      {40000, 60000, 300.0f, -1.0f},
      // Behind the muzzle.
      {0, -60000, 300.0f, -1.0f},
      // Beyond the beam's reach.
      {0, 400000, 300.0f, -1.0f},
  };
  for (const auto& c : cases) {
    StateRecords records;
    auto target = StateRecords::turret(9, 2, ReplicatedTeam::B, c.x, 0, c.z);
    records.deployables = {laser, target};
    const auto state = records.build();
    Draft draft;
    ASSERT_TRUE(dp::publish_deployable(*draft, laser, 0, &state, {}, false));
    const auto beam = meshes(draft).at(Beam);
    EXPECT_EQ(beam.visible, 1);
    EXPECT_EQ(beam.scale[0], c.sign) << c.x << ", " << c.z;
    EXPECT_NEAR(beam.scale[2], c.length, 1e-3f) << c.x << ", " << c.z;
  }
}

TEST(DeployablePresentation, BeamFromInsideItsTargetIsTheShortestBeam) {
  const auto laser = firing_laser("deployable-9");
  const auto muzzle = muzzle_of(laser);
  const auto mm = [](float metres) { return veva_varu::numeric::f32_to_i32_saturating(metres * 1000.0f); };
  // The target box stands around the muzzle.
  StateRecords records;
  // The target's position is its base, so it is lowered 7.5 metres from the muzzle to put the
  // muzzle inside the box.
  records.deployables = {laser, StateRecords::turret(9, 2, ReplicatedTeam::B, mm(muzzle.position[0]),
                                                     mm(muzzle.position[1] - 7.5f), mm(muzzle.position[2]))};
  const auto state = records.build();
  Draft draft;
  ASSERT_TRUE(dp::publish_deployable(*draft, laser, 0, &state, {}, false));
  EXPECT_EQ(meshes(draft).at(Beam).scale[0], 1.0f);
  // Entering the box lies at or behind the muzzle, so the length is held at the minimum of 0.05
  // instead of zero or less. The sign is still 1, which tells this contact from an idle beam.
  EXPECT_NEAR(meshes(draft).at(Beam).scale[2], 0.05f, kTolerance);
}

TEST(DeployablePresentation, MutedHidesEveryMeshButStillPublishesThem) {
  auto laser = firing_laser("player-2");
  StateRecords records;
  records.ships = {StateRecords::ship(2, ReplicatedTeam::B)};
  // Half built, this turret would show its lattice and anchors. With the firing laser and a living
  // loose part, the state covers body, scaffold, beam and debris, so muting is tested on meshes
  // that would otherwise be visible.
  auto building = turret(11);
  building.lifecycle = 0;
  building.fabrication_required = 2;
  building.fabrication = 1;
  records.deployables = {laser, building};
  const auto state = records.build();
  dp::DetachedDeployablePart part;
  part.id = 3;
  part.body = 9;
  part.life = 30;
  Draft draft;
  ASSERT_TRUE(dp::publish_deployables(*draft, nullptr, &state, std::span(&part, 1), true));
  const auto all = meshes(draft);
  // Two turrets of eleven meshes plus one loose part.
  ASSERT_EQ(all.size(), 23u);
  for (const auto& mesh : all) EXPECT_EQ(mesh.visible, 0) << std::hex << mesh.id;
}

TEST(DeployablePresentation, TablePublishesPresentSlotsWithConsecutiveOrdinals) {
  dp::DeployableTable table;
  table[0] = turret(21);
  // Slot 1 stays empty. Ordinals count the turrets present, not the slots, so slot 2 gets ordinal
  // 1 and its meshes start at index 11 with no gap in the ids.
  table[2] = turret(23);
  table[2]->configuration = 3;
  Draft draft;
  ASSERT_TRUE(dp::publish_deployables(*draft, &table, nullptr, {}, false));
  const auto all = meshes(draft);
  ASSERT_EQ(all.size(), 22u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, dp::kDeployableIdBase + i);
  EXPECT_EQ(all[11 + Mount].locator.as_str(), "models/deployables/grid-turret-v1/mount-emp.glb");
  EXPECT_EQ(all[11 + Foundation].material.surface_treatment->strength, 92023.0f);

  // Nothing to draw without a table or a state.
  Draft empty;
  // Having nothing to draw is a success, not a refusal.
  ASSERT_TRUE(dp::publish_deployables(*empty, nullptr, nullptr, {}, false));
  EXPECT_TRUE(meshes(empty).empty());
}

TEST(DeployablePresentation, StateTurretsComeFirstThenTheirLooseParts) {
  StateRecords records;
  auto wreck = turret(31);
  wreck.lifecycle = 3;
  records.deployables = {turret(30), wreck};
  const auto state = records.build();
  const auto part = [](std::uint8_t kind, std::uint32_t body, std::uint16_t life, std::uint8_t configuration = 0) {
    dp::DetachedDeployablePart p;
    p.orientation = dp::yaw(30000);
    p.id = 31;
    p.body = body;
    p.position = {1.0f, 2.0f, 3.0f};
    p.auxiliary = {0.0f, -4.0f, 1.5f};
    p.life = life;
    p.kind = kind;
    p.configuration = configuration;
    return p;
  };
  // Kinds 0, 1 and 2 are chassis, cradle and mount, and the configuration picks the mount's model.
  // Kind 5 matches none and is skipped without failing, so five parts give four meshes. The fourth
  // part has life 0 but a nonzero body: it is still published, hidden.
  const std::vector<dp::DetachedDeployablePart> loose = {part(0, 40, 100), part(5, 41, 100), part(1, 42, 12),
                                                         part(2, 43, 0, 2), part(2, 44, 30, 1)};
  Draft draft;
  ASSERT_TRUE(dp::publish_deployables(*draft, nullptr, &state, loose, false));
  const auto all = meshes(draft);
  ASSERT_EQ(all.size(), 22u + 4u);
  EXPECT_EQ(all[11].id, dp::kDeployableIdBase + 11);
  // The wreck's chassis lies loose in the world.
  EXPECT_EQ(all[11 + Chassis].visible, 0);
  struct Expected {
    std::uint64_t id;
    std::string_view locator;
    float unit_value;
    std::uint8_t visible;
  };
  // A loose part's id is its body plus one, so body 40 gives 41, and 42 is missing because body 41
  // was the skipped kind. The opacity fades over the last of its life: 12 gives 0.5, 0 gives 0,
  // while 30 and 100 are both held at 1.
  const Expected expected[] = {{41, dp::kChassis, 1.0f, 1},
                               {43, dp::kYawCradle, 0.5f, 1},
                               {44, "models/deployables/grid-turret-v1/mount-missile.glb", 0.0f, 0},
                               {45, "models/deployables/grid-turret-v1/mount-laser.glb", 1.0f, 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& mesh = all[22 + i];
    EXPECT_EQ(mesh.id, expected[i].id);
    EXPECT_EQ(mesh.locator.as_str(), expected[i].locator);
    EXPECT_NEAR(mesh.opacity, expected[i].unit_value, kTolerance);
    EXPECT_EQ(mesh.visible, expected[i].visible);
    EXPECT_EQ(mesh.rotation, dp::yaw(30000));
    expect_near(mesh.position, {1.0f, 2.0f, 3.0f});
    expect_near(mesh.velocity, {0.0f, -4.0f, 1.5f});
    // The material comes from the turret the part belonged to: its id 31 gives 92031, with the
    // same wreck weights and colour as the remains.
    EXPECT_EQ(mesh.material.surface_treatment->strength, 92031.0f);
    EXPECT_EQ(mesh.material.surface_treatment->weights, (std::array<float, 4>{1.0f, 0.22f, 0.88f, 0.0f}));
    EXPECT_EQ(*mesh.material.debug_colour, (std::array<float, 4>{0.22f, 0.025f, 0.02f, 1.0f}));
    EXPECT_EQ(mesh.material.lod_class, 3u);
  }
}

TEST(DeployablePresentation, SpentLoosePartsDoNotCollideAndFailTheFrame) {
  StateRecords records;
  records.deployables = {turret(30)};
  const auto state = records.build();
  std::vector<dp::DetachedDeployablePart> loose(3);
  // Both bodies of 0 would map to mesh id 1, and the second would be refused as a duplicate. They
  // must be skipped, leaving eleven turret meshes and one part with id 12 + 1 = 13.
  for (auto& p : loose) p.id = 30;  // body 0: parts whose bodies are gone
  loose[1].body = 12;
  loose[1].life = 5;
  Draft draft;
  ASSERT_TRUE(dp::publish_deployables(*draft, nullptr, &state, loose, false));
  const auto all = meshes(draft);
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[11].id, 13u);
}

TEST(DeployablePresentation, RefusalsStopThePublication) {
  // Identities that do not fit: nothing is pushed.
  const std::uint64_t last = (0xFFFFFFFFull - 10) / 11;
  for (const std::uint64_t ordinal : {last + 1, std::uint64_t{1} << 32, std::numeric_limits<std::uint64_t>::max()}) {
    Draft draft;
    EXPECT_FALSE(dp::publish_deployable(*draft, turret(), ordinal, nullptr, {}, false)) << ordinal;
    EXPECT_TRUE(meshes(draft).empty()) << ordinal;
    // The beam can be published on its own, so it must refuse a bad ordinal itself.
    EXPECT_FALSE(dp::publish_laser_beam(*draft, turret(), ordinal, nullptr, true));
  }
  {
    Draft draft;
    ASSERT_TRUE(dp::publish_deployable(*draft, turret(), last, nullptr, {}, false));
    EXPECT_EQ(meshes(draft).back().id, dp::kDeployableIdBase + 0xFFFFFFFFull - 4);
  }
  // A full draft.
  {
    // Room for six meshes is fewer than the eleven a turret needs, so a push partway through fails
    // and the failure must reach the caller.
    Draft draft(6);
    EXPECT_FALSE(dp::publish_deployable(*draft, turret(), 0, nullptr, {}, false));
  }
  // The same turret twice collides with itself.
  {
    dp::DeployableTable table;
    table[0] = turret();
    Draft draft;
    ASSERT_TRUE(dp::publish_deployable(*draft, *table[0], 0, nullptr, {}, false));
    // Slot 0 is given ordinal 0 again, so it asks for mesh ids the draft already holds.
    EXPECT_FALSE(dp::publish_deployables(*draft, &table, nullptr, {}, false));
  }
  // A refused locator or part.
  {
    Draft draft;
    const auto material = dp::turret_material(turret());
    // The three calls each spoil one argument: a locator with a leading slash, a unit value above
    // 1, and a rotation of zero length.
    EXPECT_FALSE(dp::push_part(*draft, 1, "/models/x.glb", {0, 0, 0}, {}, {1, 1, 1}, material, 1.0f, 1));
    EXPECT_FALSE(dp::push_part(*draft, 1, dp::kChassis, {0, 0, 0}, {}, {1, 1, 1}, material, 1.5f, 1));
    EXPECT_FALSE(dp::push_part(*draft, 1, dp::kChassis, {0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1}, material, 1.0f, 1));
    EXPECT_TRUE(meshes(draft).empty());
    // The same id works afterwards, so a refused part neither leaves a mesh behind nor uses up its
    // id.
    EXPECT_TRUE(dp::push_part(*draft, 1, dp::kChassis, {0, 0, 0}, {}, {1, 1, 1}, material, 1.0f, 1));
  }
  // A loose part in a rotation nothing can draw.
  {
    StateRecords records;
    const auto state = records.build();
    dp::DetachedDeployablePart part;
    part.orientation = {0.0f, 0.0f, 0.0f, 0.0f};
    // Body and life are nonzero so that the part is not skipped as spent before its rotation
    // matters. The state has no turrets, so the refusal can only come from this part.
    part.body = 3;
    part.life = 4;
    Draft draft;
    EXPECT_FALSE(dp::publish_deployables(*draft, nullptr, &state, std::span(&part, 1), false));
  }
}

}  // namespace

}  // namespace deployables_test
