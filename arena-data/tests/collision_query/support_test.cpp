// Support surfaces under a footprint, from boxes and ramps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/overhead_filter.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "query_arena_builder.h"

namespace support_test {
namespace {

using namespace qorv_arena_data::collision_query;
using query_test::ArenaPlan;
using query_test::build_arena;
using query_test::grid_with;
using query_test::scratch_for;
using query_test::PrimitiveSpec;

// As a maximum top this sets no limit; as a coordinate or an extent it is an input the queries
// must refuse.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The defaults accept the four lowest category bits and any height, and leave roofs, ceilings and
// lintels out.
ArenaSupportQuery footprint(float x, float z, float half_x, float half_z, std::uint32_t mask = 15,
                            float maximum_top = kInf, bool include_overhead = false) {
  return {{x, z, half_x, half_z}, {mask, maximum_top, include_overhead}};
}

// Keeps a refused query apart from an empty answer: an error fails the test here, while a query
// that succeeds with nullopt has found no surface. EXPECT does not stop the test, so value_or
// supplies something to return after an error.
std::optional<ArenaSupportSurface> support(ArenaCollisionQueryScratch& scratch,
                                           const qorv_arena_data::PreparedArena& arena,
                                           const ArenaSupportQuery& query) {
  const auto result = scratch.support_surface_within(arena.data, query);
  EXPECT_TRUE(result.has_value());
  return result.value_or(std::nullopt);
}

const ArenaVector3 kUp{0, 1, 0};

TEST(SupportSurfaceWithin, ARampSupportsAtItsHighestFootprintEdge) {
  // The ramp is 8 long and 4 high and rises toward +X, so its height is 2 + 0.5x: 0 at x = -4 and
  // 4 at x = 4.
  const auto arena = build_arena(grid_with({{"ramp", true, {0, 2, 0}, {4, 2, 4}, {1, 0}}}));
  auto scratch = scratch_for(arena);
  // The slope climbs 0.5 per unit, so the normal before scaling is (-0.5, 1, 0), whose length is
  // sqrt(0.25 + 1).
  const float n = std::sqrt(1.25f);
  const ArenaVector3 slope{-0.5f / n, 1.0f / n, 0.0f};
  struct Row {
    const char* name;
    float center_x, half_x;
    std::optional<float> top;
  };
  // The ramp rises with x, so the footprint's largest x decides: 0 + 1 gives 2 + 0.5 = 2.5, while
  // 4 + 1 = 5 is cut back to the ramp's end at 4. The footprint from -4 to -2 lies over the ramp
  // but off the grid, so it finds nothing.
  const Row rows[] = {
      {"slope height at x = 1", 0.0f, 1.0f, 2.5f},
      {"a point footprint", 2.0f, 0.0f, 3.0f},
      {"reaching the high end", 3.0f, 1.0f, 4.0f},
      {"past the high end, clamped", 4.0f, 1.0f, 4.0f},
      {"left of the grid's edge", -3.0f, 1.0f, std::nullopt},
      {"beyond the ramp", 6.0f, 1.0f, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = support(scratch, arena, footprint(row.center_x, 0.0f, row.half_x, 1.0f));
    // Has to stop the test on a mismatch, because the lines below read both optionals.
    ASSERT_EQ(found.has_value(), row.top.has_value());
    if (!found) continue;
    EXPECT_EQ(*found, (ArenaSupportSurface{*row.top, slope, 0}));
    // Negative zero compares equal to zero, so the sign of the flat axis needs a check of its own.
    EXPECT_FALSE(std::signbit(found->normal.z));
  }
  // Falling toward -Z: the slope normal leans to +Z.
  const auto arena_z = build_arena(grid_with({{"ramp", true, {8, 2, 8}, {4, 2, 4}, {0, -1}}}));
  auto scratch_z = scratch_for(arena_z);
  const auto found = support(scratch_z, arena_z, footprint(8, 8, 1, 1));
  ASSERT_TRUE(found.has_value());
  // The height rises toward -Z here, so the footprint's edge at z = 7 decides: 2 + 0.5 * (8 - 7) =
  // 2.5.
  EXPECT_EQ(*found, (ArenaSupportSurface{2.5f, {0.0f, 1.0f / n, 0.5f / n}, 0}));
}

TEST(SupportSurfaceWithin, TakesTheHighestTopNotAboveTheMaximum) {
  // The tops are centre plus half height: ground 0, bridge 10, ledge 4. All three lie under a
  // footprint at (32, 32), so only the maximum top decides between them there.
  const auto arena = build_arena(grid_with({
      {"ground", false, {32, -1, 32}, {16, 1, 16}},
      {"bridge", false, {32, 9, 32}, {4, 1, 16}},
      {"ledge", false, {36, 2, 32}, {4, 2, 4}},
  }));
  auto scratch = scratch_for(arena);
  EXPECT_EQ(support(scratch, arena, footprint(32, 32, 1, 1)), (ArenaSupportSurface{10.0f, kUp, 1}));
  EXPECT_EQ(support(scratch, arena, footprint(32, 32, 1, 1, 15, 5.0f)), (ArenaSupportSurface{4.0f, kUp, 2}));
  // At z = 39 to 41 the ledge, which ends at z = 36, is out of reach and the bridge is above the
  // limit. The next limit, -0.5, rules out the ground's top at 0 as well.
  EXPECT_EQ(support(scratch, arena, footprint(30, 40, 1, 1, 15, 5.0f)), (ArenaSupportSurface{0.0f, kUp, 0}));
  EXPECT_EQ(support(scratch, arena, footprint(30, 40, 1, 1, 15, -0.5f)), std::nullopt);
  // The footprint's edge may just touch a box.
  EXPECT_EQ(support(scratch, arena, footprint(41, 32, 1, 1, 15, 5.0f)), (ArenaSupportSurface{4.0f, kUp, 2}));
  // The footprint now begins at x = 40.5, past the ledge's side at 40.
  EXPECT_EQ(support(scratch, arena, footprint(41.5f, 32, 1, 1, 15, 5.0f)), (ArenaSupportSurface{0.0f, kUp, 0}));
  // Negative half extents count as 0.
  EXPECT_EQ(support(scratch, arena, footprint(39.5f, 32, -3, -3, 15, 5.0f)), (ArenaSupportSurface{4.0f, kUp, 2}));
  // Outside the grid nothing is found, even under a primitive's overhang.
  EXPECT_EQ(support(scratch, arena, footprint(-10, -10, 2, 2)), std::nullopt);
}

TEST(SupportSurfaceWithin, EqualTopsGoToTheSmallerIndexWhateverTheChunkOrder) {
  // Primitive 0 sits in chunk row 1 and is walked after primitive 1.
  const auto arena = build_arena(grid_with({
      {"south", false, {14, 1, 18}, {2, 1, 2}},
      {"north", false, {18, 1, 14}, {2, 1, 2}},
  }));
  auto scratch = scratch_for(arena);
  // Both tops are 2. Keeping the first one met would answer 1, so equal heights have to be settled
  // by comparing indices.
  EXPECT_EQ(support(scratch, arena, footprint(16, 16, 4, 4)), (ArenaSupportSurface{2.0f, kUp, 0}));
}

// One shared bit is enough: mask 3 admits categories 1 and 2 and the higher top wins, mask 1
// leaves only the ground, and mask 4 shares a bit with neither.
TEST(SupportSurfaceWithin, FiltersByCategoryMask) {
  const auto arena = build_arena(grid_with({
      {"ground", false, {8, 0, 8}, {8, 1, 8}, {}, 1},
      {"spawn-marker", false, {8, 3, 8}, {2, 1, 2}, {}, 2},
  }));
  auto scratch = scratch_for(arena);
  EXPECT_EQ(support(scratch, arena, footprint(8, 8, 1, 1, 1)), (ArenaSupportSurface{1.0f, kUp, 0}));
  EXPECT_EQ(support(scratch, arena, footprint(8, 8, 1, 1, 3)), (ArenaSupportSurface{4.0f, kUp, 1}));
  EXPECT_EQ(support(scratch, arena, footprint(8, 8, 1, 1, 4)), std::nullopt);
}

// One table drives both the check of the name alone and the support query, so the two must agree
// on each id they share. `overhead` is true where the query has to pass over the primitive by
// default.
struct OverheadRow {
  const char* id;
  bool overhead;
};

// Only whole words of the id's last segment count. A word is a run of ASCII
// letters, cut at every other byte and where a capital follows a lower-case
// letter; a run of capitals is one word.
const OverheadRow kOverheadRows[] = {
    {"habitat/roof-panel", true},
    {"habitat/ROOF", true},
    {"habitat/deck", false},
    {"roof/deck-plate", false},
    {"gate-LINTEL-east", true},
    {"skylight_ceiling_7", true},
    {"ceiling2", true},
    {"Roof.Cap", true},
    {"hall/north-lintel.3", true},
    {"waterproof-deck", false},
    {"roofing-felt", false},
    {"lintels", false},
    {"ceilingfan", false},
    {"habitat/roof-panel/floor", false},
    {"", false},
    {"roof/", false},
    {"habitatRoof", true},
    {"habitat/roofTop", true},
    {"ceilingFan", true},
    {"HTTPRoof", false},
    {"ROOFPanel", false},
    {"panelROOF", true},
    {"Roof Panel", true},
    {"roof+panel", true},
    {"gate,lintel", true},
    {"roof(2)", true},
    {"lintel#3", true},
    {"2roof3", true},
    {"habitat\xC3\xA9roof", true},
    {"waterproofDeck", false},
    {"RoofingFelt", false},
    {"ROOFS", false},
    {"myroof", false},
    {"habitatRoof/deck", false},
};

TEST(OverheadFilter, MatchesWholeWordsOfTheLastSegment) {
  for (const OverheadRow& row : kOverheadRows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(is_overhead_primitive_id(row.id), row.overhead);
  }
}

TEST(SupportSurfaceWithin, PassesOverRoofsCeilingsAndLintelsUnlessAsked) {
  for (const OverheadRow& row : kOverheadRows) {
    // These ids are left to the name check above. The test for an empty id must come first, since
    // length minus one would wrap around.
    if (row.id[0] == '\0' || row.id[std::char_traits<char>::length(row.id) - 1] == '/') continue;
    SCOPED_TRACE(row.id);
    // The two boxes share one ground plan, with tops at 1 and 9. Index 1 therefore wins unless its
    // id takes it out.
    const auto arena = build_arena(grid_with({
        {"habitat/deck", false, {16, 0, 16}, {8, 1, 8}},
        {row.id, false, {16, 8, 16}, {8, 1, 8}},
    }));
    auto scratch = scratch_for(arena);
    const auto ship = support(scratch, arena, footprint(16, 16, 2, 2));
    ASSERT_TRUE(ship.has_value());
    EXPECT_EQ(ship->collision_index, row.overhead ? 0u : 1u);
    // With overhead primitives included the id no longer matters, and the higher box is the answer
    // for each row.
    const auto attitude = support(scratch, arena, footprint(16, 16, 2, 2, 15, kInf, true));
    ASSERT_TRUE(attitude.has_value());
    EXPECT_EQ(attitude->collision_index, 1u);
  }
}

TEST(SupportSurfaceWithin, RefusesBadInputsInOrder) {
  const auto arena = build_arena(grid_with({{"deck", false, {16, 0, 16}, {8, 1, 8}}}));
  const auto other = build_arena(grid_with({}));
  // A scratch made for another arena would be refused anyway, so the error that comes back shows
  // which check ran first.
  auto wrong = scratch_for(other);
  const auto geometry = ArenaCollisionQueryError::invalid_input("support geometry");
  const auto policy = ArenaCollisionQueryError::invalid_input("support policy");
  for (const ArenaSupportGeometry bad : {ArenaSupportGeometry{kNaN, 0, 1, 1}, ArenaSupportGeometry{0, kInf, 1, 1},
                                         ArenaSupportGeometry{0, 0, -kInf, 1}, ArenaSupportGeometry{0, 0, 1, kNaN}}) {
    // The policy is bad too, with mask 0 and a NaN limit, which proves that the geometry is looked
    // at before it.
    EXPECT_EQ(wrong.support_surface_within(arena.data, {bad, {0, kNaN, false}}).error(), geometry);
  }
  EXPECT_EQ(wrong.support_surface_within(arena.data, footprint(16, 16, 1, 1, 0)).error(), policy);
  EXPECT_EQ(wrong.support_surface_within(arena.data, footprint(16, 16, 1, 1, 1, kNaN)).error(), policy);
  // Negative infinity is an acceptable limit, unlike NaN, so this call gets as far as the mismatch
  // between scratch and arena.
  EXPECT_EQ(wrong.support_surface_within(arena.data, footprint(16, 16, 1, 1, 1, -kInf)).error(),
            ArenaCollisionQueryError::invalid_prepared_data());
  // Refused calls must not advance the stamp; moving that step ahead of the checks would show
  // here.
  EXPECT_EQ(wrong.stamp, 1u);
}

}  // namespace

}  // namespace support_test
