// On 1,000 random grids up to 64 x 64 the navigator's snapping, hop counts
// and segment test agree with a plain breadth-first search, a brute-force
// ring scan and an exact segment-against-square test written here from the
// definitions alone.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "ascii_grid.h"
#include "qorv_simulation_ai/navigator.h"

namespace qorv_simulation_ai {
namespace navigation_property_test {
namespace {

struct Cell {
  std::int64_t c = 0;
  std::int64_t r = 0;
  bool operator==(const Cell&) const = default;
};

// The grid as plain booleans.
struct Oracle {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tile = 0;
  std::vector<bool> open;  // walkable and not blocked

  bool navigable(Cell cell) const {
    if (cell.c < 2 || cell.r < 2 || cell.c > std::int64_t{width} - 3 || cell.r > std::int64_t{height} - 3) return false;
    return open[static_cast<std::size_t>(cell.r * width + cell.c)];
  }

  // x / tile in single precision, truncated toward zero (NaN 0, saturating).
  std::int64_t axis(float v) const {
    const float q = v / static_cast<float>(tile);
    if (std::isnan(q)) return 0;
    if (q >= 9.2233720e18f) return std::numeric_limits<std::int64_t>::max();
    if (q <= -9.2233720e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(q));
  }
  Cell grid_cell(NavigationPoint p) const {
    return {std::clamp<std::int64_t>(axis(p.x), 0, width - 1), std::clamp<std::int64_t>(axis(p.z), 0, height - 1)};
  }
  Cell interior_cell(NavigationPoint p) const {
    const auto clamp = [](std::int64_t v, std::int64_t side) {
      const std::int64_t lo = std::min<std::int64_t>(2, side - 1);
      return std::clamp(v, lo, std::max(side - 3, lo));
    };
    return {clamp(axis(p.x), width), clamp(axis(p.z), height)};
  }

  // The navigable cell within Chebyshev distance 3 that comes first by
  // (distance, row offset, column offset).
  std::optional<Cell> snap(Cell at) const {
    std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>> best;
    std::optional<Cell> found;
    for (std::int64_t dy = -3; dy <= 3; ++dy) {
      for (std::int64_t dx = -3; dx <= 3; ++dx) {
        const Cell cell{at.c + dx, at.r + dy};
        if (!navigable(cell)) continue;
        const auto key = std::make_tuple(std::max(std::abs(dx), std::abs(dy)), dy, dx);
        if (!best || key < *best) {
          best = key;
          found = cell;
        }
      }
    }
    return found;
  }

  std::optional<std::uint32_t> hops(Cell from, Cell to) const {
    std::vector<std::int64_t> distance(open.size(), -1);
    std::deque<Cell> queue{from};
    distance[from.r * width + from.c] = 0;
    while (!queue.empty()) {
      const Cell cell = queue.front();
      queue.pop_front();
      for (const Cell step : {Cell{1, 0}, Cell{-1, 0}, Cell{0, 1}, Cell{0, -1}}) {
        const Cell next{cell.c + step.c, cell.r + step.r};
        if (!navigable(next) || distance[next.r * width + next.c] >= 0) continue;
        distance[next.r * width + next.c] = distance[cell.r * width + cell.c] + 1;
        queue.push_back(next);
      }
    }
    const std::int64_t d = distance[to.r * width + to.c];
    if (d < 0) return std::nullopt;
    return static_cast<std::uint32_t>(d);
  }

  // Every cell whose closed square the segment between the two centres
  // touches must be navigable. Coordinates doubled: centres odd, cell sides
  // even, so everything is exact.
  bool segment_clear(Cell a, Cell b) const {
    const std::int64_t ax = 2 * a.c + 1, az = 2 * a.r + 1, bx = 2 * b.c + 1, bz = 2 * b.r + 1;
    for (std::int64_t r = std::min(a.r, b.r) - 1; r <= std::max(a.r, b.r) + 1; ++r) {
      for (std::int64_t c = std::min(a.c, b.c) - 1; c <= std::max(a.c, b.c) + 1; ++c) {
        const std::int64_t x0 = 2 * c, x1 = 2 * c + 2, z0 = 2 * r, z1 = 2 * r + 2;
        if (std::max(ax, bx) < x0 || std::min(ax, bx) > x1 || std::max(az, bz) < z0 || std::min(az, bz) > z1) continue;
        int above = 0, below = 0;
        for (const auto& [qx, qz] : {std::pair{x0, z0}, std::pair{x1, z0}, std::pair{x0, z1}, std::pair{x1, z1}}) {
          const std::int64_t cross = (bx - ax) * (qz - az) - (bz - az) * (qx - ax);
          above += cross > 0;
          below += cross < 0;
        }
        if (above == 4 || below == 4) continue;
        if (!navigable({c, r})) return false;
      }
    }
    return true;
  }
};

struct RandomGrid {
  Oracle oracle;
  qorv_arena_data::ArenaNavigation planes;
};

// A random grid of the given shape, or of a random shape up to 64 x 64.
RandomGrid random_grid(std::mt19937_64& random, std::uint32_t width = 0, std::uint32_t height = 0) {
  RandomGrid out;
  Oracle& o = out.oracle;
  o.width = width != 0 ? width : 1 + static_cast<std::uint32_t>(random() % 64);
  o.height = height != 0 ? height : 1 + static_cast<std::uint32_t>(random() % 64);
  const std::uint32_t tiles[] = {1, 3, 8, 16, 1000};
  o.tile = tiles[random() % 5];
  out.planes = test_support::empty_planes(o.width, o.height);
  const std::uint64_t walkable_percent = 40 + random() % 61;
  const std::uint64_t blocked_percent = random() % 30;
  o.open.assign(std::size_t{o.width} * o.height, false);
  for (std::uint32_t r = 0; r < o.height; ++r) {
    for (std::uint32_t c = 0; c < o.width; ++c) {
      const bool walkable = random() % 100 < walkable_percent;
      const bool blocked = random() % 100 < blocked_percent;
      const std::size_t word = std::size_t{r} * out.planes.words_per_row + c / 32;
      const std::uint64_t bit = std::uint64_t{1} << (c % 32);
      if (walkable) out.planes.walkable_words[word] |= bit;
      if (blocked) out.planes.blocked_words[word] |= bit;
      // Noise in the bits that carry no cell must not matter.
      out.planes.walkable_words[word] |= std::uint64_t{random() & 1} << 40;
      o.open[std::size_t{r} * o.width + c] = walkable && !blocked;
    }
  }
  return out;
}

NavigationPoint random_point(std::mt19937_64& random, const Oracle& o) {
  switch (random() % 16) {
    case 0: return {std::nanf(""), -3.0f};
    case 1: return {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    case 2: return {-1e30f, 1e30f};
    default: break;
  }
  std::uniform_real_distribution<float> x(-2.0f * o.tile, (o.width + 2.0f) * o.tile);
  std::uniform_real_distribution<float> z(-2.0f * o.tile, (o.height + 2.0f) * o.tile);
  return {x(random), z(random)};
}

TEST(NavigationProperty, AgreesWithAPlainSearchOnRandomGrids) {
  std::mt19937_64 random(20);
  int routes_found = 0;
  int segments_clear = 0;
  for (int grid = 0; grid < 1000; ++grid) {
    const RandomGrid g = random_grid(random);
    const Oracle& o = g.oracle;
    const auto view = NavigationView::try_new({o.width, o.height, o.tile}, g.planes, 1 + grid % 3);
    ASSERT_TRUE(view);
    Navigator navigator;
    for (int query = 0; query < 24; ++query) {
      const NavigationPoint from = random_point(random, o);
      const NavigationPoint to = random_point(random, o);
      SCOPED_TRACE(testing::Message() << "grid " << grid << " " << o.width << "x" << o.height << " tile " << o.tile
                                      << " from (" << from.x << ", " << from.z << ") to (" << to.x << ", " << to.z
                                      << ")");
      const Cell from_grid = o.grid_cell(from);
      const Cell from_interior = o.interior_cell(from);
      const Cell to_interior = o.interior_cell(to);
      ASSERT_EQ(Navigator::grid_cell(*view, from), (GridCell{std::uint32_t(from_grid.c), std::uint32_t(from_grid.r)}));
      ASSERT_EQ(Navigator::interior_cell(*view, to),
                (GridCell{std::uint32_t(to_interior.c), std::uint32_t(to_interior.r)}));

      const auto snapped = o.snap(from_interior);
      const auto snapped_index = Navigator::nearest_walkable(
          *view, {std::uint32_t(from_interior.c), std::uint32_t(from_interior.r)});
      ASSERT_EQ(snapped.has_value(), snapped_index.has_value());
      if (snapped) {
        ASSERT_EQ(*snapped_index, snapped->r * o.width + snapped->c);
      }
      ASSERT_EQ(Navigator::world_point_is_navigable(*view, from), o.navigable(from_interior));

      const auto a = o.snap(from_grid);
      const auto b = o.snap(to_interior);
      const std::optional<std::uint32_t> expected = a && b ? o.hops(*a, *b) : std::nullopt;
      const auto hops = navigator.route_cost_cells_between(*view, from, to);
      ASSERT_TRUE(hops);
      ASSERT_EQ(*hops, expected);
      routes_found += expected.has_value();

      const auto s = o.snap(from_interior);
      const bool clear = s && b && o.segment_clear(*s, *b);
      ASSERT_EQ(Navigator::world_segment_clear(*view, from, to), clear);
      segments_clear += clear;

      // The field toward `to` (snapped from its grid-clamped cell) answers
      // for `from` (interior-clamped).
      const auto goal = o.snap(o.grid_cell(to));
      ASSERT_EQ(*navigator.prepare_route_costs(*view, to), goal.has_value());
      const std::optional<std::uint32_t> toward =
          goal && s ? o.hops(*goal, *s) : std::nullopt;
      ASSERT_EQ(navigator.route_cost_cells_to(*view, from), toward);
    }
  }
  // The grids are varied enough to exercise both answers.
  EXPECT_GT(routes_found, 4000);
  EXPECT_GT(segments_clear, 1000);
}

// A cell's corridor axis: x when open to both sides along x and closed along
// z, z the other way round; the alignment axis is the cell's own, else that
// of the first neighbour (+x, -x, +z, -z) that is a corridor along the step.
std::optional<PassageAxis> oracle_passage(const Oracle& o, Cell at) {
  const bool west = o.navigable({at.c - 1, at.r});
  const bool east = o.navigable({at.c + 1, at.r});
  const bool north = o.navigable({at.c, at.r - 1});
  const bool south = o.navigable({at.c, at.r + 1});
  if (west && east && !north && !south) return PassageAxis{1, 0};
  if (north && south && !west && !east) return PassageAxis{0, 1};
  return std::nullopt;
}

std::optional<PassageAxis> oracle_alignment(const Oracle& o, Cell at) {
  if (const auto own = oracle_passage(o, at)) return own;
  for (const Cell step : {Cell{1, 0}, Cell{-1, 0}, Cell{0, 1}, Cell{0, -1}}) {
    const Cell next{at.c + step.c, at.r + step.r};
    const PassageAxis wanted{static_cast<std::uint8_t>(step.c != 0), static_cast<std::uint8_t>(step.r != 0)};
    if (o.navigable(next) && oracle_passage(o, next) == wanted) return wanted;
  }
  return std::nullopt;
}

TEST(NavigationProperty, PassageAxesAgreeWithThePlainDefinitionOnEveryCell) {
  std::mt19937_64 random(31);
  int aligned = 0;
  for (int grid = 0; grid < 300; ++grid) {
    const RandomGrid g = random_grid(random);
    const Oracle& o = g.oracle;
    const auto view = NavigationView::try_new({o.width, o.height, o.tile}, g.planes, 1);
    ASSERT_TRUE(view);
    for (std::int64_t r = 0; r < o.height; ++r) {
      for (std::int64_t c = 0; c < o.width; ++c) {
        const auto cell = static_cast<std::uint32_t>(r * o.width + c);
        SCOPED_TRACE(testing::Message() << "grid " << grid << " cell (" << c << ", " << r << ")");
        ASSERT_EQ(Navigator::passage_axis(*view, cell), oracle_passage(o, {c, r}));
        const auto expected = oracle_alignment(o, {c, r});
        ASSERT_EQ(Navigator::passage_alignment_axis(*view, cell), expected);
        aligned += expected.has_value();
      }
    }
  }
  EXPECT_GT(aligned, 1000);
}

// One navigator carried from grid to grid, the shapes alternating between
// w x h and h x w (the same number of cells, so its arrays are kept), with
// waypoint searches that stop early between the route queries: what an
// earlier search marked must never show through on the next grid.
TEST(NavigationProperty, ANavigatorCarriedAcrossGridsOfOneSizeAgreesWithAPlainSearch) {
  std::mt19937_64 random(72);
  Navigator navigator;
  std::uint64_t revision = 0;
  for (int pair = 0; pair < 150; ++pair) {
    const std::uint32_t w = 6 + static_cast<std::uint32_t>(random() % 40);
    const std::uint32_t h = 6 + static_cast<std::uint32_t>(random() % 40);
    for (int turn = 0; turn < 4; ++turn) {
      const RandomGrid g = turn % 2 == 0 ? random_grid(random, w, h) : random_grid(random, h, w);
      const Oracle& o = g.oracle;
      const auto view = NavigationView::try_new({o.width, o.height, o.tile}, g.planes, ++revision);
      ASSERT_TRUE(view);
      for (int query = 0; query < 8; ++query) {
        const NavigationPoint from = random_point(random, o);
        const NavigationPoint to = random_point(random, o);
        SCOPED_TRACE(testing::Message() << "pair " << pair << " turn " << turn << " " << o.width << "x" << o.height);
        // An early-stopping search over the same arrays first.
        ASSERT_TRUE(navigator.waypoint(*view, from, to, static_cast<std::uint64_t>(query), 30));
        const auto a = o.snap(o.grid_cell(from));
        const auto b = o.snap(o.interior_cell(to));
        const auto hops = navigator.route_cost_cells_between(*view, from, to);
        ASSERT_TRUE(hops);
        ASSERT_EQ(*hops, a && b ? o.hops(*a, *b) : std::nullopt);
      }
    }
  }
}


// A navigator that keeps planning from one start toward goal after goal goes
// on from the search it already made: each answer must be the answer of a
// navigator that searches afresh, with route-cost queries, neighbour-order
// rotations and moves of the start in between.
TEST(NavigationProperty, SearchesThatGoOnFromTheLastOneAnswerLikeFreshOnes) {
  std::mt19937_64 random(91);
  int paths_found = 0;
  for (int grid = 0; grid < 300; ++grid) {
    const RandomGrid g = random_grid(random, 6 + static_cast<std::uint32_t>(random() % 40),
                                     6 + static_cast<std::uint32_t>(random() % 40));
    const Oracle& o = g.oracle;
    const auto view = NavigationView::try_new({o.width, o.height, o.tile}, g.planes, 1 + grid % 2);
    ASSERT_TRUE(view);
    Navigator carried;
    ASSERT_TRUE(carried.prepare(*view));
    NavigationPoint from = random_point(random, o);
    std::optional<std::uint32_t> last_goal_cell;
    for (int query = 0; query < 16; ++query) {
      switch (random() % 8) {
        case 0: from = random_point(random, o); break;
        case 1: carried.restart_with_rotated_search(); break;
        case 2: ASSERT_TRUE(carried.route_cost_cells_between(*view, random_point(random, o), from)); break;
        default: break;
      }
      const NavigationPoint goal = random_point(random, o);
      const auto goal_cell = Navigator::nearest_walkable(*view, Navigator::interior_cell(*view, goal));
      const auto tick = static_cast<std::uint64_t>(query);
      const auto answer = carried.waypoint(*view, from, goal, tick, 30);
      ASSERT_TRUE(answer);
      // Only a new goal cell makes both navigators search now.
      const bool searched = goal_cell && goal_cell != last_goal_cell;
      last_goal_cell = goal_cell;
      if (!searched) continue;
      Navigator fresh;
      ASSERT_TRUE(fresh.prepare(*view));
      while (fresh.direction_offset() != carried.direction_offset()) fresh.restart_with_rotated_search();
      const auto expected = fresh.waypoint(*view, from, goal, tick, 30);
      ASSERT_TRUE(expected);
      SCOPED_TRACE(testing::Message() << "grid " << grid << " query " << query);
      // Bit for bit: a goal handed back unchanged may be NaN.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(answer->x), std::bit_cast<std::uint32_t>(expected->x));
      ASSERT_EQ(std::bit_cast<std::uint32_t>(answer->z), std::bit_cast<std::uint32_t>(expected->z));
      ASSERT_EQ(carried.path_valid(), fresh.path_valid());
      paths_found += fresh.path_valid();
    }
  }
  EXPECT_GT(paths_found, 500);
}

}  // namespace
}  // namespace navigation_property_test
}  // namespace qorv_simulation_ai
