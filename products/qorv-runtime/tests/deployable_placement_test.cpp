// Deployable placement on the turret-field arena: the constraint's bounds,
// support, protected areas and obstruction; spacing and operator range; the
// operators' requests; and the bots' placement search with its support cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "combat_staging.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_testing/counting_allocator.h"

namespace qorv_runtime {
namespace deployable_placement_test {
namespace {

using namespace qorv_runtime::testing;
using qorv_simulation::DeployableConfiguration;
using qorv_simulation::DeployableControlAction;
using qorv_simulation::DeployablePlacementRequest;
using qorv_simulation::PlacementRejection;
using qorv_simulation::Team;
using Constraint = PlacementConstraint;

// Sockets of the arena in topology order.
constexpr std::uint16_t kRootA = 0;   // (12, 132)
constexpr std::uint16_t kRelayA = 1;  // (100, 132)

class DeployablePlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = started_match(turret_field(), {1});
    ASSERT_TRUE(started) << started.error();
    match_.emplace(std::move(started->match));
    auto control = AuthoritativeDeployableControlWorld::try_for(turret_field().data);
    ASSERT_TRUE(control);
    control_.emplace(std::move(*control));
    pilot_a_ = *match_->fleet().actor_handle("player-00");  // on the pad at (24, 116)
    pilot_b_ = *match_->fleet().actor_handle("player-01");
  }

  // The constraint's verdict at (x, y, z) with the support looked up, and
  // the height it settled on.
  std::pair<Constraint, std::int32_t> check(std::int32_t x, std::int32_t y, std::int32_t z) {
    MillimetrePosition position{x, y, z};
    const auto verdict = control_->placement_constraint(*match_, turret_field().data, position, std::nullopt);
    EXPECT_EQ(position[0], x);
    EXPECT_EQ(position[2], z);
    return {verdict, position[1]};
  }
  // An occupied (constructing) deployable of pilot `handle` at (x, z).
  qorv_simulation::DeployableId occupy(std::uint8_t handle, Team team, std::int32_t x, std::int32_t z) {
    const DeployablePlacementRequest request{.x = x, .z = z, .sequence = ++sequence_, .socket = kRootA};
    const auto placed = match_->deployables_mut().request_placement(handle, team, request, 1000, 0);
    EXPECT_TRUE(placed);
    return placed ? placed->id : 0;
  }
  qorv_protocol::DeployableRequest place_at(std::int32_t x, std::int32_t z, std::uint16_t socket = kRelayA,
                                            DeployableControlAction::Kind kind = DeployableControlAction::Kind::Place) {
    qorv_protocol::DeployableRequest request;
    request.action.kind = kind;
    request.action.position_mm = {x, 0, z};
    request.action.socket = socket;
    request.revision = ++sequence_;
    return request;
  }
  const DeployableRequestRecord& apply(const qorv_protocol::DeployableRequest& request) {
    return control_->apply_operator_request(*match_, turret_field().data, 0, pilot_a_, request);
  }
  void move_pilot(std::uint8_t handle, std::int32_t x, std::int32_t z) {
    match_->fleet_mut().ship_by_handle_mut(handle)->position = {x, z};
  }

  std::optional<qorv_simulation::PowerGridMatch> match_;
  std::optional<AuthoritativeDeployableControlWorld> control_;
  std::uint8_t pilot_a_ = 0;
  std::uint8_t pilot_b_ = 0;
  std::uint32_t sequence_ = 0;
};

TEST_F(DeployablePlacement, TheFootprintMustStayInsideTheGrid) {
  // The grid is 512 x 256 m; the footprint reaches 5,625 mm each way.
  struct Case {
    std::int32_t x, z;
    Constraint verdict;
  };
  const Case cases[] = {
      {5625, 40000, Constraint::Clear},         {5624, 40000, Constraint::OutsidePlayableArea},
      {506375, 40000, Constraint::Clear},       {506376, 40000, Constraint::OutsidePlayableArea},
      {200000, 5625, Constraint::Clear},        {200000, 5624, Constraint::OutsidePlayableArea},
      {200000, 250375, Constraint::Clear},      {200000, 250376, Constraint::OutsidePlayableArea},
      {-5625, 40000, Constraint::OutsidePlayableArea},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.x, 0, c.z).first, c.verdict) << c.x << ", " << c.z;
}

TEST_F(DeployablePlacement, TheSupportMustLieWithinTwoMetresOfTheRequestedHeight) {
  struct Case {
    std::int32_t x, y, z;
    Constraint verdict;
    std::int32_t settled;
  };
  const Case cases[] = {
      {200000, 2000, 40000, Constraint::Clear, 0},          // snaps down to the deck
      {200000, 2001, 40000, Constraint::Obstructed, 0},
      {200000, -2000, 40000, Constraint::Clear, 0},         // snaps up to the deck
      {176000, 10000, 224000, Constraint::Clear, 10000},    // on the ledge
      {176000, 8000, 224000, Constraint::Clear, 10000},     // the ledge is the highest support within 2 m
      {176000, 7999, 224000, Constraint::Obstructed, 0},    // the ledge is out of reach: the deck is too far below
  };
  for (const Case& c : cases) {
    const auto [verdict, settled] = check(c.x, c.y, c.z);
    EXPECT_EQ(verdict, c.verdict) << c.y;
    EXPECT_EQ(settled, c.settled) << c.y;
  }
  // Nothing at all under a height 2,001 mm below the deck.
  EXPECT_EQ(check(200000, -2001, 40000).first, Constraint::Obstructed);

  // A support handed in is used as it is.
  MillimetrePosition position{200000, 1500, 40000};
  EXPECT_EQ(control_->placement_constraint(*match_, turret_field().data, position, PlacementSupport{3000, std::nullopt}),
            Constraint::Clear);
  EXPECT_EQ(position[1], 3000);
}

TEST_F(DeployablePlacement, ArenaGeometryOverTheFootprintObstructsIt) {
  // The pillar spans x 321..327 m; the footprint's box is rounded out to
  // whole metres and may touch it.
  EXPECT_EQ(check(324000, 0, 44000).first, Constraint::Obstructed);
  EXPECT_EQ(check(332625, 0, 44000).first, Constraint::Clear);
  EXPECT_EQ(check(332624, 0, 44000).first, Constraint::Obstructed);
}

TEST_F(DeployablePlacement, StagingLanesAndSocketExclusionsAreProtected) {
  const PlacementFootprint footprint{5625, 7500, 5625};
  // Pad (24, 116) faces +x: its lane runs from 12 m behind to 36 m in front,
  // 14 m to each side, widened by the footprint.
  EXPECT_TRUE(protected_footprint(*match_, 24000 + 36000 + 5625, 116000, footprint));
  EXPECT_FALSE(protected_footprint(*match_, 24000 + 36000 + 5626, 116000, footprint));
  EXPECT_EQ(check(65625, 0, 116000).first, Constraint::ProtectedStagingArea);
  EXPECT_EQ(check(65626, 0, 116000).first, Constraint::Clear);
  EXPECT_TRUE(protected_footprint(*match_, 24000 - 12000 - 5625, 116000, footprint));
  EXPECT_FALSE(protected_footprint(*match_, 24000 - 12000 - 5626, 116000, footprint));
  EXPECT_TRUE(protected_footprint(*match_, 40000, 116000 - 14000 - 5625, footprint));
  EXPECT_FALSE(protected_footprint(*match_, 40000, 116000 - 14000 - 5626, footprint));
  // Pads of hangar B face -x: their lanes run toward -x.
  EXPECT_TRUE(protected_footprint(*match_, 488000 - 41625, 148000, footprint));
  EXPECT_FALSE(protected_footprint(*match_, 488000 - 41626, 148000, footprint));

  // The relay's deployment exclusion, widened by the footprint.
  const auto& relay = match_->network().topology().sockets()[kRelayA];
  ASSERT_TRUE(relay.deployment_exclusion.has_value());
  const std::int32_t reach = static_cast<std::int32_t>(relay.deployment_exclusion->half_x) + 5625;
  const std::int32_t centre = relay.position.x * 1000 + relay.deployment_exclusion->centre_x;
  EXPECT_TRUE(protected_footprint(*match_, centre + reach, relay.position.y * 1000, footprint));
  EXPECT_FALSE(protected_footprint(*match_, centre + reach + 1, relay.position.y * 1000, footprint));
}

TEST_F(DeployablePlacement, TurretsStayTheSpacingApartAndWithinTheOperatorsRange) {
  const auto& tuning = match_->deployables().tuning();
  const auto first = occupy(pilot_a_, Team::A, 200000, 40000);
  occupy(pilot_b_, Team::B, 296000, 40000);  // exactly 96 m away, of the other team
  EXPECT_EQ(nearest_reserved_deployable_distance_squared(*match_, false, 0, 200000, 136000),
            static_cast<unsigned __int128>(96000) * 96000);
  EXPECT_FALSE(within_turret_spacing(tuning, nearest_reserved_deployable_distance_squared(*match_, false, 0, 200000, 136000)));
  EXPECT_TRUE(within_turret_spacing(tuning, nearest_reserved_deployable_distance_squared(*match_, false, 0, 200000, 135999)));
  EXPECT_FALSE(within_turret_spacing(
      tuning, nearest_reserved_deployable_distance_squared(*match_, true, first, 200000, 135999)));
  EXPECT_FALSE(within_turret_spacing(tuning, nearest_reserved_deployable_distance_squared(*match_, false, 0, 248000, 40000 + 83139)));
  EXPECT_EQ(nearest_reserved_deployable_distance_squared(*match_, true, first, 200000, 40000),
            static_cast<unsigned __int128>(96000) * 96000);

  // Operator range: 180 m from the pilot's fleet position.
  move_pilot(pilot_a_, 200, 200);
  EXPECT_FALSE(beyond_operator_range(*match_, pilot_a_, 200000, 20000));
  EXPECT_TRUE(beyond_operator_range(*match_, pilot_a_, 200000, 19999));
  EXPECT_FALSE(beyond_operator_range(*match_, 77, 0, 0));  // no such ship: no range test
  // A ship beyond the millimetre range of a position is measured exactly:
  // 2,200 km out, it is 52 km from the farthest place a request can name.
  move_pilot(pilot_a_, 2'200'000, 0);
  EXPECT_TRUE(beyond_operator_range(*match_, pilot_a_, std::numeric_limits<std::int32_t>::max(), 0));
}

TEST_F(DeployablePlacement, OperatorRequestsPassTheRulesAndThenTheField) {
  using qorv_simulation::OperatorRequestKind;
  move_pilot(pilot_a_, 200, 100);
  // The relay at (100, 132) is not built: its socket does not serve the place.
  const auto& unbuilt = apply(place_at(200000, 160000));
  EXPECT_EQ(unbuilt.kind, OperatorRequestKind::Placement);
  EXPECT_EQ(unbuilt.refusal, PlacementRejection::GridNotVisible);
  EXPECT_EQ(unbuilt.placement, -1);

  // The root at (12, 132) does: 190 m away, within its field.
  const auto& placed = apply(place_at(200000, 160000, kRootA));
  ASSERT_FALSE(placed.refusal.has_value());
  ASSERT_GE(placed.placement, 0);
  const auto first = static_cast<qorv_simulation::DeployableId>(placed.placement);
  EXPECT_FALSE(placed.other.has_value());
  EXPECT_EQ(placed.revision, sequence_);
  EXPECT_EQ(control_->request_record(0)->placement, placed.placement);
  EXPECT_EQ(match_->deployables().snapshot(first)->pose.y, 0);

  struct Case {
    const char* name;
    std::int32_t x, z;
    PlacementRejection rejection;
  };
  const Case refused[] = {
      {"too close", 200000, 160000 - 95999, PlacementRejection::PlacementObstructed},
      {"outside the grid", 200000, -10000, PlacementRejection::OutsidePlayableArea},
      {"beyond range", 200000 + 180001, 100000, PlacementRejection::PlacementObstructed},
      {"on a staging lane", 65625, 116000, PlacementRejection::ProtectedStagingArea},
  };
  for (const Case& c : refused) {
    const auto& result = apply(place_at(c.x, c.z, kRootA));
    EXPECT_EQ(result.refusal, c.rejection) << c.name;
    EXPECT_EQ(result.placement, -1) << c.name;
  }
  const auto& spaced = apply(place_at(200000, 160000 - 96000, kRootA));
  EXPECT_FALSE(spaced.refusal.has_value());
  EXPECT_GE(spaced.placement, 0);

  // Moving the first one 50 m does not count it against itself.
  const auto& moved = apply(place_at(250000, 160000, kRootA, DeployableControlAction::Kind::Relocate));
  ASSERT_FALSE(moved.refusal.has_value());
  EXPECT_EQ(moved.other, first);
  const auto relocated = static_cast<qorv_simulation::DeployableId>(moved.placement);
  EXPECT_EQ(match_->deployables().snapshot(relocated)->pose.x, 250000);
  EXPECT_FALSE(match_->deployables().snapshot(first).has_value());

  const auto& cancelled = apply(place_at(0, 0, kRootA, DeployableControlAction::Kind::Cancel));
  EXPECT_EQ(cancelled.kind, OperatorRequestKind::Cancellation);
  EXPECT_FALSE(cancelled.refusal.has_value());
  EXPECT_TRUE(cancelled.other.has_value());

  // An operator out of play is refused as such; one the fleet does not know,
  // before the field sees it.
  match_->fleet_mut().ship_by_handle_mut(pilot_a_)->active = false;
  EXPECT_EQ(apply(place_at(300000, 200000, kRootA)).refusal, PlacementRejection::ShipInactive);
  EXPECT_EQ(control_->apply_operator_request(*match_, turret_field().data, 1, 77, place_at(300000, 200000, kRootA))
                .refusal,
            PlacementRejection::OperatorUnknown);

  control_->reset();
  EXPECT_FALSE(control_->request_record(0).has_value());
}

TEST_F(DeployablePlacement, WithOnlyTheRootSupportingTheBotPicksThePlaceLeastAdvancedTowardTheEnemy) {
  // Around the root (12, 132) the reachable candidates are those to the east
  // and the ones straight north and south of it; the latter advance nothing
  // toward hangar B, and of them the first in the search order wins.
  const auto proposal =
      control_->placement_proposal(*match_, turret_field().data, pilot_a_, DeployableConfiguration::Laser, 0, {});
  ASSERT_TRUE(proposal.has_value());
  EXPECT_EQ(proposal->position, (MillimetrePosition{12000, 0, 12000}));
  EXPECT_EQ(proposal->yaw, -180000);
  EXPECT_EQ(proposal->socket, kRootA);
  EXPECT_EQ(proposal->configuration, DeployableConfiguration::Laser);
  EXPECT_EQ(bot_frontline_progress_millimeter_world(*match_, Team::A, 12000, 12000), 0);
  EXPECT_GT(bot_frontline_progress_millimeter_world(*match_, Team::A, 180000, 132000), 0);
  EXPECT_GT(bot_frontline_progress_millimeter_world(*match_, Team::B, 180000, 132000), 0);
  EXPECT_LT(bot_frontline_progress_millimeter_world(*match_, Team::B, 506000, 132000), 0);

  // A pending bot placement nearby pushes the choice to the next candidate
  // with no advance.
  const MillimetrePosition reserved[] = {{12000, 0, 40000}};
  const auto next =
      control_->placement_proposal(*match_, turret_field().data, pilot_a_, DeployableConfiguration::Laser, 0, reserved);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->position, (MillimetrePosition{12000, 0, 204000}));
  EXPECT_EQ(next->yaw, 0);
}

TEST_F(DeployablePlacement, ABotWithATurretNotYetInServiceGetsNoProposal) {
  const auto id = occupy(pilot_a_, Team::A, 300000, 40000);
  EXPECT_FALSE(
      control_->placement_proposal(*match_, turret_field().data, pilot_a_, DeployableConfiguration::Emp, 3, {}));
  auto* slot = match_->deployables_mut().slot_mut(id);
  slot->phase = qorv_simulation::DeployablePhase::Operational;
  EXPECT_TRUE(
      control_->placement_proposal(*match_, turret_field().data, pilot_a_, DeployableConfiguration::Emp, 3, {}));
  slot->phase = qorv_simulation::DeployablePhase::Destroyed;
  EXPECT_FALSE(
      control_->placement_proposal(*match_, turret_field().data, pilot_a_, DeployableConfiguration::Emp, 3, {}));
  // Nor does an operator out of play.
  match_->fleet_mut().ship_by_handle_mut(pilot_b_)->active = false;
  EXPECT_FALSE(
      control_->placement_proposal(*match_, turret_field().data, pilot_b_, DeployableConfiguration::Emp, 0, {}));
}

TEST_F(DeployablePlacement, TheBotsSearchRemembersSupportsAndTrustsWhatItRemembers) {
  EXPECT_EQ(control_->support_cache().size(), 0u);
  ASSERT_TRUE(
      control_->placement_proposal(*match_, turret_field().data, pilot_a_, DeployableConfiguration::Laser, 0, {}));
  const std::size_t remembered = control_->support_cache().size();
  EXPECT_GT(remembered, 0u);
  const BotPlacementSupportKey winner{12000, 12000, 5625, 5625};
  const auto found = control_->support_cache().find(winner);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->top, 0);
  ASSERT_TRUE(found->surface.has_value());

  // A remembered support is taken as found, without asking the arena again.
  control_->support_cache().insert(winner, {1234, found->surface});
  const auto proposal =
      control_->placement_proposal(*match_, turret_field().data, pilot_a_, DeployableConfiguration::Laser, 0, {});
  ASSERT_TRUE(proposal.has_value());
  EXPECT_EQ(proposal->position, (MillimetrePosition{12000, 1234, 12000}));
  EXPECT_EQ(control_->support_cache().size(), remembered);
  // The cache outlives a match reset.
  control_->reset();
  EXPECT_EQ(control_->support_cache().size(), remembered);
}

// The bots' support cache has room for 32 places per arena socket, fixed
// when it is made: inserting and overwriting allocate nothing, and a full
// cache stops remembering new places.
TEST(BotPlacementSupportCacheRoom, HoldsThirtyTwoPlacesPerSocketWithoutAllocating) {
  BotPlacementSupportCache cache(3);
  EXPECT_EQ(cache.capacity(), 3u);
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::int32_t i = 0; i < 5; ++i) cache.insert({i * 1000, 0, 5625, 5625}, {i, std::nullopt});
  cache.insert({1000, 0, 5625, 5625}, {77, 4});
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.find({1000, 0, 5625, 5625}), (PlacementSupport{77, 4}));
  EXPECT_EQ(cache.find({2000, 0, 5625, 5625}), (PlacementSupport{2, std::nullopt}));
  EXPECT_FALSE(cache.find({3000, 0, 5625, 5625})) << "no room was left";
  EXPECT_FALSE(cache.find({0, 0, 5625, 5626}));
  EXPECT_FALSE(BotPlacementSupportCache().find({0, 0, 5625, 5625}));

  auto control = AuthoritativeDeployableControlWorld::try_for(testing::rift_crucible().data);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->support_cache().capacity(), 32 * testing::rift_crucible().data.sockets.size());
}

}  // namespace
}  // namespace deployable_placement_test
}  // namespace qorv_runtime
