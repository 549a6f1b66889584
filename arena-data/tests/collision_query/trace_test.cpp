// The sweep, entry and overlap queries over real admitted arenas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/collision_query/trace.h"
#include "query_arena_builder.h"

namespace trace_test {
namespace {

using namespace qorv_arena_data::collision_query;
using query_test::ArenaPlan;
using query_test::build_arena;
using query_test::grid_with;
using query_test::scratch_for;
using query_test::PrimitiveSpec;

// Non-finite inputs for the refusal test, which puts one on a different axis in each case.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The centre and kind keep their defaults. The expected fractions below rely on a box centred on
// the origin, with faces at -1 and 1 on each axis.
qorv_arena_data::ArenaCollisionBox unit_box() {
  qorv_arena_data::ArenaCollisionBox box;
  box.half_extent_x = box.half_extent_y = box.half_extent_z = 1;
  return box;
}

// An empty `expected` means the path misses the box. Fraction 0 with a zero normal means the path
// starts inside it, so no face was crossed.
struct EntryRow {
  const char* name;
  ArenaVector3 start, end, expansion;
  std::optional<ArenaCollisionEntry> expected;
};

// The fraction is the share of the path covered before the grown face is met. From x = -5 to 5
// with expansion 0.5 the face is at -1.5, so 3.5 / 10 = 0.35. Faces and edges are inclusive: the
// edge graze meets the box at the single point t = 0.5 and still counts. In the 0.00001 row the
// path is taken as level at y = 1; using the real rise, it would leave the box before reaching x =
// -1 and miss.
TEST(CollisionAabbEntry, EntersTheGrownBoxOfAUnitCube) {
  const EntryRow rows[] = {
      {"through along X", {-5, 0, 0}, {5, 0, 0}, {0.5f, 0.5f, 0.5f}, ArenaCollisionEntry{0.35f, {-1, 0, 0}}},
      {"through along -X", {5, 0, 0}, {-5, 0, 0}, {0, 0, 0}, ArenaCollisionEntry{0.4f, {1, 0, 0}}},
      {"down onto the top", {0, 5, 0}, {0, -5, 0}, {0.5f, 0.5f, 0.5f}, ArenaCollisionEntry{0.35f, {0, 1, 0}}},
      {"start equals end inside", {0.2f, 0.1f, 0}, {0.2f, 0.1f, 0}, {0, 0, 0}, ArenaCollisionEntry{0.0f, {0, 0, 0}}},
      {"starting inside and leaving", {0, 0, 0}, {5, 0, 0}, {0, 0, 0}, ArenaCollisionEntry{0.0f, {0, 0, 0}}},
      {"grazing a vertical edge", {-2, 0, 0}, {0, 0, 2}, {0, 0, 0}, ArenaCollisionEntry{0.5f, {-1, 0, 0}}},
      {"sliding along the top face", {-5, 1, 0}, {5, 1, 0}, {0, 0, 0}, ArenaCollisionEntry{0.4f, {-1, 0, 0}}},
      {"rise below 0.00001 counts as none", {-5, 1, 0}, {5, 1.000005f, 0}, {0, 0, 0},
       ArenaCollisionEntry{0.4f, {-1, 0, 0}}},
      {"passing just above", {-5, 1.0001f, 0}, {5, 1.0001f, 0}, {0, 0, 0}, std::nullopt},
      {"moving away", {3, 0, 0}, {5, 0, 0}, {0, 0, 0}, std::nullopt},
      {"stopping short", {-5, 0, 0}, {-1.5f, 0, 0}, {0, 0, 0}, std::nullopt},
      {"arriving exactly at the face", {-5, 0, 0}, {-1, 0, 0}, {0, 0, 0}, ArenaCollisionEntry{1.0f, {-1, 0, 0}}},
  };
  for (const EntryRow& row : rows) {
    SCOPED_TRACE(row.name);
    // This compares the fraction exactly, with no tolerance, so reordering the arithmetic in the
    // entry function can fail a row even if the result is almost the same.
    EXPECT_EQ(trace::collision_aabb_entry(unit_box(), row.start, row.end, row.expansion), row.expected);
  }
}

// Under x = 0 the slope surface would be at y = 0, which is fraction 0.5. The expected 0.4 is the
// box top at y = 1, so this function ignores the slope and callers that need it must refine the
// result.
TEST(CollisionAabbEntry, TreatsARampAsItsWholeBox) {
  auto ramp = unit_box();
  ramp.kind = qorv_arena_data::ArenaCollisionKind::Ramp;
  ramp.slope_axis_x = 1;
  EXPECT_EQ(trace::collision_aabb_entry(ramp, {0, 5, 0}, {0, -5, 0}, {0, 0, 0}),
            (ArenaCollisionEntry{0.4f, {0, 1, 0}}));
}

TEST(FirstCollisionExpanded, ReportsTheFirstContactWithItsNormalAndIndex) {
  const auto arena = build_arena(grid_with({
      {"deck", false, {32, 0, 32}, {8, 1, 8}},
      {"wall", false, {48, 4, 32}, {1, 4, 8}},
  }));
  auto scratch = scratch_for(arena);
  // The result has two layers: the outer one says whether the query was accepted, the inner one
  // whether anything was hit. Tests must check both before reading the hit. The sweep runs from x
  // = 60 to 30, so the wall's grown face at 49.5 gives 10.5 / 30 = 0.35. At y = 6 the path stays
  // well above the deck, whose grown top is 1.5.
  const auto hit = scratch.first_collision_expanded(arena.data, {60, 6, 32}, {30, 6, 32}, {0.5f, 0.5f, 0.5f}, 15);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(hit->has_value());
  EXPECT_FLOAT_EQ((*hit)->fraction, 0.35f);  // the wall's +X face, grown, at x = 49.5
  EXPECT_EQ((*hit)->normal, (ArenaVector3{1, 0, 0}));
  EXPECT_EQ((*hit)->collision_index, 1u);

  // The start lies within the wall itself, so the hit is immediate and has no face to take a
  // normal from.
  const auto inside = scratch.first_collision_expanded(arena.data, {48, 3, 32}, {20, 3, 32}, {0.5f, 0.5f, 0.5f}, 15);
  ASSERT_TRUE(inside.has_value() && inside->has_value());
  EXPECT_EQ(**inside, (ArenaCollisionHit{0.0f, {0, 0, 0}, 1}));

  // Both boxes begin at z = 24, or 23.5 once grown, so a path at z = 20 passes beside them. No
  // contact is a successful result with an empty inner value, not an error.
  const auto clear = scratch.first_collision_expanded(arena.data, {20, 6, 20}, {44, 6, 20}, {0.5f, 0.5f, 0.5f}, 15);
  ASSERT_TRUE(clear.has_value());
  EXPECT_FALSE(clear->has_value());
}

TEST(FirstCollisionExpanded, IgnoresTheBoxItRestsOnButNotOneItIsInside) {
  const auto arena = build_arena(grid_with({{"deck", false, {32, 0, 32}, {8, 1, 8}}}));
  auto scratch = scratch_for(arena);
  const ArenaVector3 ship{1, 1, 1};
  // The deck top is at y = 1 and the grown top at y = 2, so a centre at 1.5 is already inside the
  // grown box but outside the real one. That alone is not a contact, or a ship resting on a deck
  // would be stuck at fraction 0.
  const auto resting = scratch.first_collision_expanded(arena.data, {32, 1.5f, 32}, {32, 1.5f, 32}, ship, 15);
  ASSERT_TRUE(resting.has_value());
  EXPECT_FALSE(resting->has_value());
  // The same start now counts, because the path ends at y = 0.9, below the real top. The hit is
  // reported at fraction 0, not at the later point where the path crosses y = 1.
  const auto sinking = scratch.first_collision_expanded(arena.data, {32, 1.5f, 32}, {36, 0.9f, 32}, ship, 15);
  ASSERT_TRUE(sinking.has_value() && sinking->has_value());
  EXPECT_EQ(**sinking, (ArenaCollisionHit{0.0f, {0, 0, 0}, 0}));
  const auto inside = scratch.first_collision_expanded(arena.data, {32, 0.5f, 32}, {32, 0.5f, 32}, ship, 15);
  ASSERT_TRUE(inside.has_value() && inside->has_value());
  EXPECT_EQ(**inside, (ArenaCollisionHit{0.0f, {0, 0, 0}, 0}));
}

TEST(FirstCollisionExpanded, EqualFractionsGoToTheChunkVisitedFirst) {
  // Primitive 0 lies in chunk row 1, primitive 1 in chunk row 0: row 0 is
  // walked first, so primitive 1 wins the tie although its index is larger.
  const auto arena = build_arena(grid_with({
      {"south", false, {6, 0, 22}, {2, 1, 2}},
      {"north", false, {22, 0, 6}, {2, 1, 2}},
  }));
  auto scratch = scratch_for(arena);
  // Grown by 10 in x and z, both boxes cover the point (14, 14). Their grown tops are both at y =
  // 2, so each is met at (10 - 2) / 10 = 0.8 and only the visiting order can separate them.
  const auto hit = scratch.first_collision_expanded(arena.data, {14, 10, 14}, {14, 0, 14}, {10, 1, 10}, 15);
  ASSERT_TRUE(hit.has_value() && hit->has_value());
  EXPECT_EQ(**hit, (ArenaCollisionHit{0.8f, {0, 1, 0}, 1}));

  // In one chunk the candidate list decides: the first listed wins.
  const auto same_chunk = build_arena(grid_with({
      {"first", false, {4, 0, 4}, {2, 1, 2}},
      {"second", false, {12, 0, 4}, {2, 1, 2}},
  }));
  auto scratch2 = scratch_for(same_chunk);
  // Grown by 6, the boxes cover x from -4 to 12 and from 4 to 20, so x = 8 falls in both and the
  // fractions tie again. A later candidate must be strictly nearer to replace the current hit.
  const auto tie = scratch2.first_collision_expanded(same_chunk.data, {8, 10, 4}, {8, 0, 4}, {6, 1, 1}, 15);
  ASSERT_TRUE(tie.has_value() && tie->has_value());
  EXPECT_EQ((*tie)->collision_index, 0u);
}

TEST(FirstCollisionExpanded, FiltersByCategoryMask) {
  const auto arena = build_arena(grid_with({
      {"ship-only", false, {20, 0, 8}, {1, 4, 4}, {}, 1},
      {"everything", false, {30, 0, 8}, {1, 4, 4}, {}, 15},
  }));
  auto scratch = scratch_for(arena);
  // Mask 14 shares no bit with the first box's mask 1, so that box is passed through although it
  // is nearer.
  const auto camera = scratch.first_collision_expanded(arena.data, {10, 0, 8}, {40, 0, 8}, {0, 0, 0}, 14);
  ASSERT_TRUE(camera.has_value() && camera->has_value());
  EXPECT_EQ((*camera)->collision_index, 1u);
  // Mask 1 matches both boxes, since 15 includes bit 1. The nearer one wins, at x = 19 against x =
  // 29.
  const auto ship = scratch.first_collision_expanded(arena.data, {10, 0, 8}, {40, 0, 8}, {0, 0, 0}, 1);
  ASSERT_TRUE(ship.has_value() && ship->has_value());
  EXPECT_EQ((*ship)->collision_index, 0u);
}

TEST(FirstCollisionExpanded, ARampEnteredFromItsLowSideReportsTheSlopeNormal) {
  // The ramp spans x from 28 to 36 and y from 0 to 4, and rises towards +X by 0.5 per unit.
  const auto arena = build_arena(grid_with({{"ramp", true, {32, 2, 32}, {4, 2, 4}, {1, 0}}}));
  auto scratch = scratch_for(arena);
  // The path enters the box at x = 28 but is still above the slope there. Contact comes at x = 29,
  // giving 9 / 20 = 0.45 instead of the box's 0.4.
  const auto hit = scratch.first_collision_expanded(arena.data, {20, 0.5f, 32}, {40, 0.5f, 32}, {0, 0, 0}, 15);
  ASSERT_TRUE(hit.has_value() && hit->has_value());
  // Length of the unscaled slope normal (-0.5, 1, 0), the square root of 0.25 + 1.
  const float n = std::sqrt(1.25f);
  EXPECT_FLOAT_EQ((*hit)->fraction, 0.45f);  // slope height 0.5 at x = 29
  EXPECT_EQ((*hit)->normal, (ArenaVector3{-0.5f / n, 1.0f / n, 0.0f}));
  // Negative zero compares equal to zero, so the comparison above cannot catch it and the sign bit
  // needs its own check.
  EXPECT_FALSE(std::signbit((*hit)->normal.z));

  // Above the slope at the low end but inside the box: no contact.
  const auto over = scratch.first_collision_expanded(arena.data, {29, 3, 26}, {29, 3, 38}, {0, 0, 0}, 15);
  ASSERT_TRUE(over.has_value());
  EXPECT_FALSE(over->has_value());
  // The high end's side face still reports the slope normal.
  const auto back = scratch.first_collision_expanded(arena.data, {44, 1, 32}, {30, 1, 32}, {0, 0, 0}, 15);
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->normal, (ArenaVector3{-0.5f / n, 1.0f / n, 0.0f}));
  EXPECT_FLOAT_EQ((*back)->fraction, 8.0f / 14.0f);
}

TEST(FirstCollisionExpanded, WalksOnlyTheChunksOfTheSweptRegion) {
  // tileSize 4: a sweep from x = 1 to 9 grown by 0.5 covers cells 0 to 2,
  // all in chunk column 0; the box of chunk column 1 is never looked at.
  const auto arena = build_arena(grid_with({
      {"near", false, {6, 0, 2}, {1, 1, 1}},
      {"far", false, {22, 0, 2}, {1, 1, 1}},
  }));
  auto scratch = scratch_for(arena);
  // A query marks its candidates with the stamp it started with, then advances the stamp, so the
  // value must be read before the call. A mark of 0 means never visited, because stamps start at
  // 1.
  const std::uint32_t mark = scratch.stamp;
  const auto hit = scratch.first_collision_expanded(arena.data, {1, 0, 2}, {9, 0, 2}, {0.5f, 0.5f, 0.5f}, 15);
  ASSERT_TRUE(hit.has_value() && hit->has_value());
  EXPECT_EQ((*hit)->collision_index, 0u);
  EXPECT_EQ(scratch.marks[0], mark);
  EXPECT_EQ(scratch.marks[1], 0u);
}

TEST(FirstCollisionExpanded, SkipsACandidateAlreadyMarkedInThisQuery) {
  // A primitive spanning two chunks is listed by both; the mark makes the
  // second listing a no-op. A mark equal to the query's stamp hides it.
  const auto arena = build_arena(grid_with({{"long", false, {16, 0, 8}, {6, 1, 2}}}));
  // One primitive yields two table entries, which confirms that both chunks list it and the
  // duplicate case really arises.
  ASSERT_EQ(arena.data.spatial.chunk_collision_box_indices.size(), 2u);
  auto scratch = scratch_for(arena);
  const auto seen = scratch.first_collision_expanded(arena.data, {16, 5, 8}, {16, -5, 8}, {8, 0, 1}, 15);
  ASSERT_TRUE(seen.has_value() && seen->has_value());
  EXPECT_EQ(scratch.marks[0], scratch.stamp - 1);
  // Sets the mark to the stamp the next query will use, so the box looks already visited. The same
  // sweep that hit it above must now find nothing.
  scratch.marks[0] = scratch.stamp;
  const auto hidden = scratch.first_collision_expanded(arena.data, {16, 5, 8}, {16, -5, 8}, {8, 0, 1}, 15);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_FALSE(hidden->has_value());
}

TEST(FirstCollisionExpanded, ASweepOutsideTheGridTouchesNoChunk) {
  auto arena = build_arena(grid_with({{"deck", false, {32, 0, 32}, {8, 1, 8}}}));
  arena.data.spatial.chunks.clear();  // any chunk lookup would now fail
  auto scratch = scratch_for(arena);
  const auto outside = scratch.first_collision_expanded(arena.data, {-50, 0, -50}, {-10, 0, -30}, {1, 1, 1}, 15);
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(outside->has_value());
  const auto beyond = scratch.first_collision_expanded(arena.data, {70, 0, 10}, {90, 0, 10}, {1, 1, 1}, 15);
  ASSERT_TRUE(beyond.has_value());
  EXPECT_FALSE(beyond->has_value());
  // The control case: a sweep inside the grid does need the emptied chunk table and is refused,
  // which shows that the two results above came from skipping the lookup.
  const auto inside = scratch.first_collision_expanded(arena.data, {10, 0, 10}, {12, 0, 10}, {1, 1, 1}, 15);
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error(), ArenaCollisionQueryError::invalid_prepared_data());
}

TEST(FirstCollisionExpanded, RefusesBadInputsInOrder) {
  const auto arena = build_arena(grid_with({{"deck", false, {32, 0, 32}, {8, 1, 8}}}));
  const auto other = build_arena(grid_with({}));
  auto wrong = scratch_for(other);
  auto right = scratch_for(arena);
  const auto sweep_error = ArenaCollisionQueryError::invalid_input("sweep geometry");
  const auto mask_error = ArenaCollisionQueryError::invalid_input("category mask");
  for (const ArenaVector3 bad : {ArenaVector3{kNaN, 0, 0}, ArenaVector3{0, kInf, 0}, ArenaVector3{0, 0, -kInf}}) {
    // These calls have three faults at once: bad geometry, an empty mask and a scratch of the
    // wrong size. The error returned shows that geometry is checked first; the calls after the
    // loop remove one fault at a time to show mask second and scratch size third.
    EXPECT_EQ(wrong.first_collision_expanded(arena.data, bad, {}, {}, 0).error(), sweep_error);
    EXPECT_EQ(wrong.first_collision_expanded(arena.data, {}, bad, {}, 0).error(), sweep_error);
    EXPECT_EQ(wrong.first_collision_expanded(arena.data, {}, {}, bad, 0).error(), sweep_error);
  }
  EXPECT_EQ(wrong.first_collision_expanded(arena.data, {}, {1, 0, 0}, {}, 0).error(), mask_error);
  EXPECT_EQ(wrong.first_collision_expanded(arena.data, {}, {1, 0, 0}, {}, 15).error(),
            ArenaCollisionQueryError::invalid_prepared_data());
  EXPECT_EQ(wrong.stamp, 1u);  // refused before any work
  // A finite negative expansion is accepted as sweep geometry.
  EXPECT_TRUE(right.first_collision_expanded(arena.data, {}, {1, 0, 0}, {-1, -1, -1}, 15).has_value());
}

TEST(FirstCollisionExpanded, RefusesInconsistentPreparedTables) {
  const auto arena = build_arena(grid_with({{"deck", false, {32, 0, 32}, {8, 1, 8}}}));
  auto scratch = scratch_for(arena);
  // The sweep passes through the deck's region, so the walk reaches the damaged entries. An ASSERT
  // inside a lambda leaves just the lambda, so later cases still run after a failure.
  const auto expect_refused = [&](const qorv_arena_data::PreparedArenaData& data) {
    const auto result = scratch.first_collision_expanded(data, {24, 5, 24}, {40, -5, 40}, {1, 1, 1}, 15);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ArenaCollisionQueryError::invalid_prepared_data());
  };
  // Each case starts from a new copy of the good data, so the refusal can come from one fault
  // alone.
  auto data = arena.data;
  data.spatial.chunk_collision_box_indices.back() = 7;  // beyond the primitive count
  expect_refused(data);
  data = arena.data;
  data.spatial.chunks[10].collision_box_index_count = 50;  // span past its pool
  expect_refused(data);
  data = arena.data;
  data.spatial.chunk_size_cells = 0;
  expect_refused(data);
  data = arena.data;
  // This is 2 to the power 31, one more than a signed 32-bit integer can hold.
  data.grid_width = 2147483648u;
  expect_refused(data);
  data = arena.data;
  data.spatial.chunks.resize(5);  // the walk starts at chunk 5
  expect_refused(data);
}

TEST(ArenaCollisionQueryScratch, IsMadeForOneArenaSize) {
  std::vector<PrimitiveSpec> ten;
  // The posts stand at x = 4, 10 and so on up to 58, all in one row.
  for (int i = 0; i < 10; ++i) ten.push_back({"post-" + std::to_string(i), false, {4 + 6 * i, 0, 4}, {1, 1, 1}});
  auto eleven = ten;
  eleven.push_back({"post-extra", false, {4, 0, 20}, {1, 1, 1}});
  const auto small = build_arena(grid_with(ten));
  const auto large = build_arena(grid_with(eleven));
  auto scratch = scratch_for(small);
  EXPECT_EQ(scratch.marks, std::vector<std::uint32_t>(10, 0));
  EXPECT_EQ(scratch.stamp, 1u);
  // The scratch holds ten marks and this arena has eleven primitives, so the mark for index 10
  // would be out of range.
  const auto refused = scratch.first_collision_expanded(large.data, {0, 0, 4}, {60, 0, 4}, {}, 15);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ArenaCollisionQueryError::invalid_prepared_data());
  EXPECT_EQ(scratch.any_collision_intersects_aabb_except(large.data, {0, 0, 0, 8, 2, 8}, 15, std::nullopt).error(),
            ArenaCollisionQueryError::invalid_prepared_data());
  // Neither refused call used up a stamp, and the scratch still works with its own arena
  // afterwards.
  EXPECT_EQ(scratch.stamp, 1u);
  EXPECT_TRUE(scratch.first_collision_expanded(small.data, {0, 0, 4}, {60, 0, 4}, {}, 15).has_value());
}

TEST(ArenaCollisionQueryScratch, ClearsItsMarksWhenTheStampRunsOut) {
  const auto arena = build_arena(grid_with({{"deck", false, {32, 0, 32}, {8, 1, 8}}}));
  auto scratch = scratch_for(arena);
  // At the largest stamp the query clears all marks and restarts from 1. Without clearing, the old
  // mark of 1 set below would equal the new stamp and the deck would be skipped.
  scratch.stamp = std::numeric_limits<std::uint32_t>::max();
  scratch.marks[0] = 1;  // would hide the deck if the marks were not cleared
  const auto hit = scratch.first_collision_expanded(arena.data, {32, 5, 32}, {32, -5, 32}, {}, 15);
  ASSERT_TRUE(hit.has_value() && hit->has_value());
  EXPECT_EQ(scratch.marks[0], 1u);
  EXPECT_EQ(scratch.stamp, 2u);
  // A second query shows that normal counting resumes: it marks with 2 and leaves the stamp at 3.
  ASSERT_TRUE(scratch.first_collision_expanded(arena.data, {32, 5, 32}, {32, -5, 32}, {}, 15).has_value());
  EXPECT_EQ(scratch.marks[0], 2u);
  EXPECT_EQ(scratch.stamp, 3u);
}

TEST(AnyCollisionIntersectsAabbExcept, OverlapIsStrictOnEveryAxis) {
  const auto arena = build_arena(grid_with({
      {"crate", false, {20, 2, 20}, {2, 2, 2}},
      {"marker", false, {40, 2, 20}, {2, 2, 2}, {}, 1},
  }));
  auto scratch = scratch_for(arena);
  struct Row {
    const char* name;
    IntegerAabb aabb;
    std::uint32_t mask;
    std::optional<std::uint32_t> except;
    bool expected;
  };
  // The crate covers 18 to 22 in x and z, and 0 to 4 in y. A box starting at x = 22 or y = 4
  // shares a face but no volume, so it does not overlap; starting at y = 3 it does. The marker's
  // mask 1 has no bit in common with 14. The excepted value is a primitive index, 0 for the crate
  // and 1 for the marker.
  const Row rows[] = {
      {"overlapping", {19, 0, 19, 21, 1, 21}, 14, std::nullopt, true},
      {"touching the +X face", {22, 0, 18, 24, 4, 22}, 14, std::nullopt, false},
      {"touching the top", {18, 4, 18, 22, 6, 22}, 14, std::nullopt, false},
      {"one unit into the top", {18, 3, 18, 22, 6, 22}, 14, std::nullopt, true},
      {"excepted", {19, 0, 19, 21, 1, 21}, 14, 0u, false},
      {"except names another", {19, 0, 19, 21, 1, 21}, 14, 1u, true},
      {"outside the mask", {39, 0, 19, 41, 1, 21}, 14, std::nullopt, false},
      {"inside the mask", {39, 0, 19, 41, 1, 21}, 1, std::nullopt, true},
      {"wholly outside the grid", {-30, 0, -30, -10, 4, -10}, 15, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = scratch.any_collision_intersects_aabb_except(arena.data, row.aabb, row.mask, row.except);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, row.expected);
  }
}

TEST(AnyCollisionIntersectsAabbExcept, FinishesTheWalkAfterAnOverlap) {
  const auto arena = build_arena(grid_with({
      {"a", false, {6, 2, 6}, {2, 2, 2}},
      {"b", false, {10, 2, 6}, {2, 2, 2}},
  }));
  auto scratch = scratch_for(arena);
  const std::uint32_t mark = scratch.stamp;
  ASSERT_EQ(scratch.any_collision_intersects_aabb_except(arena.data, {0, 0, 0, 16, 4, 16}, 15, std::nullopt), true);
  // Both boxes carry the query's mark, so the walk did not stop at the first overlap. Inconsistent
  // table entries further along are therefore still reached, whatever was found before them.
  EXPECT_EQ(scratch.marks, (std::vector<std::uint32_t>{mark, mark}));
}

TEST(AnyCollisionIntersectsAabbExcept, RefusesInOrder) {
  const auto arena = build_arena(grid_with({{"crate", false, {20, 2, 20}, {2, 2, 2}}}));
  const auto other = build_arena(grid_with({}));
  auto scratch = scratch_for(arena);
  auto wrong = scratch_for(other);
  const IntegerAabb flat{0, 0, 0, 4, 0, 4};
  // The order differs from the sweep query: scratch size comes first, then the mask, then the box.
  // This call has all three faults, and the next ones remove them in turn.
  EXPECT_EQ(wrong.any_collision_intersects_aabb_except(arena.data, flat, 0, std::nullopt).error(),
            ArenaCollisionQueryError::invalid_prepared_data());
  EXPECT_EQ(scratch.any_collision_intersects_aabb_except(arena.data, flat, 0, std::nullopt).error(),
            ArenaCollisionQueryError::invalid_input("category mask"));
  // The minimum must be strictly below the maximum on every axis. The cases are zero height, zero
  // width in x, and z running backwards from 5 to 4.
  for (const IntegerAabb bad : {flat, IntegerAabb{4, 0, 0, 4, 1, 4}, IntegerAabb{0, 0, 5, 4, 1, 4}}) {
    EXPECT_EQ(scratch.any_collision_intersects_aabb_except(arena.data, bad, 15, std::nullopt).error(),
              ArenaCollisionQueryError::invalid_input("AABB"));
  }
  auto data = arena.data;
  // The arguments are valid from here on, so the refusal comes from the tile size. Both zero and 2
  // to the power 31 are rejected.
  data.tile_size = 0;
  EXPECT_EQ(scratch.any_collision_intersects_aabb_except(data, {0, 0, 0, 4, 1, 4}, 15, std::nullopt).error(),
            ArenaCollisionQueryError::invalid_prepared_data());
  data.tile_size = 2147483648u;
  EXPECT_EQ(scratch.any_collision_intersects_aabb_except(data, {0, 0, 0, 4, 1, 4}, 15, std::nullopt).error(),
            ArenaCollisionQueryError::invalid_prepared_data());
}

// The exact wording is part of the contract. The text given to `invalid_input` is placed inside
// the message, while the debug form shows it in quotes after the error's name.
TEST(ArenaCollisionQueryError, HasFixedTexts) {
  EXPECT_EQ(message(ArenaCollisionQueryError::allocation()), "arena collision query allocation failed");
  EXPECT_EQ(message(ArenaCollisionQueryError::invalid_input("sweep geometry")),
            "arena collision query sweep geometry is invalid");
  EXPECT_EQ(message(ArenaCollisionQueryError::invalid_prepared_data()),
            "arena collision query found inconsistent prepared data");
  EXPECT_EQ(debug_string(ArenaCollisionQueryError::invalid_input("AABB")), "InvalidInput(\"AABB\")");
  EXPECT_EQ(debug_string(ArenaCollisionQueryError::invalid_prepared_data()), "InvalidPreparedData");
}

}  // namespace

}  // namespace trace_test
