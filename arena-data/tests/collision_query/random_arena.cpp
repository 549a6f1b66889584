/*
 * Draws arenas and queries from a single seeded generator. arena() settles the grid first, then
 * the primitives, then the terrain, which needs the finished grid to place itself; the query
 * methods take that plan and aim at its world rectangle and a margin around it. Since the
 * generator is shared, a seed fixes a run only together with the order of calls: one draw added or
 * moved changes the values after it. The standard distributions may also give other values under
 * another standard library.
 */
#include "random_arena.h"

#include <array>
#include <cmath>
#include <string>

namespace query_test {

namespace {

// Words and joints that make ids of every style: separated, camel-case
// ("habitatRoof", "HTTPRoof"), with blanks, punctuation and non-ASCII bytes,
// and words glued together without a joint ("deckroof", "deckRoof").
constexpr std::array<const char*, 24> kIdWords = {
    "deck",  "roof",        "ceiling",  "lintel",    "waterproof", "ramp",       "wall",    "LINTEL",
    "Roof",  "roofing",     "pillar",   "habitat",   "bridge",     "crate",      "ROOF",    "habitatRoof",
    "ROOFS", "HTTPRoof",    "roofTop",  "RoofPanel", "ROOFPanel",  "CeilingFan", "Ceiling", "xLintel"};
// Apart from the empty one, the joints contain no ASCII letter, so each of them ends a word. The
// slash does more: it starts a new last segment, and only that segment decides whether an id
// counts as overhead.
constexpr std::array<const char*, 12> kIdSeparators = {"-", "_", ".", "/", "7", " ", "+", "#", ",", "(", "\xC3\xA9", ""};
// Category 0 shares no bit with any mask, so such a primitive or terrain product must never turn
// up in a query that filters by mask.
constexpr std::array<std::uint32_t, 8> kCategories = {1, 2, 4, 8, 3, 14, 15, 0};
// Zero is left out because the queries refuse an empty mask, and the property tests expect each
// drawn query to be accepted.
constexpr std::array<std::uint32_t, 6> kMasks = {1, 3, 14, 15, 2, 0xFFFFFFFFu};

}  // namespace

float RandomArenas::coordinate(float lo, float hi) {
  const float v = real(lo, hi);
  // A quarter of the values become whole and a quarter are rounded to halves (1.3 gives 2.6, then
  // 3, then 1.5); the rest stay as drawn. The callers pass whole numbers as bounds, so rounding
  // cannot leave the range.
  switch (integer(0, 3)) {
    case 0:
      return std::round(v);
    case 1:
      return std::round(v * 2.0f) / 2.0f;
    default:
      return v;
  }
}

ArenaPlan RandomArenas::arena(const RandomArenaShape& shape) {
  ArenaPlan plan;
  plan.width = integer(1, shape.max_cells);
  plan.height = integer(1, shape.max_cells);
  plan.tile = std::array<std::int64_t, 5>{1, 2, 3, 4, 8}[integer(0, 4)];
  const std::int64_t count = integer(0, shape.max_primitives);
  for (std::int64_t i = 0; i < count; ++i) {
    PrimitiveSpec p;
    const std::int64_t words = integer(1, 3);
    for (std::int64_t w = 0; w < words; ++w) {
      if (w > 0) p.id += kIdSeparators[integer(0, kIdSeparators.size() - 1)];
      p.id += kIdWords[integer(0, kIdWords.size() - 1)];
    }
    // The running number keeps ids distinct when the same words are drawn twice. Its hyphen also
    // ends the last word, so "roof-3" still contains the whole word "roof".
    p.id += "-" + std::to_string(i);
    // Centres lie inside the grid, but half extents go up to three tiles. With a tile of 4, a box
    // centred at 0 can cover -12 to 12 and so hang over the edge.
    p.center = {integer(0, plan.width * plan.tile - 1), integer(-6, 12), integer(0, plan.height * plan.tile - 1)};
    const std::int64_t reach = std::max<std::int64_t>(1, 3 * plan.tile);
    p.half = {integer(1, reach), integer(1, 6), integer(1, reach)};
    p.ramp = chance(0.3);
    if (p.ramp) {
      const std::int64_t sign = chance(0.5) ? 1 : -1;
      // Exactly one axis gets +1 or -1 and the other stays 0, the form that PrimitiveSpec asks
      // for.
      p.slope = chance(0.5) ? std::array<std::int64_t, 2>{sign, 0} : std::array<std::int64_t, 2>{0, sign};
    }
    p.category = kCategories[integer(0, kCategories.size() - 1)];
    plan.primitives.push_back(std::move(p));
  }
  const std::int64_t products = integer(0, shape.max_terrain);
  for (std::int64_t k = 0; k < products; ++k) plan.terrain.push_back(terrain(plan, shape));
  return plan;
}

// A heightfield over part of the arena (or past its edges): smooth slopes,
// flat stretches and random heights, in whole millimetres.
TerrainSpec RandomArenas::terrain(const ArenaPlan& plan, const RandomArenaShape& shape) {
  TerrainSpec t;
  t.samples_x = static_cast<std::uint32_t>(integer(2, shape.max_samples));
  t.samples_z = static_cast<std::uint32_t>(integer(2, shape.max_samples));
  // Half of the fields use a spacing that fits whole or quarter world units, so samples often
  // coincide with rounded query points. The others take any number of millimetres.
  t.spacing = chance(0.5) ? std::array<std::int64_t, 4>{250, 500, 1000, 4000}[integer(0, 3)] : integer(100, 5000);
  const std::int64_t extent_x = plan.width * plan.tile * 1000, extent_z = plan.height * plan.tile * 1000;
  // In seven cases out of ten the drawn position is the middle of the field: with 5 samples 1000
  // apart, the origin moves back by 4000 / 2 = 2000. Otherwise it is the corner itself. Either way
  // the field may start before the grid or run past it.
  t.origin_x = integer(-extent_x / 4, extent_x) - (chance(0.3) ? 0 : t.spacing * (t.samples_x - 1) / 2);
  t.origin_z = integer(-extent_z / 4, extent_z) - (chance(0.3) ? 0 : t.spacing * (t.samples_z - 1) / 2);
  const std::int64_t base = integer(-3000, 8000);
  const std::int64_t slope_x = integer(-2000, 2000), slope_z = integer(-2000, 2000);
  const int style = static_cast<int>(integer(0, 2));
  for (std::uint32_t j = 0; j < t.samples_z; ++j) {
    for (std::uint32_t i = 0; i < t.samples_x; ++i) {
      // Style 0 leaves the field flat, 1 makes a single inclined plane and 2 gives each sample its
      // own offset. Even with 40 samples a side the plane stays below 8000 + 2 * 2000 * 39 =
      // 164,000, well within 32 bits.
      std::int64_t h = base;
      if (style == 1) h += slope_x * i + slope_z * j;
      if (style == 2) h += integer(-4000, 6000);
      t.heights.push_back(static_cast<std::int32_t>(h));
    }
  }
  t.category = kCategories[integer(0, kCategories.size() - 1)];
  return t;
}

qorv_arena_data::collision_query::ArenaVector3 RandomArenas::point(const ArenaPlan& plan) {
  const float margin = 2.0f * static_cast<float>(plan.tile);
  return {coordinate(-margin, static_cast<float>(plan.width * plan.tile) + margin), coordinate(-8.0f, 16.0f),
          coordinate(-margin, static_cast<float>(plan.height * plan.tile) + margin)};
}

qorv_arena_data::collision_query::ArenaVector3 RandomArenas::expansion() {
  // One growth in ten has an x that is negative or zero, which the queries must treat as no growth
  // on that axis.
  if (chance(0.1)) return {real(-1.0f, 0.0f), real(-1.0f, 2.0f), real(-1.0f, 2.0f)};
  const float e = coordinate(0.0f, 3.0f);
  if (chance(0.5)) return {e, e, e};
  return {coordinate(0.0f, 3.0f), coordinate(0.0f, 3.0f), coordinate(0.0f, 3.0f)};
}

std::uint32_t RandomArenas::mask() { return kMasks[integer(0, kMasks.size() - 1)]; }

qorv_arena_data::collision_query::IntegerAabb RandomArenas::aabb(const ArenaPlan& plan) {
  const std::int64_t margin = 2 * plan.tile;
  const auto span = [&](std::int64_t lo, std::int64_t hi, std::int32_t& a, std::int32_t& b) {
    a = static_cast<std::int32_t>(integer(lo, hi));
    // The upper bound is at least one above the lower, so the box is never empty or inverted. With
    // a tile of 4 its sides run from 1 to 14.
    b = static_cast<std::int32_t>(a + integer(1, 3 * plan.tile + 2));
  };
  qorv_arena_data::collision_query::IntegerAabb box;
  span(-margin, plan.width * plan.tile + margin, box.min_x, box.max_x);
  span(-8, 14, box.min_y, box.max_y);
  span(-margin, plan.height * plan.tile + margin, box.min_z, box.max_z);
  return box;
}

qorv_arena_data::collision_query::ArenaSupportQuery RandomArenas::support(const ArenaPlan& plan) {
  const auto at = point(plan);
  qorv_arena_data::collision_query::ArenaSupportQuery q;
  // A negative half extent, drawn one time in ten for each axis, has to behave like 0, which
  // leaves a segment or a point as the footprint.
  q.geometry = {at.x, at.z, chance(0.1) ? real(-1.0f, 0.0f) : coordinate(0.0f, 2.0f * plan.tile),
                chance(0.1) ? real(-1.0f, 0.0f) : coordinate(0.0f, 2.0f * plan.tile)};
  q.policy.category_mask = mask();
  // Infinity means no upper limit on the surface; finite limits lie in the range of the
  // primitives' heights, so they cut off some surfaces and keep others.
  q.policy.maximum_top = chance(0.3) ? std::numeric_limits<float>::infinity() : coordinate(-6.0f, 18.0f);
  q.policy.include_overhead = chance(0.3);
  return q;
}

}  // namespace query_test
