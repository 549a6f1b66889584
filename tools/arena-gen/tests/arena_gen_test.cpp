#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "arena_gen.h"
#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/value_forms.h"
#include "qorv_json/json.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace {

namespace qad = qorv_arena_data;

std::filesystem::path root() { return QORV_SOURCE_DIR; }

qad::PreparedArena admit(const std::string& text) {
  auto arena = qad::arena::prepare(text);
  if (!arena) throw std::runtime_error(qad::debug_string(arena.error()));
  return *std::move(arena);
}

TEST(ArenaGen, RegeneratingEveryCheckedInFileGivesIdenticalBytes) {
  ASSERT_FALSE(arena_gen::generated_files().empty());
  for (const auto& file : arena_gen::generated_files()) {
    SCOPED_TRACE(file.output.string());
    const std::string regenerated = arena_gen::generate_from_text(qorv_testing::read_text(root() / file.description));
    EXPECT_TRUE(regenerated == qorv_testing::read_text(root() / file.output))
        << "stale generated file; run: build/bin/arena-gen --all .";
  }
}

TEST(ArenaGen, NavigationPlanesUseTheDocumentBitLayout) {
  // In a 40-column grid (2 words per row) column 35 of row 3 is bit 3 of word 7.
  const std::string text = arena_gen::generate_from_text(R"({
    "arenaId": "t", "grid": {"width": 40, "height": 5, "tileSize": 2},
    "modules": [{"id": "pad", "layer": "platform", "model": "m", "materialSet": "s", "cells": [35, 3, 1, 1]}],
    "sockets": [], "edges": [], "zones": [], "hangars": []})");
  const auto arena = admit(text);
  EXPECT_EQ(arena.data.navigation.words_per_row, 2u);
  std::vector<std::uint64_t> expected(10, 0);
  expected[7] = std::uint64_t{1} << 3;
  EXPECT_EQ(arena.data.navigation.platform_words, expected);
  EXPECT_EQ(arena.data.navigation.walkable_words, expected);
}

TEST(ArenaGen, RefusesDescriptionsItCannotPlace) {
  EXPECT_THROW(arena_gen::generate_from_text(R"({"arenaId": "t", "grid": {"width": 4, "height": 4, "tileSize": 2},
    "modules": [], "sockets": [], "edges": [{"from": "a", "to": "b"}], "zones": [], "hangars": []})"),
               arena_gen::DescriptionError);
  EXPECT_THROW(arena_gen::generate_from_text(R"({"arenaId": "t", "grid": {"width": 4, "height": 4, "tileSize": 2},
    "modules": [{"id": "m", "layer": "platform", "model": "m", "materialSet": "s", "cells": [3, 3, 2, 1]}],
    "sockets": [], "edges": [], "zones": [], "hangars": []})"),
               arena_gen::DescriptionError);
  EXPECT_THROW(arena_gen::generate_from_text(R"({"arenaId": "Bad Id", "grid": {"width": 4, "height": 4, "tileSize": 2},
    "modules": [], "sockets": [], "edges": [], "zones": [], "hangars": []})"),
               arena_gen::DescriptionError);
}

using Cell = std::pair<std::int64_t, std::int64_t>;

// The world cells a module covers, read back from its document the way the
// presentation reads them: the footprint before rotation, each of its cells
// turned by the module's quarter turns onto the grid from the lower corner
// (worldX, worldZ).
std::set<Cell> placed_cells(const qad::ArenaModule& module, std::int64_t tile) {
  EXPECT_EQ(module.world_x % tile, 0) << module.id;
  EXPECT_EQ(module.world_z % tile, 0) << module.id;
  EXPECT_FALSE(module.reflected) << module.id;
  const std::int64_t w = module.footprint_width_cells, h = module.footprint_height_cells;
  std::set<Cell> cells;
  for (std::int64_t row = 0; row < h; ++row) {
    for (std::int64_t column = 0; column < w; ++column) {
      Cell at;
      switch (module.rotation_quarter_turns) {
        case 0: at = {column, row}; break;
        case 1: at = {h - 1 - row, column}; break;
        case 2: at = {w - 1 - column, h - 1 - row}; break;
        case 3: at = {row, w - 1 - column}; break;
        default: ADD_FAILURE() << module.id << " turns " << module.rotation_quarter_turns; return {};
      }
      cells.insert({module.world_x / tile + at.first, module.world_z / tile + at.second});
    }
  }
  return cells;
}

std::set<Cell> rectangle_cells(std::int64_t x, std::int64_t z, std::int64_t w, std::int64_t h) {
  std::set<Cell> cells;
  for (std::int64_t row = z; row < z + h; ++row) {
    for (std::int64_t column = x; column < x + w; ++column) cells.insert({column, row});
  }
  return cells;
}

TEST(ArenaGen, ModulesAreWrittenByLowerCornerAndFootprintBeforeRotation) {
  // A 3 x 2 cell rectangle at cell (2, 1) on a 4-unit grid, at every turn.
  struct Case {
    int turns;
    std::uint32_t width, height;
  };
  for (const Case c : {Case{0, 3, 2}, Case{1, 2, 3}, Case{2, 3, 2}, Case{3, 2, 3}}) {
    SCOPED_TRACE(c.turns);
    const auto arena = admit(arena_gen::generate_from_text(R"({
      "arenaId": "t", "grid": {"width": 8, "height": 8, "tileSize": 4},
      "modules": [{"id": "m", "layer": "structures", "model": "m", "materialSet": "s", "cells": [2, 1, 3, 2],
                   "rotation": )" + std::to_string(c.turns) + R"(}],
      "sockets": [], "edges": [], "zones": [], "hangars": []})"));
    const qad::ArenaModule& module = arena.data.modules.at(0);
    EXPECT_EQ(module.world_x, 8);
    EXPECT_EQ(module.world_z, 4);
    EXPECT_EQ(module.footprint_width_cells, c.width);
    EXPECT_EQ(module.footprint_height_cells, c.height);
    EXPECT_EQ(placed_cells(module, 4), rectangle_cells(2, 1, 3, 2));
  }
  EXPECT_THROW(arena_gen::generate_from_text(R"({"arenaId": "t", "grid": {"width": 8, "height": 8, "tileSize": 4},
    "modules": [{"id": "m", "layer": "cover", "model": "m", "materialSet": "s", "cells": [2, 1, 3, 2], "rotation": 4}],
    "sockets": [], "edges": [], "zones": [], "hangars": []})"),
               arena_gen::DescriptionError);
}

// Every checked-in arena, the default one with its turned walls, hangar and
// ramp among them: each module is read back at the cells its description
// places it on, and its collision boxes lie on those cells.
TEST(ArenaGen, CheckedInModulesAreReadBackOnTheirDescribedCells) {
  for (const auto& file : arena_gen::generated_files()) {
    SCOPED_TRACE(file.output.string());
    const std::string description_text = qorv_testing::read_text(root() / file.description);
    const auto description = qorv_json::parse(description_text);
    ASSERT_TRUE(description);
    const auto arena = admit(qorv_testing::read_text(root() / file.output));
    const std::int64_t tile = arena.data.tile_size;
    const auto described = description->root().find("modules")->items();
    ASSERT_EQ(described.size(), arena.data.modules.size());
    for (std::size_t m = 0; m < described.size(); ++m) {
      const qad::ArenaModule& module = arena.data.modules[m];
      SCOPED_TRACE(module.id);
      std::vector<std::int64_t> rect;
      for (const qorv_json::Value& v : described[m].find("cells")->items()) {
        rect.push_back(*qad::value_forms::integer(v));
      }
      ASSERT_EQ(rect.size(), 4u);
      EXPECT_EQ(placed_cells(module, tile), rectangle_cells(rect[0], rect[1], rect[2], rect[3]));
      for (std::uint32_t b = 0; b < module.collision_box_count; ++b) {
        const qad::ArenaCollisionBox& box = arena.data.collision_boxes.at(module.first_collision_box + b);
        EXPECT_GE(box.center_x - box.half_extent_x, rect[0] * tile) << box.id;
        EXPECT_LE(box.center_x + box.half_extent_x, (rect[0] + rect[2]) * tile) << box.id;
        EXPECT_GE(box.center_z - box.half_extent_z, rect[1] * tile) << box.id;
        EXPECT_LE(box.center_z + box.half_extent_z, (rect[1] + rect[3]) * tile) << box.id;
      }
    }
  }
}

// The program: one document from a description, refusals and output failures
// reported on standard error.
TEST(ArenaGenProgram, WritesTheDocumentOrSaysWhyNot) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("arena-gen-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto run = [](const std::string& arguments) {
    return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/arena-gen " + arguments);
  };
  const std::string description = (root() / "tools/arena-gen/descriptions/minimal.json").string();
  const std::string output = (dir / "made" / "minimal.json").string();

  const auto written = run(description + " " + output);
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "wrote " + output + "\n");
  EXPECT_EQ(qorv_testing::read_text(output), qorv_testing::read_text(root() / "arena-data/tests/data/minimal.runtime-arena.json"));

  const std::string bad = (dir / "bad.json").string();
  std::ofstream(bad) << R"({"arenaId": "Bad Id", "grid": {"width": 4, "height": 4, "tileSize": 2},
    "modules": [], "sockets": [], "edges": [], "zones": [], "hangars": []})";
  const auto refused = run(bad + " " + (dir / "bad-out.json").string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("arena-gen: " + bad + ": refused: ")) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "bad-out.json"));

  // A folder cannot be made below a plain file.
  const auto unwritable = run(description + " " + bad + "/x.json");
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_EQ(unwritable.out, "");
  EXPECT_TRUE(unwritable.err.starts_with("arena-gen: " + bad + "/x.json: cannot be written: ")) << unwritable.err;
  std::filesystem::remove_all(dir);
}

// The default arena the game plays on: the layout the power-grid match,
// the runtime and the physical world need.
class DefaultArena : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    arena_ = new qad::PreparedArena(admit(qorv_testing::read_text(root() / "assets/maps/rift-crucible.runtime-arena.json")));
  }
  static void TearDownTestSuite() { delete arena_; }
  static const qad::PreparedArenaData& data() { return arena_->data; }
  static qad::PreparedArena* arena_;
};
qad::PreparedArena* DefaultArena::arena_ = nullptr;

TEST_F(DefaultArena, IdentityAndVersions) {
  EXPECT_EQ(arena_->arena_id, "rift-crucible");
  EXPECT_EQ(data().artifact.compiler_version, "arena-compiler-v2");
  EXPECT_EQ(data().artifact.generator_version, "arena-gen-v2");
  EXPECT_EQ(data().artifact.ruleset_version, "power-grid-v1");
}

TEST_F(DefaultArena, TwoHangarsWithTwelveNonOverlappingBays) {
  ASSERT_EQ(data().hangars.size(), 2u);
  EXPECT_EQ(data().hangars[0].team_slot, "team-a");
  EXPECT_EQ(data().hangars[1].team_slot, "team-b");
  // A pad's bay reaches 12 m behind and 36 m ahead of the pad along its
  // facing and 14 m to each side.
  struct Rect {
    std::int64_t min_x, max_x, min_z, max_z;
  };
  for (const qad::ArenaHangar& hangar : data().hangars) {
    ASSERT_GE(hangar.staging_pads.size(), 12u) << hangar.id;
    std::vector<Rect> bays;
    for (const qad::ArenaSpawnPad& pad : hangar.staging_pads) {
      const bool cardinal = (std::abs(pad.facing_x) + std::abs(pad.facing_z)) == 1;
      ASSERT_TRUE(cardinal) << hangar.id;
      const std::int64_t along_lo = -12, along_hi = 36, across = 14;
      Rect bay{};
      if (pad.facing_x != 0) {
        bay.min_x = pad.world_x + (pad.facing_x > 0 ? along_lo : -along_hi);
        bay.max_x = pad.world_x + (pad.facing_x > 0 ? along_hi : -along_lo);
        bay.min_z = pad.world_z - across;
        bay.max_z = pad.world_z + across;
      } else {
        bay.min_z = pad.world_z + (pad.facing_z > 0 ? along_lo : -along_hi);
        bay.max_z = pad.world_z + (pad.facing_z > 0 ? along_hi : -along_lo);
        bay.min_x = pad.world_x - across;
        bay.max_x = pad.world_x + across;
      }
      for (const Rect& other : bays) {
        const bool overlap = bay.min_x <= other.max_x && other.min_x <= bay.max_x && bay.min_z <= other.max_z &&
                             other.min_z <= bay.max_z;
        EXPECT_FALSE(overlap) << hangar.id << " pad at " << pad.world_x << "," << pad.world_z;
      }
      bays.push_back(bay);
    }
  }
}

TEST_F(DefaultArena, PowerGridIsAConnectedBackboneWithinTheTopologyLimits) {
  const auto& sockets = data().sockets;
  const auto& edges = data().edges;
  EXPECT_LE(sockets.size(), 32u);
  EXPECT_LE(edges.size(), 48u);
  std::set<qad::ArenaSocketKind> kinds;
  for (const auto& socket : sockets) kinds.insert(socket.kind);
  EXPECT_TRUE(kinds.contains(qad::ArenaSocketKind::Relay));
  EXPECT_TRUE(kinds.contains(qad::ArenaSocketKind::Utility));
  EXPECT_FALSE(kinds.contains(qad::ArenaSocketKind::PowerCore)) << "the runtime's topology refuses power cores";
  std::map<std::uint32_t, std::set<std::uint32_t>> neighbours;
  std::set<std::pair<std::uint32_t, std::uint32_t>> conduits;
  for (const auto& edge : edges) {
    EXPECT_EQ(edge.capacity, 100);
    // The match's topology refuses a conduit from a socket to itself and a
    // second conduit between the same two sockets.
    EXPECT_NE(edge.from_socket_index, edge.to_socket_index) << edge.id;
    EXPECT_TRUE(conduits.insert(std::minmax(edge.from_socket_index, edge.to_socket_index)).second) << edge.id;
    neighbours[edge.from_socket_index].insert(edge.to_socket_index);
    neighbours[edge.to_socket_index].insert(edge.from_socket_index);
  }
  for (const qad::ArenaHangar& hangar : data().hangars) {
    EXPECT_EQ(sockets[hangar.root_socket_index].kind, qad::ArenaSocketKind::HangarRoot);
    std::size_t relays = 0;
    for (const std::uint32_t n : neighbours[hangar.root_socket_index]) relays += sockets[n].kind == qad::ArenaSocketKind::Relay;
    EXPECT_GE(relays, 2u) << hangar.id;
  }
  std::set<std::uint32_t> reached{data().hangars[0].root_socket_index};
  std::vector<std::uint32_t> frontier(reached.begin(), reached.end());
  while (!frontier.empty()) {
    const std::uint32_t at = frontier.back();
    frontier.pop_back();
    for (const std::uint32_t n : neighbours[at]) {
      if (reached.insert(n).second) frontier.push_back(n);
    }
  }
  EXPECT_EQ(reached.size(), sockets.size()) << "every socket hangs on one backbone";
  // Each socket's adjacency span lists exactly the edges that touch it.
  for (const auto& socket : sockets) {
    for (std::uint32_t k = 0; k < socket.adjacent_edge_count; ++k) {
      const auto& edge = edges[data().socket_edge_indices[socket.first_adjacent_edge + k]];
      EXPECT_TRUE(edge.from_socket_index == socket.index || edge.to_socket_index == socket.index);
    }
  }
}

TEST_F(DefaultArena, HasWallsARampAndALedgeWithinTheBodyBudget) {
  std::size_t walls = 0, ramps = 0;
  for (const auto& module : data().modules) {
    walls += module.layer == qad::ArenaModuleLayer::Boundary || module.layer == qad::ArenaModuleLayer::Cover;
  }
  for (const auto& box : data().collision_boxes) ramps += box.kind == qad::ArenaCollisionKind::Ramp;
  EXPECT_GE(walls, 4u);
  EXPECT_GE(ramps, 1u);
  // A ledge: a raised platform box that some ramp climbs to from the deck
  // (height 0), its high end meeting the ledge's side at the ledge's top.
  std::size_t reachable_ledges = 0;
  for (const auto& ledge : data().collision_boxes) {
    const bool platform = data().modules[ledge.module_index].layer == qad::ArenaModuleLayer::Platform;
    const std::int32_t top = ledge.center_y + ledge.half_extent_y;
    if (ledge.kind != qad::ArenaCollisionKind::Box || !platform || top <= 0) continue;
    for (const auto& ramp : data().collision_boxes) {
      if (ramp.kind != qad::ArenaCollisionKind::Ramp) continue;
      if (ramp.center_y - ramp.half_extent_y != 0 || ramp.center_y + ramp.half_extent_y != top) continue;
      const bool along_x = ramp.slope_axis_x != 0;
      const std::int32_t slope = along_x ? ramp.slope_axis_x : ramp.slope_axis_z;
      const std::int32_t high_end = along_x ? ramp.center_x + slope * ramp.half_extent_x : ramp.center_z + slope * ramp.half_extent_z;
      const std::int32_t ledge_side = along_x ? ledge.center_x - slope * ledge.half_extent_x : ledge.center_z - slope * ledge.half_extent_z;
      const std::int32_t across_gap = along_x ? std::abs(ramp.center_z - ledge.center_z) : std::abs(ramp.center_x - ledge.center_x);
      const std::int32_t across_reach = along_x ? ramp.half_extent_z + ledge.half_extent_z : ramp.half_extent_x + ledge.half_extent_x;
      if (high_end == ledge_side && across_gap < across_reach) {
        ++reachable_ledges;
        break;
      }
    }
  }
  EXPECT_GE(reachable_ledges, 1u);
  std::size_t non_root_sockets = 0;
  for (const auto& socket : data().sockets) non_root_sockets += socket.kind != qad::ArenaSocketKind::HangarRoot;
  const std::size_t bodies = data().collision_boxes.size() + arena_->terrain_product_count + 2 * non_root_sockets;
  EXPECT_LE(bodies, 134u);
}

TEST_F(DefaultArena, TowersCollapseIntoThreeHeroBodies) {
  const auto& products = data().infrastructure_products;
  ASSERT_FALSE(products.empty());
  std::size_t towers = 0;
  for (const auto& product : products) {
    if (!product.destruction) continue;
    ++towers;
    std::size_t eligible = 0;
    for (const auto& component : product.destruction->components) eligible += component.collision_eligible;
    EXPECT_EQ(eligible, 3u);
  }
  EXPECT_GE(towers, 1u);
  // Every deployed socket names a product of its own kind with a ship exclusion box.
  std::size_t deployed = 0;
  for (const auto& socket : data().sockets) {
    if (!socket.deployment_assembly_index) continue;
    ++deployed;
    ASSERT_LT(*socket.deployment_assembly_index, products.size());
    const auto& product = products[*socket.deployment_assembly_index];
    EXPECT_EQ(product.socket_kind, socket.kind) << socket.id;
    const bool exclusion = std::any_of(product.envelopes.begin(), product.envelopes.end(), [](const auto& envelope) {
      return envelope.id == "above-deck-ship-exclusion" && envelope.half_extent_x_millimeters >= 0 &&
             envelope.half_extent_z_millimeters >= 0;
    });
    EXPECT_TRUE(exclusion) << socket.id;
    if (socket.kind == qad::ArenaSocketKind::Relay) {
      EXPECT_TRUE(product.destruction) << socket.id;
    }
  }
  EXPECT_GT(deployed, 0u);
}

TEST_F(DefaultArena, HasTerrainAndAChaseVolumeForEachHangar) {
  ASSERT_GE(data().terrain_products.size(), 1u);
  const auto& ground = data().terrain_products[0].collision;
  EXPECT_GE(ground.domain.sample_count_x, 2u);
  EXPECT_GT(ground.domain.sample_spacing_millimeters, 0);
  EXPECT_LT(ground.maximum_height_millimeters, 0) << "the ground lies below the deck";
  for (const auto& hangar : data().hangars) {
    const auto volume = std::find_if(data().camera_volumes.begin(), data().camera_volumes.end(),
                                     [&](const auto& v) { return v.id == hangar.id + "/hangar-chase"; });
    ASSERT_NE(volume, data().camera_volumes.end()) << hangar.id;
    // The volume frames every staging pad of its hangar.
    for (const auto& pad : hangar.staging_pads) {
      EXPECT_EQ(qad::collision_query::camera_volume_blend_weight(*volume, static_cast<float>(pad.world_x), 2.0f,
                                                                static_cast<float>(pad.world_z)),
                1.0f);
    }
  }
}

// Terrain materials the terrain baker accepts: one base texel per render
// sample, and a detail grid of one texel per metre covering the render grid
// exactly with occlusion of at least 160.
TEST_F(DefaultArena, TerrainMaterialsCoverTheirRenderGrids) {
  for (const auto& product : data().terrain_products) {
    const auto& render = product.render;
    ASSERT_TRUE(render.material);
    EXPECT_EQ(render.material->base_color_roughness_rgba8.size(),
              4u * render.domain.sample_count_x * render.domain.sample_count_z);
  }
}

TEST(ArenaGen, DetailLayersCoverTheTerrainAtOneMetre) {
  const auto with_terrain = [](const std::string& origin) {
    return R"({"arenaId": "t", "grid": {"width": 4, "height": 4, "tileSize": 2}, "modules": [], "sockets": [],
      "edges": [], "zones": [], "hangars": [], "terrain": {"primary": {"origin": )" +
           origin + R"(, "spacing": 2500, "samples": [5, 3], "base": -3000, "relief": 400, "material": {"version": 2}}}})";
  };
  const auto arena = admit(arena_gen::generate_from_text(with_terrain("[2000, -3000]")));
  ASSERT_EQ(arena.data.terrain_products.size(), 1u);
  const auto& material = *arena.data.terrain_products[0].render.material;
  EXPECT_EQ(material.base_color_roughness_rgba8.size(), 4u * 5 * 3);
  EXPECT_EQ(material.detail_sample_spacing_millimeters, 1000);
  EXPECT_EQ(material.detail_sample_count_x, 11u);  // 4 cells of 2.5 m
  EXPECT_EQ(material.detail_sample_count_z, 6u);
  ASSERT_EQ(material.normal_xy_ao_rgb8.size(), 3u * 11 * 6);
  for (std::size_t i = 2; i < material.normal_xy_ao_rgb8.size(); i += 3) ASSERT_GE(material.normal_xy_ao_rgb8[i], 160);
  // Origins or extents off whole metres cannot carry a detail layer.
  EXPECT_THROW(arena_gen::generate_from_text(with_terrain("[1500, 0]")), arena_gen::DescriptionError);
}

}  // namespace
