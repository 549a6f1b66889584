// The conduit graph and route plan over small hand-built arenas.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "qorv_game_product/arena/route_plan.h"
#include "support/route_arena.h"

namespace route_plan_test {
namespace {

namespace ar = qorv_game_product::arena_routes;
using ar::Point;
using qorv_game_product::testing::RouteArena;
using Kind = qorv_arena_data::ArenaSocketKind;
using Edges = std::vector<std::uint32_t>;

ar::PowerRoutePlanWire plan_of(const RouteArena& arena) {
  auto plan = ar::build_route_plan(arena.data);
  EXPECT_TRUE(plan.has_value()) << ar::route_error_text(plan.error());
  return plan ? *std::move(plan) : ar::PowerRoutePlanWire{};
}

TEST(RoutePlan, AnArenaWithoutEdgesHasAnEmptyPlan) {
  EXPECT_EQ(plan_of(RouteArena(4, 8)), ar::PowerRoutePlanWire{});
}

TEST(RoutePlan, SharedPiecesAppearOnceAndListEveryEdge) {
  // Two edges over the same three cells (x = 5, 15, 25 at z = 5), listed in
  // opposite directions.
  RouteArena arena(8, 10);
  const auto a = arena.relay(0, 0);
  const auto b = arena.relay(0, 0);
  arena.edge(a, b, {0, 1, 2});
  arena.edge(b, a, {2, 1, 0});
  const auto plan = plan_of(arena);
  EXPECT_EQ(plan.edge_segments.size(), 4u);
  ASSERT_EQ(plan.segments.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(plan.segments[i].incident_edge_indices, (Edges{0, 1}));
    EXPECT_EQ(plan.segments[i].index, i);
    // Ten units long, shortened by 4.75 at both ends.
    EXPECT_DOUBLE_EQ(plan.segments[i].geometry.length, 0.5);
  }
  EXPECT_EQ(plan.segments[0].geometry.center_x, 10);
  ASSERT_EQ(plan.junctions.size(), 3u);
  for (const auto& junction : plan.junctions) {
    EXPECT_EQ(junction.incident_edge_indices, (Edges{0, 1}));
    EXPECT_TRUE(junction.renders);
  }
  EXPECT_EQ(plan.junctions[2].index, 2u);
}

TEST(RoutePlan, AStraightRouteIsCutWhereAnotherRoutePasses) {
  // Edge 0 runs along row 0 (x = 5, 15, 25 at z = 5); edge 1 runs straight
  // along x = 15 from z = -15 to z = 25 at the same deck height.
  RouteArena arena(8, 10);
  arena.edge(arena.relay(0, 0), arena.relay(0, 0), {0, 1, 2});
  arena.edge(arena.socket(Kind::Relay, 15, std::nullopt, -15), arena.socket(Kind::Relay, 15, std::nullopt, 25), {});
  const auto plan = plan_of(arena);
  EXPECT_EQ(plan.edge_segments.size(), 3u);
  ASSERT_EQ(plan.segments.size(), 4u);
  EXPECT_EQ(plan.segments[2].incident_edge_indices, (Edges{1}));
  EXPECT_EQ(plan.segments[3].incident_edge_indices, (Edges{1}));
  EXPECT_DOUBLE_EQ(plan.segments[2].geometry.length, 20 - 2 * 4.75);
  const auto crossing = std::find_if(plan.junctions.begin(), plan.junctions.end(),
                                     [](const ar::JunctionWire& j) { return j.x == 15 && j.z == 5; });
  ASSERT_NE(crossing, plan.junctions.end());
  EXPECT_EQ(crossing->incident_edge_indices, (Edges{0, 1}));
}

TEST(RoutePlan, AVerticalPieceIsOnlyAnEdgeSegment) {
  RouteArena arena(4, 10);
  arena.edge(arena.socket(Kind::Relay, 5, 0, 5), arena.socket(Kind::Relay, 5, 3, 5), {});
  const auto plan = plan_of(arena);
  ASSERT_EQ(plan.edge_segments.size(), 1u);
  EXPECT_TRUE(plan.segments.empty());
  EXPECT_TRUE(plan.junctions.empty());
  const auto& g = plan.edge_segments[0].geometry;
  EXPECT_EQ(g.length, 3);
  EXPECT_EQ(g.center_y, 1.5);
  EXPECT_DOUBLE_EQ(g.elevation_radians, std::numbers::pi / 2);
}

TEST(RoutePlan, ConduitEndsAreShortenedAtBayCollarsAndUnderpasses) {
  // A relay with a tower whose bay collar is 6 x 4 m in half extents at
  // x = 0, a plain relay at x = 20, both at z = 0.
  RouteArena arena(4, 10);
  const auto tower = arena.product(std::pair{6000, 4000});
  arena.edge(arena.socket(Kind::Relay, 0, 0, 0, tower), arena.relay(20, 0), {});
  const auto plan = plan_of(arena);
  // Along x the collar gives 6 - 0.25 = 5.75; the plain end keeps 0 in the
  // edge segment and 4.75 in the canonical piece.
  ASSERT_EQ(plan.edge_segments.size(), 1u);
  EXPECT_EQ(plan.edge_segments[0].geometry.length, 20 - 5.75);
  EXPECT_EQ(plan.edge_segments[0].geometry.center_x, (5.75 + 20) / 2);
  ASSERT_EQ(plan.segments.size(), 1u);
  EXPECT_EQ(plan.segments[0].geometry.length, 20 - 5.75 - 4.75);
  ASSERT_EQ(plan.junctions.size(), 2u);
  EXPECT_FALSE(plan.junctions[0].renders);
  EXPECT_TRUE(plan.junctions[1].renders);

  const auto inset = [&](double ux, double uz) { return *ar::terminal_inset(arena.data, 0, 0, ux, uz, 4.75); };
  EXPECT_EQ(inset(1, 0), 5.75);
  EXPECT_EQ(inset(0, -1), 3.75);
  EXPECT_DOUBLE_EQ(inset(std::sqrt(0.5), std::sqrt(0.5)), 4 / std::sqrt(0.5) - 0.25);
  // A socket without an assembly keeps the default.
  EXPECT_EQ(*ar::terminal_inset(arena.data, 20, 0, 1, 0, 4.75), 4.75);

  // Insets longer than the piece: length 0, centre between the inset points
  // (5.75 from the collar end and 4.75 back from the other end of a 6-unit
  // piece: 5.75 and 1.25).
  const auto short_piece = ar::segment_geometry(arena.data, {0, 0, 0}, {6, 0, 0}, 4.75);
  ASSERT_TRUE(short_piece);
  EXPECT_EQ(short_piece->length, 0);
  EXPECT_EQ(short_piece->center_x, 3.5);

  // An end inside an underpass band and span is not shortened, and its
  // junction is not drawn.
  RouteArena under(4, 10);
  under.underpass(2, {{30, -3, 0}, {50, -3, 0}});
  under.edge(under.relay(0, 0), under.socket(Kind::Relay, 30, -3, 0), {});
  const auto under_plan = plan_of(under);
  ASSERT_EQ(under_plan.segments.size(), 1u);
  EXPECT_DOUBLE_EQ(under_plan.segments[0].geometry.length, std::hypot(30.0, 3.0) - 4.75);
  EXPECT_FALSE(under_plan.junctions[1].renders);
}

TEST(RoutePlan, AssemblyEndsWithoutABayCollarRefuseThePlan) {
  for (const bool product_exists : {false, true}) {
    SCOPED_TRACE(product_exists);
    RouteArena arena(4, 10);
    if (product_exists) arena.product(std::nullopt);
    arena.edge(arena.socket(Kind::Relay, 0, 0, 0, 0), arena.relay(20, 0), {});
    EXPECT_EQ(ar::build_route_plan(arena.data).error(), ar::RouteError::MissingBayCollar);
  }
  // A hangar root's assembly is never asked for its collar.
  RouteArena hangar(4, 10);
  hangar.edge(hangar.socket(Kind::HangarRoot, 0, 0, 0, 7), hangar.relay(20, 0), {});
  EXPECT_TRUE(ar::build_route_plan(hangar.data).has_value());
}

}  // namespace

}  // namespace route_plan_test
