// Terrain heights, maxima and sweeps, and support combined with terrain.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/collision_query/terrain.h"
#include "query_arena_builder.h"

namespace arena_data_terrain_test {
namespace {

using namespace qorv_arena_data::collision_query;
using query_test::ArenaPlan;
using query_test::build_arena;
using query_test::grid_with;
using query_test::PrimitiveSpec;
using query_test::scratch_for;
using query_test::TerrainSpec;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One cell from (0, 0) to (1, 1) metres: h00 = 0, h10 = 1, h01 = 1, h11 = 3.
const TerrainSpec kCell{0, 0, 1000, 2, 2, {0, 1000, 1000, 3000}};

// Flat ground of `height` millimetres over [0, 4] x [0, 4] metres.
TerrainSpec flat(std::int32_t height, std::uint32_t category = 15) {
  // Five samples a side, 1000 millimetres apart, make four cells a side, and the heights must
  // number 5 * 5 = 25. Category 15 meets every mask from 1 to 15.
  TerrainSpec t{0, 0, 1000, 5, 5, std::vector<std::int32_t>(25, height), category};
  return t;
}

ArenaPlan terrain_only(std::vector<TerrainSpec> terrain) {
  ArenaPlan plan;
  plan.terrain = std::move(terrain);
  return plan;
}

// An error fails the test, while a plain nullopt means that no product's domain holds the point. A
// const scratch is enough for the terrain queries.
std::optional<float> height_at(const qorv_arena_data::PreparedArena& arena, float x, float z) {
  const auto scratch = scratch_for(arena);
  const auto result = scratch.terrain_height_at(arena.data, x, z);
  EXPECT_TRUE(result.has_value());
  return result.value_or(std::nullopt);
}

// Half extents are passed on as they are, negative ones included, so that the query's own handling
// of them is tested.
std::optional<float> maximum(const qorv_arena_data::PreparedArena& arena, float x, float z, float hx, float hz) {
  const auto scratch = scratch_for(arena);
  const auto result = scratch.terrain_maximum_height_within(arena.data, x, z, hx, hz);
  EXPECT_TRUE(result.has_value());
  return result.value_or(std::nullopt);
}

// The result is a fraction of the way from start to end, or nullopt when the sweep meets no
// terrain of the mask.
std::optional<float> sweep(const qorv_arena_data::PreparedArena& arena, ArenaVector3 start, ArenaVector3 end,
                           std::uint32_t mask = 15, float clearance = 0.0f) {
  const auto scratch = scratch_for(arena);
  const auto result = scratch.first_terrain_collision_fraction(arena.data, start, end, mask, clearance);
  EXPECT_TRUE(result.has_value());
  return result.value_or(std::nullopt);
}

TEST(TerrainHeightAt, InterpolatesTheTriangleUnderThePoint) {
  const auto arena = build_arena(terrain_only({kCell}));
  struct Row {
    const char* name;
    float x, z;
    std::optional<float> height;
  };
  // Up to the diagonal x + z = 1 the surface is x + z, and beyond it 2x + 2z - 1, so (0.75, 0.75)
  // gives 3 - 1 = 2. At (0.5, 0.5) blending all four corners would give 1.25 instead of 1, so that
  // row tells triangles from a bilinear patch. The far edges belong to the domain.
  const Row rows[] = {
      {"lower triangle", 0.5f, 0.5f, 1.0f},
      {"upper triangle", 0.75f, 0.75f, 2.0f},
      {"on the diagonal", 0.25f, 0.75f, 1.0f},
      {"origin corner", 0.0f, 0.0f, 0.0f},
      {"far corner, closed domain", 1.0f, 1.0f, 3.0f},
      {"far X edge", 1.0f, 0.5f, 2.0f},
      {"just outside", 1.001f, 0.5f, std::nullopt},
      {"below the origin", -0.001f, 0.5f, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(height_at(arena, row.x, row.z), row.height);
  }
}

TEST(TerrainHeightAt, BothTrianglesMeetOnTheDiagonal) {
  const auto arena = build_arena(terrain_only({kCell}));
  // The interval is filled in by hand to reach height_gap without a sweep. Its first argument
  // picks the triangle, and the result is the point's height minus the surface's.
  terrain::TraceInterval interval;
  interval.heightfield = &arena.data.terrain_products[0].collision;
  interval.sample_count_x = interval.sample_count_z = 2;
  interval.grid_delta_x = 1.0;  // the point moves from (0, 1) to (1, 0) in sample units
  interval.grid_start_z = 1.0;
  interval.grid_delta_z = -1.0;
  // The surface is 1 all along the diagonal and the point stays at height 0, so each gap is -1.
  // The comparison is exact: any difference would leave a seam where a sweep passes from one
  // triangle to the other. 0.9 has no exact binary form and still has to agree.
  for (const double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
    EXPECT_EQ(interval.height_gap(true, t).value(), interval.height_gap(false, t).value()) << t;
    EXPECT_EQ(interval.height_gap(true, t).value(), -1.0) << t;
  }
  // A cell before the first sample must be refused, not read from memory ahead of the heights.
  interval.cell_x = -1;
  EXPECT_EQ(interval.height_gap(true, 0.5).error(), ArenaCollisionQueryError::invalid_prepared_data());
  interval.cell_x = 1;  // its far samples lie beyond the heights
  EXPECT_EQ(interval.height_gap(true, 0.5).error(), ArenaCollisionQueryError::invalid_prepared_data());
}

TEST(TerrainMaximum, IsExactOverPartsOfCells) {
  const auto arena = build_arena(terrain_only({kCell}));
  const auto& field = arena.data.terrain_products[0].collision;
  struct Row {
    const char* name;
    float x, z, hx, hz;
    std::optional<float> top;
  };
  // Both planes rise with x and z, so the answer lies at the corner with the largest x and z
  // inside the cell. For the square from 0.4 to 0.6 that is 2 * 0.6 + 2 * 0.6 - 1 = 1.4. For the
  // one reaching outside, the rectangle is first cut to x 0.5 to 1 and z 0 to 0.5, giving 2 at (1,
  // 0.5).
  const Row rows[] = {
      {"whole cell", 0.5f, 0.5f, 0.5f, 0.5f, 3.0f},
      {"lower corner quarter", 0.25f, 0.25f, 0.25f, 0.25f, 1.0f},
      {"across the diagonal", 0.5f, 0.5f, 0.1f, 0.1f, 1.4f},
      {"a point", 0.75f, 0.75f, 0.0f, 0.0f, 2.0f},
      {"reaching outside", 1.0f, 0.0f, 0.5f, 0.5f, 2.0f},
      {"wholly outside", 3.0f, 3.0f, 0.5f, 0.5f, std::nullopt},
      {"touching the edge from outside", 1.5f, 0.5f, 0.5f, 0.0f, 2.0f},
      {"negative half extents", 0.5f, 0.5f, -1.0f, -1.0f, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The free function gets half extents already raised to 0, while the scratch's query below
    // gets the raw ones. Both must give the same top, so the negative row tests the clamping
    // inside the query.
    const auto direct = terrain::heightfield_maximum_within(field, row.x, row.z, std::max(row.hx, 0.0f),
                                                            std::max(row.hz, 0.0f));
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, row.top);
    EXPECT_EQ(maximum(arena, row.x, row.z, row.hx, row.hz), row.top);
  }
}

// The two products cover the same ground at 1 and 5 metres, which shows the difference in rules: a
// point takes the first product in order, even if a later one is higher, while a maximum looks at
// them all.
TEST(TerrainQueries, TheFirstProductAnswersThePointAndTheHighestTheMaximum) {
  const auto arena = build_arena(terrain_only({flat(1000), flat(5000)}));
  EXPECT_EQ(height_at(arena, 2, 2), 1.0f);
  EXPECT_EQ(maximum(arena, 2, 2, 1, 1), 5.0f);
  auto scratch = scratch_for(arena);
  // Support takes its terrain part from the maximum, not from the point height, so it answers 5
  // and not 1.
  EXPECT_EQ(scratch.support_surface_top_within_including_terrain(arena.data, {{2, 2, 1, 1}, {15, kInf, false}}).value(),
            std::optional<float>(5.0f));
  // The point falls 6 metres and meets the surface at 5 after 1 of them. Stopping at the first
  // product that is hit would give 5/6.
  EXPECT_EQ(sweep(arena, {2, 6, 2}, {2, 0, 2}), 1.0f / 6.0f);  // meets the higher product first
}

TEST(TerrainSweep, FindsTheFirstContactOfTheLoweredPoint) {
  // A ridge along Z: heights 0, 2, 0, 0, 0 metres at x = 0 .. 4.
  TerrainSpec ridge{0, 0, 1000, 5, 2, {0, 2000, 0, 0, 0, 0, 2000, 0, 0, 0}};
  // Both sample rows are alike, so the height depends on x alone. Between x = 1 and x = 2 it is
  // 2(2 - x), which equals 1.5 at x = 1.25; a sweep from 4 to 0 gets there at 2.75 / 4 = 0.6875,
  // the value the first two rows spell out.
  const auto arena = build_arena(terrain_only({ridge}));
  struct Row {
    const char* name;
    ArenaVector3 start, end;
    float clearance;
    std::optional<float> fraction;
  };
  // A start under the surface counts as contact at 0, but a start outside the domain does not: the
  // point going from x = -2 to 2 below ground level is met only where it enters, at x = 0,
  // halfway. In the settling row the gap shrinks from 3e-7 to 9e-8, and a straight line through
  // those values would reach 0 only at about 1.43, so the answer has to be held to 1.
  const Row rows[] = {
      {"over the ridge", {4, 1.5f, 0.5f}, {0, 1.5f, 0.5f}, 0.0f, 0.5f + 0.25f * 0.75f},
      {"clearance lowers the point", {4, 2.5f, 0.5f}, {0, 2.5f, 0.5f}, 1.0f, 0.5f + 0.25f * 0.75f},
      {"negative clearance counts as 0", {4, 2.5f, 0.5f}, {0, 2.5f, 0.5f}, -1.0f, std::nullopt},
      {"above everything", {4, 2.5f, 0.5f}, {0, 2.5f, 0.5f}, 0.0f, std::nullopt},
      {"starting below the terrain", {1, 1, 0.5f}, {3, 5, 0.5f}, 0.0f, 0.0f},
      {"touching within 0.0000001", {3, 2, 0.5f}, {0, 2, 0.5f}, 0.0f, 2.0f / 3.0f},
      {"entering from outside below the surface", {-2, -1, 0.5f}, {2, -1, 0.5f}, 0.0f, 0.5f},
      {"wholly outside", {-4, -1, 0.5f}, {-1, -1, 0.5f}, 0.0f, std::nullopt},
      {"falling straight down", {3, 5, 0.5f}, {3, -5, 0.5f}, 0.0f, 0.5f},
      {"resting on the surface", {3, 0, 0.5f}, {3, 0, 0.5f}, 0.0f, 0.0f},
      // Within 0.0000001 of the ground only at the end: contact at the end,
      // never beyond it.
      {"settling to within 0.0000001 at the end", {3, 3e-7f, 0.5f}, {3, 9e-8f, 0.5f}, 0.0f, 1.0f},
      {"gliding down to within 0.0000001 at the end", {2.5f, 3e-7f, 0.5f}, {3.5f, 9e-8f, 0.5f}, 0.0f, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = sweep(arena, row.start, row.end, 15, row.clearance);
    ASSERT_EQ(found.has_value(), row.fraction.has_value());
    if (found) {
      // The fractions come out of divisions, so they are compared within a small margin; whether
      // there is a contact at all is checked exactly above.
      EXPECT_NEAR(*found, *row.fraction, 1e-6f);
    }
  }
}

TEST(TerrainSweep, APointOnAGridLineMovingBackStartsInTheCellBehindIt) {
  // Samples at x = -1, 0, 1, 2 metres with heights 0, 3, 0, 0: the cell
  // [0, 1] falls from 3 to 0. The sweep starts within 0.0000001 (in sample
  // units) below the line x = 1 and moves toward -X at height 1: it meets
  // the slope where 3(1 - x) = 1, at x = 2/3. Starting two cells back, in
  // [-1, 0], would read that cell's rising plane and report contact at once.
  TerrainSpec steps{-1000, -1000, 1000, 4, 2, {0, 3000, 0, 0, 0, 3000, 0, 0}};
  // The domain starts at -1 metre on both axes, so world x = 1 is sample 2, and the sweeps run
  // through z = -1 to 0.
  const auto arena = build_arena(terrain_only({steps}));
  // This is the largest float below 1, about 6e-8 short of the line and so inside the tolerance.
  const float start_x = 1.0f - 0x1p-24f;
  const auto found = sweep(arena, {start_x, 1, -0.5f}, {0.25f, 1, -0.5f});
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(*found, (start_x - 2.0f / 3.0f) / (start_x - 0.25f), 1e-6f);
  // Exactly on the line, and along the line itself.
  EXPECT_NEAR(sweep(arena, {1, 1, -0.5f}, {0.25f, 1, -0.5f}).value_or(-1.0f), (1.0f / 3.0f) / 0.75f, 1e-6f);
  // Along x = 1 the ground is at 0, one metre under the point, so nothing is met. Along x = 0 it
  // is at 3, above the point at 2, so contact is at the start.
  EXPECT_EQ(sweep(arena, {1, 1, 0}, {1, 1, -1}), std::nullopt);
  EXPECT_EQ(sweep(arena, {0, 2, 0}, {0, 2, -1}), 0.0f);
}

TEST(TerrainSweep, ADriftBelowTheToleranceAlongAnEdgeStaysOnTheEdge) {
  // Ground 1 metre high over [0, 4] x [0, 4], and over [-4, 0] x [0, 4].
  // Sweeps down along the edge x = 0, across Z; their X moves by less than
  // 0.0000001 sample units, which counts as no motion on X: they meet the
  // ground halfway.
  TerrainSpec west = flat(1000);
  // Shifts the square to end at x = 0, which makes the same line the far edge of this product and
  // the near edge of the other.
  west.origin_x = -4000;
  const auto east_of_edge = build_arena(terrain_only({flat(1000)}));
  const auto west_of_edge = build_arena(terrain_only({west}));
  struct Row {
    const char* name;
    const qorv_arena_data::PreparedArena* arena;
    float start_x, end_x;
  };
  // Samples are 1 metre apart, so a drift of 1e-8 metres is also 1e-8 sample units. If it counted
  // as motion, a point drifting out would leave the domain right after its start and miss the
  // ground.
  const Row rows[] = {
      {"near edge", &east_of_edge, 0.0f, 0.0f},
      {"near edge, drifting out", &east_of_edge, 0.0f, -1e-8f},
      {"near edge, drifting in", &east_of_edge, 1e-8f, 0.0f},
      {"far edge", &west_of_edge, 0.0f, 0.0f},
      {"far edge, drifting out", &west_of_edge, 0.0f, 1e-8f},
      {"far edge, drifting in", &west_of_edge, 0.0f, -1e-8f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The point drops from 2 to 0 over ground at 1, hence 0.5. A missing contact turns into -1,
    // which fails the comparison without reading an empty optional.
    EXPECT_NEAR(sweep(*row.arena, {row.start_x, 2, 0.5f}, {row.end_x, 0, 3.5f}).value_or(-1.0f), 0.5f, 1e-6f);
  }
}

TEST(TerrainSweep, FiltersProductsByCategoryMask) {
  // Falling from 5 to 0, the point meets the ground at 1 after 4/5 of the way and the one at 3
  // after 2/5, so the fraction tells which product was used.
  const auto arena = build_arena(terrain_only({flat(1000, 1), flat(3000, 2)}));
  EXPECT_EQ(sweep(arena, {2, 5, 2}, {2, 0, 2}, 1), 0.8f);
  EXPECT_EQ(sweep(arena, {2, 5, 2}, {2, 0, 2}, 2), 0.4f);
  EXPECT_EQ(sweep(arena, {2, 5, 2}, {2, 0, 2}, 4), std::nullopt);
  EXPECT_EQ(sweep(arena, {2, 5, 2}, {2, 0, 2}, 0), std::nullopt);  // not an error, unlike the support queries
}

TEST(SupportIncludingTerrain, TakesTheHigherOfPrimitiveAndTerrain) {
  ArenaPlan plan = grid_with({
      {"pad", false, {2, 1, 2}, {1, 1, 1}, {}, 1},
      {"bridge", false, {10, 9, 10}, {2, 1, 2}, {}, 1},
  });
  // Seventeen samples a side cover 0 to 16 metres, at 0.5 metres high and in category 1 only.
  TerrainSpec hills{0, 0, 1000, 17, 17, std::vector<std::int32_t>(17 * 17, 500), 1};
  // The index is row times samples per row plus column, with rows along Z.
  hills.heights[14 * 17 + 14] = 4000;  // a peak at (14, 14) metres
  plan.terrain = {hills};
  const auto arena = build_arena(plan);
  auto scratch = scratch_for(arena);
  struct Row {
    const char* name;
    ArenaSupportQuery query;
    std::optional<float> top;
  };
  // The pad's top is 1 + 1 = 2 and the bridge's 9 + 1 = 10. Under the limit of 5 the bridge drops
  // out, but the terrain stays because its highest point in the footprint is 4 at most. With a
  // limit of 3 the peak rules the product out although the ground around it is at 0.5, and no box
  // is there to answer instead.
  const Row rows[] = {
      {"the pad above the ground", {{2, 2, 0.5f, 0.5f}, {1, kInf, false}}, 2.0f},
      {"ground alone", {{6, 6, 0.5f, 0.5f}, {1, kInf, false}}, 0.5f},
      {"a peak", {{14, 14, 0.5f, 0.5f}, {1, kInf, false}}, 4.0f},
      {"under the bridge, limited below it", {{10, 10, 0.5f, 0.5f}, {1, 5.0f, false}}, 0.5f},
      {"on the bridge", {{10, 10, 0.5f, 0.5f}, {1, kInf, false}}, 10.0f},
      // The product's maximum is compared with the limit, not clipped to it.
      {"a peak above the limit hides its product", {{14, 14, 0.5f, 0.5f}, {1, 3.0f, false}}, std::nullopt},
      {"terrain of other categories", {{6, 6, 0.5f, 0.5f}, {2, kInf, false}}, std::nullopt},
      {"outside the terrain", {{30, 30, 0.5f, 0.5f}, {1, kInf, false}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto top = scratch.support_surface_top_within_including_terrain(arena.data, row.query);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(*top, row.top);
  }
  // Mask 0 is refused here as for the other support query, whereas a terrain sweep takes it and
  // finds nothing.
  EXPECT_EQ(scratch.support_surface_top_within_including_terrain(arena.data, {{6, 6, 1, 1}, {0, kInf, false}}).error(),
            ArenaCollisionQueryError::invalid_input("support policy"));
}

TEST(TerrainQueries, RefuseBadInputsAndBrokenHeightfields) {
  const auto arena = build_arena(terrain_only({flat(1000)}));
  const auto other = build_arena(grid_with({{"deck", false, {8, 0, 8}, {4, 1, 4}}}));
  const auto right = scratch_for(arena);
  // Made for another arena, so a call with good inputs ends in the prepared data error. Getting an
  // input error from it proves that inputs are checked first.
  const auto wrong = scratch_for(other);
  const auto prepared = ArenaCollisionQueryError::invalid_prepared_data();
  EXPECT_EQ(wrong.terrain_height_at(arena.data, kNaN, 0).error(), ArenaCollisionQueryError::invalid_input("terrain point"));
  EXPECT_EQ(wrong.terrain_height_at(arena.data, 0, kInf).error(), ArenaCollisionQueryError::invalid_input("terrain point"));
  EXPECT_EQ(wrong.terrain_height_at(arena.data, 1, 1).error(), prepared);
  // Spoils one argument at a time, so that each of the four has to be checked on its own.
  for (int k = 0; k < 4; ++k) {
    float v[4] = {1, 1, 1, 1};
    v[k] = kNaN;
    EXPECT_EQ(wrong.terrain_maximum_height_within(arena.data, v[0], v[1], v[2], v[3]).error(),
              ArenaCollisionQueryError::invalid_input("terrain footprint"));
  }
  EXPECT_EQ(wrong.terrain_maximum_height_within(arena.data, 1, 1, 1, 1).error(), prepared);
  EXPECT_EQ(wrong.first_terrain_collision_fraction(arena.data, {0, 0, 0}, {1, 1, kInf}, 0, 0).error(),
            ArenaCollisionQueryError::invalid_input("terrain sweep"));
  EXPECT_EQ(wrong.first_terrain_collision_fraction(arena.data, {0, 0, 0}, {1, 1, 1}, 0, kNaN).error(),
            ArenaCollisionQueryError::invalid_input("terrain sweep"));
  // The mismatch is reported even for mask 0, which selects no product; the same call with the
  // matching scratch below succeeds with no contact.
  EXPECT_EQ(wrong.first_terrain_collision_fraction(arena.data, {0, 0, 0}, {1, 1, 1}, 0, 0).error(), prepared);
  EXPECT_EQ(right.first_terrain_collision_fraction(arena.data, {0, 0, 0}, {1, 1, 1}, 0, 0).value(), std::nullopt);

  // Admission lets these grids through; the queries refuse them when they
  // examine them, even when a later product would have answered.
  const TerrainSpec broken[] = {
      {0, 0, 1000, 1, 5, std::vector<std::int32_t>(5, 0)},
      {0, 0, 1000, 5, 1, std::vector<std::int32_t>(5, 0)},
      {0, 0, 0, 5, 5, std::vector<std::int32_t>(25, 0)},
      {0, 0, -1000, 5, 5, std::vector<std::int32_t>(25, 0)},
  };
  for (const TerrainSpec& bad : broken) {
    // The flat product placed second could answer each query by itself, so an error shows that the
    // bad one was not skipped.
    const auto refused = build_arena(terrain_only({bad, flat(1000)}));
    const auto scratch = scratch_for(refused);
    EXPECT_EQ(scratch.terrain_height_at(refused.data, 2, 2).error(), prepared);
    EXPECT_EQ(scratch.terrain_maximum_height_within(refused.data, 2, 2, 1, 1).error(), prepared);
    EXPECT_EQ(scratch.first_terrain_collision_fraction(refused.data, {2, 5, 2}, {2, 0, 2}, 15, 0).error(), prepared);
    // The free function refuses the grid as well, without a scratch.
    EXPECT_EQ(terrain::heightfield_maximum_within(refused.data.terrain_products[0].collision, 2, 2, 1, 1).error(),
              prepared);
    auto support_scratch = scratch_for(refused);
    EXPECT_EQ(support_scratch.support_surface_top_within_including_terrain(refused.data, {{2, 2, 1, 1}, {15, kInf, false}})
                  .error(),
              prepared);
    // A product of other categories is not examined by the masked queries.
    auto masked = refused;
    // Category 16 shares no bit with mask 15. Only the copy is changed, so the arena refused above
    // keeps its own category.
    masked.data.terrain_products[0].collision.category_bits = 16;
    // With the first product filtered out, the flat one is met on the way from 5 to 0 at height 1,
    // after 4/5 of the sweep.
    EXPECT_EQ(scratch.first_terrain_collision_fraction(masked.data, {2, 5, 2}, {2, 0, 2}, 15, 0).value(), 0.8f);
    EXPECT_EQ(support_scratch.support_surface_top_within_including_terrain(masked.data, {{2, 2, 1, 1}, {15, kInf, false}})
                  .value(),
              1.0f);
  }
  // Heights that do not fill the grid.
  auto short_heights = build_arena(terrain_only({flat(1000)}));
  // Leaves 24 heights for a grid of 25. The one removed belongs to the corner at (4, 4), which the
  // point (2, 2) does not use, so the count has to be checked as a whole and not only for the
  // samples read.
  short_heights.data.terrain_products[0].collision.heights_millimeters.pop_back();
  EXPECT_EQ(right.terrain_height_at(short_heights.data, 2, 2).error(), prepared);
}

}  // namespace

}  // namespace arena_data_terrain_test
