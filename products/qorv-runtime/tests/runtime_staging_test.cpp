// The runtime's combat-feel and wall-impact stagings on the default arena:
// the pair staged on its open centre and held through real ticks, the
// vitality rebased, the ship put in front of the south wall; and what each
// refuses, with a host that rejects a body, without touching a ship record
// and with every body moved before set back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace runtime_staging_test {
namespace {

namespace staging = physical_ship_world::staging;
namespace body_plan = physical_ship_world::body_plan;
using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;

// Stages ships for acceptance runs through the runtime and checks the ship records against the
// bodies on the host. A test starts a match on its own host, with ships already dirtied by flight,
// so that a staging has something to reset. It then stages a pair, rebases one ship's vitality or
// places a ship before a wall. The real host is used to let the staged pair run through ticks; the
// fake one counts body moves and refuses a chosen one. For refusals, records are saved just before
// the call and compared after it.
constexpr const char* kMissing = "physical ship player is missing";
constexpr const char* kPair = "guided acceptance requires two active opposing ships";
constexpr const char* kInvalid = "acceptance relocation position is invalid";

std::string text(const PhysicalShipWorldUpdateError& error) { return message(error); }

// Body ids follow the slot: each ship has one hull body and one shield body, at the same offset
// from the first of their kind.
std::uint32_t hull(std::size_t slot) { return body_plan::kFirstHullBody + static_cast<std::uint32_t>(slot); }
std::uint32_t shield(std::size_t slot) { return body_plan::kFirstShieldBody + static_cast<std::uint32_t>(slot); }

// A match on the default arena, its ships in play (as after materialisation)
// and dirtied by flight, on the test's host.
template <typename Host>
class StagedMatch : public ::testing::Test {
 protected:
  // Puts the ships into the state that the stagings have to clean up: moving, boosting, pitched,
  // with a delivered lift and a pending transform change. Without it, the checks for zero and
  // false after a staging could pass on a fresh record. Slots without a ship are skipped.
  void start(std::uint8_t players_per_team) {
    auto started =
        RuntimeMatch::start(rift_crucible(), default_ship(), physics(), {.players_per_team = players_per_team});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    for (auto& slot : driver_->physical().ships) {
      if (!slot) continue;
      slot->active = true;
      slot->materialization_elapsed_ticks = 300;
      slot->flight.local_forward_velocity = 25.0f;
      slot->flight.boost_active = true;
      slot->surface_attitude.pitch_radians = 0.2f;
      slot->manual_lift_delivered = true;
      slot->transform_changed = true;
    }
  }
  qorv_host_api::PhysicsWorld& physics() { return host_.physics(); }
  QorvRuntime& runtime() { return driver_->runtime(); }
  PhysicalPlayerShip& ship(std::size_t slot) { return *driver_->physical().ships[slot]; }
  // Selects the wall with the world's own scratch storage; the last argument asks for the south
  // one. A failed selection is recorded as a test failure and an empty staging is returned,
  // because a fatal assertion cannot be used in a function that returns a value.
  staging::WallImpactStaging south_wall() {
    auto& world = driver_->physical();
    auto wall = staging::select_wall_impact_staging(runtime().arena()->data, world.scratch, true);
    EXPECT_TRUE(wall) << text(wall.error());
    return wall.value_or(staging::WallImpactStaging{});
  }

  // Declared before the driver, and so destroyed after it: the match runs on this host's physics
  // world and must not outlive it.
  Host host_;
  std::unique_ptr<RuntimeMatch> driver_;
};

using RealHostStaging = StagedMatch<HalvexHost>;
using FakeHostStaging = StagedMatch<FakePhysicsHost>;

// The ship record parts a refused staging must leave alone.
struct Record {
  PhysicsTransform transform;
  qorv_simulation::ShipFlightState flight;
  float shield = 0.0f;
  float armor = 0.0f;
  float pitch = 0.0f;
  bool changed = false;

  static Record of(const PhysicalPlayerShip& ship) {
    return {ship.transform,        ship.flight, ship.shield, ship.armor, ship.surface_attitude.pitch_radians,
            ship.transform_changed};
  }
  // Floats are compared exactly, since an untouched or restored record has to hold the same values
  // and not merely close ones. Whether the ship is active is not part of the record.
  bool operator==(const Record& o) const {
    return transform.position == o.transform.position && transform.orientation == o.transform.orientation &&
           transform.linear_velocity == o.transform.linear_velocity && flight == o.flight && shield == o.shield &&
           armor == o.armor && pitch == o.pitch && changed == o.changed;
  }
};

// The default arena's centre cell (24, 16) is open ground 6 high: the pair
// stands there, the second ship 30 along +z.
TEST_F(RealHostStaging, ThePairStandsOnTheOpenCentreAndHoldsThroughTicks) {
  start(1);
  // The two ships start with different shields, so the checks below can tell a staged value from a
  // kept one: the first goes from 100 to 50, the second stays at 20.
  ship(0).shield = 100.0f;
  ship(1).shield = 20.0f;
  ship(1).armor = 100.0f;
  const auto staged = runtime().stage_combat_feel_acceptance_pair(physics(), 0, 1, 50.0f, 100.0f);
  ASSERT_TRUE(staged) << text(staged.error());
  // The numbers fit cells of 24: 24.5 times 24 is 588 and 16.5 times 24 is 396, the middle of cell
  // (24, 16). The height is the ground's 6 plus 3.75 of hover.
  EXPECT_EQ(staged->first_position, (std::array<float, 3>{588.0f, 9.75f, 396.0f}));
  EXPECT_EQ(staged->second_position, (std::array<float, 3>{588.0f, 9.75f, 426.0f}));
  // Yaw 0 faces +z, as the wall test shows. The second ship at -180 therefore looks back at the
  // first, while the first at -90 stands side-on to it.
  EXPECT_FLOAT_EQ(staged->first_yaw_degrees, -90.0f);
  EXPECT_FLOAT_EQ(staged->second_yaw_degrees, -180.0f);

  struct Expected {
    std::size_t slot;
    std::array<float, 3> position;
    float yaw;
    float shield;
  };
  for (const Expected e :
       {Expected{0, staged->first_position, -90.0f, 50.0f}, Expected{1, staged->second_position, -180.0f, 20.0f}}) {
    const PhysicalPlayerShip& s = ship(e.slot);
    EXPECT_EQ(s.transform.position, (PhysicsVector3{e.position[0], e.position[1], e.position[2]})) << e.slot;
    EXPECT_EQ(s.transform.linear_velocity, PhysicsVector3{}) << e.slot;
    EXPECT_NEAR(s.flight.yaw_degrees, e.yaw, 1e-4f) << e.slot;
    EXPECT_EQ(s.flight.local_forward_velocity, 0.0f) << e.slot;
    EXPECT_FALSE(s.flight.boost_active) << e.slot;
    EXPECT_EQ(s.surface_attitude.pitch_radians, 0.0f) << e.slot;
    EXPECT_FALSE(s.manual_lift_delivered) << e.slot;
    // The staging moves the bodies itself, so it also clears the flag that flight had left set.
    EXPECT_FALSE(s.transform_changed) << e.slot;
    // Only the first ship's vitality is staged.
    EXPECT_EQ(s.shield, e.shield) << e.slot;
    EXPECT_EQ(s.armor, 100.0f) << e.slot;
  }

  // Real ticks: the two ships settle on their hover and stay apart, unhurt
  // (the shield recharges).
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(driver_->tick());
  // Only x and z are compared, because the height may still change while a ship settles.
  for (const auto& [slot, x, z] : {std::tuple{0, 588.0f, 396.0f}, std::tuple{1, 588.0f, 426.0f}}) {
    EXPECT_NEAR(ship(slot).transform.position.x, x, 0.01f) << slot;
    EXPECT_NEAR(ship(slot).transform.position.z, z, 0.01f) << slot;
  }
  // A lower bound, since the recharge may have added to the staged 50 by now.
  EXPECT_GE(ship(0).shield, 50.0f);
  EXPECT_EQ(ship(0).armor, 100.0f);
  EXPECT_EQ(ship(1).armor, 100.0f);
}

TEST_F(FakeHostStaging, ThePairMovesBothShipsBodies) {
  start(1);
  // The slots are given in reverse, so that position and vitality are seen to follow the order of
  // the arguments and not the slot numbers. A shield of zero is accepted.
  const auto staged = runtime().stage_combat_feel_acceptance_pair(physics(), 1, 0, 0.0f, 40.0f);
  ASSERT_TRUE(staged) << text(staged.error());
  for (const std::size_t slot : {0u, 1u}) {
    const auto& pose = ship(slot).transform;
    // Hull and shield have to share the ship's pose; moving only one would pull the two bodies
    // apart.
    for (const std::uint32_t body : {hull(slot), shield(slot)}) {
      ASSERT_TRUE(host_.transform(body)) << body;
      EXPECT_EQ(host_.transform(body)->position, pose.position) << body;
      EXPECT_EQ(host_.transform(body)->orientation, pose.orientation) << body;
    }
  }
  EXPECT_EQ(ship(1).transform.position.x, staged->first_position[0]);
  EXPECT_EQ(ship(1).shield, 0.0f);
  EXPECT_EQ(ship(1).armor, 40.0f);
  EXPECT_EQ(ship(0).shield, 100.0f);
}

TEST_F(FakeHostStaging, ARefusedPairTouchesNothing) {
  start(2);  // slots 0 and 1 team A, 2 and 3 team B
  // Each case breaks one condition. Slot 5 holds no ship and 24 lies past the roster, and both are
  // reported as a missing player; a ship that exists but may not be staged gives the pair error.
  struct Case {
    const char* name;
    std::uint8_t first, second;
    float shield, armor;
    std::size_t inactive, destroyed;  // slots changed before the call; 9 for none
    const char* error;
  };
  const Case cases[] = {
      {"same slot", 0, 0, 50.0f, 100.0f, 9, 9, kPair},
      {"same team", 0, 1, 50.0f, 100.0f, 9, 9, kPair},
      {"second out of play", 0, 2, 50.0f, 100.0f, 2, 9, kPair},
      {"first destroyed", 0, 2, 50.0f, 100.0f, 9, 0, kPair},
      {"vitality off the rule", 0, 2, 50.0f, 99.5f, 9, 9, kPair},
      {"empty slot", 0, 5, 50.0f, 100.0f, 9, 9, kMissing},
      {"slot past the roster", 24, 2, 50.0f, 100.0f, 9, 9, kMissing},
  };
  for (const Case& c : cases) {
    // Writes both fields for all four ships, which also undoes what the case before had changed.
    // With 9 no slot matches, so every ship stays in play with full armor.
    for (std::size_t s = 0; s < 4; ++s) {
      ship(s).active = s != c.inactive;
      ship(s).armor = s == c.destroyed ? 0.0f : 100.0f;
    }
    std::vector<Record> before;
    // Saved after the case's own changes, so that only the staging call can make a difference.
    for (std::size_t s = 0; s < 4; ++s) before.push_back(Record::of(ship(s)));
    const std::size_t moves = host_.count(PhysicsCallKind::SetTransform);
    const auto staged = runtime().stage_combat_feel_acceptance_pair(physics(), c.first, c.second, c.shield, c.armor);
    ASSERT_FALSE(staged) << c.name;
    EXPECT_EQ(text(staged.error()), c.error) << c.name;
    // An unchanged count means the refusal came before the first body move, not after a move that
    // was set back.
    EXPECT_EQ(host_.count(PhysicsCallKind::SetTransform), moves) << c.name;
    for (std::size_t s = 0; s < 4; ++s) EXPECT_TRUE(Record::of(ship(s)) == before[s]) << c.name << " slot " << s;
  }
}

TEST(RuntimeStaging, NothingIsStagedWithoutAPhysicalWorld) {
  // This runtime has a match but no physical world was started on it, so there is no ship to find
  // in slot 0.
  auto runtime = start_runtime(rift_crucible(), default_ship(), {.players_per_team = 1});
  ASSERT_TRUE(runtime) << runtime.error();
  FakePhysicsHost host;
  const auto pair = (*runtime)->stage_combat_feel_acceptance_pair(host, 0, 1, 50.0f, 100.0f);
  ASSERT_FALSE(pair);
  EXPECT_EQ(text(pair.error()), kMissing);
  const auto rebased = (*runtime)->rebase_combat_feel_acceptance_vitality(0, 50.0f, 100.0f);
  ASSERT_FALSE(rebased);
  EXPECT_EQ(text(rebased.error()), kMissing);
  // An empty staging is enough here, because the call already fails on the missing ship.
  const auto placed =
      (*runtime)->place_wall_impact_acceptance_ship(host, 0, staging::WallImpactStaging{}, 20.0f, 12.0f);
  ASSERT_FALSE(placed);
  EXPECT_EQ(text(placed.error()), kMissing);
  EXPECT_TRUE(host.calls().empty());
}

// Whichever of the four body moves the host refuses, every body is back at
// its ship's pose and neither record changed.
TEST_F(FakeHostStaging, AHostRefusalLeavesBothShipsWhereTheyWere) {
  start(1);
  // Two ships with a hull and a shield each make four moves. If the fourth is refused, three
  // bodies have already moved and have to be set back. A refused round changes nothing, so the
  // next one can start from the same match.
  for (std::size_t refused = 1; refused <= 4; ++refused) {
    const Record first = Record::of(ship(0));
    const Record second = Record::of(ship(1));
    // The refused call is numbered from the host's first move, so the moves made so far are added.
    // The count is read again each round because it grows with the rounds before.
    host_.refuse(PhysicsCallKind::SetTransform, host_.count(PhysicsCallKind::SetTransform) + refused);
    const auto staged = runtime().stage_combat_feel_acceptance_pair(physics(), 0, 1, 50.0f, 100.0f);
    ASSERT_FALSE(staged) << refused;
    EXPECT_EQ(text(staged.error()), "native physics host operation failed") << refused;
    EXPECT_TRUE(Record::of(ship(0)) == first) << refused;
    EXPECT_TRUE(Record::of(ship(1)) == second) << refused;
    for (const std::size_t slot : {0u, 1u}) {
      for (const std::uint32_t body : {hull(slot), shield(slot)}) {
        ASSERT_TRUE(host_.transform(body));
        EXPECT_EQ(host_.transform(body)->position, ship(slot).transform.position) << refused << " body " << body;
      }
    }
  }
}

TEST_F(FakeHostStaging, RebasingSetsTheVitalityOfAShipInPlayOnly) {
  start(1);
  const Record before = Record::of(ship(0));
  ASSERT_TRUE(runtime().rebase_combat_feel_acceptance_vitality(0, 0.0f, 40.0f));
  // A copy with only shield and armor replaced: the pose, the flight and the pending transform
  // change all have to survive a rebase.
  Record expected = before;
  expected.shield = 0.0f;
  expected.armor = 40.0f;
  EXPECT_TRUE(Record::of(ship(0)) == expected);

  struct Case {
    const char* name;
    std::uint8_t slot;
    float shield, armor;
    bool active;
    float armor_before;
    const char* error;
  };
  // The second case breaks two rules at once, with a shield of 101 on an empty slot, and gets the
  // pair error: the vitality is checked before the slot is looked up. A valid vitality on the same
  // slot gives the missing error.
  for (const Case& c : {Case{"empty slot", 5, 50.0f, 100.0f, true, 100.0f, kMissing},
                        Case{"off the rule before the slot", 5, 101.0f, 100.0f, true, 100.0f, kPair},
                        Case{"out of play", 1, 50.0f, 100.0f, false, 100.0f, kPair},
                        Case{"destroyed", 1, 50.0f, 100.0f, true, 0.0f, kPair},
                        Case{"off the rule", 1, 50.0f, 99.5f, true, 100.0f, kPair}}) {
    ship(1).active = c.active;
    ship(1).armor = c.armor_before;
    // A value that none of the cases passes in, so any write to the shield would show.
    ship(1).shield = 7.0f;
    const auto rebased = runtime().rebase_combat_feel_acceptance_vitality(c.slot, c.shield, c.armor);
    ASSERT_FALSE(rebased) << c.name;
    EXPECT_EQ(text(rebased.error()), c.error) << c.name;
    EXPECT_EQ(ship(1).shield, 7.0f) << c.name;
    EXPECT_EQ(ship(1).armor, c.armor_before) << c.name;
  }
}

// The south-wall run of the default arena: 20 in front of the wall face,
// 3.75 over the deck, moving 12 into the wall with its flight agreeing.
TEST_F(FakeHostStaging, TheWallShipStartsItsRunInFrontOfTheSouthWall) {
  start(1);
  const staging::WallImpactStaging wall = south_wall();
  // Makes sure that the selection really picked a south boundary wall before its numbers are used.
  EXPECT_EQ(runtime().arena()->data.collision_boxes[wall.box_index].id, "gen-boundary-south-0/body");
  ASSERT_TRUE(runtime().place_wall_impact_acceptance_ship(physics(), 0, wall, 20.0f, 12.0f));
  const PhysicalPlayerShip& s = ship(0);
  // The second anchor value is the wall's z. Taking 20 from it puts the ship on the lower side, so
  // the velocity along +z carries it towards the wall.
  EXPECT_EQ(s.transform.position, (PhysicsVector3{147.08284f, wall.top + 3.75f, wall.anchor[1] - 20.0f}));
  EXPECT_EQ(s.transform.linear_velocity, (PhysicsVector3{0.0f, 0.0f, 12.0f}));
  // Yaw 0 faces +z, so a forward speed of 12 and a velocity of 12 along z describe the same
  // motion.
  EXPECT_EQ(s.flight.local_forward_velocity, 12.0f);
  EXPECT_EQ(s.flight.yaw_degrees, 0.0f);
  EXPECT_FALSE(s.flight.boost_active);
  EXPECT_EQ(s.surface_attitude.pitch_radians, 0.0f);
  EXPECT_FALSE(s.manual_lift_delivered);
  EXPECT_FALSE(s.transform_changed);
  // The bodies have to carry the velocity too, not only the position, or the host would start the
  // run with a ship at rest.
  for (const std::uint32_t body : {hull(0), shield(0)}) {
    ASSERT_TRUE(host_.transform(body));
    EXPECT_EQ(host_.transform(body)->position, s.transform.position);
    EXPECT_EQ(host_.transform(body)->linear_velocity, s.transform.linear_velocity);
  }
}

TEST_F(FakeHostStaging, ARefusedWallPlacementTouchesNothing) {
  start(1);
  const staging::WallImpactStaging wall = south_wall();
  struct Case {
    const char* name;
    std::uint8_t slot;
    float speed;
    bool active;
    float armor;
    // Counted from the placement's own first move: 1 is the hull, 2 the shield.
    std::size_t refused_move;  // 0 for none
    const char* error;
  };
  // A ship that is out of play or destroyed counts as missing here, where the pair staging gives
  // its own error for it. When the shield is refused, the hull has already moved and has to come
  // back.
  for (const Case& c :
       {Case{"out of play", 0, 12.0f, false, 100.0f, 0, kMissing}, Case{"destroyed", 0, 12.0f, true, 0.0f, 0, kMissing},
        Case{"empty slot", 5, 12.0f, true, 100.0f, 0, kMissing},
        Case{"negative speed", 0, -12.0f, true, 100.0f, 0, kInvalid},
        Case{"hull refused", 0, 12.0f, true, 100.0f, 1, "native physics host operation failed"},
        Case{"shield refused", 0, 12.0f, true, 100.0f, 2, "native physics host operation failed"}}) {
    ship(0).active = c.active;
    ship(0).armor = c.armor;
    const Record before = Record::of(ship(0));
    const std::size_t moves = host_.count(PhysicsCallKind::SetTransform);
    // The host numbers its calls from the start, so the moves already made are added.
    if (c.refused_move != 0) host_.refuse(PhysicsCallKind::SetTransform, moves + c.refused_move);
    const auto placed = runtime().place_wall_impact_acceptance_ship(physics(), c.slot, wall, 20.0f, c.speed);
    ASSERT_FALSE(placed) << c.name;
    EXPECT_EQ(text(placed.error()), c.error) << c.name;
    EXPECT_TRUE(Record::of(ship(0)) == before) << c.name;
    // Both bodies are checked against the saved pose, which covers the case where only the hull
    // had moved.
    EXPECT_EQ(host_.transform(hull(0))->position, before.transform.position) << c.name;
    EXPECT_EQ(host_.transform(shield(0))->position, before.transform.position) << c.name;
  }
}

}  // namespace
}  // namespace runtime_staging_test
}  // namespace qorv_runtime
