// After the scratch is made, no query allocates.
#include <gtest/gtest.h>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_testing/counting_allocator.h"
#include "random_arena.h"

namespace arena_data_allocation_test {
namespace {

using namespace qorv_arena_data::collision_query;

// Allocations are measured as the difference between two readings of the counter around the query
// loop. Whatever may allocate on its own account, such as the arena, the input table and the
// scratch, therefore has to be finished before the second reading is taken.
TEST(CollisionQueryAllocations, NoneAcrossOneHundredThousandQueries) {
  query_test::RandomArenas random(0xa110c);
  // The shape gives upper limits: 24 cells a side, 120 primitives, 3 terrain products, 40 samples
  // a side. The number of terrain products may be drawn as 0, and the terrain queries below would
  // then have nothing to walk, hence the check on the next line.
  const auto plan = random.arena({24, 120, 3, 40});
  ASSERT_FALSE(plan.terrain.empty());
  const auto arena = query_test::build_arena(plan);
  // Inputs are drawn before counting starts.
  struct Inputs {
    ArenaVector3 start, end, expansion;
    std::uint32_t mask;
    IntegerAabb box;
    ArenaSupportQuery support;
    float clearance;
  };
  std::vector<Inputs> inputs;
  for (int k = 0; k < 1000; ++k) {
    inputs.push_back({random.point(plan), random.point(plan), random.expansion(), random.mask(), random.aabb(plan),
                      random.support(plan), random.clearance()});
  }
  inputs[3].mask = 0;                                       // an InvalidInput refusal
  inputs[5].start.x = std::numeric_limits<float>::quiet_NaN();  // another
  const std::uint64_t before_scratch = qorv_testing::allocation_count();
  auto scratch = ArenaCollisionQueryScratch::try_for(arena.data);
  ASSERT_TRUE(scratch.has_value());
  ASSERT_GT(qorv_testing::allocation_count(), before_scratch);  // the counter does count
  // Starting 1000 below the largest 32-bit value puts the overflow inside the counted loop, so
  // whatever the scratch does when the stamp wraps is measured too.
  scratch->stamp = std::numeric_limits<std::uint32_t>::max() - 1000;  // the stamp wraps during the run

  std::uint64_t answers = 0;
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int k = 0; k < 100000; ++k) {
    // 1000 inputs and 7 kinds of query share no factor, so inputs and kinds are paired differently
    // on each pass: input 3 comes up at k = 3, 1003, 2003 and 3003, with remainders 3, 2, 1 and 0.
    // The two refused inputs thus reach different queries as well.
    const Inputs& in = inputs[static_cast<std::size_t>(k) % inputs.size()];
    switch (k % 7) {
      case 0: {
        const auto r = scratch->first_collision_expanded(arena.data, in.start, in.end, in.expansion, in.mask);
        // The outer optional says whether the query was accepted, the inner one whether it found
        // something. Only a real find adds 1.
        answers += r.has_value() && r->has_value();
        break;
      }
      case 1: {
        const auto r = scratch->any_collision_intersects_aabb_except(arena.data, in.box, in.mask, 3u);
        answers += r.has_value() && *r;
        break;
      }
      case 2: {
        const auto r = scratch->support_surface_within(arena.data, in.support);
        answers += r.has_value() && r->has_value();
        break;
      }
      case 3: {
        const auto r = scratch->support_surface_top_within_including_terrain(arena.data, in.support);
        answers += r.has_value() && r->has_value();
        break;
      }
      case 4: {
        const auto r = scratch->terrain_height_at(arena.data, in.start.x, in.start.z);
        answers += r.has_value() && r->has_value();
        break;
      }
      case 5: {
        const auto& g = in.support.geometry;
        const auto r = scratch->terrain_maximum_height_within(arena.data, g.center_x, g.center_z, g.half_extent_x,
                                                             g.half_extent_z);
        answers += r.has_value() && r->has_value();
        break;
      }
      default: {
        const auto r = scratch->first_terrain_collision_fraction(arena.data, in.start, in.end, in.mask, in.clearance);
        answers += r.has_value() && r->has_value();
        break;
      }
    }
  }
  const std::uint64_t after = qorv_testing::allocation_count();
  EXPECT_EQ(after - before, 0u);
  // Queries that were refused or missed throughout would pass the check above without doing much
  // work; this count rules that out.
  EXPECT_GT(answers, 1000u);
  // A stamp that had not wrapped would still be above four billion.
  EXPECT_LT(scratch->stamp, 100000u);
}

}  // namespace

}  // namespace arena_data_allocation_test
