// The power-grid live-combat staging of the runtime: the plan over small
// grids put in the runtime's place, staging positions, actions in a ship's
// name and strategic ticks on the real arena's match, and the forced plasma
// shot and the destruction of a ship on the runtime's own worlds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_runtime/live_combat_acceptance.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_runtime::testing {
namespace {

namespace sim = qorv_simulation;
using Kind = PowerGridLiveCombatError::Kind;
using sim::PowerGridSocketKind;
using sim::PowerGridTopologySpec;

// Three ships a team: slots 0..2 team A, 3..5 team B, every ship in play.
class LiveCombat : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use driver_ without a
  // null check. Two teams of three give the six slots that the loop puts in play.
  void SetUp() override {
    MatchSetup setup;
    setup.players_per_team = 3;
    auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host_, setup);
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    for (std::size_t slot = 0; slot < 6; ++slot) set_active(slot, true);
  }

  QorvRuntime& runtime() { return driver_->runtime(); }
  sim::PowerGridMatch& match() { return driver_->match(); }
  // Dereferences the slot's entry unchecked, so the slot must hold a ship: 0..5 with three a team.
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t slot) { return *driver_->physical().ships[slot]; }
  // Changes only the physical ship's flag. The fleet keeps an active flag of its own, which this
  // leaves alone.
  void set_active(std::size_t slot, bool active) { ship(slot).active = active; }

  // Puts a match on `grid` in the runtime's place (the fleet stays empty:
  // only the plan and the staging positions read it).
  void use_grid(PowerGridTopologySpec grid, const sim::MatchRules& rules = sim::kDefaultMatchRules,
                sim::SideAssignment side = sim::SideAssignment::Normal) {
    // Validation consumes the grid and depends on the rules, so the same rules must go to validate
    // and to create. The function returns void because ASSERT_TRUE can only leave a void function.
    auto topology = std::move(grid).validate(rules);
    ASSERT_TRUE(topology) << sim::message(topology.error());
    auto created = sim::PowerGridMatch::create(std::move(*topology), rules, side, 24);
    ASSERT_TRUE(created) << sim::message(created.error());
    RuntimeAccess::match(runtime()) = std::move(*created);
  }

  // Asks for the staging position of one socket of the caller's making. It takes the place of
  // socket 6 in a fresh pad grid, so the other eight sockets and the edges stay as they are and
  // only the socket and the reach vary.
  std::expected<std::array<std::int32_t, 2>, PowerGridLiveCombatError> staging(
      sim::PowerGridSocketSpec socket, std::int32_t reach) {
    auto grid = sim::test_support::pad_grid();
    grid.sockets[6] = socket;
    auto rules = sim::kDefaultMatchRules;
    // The rules hold the radius unsigned, so a negative reach arrives as a huge one: -1 becomes
    // 4294967295. The rows with a negative reach depend on this conversion.
    rules.socket_command_radius = static_cast<std::uint32_t>(reach);
    use_grid(std::move(grid), rules);
    return runtime().power_grid_live_combat_staging_position(6);
  }

  // Declared before driver_, and so destroyed after it: the host that the driver was started with
  // outlives the driver.
  FakePhysicsHost host_;
  std::unique_ptr<RuntimeMatch> driver_;
};

PowerGridLiveCombatError error(Kind kind) { return PowerGridLiveCombatError::of(kind); }

// The pad grid's side-B root 5 has the relays 6 (900, 0) and 7 (1000, 100)
// beside it; 6 leads on to relay 8 and through it to the utility socket 3.
TEST_F(LiveCombat, ThePlanTakesTheRootsRelaysAndTheSmallestNeighbourThatIsNoRootNorPlannedSocket) {
  // One change to the pad grid and the plan it must give. On success the list holds exactly three
  // numbers, the two planned sockets in order and then the approach socket, and the checks below
  // index it that way.
  struct Row {
    const char* name;
    void (*change)(PowerGridTopologySpec&);
    sim::SideAssignment side;
    std::expected<std::vector<std::uint16_t>, Kind> sockets_then_approach;  // sockets..., approach
    std::uint16_t root;
  };
  const std::vector<Row> rows = {
      {"pad grid", [](PowerGridTopologySpec&) {}, sim::SideAssignment::Normal, std::vector<std::uint16_t>{6, 7, 8}, 5},
      {"a power core wins over a relay; the other root and a planned socket never count",
       [](PowerGridTopologySpec& g) {
         // Socket 6 now touches 0, 3, 5, 7 and 8. Roots 0 and 5 and the planned socket 7 drop out,
         // which leaves 3 and 8, and 3 is expected.
         g.edges.push_back({6, 0});
         g.edges.push_back({3, 6});
         g.edges.push_back({7, 6});
       },
       sim::SideAssignment::Normal, std::vector<std::uint16_t>{6, 7, 3}, 5},
      {"a third relay beside the root is left for later",
       [](PowerGridTopologySpec& g) {
         // The pad grid ends at socket 8, so the new relay gets index 9 and the edge has to be
         // added with that number. Root 5 then has three relays beside it, yet only 6 and 7 are
         // planned.
         g.sockets.push_back({.position = {1100, 0}, .kind = PowerGridSocketKind::Relay});
         g.edges.push_back({5, 9});
       },
       sim::SideAssignment::Normal, std::vector<std::uint16_t>{6, 7, 8}, 5},
      {"the first socket leads nowhere else",
       [](PowerGridTopologySpec& g) {
         // With these edges 7 takes over the link to 8, and the swap moves its position along with
         // it. Socket 6 keeps root 5 as its only neighbour, so no candidate for the approach is
         // left.
         std::swap(g.sockets[6], g.sockets[7]);
         g.edges = {{0, 1}, {0, 2}, {1, 3}, {3, 4}, {4, 8}, {8, 7}, {5, 7}, {5, 6}};
       },
       sim::SideAssignment::Normal, std::unexpected(Kind::NoApproachSocket), 5},
      {"swapped sides: team B holds the side-A hangar", [](PowerGridTopologySpec&) {},
       sim::SideAssignment::Swapped, std::vector<std::uint16_t>{1, 2, 3}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own grid, because the change edits it in place and use_grid moves it
    // away.
    auto grid = sim::test_support::pad_grid();
    row.change(grid);
    use_grid(std::move(grid), sim::kDefaultMatchRules, row.side);
    const auto plan = runtime().power_grid_live_combat_plan();
    // A refused plan has no value to look into, so the error is compared whole and the field
    // checks are skipped.
    if (!row.sockets_then_approach) {
      EXPECT_EQ(plan, std::unexpected(error(row.sockets_then_approach.error())));
      continue;
    }
    ASSERT_TRUE(plan);
    const auto& expected = *row.sockets_then_approach;
    EXPECT_EQ(plan->sockets, (std::vector<std::uint16_t>{expected[0], expected[1]}));
    EXPECT_EQ(plan->first_socket, expected[0]);
    EXPECT_EQ(plan->approach_socket, expected[2]);
    EXPECT_EQ(plan->hangar_root, row.root);
    // The target hangar is an index that follows the side team B holds: root 5 goes with hangar 1,
    // and after the swap root 0 goes with hangar 0.
    EXPECT_EQ(plan->target_hangar, row.side == sim::SideAssignment::Swapped ? 0 : 1);
  }
}

TEST_F(LiveCombat, ThePlanNeedsMoreActiveTeamBShipsThanSocketsAndAnActiveAttacker) {
  use_grid(sim::test_support::pad_grid());
  auto plan = runtime().power_grid_live_combat_plan();
  ASSERT_TRUE(plan);
  // Every active team B ship is listed, not just one for each socket: three ships for two sockets.
  // The attacker is the lowest active slot of team A.
  EXPECT_EQ(plan->ships, (std::vector<std::uint8_t>{3, 4, 5}));
  EXPECT_EQ(plan->attacker, 0);

  // A destroyed attacker candidate gives way to the next active one.
  set_active(0, false);
  plan = runtime().power_grid_live_combat_plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->attacker, 1);

  // Two active team B ships are not more than the two sockets.
  set_active(4, false);
  // Only 3 and 5 are left, and two ships for two sockets fail because the count must be strictly
  // greater.
  EXPECT_EQ(runtime().power_grid_live_combat_plan(), std::unexpected(error(Kind::NotEnoughShips)));
  // Team B has to be complete again before the next step, or its refusal could come from the
  // missing defender instead of the missing attacker.
  set_active(4, true);

  // No active team A ship: no attacker.
  set_active(1, false);
  // Slot 0 is still out from the earlier step, so these two calls empty team A. The error kind is
  // the same as for too few defenders.
  set_active(2, false);
  EXPECT_EQ(runtime().power_grid_live_combat_plan(), std::unexpected(error(Kind::NotEnoughShips)));
}

TEST_F(LiveCombat, ThePlanRefusesWhatTheGridOrTheWorldsCannotGive) {
  auto rules = sim::kDefaultMatchRules;
  // With no defence branches there is no socket to plan, although the grid itself is still valid.
  rules.hangar_defence_branches = 0;
  use_grid(sim::test_support::pad_grid(), rules);
  EXPECT_EQ(runtime().power_grid_live_combat_plan(), std::unexpected(error(Kind::NotEnoughSockets)));

  // Default rules bring the sockets back, so the next refusal can only come from the dropped
  // player control.
  use_grid(sim::test_support::pad_grid());
  RuntimeAccess::drop_player_control(runtime());
  EXPECT_EQ(runtime().power_grid_live_combat_plan(), std::unexpected(error(Kind::ShipUnavailable)));

  // Nothing here restores the player control, so MatchMissing shows that the plan looks for the
  // match before it looks at the players.
  ASSERT_TRUE(runtime().retire_power_grid_match());
  EXPECT_EQ(runtime().power_grid_live_combat_plan(), std::unexpected(error(Kind::MatchMissing)));
}

TEST(LiveCombatPlan, WithoutAPhysicalWorldEveryShipIsOutOfPlay) {
  MatchSetup setup;
  setup.players_per_team = 3;
  // The match has its three ships a team, but activity is read from the physical ships. Without
  // that world none counts as active and the plan runs out of ships.
  auto runtime = start_runtime(rift_crucible(), default_ship(), setup);
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ((*runtime)->power_grid_live_combat_plan(), std::unexpected(PowerGridLiveCombatError::of(Kind::NotEnoughShips)));
}

TEST_F(LiveCombat, StagingStandsOneUnitInsideTheReachClearOfTheDeploymentBay) {
  using Box = sim::PowerGridDeploymentExclusion;
  // Socket positions are whole units, while the box is in thousandths of a unit relative to the
  // socket: first its centre offset in x and z, then its half extents. A half extent of 89000
  // therefore reaches 89 units to either side.
  const auto at = [](std::int32_t x, std::int32_t z, std::optional<Box> box = std::nullopt) {
    return sim::PowerGridSocketSpec{.deployment_exclusion = box, .position = {x, z}, .kind = PowerGridSocketKind::Relay};
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Row {
    const char* name;
    sim::PowerGridSocketSpec socket;
    std::int32_t reach;
    std::expected<std::array<std::int32_t, 2>, Kind> expected;
  };
  // The step is the reach minus one, but at least 1: reach 90 gives 89, and reaches 0, 1 and 2 all
  // give 1. Candidates are tried in the order -x, +x, -z, +z, and the box includes its edges. From
  // (100, -40) they are (11, -40), (189, -40), (100, -129) and (100, 49). In the last row
  // 2147483600 + 89 would pass the i32 limit of 2147483647, so x stops there.
  const std::vector<Row> rows = {
      {"no box: -x first", at(100, -40), 90, std::array{11, -40}},
      {"a box across x blocks both x candidates", at(100, -40, Box{0, 0, 89000, 1000}), 90, std::array{100, -129}},
      {"a box on the -x candidate's very edge blocks it", at(100, -40, Box{-89000, 0, 0, 0}), 90, std::array{189, -40}},
      {"one thousandth off the edge does not", at(100, -40, Box{-89001, 0, 0, 0}), 90, std::array{11, -40}},
      {"only +z is clear", at(0, 0, Box{0, -1000, 89000, 89000}), 90, std::array{0, 89}},
      {"every candidate blocked", at(0, 0, Box{0, 0, 89000, 89000}), 90, std::unexpected(Kind::NoValidPosition)},
      {"reach 0 still steps one unit", at(100, -40), 0, std::array{99, -40}},
      {"reach 1", at(100, -40), 1, std::array{99, -40}},
      {"reach 2", at(100, -40), 2, std::array{99, -40}},
      {"a negative reach, even without a box", at(100, -40), -1, std::unexpected(Kind::NoValidPosition)},
      {"the most negative reach", at(100, -40), std::numeric_limits<std::int32_t>::min(),
       std::unexpected(Kind::NoValidPosition)},
      {"+x saturates at the i32 limit", at(2147483600, 0, Box{-89000, 0, 0, 0}), 90, std::array{kMax, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto position = staging(row.socket, row.reach);
    if (row.expected) {
      EXPECT_EQ(position, *row.expected);
    } else {
      EXPECT_EQ(position, std::unexpected(error(row.expected.error())));
    }
  }
  // Reads the grid left by the last row. Its sockets are 0..8, so 9 is the first index that does
  // not exist.
  EXPECT_EQ(runtime().power_grid_live_combat_staging_position(9), std::unexpected(error(Kind::TargetMissing)));
  ASSERT_TRUE(runtime().retire_power_grid_match());
  EXPECT_EQ(runtime().power_grid_live_combat_staging_position(0), std::unexpected(error(Kind::MatchMissing)));
}

// The scripted fortification on the real arena: every planned ship stands
// on its socket's staging position, builds there, and the match alone
// advances until both relays stand.
TEST_F(LiveCombat, PlannedShipsBuildTheirRelaysFromTheirStagingPositions) {
  const auto plan = runtime().power_grid_live_combat_plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->sockets.size(), 2u);
  // More ships than sockets is what lets the loop index plan->ships with the socket's position in
  // the list.
  ASSERT_GT(plan->ships.size(), plan->sockets.size());
  // Kept to show later that the strategic ticks leave the runtime's own tick where it was.
  const auto physical_tick = runtime().tick();
  for (std::size_t i = 0; i < plan->sockets.size(); ++i) {
    const auto socket = plan->sockets[i];
    const auto position = runtime().power_grid_live_combat_staging_position(socket);
    ASSERT_TRUE(position);
    // Taken before the move so that the check can tell that one action uses exactly one sequence
    // number.
    const std::uint64_t before = match().last_sequence();
    PowerGridLiveCombatAction move{.kind = sim::MatchCommandKind::MoveShip, .position = {(*position)[0], (*position)[1]}};
    const auto moved = runtime().apply_power_grid_live_combat_action(plan->ships[i], move);
    ASSERT_TRUE(moved) << sim::message(std::get<sim::MatchCommandRejection>(moved.error().payload));
    EXPECT_TRUE(std::holds_alternative<sim::ShipMoved>(*moved));
    EXPECT_EQ(match().last_sequence(), before + 1);
    // The slot number is not the fleet's key: the fleet ship is looked up through the handle
    // stored in the physical ship.
    const auto fleet_ship = match().fleet().ship_by_handle(ship(plan->ships[i]).fleet_handle);
    EXPECT_EQ(fleet_ship->position, (sim::PlanarPosition{(*position)[0], (*position)[1]}));

    // Building must come after the move, since a ship still on its pad is refused as out of range.
    PowerGridLiveCombatAction build{.kind = sim::MatchCommandKind::BeginConstruction, .socket = socket};
    const auto built = runtime().apply_power_grid_live_combat_action(plan->ships[i], build);
    ASSERT_TRUE(built) << sim::message(std::get<sim::MatchCommandRejection>(built.error().payload));
  }
  const auto strategic_tick = match().tick();
  // Both constructions run side by side in these ticks, so 400 has to cover the slower one and not
  // the sum of the two.
  ASSERT_TRUE(runtime().advance_power_grid_live_combat_ticks(400));
  EXPECT_EQ(match().tick(), strategic_tick + 400);
  EXPECT_EQ(runtime().tick(), physical_tick);  // no fixed tick ran
  for (const auto socket : plan->sockets) {
    // Progress counts in thousandths, so 1000 is a finished relay.
    EXPECT_EQ(match().network().sockets()[socket].progress_permille, 1000) << socket;
    EXPECT_EQ(match().network().sockets()[socket].owner, sim::Team::B) << socket;
  }
}

TEST_F(LiveCombat, AnActionTheMatchRefusesComesBackWithItsRejectionAndSpendsItsSequence) {
  const auto plan = runtime().power_grid_live_combat_plan();
  ASSERT_TRUE(plan);
  // The ships wait on their pads, far from the relay sockets.
  const std::uint64_t before = match().last_sequence();
  const auto refused = runtime().apply_power_grid_live_combat_action(
      plan->ships[0], {.kind = sim::MatchCommandKind::BeginConstruction, .socket = plan->first_socket});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::CommandRejected);
  EXPECT_EQ(std::get<sim::MatchCommandRejection>(refused.error().payload).kind,
            sim::MatchCommandRejectionKind::OutOfRange);
  // The sequence number is spent although the match refused the command, so the next action must
  // carry a new one.
  EXPECT_EQ(match().last_sequence(), before + 1);
}

TEST_F(LiveCombat, AnActionNeedsARegisteredPlayerAndAMatch) {
  const PowerGridLiveCombatAction move{.kind = sim::MatchCommandKind::MoveShip, .position = {10, 10}};
  // Taken before the first refusal and compared after the third, so one check covers all three:
  // none of them may leave a trace in the match.
  const std::string digest = sim::test_support::state_digest(match());
  // Slot 6 is past the roster of three a team.
  EXPECT_EQ(runtime().apply_power_grid_live_combat_action(6, move), std::unexpected(error(Kind::ShipUnavailable)));
  // The slot still has its ship in both worlds, but without a binding nothing leads from the
  // player to it.
  RuntimeAccess::controls(runtime()).unbind_all();
  EXPECT_EQ(runtime().apply_power_grid_live_combat_action(3, move), std::unexpected(error(Kind::ShipUnavailable)));
  // Bound to a handle the fleet does not have.
  RuntimeAccess::controls(runtime()).bind(3, 200);
  EXPECT_EQ(runtime().apply_power_grid_live_combat_action(3, move), std::unexpected(error(Kind::ShipUnavailable)));
  EXPECT_EQ(sim::test_support::state_digest(match()), digest);
  // Goes further than unbinding: the runtime now has no player control at all, and the answer has
  // to be the same error and not a crash.
  RuntimeAccess::drop_player_control(runtime());
  EXPECT_EQ(runtime().apply_power_grid_live_combat_action(3, move), std::unexpected(error(Kind::ShipUnavailable)));
}

TEST(LiveCombatAction, TheMatchIsCheckedAfterThePlayer) {
  MatchSetup setup;
  setup.players_per_team = 1;
  auto runtime = start_runtime(rift_crucible(), default_ship(), setup);
  ASSERT_TRUE(runtime) << runtime.error();
  ASSERT_TRUE((*runtime)->retire_power_grid_match());
  // Retiring the match unbinds the players; slot 0 is bound again by hand.
  const PowerGridLiveCombatAction unbound{.kind = sim::MatchCommandKind::MoveShip};
  // Both the player's binding and the match are gone at this point. ShipUnavailable shows that the
  // player is looked up first, the reverse of the plan's order.
  EXPECT_EQ((*runtime)->apply_power_grid_live_combat_action(0, unbound),
            std::unexpected(PowerGridLiveCombatError::of(Kind::ShipUnavailable)));
  // With slot 0 bound to handle 0 the player lookup succeeds, which lets the missing match come to
  // light.
  RuntimeAccess::controls(**runtime).bind(0, 0);
  const PowerGridLiveCombatAction move{.kind = sim::MatchCommandKind::MoveShip};
  EXPECT_EQ((*runtime)->apply_power_grid_live_combat_action(0, move),
            std::unexpected(PowerGridLiveCombatError::of(Kind::MatchMissing)));
  EXPECT_EQ((*runtime)->advance_power_grid_live_combat_ticks(1),
            std::unexpected(PowerGridLiveCombatError::of(Kind::MatchMissing)));
}

TEST(LiveCombatCommand, TheSequenceFollowsTheLastOneAndWrapsToOneAtTwoToTheSixtyThirdMinusOne) {
  // The numeric fields all differ from one another, so a value copied into the wrong field of the
  // command would show below.
  const PowerGridLiveCombatAction action{.kind = sim::MatchCommandKind::BeginConstruction,
                                         .position = {4, 5},
                                         .amount = 6,
                                         .structure = sim::PowerGridStructureKind::PowerCore,
                                         .socket = 7,
                                         .damage = 8,
                                         .hangar = 1};
  // The next number stays within 1 to 2^63 - 1. A last number at or above that limit restarts at
  // 1, and 0 is never given out: the unsigned maximum plus one would be 0 by plain addition, yet 1
  // is expected.
  const struct {
    std::uint64_t last;
    std::uint64_t next;
  } rows[] = {{0, 1},
              {41, 42},
              {0x7FFFFFFFFFFFFFFEu, 0x7FFFFFFFFFFFFFFFu},
              {0x7FFFFFFFFFFFFFFFu, 1},
              {0x8000000000000000u, 1},
              {std::numeric_limits<std::uint64_t>::max(), 1}};
  for (const auto& row : rows) {
    const auto c = live_combat_acceptance::command(action, "pilot", sim::Team::B, row.last);
    EXPECT_EQ(c.sequence, row.next) << row.last;
  }
  const auto c = live_combat_acceptance::command(action, "pilot", sim::Team::B, 0);
  EXPECT_EQ(c.actor, "pilot");
  EXPECT_EQ(c.team, sim::Team::B);
  EXPECT_EQ(c.kind, action.kind);
  EXPECT_EQ(c.position, action.position);
  EXPECT_EQ(c.amount, 6u);
  EXPECT_EQ(c.structure, sim::PowerGridStructureKind::PowerCore);
  EXPECT_EQ(c.socket, 7);
  EXPECT_EQ(c.damage, 8u);
  EXPECT_EQ(c.hangar, 1);
}

// The scenario's last step: a planned ship destroyed outright leaves play
// with one ship-destroyed event, and the next plan goes without it.
TEST_F(LiveCombat, ADestroyedShipLeavesPlayOnceAndTheNextPlanWithoutIt) {
  // Shield and armour start above zero so that the zeros checked afterwards are the work of the
  // destruction.
  ship(4).shield = 40.0f;
  ship(4).armor = 60.0f;
  const std::uint64_t events = match().event_count();
  EXPECT_EQ(runtime().debug_destroy_physical_ship(4), true);
  EXPECT_FALSE(ship(4).active);
  EXPECT_EQ(ship(4).shield, 0.0f);
  EXPECT_EQ(ship(4).armor, 0.0f);
  EXPECT_TRUE(ship(4).transform_changed);
  // The destruction has to reach the fleet's copy of the ship as well, or the two worlds would
  // disagree on who is in play.
  EXPECT_FALSE(match().fleet().ship_by_handle(ship(4).fleet_handle)->active);
  ASSERT_EQ(match().event_count(), events + 1);
  EXPECT_EQ(sim::test_support::all_events(match()).back().kind, sim::MatchEventKind::ShipDestroyed);

  // Already out of play, or with no armour left: left alone, no event.
  EXPECT_EQ(runtime().debug_destroy_physical_ship(4), false);
  // A ship can be active and have no armour. Such a ship is not destroyed again: the call returns
  // false and its active flag stays set.
  ship(5).armor = 0.0f;
  EXPECT_EQ(runtime().debug_destroy_physical_ship(5), false);
  EXPECT_TRUE(ship(5).active);
  EXPECT_EQ(match().event_count(), events + 1);

  // Slots 3 and 5 are at most what is left of team B, and two ships are not enough for two
  // sockets.
  EXPECT_EQ(runtime().power_grid_live_combat_plan(), std::unexpected(error(Kind::NotEnoughShips)));
  ship(5).armor = 100.0f;
  // Only the physical flag comes back. Slot 4 still has zero armour and an inactive fleet ship,
  // yet the plan needs it as the third defender, so the plan goes by the physical active flag.
  set_active(4, true);
  ASSERT_TRUE(runtime().power_grid_live_combat_plan());
}

TEST(LiveCombatMuzzle, TheShotLeaves48UnitsAboveAndBeforeItsAimPointHeadingStraightAtIt) {
  // The heading's components are given as bit patterns so that they can be compared exactly: a is
  // about 0.4341 and b about 0.7893, and 2a² + b² is 1 to within rounding.
  const float a = std::bit_cast<float>(0x3EDE46FEu);
  const float b = std::bit_cast<float>(0x3F4A11FDu);
  const std::array<float, 3> aim{120.5f, 7.25f, -300.0f};
  const auto frame = live_combat_acceptance::muzzle_frame(aim);
  ASSERT_TRUE(frame);
  // The 48 units are measured along the heading, so the muzzle is about 37.89 above the aim and
  // 20.84 back in both x and z, near (99.66, 45.14, -320.84). std::fma rounds once, where a
  // separate multiply and add round twice and could miss the exact match by a last bit.
  EXPECT_EQ(frame->position, (PlasmaVector3{std::fma(-a, 48.0f, aim[0]), std::fma(b, 48.0f, aim[1]),
                                            std::fma(-a, 48.0f, aim[2])}));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(frame->forward[0]), 0x3EDE46FEu);
  // The same bits as b with the sign bit set: the shot heads downwards.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(frame->forward[1]), 0xBF4A11FDu);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(frame->forward[2]), 0x3EDE46FEu);
  EXPECT_EQ(frame->up, (PlasmaVector3{0.0f, 1.0f, 0.0f}));
  // The forward direction is a unit vector and carries the muzzle to the aim.
  float length = 0.0f;
  for (std::size_t i = 0; i < 3; ++i) {
    length += frame->forward[i] * frame->forward[i];
    EXPECT_NEAR(frame->position[i] + 48.0f * frame->forward[i], aim[i], 1e-4f) << i;
  }
  EXPECT_NEAR(length, 1.0f, 1e-6f);

  const float inf = std::numeric_limits<float>::infinity();
  // One component that is not finite is enough for no frame, whichever axis it is on.
  for (const auto& bad : {std::array{inf, 0.0f, 0.0f}, std::array{0.0f, std::nanf(""), 0.0f},
                          std::array{0.0f, 0.0f, -inf}}) {
    EXPECT_EQ(live_combat_acceptance::muzzle_frame(bad), std::nullopt) << bad[0] << " " << bad[1] << " " << bad[2];
  }
}

TEST(LiveCombatPlasma, TheAimPointIsFoundBeforeTheShooterIsChecked) {
  const auto fail = [](Kind kind) { return std::unexpected(PowerGridLiveCombatError::of(kind)); };
  FakePhysicsHost host;
  using Target = PowerGridLiveCombatPlasmaTarget;
  // An empty authority has no arena to take an aim point from, and that is reported ahead of the
  // target and the shooter.
  const auto empty = QorvRuntime::create_empty_authority(std::nullopt, 0);
  EXPECT_EQ(empty->launch_power_grid_live_combat_plasma(host, 0, Target{Target::Hangar{sim::Team::B}}),
            fail(Kind::ArenaMissing));

  // No physical world: a target that does not exist wins over the shooter.
  MatchSetup setup;
  setup.players_per_team = 1;
  auto runtime = start_runtime(rift_crucible(), default_ship(), setup);
  ASSERT_TRUE(runtime) << runtime.error();
  auto& r = **runtime;
  EXPECT_EQ(r.launch_power_grid_live_combat_plasma(host, 0, Target{Target::RelayShield{60000}}),
            fail(Kind::TargetMissing));
  // Team::None holds no hangar, so it counts as a missing target just like a socket number beyond
  // the grid.
  EXPECT_EQ(r.launch_power_grid_live_combat_plasma(host, 0, Target{Target::Hangar{sim::Team::None}}),
            fail(Kind::TargetMissing));
  // The aim point exists this time, so the check moves on to the shooter, who has no physical
  // ship.
  EXPECT_EQ(r.launch_power_grid_live_combat_plasma(host, 0, Target{Target::Hangar{sim::Team::B}}),
            fail(Kind::ShipUnavailable));
  EXPECT_EQ(r.launch_power_grid_live_combat_plasma(host, 0, Target{Target::RelayShield{0}}),
            fail(Kind::ShipUnavailable));
}

TEST_F(LiveCombat, ThePlasmaShooterMustBeAnActiveRegisteredShip) {
  using Target = PowerGridLiveCombatPlasmaTarget;
  // A target that exists, so that each refusal below is down to the shooter alone.
  const Target hangar{Target::Hangar{sim::Team::B}};
  const auto unavailable = std::unexpected(error(Kind::ShipUnavailable));
  set_active(0, false);
  EXPECT_EQ(runtime().launch_power_grid_live_combat_plasma(host_, 0, hangar), unavailable);
  // Slot 6 is past the roster: no ship.
  EXPECT_EQ(runtime().launch_power_grid_live_combat_plasma(host_, 6, hangar), unavailable);
  RuntimeAccess::controls(runtime()).unbind_all();
  EXPECT_EQ(runtime().launch_power_grid_live_combat_plasma(host_, 1, hangar), unavailable);
  RuntimeAccess::drop_player_control(runtime());
  EXPECT_EQ(runtime().launch_power_grid_live_combat_plasma(host_, 1, hangar), unavailable);
  // The first launch number is still unused: refused shots spend none, unlike refused match
  // commands.
  EXPECT_EQ(runtime().plasma_world()->next_launch_sequence(), 1u);
}

// The attacker's forced shots on the real arena: each flies from the muzzle
// frame of its aim point, sourced as an acceptance round of the shooter at
// the runtime's tick; the plasma world's refusal comes back unchanged.
TEST_F(LiveCombat, ForcedShotsFlyFromTheirAimPointsMuzzleAndThePlasmaWorldsRefusalPassesThrough) {
  using Target = PowerGridLiveCombatPlasmaTarget;
  const auto plan = runtime().power_grid_live_combat_plan();
  ASSERT_TRUE(plan);
  // Works out the expected aim point directly from the arena, the rules and the deployable tuning.
  // value() is applied first and throws if the lookup failed, then the star opens the optional
  // point inside.
  const auto aim = [&](physical_ship_world::StrategicTarget target) {
    return *physical_ship_world::strategic_target_point(rift_crucible().data, runtime().rules(),
                                                        match().deployables().tuning(), target)
                .value();
  };
  // Pairs each target with the same place in the physical world's terms, where team B's hangar is
  // index 1. The relay shield is aimed at through its socket number, and nothing is built on it
  // here beforehand.
  const struct {
    Target target;
    physical_ship_world::StrategicTarget aim_at;
  } rows[] = {
      {Target{Target::Hangar{sim::Team::B}}, {physical_ship_world::StrategicTarget::Hangar{1}}},
      {Target{Target::RelayShield{plan->first_socket}},
       {physical_ship_world::StrategicTarget::RelayShield{plan->first_socket}}},
  };
  for (const auto& row : rows) {
    const auto launched = runtime().launch_power_grid_live_combat_plasma(host_, plan->attacker, row.target);
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->muzzle, *live_combat_acceptance::muzzle_frame(aim(row.aim_at)));
    EXPECT_EQ(launched->source, PlasmaProjectileSource::Acceptance);
    EXPECT_EQ(launched->player_id, plan->attacker);
    EXPECT_EQ(launched->actor, ship(plan->attacker).fleet_handle);
    EXPECT_EQ(launched->team, sim::Team::A);
    EXPECT_EQ(launched->server_tick, runtime().tick());
    // The runtime keeps the launch as its latest, so this has to be read before the next shot
    // replaces it.
    EXPECT_EQ(runtime().latest_plasma_launch(), *launched);
  }
  // A team B shooter fires as team B.
  const auto from_b = runtime().launch_power_grid_live_combat_plasma(host_, plan->ships[0],
                                                                     Target{Target::Hangar{sim::Team::A}});
  ASSERT_TRUE(from_b);
  EXPECT_EQ(from_b->team, sim::Team::B);

  // A default-constructed std::expected holds a value, which is what lets the loop below start.
  std::expected<PlasmaLaunchEvent, PowerGridLiveCombatError> last;
  // Three shots are already in flight and no tick runs to remove any. The passes for shot 3 to 99
  // add 97 and fill the pool to 100, the pass for shot 100 is refused, and the refusal ends the
  // loop. The limit of 101 only stops a pool that never fills.
  for (int shot = 3; shot <= 101 && last.has_value(); ++shot) {
    last = runtime().launch_power_grid_live_combat_plasma(host_, plan->attacker, rows[0].target);
  }
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), PowerGridLiveCombatError::of(
                              PlasmaWeaponWorldUpdateError::of(PlasmaWeaponWorldUpdateError::Kind::PoolExhausted)));
  // The refused shot pushed no older projectile out: all 100 are still live.
  EXPECT_EQ(runtime().plasma_world()->live_projectiles(), 100u);
}

TEST_F(LiveCombat, NoTicksChangeNothing) {
  const std::string digest = sim::test_support::state_digest(match());
  // Zero ticks count as success when there is a match, and the digest has to stay the same.
  EXPECT_TRUE(runtime().advance_power_grid_live_combat_ticks(0));
  EXPECT_EQ(sim::test_support::state_digest(match()), digest);
}

}  // namespace
}  // namespace qorv_runtime::testing
