// The terrain metal-seam target: the three generators on small generated
// arenas (shared terrain product edges, baked exposed-rock decks, legacy
// decks on their substrate box), their windows and face rules, the sort and
// the validation that picks one target, the lane check at its band and lane
// edges, and the per-tick sample of a ship in a real runtime on the ledge
// fixture.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_arena_data/collision_boxes.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/terrain_metal_seam_acceptance.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace terrain_metal_seam_test {
namespace {

using namespace qorv_runtime::testing;
using namespace qorv_runtime::terrain_metal_seam_acceptance;
using qorv_arena_data::ArenaCollisionBox;
using qorv_arena_data::PreparedArena;
using qorv_arena_data::collision_query::ArenaCollisionQueryScratch;
using Error = PhysicalShipWorldUpdateError;
using Kind = TerrainMetalSeamKind;
using Vec2 = std::array<float, 2>;

// --- Small arenas -----------------------------------------------------------

struct BoxPlan {
  std::string id;
  std::array<int, 6> box;  // centre x, y, z, half x, y, z
};

struct ModulePlan {
  std::string id;
  std::string model;
  std::vector<BoxPlan> boxes;
};

// A flat terrain product: `samples` per axis from `origin` at `spacing`,
// every sample at `height` (all millimetres).
struct TerrainPlan {
  std::array<std::int64_t, 2> origin{};
  std::int64_t spacing = 2000;
  std::array<std::uint32_t, 2> samples{2, 2};
  std::int64_t height = 0;
};

std::string terrain_json(const TerrainPlan& t) {
  return "{\"origin\":[" + std::to_string(t.origin[0]) + "," + std::to_string(t.origin[1]) +
         "],\"spacing\":" + std::to_string(t.spacing) + ",\"samples\":[" + std::to_string(t.samples[0]) + "," +
         std::to_string(t.samples[1]) + "],\"base\":" + std::to_string(t.height) + ",\"relief\":0}";
}

// A 512 m square arena of the modules (each on the whole grid) over the
// terrain products (the first is the primary).
PreparedArena seam_arena(const std::vector<ModulePlan>& modules, const std::vector<TerrainPlan>& terrain = {}) {
  std::string text = "{\"arenaId\":\"tests/seam\",\"grid\":{\"width\":64,\"height\":64,\"tileSize\":8},\"modules\":[";
  for (std::size_t m = 0; m < modules.size(); ++m) {
    const ModulePlan& module = modules[m];
    text += (m ? "," : "") + std::string("{\"id\":\"") + module.id +
            "\",\"layer\":\"platform\",\"model\":\"" + module.model +
            "\",\"materialSet\":\"test\",\"cells\":[0,0,64,64],\"boxes\":[";
    for (std::size_t b = 0; b < module.boxes.size(); ++b) {
      const auto& v = module.boxes[b].box;
      text += (b ? "," : "") + std::string("{\"id\":\"") + module.boxes[b].id + "\",\"box\":[";
      for (std::size_t k = 0; k < v.size(); ++k) text += (k ? "," : "") + std::to_string(v[k]);
      text += "]}";
    }
    text += "]}";
  }
  text += "],\"sockets\":[],\"edges\":[],\"zones\":[],\"hangars\":[]";
  if (!terrain.empty()) {
    text += ",\"terrain\":{\"primary\":" + terrain_json(terrain.front()) + ",\"patches\":[";
    for (std::size_t k = 1; k < terrain.size(); ++k) text += (k > 1 ? "," : "") + terrain_json(terrain[k]);
    text += "]}";
  }
  return arena_from_description(text + "}");
}

// A module far from every seam, so an arena of terrain alone has one.
const ModulePlan kFiller{"filler", "models/cover/barrier-4x1.glb", {{"filler/block", {500, 1, 500, 2, 1, 2}}}};

// A product of 2 m samples: `width` x `depth` metres from (x, z) metres.
TerrainPlan product(std::int64_t x_mm, std::int64_t z_mm, std::uint32_t width, std::uint32_t depth,
                    std::int64_t height) {
  return {{x_mm, z_mm}, 2000, {width / 2 + 1, depth / 2 + 1}, height};
}

ArenaCollisionQueryScratch scratch_for(const PreparedArena& arena) {
  auto made = ArenaCollisionQueryScratch::try_for(arena.data);
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

std::vector<Vec2> outwards(const std::vector<TerrainMetalSeamStaging>& targets) {
  std::vector<Vec2> out;
  for (const auto& t : targets) out.push_back(t.outward);
  return out;
}

std::string failure(const std::expected<TerrainMetalSeamStaging, Error>& result) {
  return result ? "a target at deck " + result->deck_id : message(result.error());
}

const Error kNoTarget = Error::of(Error::Kind::InvalidAcceptancePosition);

// --- Product edges -----------------------------------------------------------

TEST(TerrainMetalSeamProductEdge, SharedEdgesQualifyFrom24000MillimetresOnly) {
  // Product 0 is the low ground at 0, product 1 the higher one at 2 m.
  struct Case {
    const char* name;
    TerrainPlan first, second;
    std::optional<TerrainMetalSeamStaging> expected;
  };
  const TerrainPlan low = product(0, 0, 48, 24, 0);
  const std::vector<Case> cases{
      {"east neighbour along 24,000 mm",
       low,
       product(48000, 0, 48, 24, 2000),
       TerrainMetalSeamStaging{Kind::ProductEdge, "terrain-product-edge-0-1", "terrain-product-0", "terrain-product-1",
                               {48.0f, 12.0f}, {-1.0f, 0.0f}, 0.0f, 2.0f}},
      {"north neighbour along 48,000 mm",
       product(0, 0, 48, 48, 0),
       product(0, 48000, 48, 48, 2000),
       TerrainMetalSeamStaging{Kind::ProductEdge, "terrain-product-edge-0-1", "terrain-product-0", "terrain-product-1",
                               {24.0f, 48.0f}, {0.0f, -1.0f}, 0.0f, 2.0f}},
      {"east neighbour along 23,999 mm", low, product(48000, 1, 48, 24, 2000), std::nullopt},
      {"corner contact only", low, product(48000, 24000, 48, 24, 2000), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedArena arena = seam_arena({kFiller}, {c.first, c.second});
    const auto result = resolve_target(arena.data);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << failure(result);
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_EQ(result, std::unexpected(kNoTarget)) << failure(result);
    }
  }
  // One product and no exposed-rock module: nothing to choose from.
  EXPECT_EQ(resolve_target(seam_arena({kFiller}, {product(0, 0, 48, 24, 0)}).data), std::unexpected(kNoTarget));
}

TEST(TerrainMetalSeamProductEdge, StepWindowIncludesMinus015And12) {
  // Product 0 west at `lower`, product 1 east at `upper`: the three faces of
  // "edge-0-1" (substrate 0) exist exactly when the step fits the window.
  struct Case {
    std::int64_t lower, upper;
    bool offered;
  };
  for (const Case& c : {Case{150, 0, true}, Case{151, 0, false}, Case{0, 12000, true}, Case{0, 12001, false}}) {
    SCOPED_TRACE(std::to_string(c.lower) + " -> " + std::to_string(c.upper));
    const PreparedArena arena = seam_arena({kFiller}, {product(0, 0, 48, 24, c.lower), product(48000, 0, 48, 24, c.upper)});
    auto scratch = scratch_for(arena);
    const auto targets = product_edge_targets(arena.data, scratch);
    ASSERT_TRUE(targets.has_value());
    std::vector<float> fractions_z;
    for (const auto& t : *targets) {
      if (t.module_id == "terrain-product-edge-0-1") fractions_z.push_back(t.face[1]);
    }
    EXPECT_EQ(fractions_z, c.offered ? (std::vector<float>{12.0f, 6.0f, 18.0f}) : std::vector<float>{});
  }
}

TEST(TerrainMetalSeamProductEdge, ModuleIdsSortByBytesNotNumbers) {
  // Along x: product 10 low (0 m), product 2 (2 m), product 1 high (4 m).
  // The others are small squares far away. Pair (1, 2) is generated first
  // and its "edge-2-1" passes too, but "edge-10-2" sorts before it.
  std::vector<TerrainPlan> terrain(11);
  for (std::size_t k = 0; k < terrain.size(); ++k) {
    terrain[k] = product(static_cast<std::int64_t>(k) * 10000, 200000, 2, 2, 0);
  }
  terrain[10] = product(0, 0, 48, 24, 0);
  terrain[2] = product(48000, 0, 48, 24, 2000);
  terrain[1] = product(96000, 0, 48, 24, 4000);
  const PreparedArena arena = seam_arena({kFiller}, terrain);

  auto scratch = scratch_for(arena);
  const auto generated = product_edge_targets(arena.data, scratch);
  ASSERT_TRUE(generated.has_value());
  ASSERT_FALSE(generated->empty());
  EXPECT_EQ(generated->front().module_id, "terrain-product-edge-2-1");

  const auto result = resolve_target(arena.data);
  ASSERT_TRUE(result.has_value()) << failure(result);
  EXPECT_EQ(result->module_id, "terrain-product-edge-10-2");
  EXPECT_EQ(result->face, (Vec2{48.0f, 12.0f}));
}

TEST(TerrainMetalSeamProductEdge, InconsistentTerrainEndsTheResolution) {
  PreparedArena arena = seam_arena({kFiller}, {product(0, 0, 48, 24, 0), product(48000, 0, 48, 24, 2000)});
  arena.data.terrain_products[0].collision.heights_millimeters.pop_back();
  const auto result = resolve_target(arena.data);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(message(result.error()), "arena collision query found inconsistent prepared data");
}

// --- Baked decks --------------------------------------------------------------

// A deck box centred at (64, 64) over terrain of 128 m at `ground` mm.
PreparedArena baked_arena(std::int64_t ground, std::array<int, 6> deck, const char* model = "models/rock/exposed-rock-deck-a.glb") {
  return seam_arena({kFiller, {"rock-a", model, {{"rock-a/deck-1", deck}}}}, {{{0, 0}, 4000, {33, 33}, ground}});
}

TEST(TerrainMetalSeamBaked, StepWindowAndFaceLengths) {
  struct Case {
    const char* name;
    std::int64_t ground;
    std::array<int, 6> deck;
    std::vector<Vec2> expected;
  };
  const std::vector<Vec2> all{{-1.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}};
  const std::vector<Case> cases{
      {"step 0.5", 1500, {64, 1, 64, 16, 1, 16}, all},
      {"step 0.49", 1510, {64, 1, 64, 16, 1, 16}, {}},
      {"step 12", 0, {64, 6, 64, 16, 6, 16}, all},
      {"step 13", 0, {64, 7, 64, 16, 6, 16}, {}},
      {"half 9 along z offers no west or east face", 0, {64, 1, 64, 10, 1, 9}, {{0.0f, -1.0f}, {0.0f, 1.0f}}},
      {"half 9 along x offers no south or north face", 0, {64, 1, 64, 9, 1, 10}, {{-1.0f, 0.0f}, {1.0f, 0.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedArena arena = baked_arena(c.ground, c.deck);
    auto scratch = scratch_for(arena);
    const auto targets = baked_metal_targets(arena.data, scratch);
    ASSERT_TRUE(targets.has_value());
    EXPECT_EQ(outwards(*targets), c.expected);
  }
}

TEST(TerrainMetalSeamBaked, ResolvesTheWestFaceOverTheTerrain) {
  const auto result = resolve_target(baked_arena(0, {64, 1, 64, 16, 1, 16}).data);
  ASSERT_TRUE(result.has_value()) << failure(result);
  EXPECT_EQ(*result, (TerrainMetalSeamStaging{Kind::BakedMetal, "rock-a", "baked-terrain", "rock-a/deck-1",
                                              {48.0f, 64.0f}, {-1.0f, 0.0f}, 0.0f, 2.0f}));
}

// --- Legacy decks ---------------------------------------------------------------

// A substrate of 240 m square centred at (200, 200), top 0; a deck of 40 m
// centred at (180, 200), top 2: margins west 80, east 120, south and north 100.
ModulePlan legacy_module(const char* substrate_id = "legacy-1/substrate") {
  return {"legacy-1",
          "models/modules/exposed-rock-7.glb",
          {{"legacy-1/rim", {300, 3, 300, 1, 3, 1}},
           {substrate_id, {200, -1, 200, 120, 1, 120}},
           {"legacy-1/deck-b", {180, 1, 200, 20, 1, 20}}}};
}

TEST(TerrainMetalSeamLegacy, FacesRankByMarginThenAxis) {
  const PreparedArena arena = seam_arena({legacy_module()});
  EXPECT_EQ(outwards(legacy_metal_targets(arena.data)),
            (std::vector<Vec2>{{1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}}));
  const auto result = resolve_target(arena.data);
  ASSERT_TRUE(result.has_value()) << failure(result);
  EXPECT_EQ(*result, (TerrainMetalSeamStaging{Kind::LegacyMetal, "legacy-1", "legacy-1/substrate", "legacy-1/deck-b",
                                              {200.0f, 200.0f}, {1.0f, 0.0f}, 0.0f, 2.0f}));
}

TEST(TerrainMetalSeamLegacy, ModuleWithoutAnExactSubstrateIsSkipped) {
  const PreparedArena arena = seam_arena({legacy_module("legacy-1/substrates")});
  EXPECT_TRUE(legacy_metal_targets(arena.data).empty());
  EXPECT_EQ(resolve_target(arena.data), std::unexpected(kNoTarget));
}

TEST(TerrainMetalSeamLegacy, AnObstacleInTheLaneMovesTheTargetToTheNextFace) {
  // A pylon from 2 to 8 m high stands in the east face's lane.
  const PreparedArena arena =
      seam_arena({legacy_module(), {"pylon", "models/cover/barrier-4x1.glb", {{"pylon/body", {238, 5, 200, 2, 3, 2}}}}});
  EXPECT_EQ(outwards(legacy_metal_targets(arena.data)),
            (std::vector<Vec2>{{0.0f, -1.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}}));
  const auto result = resolve_target(arena.data);
  ASSERT_TRUE(result.has_value()) << failure(result);
  EXPECT_EQ(result->outward, (Vec2{0.0f, -1.0f}));
  EXPECT_EQ(result->face, (Vec2{180.0f, 180.0f}));
}

TEST(TerrainMetalSeamLegacy, ValidationHoldsTheOuterSupportWithin015) {
  // Terrain over the whole substrate raises the support at the outer point
  // above the substrate's top: generated all the same, rejected at 0.16.
  struct Case {
    std::int64_t terrain;
    bool passes;
  };
  for (const Case& c : {Case{150, true}, Case{160, false}}) {
    SCOPED_TRACE(c.terrain);
    const PreparedArena arena = seam_arena({legacy_module()}, {{{0, 0}, 8000, {51, 51}, c.terrain}});
    EXPECT_EQ(legacy_metal_targets(arena.data).size(), 4u);
    const auto result = resolve_target(arena.data);
    if (c.passes) {
      ASSERT_TRUE(result.has_value()) << failure(result);
      EXPECT_EQ(result->kind, Kind::LegacyMetal);
    } else {
      EXPECT_EQ(result, std::unexpected(kNoTarget)) << failure(result);
    }
  }
}

TEST(TerrainMetalSeamKinds, MixedCaseDeckModelFeedsBothMetalGeneratorsAndBakedSortsFirst) {
  const PreparedArena arena =
      seam_arena({kFiller,
                  {"rock-m",
                   "models/rock/Exposed-Rock-Deck-2.glb",
                   {{"rock-m/substrate", {64, -1, 64, 60, 1, 60}}, {"rock-m/deck-1", {64, 1, 64, 16, 1, 16}}}}},
                 {{{0, 0}, 4000, {33, 33}, 0}});
  auto scratch = scratch_for(arena);
  const auto baked = baked_metal_targets(arena.data, scratch);
  ASSERT_TRUE(baked.has_value());
  EXPECT_FALSE(baked->empty());
  EXPECT_FALSE(legacy_metal_targets(arena.data).empty());
  const auto result = resolve_target(arena.data);
  ASSERT_TRUE(result.has_value()) << failure(result);
  EXPECT_EQ(result->kind, Kind::BakedMetal);
  EXPECT_EQ(result->module_id, "rock-m");
}

// --- The approach lane -------------------------------------------------------------

ArenaCollisionBox box(const char* id, std::array<int, 6> v) {
  ArenaCollisionBox b;
  b.id = id;
  b.center_x = v[0];
  b.center_y = v[1];
  b.center_z = v[2];
  b.half_extent_x = v[3];
  b.half_extent_y = v[4];
  b.half_extent_z = v[5];
  return b;
}

TEST(TerrainMetalSeamRoute, BandAndLaneEdgesAreExclusive) {
  // Face at the origin, outward +x: the lane runs x -18.05..39.05, z -8..8.
  const auto target = [](float upper_top) {
    return TerrainMetalSeamStaging{Kind::LegacyMetal, "m", "s", "d", {0.0f, 0.0f}, {1.0f, 0.0f}, 0.0f, upper_top};
  };
  struct Case {
    const char* name;
    float upper_top;
    std::vector<ArenaCollisionBox> boxes;
    bool clear;
  };
  const std::vector<Case> cases{
      {"no boxes", 1.0f, {}, true},
      {"own deck and substrate", 1.0f, {box("d", {0, 5, 0, 5, 5, 5}), box("s", {20, 5, 0, 5, 5, 5})}, true},
      {"another box there", 1.0f, {box("d2", {0, 5, 0, 5, 5, 5})}, false},
      {"top exactly at the band floor", -0.15f, {box("x", {0, -1, 0, 2, 1, 2})}, true},
      {"top above the band floor", -0.15f, {box("x", {0, 0, 0, 2, 1, 2})}, false},
      {"bottom exactly at the band ceiling", 1.0f, {box("x", {0, 11, 0, 2, 1, 2})}, true},
      {"bottom below the band ceiling", 1.0f, {box("x", {0, 10, 0, 2, 1, 2})}, false},
      {"touching the lane's side", 1.0f, {box("x", {0, 5, 9, 2, 3, 1})}, true},
      {"inside the lane's side", 1.0f, {box("x", {0, 5, 8, 2, 3, 1})}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(route_is_clear(c.boxes, target(c.upper_top)), c.clear);
  }
}

// --- The per-tick sample ---------------------------------------------------------

TEST(TerrainMetalSeamSampleRefusal, NeedsAnArenaAWorldAndAShip) {
  const TerrainMetalSeamStaging target{};
  EXPECT_EQ(QorvRuntime::create_prediction()->terrain_metal_seam_acceptance_sample(0, target),
            std::unexpected(kNoTarget));

  const PreparedArena arena = generated_arena("ledge");
  auto without_world = start_runtime(arena, default_ship());
  ASSERT_TRUE(without_world) << without_world.error();
  EXPECT_EQ((*without_world)->terrain_metal_seam_acceptance_sample(0, target),
            std::unexpected(Error::of(Error::Kind::MissingPlayer)));

  HalvexHost host;
  auto match = RuntimeMatch::start(arena, default_ship(), host.physics(), {.players_per_team = 1});
  ASSERT_TRUE(match) << match.error();
  for (const std::uint8_t empty : {std::uint8_t{2}, std::uint8_t{23}, std::uint8_t{24}}) {
    EXPECT_EQ((*match)->runtime().terrain_metal_seam_acceptance_sample(empty, target),
              std::unexpected(Error::of(Error::Kind::MissingPlayer)))
        << int(empty);
  }
}

TEST(TerrainMetalSeamSampleReading, ReadsTheSupportUnderTheTargetsFootprintAndTheShip) {
  // The ledge fixture: the deck slab's top at 0 everywhere, the ledge's top
  // at 2 from x 96 to 136. A ship at x 88.5 reaches it with the 7.75 half
  // extent along x (a face along x) but not with 7.4.
  const PreparedArena arena = generated_arena("ledge");
  HalvexHost host;
  auto match = RuntimeMatch::start(arena, default_ship(), host.physics(), {.players_per_team = 1});
  ASSERT_TRUE(match) << match.error();
  QorvRuntime& runtime = (*match)->runtime();
  auto& ship = *(*match)->worlds().physical->ships[1];
  ship.transform.position = {88.5f, 3.0f, 28.0f};
  ship.flight.local_forward_velocity = 7.0f;
  ship.hover.glidable_support_step_count = 4;
  ship.hover.last_glidable_support_rise = 0.75f;
  auto& telemetry = (*match)->worlds().physical->wall_telemetry[1];
  telemetry.static_wall_impact_count = 3;
  telemetry.damage_event_count = 2;

  TerrainMetalSeamStaging along_x{};
  along_x.outward = {0.0f, 1.0f};
  TerrainMetalSeamStaging along_z{};
  along_z.outward = {1.0f, 0.0f};

  const auto sample = runtime.terrain_metal_seam_acceptance_sample(1, along_x);
  ASSERT_TRUE(sample.has_value()) << message(sample.error());
  EXPECT_EQ(*sample, (TerrainMetalSeamSample{true, 2.0f, 3, 2, {88.5f, 3.0f, 28.0f}, 7.0f, 4, 0.75f}));

  const auto narrower = runtime.terrain_metal_seam_acceptance_sample(1, along_z);
  ASSERT_TRUE(narrower.has_value());
  EXPECT_EQ(narrower->support_top, 0.0f);

  // Flying backwards reads 0; the ledge above the ship's height + 12 is not
  // its support.
  ship.flight.local_forward_velocity = -5.0f;
  ship.transform.position.y = -10.5f;
  const auto low = runtime.terrain_metal_seam_acceptance_sample(1, along_x);
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->forward_speed, 0.0f);
  EXPECT_TRUE(low->support_found);
  EXPECT_EQ(low->support_top, 0.0f);
}

}  // namespace
}  // namespace terrain_metal_seam_test
}  // namespace qorv_runtime
