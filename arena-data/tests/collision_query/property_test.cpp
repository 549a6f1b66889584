// Every query against the brute-force reference on 1,000 generated arenas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qorv_arena_data/collision_query/scratch.h"
#include "query_reference.h"
#include "random_arena.h"

namespace property_test {
namespace {

using namespace qorv_arena_data::collision_query;
using query_test::RandomArenas;

// 1000 arenas with 40 queries of a kind make 40,000 comparisons for each kind. The minimum counts
// at the end of both tests are fractions of that product, so they follow when either number is
// changed.
constexpr int kArenas = 1000;
constexpr int kQueriesPerKind = 40;

std::string describe(ArenaVector3 v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// A sweep's end: anywhere, nowhere (start = end), along one axis, or by less
// than the 0.00001 that counts as not moving on an axis.
ArenaVector3 sweep_end(RandomArenas& random, const query_test::ArenaPlan& plan, ArenaVector3 start) {
  // Values 3 and 4 both fall to the default, so two sweeps in five are general ones and each
  // special form gets one in five.
  switch (random.integer(0, 4)) {
    case 0:
      return start;
    case 1: {
      ArenaVector3 end = start;
      const ArenaVector3 other = random.point(plan);
      switch (random.integer(0, 2)) {
        case 0: end.x = other.x; break;
        case 1: end.y = other.y; break;
        default: end.z = other.z; break;
      }
      return end;
    }
    case 2: {
      ArenaVector3 end = random.point(plan);
      // For start heights between 8 and 16 neighbouring floats lie about 0.000001 apart, so the
      // offset survives the addition as a few steps, and rounding cannot push the difference up to
      // 0.00001.
      end.y = start.y + random.real(-0.000009f, 0.000009f);
      return end;
    }
    default:
      return random.point(plan);
  }
}

// Each of the three loops puts the same random input to the scratch and to the reference and
// compares the answers without a tolerance. One scratch serves the whole arena, so state left
// behind by an earlier query would show up as a wrong later answer.
TEST(CollisionQueryProperties, AgreeWithTheBruteForceReference) {
  RandomArenas random(0x5eed0001);
  int hits = 0, ties = 0, overlaps = 0, supports = 0;
  for (int a = 0; a < kArenas; ++a) {
    const auto plan = random.arena({});
    const auto arena = query_test::build_arena(plan);
    const auto& data = arena.data;
    auto scratch = ArenaCollisionQueryScratch::try_for(data);
    ASSERT_TRUE(scratch.has_value());
    SCOPED_TRACE("arena " + std::to_string(a));

    for (int q = 0; q < kQueriesPerKind; ++q) {
      const ArenaVector3 start = random.point(plan);
      const ArenaVector3 end = sweep_end(random, plan, start);
      const ArenaVector3 expansion = random.expansion();
      const std::uint32_t mask = random.mask();
      // The trace is attached to any failure in this round, so the input can be read from the log
      // without running the seed again.
      SCOPED_TRACE("sweep " + describe(start) + " -> " + describe(end) + " grown " + describe(expansion) +
                   " mask " + std::to_string(mask));
      const auto fast = scratch->first_collision_expanded(data, start, end, expansion, mask);
      // The generator draws no zero mask and no NaN, so a refusal here is a failure. ASSERT also
      // keeps the dereferences below from touching an empty result.
      ASSERT_TRUE(fast.has_value());
      const auto slow = query_reference::first_collision(data, start, end, expansion, mask);
      ASSERT_EQ(fast->has_value(), slow.fraction.has_value());
      if (!slow.fraction) continue;
      ++hits;
      const ArenaCollisionHit& hit = **fast;
      // Exact equality is intended: the reference computes sweeps in 32-bit floats too, so the two
      // sides have no rounding difference to allow for.
      EXPECT_EQ(hit.fraction, *slow.fraction);
      // Several primitives can be entered at the same smallest fraction, for example two boxes
      // with flush faces. The query may then name any one of them, so its hit only has to be among
      // those the reference collected. With a single candidate the whole hit must match.
      if (slow.hits_at_fraction.size() == 1) {
        EXPECT_EQ(hit, slow.hits_at_fraction.front());
      } else {
        ++ties;
        EXPECT_NE(std::find(slow.hits_at_fraction.begin(), slow.hits_at_fraction.end(), hit),
                  slow.hits_at_fraction.end());
      }
    }

    for (int q = 0; q < kQueriesPerKind; ++q) {
      const IntegerAabb box = random.aabb(plan);
      const std::uint32_t mask = random.mask();
      std::optional<std::uint32_t> except;
      if (!plan.primitives.empty() && random.chance(0.5)) {
        // The upper bound is the number of primitives itself, one past the last index, so now and
        // then the excluded index belongs to no primitive and must change nothing.
        except = static_cast<std::uint32_t>(random.integer(0, static_cast<std::int64_t>(plan.primitives.size())));
      }
      const auto fast = scratch->any_collision_intersects_aabb_except(data, box, mask, except);
      ASSERT_TRUE(fast.has_value());
      const bool slow = query_reference::any_overlap(data, box, mask, except);
      EXPECT_EQ(*fast, slow) << "box (" << box.min_x << ", " << box.min_y << ", " << box.min_z << ")-(" << box.max_x
                             << ", " << box.max_y << ", " << box.max_z << ") mask " << mask;
      overlaps += slow ? 1 : 0;
    }

    for (int q = 0; q < kQueriesPerKind; ++q) {
      const ArenaSupportQuery query = random.support(plan);
      const auto fast = scratch->support_surface_within(data, query);
      ASSERT_TRUE(fast.has_value());
      const auto slow = query_reference::support(data, query);
      // Whole optionals are compared, so finding nothing on both sides counts as agreement. Unlike
      // the sweeps, equal tops leave no freedom here: the reference keeps the smallest index.
      EXPECT_EQ(*fast, slow) << "footprint (" << query.geometry.center_x << ", " << query.geometry.center_z << ") half ("
                             << query.geometry.half_extent_x << ", " << query.geometry.half_extent_z << ") mask "
                             << query.policy.category_mask << " max " << query.policy.maximum_top << " overhead "
                             << query.policy.include_overhead;
      supports += slow ? 1 : 0;
    }
  }
  // The generated cases must exercise the interesting outcomes, not only misses.
  EXPECT_GT(hits, kArenas * kQueriesPerKind / 10);
  // Ties have a fixed minimum of their own, because the branch for equal fractions would otherwise
  // go unchecked without anyone noticing. The other counts must exceed 40,000 / 10 = 4000.
  EXPECT_GT(ties, 100);
  EXPECT_GT(overlaps, kArenas * kQueriesPerKind / 10);
  EXPECT_GT(supports, kArenas * kQueriesPerKind / 10);
}

// Heights in world units agree when they are this close: the reference
// reaches them in 64-bit floats by another route (barycentric weights,
// clipped polygons), the queries round their answer to a 32-bit float once
// (half a unit in the last place is 2^-24 of the value).
bool near(double fast, double slow) { return std::abs(fast - slow) <= 1e-9 + 1.2e-7 * std::abs(slow); }

// The reference works on the triangles in 64-bit floats, so heights are compared through near()
// and sweep fractions by the distance they stand for. Whether there is an answer at all must still
// agree exactly, except for sweeps that graze the surface.
TEST(TerrainQueryProperties, AgreeWithTheTriangleReference) {
  RandomArenas random(0x5eed0002);
  int heights = 0, maxima = 0, contacts = 0, grazes = 0, supported = 0;
  for (int a = 0; a < kArenas; ++a) {
    const auto plan = random.arena({});
    const auto arena = query_test::build_arena(plan);
    const auto& data = arena.data;
    auto scratch = ArenaCollisionQueryScratch::try_for(data);
    ASSERT_TRUE(scratch.has_value());
    SCOPED_TRACE("arena " + std::to_string(a) + " with " + std::to_string(data.terrain_products.size()) +
                 " terrain products");

    for (int q = 0; q < kQueriesPerKind; ++q) {
      const ArenaVector3 at = random.point(plan);
      const auto fast = scratch->terrain_height_at(data, at.x, at.z);
      ASSERT_TRUE(fast.has_value());
      const auto slow = query_reference::terrain_height(data, at.x, at.z);
      ASSERT_EQ(fast->has_value(), slow.has_value()) << "point " << describe(at);
      if (!slow) continue;
      ++heights;
      EXPECT_TRUE(near(**fast, *slow)) << "point " << describe(at) << ": " << **fast << " against " << *slow;
    }

    for (int q = 0; q < kQueriesPerKind; ++q) {
      const ArenaSupportQuery footprint = random.support(plan);
      const auto& g = footprint.geometry;
      const auto fast = scratch->terrain_maximum_height_within(data, g.center_x, g.center_z, g.half_extent_x, g.half_extent_z);
      ASSERT_TRUE(fast.has_value());
      // No category and an infinite limit switch off both filters of the reference, since this
      // query takes neither a mask nor a highest top.
      const auto slow = query_reference::terrain_maximum(data, g.center_x, g.center_z, g.half_extent_x, g.half_extent_z,
                                                         std::nullopt, std::numeric_limits<double>::infinity());
      const std::string where = "footprint (" + std::to_string(g.center_x) + ", " + std::to_string(g.center_z) +
                                ") half (" + std::to_string(g.half_extent_x) + ", " + std::to_string(g.half_extent_z) + ")";
      ASSERT_EQ(fast->has_value(), slow.has_value()) << where;
      if (slow) {
        ++maxima;
        EXPECT_TRUE(near(**fast, *slow)) << where << ": " << **fast << " against " << *slow;
      }

      const auto top = scratch->support_surface_top_within_including_terrain(data, footprint);
      ASSERT_TRUE(top.has_value());
      // The same footprint is now asked with its mask and highest top, over primitives and terrain
      // together. The result can therefore be lower than the maximum above, or missing.
      const auto slow_top = query_reference::support_including_terrain(data, footprint);
      ASSERT_EQ(top->has_value(), slow_top.has_value()) << where << " mask " << footprint.policy.category_mask;
      if (slow_top) {
        ++supported;
        EXPECT_TRUE(near(**top, *slow_top)) << where << ": " << **top << " against " << *slow_top;
      }
    }

    for (int q = 0; q < kQueriesPerKind; ++q) {
      const ArenaVector3 start = random.point(plan);
      const ArenaVector3 end = sweep_end(random, plan, start);
      const std::uint32_t mask = random.mask();
      const float clearance = random.clearance();
      const auto fast = scratch->first_terrain_collision_fraction(data, start, end, mask, clearance);
      ASSERT_TRUE(fast.has_value());
      const auto slow = query_reference::terrain_sweep(data, start, end, mask, clearance);
      const std::string where = "sweep " + describe(start) + " -> " + describe(end) + " clearance " +
                                std::to_string(clearance) + " mask " + std::to_string(mask);
      // A sweep that only grazes the surface may fall either way.
      const bool grazing = std::abs(slow.closest_gap) <= 1e-4;
      // When only one side reports a contact, the reference must have come within 0.0001 world
      // units of touching. The round is then counted as a graze and left, as there are no two
      // fractions to compare.
      if (fast->has_value() != slow.fraction.has_value()) {
        EXPECT_TRUE(grazing) << where << ": " << (fast->has_value() ? "contact" : "none") << " against "
                             << (slow.fraction ? "contact" : "none") << ", closest gap " << slow.closest_gap;
        ++grazes;
        continue;
      }
      if (!slow.fraction) continue;
      ++contacts;
      // A fraction error times the sweep's length is an error in distance: over 50 units a
      // difference of 0.00002 is already the permitted 0.001. Lengths below 1 count as 1, so for
      // very short sweeps the fractions themselves must agree to 0.001.
      const double length = std::hypot(end.x - start.x, end.y - start.y, end.z - start.z);
      EXPECT_LE(std::abs(**fast - *slow.fraction) * std::max(length, 1.0), 1e-3)
          << where << ": " << **fast << " against " << *slow.fraction;
    }
  }
  EXPECT_GT(heights, kArenas * kQueriesPerKind / 10);
  EXPECT_GT(maxima, kArenas * kQueriesPerKind / 10);
  EXPECT_GT(supported, kArenas * kQueriesPerKind / 10);
  EXPECT_GT(contacts, kArenas * kQueriesPerKind / 20);
  // Grazes are tolerated only while they stay rare. With 5000 contacts the integer division allows
  // at most 50; more would mean that the tolerance hides real disagreement.
  EXPECT_LT(grazes, contacts / 100 + 1);
}

}  // namespace

}  // namespace property_test
