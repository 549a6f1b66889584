// The bot parity arena (bot-parity.runtime-arena.json in the server's test
// maps, written by arena-gen) holds the places the bot parity harness moves
// ships to, with six players per team: the corridor at the grid centre with
// the parked ships around it, and the plasma pairs on the open deck east of
// team A's home with their parked ships. Read from the real document and the
// real match it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_json/json.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_testing/files.h"

namespace qorv_runtime {
namespace bot_parity_arena_test {
namespace {

namespace qad = qorv_arena_data;

constexpr const char* kArenaPath = "products/qorv-server/tests/data/maps/bot-parity.runtime-arena.json";
constexpr int kPlayersPerTeam = 6;
// Half the footprint of a ship with room to spare: nothing solid but the deck
// comes this near a place a ship is put.
constexpr std::int64_t kShipClearance = 30;
// The harness's pair search keeps both ships this far from every socket.
constexpr std::int64_t kSocketDistance = 120;
constexpr std::int64_t kPairSpacing = 50;

struct Point {
  std::int64_t x = 0;
  std::int64_t z = 0;
};

std::string describe(Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.z) + ")"; }

std::int64_t squared(std::int64_t v) { return v * v; }
std::int64_t squared_distance(Point a, Point b) { return squared(a.x - b.x) + squared(a.z - b.z); }

class BotParityArena : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto prepared = qad::arena::prepare(qorv_testing::read_text(testing::source_path(kArenaPath)));
    ASSERT_TRUE(prepared) << prepared.error().message;
    arena_ = new qad::PreparedArena(std::move(*prepared));
  }
  static void TearDownTestSuite() {
    delete arena_;
    arena_ = nullptr;
  }

  static const qad::PreparedArenaData& data() { return arena_->data; }
  static std::int64_t tile() { return data().tile_size; }

  static bool navigable_cell(std::int64_t column, std::int64_t row) {
    const auto& nav = data().navigation;
    if (column < 0 || row < 0 || column >= nav.width || row >= nav.height) return false;
    const std::size_t word = static_cast<std::size_t>(row) * nav.words_per_row + static_cast<std::size_t>(column / 32);
    const std::uint64_t bit = std::uint64_t{1} << (column % 32);
    return (nav.walkable_words[word] & bit) != 0 && (nav.blocked_words[word] & bit) == 0;
  }
  static bool navigable(Point p) {
    return p.x >= 0 && p.z >= 0 && navigable_cell(p.x / tile(), p.z / tile());
  }

  static bool floor(const qad::ArenaCollisionBox& box) {
    const qad::ArenaModuleLayer layer = data().modules[box.module_index].layer;
    return layer == qad::ArenaModuleLayer::Platform || layer == qad::ArenaModuleLayer::Decoration;
  }

  // The first solid box other than a floor slab within `clearance` of `p`,
  // measured on the ground.
  static std::optional<std::string> obstacle_near(Point p, std::int64_t clearance) {
    for (const qad::ArenaCollisionBox& box : data().collision_boxes) {
      if (floor(box)) continue;
      const std::int64_t dx = std::max<std::int64_t>(0, std::abs(p.x - box.center_x) - box.half_extent_x);
      const std::int64_t dz = std::max<std::int64_t>(0, std::abs(p.z - box.center_z) - box.half_extent_z);
      if (squared(dx) + squared(dz) < squared(clearance)) return box.id;
    }
    return std::nullopt;
  }

  // The tops of every floor slab under `p`: the deck and the apron round it
  // that the bots do not fly.
  static std::vector<std::int64_t> floor_tops(Point p) {
    std::vector<std::int64_t> tops;
    for (const qad::ArenaCollisionBox& box : data().collision_boxes) {
      if (!floor(box)) continue;
      if (std::abs(p.x - box.center_x) <= box.half_extent_x && std::abs(p.z - box.center_z) <= box.half_extent_z) {
        tops.push_back(box.center_y + box.half_extent_y);
      }
    }
    return tops;
  }

  // Where the harness parks the other ships around a pair staged at `at`:
  // team 1 ahead and to the right, team 2 behind and to the left.
  static std::vector<Point> parking_around(Point at) {
    std::vector<Point> out;
    for (std::int64_t j = 0; j < 2 * kPlayersPerTeam; ++j) {
      out.push_back(j < kPlayersPerTeam ? Point{at.x + 400 + 12 * j, at.z + 400}
                                        : Point{at.x - 400 - 12 * j, at.z - 400});
    }
    return out;
  }

  static qad::PreparedArena* arena_;
};
qad::PreparedArena* BotParityArena::arena_ = nullptr;

// The corridor: the shooter at the grid centre, the friendly 25 and the
// target 50 further along z, and the friendly's cleared place 100 to the side
// stand on open deck the bots can fly; the parked ships of both teams stand on
// level floor (deck or the floor round it), with room around every one.
TEST_F(BotParityArena, TheCorridorStandsOnOpenDeckAndItsParkedShipsOnLevelFloor) {
  const Point centre{data().grid_width * tile() / 2, data().grid_height * tile() / 2};
  const std::vector<Point> corridor = {centre, {centre.x, centre.z + 25}, {centre.x, centre.z + 50},
                                       {centre.x + 100, centre.z}};
  std::vector<Point> places = corridor;
  for (std::int64_t i = 2; i < 2 * kPlayersPerTeam; ++i) {
    if (i == kPlayersPerTeam) continue;  // the target
    places.push_back(i < kPlayersPerTeam ? Point{centre.x + 400 + 12 * i, centre.z + 400}
                                         : Point{centre.x - 400 - 12 * i, centre.z - 400});
  }
  for (const Point p : corridor) EXPECT_TRUE(navigable(p)) << describe(p);
  for (const Point p : places) {
    SCOPED_TRACE(describe(p));
    EXPECT_EQ(obstacle_near(p, kShipClearance), std::nullopt);
    const auto tops = floor_tops(p);
    ASSERT_FALSE(tops.empty());
    for (const std::int64_t top : tops) EXPECT_EQ(top, 0);
  }
  // No socket near the line between shooter and target: a structure built
  // there would stand in the corridor.
  for (const qad::ArenaSocket& socket : data().sockets) {
    for (const Point p : {places[0], places[2]}) {
      EXPECT_GE(squared_distance(p, {socket.world_x, socket.world_z}), squared(kSocketDistance)) << socket.id;
    }
  }
}

// The plasma pair search only picks cells of the open deck. Team A's home
// (its hangar root and the relays next to it) stands on floor the bots do not
// fly, at least 400 from every such cell, so its field reaches them at half
// strength at most; on the match as it starts team A has no flow there at all.
// The pair cell is found once team A holds sockets further on.
TEST_F(BotParityArena, PairCellsLieFarFromTeamAsHome) {
  AuthoritySetup setup;
  setup.players_per_team = kPlayersPerTeam;
  auto created = QorvRuntime::create_authority(*arena_, testing::default_ship(), setup);
  ASSERT_TRUE(created) << message(created.error());
  const qorv_simulation::PowerGridMatch& match = *(*created)->match();
  std::vector<Point> home;
  for (const qad::ArenaSocket& socket : data().sockets) {
    if (socket.id.starts_with("a-")) home.push_back({socket.world_x, socket.world_z});
  }
  ASSERT_GE(home.size(), 3u);
  for (const Point at : home) EXPECT_FALSE(navigable(at)) << describe(at);

  std::uint32_t cells = 0;
  for (std::int64_t row = 0; row < data().grid_height; ++row) {
    for (std::int64_t column = 0; column < data().grid_width; ++column) {
      const Point attacker{tile() * column + tile() / 2, tile() * row + tile() / 2};
      if (!navigable(attacker) || !navigable({attacker.x, attacker.z + kPairSpacing})) continue;
      SCOPED_TRACE(describe(attacker));
      ++cells;
      for (const Point at : home) EXPECT_GE(squared_distance(attacker, at), squared(400));
      EXPECT_LE(match.energy_flow_at(qorv_simulation::Team::A, static_cast<std::int32_t>(attacker.x),
                                     static_cast<std::int32_t>(attacker.z)),
                0);
    }
  }
  EXPECT_GT(cells, 500u);
}

// Wherever the search settles on the deck (the most energy wins, and the
// fields move as the teams build), the ships it parks 400 and more away land
// on level floor, the deck or the apron round it, and never inside a wall or
// a structure.
TEST_F(BotParityArena, ShipsParkedAroundAnyPairCellHaveGroundAndRoom) {
  std::uint32_t cells = 0;
  for (std::int64_t row = 0; row < data().grid_height; ++row) {
    for (std::int64_t column = 0; column < data().grid_width; ++column) {
      const Point attacker{tile() * column + tile() / 2, tile() * row + tile() / 2};
      if (!navigable(attacker) || !navigable({attacker.x, attacker.z + kPairSpacing})) continue;
      ++cells;
      for (const Point parked : parking_around(attacker)) {
        const auto tops = floor_tops(parked);
        const bool level =
            !tops.empty() && std::all_of(tops.begin(), tops.end(), [](std::int64_t t) { return t == 0; });
        if (level && !obstacle_near(parked, kShipClearance)) continue;
        ADD_FAILURE() << "a pair at " << describe(attacker) << " parks a ship at " << describe(parked);
        return;
      }
    }
  }
  EXPECT_GT(cells, 800u);
}

// Every module draws a model of the shipped catalogue.
TEST_F(BotParityArena, DrawsOnlyCataloguedModels) {
  const std::string text =
      qorv_testing::read_text(testing::source_path("assets/catalogues/qorv-runtime-models-v1.json"));
  const auto catalogue = qorv_json::parse(text);
  ASSERT_TRUE(catalogue);
  std::set<std::string> paths;
  for (const qorv_json::Value& model : catalogue->root().find("models")->items()) {
    paths.insert(std::string(model.find("path")->text()));
  }
  for (const qad::ArenaModule& module : data().modules) EXPECT_TRUE(paths.contains(module.model)) << module.id;
}

}  // namespace
}  // namespace bot_parity_arena_test
}  // namespace qorv_runtime
