// Admission of whole documents: the generated fixtures and the default arena,
// what their prepared tables hold, the documents that must be accepted, and
// the canonical identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "arena_doc.h"
#include "long_candidate_lists.h"
#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/canonical_json.h"
#include "qorv_arena_data/collision_query/overhead_filter.h"
#include "qorv_testing/files.h"
#include "veva_varu/sha256.h"

namespace admission_test {
namespace {

namespace qad = qorv_arena_data;
using arena_test::set;

// Throws the refusal's text where a test expects admission, because the ASSERT macros cannot be
// used in a function that returns a value. GoogleTest reports the exception as a failure of the
// running test.
qad::PreparedArena admit(const std::string& text) {
  auto arena = qad::arena::prepare(text);
  if (!arena) throw std::runtime_error(qad::debug_string(arena.error()));
  return *std::move(arena);
}

// Edits are applied in the order given, each to the tree the earlier ones left, and admission sees
// only the final document. Each edit's second string is JSON text, so a string value must carry
// its own quotes.
qad::PreparedArena admit_edited(std::string_view fixture, std::initializer_list<std::pair<const char*, const char*>> edits) {
  qorv_json::Tree document = arena_test::load_fixture(fixture);
  for (const auto& [path, json] : edits) set(document, path, json);
  return admit(arena_test::text_of(document));
}

TEST(Admission, GeneratedDocumentsAreCanonicalAndIdentifiedByTheirBytes) {
  for (const std::string& text : {arena_test::fixture_text("minimal"), arena_test::fixture_text("two-hangar"),
                                  arena_test::default_arena_text()}) {
    const auto arena = admit(text);
    // The generated files are stored in canonical form already, so admission must give back the
    // same bytes, and the digest of the input must equal the arena's own.
    EXPECT_EQ(arena.canonical_json, text);
    EXPECT_EQ(arena.artifact_sha256, veva_varu::sha256::digest(text));
    EXPECT_EQ(arena.schema_version, 1u);
    EXPECT_EQ(arena.module_count, arena.data.modules.size());
    EXPECT_EQ(arena.collision_box_count, arena.data.collision_boxes.size());
    EXPECT_EQ(arena.socket_count, arena.data.sockets.size());
    EXPECT_EQ(arena.edge_count, arena.data.edges.size());
    EXPECT_EQ(arena.hangar_count, arena.data.hangars.size());
    EXPECT_EQ(arena.zone_count, arena.data.zones.size());
    EXPECT_EQ(arena.edge_route_cell_count, arena.data.edge_route_cell_indices.size());
    EXPECT_EQ(arena.socket_edge_index_count, arena.data.socket_edge_indices.size());
  }
}

TEST(Admission, MinimalFixturePreparesEveryTable) {
  const auto arena = admit(arena_test::fixture_text("minimal"));
  const qad::PreparedArenaData& data = arena.data;
  EXPECT_EQ(arena.arena_id, "fixtures/minimal");
  EXPECT_EQ(data.grid_width, 8u);
  EXPECT_EQ(data.grid_height, 8u);
  EXPECT_EQ(data.tile_size, 4u);
  EXPECT_EQ(data.artifact.compiler_version, "arena-compiler-v2");
  // The size is asserted before the indexing that relies on it; an EXPECT would carry on and read
  // past the end of a short table.
  ASSERT_EQ(data.artifact.module_packs.size(), 1u);
  EXPECT_EQ(data.artifact.module_packs[0].id, "qorv-test-pack");
  EXPECT_EQ(data.artifact.generator_version, "arena-gen-v2");
  EXPECT_EQ(data.artifact.ruleset_version, "power-grid-v1");
  // The fixture has no presentationSeed, and a missing optional key must leave the field unset
  // rather than zero.
  EXPECT_FALSE(data.artifact.presentation_seed);

  ASSERT_EQ(data.modules.size(), 2u);
  const qad::ArenaModule& deck = data.modules[0];
  EXPECT_EQ(deck.id, "deck");
  EXPECT_EQ(deck.layer, qad::ArenaModuleLayer::Platform);
  EXPECT_EQ(deck.footprint_width_cells, 8u);
  EXPECT_EQ(deck.world_x, 0);
  EXPECT_EQ(deck.grime_permille, 150);
  EXPECT_FALSE(deck.strata_permille);
  EXPECT_FALSE(deck.footprint_occupancy);
  EXPECT_EQ(deck.first_collision_box, 0u);
  EXPECT_EQ(deck.collision_box_count, 2u);
  EXPECT_EQ(data.modules[1].layer, qad::ArenaModuleLayer::Boundary);

  ASSERT_EQ(data.collision_boxes.size(), 3u);
  const qad::ArenaCollisionBox& ramp = data.collision_boxes[1];
  EXPECT_EQ(ramp.kind, qad::ArenaCollisionKind::Ramp);
  EXPECT_EQ(ramp.slope_axis_x, 1);
  // At tile size 4 this centre lies in cell 24 / 4 = 6, past the first four columns, so the ramp
  // belongs to the right-hand of the two chunk columns.
  EXPECT_EQ(ramp.center_x, 24);
  EXPECT_EQ(ramp.category_bits, 15u);

  ASSERT_EQ(data.sockets.size(), 2u);
  EXPECT_EQ(data.sockets[0].kind, qad::ArenaSocketKind::HangarRoot);
  EXPECT_FALSE(data.sockets[0].world_y);
  EXPECT_EQ(data.sockets[1].world_y, 0);
  EXPECT_EQ(data.sockets[0].compatible_structures, std::vector<std::string>{"hangar-core"});
  // Cells are numbered row by row: row 4, column 1 on a grid 8 wide is 4 * 8 + 1 = 33. The route
  // below starts on that cell and runs along row 4 to column 6, cell 38.
  EXPECT_EQ(data.sockets[0].cell_index, 4u * 8u + 1u);
  ASSERT_EQ(data.edges.size(), 1u);
  EXPECT_EQ(data.edges[0].route_cell_count, 6u);
  EXPECT_EQ(data.edge_route_cell_indices, (std::vector<std::uint32_t>{33, 34, 35, 36, 37, 38}));

  ASSERT_EQ(data.hangars.size(), 1u);
  ASSERT_EQ(data.hangars[0].staging_pads.size(), 2u);
  EXPECT_EQ(data.hangars[0].staging_pads[1].world_z, 18);
  EXPECT_EQ(data.hangars[0].staging_pads[1].id, "hangar-a/pad-1");
  EXPECT_FALSE(data.hangars[0].compiled_objective_world_x);

  // With one word per row, word i holds row i, one bit per column, so a full row of eight columns
  // reads 0xFF. Row 0 is blocked throughout and so has no walkable bit, while row 1 is walkable
  // throughout.
  EXPECT_EQ(data.navigation.words_per_row, 1u);
  EXPECT_EQ(data.navigation.blocked_words[0], 0xFFu) << "the north wall blocks row 0";
  EXPECT_EQ(data.navigation.walkable_words[0], 0u);
  EXPECT_EQ(data.navigation.walkable_words[1], 0xFFu);
  ASSERT_EQ(data.zones.size(), 1u);
  EXPECT_EQ(data.zones[0].team_slot, "team-a");

  EXPECT_EQ(data.spatial.chunks_wide, 2u);
  EXPECT_EQ(data.spatial.chunks.size(), 4u);
  EXPECT_EQ(arena.camera_volume_count, 0u);
  // No optional table keys: every optional table is empty and the terrain
  // summary is (0, 0, 0).
  EXPECT_TRUE(data.camera_volumes.empty());
  EXPECT_TRUE(data.relay_underpasses.empty());
  EXPECT_TRUE(data.infrastructure_products.empty());
  EXPECT_TRUE(data.terrain_products.empty());
  EXPECT_EQ(arena.terrain_product_count, 0u);
  EXPECT_EQ(arena.terrain_vertex_count, 0u);
  EXPECT_EQ(arena.terrain_index_count, 0u);
}

TEST(Admission, TwoHangarFixtureHasNarrowEdgeChunks) {
  const auto arena = admit(arena_test::fixture_text("two-hangar"));
  const qad::ArenaSpatialIndex& spatial = arena.data.spatial;
  // A grid of 10 x 7 cells needs 3 x 2 chunks; the last column ends at 10 and the last row at 7.
  EXPECT_EQ(spatial.chunks_wide, 3u);
  EXPECT_EQ(spatial.chunks_high, 2u);
  // Chunks are numbered row by row, so 2 ends the first row and 5 the second. Full chunks of four
  // cells would reach 12 and 8; the prepared bounds stop at the grid instead.
  EXPECT_EQ(spatial.chunks[2].cell_max_x_exclusive, 10);
  EXPECT_EQ(spatial.chunks[5].cell_max_z_exclusive, 7);
  EXPECT_EQ(arena.data.artifact.presentation_seed, -7);
  EXPECT_EQ(arena.data.hangars.size(), 2u);
  EXPECT_EQ(arena.data.hangars[1].compiled_objective_world_x, 68);
  EXPECT_EQ(arena.data.collision_boxes[6].category_bits, 7u);
  EXPECT_EQ(arena.data.modules[3].rotation_quarter_turns, 2u);
  EXPECT_EQ(arena.data.modules[2].damage_permille, 120);
}

TEST(Admission, EveryPrimitiveHasOneOwnerAndTheOwnerQueryFindsIt) {
  const auto arena = admit(arena_test::default_arena_text());
  const qad::ArenaSpatialIndex& spatial = arena.data.spatial;
  for (const qad::ArenaCollisionBox& box : arena.data.collision_boxes) {
    const auto owner = spatial.collision_owner_chunk_index(box.index);
    ASSERT_TRUE(owner) << box.id;
    const qad::SpatialChunk& chunk = spatial.chunks[*owner];
    // A signed tile size keeps the divisions below signed. They round towards zero, which agrees
    // with the cell numbers because admission refuses a negative centre, where -1 would otherwise
    // fall into cell 0.
    const std::int32_t tile = static_cast<std::int32_t>(arena.data.tile_size);
    EXPECT_GE(box.center_x / tile, chunk.cell_min_x);
    EXPECT_LT(box.center_x / tile, chunk.cell_max_x_exclusive);
    EXPECT_GE(box.center_z / tile, chunk.cell_min_z);
    EXPECT_LT(box.center_z / tile, chunk.cell_max_z_exclusive);
  }
  // Listed as a candidate by many chunks, the deck slab is still owned by one.
  std::size_t candidate_lists = 0;
  // The pool holds the candidate lists of all chunks end to end, so counting index 0 tells how
  // many times the slab is listed.
  for (const std::uint32_t index : spatial.chunk_collision_box_indices) candidate_lists += index == 0 ? 1 : 0;
  EXPECT_GT(candidate_lists, 1u);
  // The table's size is the first index that names no primitive, and the query must answer with no
  // owner.
  EXPECT_FALSE(spatial.collision_owner_chunk_index(static_cast<std::uint32_t>(arena.data.collision_boxes.size())));
}

// The overhead flag each primitive carries is its id's word rule, decided
// when the arena is prepared: every primitive of every arena under
// assets/maps, roofs and lintels among them.
TEST(Admission, EveryShippedPrimitiveCarriesItsIdsOverheadFlag) {
  std::size_t arenas = 0, overhead = 0;
  for (const auto& file : qorv_testing::files_below(std::string(QORV_SOURCE_DIR) + "/assets/maps")) {
    if (!file.filename().string().ends_with(".runtime-arena.json")) continue;
    SCOPED_TRACE(file.filename().string());
    const auto arena = admit(qorv_testing::read_text(file));
    ++arenas;
    for (const qad::ArenaCollisionBox& box : arena.data.collision_boxes) {
      EXPECT_EQ(box.overhead, qad::collision_query::is_overhead_primitive_id(box.id)) << box.id;
      overhead += box.overhead ? 1 : 0;
    }
  }
  // Floors against an empty pass: with no arena found, or no overhead primitive among them, the
  // loops above would prove little and still succeed.
  EXPECT_GE(arenas, 8u);
  EXPECT_GT(overhead, 0u);
}

// The minimal fixture with every table emptied and every chunk span empty.
qorv_json::Tree empty_tables_document() {
  qorv_json::Tree document = arena_test::load_fixture("minimal");
  // The tables refer to each other by index, so they are emptied together; an edge left behind,
  // for instance, would name a socket that is no longer there and the document would be refused.
  for (const char* key : {"/modules", "/collisionBoxes", "/sockets", "/edges", "/socketEdgeIndices", "/edgeRouteCellIndices",
                          "/hangars", "/zones", "/spatial/chunkModuleIndices", "/spatial/chunkCollisionBoxIndices",
                          "/spatial/chunkOwnedCollisionBoxIndices"}) {
    set(document, key, "[]");
  }
  // The grid still needs its four chunks, so they stay and only their spans are cleared. First and
  // count both become 0 in each, which keeps the spans contiguous and within the empty pools.
  for (int chunk = 0; chunk < 4; ++chunk) {
    const std::string at = "/spatial/chunks/" + std::to_string(chunk) + "/";
    for (const char* key : {"firstModuleIndex", "moduleIndexCount", "firstCollisionBoxIndex", "collisionBoxIndexCount",
                            "firstOwnedCollisionBoxIndex", "ownedCollisionBoxIndexCount"}) {
      set(document, at + key, "0");
    }
  }
  return document;
}

TEST(Admission, EmptyTablesAreValidAndPrepareEmpty) {
  const auto arena = admit(arena_test::text_of(empty_tables_document()));
  EXPECT_TRUE(arena.data.modules.empty());
  EXPECT_TRUE(arena.data.collision_boxes.empty());
  EXPECT_TRUE(arena.data.sockets.empty());
  EXPECT_TRUE(arena.data.hangars.empty());
  EXPECT_EQ(arena.module_count, 0u);
}

TEST(Admission, AcceptsTheEdgesOfEveryTopLevelRule) {
  const std::string id159(159, 'a');
  // The longest id accepted has 159 characters; the refusal rows hold 160. The temporary string
  // behind c_str() lives until the end of the full expression, which covers the whole call.
  EXPECT_EQ(admit_edited("minimal", {{"/arenaId", ("\"" + id159 + "\"").c_str()}}).arena_id, id159);
  EXPECT_EQ(admit_edited("minimal", {{"/arenaId", R"("maps/rift_2.v-9")"}}).arena_id, "maps/rift_2.v-9");
  EXPECT_EQ(admit_edited("minimal", {{"/presentationSeed", "-1"}}).data.artifact.presentation_seed, -1);
  // The tables are emptied first because ownership depends on the tile size: at 1000000 the ramp's
  // centre at x = 24 would move from cell 6 to cell 0, out of its owner's bounds.
  qorv_json::Tree widest_tiles = empty_tables_document();
  set(widest_tiles, "/grid/tileSize", "1000000");
  EXPECT_EQ(admit(arena_test::text_of(widest_tiles)).data.tile_size, 1000000u);
  // 63 is the last cell of the 8 by 8 grid; 64 is refused.
  EXPECT_EQ(admit_edited("minimal", {{"/edgeRouteCellIndices/0", "63"}}).data.edge_route_cell_indices[0], 63u);
  // A camera table that is null or empty counts the same as an absent one. The terrain keys are
  // stricter and refuse null.
  EXPECT_EQ(admit_edited("minimal", {{"/cameraVolumes", "null"}}).camera_volume_count, 0u);
  EXPECT_EQ(admit_edited("minimal", {{"/cameraVolumes", "[]"}}).camera_volume_count, 0u);
}

TEST(Admission, AcceptsTheEdgesOfTheTableRules) {
  // Cells must ascend by column and then row, as [0,1] before [1,0], and both fit the 2 by 2
  // footprint. A span may start at the table's end, here 3 of 3 boxes, if its count is 0. The two
  // lights are accepted with the same index 0, so a light's index need not match its position.
  const auto modules = admit_edited(
      "minimal", {{"/modules/0/footprintOccupancy", R"({"kind":"cells","cells":[[0,1],[1,0]]})"},
                  {"/modules/0/footprintWidthCells", "2"}, {"/modules/0/footprintHeightCells", "2"},
                  {"/modules/1/footprintOccupancy", R"({"kind":"rectangle"})"},
                  {"/modules/1/firstCollisionBox", "3"}, {"/modules/1/collisionBoxCount", "0"},
                  {"/modules/0/compiledProductStableId", "null"}, {"/modules/0/compiledProductRenderSha256", R"("not-hex")"},
                  {"/modules/0/metalRockBlendPermille", "1000"}, {"/modules/0/rotationQuarterTurns", "7"},
                  {"/modules/1/practicalLights", "null"},
                  {"/modules/0/practicalLights",
                   R"([{"index":0,"id":"a","emitterId":"e","kind":"point","worldPositionMillimeters":[1,2,3],"directionPermille":[0,0,0],)"
                   R"("colorMilli":[1,1,1],"intensityMilli":1,"rangeMillimeters":1,"outerConeCosineMilli":1,"priority":0},)"
                   R"({"index":0,"id":"b","emitterId":"e","kind":"spot","worldPositionMillimeters":[1,2,3],"directionPermille":[0,-1000,0],)"
                   R"("colorMilli":[1,1,1],"intensityMilli":1,"rangeMillimeters":1,"outerConeCosineMilli":1,"priority":0}])"}});
  const qad::ArenaModule& deck = modules.data.modules[0];
  ASSERT_TRUE(deck.footprint_occupancy);
  EXPECT_EQ(deck.footprint_occupancy->kind, qad::ArenaModuleFootprintOccupancy::Kind::Cells);
  EXPECT_EQ(deck.footprint_occupancy->cells, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {1, 0}}));
  EXPECT_EQ(modules.data.modules[1].footprint_occupancy->kind, qad::ArenaModuleFootprintOccupancy::Kind::Rectangle);
  EXPECT_FALSE(deck.compiled_product.stable_id);
  EXPECT_EQ(deck.compiled_product.render_sha256, "not-hex");
  EXPECT_EQ(deck.metal_rock_blend_permille, 1000);
  // Turns are not reduced modulo 4, so 7 stays 7 and does not become 3.
  EXPECT_EQ(deck.rotation_quarter_turns, 7u);
  ASSERT_EQ(deck.practical_lights.size(), 2u);
  EXPECT_EQ(deck.practical_lights[1].index, 0u);
  EXPECT_EQ(deck.practical_lights[1].kind, qad::ArenaModulePracticalLightKind::Spot);
  EXPECT_TRUE(modules.data.modules[1].practical_lights.empty());

  // Several edits sit at the end of a range. The socket edge pool has two entries, so a span that
  // starts at 2 with count 0 still fits, and 4294967295 is the largest 32-bit assembly index.
  const auto graph = admit_edited(
      "minimal", {{"/collisionBoxes/1/slopeAxisX", "-1"}, {"/collisionBoxes/0/categoryBits", "0"},
                  {"/edges/0/toSocketIndex", "0"}, {"/edges/0/capacity", "-5"}, {"/sockets/1/worldY", "null"},
                  {"/sockets/0/compatibleStructures", "[]"}, {"/sockets/1/deploymentAssemblyIndex", "4294967295"},
                  {"/sockets/1/firstAdjacentEdge", "2"}, {"/sockets/1/adjacentEdgeCount", "0"}});
  EXPECT_EQ(graph.data.collision_boxes[1].slope_axis_x, -1);
  EXPECT_EQ(graph.data.collision_boxes[0].category_bits, 0u);
  // An edge may lead from a socket back to itself.
  EXPECT_EQ(graph.data.edges[0].from_socket_index, graph.data.edges[0].to_socket_index);
  EXPECT_EQ(graph.data.edges[0].capacity, -5);
  EXPECT_FALSE(graph.data.sockets[1].world_y);
  EXPECT_TRUE(graph.data.sockets[0].compatible_structures.empty());
  EXPECT_EQ(graph.data.sockets[1].deployment_assembly_index, 4294967295u);
  EXPECT_EQ(graph.data.sockets[1].adjacent_edge_count, 0u);

  // 4096 cells is the most an occupancy list may hold. The width grows with it, because each
  // column from 0 to 4095 must lie inside the footprint.
  const auto widest = admit_edited("minimal", {{"/modules/0/footprintWidthCells", "4096"},
                                               {"/modules/0/footprintOccupancy", arena_test::occupancy_row(4096).c_str()}});
  EXPECT_EQ(widest.data.modules[0].footprint_occupancy->cells.size(), 4096u);

  // A ramp may slope along either axis but not both. Both values change before admission, so it
  // never sees (1, 1), which is refused.
  const auto ramp_z = admit_edited("minimal", {{"/collisionBoxes/1/slopeAxisX", "0"}, {"/collisionBoxes/1/slopeAxisZ", "1"}});
  EXPECT_EQ(ramp_z.data.collision_boxes[1].slope_axis_z, 1);

  // The new pad has no id or worldY and carries index 9 at position 0: both keys are optional, and
  // pad indexes need not match positions. An empty team slot is a value, though a missing one is
  // refused.
  const auto hangar = admit_edited(
      "minimal", {{"/hangars/0/teamSlot", R"("")"}, {"/hangars/0/compiledShieldWorldX", "-3"},
                  {"/hangars/0/stagingPads/0", R"({"index":9,"worldX":1,"worldZ":2,"facingX":3,"facingZ":4})"},
                  {"/hangars/0/stagingPads/1/worldY", "null"}});
  const qad::ArenaHangar& h = hangar.data.hangars[0];
  EXPECT_EQ(h.team_slot, "");
  EXPECT_EQ(h.compiled_shield_world_x, -3);
  EXPECT_FALSE(h.compiled_shield_world_y);
  EXPECT_EQ(h.staging_pads[0].index, 9u);
  EXPECT_FALSE(h.staging_pads[0].id);
  EXPECT_EQ(h.staging_pads[0].facing_z, 4);
  EXPECT_FALSE(h.staging_pads[1].world_y);
  EXPECT_TRUE(admit_edited("minimal", {{"/hangars/0/stagingPads", "null"}}).data.hangars[0].staging_pads.empty());

  // A word given as -1 has all 64 bits set, the same as 18446744073709551615. A zone's word list
  // is accepted with one word and with none, whereas a navigation plane must have its exact
  // length.
  const auto zones = admit_edited(
      "minimal", {{"/zones/0/teamSlot", "null"}, {"/zones/0/cellWords", "[-1]"}, {"/navigation/blockedWords/7", "-1"}});
  EXPECT_FALSE(zones.data.zones[0].team_slot);
  EXPECT_EQ(zones.data.zones[0].cell_words, std::vector<std::uint64_t>{UINT64_MAX});
  EXPECT_EQ(zones.data.navigation.blocked_words[7], UINT64_MAX);
  EXPECT_TRUE(admit_edited("minimal", {{"/zones/0/cellWords", "[]"}}).data.zones[0].cell_words.empty());

  // An extra key inside a module pack is accepted, whereas an unknown key at the top level of the
  // document is refused.
  const auto packs = admit_edited(
      "minimal", {{"/compatibility/modulePacks/0/extra", "1"}, {"/compatibility/generatorVersion", "null"}});
  EXPECT_EQ(packs.data.artifact.module_packs[0].version, "1.0.0");
  EXPECT_FALSE(packs.data.artifact.generator_version);
  const auto bare = admit_edited("minimal", {{"/compatibility", "{}"}});
  EXPECT_TRUE(bare.data.artifact.module_packs.empty());
  EXPECT_FALSE(bare.data.artifact.ruleset_version);
  EXPECT_TRUE(admit_edited("minimal", {{"/compatibility/modulePacks", "null"}}).data.artifact.module_packs.empty());
}

// Writes `value` with its members in a random order and random white space
// between tokens: the same document, differently spelled.
void write_scrambled(const qorv_json::Value& value, std::mt19937& random, std::string& out) {
  const auto space = [&] {
    static constexpr char kSpace[] = {' ', '\t', '\n', '\r'};
    const int count = static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) out.push_back(kSpace[random() % 4]);
  };
  space();
  if (value.is_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      if (i > 0) out.push_back(',');
      write_scrambled(value.items()[i], random, out);
    }
    out.push_back(']');
  } else if (value.is_object()) {
    std::vector<qorv_json::Member> members(value.members().begin(), value.members().end());
    std::shuffle(members.begin(), members.end(), random);
    out.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out.push_back(',');
      space();
      // The key goes through the canonical writer as a string node, so that quotes and control
      // characters in it come out escaped.
      qorv_json::Tree key;
      key.kind = qorv_json::Kind::String;
      key.text = members[i].key();
      out += arena_test::text_of(key);
      space();
      out.push_back(':');
      write_scrambled(members[i].value(), random, out);
    }
    out.push_back('}');
  } else {
    // Numbers and strings keep their canonical spelling. Only order and white space vary, since a
    // number's spelling is part of the identity: 1E5 in the source changes the canonical text.
    qorv_arena_data::write_canonical(value, out);
  }
  space();
}

TEST(Admission, SpellingDoesNotChangeTheIdentity) {
  // A fixed seed makes a failing scramble come up again on the next run.
  std::mt19937 random(20240611);
  for (const std::string& text : {arena_test::fixture_text("minimal"), arena_test::fixture_text("two-hangar"),
                                  arena_test::default_arena_text()}) {
    const auto reference = admit(text);
    const auto parsed = qorv_json::parse(text);
    const qorv_json::Value& document = parsed->root();
    for (int round = 0; round < 8; ++round) {
      std::string scrambled;
      write_scrambled(document, random, scrambled);
      // Guards the test itself: a scramble equal to the original would prove nothing.
      ASSERT_NE(scrambled, text);
      const auto arena = admit(scrambled);
      EXPECT_EQ(arena.canonical_json, reference.canonical_json);
      EXPECT_EQ(arena.artifact_sha256, reference.artifact_sha256);
      // Canonical text is a fixed point: admitting it again must not change it.
      EXPECT_EQ(admit(arena.canonical_json).canonical_json, arena.canonical_json);
    }
  }
}

// Long candidate lists, with sixty thousand entries ahead of the
// owned primitives in their owner's list or in the next chunk's: every owned
// primitive is found among its owner's candidates, and one left out is still
// caught at the end of the long list. The check's cost on such lists is
// measured by the admission benchmark.
TEST(Admission, LongCandidateListsAreChecked) {
  constexpr int kOwned = 4000;
  constexpr int kPadding = 60'000;
  for (const bool padding_in_owner : {false, true}) {
    SCOPED_TRACE(padding_in_owner ? "padding in the owner's list" : "padding in the next chunk's list");
    qorv_json::Tree document = arena_test::long_candidate_lists_arena(kOwned, kPadding, padding_in_owner);
    const auto arena = admit(arena_test::text_of(document));
    EXPECT_EQ(arena.collision_box_count, static_cast<std::size_t>(kOwned));
    // The owned primitives belong to chunk 0 in both layouts, so the first and the last index must
    // both give it.
    EXPECT_EQ(arena.data.spatial.collision_owner_chunk_index(0), 0u);
    EXPECT_EQ(arena.data.spatial.collision_owner_chunk_index(kOwned - 1), 0u);

    // The last primitive dropped from its owner's list (primitive 0 listed
    // in its place).
    const int last_in_owner = (padding_in_owner ? kPadding : 0) + kOwned - 1;
    set(document, "/spatial/chunkCollisionBoxIndices/" + std::to_string(last_in_owner), "0");
    const auto refused = qad::arena::prepare(arena_test::text_of(document));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "runtime collision owner is missing from its query candidates");
  }
}

TEST(Admission, AnExponentInTheSourceChangesTheCanonicalText) {
  // The compatibility block's unknown keys are kept in the canonical text, which makes it a place
  // to test number spelling: 1E5 comes back as 1e+5 and not as 100000.
  qorv_json::Tree document = arena_test::load_fixture("minimal");
  set(document, "/compatibility/scale", "1E5");
  const auto arena = admit(arena_test::text_of(document));
  EXPECT_NE(arena.canonical_json.find("\"scale\":1e+5"), std::string::npos);
}

}  // namespace

}  // namespace admission_test
