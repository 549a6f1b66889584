// The staging of the client's visual scenarios in the runtime: the weapon
// launch-origin and sustained-beam plans with their staged ships on the
// default arena over the real host, the surface-attitude routes, stop and
// sample on a generated arena with known supports, what each refuses, and
// the hull geometry the sample reads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/ship_surface_attitude_acceptance.h"
#include "qorv_runtime/sustained_beam_visual_acceptance.h"
#include "qorv_runtime/weapon_launch_origin_acceptance.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace visual_staging_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;
using Error = PhysicalShipWorldUpdateError;
using Kind = PhysicalShipWorldUpdateError::Kind;

// Fed into muzzles, directions and plan positions below to show that a value that is not finite is
// refused instead of passed on.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Cosine and sine of 45 degrees, the half angle of a quarter turn. With the scalar part first, as
// in turned below, a yaw of 90 degrees about y is (kHalfRoot, 0, kHalfRoot, 0) and one of -90
// degrees has the y part negated.
constexpr float kHalfRoot = 0.70710677f;
constexpr PhysicsOrientation kIdentity{};

std::string text(const Error& error) { return message(error); }

// A rotation of `degrees` about a unit axis.
PhysicsOrientation turned(float degrees, float ax, float ay, float az) {
  // A quaternion holds half the angle, and 0.017453292 converts degrees to radians. For 90 degrees
  // about y, half is about 0.785, which gives (0.7071, 0, 0.7071, 0). The axis must have length 1,
  // or the result is not a pure rotation.
  const float half = degrees * 0.5f * 0.017453292f;
  return {std::cos(half), ax * std::sin(half), ay * std::sin(half), az * std::sin(half)};
}

// A tolerance of 0.0 asks for exact equality once the float is widened to double. Tests use it for
// positions made of whole numbers and keep a margin for those that went through a rotation or a
// direction.
void expect_near(const PhysicsVector3& actual, const std::array<double, 3>& expected, double tolerance = 1e-4) {
  EXPECT_NEAR(actual.x, expected[0], tolerance);
  EXPECT_NEAR(actual.y, expected[1], tolerance);
  EXPECT_NEAR(actual.z, expected[2], tolerance);
}

void expect_near(const std::array<float, 3>& actual, const std::array<double, 3>& expected,
                 double tolerance = 1e-4) {
  // Goes to the overload above, so float triples and physics vectors are held to the same margin.
  expect_near(PhysicsVector3{actual[0], actual[1], actual[2]}, expected, tolerance);
}

// A match on `arena` over the test's host, every ship in play and done
// materialising.
template <typename Host>
class StagedMatch : public ::testing::Test {
 public:
  // Has to run before runtime() or ship() is used, since both go through driver_. A test may call
  // it again to get a fresh match on the same host.
  void start(const qorv_arena_data::PreparedArena& arena, std::uint8_t players_per_team,
             qorv_simulation::SideAssignment side = qorv_simulation::SideAssignment::Normal) {
    // The host outlives a single match, so a second start first drops the old match and then
    // destroys the physics world it used. The order matters: the match has to be gone before the
    // world under it is. On the first call there is no match and nothing to clear.
    if (driver_) {
      driver_.reset();
      physics().destroy_physics_world();
    }
    // The match borrows the fixture's host, which lets a test read body transforms or refuse calls
    // on the same host the runtime drives.
    auto started = RuntimeMatch::start(arena, default_ship(), physics(),
                                       {.players_per_team = players_per_team, .side = side});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    for (auto& slot : driver_->physical().ships) {
      // Slots that hold no ship are empty and stay so. For the others, being in play is what the
      // plans and samples ask for: a target with active set to false is refused as a wrong pair,
      // and a ship like that gives no surface sample.
      if (!slot) continue;
      slot->active = true;
      slot->materialization_elapsed_ticks = 300;
    }
  }
  qorv_host_api::PhysicsWorld& physics() { return host_.physics(); }
  QorvRuntime& runtime() { return driver_->runtime(); }
  // The slot must hold a ship, because the entry is dereferenced without a check. Slots run
  // through team A first: with four players a side, 0 to 3 are team A and 4 to 7 team B.
  PhysicalPlayerShip& ship(std::size_t slot) { return *driver_->physical().ships[slot]; }

  // Declared before driver_ on purpose of lifetime: members are destroyed in reverse order, so the
  // match is released while its host still exists.
  Host host_;
  std::unique_ptr<RuntimeMatch> driver_;
};

// --- The weapon plans ------------------------------------------------------

using WeaponPlans = StagedMatch<HalvexHost>;
// The plans never call the host: the tables that start a match per case run
// on the recording host.
using WeaponPlanTables = StagedMatch<FakePhysicsHost>;

// The default arena's first team-A pad is (120, 0, 144), team B's (1032, 0, 144).
constexpr std::array<double, 3> kTeamAShooter{120.0, 120.0, 144.0};
// As for team A, x and z are the pad's own and y is the pad's height of 0 lifted by 120.
constexpr std::array<double, 3> kTeamBShooter{1032.0, 120.0, 144.0};

// The ship-local frame placed at a shooter in the identity orientation.
std::array<double, 3> placed(const vevo_daza_dove::ShipVector3& local, const std::array<double, 3>& at) {
  // A plain sum is enough because the identity orientation leaves the local axes equal to the
  // world axes. For a turned shooter the local vector would have to be rotated first.
  return {at[0] + local.x, at[1] + local.y, at[2] + local.z};
}

TEST_F(WeaponPlans, TheLaunchOriginShooterStandsOverItsPadAndTheTargetLies230AlongTheWeapon) {
  start(rift_crucible(), 4);
  const auto& hull = default_ship();
  const struct {
    const char* name;
    // The second value picks the rocket cell and the third the plasma muzzle. Most rows set the
    // one that does not apply to a different number: the rocket row for cell 0 carries muzzle 1
    // and a pitch of 0.2, so a plan that read the wrong field would land on another frame.
    WeaponLaunchCase launch;
    vevo_daza_dove::ShipFrame local;
  } cases[] = {
      {"plasma muzzle 0, level", {WeaponLaunchKind::Plasma, 0, 0, 0.0f}, *hull.plasma_muzzle_frame(0, 0.0f)},
      {"plasma muzzle 1, raised", {WeaponLaunchKind::Plasma, 2, 1, 0.2f}, *hull.plasma_muzzle_frame(1, 0.2f)},
      {"rocket cell 0", {WeaponLaunchKind::Rocket, 0, 1, 0.2f}, *hull.rocket_cell_frame(0)},
      {"rocket cell 2", {WeaponLaunchKind::Rocket, 2, 0, 0.0f}, *hull.rocket_cell_frame(2)},
  };
  // Guards the table itself. If the two muzzle frames or the two cell frames were equal, a plan
  // that picked the wrong one would still pass.
  ASSERT_NE(cases[0].local, cases[1].local);
  ASSERT_NE(cases[2].local, cases[3].local);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = weapon_launch_origin_acceptance::staging_plan(runtime(), 0, 4, c.launch);
    ASSERT_TRUE(plan) << text(plan.error());
    EXPECT_EQ(plan->shooter_slot, 0);
    EXPECT_EQ(plan->target_slot, 4);
    // Two teams of four ships.
    EXPECT_EQ(plan->ship_slots, 8);
    expect_near(plan->shooter.position, kTeamAShooter, 0.0);
    EXPECT_EQ(plan->shooter.orientation, kIdentity);
    EXPECT_EQ(plan->target.orientation, kIdentity);
    const auto muzzle = placed(c.local.position, kTeamAShooter);
    // The expected frame comes straight from the hull at the case's muzzle and pitch, or at its
    // cell, so this ties the plan to the same geometry.
    expect_near(plan->weapon.position, muzzle);
    expect_near(plan->weapon.forward, {c.local.forward.x, c.local.forward.y, c.local.forward.z});
    if (c.launch.kind == WeaponLaunchKind::Plasma) {
      // For plasma the target lies 230 from the muzzle along its forward axis, so a raised cannon
      // lifts the target too. The margin is wider here because the distance multiplies a rounding
      // error in the direction: 0.000001 becomes 0.00023.
      expect_near(plan->target.position, {muzzle[0] + 230.0 * c.local.forward.x, muzzle[1] + 230.0 * c.local.forward.y,
                                          muzzle[2] + 230.0 * c.local.forward.z},
                  1e-3);
    } else {
      // For a rocket the distance is measured from the shooter's position along world z, not from
      // the cell: 144 + 230 = 374, the same for both cells.
      expect_near(plan->target.position, {120.0, 120.0, 374.0}, 0.0);
    }
  }
}

// The shooter's pad is the first of the hangar on the side its team holds.
TEST_F(WeaponPlanTables, TheShooterTakesThePadOfTheSideItsTeamHolds) {
  // Swapping the sides exchanges the two pads while the slots keep their teams: slot 0 stands over
  // (120, 144) in the normal match and over (1032, 144) in the swapped one, and slot 5 the other
  // way round.
  const struct {
    qorv_simulation::SideAssignment side;
    std::uint8_t shooter, target;
    std::array<double, 3> at;
  } cases[] = {
      {qorv_simulation::SideAssignment::Normal, 0, 4, kTeamAShooter},
      {qorv_simulation::SideAssignment::Normal, 5, 1, kTeamBShooter},
      {qorv_simulation::SideAssignment::Swapped, 0, 4, kTeamBShooter},
      {qorv_simulation::SideAssignment::Swapped, 5, 1, kTeamAShooter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shooter) + 10 * static_cast<int>(c.side));
    // The side is fixed when a match starts, so each row needs its own.
    start(rift_crucible(), 4, c.side);
    const auto plan = sustained_beam_visual_acceptance::staging_plan(runtime(), c.shooter, c.target, 0);
    ASSERT_TRUE(plan) << text(plan.error());
    expect_near(plan->shooter.position, c.at, 0.0);
  }
}

// Both plans refuse alike: 0 without the worlds, 1 for a bad pair, 2 for a
// shooter without a fleet ship (no frame is available then).
TEST_F(WeaponPlanTables, BothPlansRefuseAWrongPairOrAMissingFleetBeforeAnything) {
  using T = WeaponPlanTables;
  // With four players a side, slots 0 to 7 hold ships. The rows that pair 0 with 4 would be valid
  // as they stand, so their refusal comes from the arrangement alone.
  const struct {
    const char* name;
    std::uint8_t shooter, target;
    std::function<void(T&)> arrange;
    Kind kind;
  } cases[] = {
      {"one slot twice", 0, 0, [](T&) {}, Kind::InvalidAcceptancePair},
      {"one team", 0, 1, [](T&) {}, Kind::InvalidAcceptancePair},
      {"slot without a ship", 0, 9, [](T&) {}, Kind::InvalidAcceptancePair},
      {"slot past the roster", 0, 200, [](T&) {}, Kind::InvalidAcceptancePair},
      {"target out of play", 0, 4, [](T& t) { t.ship(4).active = false; }, Kind::InvalidAcceptancePair},
      {"shooter without armour", 0, 4, [](T& t) { t.ship(0).armor = 0.0f; }, Kind::InvalidAcceptancePair},
      {"no control world", 0, 4, [](T& t) { RuntimeAccess::drop_player_control(t.runtime()); },
       Kind::MissingPlayer},
      {"shooter unbound", 0, 4, [](T& t) { RuntimeAccess::controls(t.runtime()).unbind_all(); },
       Kind::InvalidAcceptancePosition},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh match for each row, since dropping the control world or unbinding the controls would
    // otherwise carry over into the rows after it.
    start(rift_crucible(), 4);
    // Runs after start, which puts the ships in play, so that start cannot undo the change.
    c.arrange(*this);
    const auto launch = weapon_launch_origin_acceptance::staging_plan(runtime(), c.shooter, c.target, {});
    ASSERT_FALSE(launch);
    // Compares the exact kind, since the three kinds tell a caller apart what failed: the pair,
    // the worlds or the pose.
    EXPECT_EQ(launch.error(), Error::of(c.kind)) << text(launch.error());
    const auto beam = sustained_beam_visual_acceptance::staging_plan(runtime(), c.shooter, c.target, 1);
    ASSERT_FALSE(beam);
    EXPECT_EQ(beam.error(), Error::of(c.kind)) << text(beam.error());
  }
}

// The ledge fixture's pads carry no height: there is no pose to lift.
TEST_F(WeaponPlanTables, APadWithoutAHeightGivesNoShooterPose) {
  // With three players a side, slot 3 is the first of team B, so the pair is valid and the refusal
  // comes from the pose and not from the pair check.
  start(generated_arena("ledge"), 3);
  const auto plan = weapon_launch_origin_acceptance::staging_plan(runtime(), 0, 3, {WeaponLaunchKind::Rocket});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), Error::of(Kind::InvalidAcceptancePosition));
}

// The parked row starts 400 beyond the shooter in x and 400 before it in z, at the shooter's
// height: 1032 + 400 = 1432 and 144 - 400 = -256. Ships stand 15 apart, counted without the
// shooter and the target. With 5 and 2 taken out, slots 0, 1, 3, 4, 6 and 7 get places 0 to 5, so
// slot 7 stands at 1432 + 5 * 15 = 1507.
TEST_F(WeaponPlans, EightSlotsStageTheShooterAndTargetAndParkSixShipsInARow) {
  start(rift_crucible(), 4);
  const auto plan = weapon_launch_origin_acceptance::staging_plan(runtime(), 5, 2, {WeaponLaunchKind::Rocket});
  ASSERT_TRUE(plan) << text(plan.error());
  const auto staged = weapon_launch_origin_acceptance::collect_staged_ships(runtime(), *plan);
  ASSERT_TRUE(staged) << text(staged.error());
  ASSERT_EQ(staged->size(), 8u);
  // Team B's shooter over (1032, 120, 144): the others from x 1432 at z -256.
  const std::array<std::array<double, 3>, 8> expected{{{1432.0, 120.0, -256.0},
                                                       {1447.0, 120.0, -256.0},
                                                       {1032.0, 120.0, 374.0},
                                                       {1462.0, 120.0, -256.0},
                                                       {1477.0, 120.0, -256.0},
                                                       kTeamBShooter,
                                                       {1492.0, 120.0, -256.0},
                                                       {1507.0, 120.0, -256.0}}};
  for (std::size_t k = 0; k < staged->size(); ++k) {
    SCOPED_TRACE(k);
    const StagedShip& s = (*staged)[k];
    // The result is ordered by slot, not with the shooter and target first, so the index can be
    // compared with the slot directly.
    EXPECT_EQ(s.slot, k);
    // The entry carries the ids of both bodies of the live ship, as hull and shield have to be
    // moved together.
    EXPECT_EQ(s.ship.hull_body_id, ship(k).hull_body_id);
    EXPECT_EQ(s.ship.shield_body_id, ship(k).shield_body_id);
    EXPECT_EQ(s.pose.orientation, kIdentity);
    expect_near(s.pose.position, expected[k], 0.0);
  }

  // The sustained-beam plan collects the same way.
  const auto beam = sustained_beam_visual_acceptance::staging_plan(runtime(), 5, 2, 0);
  ASSERT_TRUE(beam) << text(beam.error());
  const auto beam_staged = sustained_beam_visual_acceptance::collect_staged_ships(runtime(), *beam);
  ASSERT_TRUE(beam_staged);
  ASSERT_EQ(beam_staged->size(), 8u);
  // Slot 2 is the target in both plans, but the beam's target lies elsewhere. The parked ships
  // depend on the shooter's position, which is the same in both, so slot 7 does not move.
  EXPECT_EQ((*beam_staged)[2].pose.position, beam->target.position);
  EXPECT_EQ((*beam_staged)[7].pose.position, (*staged)[7].pose.position);

  // Works on a copy, as the untouched plan is used again below. The parked places are derived from
  // the shooter's x, so an infinite value there would spread to them, and the collector refuses
  // the plan.
  WeaponStagingPlan far = *plan;
  far.shooter.position.x = kInfinity;
  const auto refused = weapon_launch_origin_acceptance::collect_staged_ships(runtime(), far);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::of(Kind::InvalidAcceptancePosition));

  // Comes last because it takes the ships away for good. The plan was made while they existed, yet
  // collecting reads the live ships again and so fails without their world.
  ASSERT_TRUE(runtime().retire_physical_ship_world());
  const auto without_world = weapon_launch_origin_acceptance::collect_staged_ships(runtime(), *plan);
  ASSERT_FALSE(without_world);
  EXPECT_EQ(without_world.error(), Error::of(Kind::MissingPlayer));
}

// The beam's muzzle is muzzle 0 at the cannon's live pitch, as the beam
// world fires from it; the profile puts the target 90 along it or 500
// beyond it.
TEST_F(WeaponPlans, TheBeamPlanFollowsTheLivePitchAndPlacesTheTargetByProfile) {
  start(rift_crucible(), 1);
  // The command has to act over a number of ticks before the cannon's pitch changes, so the plan
  // is asked for after 30 of them.
  driver_->controls(0).weapon.cannon_pitch = {1000};
  for (int t = 0; t < 30; ++t) ASSERT_TRUE(driver_->tick());
  // Put in play again after the ticks, because the plan refuses a pair with a ship that is not
  // active.
  for (auto& slot : driver_->physical().ships) {
    if (slot) slot->active = true;
  }
  const float pitch = runtime().plasma_world()->player(0)->cannon_pitch_radians;
  // At a pitch of 0 the muzzle frame would be the level one, and the test could not tell a plan
  // that follows the cannon from one that ignores it.
  ASSERT_NE(pitch, 0.0f);
  const auto local = *default_ship().plasma_muzzle_frame(0, pitch);
  const auto muzzle = placed(local.position, kTeamAShooter);
  const std::array<double, 3> f{local.forward.x, local.forward.y, local.forward.z};
  // Profile 0 gives the short reach and other values the long one: 9 is not a profile with a
  // meaning of its own and behaves like 1.
  for (const auto& [profile, reach] : {std::pair{0, 90.0}, std::pair{1, 500.0}, std::pair{9, 500.0}}) {
    SCOPED_TRACE(profile);
    const auto plan =
        sustained_beam_visual_acceptance::staging_plan(runtime(), 0, 1, static_cast<std::uint8_t>(profile));
    ASSERT_TRUE(plan) << text(plan.error());
    expect_near(plan->weapon.position, muzzle);
    // Same reason for the wider margin as with the plasma target: an error in the direction is
    // multiplied by up to 500.
    expect_near(plan->target.position,
                {muzzle[0] + reach * f[0], muzzle[1] + reach * f[1], muzzle[2] + reach * f[2]}, 1e-3);
    EXPECT_EQ(plan->target.orientation, kIdentity);
  }
}

// Works on a frame alone and needs no match. The direction is brought to length 1 before the reach
// is applied: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8), times 500 is (300, 0, 400), and
// from (1, 2, 3) the target is (301, 2, 403).
TEST(SustainedBeamTarget, TheProfileSetsTheReachAlongTheNormalisedDirection) {
  using sustained_beam_visual_acceptance::staged_target_position;
  const struct {
    const char* name;
    physics_frame::WorldFrame muzzle;
    std::uint8_t profile;
    // Empty where the call must fail. A zero or tiny direction cannot be normalised in a useful
    // way, and a NaN or infinite part would end up in the target, so these give an error and not a
    // position.
    std::optional<std::array<double, 3>> target;
  } cases[] = {
      {"contact", {{1, 2, 3}, {0, 0, 1}, {0, 1, 0}}, 0, std::array<double, 3>{1, 2, 93}},
      {"contact, long direction", {{1, 2, 3}, {0, 0, 4}, {0, 1, 0}}, 0, std::array<double, 3>{1, 2, 93}},
      {"no contact", {{1, 2, 3}, {3, 0, 4}, {0, 1, 0}}, 1, std::array<double, 3>{301, 2, 403}},
      {"any other profile", {{0, 0, 0}, {0, -2, 0}, {1, 0, 0}}, 200, std::array<double, 3>{0, -500, 0}},
      {"zero direction", {{1, 2, 3}, {0, 0, 0}, {0, 1, 0}}, 0, std::nullopt},
      {"direction below the epsilon", {{1, 2, 3}, {1e-8f, 0, 0}, {0, 1, 0}}, 1, std::nullopt},
      {"NaN direction", {{1, 2, 3}, {kNaN, 0, 1}, {0, 1, 0}}, 0, std::nullopt},
      {"infinite muzzle", {{kInfinity, 2, 3}, {0, 0, 1}, {0, 1, 0}}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = staged_target_position(c.muzzle, c.profile);
    if (!c.target) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error(), Error::of(Kind::InvalidAcceptancePosition));
      // Leaves the row here, as it has no expected target to read.
      continue;
    }
    ASSERT_TRUE(target) << text(target.error());
    expect_near(*target, *c.target, 1e-4);
  }
}

// --- Surface attitude --------------------------------------------------------

// 960 x 640 metres of deck with its top at 0, a block with its top at 10
// under route 0's point (135, 600), one with its top at 6 under route 1's
// point (930, 330), and a ramp rising 10 over 40 along +x around (200, 200).
// Each team's hangar has four pads 15 apart at height 0.
qorv_arena_data::PreparedArena route_arena() {
  // A box is written as centre x, y, z and then half extents, so its top is centre y plus half y:
  // 5 + 5 = 10 for the west block, 3 + 3 = 6 for the east one and -1 + 1 = 0 for the deck. The
  // ramp spans x 180 to 220 and y 0 to 10. The blocks overlap the deck's area, so a lookup at a
  // route's point has to pick the higher of two surfaces.
  return arena_from_description(R"({
  "arenaId": "tests/surface-routes",
  "grid": {"width": 120, "height": 80, "tileSize": 8},
  "modulePacks": [{"id": "qorv-test-pack", "version": "1.0.0"}],
  "modules": [
    {"id": "deck", "layer": "platform", "model": "models/platforms/deck-test.glb", "materialSet": "deck-steel",
     "cells": [0, 0, 120, 80], "boxes": [{"id": "deck-slab", "box": [480, -1, 320, 480, 1, 320]}]},
    {"id": "west-block", "layer": "platform", "model": "models/platforms/deck-test.glb", "materialSet": "deck-steel",
     "cells": [12, 70, 10, 10], "boxes": [{"id": "west-block-top", "box": [135, 5, 600, 10, 5, 10]}]},
    {"id": "east-block", "layer": "platform", "model": "models/platforms/deck-test.glb", "materialSet": "deck-steel",
     "cells": [110, 36, 10, 10], "boxes": [{"id": "east-block-top", "box": [930, 3, 330, 10, 3, 10]}]},
    {"id": "slope", "layer": "platform", "model": "models/platforms/deck-test.glb", "materialSet": "deck-steel",
     "cells": [20, 20, 10, 10], "boxes": [{"id": "slope-ramp", "ramp": [200, 5, 200, 20, 5, 20], "slope": [1, 0]}]},
    {"id": "hangar-west", "layer": "structures", "model": "models/hangars/hangar-test.glb",
     "materialSet": "hangar-paint", "cells": [0, 38, 1, 4], "boxes": [{"id": "hangar-west-shell", "box": [4, 4, 320, 2, 4, 10]}]},
    {"id": "hangar-east", "layer": "structures", "model": "models/hangars/hangar-test.glb",
     "materialSet": "hangar-paint", "cells": [119, 38, 1, 4], "rotation": 2,
     "boxes": [{"id": "hangar-east-shell", "box": [956, 4, 320, 2, 4, 10]}]}
  ],
  "sockets": [
    {"id": "a-root", "kind": "hangar-root", "cell": [1, 40], "structures": ["hangar-core"], "defence": 40},
    {"id": "a-relay-n", "kind": "relay", "cell": [5, 36], "structures": ["relay-tower"]},
    {"id": "a-relay-s", "kind": "relay", "cell": [5, 44], "structures": ["relay-tower"]},
    {"id": "b-relay-n", "kind": "relay", "cell": [114, 36], "structures": ["relay-tower"]},
    {"id": "b-relay-s", "kind": "relay", "cell": [114, 44], "structures": ["relay-tower"]},
    {"id": "b-root", "kind": "hangar-root", "cell": [118, 40], "structures": ["hangar-core"], "defence": 40}
  ],
  "edges": [{"from": "a-root", "to": "a-relay-n"}, {"from": "a-root", "to": "a-relay-s"},
            {"from": "a-relay-n", "to": "b-relay-n"}, {"from": "a-relay-s", "to": "b-relay-s"},
            {"from": "b-relay-n", "to": "b-root"}, {"from": "b-relay-s", "to": "b-root"}],
  "zones": [{"id": "a-launch", "kind": "launch", "teamSlot": "team-a", "cells": [1, 36, 2, 8]},
            {"id": "b-launch", "kind": "launch", "teamSlot": "team-b", "cells": [117, 36, 2, 8]}],
  "hangars": [
    {"id": "hangar-a", "teamSlot": "team-a", "module": "hangar-west", "rootSocket": "a-root",
     "launchZone": "a-launch", "defenceRule": "root-shield", "objective": [12, 2, 320],
     "pads": {"origin": [16, 296], "columnStep": [0, 15], "rowStep": [0, 0], "columns": 4, "rows": 1,
              "facing": [1, 0], "y": 0}},
    {"id": "hangar-b", "teamSlot": "team-b", "module": "hangar-east", "rootSocket": "b-root",
     "launchZone": "b-launch", "defenceRule": "root-shield", "objective": [948, 2, 320],
     "pads": {"origin": [944, 296], "columnStep": [0, 15], "rowStep": [0, 0], "columns": 4, "rows": 1,
              "facing": [-1, 0], "y": 0}}
  ]
})");
}

const qorv_arena_data::PreparedArena& routes() {
  // Built on the first call and then shared by the tests as a constant, so the description is
  // parsed once per run of the program.
  static const qorv_arena_data::PreparedArena arena = route_arena();
  return arena;
}

using SurfaceRoutes = StagedMatch<HalvexHost>;
using SurfaceHost = StagedMatch<FakePhysicsHost>;

// The height is the top of the block plus 6: 10 + 6 = 16 in the west and 6 + 6 = 12 in the east.
// At yaw 0 a ship faces along +z, so facing +x is a yaw of 90 degrees and facing -x one of -90.
TEST_F(SurfaceRoutes, EachRouteStandsTheShipSixAboveItsBlockFacingAlongX) {
  const struct {
    ShipSurfaceAttitudeRoute route;
    std::array<double, 3> at;
    float yaw;
    PhysicsOrientation facing;
  } cases[] = {
      {ShipSurfaceAttitudeRoute::TowardPositiveX, {135.0, 16.0, 600.0}, 90.0f, {kHalfRoot, 0.0f, kHalfRoot, 0.0f}},
      {ShipSurfaceAttitudeRoute::TowardNegativeX, {930.0, 12.0, 330.0}, -90.0f, {kHalfRoot, 0.0f, -kHalfRoot, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.route));
    start(routes(), 2);
    // Speed and pitch are set beforehand so that the zeros checked below prove that staging clears
    // them and does not merely find them unset.
    ship(1).flight.local_forward_velocity = 20.0f;
    ship(1).surface_attitude.pitch_radians = 0.3f;
    ASSERT_TRUE(runtime().stage_ship_surface_attitude_acceptance(physics(), 1, c.route));
    expect_near(ship(1).transform.position, c.at, 0.0);
    EXPECT_EQ(ship(1).transform.orientation, c.facing);
    EXPECT_EQ(ship(1).flight.yaw_degrees, c.yaw);
    EXPECT_EQ(ship(1).flight.local_forward_velocity, 0.0f);
    EXPECT_EQ(ship(1).surface_attitude.pitch_radians, 0.0f);

    // Sampled where it stands: level on the block, its hull bottom above it.
    const auto sample = runtime().ship_surface_attitude_acceptance_sample(1);
    // The result has layers: the outer one carries an error, the inner one is empty when there is
    // no ship to sample, and the support inside it is optional as well. They are checked from the
    // outside in before being read.
    ASSERT_TRUE(sample) << text(sample.error());
    ASSERT_TRUE(sample->has_value());
    EXPECT_NEAR((*sample)->yaw_degrees, c.yaw, 1e-4);
    ASSERT_TRUE((*sample)->support);
    // Staging added 6 to the block's top, so taking it off again must give the top the sample
    // finds: 16 - 6 = 10.
    EXPECT_EQ((*sample)->support->top, static_cast<float>(c.at[1]) - 6.0f);
    // The hull's lowest point is the ship's height plus the lower y bound, so for a level ship the
    // block's height cancels out and 6 plus that bound remains on both routes.
    EXPECT_NEAR((*sample)->support->clearance, 6.0 + default_ship().manifest().bounds.minimum.y, 1e-4);
  }
}

// Route 0's point has z 600 and route 1's has x 930 and z 330, all far outside the ledge arena, so
// the search for a support finds nothing and staging stops before it touches the ship.
TEST_F(SurfaceRoutes, WithoutASupportOrAWorldNothingMoves) {
  // The ledge fixture is 320 x 56 metres: neither route's point lies on it.
  start(generated_arena("ledge"), 1);
  // A copy, not a reference, so that it keeps the pose from before the two attempts.
  const PhysicsTransform before = ship(0).transform;
  for (const auto route : {ShipSurfaceAttitudeRoute::TowardPositiveX, ShipSurfaceAttitudeRoute::TowardNegativeX}) {
    const auto staged = runtime().stage_ship_surface_attitude_acceptance(physics(), 0, route);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), Error::of(Kind::InvalidAcceptancePosition));
  }
  EXPECT_EQ(ship(0).transform.position, before.position);

  // A ship out of play is refused by the relocation it stages through.
  start(routes(), 1);
  // The point has a support in this arena, so what is refused here is the ship itself, with a
  // different kind of error from the one above.
  ship(0).armor = 0.0f;
  const auto destroyed =
      runtime().stage_ship_surface_attitude_acceptance(physics(), 0, ShipSurfaceAttitudeRoute::TowardPositiveX);
  ASSERT_FALSE(destroyed);
  EXPECT_EQ(destroyed.error(), Error::of(Kind::MissingPlayer));

  // After this the ship can no longer be reached through the fixture, so it comes last. Staging
  // and stopping need a ship and report an error, while sampling succeeds with an empty result:
  // having nothing to read is an answer there.
  ASSERT_TRUE(runtime().retire_physical_ship_world());
  const auto staged =
      runtime().stage_ship_surface_attitude_acceptance(physics(), 0, ShipSurfaceAttitudeRoute::TowardPositiveX);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), Error::of(Kind::MissingPlayer));
  EXPECT_EQ(runtime().stop_ship_surface_attitude_acceptance(physics(), 0).error(), Error::of(Kind::MissingPlayer));
  const auto sample = runtime().ship_surface_attitude_acceptance_sample(0);
  ASSERT_TRUE(sample);
  EXPECT_FALSE(sample->has_value());
}

// Stopping holds the ship where it stands: both bodies at its pose at rest,
// its velocities cleared; a refused body leaves the record as it was and
// the hull body where the record says.
TEST_F(SurfaceHost, StopHoldsTheShipAtRestOrRollsTheHullBack) {
  const PhysicsTransform moving{{50.0f, 8.0f, 60.0f}, kIdentity, {4.0f, -2.0f, 9.0f}};
  // Writes the same motion to the ship's record and to its physics bodies. If they differed at the
  // start, a later check could not tell a rollback from a mismatch that was there before.
  const auto dirty = [&](PhysicalPlayerShip& s) {
    s.transform = moving;
    s.flight.local_forward_velocity = 30.0f;
    s.flight.local_lateral_velocity = -5.0f;
    s.flight.yaw_velocity_degrees_per_second = 40.0f;
    s.surface_attitude.pitch_radians = 0.1f;
    s.surface_attitude.pitch_velocity_radians_per_second = 0.5f;
    s.surface_attitude.roll_velocity_radians_per_second = -0.5f;
    ASSERT_TRUE(s.set_native_transform(physics(), moving));
  };

  start(routes(), 1);
  dirty(ship(0));
  ASSERT_TRUE(runtime().stop_ship_surface_attitude_acceptance(physics(), 0));
  // Refers to the ship of the current match, so it must not be used after the loop below starts
  // another one.
  const PhysicalPlayerShip& s = ship(0);
  EXPECT_EQ(s.transform.position, moving.position);
  EXPECT_EQ(s.transform.linear_velocity, PhysicsVector3{});
  EXPECT_EQ(s.flight.local_forward_velocity, 0.0f);
  EXPECT_EQ(s.flight.local_lateral_velocity, 0.0f);
  EXPECT_EQ(s.flight.yaw_velocity_degrees_per_second, 0.0f);
  EXPECT_EQ(s.surface_attitude.pitch_velocity_radians_per_second, 0.0f);
  EXPECT_EQ(s.surface_attitude.roll_velocity_radians_per_second, 0.0f);
  EXPECT_EQ(s.surface_attitude.pitch_radians, 0.1f);  // the attitude itself stays
  // Asks the host and not the record, since stopping has to reach the shield body as well as the
  // hull.
  for (const auto body : {s.hull_body_id, s.shield_body_id}) {
    const auto held = host_.transform(body);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->position, moving.position);
    EXPECT_EQ(held->linear_velocity, PhysicsVector3{});
  }

  for (const std::size_t refused : {1u, 2u}) {  // the hull body's call, then the shield body's
    SCOPED_TRACE(refused);
    start(routes(), 1);
    dirty(ship(0));
    // The number names a call counted from the host's beginning, and dirty makes such calls too,
    // so the count is read after it. With 5 calls so far, 1 refuses the sixth, for the hull, and 2
    // the seventh, for the shield.
    host_.refuse(PhysicsCallKind::SetTransform, host_.count(PhysicsCallKind::SetTransform) + refused);
    const auto stopped = runtime().stop_ship_surface_attitude_acceptance(physics(), 0);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), Error::of(qorv_host_api::HostPhysicsError::HostFailure));
    // The record still has its old speed, which means it is changed after both bodies have
    // accepted the new pose.
    EXPECT_EQ(ship(0).transform.linear_velocity, moving.linear_velocity);
    EXPECT_EQ(ship(0).flight.local_forward_velocity, 30.0f);
    EXPECT_EQ(ship(0).surface_attitude.pitch_velocity_radians_per_second, 0.5f);
    // With the first call refused the hull was not changed at all. With the second refused it had
    // already been put to rest and has to be given its old motion back, or body and record would
    // disagree.
    EXPECT_EQ(host_.transform(ship(0).hull_body_id)->linear_velocity, moving.linear_velocity);
  }
}

// Tilt is the angle between the ship's up axis and the surface below it, so it can come from
// either: a roll of 10 degrees on the flat deck gives 10, and a level ship over the ramp gives
// atan(10 / 40) = 14.036 degrees. Turning about the vertical leaves it at 0.
TEST_F(SurfaceRoutes, TheSampleReadsTiltAndClearanceOverTheSupportUnderTheHull) {
  start(routes(), 1);
  const auto& bounds = default_ship().manifest().bounds;
  const struct {
    const char* name;
    PhysicsVector3 at;
    PhysicsOrientation orientation;
    // The last row stands over the same spot of the deck as the first, but at 1.5 and not 5. The
    // deck's top at 0 is then above the height the search starts from, so no support is reported.
    std::optional<const char*> box;  // none: no support under the hull
    double tilt;
    std::optional<double> clearance;  // besides hull bottom - top
  } cases[] = {
      {"level on the deck", {60.0f, 5.0f, 60.0f}, kIdentity, "deck-slab", 0.0, 5.0 + bounds.minimum.y},
      {"turned on the deck", {60.0f, 5.0f, 60.0f}, turned(90.0f, 0, 1, 0), "deck-slab", 0.0, 5.0 + bounds.minimum.y},
      {"rolled 10 degrees", {60.0f, 5.0f, 60.0f}, turned(10.0f, 0, 0, 1), "deck-slab", 10.0, std::nullopt},
      {"level over the ramp", {200.0f, 16.0f, 200.0f}, kIdentity, "slope-ramp", 14.036243, std::nullopt},
      {"ceiling below the deck", {60.0f, 1.5f, 60.0f}, kIdentity, std::nullopt, 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(runtime().relocate_acceptance_ship_with_pose(physics(), 0, c.at, 0.0f, c.orientation));
    // Set after the relocation so that it cannot overwrite them. The value has nothing to do with
    // the orientation: the sample must copy the attitude from the record, while the tilt follows
    // the pose and stays 0 for the level rows.
    ship(0).surface_attitude.roll_radians = 0.25f;
    ship(0).hover.surface_airborne = true;
    const auto sample = runtime().ship_surface_attitude_acceptance_sample(0);
    ASSERT_TRUE(sample) << text(sample.error());
    ASSERT_TRUE(sample->has_value());
    const ShipSurfaceAttitudeSample& s = **sample;
    EXPECT_EQ(s.position, (std::array<float, 3>{c.at.x, c.at.y, c.at.z}));
    EXPECT_EQ(s.attitude.roll_radians, 0.25f);
    EXPECT_TRUE(s.surface_airborne);
    if (!c.box) {
      EXPECT_FALSE(s.support);
      continue;
    }
    ASSERT_TRUE(s.support);
    EXPECT_EQ(s.support->box_id, *c.box);
    EXPECT_EQ(s.support->box_kind, std::string(*c.box) == "slope-ramp" ? qorv_arena_data::ArenaCollisionKind::Ramp
                                                                        : qorv_arena_data::ArenaCollisionKind::Box);
    EXPECT_NEAR(s.support->tilt_degrees, c.tilt, 1e-3);
    // The gap is measured from the lowest corner of the turned hull, not from the ship's position.
    // This holds for the rolled ship and the ramp too, where the table gives no number of its own.
    const double bottom = ship_surface_attitude_acceptance::world_hull_bottom(c.orientation, bounds, c.at.y);
    EXPECT_NEAR(s.support->clearance, bottom - s.support->top, 1e-5);
    if (c.clearance) {
      EXPECT_NEAR(s.support->clearance, *c.clearance, 1e-4);
    }
  }

  // No sample of a ship out of play.
  ship(0).active = false;
  // A ship out of play is treated like a missing one: the call succeeds and the sample is empty.
  const auto inactive = runtime().ship_surface_attitude_acceptance_sample(0);
  ASSERT_TRUE(inactive);
  EXPECT_FALSE(inactive->has_value());
}

// --- Hull geometry -------------------------------------------------------------

// A hull of bounds x -3..4, y -1..2, z -5..6 at height 10: its lowest point
// under each turn is read off the axis that turns downward.
TEST(HullGeometry, TheHullBottomIsTheLowestCornerOfTheTurnedBounds) {
  // The six bounds differ in size, so mixing up an axis or taking the minimum for the maximum
  // changes the result. Rolled +90 the lowest point is x = -3, giving 10 - 3 = 7; rolled -90 it is
  // x = 4, giving 6; pitched +90 it is z = 6, giving 4; upside down it is y = 2, giving 8.
  const vevo_daza_dove::ShipBounds bounds{{-3.0, -1.0, -5.0}, {4.0, 2.0, 6.0}};
  const struct {
    const char* name;
    PhysicsOrientation orientation;
    double bottom;
  } cases[] = {
      {"level", kIdentity, 9.0},
      {"yawed 90", turned(90.0f, 0, 1, 0), 9.0},
      {"rolled +90: local x points up", turned(90.0f, 0, 0, 1), 7.0},
      {"rolled -90: local x points down", turned(-90.0f, 0, 0, 1), 6.0},
      {"pitched +90: local z points down", turned(90.0f, 1, 0, 0), 4.0},
      {"upside down", turned(180.0f, 0, 0, 1), 8.0},
      {"rolled 45: the corner (-3, -1) lowest", turned(45.0f, 0, 0, 1), 10.0 - 4.0 * std::sqrt(0.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bounds are relative to the ship, and the last argument is its height in the world, from
    // which the lowest corner is measured.
    EXPECT_NEAR(ship_surface_attitude_acceptance::world_hull_bottom(c.orientation, bounds, 10.0f), c.bottom, 1e-5);
  }
}

// Each local axis is reduced to its horizontal direction and then counts with its full half
// extent. Rolled by 60 degrees, x is only half as long seen from above but still counts 3, not
// 1.5. Pitched by 90 degrees, z has no horizontal direction left and counts as if not turned, so 7
// remains and the footprint does not shrink to nothing.
TEST(HullGeometry, TheFootprintWidensWithTheTurnAndIgnoresAnUpendedAxis) {
  const float hx = 3.0f;
  const float hz = 7.0f;
  // At 45 degrees both axes add to both sides: 3 * 0.7071 + 7 * 0.7071 = 7.071. The parts are
  // added by size without their sign, or a yaw of -45 would make them cancel.
  const double diagonal = (hx + hz) * std::sqrt(0.5);
  const struct {
    const char* name;
    PhysicsOrientation orientation;
    std::array<double, 2> half;
  } cases[] = {
      {"level", kIdentity, {3.0, 7.0}},
      {"yawed 90", turned(90.0f, 0, 1, 0), {7.0, 3.0}},
      {"yawed -45", turned(-45.0f, 0, 1, 0), {diagonal, diagonal}},
      {"rolled 60: x keeps its direction", turned(60.0f, 0, 0, 1), {3.0, 7.0}},
      {"pitched 90: z upended counts unturned", turned(90.0f, 1, 0, 0), {3.0, 7.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto half = ship_surface_attitude_acceptance::turned_footprint_half_extents(c.orientation, hx, hz);
    EXPECT_NEAR(half[0], c.half[0], 1e-5);
    EXPECT_NEAR(half[1], c.half[1], 1e-5);
  }
}

}  // namespace
}  // namespace visual_staging_test
}  // namespace qorv_runtime
