// The power-grid staging of the visual scenarios on a runtime whose match is
// put on small grids (a line of sockets between the two hangar roots), and
// the deployable staging on the shipped arena's own match and on the arena
// laid out for the deployable lifecycle harness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "match_builders.h"
#include "qorv_protocol/control_state.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_testing/files.h"

namespace qorv_runtime::testing {
namespace {

namespace sim = qorv_simulation;
using Kind = PowerGridVisualStagingError::Kind;
using RocketKind = RocketServiceStagingError::Kind;
using sim::PowerGridSocketKind;
using sim::PowerGridStructureKind;
using sim::PowerGridTopologySpec;
using sim::Team;

// Full hulls and the warning level of the default rules.
constexpr std::uint32_t kRelayFull = 2500;
constexpr std::uint32_t kRelayWarning = 2500 * 350 / 1000;      // 875
constexpr std::uint32_t kPowerCoreWarning = 3750 * 350 / 1000;  // 1312

// Team A's root 0 at the origin, then `kinds` at `step` metres apart along
// +x, each joined to the one before, then team B's root joined to the last.
PowerGridTopologySpec line(const std::vector<PowerGridSocketKind>& kinds, std::int32_t step = 100) {
  PowerGridTopologySpec grid;
  grid.sockets.push_back({.position = {0, 0}, .kind = PowerGridSocketKind::HangarRoot});
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    grid.sockets.push_back({.position = {step * static_cast<std::int32_t>(i + 1), 0}, .kind = kinds[i]});
  }
  const auto b = static_cast<sim::SocketIndex>(grid.sockets.size());
  grid.sockets.push_back({.position = {step * (b + 0), 0}, .kind = PowerGridSocketKind::HangarRoot});
  for (sim::SocketIndex s = 0; s < b; ++s) grid.edges.push_back({s, static_cast<sim::SocketIndex>(s + 1)});
  grid.hangars = {{.root = 0, .side = sim::PhysicalSide::A}, {.root = b, .side = sim::PhysicalSide::B}};
  return grid;
}

// Rules under which a root may have a single relay beside it (or none).
sim::MatchRules line_rules(std::uint8_t branches = 1) {
  sim::MatchRules rules = sim::kDefaultMatchRules;
  rules.hangar_defence_branches = branches;
  return rules;
}

// One ship a team on the shipped arena: slot 0 flies for team A, slot 1 for
// team B; bots suspended, no physical world.
class PowerGridVisualStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MatchSetup setup;
    setup.players_per_team = 1;
    auto started = start_runtime(rift_crucible(), default_ship(), setup);
    ASSERT_TRUE(started) << started.error();
    runtime_ = std::move(*started);
  }

  QorvRuntime& runtime() { return *runtime_; }
  sim::PowerGridMatch& match() { return RuntimeAccess::match(runtime()); }

  // Puts a match on `grid` in the runtime's place whose fleet holds both
  // slots' ships under their own handles, in play.
  void use_grid(PowerGridTopologySpec grid, const sim::MatchRules& rules = line_rules(),
                sim::SideAssignment side = sim::SideAssignment::Normal) {
    auto topology = std::move(grid).validate(rules);
    ASSERT_TRUE(topology) << sim::message(topology.error());
    auto created = sim::PowerGridMatch::create(std::move(*topology), rules, side, 24);
    ASSERT_TRUE(created) << sim::message(created.error());
    for (std::uint8_t slot = 0; slot < 2; ++slot) {
      const auto& player = *runtime().player_control()->slot(slot);
      const std::string actor(match().fleet().ship_by_handle(player.fleet_handle)->actor_id);
      const Team team = player.team_bit == 1 ? Team::B : Team::A;
      const auto registered = created->fleet_mut().register_admitted(actor, team, {0, 0}, sim::PlanarPosition{0, 0});
      ASSERT_TRUE(registered);
      ASSERT_EQ(created->fleet().actor_handle(actor), player.fleet_handle);
    }
    match() = std::move(*created);
  }

  std::string digest() { return sim::test_support::state_digest(match()); }

  const sim::SocketState& socket(sim::SocketIndex s) { return match().network().sockets()[s]; }

  std::unique_ptr<QorvRuntime> runtime_;
};

TEST_F(PowerGridVisualStagingTest, ARelayBesideTheTeamsRootIsBuiltWholeOrAtTheWarningLevel) {
  struct Row {
    const char* name;
    std::uint8_t slot;
    std::uint8_t mode;
    sim::SideAssignment side;
    std::uint32_t permille;
    StagedPowerGridStructure expected;
  };
  const std::vector<Row> rows = {
      {"mode 0: whole", 0, 0, sim::SideAssignment::Normal, 350, {kRelayFull, kRelayFull, 1, {}, Team::A, true}},
      {"mode 1: warning level", 0, 1, sim::SideAssignment::Normal, 350, {kRelayWarning, kRelayFull, 1, {}, Team::A, true}},
      {"mode 2: warning level", 0, 2, sim::SideAssignment::Normal, 350, {kRelayWarning, kRelayFull, 1, {}, Team::A, true}},
      {"the rules' permille", 0, 1, sim::SideAssignment::Normal, 500, {1250, kRelayFull, 1, {}, Team::A, true}},
      {"team B builds beside its own root", 1, 0, sim::SideAssignment::Normal, 350, {kRelayFull, kRelayFull, 2, {}, Team::B, true}},
      {"swapped sides: team A holds hangar B", 0, 0, sim::SideAssignment::Swapped, 350, {kRelayFull, kRelayFull, 2, {}, Team::A, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::MatchRules rules = line_rules();
    rules.damage_warning_permille = static_cast<std::uint16_t>(row.permille);
    // Root 0, relays 1 and 2, root 3: the lowest socket beside each root.
    use_grid(line({PowerGridSocketKind::Relay, PowerGridSocketKind::Relay}), rules, row.side);
    const auto staged = runtime().stage_damage_warning_visual_acceptance(row.slot, row.mode);
    ASSERT_TRUE(staged) << message(staged.error());
    EXPECT_EQ(*staged, row.expected);
    EXPECT_EQ(socket(row.expected.socket).hull, row.expected.health) << "the match holds what was reported";
    EXPECT_EQ(socket(row.expected.socket).progress_permille, 1000);
  }
}

TEST_F(PowerGridVisualStagingTest, RefusalsBeforeAnyChangeLeaveTheMatchAsItWas) {
  struct Row {
    const char* name;
    PowerGridTopologySpec grid;
    sim::MatchRules rules;
    std::uint8_t slot;
    std::uint8_t mode;
    Kind plain;               // the damage-warning staging
    RocketKind rocket;        // the rocket service
  };
  // The roots joined directly, a relay beyond team B's root: nothing to
  // build on beside team A's root.
  PowerGridTopologySpec roots_only = line({});
  roots_only.sockets.push_back({.position = {200, 0}, .kind = PowerGridSocketKind::Relay});
  roots_only.edges.push_back({1, 2});
  const auto relays = line({PowerGridSocketKind::Relay, PowerGridSocketKind::Relay});
  const std::vector<Row> rows = {
      {"no usable socket beside the root", roots_only, line_rules(0), 0, 0, Kind::NoCandidate, RocketKind::NoCandidate},
      {"mode 3 on the plain path", relays, line_rules(), 0, 3, Kind::NoCandidate, RocketKind::MatchMissing},
      {"a slot without a player", relays, line_rules(), 2, 0, Kind::ShipMissing, RocketKind::ShipMissing},
      {"a slot past the roster", relays, line_rules(), 200, 0, Kind::ShipMissing, RocketKind::ShipMissing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    use_grid(row.grid, row.rules);
    const std::string before = digest();
    const auto staged = runtime().stage_damage_warning_visual_acceptance(row.slot, row.mode);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), PowerGridVisualStagingError::of(row.plain));
    EXPECT_EQ(staged.error().code(), static_cast<std::uint8_t>(row.plain));
    if (row.mode < 3) {
      const auto served = runtime().stage_rocket_service_acceptance(row.slot, 12.0f);
      ASSERT_FALSE(served);
      EXPECT_EQ(served.error(), RocketServiceStagingError::of(row.rocket));
    }
    EXPECT_EQ(digest(), before);
  }

  // A bound roster whose match is gone.
  RuntimeAccess::drop_match(runtime());
  EXPECT_EQ(runtime().stage_damage_warning_visual_acceptance(0, 0).error().kind, Kind::MatchMissing);
  EXPECT_EQ(runtime().stage_damage_warning_visual_target_acceptance(0, 0, 0, 0).error().kind, Kind::MatchMissing);
  EXPECT_EQ(runtime().stage_rocket_service_acceptance(0, 12.0f).error().kind, RocketKind::MatchMissing);
}

TEST_F(PowerGridVisualStagingTest, AMatchRejectionPassesThroughWithItsOwnCode) {
  use_grid(line({PowerGridSocketKind::Relay, PowerGridSocketKind::Relay}));
  ASSERT_TRUE(runtime().stage_damage_warning_visual_acceptance(0, 0));
  // Socket 1 is built now: a second staging finds it occupied.
  const auto again = runtime().stage_damage_warning_visual_acceptance(0, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), PowerGridVisualStagingError::of(sim::NetworkMutationError::SocketOccupied));
  EXPECT_EQ(again.error().code(), 2);
  const auto served = runtime().stage_rocket_service_acceptance(0, 12.0f);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), RocketServiceStagingError::of(sim::NetworkMutationError::SocketOccupied));
  EXPECT_EQ(served.error().code(), 13);
}

// --- The chain to a target ---------------------------------------------------

TEST_F(PowerGridVisualStagingTest, TheTargetLiesTwoEdgesOutAtLeastAndTheChainBeforeItIsBuilt) {
  using K = PowerGridSocketKind;
  struct Row {
    const char* name;
    std::vector<K> sockets;
    std::uint8_t mode;
    std::uint8_t kind;
    std::expected<StagedDamageWarningTarget, Kind> expected;
  };
  const std::vector<Row> rows = {
      {"the only relay lies beside the root", {K::Relay, K::Utility}, 0, 0, std::unexpected(Kind::NoCandidate)},
      {"a relay two edges out: one chain relay", {K::Relay, K::Relay}, 0, 0,
       StagedDamageWarningTarget{{kRelayFull, kRelayFull, 2, PowerGridStructureKind::Relay, Team::A, true}, 1, false}},
      {"a power core at the warning level", {K::Relay, K::Utility}, 1, 1,
       StagedDamageWarningTarget{{kPowerCoreWarning, 3750, 2, PowerGridStructureKind::PowerCore, Team::A, true}, 1,
                                 false}},
      {"breadth first: the nearer relay wins", {K::Relay, K::Relay, K::Relay}, 2, 0,
       StagedDamageWarningTarget{{kRelayWarning, kRelayFull, 2, PowerGridStructureKind::Relay, Team::A, true}, 1,
                                 false}},
      {"three edges out: two chain relays", {K::Relay, K::Relay, K::Utility}, 2, 1,
       StagedDamageWarningTarget{{kPowerCoreWarning, 3750, 3, PowerGridStructureKind::PowerCore, Team::A, true}, 1,
                                 false}},
      {"no socket of a third kind", {K::Relay, K::Relay}, 0, 2, std::unexpected(Kind::NoCandidate)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    use_grid(line(row.sockets), line_rules(0));
    const std::string before = digest();
    const auto staged = runtime().stage_damage_warning_visual_target_acceptance(1, row.mode, 0, row.kind);
    if (!row.expected) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error(), PowerGridVisualStagingError::of(row.expected.error()));
      EXPECT_EQ(digest(), before) << "nothing was built";
      continue;
    }
    ASSERT_TRUE(staged) << message(staged.error());
    EXPECT_EQ(*staged, *row.expected);
    // Exactly the sockets from the root's neighbour up to the target hold
    // team A structures; the rest of the line stays empty.
    const sim::SocketIndex target = row.expected->structure.socket;
    for (std::size_t s = 1; s + 1 < match().network().sockets().size(); ++s) {
      SCOPED_TRACE("socket " + std::to_string(s));
      EXPECT_EQ(socket(static_cast<sim::SocketIndex>(s)).owner, s <= target ? Team::A : Team::None);
      if (s < target) {
        const auto& built = socket(static_cast<sim::SocketIndex>(s));
        EXPECT_EQ(built.structure, PowerGridStructureKind::Relay);
        EXPECT_EQ(built.progress_permille, 1000);
        EXPECT_TRUE(built.powered);
      }
    }
  }
}

TEST_F(PowerGridVisualStagingTest, ModeThreeCutsTheChainsFirstStructureAndTheTargetGoesDark) {
  use_grid(line({PowerGridSocketKind::Relay, PowerGridSocketKind::Relay, PowerGridSocketKind::Relay}));
  // Team B (slot 0 asks; the building team is given) builds from root 4.
  const auto staged = runtime().stage_damage_warning_visual_target_acceptance(0, 3, 1, 0);
  ASSERT_TRUE(staged) << message(staged.error());
  EXPECT_EQ(*staged, (StagedDamageWarningTarget{
                         {kRelayFull, kRelayFull, 2, PowerGridStructureKind::Relay, Team::B, false}, 3, true}));
  EXPECT_EQ(socket(3).structure, PowerGridStructureKind::None) << "the chain's first relay is destroyed";
  EXPECT_GT(socket(3).cooldown_ticks, 0u);
  EXPECT_FALSE(socket(2).powered);
}

TEST_F(PowerGridVisualStagingTest, TheStagedTargetIsDestroyedWholeAndOnlyOnce) {
  use_grid(line({PowerGridSocketKind::Relay, PowerGridSocketKind::Relay}));
  const auto staged = runtime().stage_damage_warning_visual_target_acceptance(1, 0, 0, 0);
  ASSERT_TRUE(staged) << message(staged.error());
  const sim::SocketIndex target = staged->structure.socket;
  ASSERT_TRUE(runtime().destroy_damage_warning_visual_target_acceptance(target));
  EXPECT_EQ(socket(target).structure, PowerGridStructureKind::None);
  EXPECT_EQ(socket(target).owner, Team::None);
  EXPECT_GT(socket(target).cooldown_ticks, 0u);
  // Gone now, and an empty socket or one past the last: the match refuses.
  const std::string before = digest();
  for (const std::uint16_t socket_index : {target, std::uint16_t{999}}) {
    const auto again = runtime().destroy_damage_warning_visual_target_acceptance(socket_index);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), PowerGridVisualStagingError::of(sim::NetworkMutationError::StructureMissing));
  }
  EXPECT_EQ(digest(), before);
  RuntimeAccess::drop_match(runtime());
  EXPECT_EQ(runtime().destroy_damage_warning_visual_target_acceptance(1).error().kind, Kind::MatchMissing);
}

TEST_F(PowerGridVisualStagingTest, BuildingTeamTwoIsThePlainStagingOfTheSlot) {
  use_grid(line({PowerGridSocketKind::Relay, PowerGridSocketKind::Relay}));
  const auto staged = runtime().stage_damage_warning_visual_target_acceptance(1, 1, 2, 0);
  ASSERT_TRUE(staged) << message(staged.error());
  EXPECT_EQ(*staged, (StagedDamageWarningTarget{
                         {kRelayWarning, kRelayFull, 2, PowerGridStructureKind::Relay, Team::B, true}, 2, false}));
  const std::string before = digest();
  EXPECT_EQ(runtime().stage_damage_warning_visual_target_acceptance(1, 3, 2, 0).error().kind, Kind::NoCandidate);
  EXPECT_EQ(digest(), before);
}

// --- Rocket service ----------------------------------------------------------

TEST_F(PowerGridVisualStagingTest, TheServiceRelayIsCommissionedAndTheFleetShipMovedToItsServicePoint) {
  // Relay 1 at (300, 400), 500 m from root 0: the service point lies half
  // the friendly field's reach (480 / 2) from it toward the root.
  auto grid = line({PowerGridSocketKind::Relay});
  grid.sockets[1].position = {300, 400};
  use_grid(std::move(grid));
  const auto served = runtime().stage_rocket_service_acceptance(0, 7.5f);
  ASSERT_TRUE(served) << message(served.error());
  EXPECT_NEAR(served->x, 156.0f, 1e-3f);
  EXPECT_NEAR(served->z, 208.0f, 1e-3f);
  EXPECT_EQ(served->height, 7.5f);
  EXPECT_EQ(served->socket, 1);
  EXPECT_FALSE(served->power_core);
  EXPECT_TRUE(socket(1).powered);
  EXPECT_EQ(socket(1).progress_permille, 1000);
  const auto handle = runtime().player_control()->slot(0)->fleet_handle;
  EXPECT_EQ(match().fleet().ship_by_handle(handle)->position, (sim::PlanarPosition{156, 208}));
}

TEST_F(PowerGridVisualStagingTest, NonFiniteValuesAndAShipOutOfPlayAreRefusedBeforeAnyChange) {
  use_grid(line({PowerGridSocketKind::Relay}));
  const std::string before = digest();
  for (const float height : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(height);
    const auto served = runtime().stage_rocket_service_acceptance(0, height);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), RocketServiceStagingError::of(RocketKind::NonFinite));
    EXPECT_EQ(served.error().code(), 11);
  }
  const auto handle = runtime().player_control()->slot(0)->fleet_handle;
  match().fleet_mut().ship_by_handle_mut(handle)->active = false;
  const std::string inactive = digest();
  EXPECT_EQ(runtime().stage_rocket_service_acceptance(0, 1.0f).error(),
            RocketServiceStagingError::of(RocketKind::ShipMissing));
  EXPECT_EQ(digest(), inactive);
  EXPECT_NE(inactive, before);
}

// --- The deployable, on the shipped arena -------------------------------------

TEST_F(PowerGridVisualStagingTest, TheDeployableStagingProposesALaserBesideTheStagedRelay) {
  const auto staged = runtime().stage_deployable_visual_acceptance(0);
  ASSERT_TRUE(staged) << message(staged.error());
  EXPECT_EQ(staged->structure, (StagedPowerGridStructure{kRelayFull, kRelayFull, 1, {}, Team::A, true}));
  // Relay 1 stands at (204, 84): 168 m west of it on the deck, facing -x.
  EXPECT_EQ(staged->proposal, (DeployablePlacementProposal{{36000, 0, 84000}, -90000, 1,
                                                           sim::DeployableConfiguration::Laser}));
}

TEST_F(PowerGridVisualStagingTest, TheDeployableStagingNeedsTheOperatorInPlay) {
  const auto handle = runtime().player_control()->slot(0)->fleet_handle;
  match().fleet_mut().ship_by_handle_mut(handle)->active = false;
  const auto staged = runtime().stage_deployable_visual_acceptance(0);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), PowerGridVisualStagingError::of(Kind::OperatorNotAlive));
  EXPECT_EQ(socket(1).structure, PowerGridStructureKind::Relay) << "the relay staged before stays";
  // A relay already standing there: the plain staging's refusal passes on.
  EXPECT_EQ(runtime().stage_deployable_visual_acceptance(0).error(),
            PowerGridVisualStagingError::of(sim::NetworkMutationError::SocketOccupied));
}

// --- The deployable, on the deployable lifecycle arena -------------------------

// The arena the server's deployable lifecycle harness runs on, with the
// server's default six players a team.
class DeployableLifecycleArenaTest : public ::testing::Test {
 protected:
  static constexpr const char* kArenaPath =
      "products/qorv-server/tests/data/maps/deployable-lifecycle.runtime-arena.json";

  void SetUp() override {
    auto prepared = qorv_arena_data::arena::prepare(qorv_testing::read_text(source_path(kArenaPath)));
    ASSERT_TRUE(prepared) << prepared.error().message;
    arena_.emplace(std::move(*prepared));
    MatchSetup setup;
    setup.players_per_team = 6;
    auto started = start_runtime(*arena_, default_ship(), setup);
    ASSERT_TRUE(started) << started.error();
    runtime_ = std::move(*started);
  }

  std::optional<qorv_arena_data::PreparedArena> arena_;
  std::unique_ptr<QorvRuntime> runtime_;
};

// The harness's scripted pilot asks for one fixed place: a laser on socket 4
// at (30, 1026) m on the 10 m terrace, facing +z. Here the staging proposes
// exactly that place (the relay beside team A's root is socket 4, and the
// place is the southernmost its ring reaches inside the grid), and the
// pilot's request for it, from slot 0's pad, is placed.
TEST_F(DeployableLifecycleArenaTest, TheStagingProposesThePlaceThePilotAsksForAndThePilotsRequestIsPlaced) {
  const auto staged = runtime_->stage_deployable_visual_acceptance(0);
  ASSERT_TRUE(staged) << message(staged.error());
  EXPECT_EQ(staged->structure, (StagedPowerGridStructure{kRelayFull, kRelayFull, 4, {}, Team::A, true}));
  EXPECT_EQ(staged->proposal, (DeployablePlacementProposal{{30000, 10000, 1026000}, 0, 4,
                                                           sim::DeployableConfiguration::Laser}));

  qorv_protocol::DeployableRequest request;
  request.action.kind = sim::DeployableControlAction::Kind::Place;
  request.action.position_mm = {30000, 10000, 1026000};
  request.action.socket = 4;
  request.action.configuration = static_cast<std::uint8_t>(sim::DeployableConfiguration::Laser);
  request.revision = 1;
  sim::PowerGridMatch& match = RuntimeAccess::match(*runtime_);
  const auto handle = runtime_->player_control()->slot(0)->fleet_handle;
  const auto& placed = RuntimeAccess::deployable_control(*runtime_).apply_operator_request(match, arena_->data, 0,
                                                                                          handle, request);
  ASSERT_FALSE(placed.refusal) << name(*placed.refusal);
  ASSERT_GE(placed.placement, 1);
  const auto turret = match.deployables().snapshot(static_cast<sim::DeployableId>(placed.placement));
  ASSERT_TRUE(turret);
  EXPECT_EQ(std::tuple(turret->pose.x, turret->pose.y, turret->pose.z, turret->pose.yaw, turret->socket),
            std::tuple(30000, 10000, 1026000, 0, 4));
}

}  // namespace
}  // namespace qorv_runtime::testing
