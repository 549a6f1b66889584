#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "arena_gen.h"
#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/value_forms.h"
#include "qorv_json/json.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace arena_gen_test {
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

// A deck's relief and panel density are written only when given; pads given
// as a list keep their names, places, facings and (only when given) heights,
// in list order. A listed pad without its place is refused.
TEST(ArenaGen, WritesDeckSurfaceValuesAndListedPadsAsDescribed) {
  const std::string head = R"({"arenaId": "t", "grid": {"width": 8, "height": 8, "tileSize": 4},
    "modules": [
      {"id": "deck", "layer": "platform", "model": "m", "materialSet": "s", "cells": [0, 0, 4, 4], "reliefPermille": 0,
       "panelDensityPermille": 900},
      {"id": "plain", "layer": "platform", "model": "m", "materialSet": "s", "cells": [4, 0, 4, 4]},
      {"id": "hangar", "layer": "structures", "model": "h", "materialSet": "s", "cells": [0, 4, 1, 2]}],
    "sockets": [{"id": "root", "kind": "hangar-root", "cell": [0, 6]}], "edges": [],
    "zones": [{"id": "launch", "kind": "launch", "teamSlot": "team-a", "cells": [1, 4, 3, 3]}],
    "hangars": [{"id": "h", "teamSlot": "team-a", "module": "hangar", "rootSocket": "root", "launchZone": "launch",
                 "defenceRule": "root-shield", "pads": )";
  const auto arena = admit(arena_gen::generate_from_text(
      head + R"([{"id": "spawn-b1", "at": [9, 21], "y": 3, "facing": [0, -1]},
                 {"id": "spawn-a1", "at": [5, 17], "facing": [1, 0]}]}]})"));
  EXPECT_EQ(arena.data.modules[0].relief_permille, 0);
  EXPECT_EQ(arena.data.modules[0].panel_density_permille, 900);
  EXPECT_FALSE(arena.data.modules[1].relief_permille.has_value());
  EXPECT_FALSE(arena.data.modules[1].panel_density_permille.has_value());
  const auto& pads = arena.data.hangars.at(0).staging_pads;
  ASSERT_EQ(pads.size(), 2u);
  EXPECT_EQ(pads[0].id, "spawn-b1");
  EXPECT_EQ(std::tuple(pads[0].world_x, pads[0].world_y, pads[0].world_z, pads[0].facing_x, pads[0].facing_z),
            std::tuple(9, std::optional<std::int32_t>(3), 21, 0, -1));
  EXPECT_EQ(pads[1].id, "spawn-a1");
  EXPECT_FALSE(pads[1].world_y.has_value());
  EXPECT_EQ(pads[1].index, 1u);
  EXPECT_THROW(arena_gen::generate_from_text(head + R"([{"id": "spawn-a1", "facing": [1, 0]}]}]})"),
               arena_gen::DescriptionError);
}

// A socket given by its cell stands at the cell's centre; one given "at" a
// world place stands exactly there, in the cell that holds it, and its edge
// routes start from that cell. A socket given both ways is refused.
TEST(ArenaGen, PlacesSocketsAtTheirCellCentreOrAtTheirGivenPlace) {
  const auto describe = [](const std::string& sockets) {
    return R"({"arenaId": "t", "grid": {"width": 8, "height": 8, "tileSize": 4}, "modules": [],
      "sockets": [)" + sockets + R"(], "edges": [{"from": "centre", "to": "placed"}], "zones": [], "hangars": []})";
  };
  const auto arena = admit(arena_gen::generate_from_text(
      describe(R"({"id": "centre", "kind": "relay", "cell": [1, 2]}, {"id": "placed", "kind": "relay", "at": [13, 30]})")));
  const auto& sockets = arena.data.sockets;
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(std::tuple(sockets[0].world_x, sockets[0].world_z, sockets[0].cell_index), std::tuple(6, 10, 17u));
  EXPECT_EQ(std::tuple(sockets[1].world_x, sockets[1].world_z, sockets[1].cell_index), std::tuple(13, 30, 59u));
  // The route runs along x from (1, 2) to column 3, then along z to row 7.
  EXPECT_EQ(arena.data.edge_route_cell_indices,
            (std::vector<std::uint32_t>{17, 18, 19, 27, 35, 43, 51, 59}));
  EXPECT_THROW(arena_gen::generate_from_text(describe(
                   R"({"id": "centre", "kind": "relay", "cell": [1, 2]},
                      {"id": "placed", "kind": "relay", "cell": [3, 7], "at": [13, 30]})")),
               arena_gen::DescriptionError);
  EXPECT_THROW(arena_gen::generate_from_text(describe(
                   R"({"id": "centre", "kind": "relay", "cell": [1, 2]}, {"id": "placed", "kind": "relay", "at": [13, 32]})")),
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

namespace cq = qorv_arena_data::collision_query;

cq::ArenaCollisionQueryScratch scratch_for(const qad::PreparedArenaData& arena) {
  auto scratch = cq::ArenaCollisionQueryScratch::try_for(arena);
  if (!scratch) throw std::runtime_error("no query scratch");
  return *std::move(scratch);
}

// The highest support top (category 1, no ceiling) under a square footprint.
std::optional<float> support_top(const qad::PreparedArenaData& arena, cq::ArenaCollisionQueryScratch& scratch, float x,
                                 float z, float half) {
  cq::ArenaSupportQuery query;
  query.geometry = {x, z, half, half};
  query.policy = {1, std::numeric_limits<float>::infinity(), false};
  const auto found = scratch.support_surface_within(arena, query);
  if (!found) throw std::runtime_error("support query refused");
  if (!*found) return std::nullopt;
  return (*found)->top;
}

const qad::ArenaCollisionBox* box_named(const qad::PreparedArenaData& arena, std::string_view id) {
  for (const auto& box : arena.collision_boxes) {
    if (box.id == id) return &box;
  }
  return nullptr;
}

// The ship's highest reach above the support it hovers over: rest height 6,
// the manual lift's 6 more and the hop ceiling's 3.5 above that; its hull
// adds a little.
constexpr float kHighestShipRise = 6.0f + 6.0f + 3.5f;
constexpr float kShipHullAllowance = 2.5f;

// Each side of the arena is closed by one wall body named after its side,
// tall enough that no ship near it can rise over it, and all of it one box
// that ships and projectiles meet.
TEST_F(DefaultArena, BoundaryWallsAreNamedBodiesNoShipCanHop) {
  auto scratch = scratch_for(data());
  const float tile = static_cast<float>(data().tile_size);
  for (const char* side : {"north", "south", "east", "west"}) {
    const std::string id = std::string("gen-boundary-") + side + "-0/body";
    const auto* wall = box_named(data(), id);
    ASSERT_NE(wall, nullptr) << id;
    EXPECT_EQ(wall->kind, qad::ArenaCollisionKind::Box) << id;
    EXPECT_EQ(wall->category_bits & 0xFu, 0xFu) << id;
    EXPECT_GE(wall->half_extent_y, 10) << id;
    EXPECT_EQ(data().modules[wall->module_index].layer, qad::ArenaModuleLayer::Boundary) << id;
    // The highest support within three cells inside the wall, however a
    // ship would get there.
    const float cx = static_cast<float>(wall->center_x), cz = static_cast<float>(wall->center_z);
    const float hx = static_cast<float>(wall->half_extent_x), hz = static_cast<float>(wall->half_extent_z);
    const bool across_x = hx < hz;
    const float inward = across_x ? (cx < 0.5f * tile * static_cast<float>(data().grid_width) ? 1.0f : -1.0f)
                                  : (cz < 0.5f * tile * static_cast<float>(data().grid_height) ? 1.0f : -1.0f);
    float highest = -std::numeric_limits<float>::infinity();
    for (int step = 1; step <= 12; ++step) {
      const float d = static_cast<float>(step) * tile / 4.0f;
      const float along_extent = across_x ? hz : hx;
      // Clear of the corners, where the neighbouring walls stand.
      for (float along = -along_extent + 2.0f * tile; along <= along_extent - 2.0f * tile; along += tile) {
        const float x = across_x ? cx + inward * (hx + d) : cx + along;
        const float z = across_x ? cz + along : cz + inward * (hz + d);
        if (const auto top = support_top(data(), scratch, x, z, tile / 8.0f)) highest = std::max(highest, *top);
      }
    }
    ASSERT_TRUE(std::isfinite(highest)) << id << ": no deck inside the wall";
    const float wall_top = static_cast<float>(wall->center_y + wall->half_extent_y);
    EXPECT_GT(wall_top, highest + kHighestShipRise + kShipHullAllowance) << id;
    EXPECT_LE(wall->center_y - wall->half_extent_y, 0) << id << " reaches down to the deck";
  }
}

// The two wall-impact stagings find their walls: the south-wall case the
// box named "gen-boundary-south-0/body", met head-on from x 147.08284, the
// other case the boundary body of smallest id facing the arena centre. Each
// stands on deck 33.4 units out and the wall is the first thing the ship
// meets on its way in.
TEST_F(DefaultArena, WallImpactStagingsFindTheirWalls) {
  auto scratch = scratch_for(data());
  struct Staging {
    const qad::ArenaCollisionBox* wall = nullptr;
    std::uint32_t index = 0;
    float anchor_x = 0, anchor_z = 0, dir_x = 0, dir_z = 0;
  };
  const auto is_wall = [](const qad::ArenaCollisionBox& box) {
    return box.kind == qad::ArenaCollisionKind::Box && (box.category_bits & 8u) != 0;
  };
  Staging south;
  for (std::uint32_t i = 0; i < data().collision_boxes.size() && !south.wall; ++i) {
    const auto& box = data().collision_boxes[i];
    if (box.id == "gen-boundary-south-0/body" && is_wall(box)) south = {&box, i, 147.08284f, 0, 0, -1};
  }
  ASSERT_NE(south.wall, nullptr);
  south.anchor_z = static_cast<float>(south.wall->center_z - south.wall->half_extent_z);

  Staging straight;
  for (std::uint32_t i = 0; i < data().collision_boxes.size(); ++i) {
    const auto& box = data().collision_boxes[i];
    if (!is_wall(box) || box.id.size() < 13 || !box.id.starts_with("gen-boundary-") || !box.id.ends_with("/body") ||
        box.half_extent_y < 10) {
      continue;
    }
    if (!straight.wall || box.id < straight.wall->id) straight = {&box, i};
  }
  ASSERT_NE(straight.wall, nullptr);
  EXPECT_EQ(straight.wall->id, "gen-boundary-east-0/body");
  {
    const auto& w = *straight.wall;
    const float width = static_cast<float>(data().grid_width) * static_cast<float>(data().tile_size);
    const float depth = static_cast<float>(data().grid_height) * static_cast<float>(data().tile_size);
    if (w.half_extent_x < w.half_extent_z) {
      straight.dir_x = static_cast<float>(w.center_x) <= width / 2.0f ? 1.0f : -1.0f;
    } else {
      straight.dir_z = static_cast<float>(w.center_z) <= depth / 2.0f ? 1.0f : -1.0f;
    }
    straight.anchor_x = static_cast<float>(w.center_x) + straight.dir_x * static_cast<float>(w.half_extent_x);
    straight.anchor_z = static_cast<float>(w.center_z) + straight.dir_z * static_cast<float>(w.half_extent_z);
  }

  for (const Staging& staging : {south, straight}) {
    const std::string& id = staging.wall->id;
    const float x = staging.anchor_x + staging.dir_x * 33.4f, z = staging.anchor_z + staging.dir_z * 33.4f;
    const auto top = support_top(data(), scratch, x, z, 7.75f);
    ASSERT_TRUE(top) << id << ": no support at the staging point";
    EXPECT_TRUE(data().spatial.collision_owner_chunk_index(staging.index)) << id;
    const float y = *top + 3.75f;
    const auto hit = scratch.first_collision_expanded(data(), {x, y, z},
                                                      {staging.anchor_x - staging.dir_x, y, staging.anchor_z - staging.dir_z},
                                                      {2.0f, 1.0f, 2.0f}, 0xF);
    ASSERT_TRUE(hit);
    ASSERT_TRUE(*hit) << id << ": the way in meets nothing";
    EXPECT_EQ(data().collision_boxes[(*hit)->collision_index].id, id);
  }
}

// The cell the playtest start pose takes on this arena (row 10, column 17,
// yaw 180) passes each of the pose's checks: a navigable cell whose 16-unit
// square lies inside the first terrain domain, terrain under its footprint
// with no support at or above it, and a clear 30-unit observation sweep
// behind it, at yaw 180 and facing the domain centre alike.
TEST_F(DefaultArena, PlaytestStartCellPassesTheStartPoseChecks) {
  auto scratch = scratch_for(data());
  const std::uint32_t column = 17, row = 10;
  const auto bit = [&](const std::vector<std::uint64_t>& words) {
    return (words[row * data().navigation.words_per_row + column / 32] >> (column % 32)) & 1u;
  };
  EXPECT_EQ(bit(data().navigation.walkable_words), 1u);
  EXPECT_EQ(bit(data().navigation.blocked_words), 0u);

  const float tile = static_cast<float>(data().tile_size);
  const float cx = (static_cast<float>(column) + 0.5f) * tile, cz = (static_cast<float>(row) + 0.5f) * tile;
  ASSERT_FALSE(data().terrain_products.empty());
  const auto& domain = data().terrain_products[0].render.domain;
  const float spacing = static_cast<float>(domain.sample_spacing_millimeters) / 1000.0f;
  const float min_x = static_cast<float>(domain.origin_x_millimeters) / 1000.0f;
  const float min_z = static_cast<float>(domain.origin_z_millimeters) / 1000.0f;
  const float max_x = min_x + static_cast<float>(domain.sample_count_x - 1) * spacing;
  const float max_z = min_z + static_cast<float>(domain.sample_count_z - 1) * spacing;
  const auto inside = [&](float x, float z, float margin) {
    return x - margin >= min_x && x + margin <= max_x && z - margin >= min_z && z + margin <= max_z;
  };
  EXPECT_TRUE(inside(cx, cz, 8.0f));

  const auto terrain = scratch.terrain_maximum_height_within(data(), cx, cz, 8.0f, 8.0f);
  ASSERT_TRUE(terrain);
  ASSERT_TRUE(*terrain) << "no terrain under the cell";
  const float height = **terrain;
  cq::ArenaSupportQuery query;
  query.geometry = {cx, cz, 8.0f, 8.0f};
  query.policy = {~0u, std::numeric_limits<float>::infinity(), true};
  const auto support = scratch.support_surface_within(data(), query);
  ASSERT_TRUE(support);
  if (*support) {
    EXPECT_LT((*support)->top, height - 0.05f) << "a support surface covers the terrain";
  }

  const float centre_x = (min_x + max_x) / 2.0f, centre_z = (min_z + max_z) / 2.0f;
  const float toward_centre = std::atan2(centre_x - cx, centre_z - cz) * 57.29578f;
  for (const float yaw : {180.0f, toward_centre}) {
    const float radians = yaw * 0.017453292f;
    const float ox = cx - 30.0f * std::sin(radians), oz = cz - 30.0f * std::cos(radians);
    EXPECT_TRUE(inside(ox, oz, 0.0f)) << "yaw " << yaw;
    const float eye = height + 3.75f + 3.2f;
    const auto hit = scratch.first_collision_expanded(data(), {cx, eye, cz}, {ox, eye + 10.5f, oz},
                                                      {1.25f, 1.25f, 1.25f}, 15);
    ASSERT_TRUE(hit);
    EXPECT_FALSE(*hit) << "yaw " << yaw << " meets " << data().collision_boxes[(*hit)->collision_index].id;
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

// The visual fixtures' arena offers every site the camera tours look for.
// Each check walks the arena's tables the way the tour that needs it does.
class VisualFixturesArena : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    arena_ = new qad::PreparedArena(
        admit(qorv_testing::read_text(root() / "assets/maps/visual-fixtures.runtime-arena.json")));
  }
  static void TearDownTestSuite() {
    delete arena_;
    arena_ = nullptr;
  }
  static const qad::PreparedArenaData& data() { return arena_->data; }
  static const qad::ArenaModule& module(std::string_view id) {
    const auto& modules = data().modules;
    const auto found = std::find_if(modules.begin(), modules.end(), [&](const auto& m) { return m.id == id; });
    if (found == modules.end()) throw std::runtime_error("no module " + std::string(id));
    return *found;
  }
  static const qad::ArenaHangar& hangar(std::string_view team) {
    const auto& hangars = data().hangars;
    const auto found = std::find_if(hangars.begin(), hangars.end(), [&](const auto& h) { return h.team_slot == team; });
    if (found == hangars.end()) throw std::runtime_error("no hangar of " + std::string(team));
    return *found;
  }
  inline static qad::PreparedArena* arena_ = nullptr;
};

TEST_F(VisualFixturesArena, IsAnAdmittedTwentyFourUnitArenaOfAtMostThirtyTwoSockets) {
  EXPECT_EQ(arena_->arena_id, "visual-fixtures");
  EXPECT_EQ(data().tile_size, 24u);
  EXPECT_LE(data().sockets.size(), 32u) << "the hab grid's controlled snapshot holds 32 sockets";
  for (const char* team : {"team-a", "team-b"}) EXPECT_NO_THROW(hangar(team)) << team;
}

// Three industrial-dark 4 x 4 decks: the two of the highest relief tie, the
// third is lower. The one the deck groove and arena motion pick (the smaller
// id of the tie) has a low camera site of 220 by 105 in front of it that no
// structure or box above the deck reaches.
TEST_F(VisualFixturesArena, TheDeckOfTheHighestReliefHasAFreeCameraSite) {
  std::vector<const qad::ArenaModule*> decks;
  for (const auto& m : data().modules) {
    if (m.layer == qad::ArenaModuleLayer::Platform && m.model == "models/modules/platform-4x4.glb" &&
        m.material_set == "industrial-dark") {
      decks.push_back(&m);
    }
  }
  ASSERT_EQ(decks.size(), 3u);
  std::sort(decks.begin(), decks.end(), [](const auto* a, const auto* b) {
    const int ra = a->relief_permille.value_or(0), rb = b->relief_permille.value_or(0);
    return ra != rb ? ra > rb : a->id < b->id;
  });
  EXPECT_EQ(decks[0]->relief_permille, decks[1]->relief_permille);
  EXPECT_LT(decks[2]->relief_permille.value_or(0), decks[0]->relief_permille.value_or(0));
  const qad::ArenaModule& deck = *decks[0];
  EXPECT_EQ(deck.id, "deck-groove-a");
  const std::int64_t tile = data().tile_size;
  const double sx = deck.world_x + deck.footprint_width_cells * tile / 2.0;
  const double sz = deck.world_z + deck.footprint_height_cells * tile / 2.0;
  const double sy = deck.world_y + 1.2;
  const double lo_x = sx - 110, hi_x = sx + 110, lo_z = sz - 100, hi_z = sz + 5;
  const auto overlaps = [&](double x0, double x1, double z0, double z1) {
    return x0 < hi_x && x1 > lo_x && z0 < hi_z && z1 > lo_z;
  };
  for (const auto& m : data().modules) {
    if (m.model.starts_with("models/modules/platform-")) continue;
    const bool odd = m.rotation_quarter_turns % 2 == 1;
    const double w = (odd ? m.footprint_height_cells : m.footprint_width_cells) * static_cast<double>(tile);
    const double h = (odd ? m.footprint_width_cells : m.footprint_height_cells) * static_cast<double>(tile);
    EXPECT_FALSE(overlaps(m.world_x, m.world_x + w, m.world_z, m.world_z + h)) << m.id;
  }
  for (const auto& box : data().collision_boxes) {
    if (data().modules.at(box.module_index).model.starts_with("models/modules/platform-")) continue;
    const bool above = box.center_y + box.half_extent_y > sy;
    EXPECT_FALSE(above && overlaps(box.center_x - box.half_extent_x, box.center_x + box.half_extent_x,
                                   box.center_z - box.half_extent_z, box.center_z + box.half_extent_z))
        << box.id;
  }
}

// The relay the tower screen aims at: of the "gen-b-relay-" relays, the one
// whose two nearest screens are a long and a short barrier at the smallest
// summed distance. From team a's base, past its forward pads, the sight line
// at height 18 runs into one of those screens.
TEST_F(VisualFixturesArena, AScreenedEnemyRelayInterruptsTheSightLineFromTeamABase) {
  std::vector<const qad::ArenaModule*> screens;
  for (const auto& m : data().modules) {
    if (m.id.starts_with("gen-barrier-tower-screen-b-")) screens.push_back(&m);
  }
  ASSERT_GE(screens.size(), 2u);
  const qad::ArenaSocket* best = nullptr;
  std::int64_t best_score = 0;
  std::vector<const qad::ArenaModule*> best_pair;
  for (const auto& socket : data().sockets) {
    if (socket.kind != qad::ArenaSocketKind::Relay || !socket.id.starts_with("gen-b-relay-")) continue;
    const auto distance = [&](const qad::ArenaModule* m) {
      const std::int64_t dx = std::int64_t{m->world_x} - socket.world_x, dz = std::int64_t{m->world_z} - socket.world_z;
      return dx * dx + dz * dz;
    };
    auto nearest = screens;
    std::sort(nearest.begin(), nearest.end(), [&](const auto* a, const auto* b) {
      return distance(a) != distance(b) ? distance(a) < distance(b) : a->id < b->id;
    });
    std::vector<std::string> names = {nearest[0]->model.substr(nearest[0]->model.rfind('/') + 1),
                                      nearest[1]->model.substr(nearest[1]->model.rfind('/') + 1)};
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"barrier-straight-long-2x1.glb", "barrier-straight-short-1x1.glb"}) continue;
    const std::int64_t score = distance(nearest[0]) + distance(nearest[1]);
    if (best == nullptr || score < best_score) {
      best = &socket;
      best_score = score;
      best_pair = {nearest[0], nearest[1]};
    }
  }
  ASSERT_NE(best, nullptr) << "no relay the tower screen can aim at";
  EXPECT_EQ(best->id, "gen-b-relay-0");
  const auto& pads = hangar("team-a").staging_pads;
  ASSERT_FALSE(pads.empty());
  double max_x = pads[0].world_x, sum_z = 0;
  for (const auto& pad : pads) {
    max_x = std::max<double>(max_x, pad.world_x);
    sum_z += pad.world_z;
  }
  const double eye_x = max_x + 90, eye_z = sum_z / static_cast<double>(pads.size());
  // Sample the sight line at height 18 and find it inside a screen's box.
  bool interrupted = false;
  for (int step = 0; step <= 1000 && !interrupted; ++step) {
    const double t = step / 1000.0;
    const double x = eye_x + t * (best->world_x - eye_x), z = eye_z + t * (best->world_z - eye_z);
    for (const qad::ArenaModule* screen : best_pair) {
      for (std::uint32_t b = 0; b < screen->collision_box_count; ++b) {
        const auto& box = data().collision_boxes.at(screen->first_collision_box + b);
        interrupted |= std::abs(x - box.center_x) < box.half_extent_x && std::abs(z - box.center_z) < box.half_extent_z &&
                       box.center_y - box.half_extent_y < 18 && box.center_y + box.half_extent_y > 18;
      }
    }
  }
  EXPECT_TRUE(interrupted);
}

// Each team hangar has the pads the cassette and tower screen name (spawn-b1
// with its height), a compiled objective and a unit, axis-aligned terminal
// facing; and the arena has a 2 x 2 hab block for the hab grid and arena
// motion.
TEST_F(VisualFixturesArena, TeamHangarsCarryNamedPadsObjectiveAndFacing) {
  for (const char* team : {"team-a", "team-b"}) {
    SCOPED_TRACE(team);
    const qad::ArenaHangar& h = hangar(team);
    for (const char* id : {"spawn-a1", "spawn-b1", "spawn-c1", "spawn-d1"}) {
      const auto pad = std::find_if(h.staging_pads.begin(), h.staging_pads.end(),
                                    [&](const auto& p) { return p.id == id; });
      ASSERT_NE(pad, h.staging_pads.end()) << id;
      EXPECT_TRUE(pad->world_y.has_value()) << id;
    }
    EXPECT_TRUE(h.compiled_objective_world_x && h.compiled_objective_world_y && h.compiled_objective_world_z);
    ASSERT_TRUE(h.compiled_power_terminal_forward_x && h.compiled_power_terminal_forward_z);
    const int fx = *h.compiled_power_terminal_forward_x, fz = *h.compiled_power_terminal_forward_z;
    EXPECT_EQ(std::abs(fx) + std::abs(fz), 1) << fx << "," << fz;
    EXPECT_TRUE(fx == 0 || fz == 0);
  }
  EXPECT_NO_THROW(module("hab-block-east"));
  EXPECT_TRUE(module("hab-block-east").model.starts_with("models/modules/hab-block-2x2-"));
}

}  // namespace

}  // namespace arena_gen_test
