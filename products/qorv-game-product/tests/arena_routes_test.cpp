// Edge routes of power conduits over small hand-built arenas.
#include <gtest/gtest.h>

#include <vector>

#include "qorv_game_product/arena/arena_routes.h"
#include "support/route_arena.h"

namespace arena_routes_test {
namespace {

namespace ar = qorv_game_product::arena_routes;
using ar::Point;
using qorv_game_product::testing::RouteArena;
using Kind = qorv_arena_data::ArenaSocketKind;

// The points a route visits, start of every segment then the last end.
std::vector<Point> points_of(const ar::EdgeRoute& route) {
  std::vector<Point> points;
  for (const auto& s : route.segments) points.push_back(s.start);
  if (!route.segments.empty()) points.push_back(route.segments.back().end);
  return points;
}

std::vector<Point> only_route_points(const RouteArena& arena) {
  const auto routes = ar::build_edge_routes(arena.data);
  EXPECT_TRUE(routes.has_value());
  if (!routes || routes->size() != 1) return {};
  return points_of(routes->front());
}

TEST(EdgeRoutes, StraightRoutesAndCellRoutes) {
  EXPECT_TRUE(ar::build_edge_routes(RouteArena(4, 8).data)->empty());

  // Zero or one route cell: socket to socket, at each socket's height or at
  // deck height (0.171 of the tile) where it has none.
  RouteArena sockets(4, 10);
  const auto a = sockets.socket(Kind::Relay, 5, 3, 5);
  const auto b = sockets.socket(Kind::Utility, 25, std::nullopt, 5);
  sockets.edge(a, b, {});
  sockets.edge(b, a, {7});
  const auto routes = ar::build_edge_routes(sockets.data);
  ASSERT_TRUE(routes);
  ASSERT_EQ(routes->size(), 2u);
  EXPECT_EQ(points_of((*routes)[0]), (std::vector<Point>{{5, 3, 5}, {25, 0.171 * 10, 5}}));
  EXPECT_EQ(points_of((*routes)[1]), (std::vector<Point>{{25, 0.171 * 10, 5}, {5, 3, 5}}));
  EXPECT_EQ((*routes)[1].edge_index, 1u);
  EXPECT_EQ((*routes)[1].segments[0].index, 0u);

  // Three cells of one row at tile 24 run through the cell centres at 4.104.
  RouteArena row(10, 24);
  row.edge(row.relay(0, 0), row.relay(0, 0), {21, 22, 23});
  const auto points = only_route_points(row);
  ASSERT_EQ(points.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(points[i].y, 4.104);
    EXPECT_EQ(points[i].x, (1.5 + static_cast<double>(i)) * 24);
    EXPECT_EQ(points[i].z, 2.5 * 24);
  }
  ASSERT_EQ(ar::build_edge_routes(row.data)->front().segments.size(), 2u);

  // Points that collapse into one leave a route without segments.
  RouteArena same(4, 8);
  const auto s = same.relay(3, 3);
  same.edge(s, s, {});
  const auto collapsed = ar::build_edge_routes(same.data);
  ASSERT_TRUE(collapsed);
  EXPECT_EQ(collapsed->front().segments.size(), 1u);  // duplicates are only removed with underpasses
  same.underpass(1, {{100, 0, 100}, {100, 0, 120}});
  EXPECT_TRUE(ar::build_edge_routes(same.data)->front().segments.empty());
}

TEST(EdgeRoutes, RefusesEdgesOutsideTheirTables) {
  struct Case {
    const char* name;
    std::uint32_t from, to, first, count;
  };
  for (const Case& c : std::vector<Case>{{"from socket", 2, 0, 0, 0},
                                         {"to socket", 0, 9, 0, 0},
                                         {"route cells past the end", 0, 1, 1, 3},
                                         {"route cell span overflowing", 0, 1, 0xFFFFFFFFu, 2}}) {
    SCOPED_TRACE(c.name);
    RouteArena arena(4, 8);
    arena.relay(0, 0);
    arena.relay(8, 0);
    arena.edge(0, 1, {1, 2, 3});
    arena.data.edges[0].from_socket_index = c.from;
    arena.data.edges[0].to_socket_index = c.to;
    arena.data.edges[0].first_route_cell = c.first;
    arena.data.edges[0].route_cell_count = c.count;
    EXPECT_EQ(ar::build_edge_routes(arena.data).error(), ar::RouteError::InvalidEdge);
  }
}

TEST(EdgeRoutes, UnderpassesBendTheRoute) {
  // Tile 10; cells of row 0 have centres x = 5, 15, 25, ..., z = 5. An
  // underpass along x at z = 5 from x = 0 (y -4) to x = 40 (y -4) through
  // x = 20 (y -6).
  const auto along = [] {
    RouteArena arena(8, 10);
    arena.underpass(2, {{0, -4, 5}, {20, -6, 5}, {40, -4, 5}});
    return arena;
  };
  // Straight route from x = 5 to x = 35 along the underpass: the cell points
  // take the underpass height; sample x = 20 lies strictly inside the second
  // pair (t = 0.5) and becomes a breakpoint; samples at t outside (0.01, 0.99)
  // do not.
  RouteArena arena = along();
  arena.edge(arena.relay(0, 0), arena.relay(0, 0), {0, 1, 3});
  const auto points = only_route_points(arena);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0], (Point{5, -4.5, 5}));
  EXPECT_EQ(points[1], (Point{15, -5.5, 5}));
  EXPECT_EQ(points[2], (Point{20, -6, 5}));
  EXPECT_EQ(points[3], (Point{35, -4.5, 5}));

  // Crossing at right angles (along z at x = 25): no breakpoint, but the
  // point inside the band takes the underpass height.
  RouteArena crossing = along();
  crossing.edge(crossing.relay(0, 0), crossing.relay(0, 0), {2, 10, 18});
  const auto crossed = only_route_points(crossing);
  ASSERT_EQ(crossed.size(), 3u);
  EXPECT_EQ(crossed[0], (Point{25, -5.5, 5}));
  EXPECT_DOUBLE_EQ(crossed[1].y, 0.171 * 10);
  EXPECT_DOUBLE_EQ(crossed[2].y, 0.171 * 10);

  // A sample at the very start of a piece (t = 0) is no breakpoint; the one
  // a quarter along is; the end outside every span keeps its height.
  RouteArena from_sample = along();
  from_sample.edge(from_sample.socket(Kind::Relay, 20, 0, 5), from_sample.socket(Kind::Relay, 100, 0, 5), {});
  EXPECT_EQ(only_route_points(from_sample), (std::vector<Point>{{20, -6, 5}, {40, -4, 5}, {100, 0, 5}}));
}

TEST(EdgeRoutes, HangarTerminals) {
  // Hangar root at (10, 0, 20) with its terminal at (10, 2, 20) facing +x;
  // the route's cells run along row 1 (z = 15) from x = 5 to x = 35, tile 10.
  const auto arena_with = [](std::optional<std::int32_t> forward_x) {
    RouteArena arena(8, 10);
    const auto root = arena.socket(Kind::HangarRoot, 10, 0, 20);
    arena.relay(70, 15);
    arena.hangar(root, 10, 2, 20, forward_x, 0);
    arena.edge(0, 1, {8, 9, 10, 11});
    return arena;
  };
  // Missing any terminal value keeps the cell route.
  const auto plain = only_route_points(arena_with(std::nullopt));
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[0].x, 5);

  // Complete: T, the corner K under the first point ahead (x = 15), then the
  // rest; the point at x = 5 behind the terminal is dropped. The point after
  // the first ahead (x = 25, z = 15) is not aligned with K (15, 2, 20), so the
  // first ahead stays.
  const auto attached = only_route_points(arena_with(1));
  const double deck = 0.171 * 10;
  EXPECT_EQ(attached, (std::vector<Point>{{10, 2, 20}, {15, 2, 20}, {15, deck, 15}, {25, deck, 15}, {35, deck, 15}}));

  // The same terminal at the far end of an edge attaches its end.
  RouteArena reversed(8, 10);
  reversed.relay(70, 15);
  const auto root = reversed.socket(Kind::HangarRoot, 10, 0, 20);
  reversed.hangar(root, 10, 2, 20, 1, 0);
  reversed.edge(0, 1, {11, 10, 9, 8});
  EXPECT_EQ(only_route_points(reversed),
            (std::vector<Point>{{35, deck, 15}, {25, deck, 15}, {15, deck, 15}, {15, 2, 20}, {10, 2, 20}}));
}

TEST(EdgeRoutes, ConnectTerminalBeginning) {
  const Point t{0, 1, 0};
  struct Case {
    const char* name;
    double fx, fz;
    std::vector<Point> points;
    std::vector<Point> expected;
  };
  const std::vector<Case> cases = {
      {"nothing ahead: terminal then every point", 1, 0, {{-5, 0, 3}, {-6, 0, 3}}, {t, {-5, 0, 3}, {-6, 0, 3}}},
      {"corner along x", 1, 0, {{4, 0, 3}, {8, 0, 3}}, {t, {4, 1, 0}, {4, 0, 3}, {8, 0, 3}}},
      {"corner along z", 0, 1, {{3, 0, 4}, {3, 0, 8}}, {t, {0, 1, 4}, {3, 0, 4}, {3, 0, 8}}},
      {"next point aligned with the corner drops the first ahead", 1, 0, {{4, 0, 3}, {4.005, 0, 9}},
       {t, {4, 1, 0}, {4.005, 0, 9}}},
      // The last point ahead still ends the route, after the corner.
      {"first ahead is the last point", 1, 0, {{-3, 0, 0}, {6, 0, 5}}, {t, {6, 1, 0}, {6, 0, 5}}},
      {"last point on the forward axis", 1, 0, {{6, 1, 0}}, {t, {6, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ar::connect_terminal_beginning(t, c.fx, c.fz, c.points), c.expected);
  }
  EXPECT_EQ(ar::remove_consecutive_duplicates(std::vector<Point>{{1, 2, 3}, {1, 2, 3}, {1, 2, 4}, {1, 2, 3}}),
            (std::vector<Point>{{1, 2, 3}, {1, 2, 4}, {1, 2, 3}}));
}

}  // namespace

}  // namespace arena_routes_test
