// Once a navigator is prepared for a revision, its queries allocate nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "ascii_grid.h"
#include "qorv_arena_data/arena.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/files.h"

namespace qorv_simulation_ai {
namespace navigation_allocation_test {
namespace {

// Loads a real arena map, prepares one navigator on it, then cycles through six kinds of navigator
// call at seeded random points while comparing the allocation count before and after. The calls
// share that navigator, so route searches, prepared route costs and waypoint plans interleave on
// the same state.
TEST(NavigationAllocation, TenThousandQueriesAfterPrepareAllocateNothing) {
  const std::string bytes =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  const auto arena = qorv_arena_data::arena::prepare(bytes);
  ASSERT_TRUE(arena);
  const auto view = NavigationView::try_new(NavigationGrid::of(arena->data), arena->data.navigation, 1);
  ASSERT_TRUE(view);
  Navigator navigator;
  ASSERT_TRUE(navigator.prepare(*view));
  const float extent_x = static_cast<float>(view->width() * view->tile_size());
  const float extent_z = static_cast<float>(view->height() * view->tile_size());
  std::mt19937 random(25);
  std::uniform_real_distribution<float> x(0.0f, extent_x);
  std::uniform_real_distribution<float> z(0.0f, extent_z);

  std::uint64_t checksum = 0;
  NavigationPoint bot{x(random), z(random)};
  NavigationPoint goal{x(random), z(random)};
  // Read only after the arena, view and navigator are set up, so their own allocations stay out of
  // the comparison.
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    const NavigationPoint a{x(random), z(random)};
    const NavigationPoint b{x(random), z(random)};
    switch (i % 6) {
      case 0: checksum += navigator.route_cost_cells_between(*view, a, b)->value_or(7); break;
      case 1: checksum += *navigator.prepare_route_costs(*view, a); break;
      // Reads the costs that case 1 prepared one iteration earlier; an unreachable point adds 3
      // instead.
      case 2: checksum += navigator.route_cost_cells_to(*view, b).value_or(3); break;
      case 3: checksum += Navigator::world_segment_clear(*view, a, b); break;
      case 4: checksum += Navigator::world_point_is_navigable(*view, a); break;
      default: {
        // Holds for i = 5, 605, 1205, so the goal moves on every hundredth waypoint call and the
        // calls between can follow an existing plan.
        if (i % 600 == 5) goal = b;
        const auto w = navigator.waypoint(*view, bot, goal, i, 60);
        if (!w) FAIL();
        bot = {bot.x + (w->x - bot.x) * 0.25f, bot.z + (w->z - bot.z) * 0.25f};
        if (i % 1200 == 11) navigator.restart_with_rotated_search();
        break;
      }
    }
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(checksum, 0u);
  // Shows that searches ran, not just answers from the cache.
  EXPECT_GT(navigator.cache_misses(), 100u);
}

}  // namespace
}  // namespace navigation_allocation_test
}  // namespace qorv_simulation_ai
