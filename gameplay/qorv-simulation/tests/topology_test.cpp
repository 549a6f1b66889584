// What validation gives back for descriptions it accepts, and the search
// for a point outside a deployment exclusion box. (Every refusal text is
// covered by the refusal table of the runtime's topology preparation.)
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "qorv_simulation/deployment_exclusion.h"
#include "qorv_simulation/power_grid_topology.h"
#include "topology_builders.h"

namespace qorv_simulation {
namespace topology_test {
namespace {

using test_support::chain_spec;

// Copies the adjacency range into a vector, so that a comparison checks order as well as content
// and a failure prints the edges.
std::vector<EdgeIndex> adjacency_of(const PowerGridTopology& topology, SocketIndex socket) {
  const auto edges = topology.adjacency(socket);
  return {edges.begin(), edges.end()};
}

TEST(TopologyValidation, KeepsSocketsAndEdgesAndListsEachSocketsEdgesInEdgeOrder) {
  PowerGridTopologySpec spec = chain_spec(8);
  spec.edges.push_back({7, 0});  // a ring closer, listed last at both ends
  // Validation consumes the description, so the copy is what the result is compared with.
  const PowerGridTopologySpec copy = spec;
  const auto topology = std::move(spec).validate(kDefaultMatchRules);
  ASSERT_TRUE(topology) << message(topology.error());
  EXPECT_TRUE(std::equal(topology->sockets().begin(), topology->sockets().end(), copy.sockets.begin(),
                         copy.sockets.end()));
  EXPECT_TRUE(std::equal(topology->edges().begin(), topology->edges().end(), copy.edges.begin(), copy.edges.end()));
  // Edges: 0 (0,1), 1 (0,2), 2 (2,3), 3 (3,4), 4 (4,5), 5 (7,5), 6 (7,6), 7 (7,0).
  EXPECT_EQ(adjacency_of(*topology, 0), (std::vector<EdgeIndex>{0, 1, 7}));
  EXPECT_EQ(adjacency_of(*topology, 5), (std::vector<EdgeIndex>{4, 5}));
  EXPECT_EQ(adjacency_of(*topology, 7), (std::vector<EdgeIndex>{5, 6, 7}));
  // The first argument is the edge and the second the socket it is seen from: edge 7 joins sockets
  // 7 and 0, so each end gives the other.
  EXPECT_EQ(topology->other_end(7, 0), 7);
  EXPECT_EQ(topology->other_end(7, 7), 0);
}

TEST(TopologyValidation, OrdersTheHangarsBySideAndCarriesTheirData) {
  PowerGridTopologySpec spec = chain_spec(6);
  // The sides are swapped against the chain's own order, so root 5 must come out first although it
  // was listed second. Without the swap, a validation that kept the given order would pass too.
  spec.hangars[0].side = PhysicalSide::B;
  spec.hangars[0].staging_pads = {{{5, 6}, 3}, {{7, 8}, 0}};
  spec.hangars[0].presentation = {1, 2, 3, 4, 5};
  spec.hangars[1].side = PhysicalSide::A;
  // Saved before the move, to check that pads and presentation travel with their hangar.
  const PowerGridHangarSpec given_first = spec.hangars[0];
  const auto topology = std::move(spec).validate(kDefaultMatchRules);
  ASSERT_TRUE(topology);
  EXPECT_EQ(topology->hangars()[0].side, PhysicalSide::A);
  EXPECT_EQ(topology->hangars()[0].root, 5);
  EXPECT_EQ(topology->hangars()[1], given_first);
}

// Two hangar roots 1,799 m apart keep the base duration; 1,800 m doubles it;
// a product beyond 32 bits saturates.
TEST(TopologyValidation, ResolvesTheMatchDurationFromTheRootDistance) {
  struct Row {
    PlanarPosition far_root;
    std::uint32_t base;
    std::uint32_t expected;
  };
  // 1080² + 1440² is exactly 1800², while 1079 in place of 1080 falls just short. The row with the
  // extreme coordinates has a squared distance of 2^63 - 2^32 + 1, which still fits a signed
  // 64-bit integer. In the last row, twice 3,000,000,000 exceeds 32 bits and gives the largest
  // value.
  const Row rows[] = {
      {{1799, 0}, 9000, 9000},
      {{1800, 0}, 9000, 18000},
      {{1080, 1440}, 9000, 18000},  // 1,800 m along a diagonal
      {{1079, 1440}, 9000, 9000},
      {{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}, 9000, 18000},
      {{1800, 0}, 3'000'000'000u, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const Row& row : rows) {
    PowerGridTopologySpec spec = chain_spec(6);
    spec.sockets[0].position = {0, 0};
    // Socket 5 is the side-B root of a six-socket chain, so moving it sets the root distance.
    spec.sockets[5].position = row.far_root;
    MatchRules rules;
    rules.match_duration_ticks = row.base;
    // A zero score keeps the whole-match score product at zero, so the long durations here cannot
    // be refused for score overflow.
    rules.structure_score_per_tick = 0;
    const auto topology = std::move(spec).validate(rules);
    ASSERT_TRUE(topology);
    EXPECT_EQ(topology->match_duration_ticks(), row.expected) << row.far_root.x << "," << row.far_root.y;
  }
}

// The structure score of a whole match (duration x sockets x score per
// tick) may reach 2^63 - 1 but not pass it.
TEST(TopologyValidation, AcceptsAScoreBoundOfExactlySixtyThreeBits) {
  MatchRules rules;
  rules.compact_arena_radius_metres = 1'000'000;  // compact: the duration is the base
  rules.match_duration_ticks = 1'532'540'863;
  rules.structure_score_per_tick = 859'764'727;  // x 7 sockets = 2^63 - 1
  // The roots of this chain are 60 m apart, well within the compact radius. A doubled duration
  // would push the product past the bound and refuse this case as well.
  EXPECT_TRUE(chain_spec(7).validate(rules));
  // One more socket is enough to pass the bound, as the seven before it already reach it exactly.
  const auto refused = chain_spec(8).validate(rules);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PowerGridTopologyErrorKind::ScoreOverflow);
}

// Box offsets and half sizes are in thousandths of a metre, relative to the requested point;
// points and steps are whole metres. The box edge counts as inside, so a half size of 2,500 needs
// 3 steps and one of 3,000 needs 4.
TEST(DeploymentExclusion, FindsTheNearestClearPoint) {
  struct Row {
    const char* name;
    PowerGridDeploymentExclusion box;
    PlanarPosition requested;
    std::int32_t x_max, y_max;
    std::uint32_t max_steps;
    std::optional<PlanarPosition> expected;
  };
  const PowerGridDeploymentExclusion centred{0, 0, 2500, 2500};
  // Equal distances are settled in the order +x, -x, +y, -y, which the first four rows show by
  // closing one direction after another. Positions run from 0 to the maximum, both included. An
  // offset of 2,500 with an equal half size puts the point on the box edge: one step towards -x
  // clears it, where +x would take six. The huge box reaches 4,294,967.295 m, so the first clear
  // metre is 4,294,968.
  const Row rows[] = {
      {"inside, +x free", centred, {50, 50}, 100, 100, 10, PlanarPosition{53, 50}},
      {"inside, at x_max", centred, {100, 50}, 100, 100, 10, PlanarPosition{97, 50}},
      {"inside, x range too narrow for either", centred, {1, 50}, 2, 100, 10, PlanarPosition{1, 53}},
      {"inside, -y last", centred, {1, 99}, 2, 99, 10, PlanarPosition{1, 96}},
      {"too few steps allowed", centred, {50, 50}, 100, 100, 2, std::nullopt},
      {"exactly enough steps", centred, {50, 50}, 100, 100, 3, PlanarPosition{53, 50}},
      {"nothing fits", centred, {1, 1}, 2, 2, 10, std::nullopt},
      {"clear already (x beyond the half)", {2501, 0, 2500, 2500}, {7, 7}, 100, 100, 0, PlanarPosition{7, 7}},
      {"on the edge is inside; -x shorter", {2500, 0, 2500, 2500}, {7, 7}, 100, 100, 10, PlanarPosition{6, 7}},
      {"offset centre: -x shorter", {1500, 0, 2000, 9000}, {50, 50}, 100, 100, 10, PlanarPosition{49, 50}},
      {"offset centre: +x shorter", {-1500, 0, 2000, 9000}, {50, 50}, 100, 100, 10, PlanarPosition{51, 50}},
      {"outside the bounds", centred, {-1, 0}, 100, 100, 10, std::nullopt},
      {"beyond x_max", centred, {101, 0}, 100, 100, 10, std::nullopt},
      {"whole-metre box edge", {0, 0, 3000, 3000}, {50, 50}, 100, 100, 10, PlanarPosition{54, 50}},
      {"huge box, 32-bit end", {0, 0, std::numeric_limits<std::uint32_t>::max(), 0},
       {0, 0}, std::numeric_limits<std::int32_t>::max(), 0, std::numeric_limits<std::uint32_t>::max(),
       PlanarPosition{4294968, 0}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.box.nearest_clear_position(row.requested, row.x_max, row.y_max, row.max_steps), row.expected)
        << row.name;
  }
}

}  // namespace
}  // namespace topology_test
}  // namespace qorv_simulation
