// A playtest tooling launch's start: the in-client match of its local
// launch, the acceptances the client holds around the start pose, the start
// pose on a real arena and the first command; over recording neighbours, and
// once from the launch plan the desktop host writes for a playtest.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_arena_data/camera_volumes.h"
#include "qorv_game_product/tooling/playtest_start.h"
#include "qorv_testing/environment.h"
#include "veva_varu/numeric.h"
#include "../support/fake_product_host.h"
#include "../support/launch_plan_text.h"
#include "../support/recording_neighbours.h"
#include "../support/runtime_arenas.h"

namespace playtest_start_test {
namespace {

namespace gp = qorv_game_product;
using gp::PlaytestAcceptance;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::kDefaultArena;
using qorv_game_product_testing::kQuietArena;
using qorv_game_product_testing::prepared_arena;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::RecordingAuthority;
using qorv_game_product_testing::RecordingScenarios;

// Scenario drivers that hold the given playtest acceptances and note, for
// each one armed, whether the authority had staged its start by then.
class PlaytestScenarios : public RecordingScenarios {
 public:
  using RecordingScenarios::RecordingScenarios;
  std::set<PlaytestAcceptance> held;
  std::optional<PlaytestAcceptance> refused;
  std::vector<std::pair<PlaytestAcceptance, bool>> armed;

  bool holds_playtest_acceptance(const gp::GameApplication&, PlaytestAcceptance acceptance) const override {
    return held.contains(acceptance);
  }
  bool arm_playtest_acceptance(PlaytestAcceptance acceptance, gp::GameApplication& app,
                               qorv_host_api::ProductHost&) override {
    armed.emplace_back(acceptance, app.authority->staged_start());
    return acceptance != refused;
  }
};

gp::game_launch::LocalLaunchSetup local_launch(std::uint8_t per_team = 6) {
  gp::game_launch::LocalLaunchSetup launch;
  launch.player_name = *qorv_client_network::PlayerName::from_str("Pilot");
  launch.players_per_team = per_team;
  launch.runtime_arena_path = "maps/rift-crucible.runtime-arena.json";
  launch.server_name = "Local War";
  return launch;
}

// A playtest tooling launch over recording neighbours, on the title screen
// with an option selected.
struct Playtest {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  PlaytestScenarios* scenarios = nullptr;

  Playtest() {
    gp::tooling::launch::ToolingLaunch launch;
    launch.mode = gp::ToolingMode::Playtest;
    launch.camera = 2;
    app.tooling = std::make_unique<gp::GameTooling>(launch);
    auto drivers = std::make_unique<PlaytestScenarios>(journal);
    scenarios = drivers.get();
    app.parts.scenarios = std::move(drivers);
    app.parts.frontend->state.selected = 2;
  }
  gp::GameFrontend::State& front() { return app.parts.frontend->state; }
  RecordingAuthority* authority() { return dynamic_cast<RecordingAuthority*>(app.authority.get()); }
};

// The rift-crucible cell the start pose takes: row 10, column 17 of its
// 24 m tiles, facing -Z.
constexpr float kTile = 24.0f;
constexpr float kDefaultStartX = 17.5f * kTile;
constexpr float kDefaultStartZ = 10.5f * kTile;

// The centre of the arena's first terrain domain (x, z), in metres.
std::pair<float, float> terrain_centre(const qorv_arena_data::PreparedArenaData& data) {
  const auto& domain = data.terrain_products.at(0).render.domain;
  const float spacing = static_cast<float>(domain.sample_spacing_millimeters) / 1000.0f;
  return {static_cast<float>(domain.origin_x_millimeters) / 1000.0f +
              static_cast<float>(domain.sample_count_x - 1) * spacing / 2.0f,
          static_cast<float>(domain.origin_z_millimeters) / 1000.0f +
              static_cast<float>(domain.sample_count_z - 1) * spacing / 2.0f};
}

TEST(PlaytestStart, WithoutScenarioStatesOnlyTheFirstCommandGoesOut) {
  // With a local launch the match runs in process and takes the command;
  // without one the client's endpoint keeps it.
  for (const bool local : {true, false}) {
    SCOPED_TRACE(local ? "local launch" : "no local launch");
    Playtest p;
    if (local) p.app.local_launch_setup = local_launch();
    ASSERT_TRUE(p.app.finish_initial_arena(p.host, prepared_arena(kDefaultArena)));
    EXPECT_EQ(p.front().screen, gp::screen::kLiveMatch);
    EXPECT_EQ(p.front().selected, 0u);
    EXPECT_TRUE(p.scenarios->armed.empty());
    EXPECT_FALSE(p.app.playtest_start_request);
    EXPECT_TRUE(p.host.lines_of("game-tooling").empty());
    if (local) {
      ASSERT_TRUE(p.authority());
      EXPECT_EQ(p.app.network_mode, qorv_client_network::mode::kLocalMatch);
      const auto& setup = p.authority()->setups.front();
      EXPECT_EQ(setup.player_name, "Pilot");
      EXPECT_EQ(setup.players_per_team, 6);
      EXPECT_EQ(setup.server_name, "Local War");
      // The catalogue does not know the arena: the launch's own path.
      EXPECT_EQ(setup.arena_locator, "maps/rift-crucible.runtime-arena.json");
      ASSERT_EQ(p.authority()->submissions.size(), 1u);
      const gp::AuthoritySubmission& first = p.authority()->submissions[0];
      EXPECT_EQ(first.pilot, gp::PilotControls{});
      EXPECT_FALSE(first.has_order);
      EXPECT_EQ(first.selection, gp::kNoSelection);
      EXPECT_FALSE(first.team_preference);
      EXPECT_FALSE(first.ready);
      EXPECT_FALSE(p.authority()->staged_start());
    } else {
      EXPECT_FALSE(p.app.authority);
      ASSERT_EQ(p.recorded.parts.client->outgoing.size(), 1u);
      EXPECT_EQ(p.recorded.parts.client->outgoing[0].pilot, gp::PilotControls{});
    }
  }
}

TEST(PlaytestStart, TheStartPoseOnTheDefaultArena) {
  Playtest p;
  p.app.local_launch_setup = local_launch();
  p.app.playtest_start_request = gp::PlaytestStartRequest{{1.0f, 2.0f, 3.0f}, 45.0f, "asked"};
  ASSERT_TRUE(p.app.finish_initial_arena(p.host, prepared_arena(kDefaultArena)));
  ASSERT_TRUE(p.app.playtest_start_request);
  const gp::PlaytestStartRequest& pose = *p.app.playtest_start_request;
  EXPECT_EQ(pose.position[0], kDefaultStartX);
  EXPECT_EQ(pose.position[2], kDefaultStartZ);
  EXPECT_TRUE(std::isfinite(pose.position[1]));
  EXPECT_EQ(pose.yaw_degrees, 180.0f);
  EXPECT_EQ(pose.arena_id, "rift-crucible");
  ASSERT_TRUE(p.authority());
  EXPECT_TRUE(p.authority()->staged_start());
  EXPECT_EQ(p.authority()->submissions.size(), 1u);
  EXPECT_EQ(p.front().screen, gp::screen::kLiveMatch);
}

// Without the default cell the search falls back on its rules: another
// navigable cell, facing the terrain's centre, the same one every time.
TEST(PlaytestStart, WithoutTheDefaultCellThePoseFacesTheTerrainCentre) {
  auto candidate = prepared_arena(kDefaultArena);
  auto& data = candidate->prepared.data;
  auto& navigation = data.navigation;
  ASSERT_EQ(data.tile_size, 24u);
  navigation.walkable_words[10 * navigation.words_per_row] &= ~(std::uint64_t{1} << 17);

  const auto pose = gp::tooling::playtest::start_pose(candidate->prepared);
  ASSERT_TRUE(pose);
  EXPECT_EQ(gp::tooling::playtest::start_pose(candidate->prepared), pose);
  EXPECT_FALSE(pose->position[0] == kDefaultStartX && pose->position[2] == kDefaultStartZ);
  const float column = pose->position[0] / kTile - 0.5f;
  const float row = pose->position[2] / kTile - 0.5f;
  ASSERT_EQ(column, std::floor(column));
  ASSERT_EQ(row, std::floor(row));
  const std::uint32_t c = veva_varu::numeric::f32_to_u32_saturating(column);
  const std::uint32_t r = veva_varu::numeric::f32_to_u32_saturating(row);
  const std::size_t word = std::size_t{r} * navigation.words_per_row + c / 32;
  EXPECT_EQ((navigation.walkable_words[word] >> (c % 32)) & 1u, 1u);
  EXPECT_EQ((navigation.blocked_words[word] >> (c % 32)) & 1u, 0u);

  const auto [centre_x, centre_z] = terrain_centre(data);
  const float toward =
      std::atan2(centre_x - pose->position[0], centre_z - pose->position[2]) * 180.0f / std::numbers::pi_v<float>;
  EXPECT_NEAR(pose->yaw_degrees, toward, 0.01f);
}

// The visual fixtures' arena is playable: the search finds a start cell on
// it, a navigable one with terrain under it and a clear view behind.
TEST(PlaytestStart, TheVisualFixturesArenaHasAStartPose) {
  auto candidate = prepared_arena("assets/maps/visual-fixtures.runtime-arena.json");
  ASSERT_TRUE(candidate);
  const auto pose = gp::tooling::playtest::start_pose(candidate->prepared);
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->arena_id, "visual-fixtures");
}

// The camera volumes a ship hovering on `cell` stands in (3.75 m above its
// terrain, anywhere on its 16 m footprint), by id.
std::vector<std::string> volumes_over(const qorv_arena_data::PreparedArenaData& data,
                                      const gp::tooling::playtest::StartCell& cell) {
  std::vector<std::string> ids;
  const auto& at = cell.pose.position;
  for (const auto& volume : data.camera_volumes) {
    bool over = false;
    for (float dx = -8.0f; dx <= 8.0f && !over; dx += 2.0f) {
      for (float dz = -8.0f; dz <= 8.0f && !over; dz += 2.0f) {
        over = qorv_arena_data::collision_query::camera_volume_blend_weight(volume, at[0] + dx, at[1] + 3.75f,
                                                                            at[2] + dz) > 0.0f;
      }
    }
    if (over) ids.push_back(volume.id);
  }
  return ids;
}

// A camera volume holds the chase camera to its own framing; the search
// asked to keep out of them passes over every cell one of them reaches, on
// the real arenas' hangar volumes. rift-crucible's start cell lies in hangar
// A's, and no cell of that arena is left; aurora-bastion's and
// obsidian-reach's plateaus lie outside both.
TEST(PlaytestStart, TheSearchCanKeepOutOfTheArenasCameraVolumes) {
  const gp::tooling::playtest::StartSearch outside{.outside_camera_volumes = true};
  auto rift = prepared_arena(kDefaultArena);
  auto& rift_data = rift->prepared.data;
  const auto start = gp::tooling::playtest::start_cell(rift->prepared);
  ASSERT_TRUE(start);
  EXPECT_EQ(volumes_over(rift_data, *start), std::vector<std::string>{"hangar-a/hangar-chase"});
  EXPECT_FALSE(gp::tooling::playtest::start_cell(rift->prepared, outside));
  // Without its volumes the same search takes the start cell again.
  const auto volumes = std::move(rift_data.camera_volumes);
  rift_data.camera_volumes.clear();
  const auto unframed = gp::tooling::playtest::start_cell(rift->prepared, outside);
  rift_data.camera_volumes = volumes;
  ASSERT_TRUE(unframed);
  EXPECT_EQ(unframed->pose, start->pose);

  for (const char* arena : {"aurora-bastion", "obsidian-reach"}) {
    SCOPED_TRACE(arena);
    auto candidate = prepared_arena(std::string("assets/maps/") + arena + ".runtime-arena.json");
    const auto& data = candidate->prepared.data;
    ASSERT_EQ(data.camera_volumes.size(), 2u);
    const auto cell = gp::tooling::playtest::start_cell(candidate->prepared, outside);
    ASSERT_TRUE(cell);
    EXPECT_EQ(volumes_over(data, *cell), std::vector<std::string>{}) << "cell " << cell->column << "," << cell->row;
    EXPECT_GT(cell->pose.position[1], 0.0f) << "on the plateau, above the deck";
  }
}

// The tie rules, on the default arena's own cells. Its cells that qualify
// alone (as the only navigable one) lie level, so the test lifts the terrain
// under one of a pair apart and leaves the two navigable, the one that
// should win visited second.
TEST(PlaytestStart, TheHigherCellWinsThenTheOneNearerTheCentre) {
  auto candidate = prepared_arena(kDefaultArena);
  auto& data = candidate->prepared.data;
  auto& navigation = data.navigation;
  const std::vector<std::uint64_t> walkable = navigation.walkable_words;
  std::vector<std::vector<std::int32_t>> heights;
  for (const auto& product : data.terrain_products) heights.push_back(product.collision.heights_millimeters);

  struct Cell {
    std::uint32_t row, column;
    float distance;  // squared, to the domain centre
    float x() const { return (static_cast<float>(column) + 0.5f) * kTile; }
    float z() const { return (static_cast<float>(row) + 0.5f) * kTile; }
  };
  const auto only = [&](std::initializer_list<Cell> cells) {
    std::ranges::fill(navigation.walkable_words, 0u);
    for (const Cell& cell : cells) {
      const std::size_t word = std::size_t{cell.row} * navigation.words_per_row + cell.column / 32;
      navigation.walkable_words[word] |= walkable[word] & (std::uint64_t{1} << (cell.column % 32));
    }
    return gp::tooling::playtest::start_pose(candidate->prepared);
  };
  // The terrain of every product under the cell's tile, `lift` millimetres
  // higher.
  const auto lift = [&](const Cell& cell, std::int32_t lift) {
    for (std::size_t at = 0; at < data.terrain_products.size(); ++at) {
      auto& terrain = data.terrain_products[at].collision;
      terrain.heights_millimeters = heights[at];
      const auto& domain = terrain.domain;
      const auto metres = [&](std::int64_t origin, std::uint32_t sample) {
        return static_cast<float>(origin + sample * domain.sample_spacing_millimeters) / 1000.0f;
      };
      for (std::uint32_t i = 0; i < domain.sample_count_z; ++i) {
        for (std::uint32_t j = 0; j < domain.sample_count_x; ++j) {
          if (std::abs(metres(domain.origin_x_millimeters, j) - cell.x()) <= kTile / 2.0f &&
              std::abs(metres(domain.origin_z_millimeters, i) - cell.z()) <= kTile / 2.0f) {
            terrain.heights_millimeters[std::size_t{i} * domain.sample_count_x + j] += lift;
          }
        }
      }
    }
  };

  const auto [centre_x, centre_z] = terrain_centre(data);
  std::vector<Cell> cells;
  for (std::uint32_t row = 0; row < navigation.height; ++row) {
    for (std::uint32_t column = 0; column < navigation.width; ++column) {
      Cell cell{row, column, 0.0f};
      if ((row == 10 && column == 17) || !only({cell})) continue;
      cell.distance = (centre_x - cell.x()) * (centre_x - cell.x()) + (centre_z - cell.z()) * (centre_z - cell.z());
      cells.push_back(cell);
    }
  }
  ASSERT_GE(cells.size(), 3u);

  // Two cells apart, sharing no terrain sample.
  const auto apart = [](const Cell& a, const Cell& b) {
    return std::max(a.row, b.row) - std::min(a.row, b.row) > 1 ||
           std::max(a.column, b.column) - std::min(a.column, b.column) > 1;
  };
  const struct Case {
    const char* name;
    bool later_nearer;  // the pair: the later cell nearer the centre, or farther
    bool lift_later;    // which cell's terrain rises
    std::int32_t lift;  // millimetres
  } cases[] = {
      {"a cell 0.1 m higher wins though farther from the centre", false, true, 100},
      {"a cell 0.04 m lower is level: the nearer one wins", true, false, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::pair<Cell, Cell>> pair;
    for (std::size_t a = 0; a < cells.size() && !pair; ++a) {
      for (std::size_t b = a + 1; b < cells.size() && !pair; ++b) {
        if (apart(cells[a], cells[b]) && (cells[b].distance < cells[a].distance) == c.later_nearer) {
          pair.emplace(cells[a], cells[b]);
        }
      }
    }
    ASSERT_TRUE(pair);
    const auto& [early, late] = *pair;
    lift(c.lift_later ? late : early, c.lift);
    const auto pose = only({early, late});
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->position[0], late.x());
    EXPECT_EQ(pose->position[2], late.z());
  }
}

// The acceptances the client holds are armed in their order: three before
// the start pose stages the match's start, three after it.
TEST(PlaytestStart, HeldAcceptancesAreArmedAroundTheStartPose) {
  Playtest p;
  p.app.local_launch_setup = local_launch();
  p.app.playtest_start_request = gp::PlaytestStartRequest{};
  p.scenarios->held = {PlaytestAcceptance::DeployableVisual,    PlaytestAcceptance::SustainedBeamVisual,
                       PlaytestAcceptance::DamageWarningVisual, PlaytestAcceptance::RocketVisual,
                       PlaytestAcceptance::WeaponLaunchOrigin,  PlaytestAcceptance::TerrainCloseVisual};
  ASSERT_TRUE(p.app.finish_initial_arena(p.host, prepared_arena(kDefaultArena)));
  const std::vector<std::pair<PlaytestAcceptance, bool>> expected = {
      {PlaytestAcceptance::SustainedBeamVisual, false}, {PlaytestAcceptance::RocketVisual, false},
      {PlaytestAcceptance::WeaponLaunchOrigin, false},  {PlaytestAcceptance::TerrainCloseVisual, true},
      {PlaytestAcceptance::DamageWarningVisual, true},  {PlaytestAcceptance::DeployableVisual, true},
  };
  EXPECT_EQ(p.scenarios->armed, expected);
  EXPECT_EQ(p.authority()->submissions.size(), 1u);
}

TEST(PlaytestStart, Refusals) {
  const auto empty_navigation = [] {
    auto candidate = prepared_arena(kDefaultArena);
    auto& navigation = candidate->prepared.data.navigation;
    std::ranges::fill(navigation.walkable_words, 0u);
    return candidate;
  };
  const struct Case {
    const char* name;
    std::function<std::unique_ptr<gp::GameArenaCandidate>()> arena;
    std::function<void(Playtest&)> arrange;
    std::uint32_t code;
    bool submitted;  // the first command reached the authority
  } cases[] = {
      {"invalid local launch", [] { return prepared_arena(kDefaultArena); },
       [](Playtest& p) { p.app.local_launch_setup = local_launch(13); }, 81, false},
      {"refused first command", [] { return prepared_arena(kDefaultArena); },
       [](Playtest& p) { p.journal.failing = "authority.submit"; }, 81, true},
      {"start request without an arena", [] { return nullptr; },
       [](Playtest& p) { p.app.playtest_start_request = gp::PlaytestStartRequest{}; }, 84, false},
      {"start request on an arena without terrain", [] { return prepared_arena(kQuietArena); },
       [](Playtest& p) { p.app.playtest_start_request = gp::PlaytestStartRequest{}; }, 84, false},
      {"start request on an empty navigation grid", empty_navigation,
       [](Playtest& p) { p.app.playtest_start_request = gp::PlaytestStartRequest{}; }, 84, false},
      {"start request without a local match",
       [] { return prepared_arena(kDefaultArena); },
       [](Playtest& p) {
         p.app.local_launch_setup.reset();
         p.app.playtest_start_request = gp::PlaytestStartRequest{};
       },
       84, false},
      {"start request with a stopped authority", [] { return prepared_arena(kDefaultArena); },
       [](Playtest& p) {
         auto stopped = std::make_unique<RecordingAuthority>(p.journal);
         stopped->halted = true;
         p.app.authority = std::move(stopped);
         p.app.playtest_start_request = gp::PlaytestStartRequest{};
       },
       84, false},
      {"held acceptance without a local match", [] { return prepared_arena(kDefaultArena); },
       [](Playtest& p) {
         p.app.local_launch_setup.reset();
         p.scenarios->held = {PlaytestAcceptance::RocketVisual};
       },
       84, false},
      {"held acceptance that fails to arm", [] { return prepared_arena(kDefaultArena); },
       [](Playtest& p) {
         p.scenarios->held = {PlaytestAcceptance::RocketVisual, PlaytestAcceptance::DeployableVisual};
         p.scenarios->refused = PlaytestAcceptance::DeployableVisual;
       },
       84, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playtest p;
    p.app.local_launch_setup = local_launch();
    c.arrange(p);
    const auto result = p.app.finish_initial_arena(p.host, c.arena());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.code);
    EXPECT_NE(p.front().screen, gp::screen::kLiveMatch);
    EXPECT_EQ(p.authority() != nullptr && !p.authority()->submissions.empty(), c.submitted);
    EXPECT_TRUE(p.host.lines_of("game-tooling").empty());
    ASSERT_TRUE(p.app.startup_refusal);
    EXPECT_EQ(p.app.startup_refusal->what, "playtest");
  }
}

// An authority that cannot start is logged under the tooling's category,
// with the network's error, and ends the start-up with 81.
TEST(PlaytestStart, AnAuthorityThatCannotStartIsLogged) {
  Playtest p;
  p.app.local_launch_setup = local_launch();
  p.journal.failing = "authority.prepare";
  const auto result = p.app.finish_initial_arena(p.host, prepared_arena(kDefaultArena));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), 81u);
  EXPECT_FALSE(p.app.authority);
  EXPECT_EQ(p.host.lines_of("game-tooling"),
            std::vector<std::string>{"[playtest] local authority start failed: Authority"});
  for (const auto& line : p.host.logs) {
    if (line.category == "game-tooling") {
      EXPECT_EQ(line.level, qorv_host_api::kLogError);
    }
  }
  EXPECT_NE(p.front().screen, gp::screen::kLiveMatch);
}

// The launch plan the desktop host writes for `--mode playtest --map
// rift-crucible.runtime-arena.json --camera orbit` (playtest mode, the orbit
// camera, the local match of lines 14 and 17 to 19) carries a local launch:
// the start-up runs the playtest in the in-client authority on that arena.
TEST(PlaytestStart, TheHostsPlaytestPlanStartsTheLocalMatch) {
  qorv_testing::ScopedEnvironment env;
  for (const char* name :
       {"QORV_PROGRESSIVE_LOD_SCENE", "QORV_RENDER_LOD", "QORV_RENDER_RESOURCE_TRACE", "QORV_NETWORK_RAMMING_SCENARIO",
        "QORV_NETWORK_BEAM_SCENARIO", "QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY",
        "QORV_HEADLESS_SCRIPTED_PILOT_START_ID", "QORV_EXPLOSION_VISUAL_FIXTURE", "TESSIVAR_CANDIDATE"}) {
    env.unset(name);
  }
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  app.client_core_initialized = false;
  host.plan = qorv_game_product_testing::launch_plan(
      6, {{2, "2"}, {3, "2"}, {14, "Pilot"}, {17, "rift-crucible.runtime-arena.json"}, {18, "6"}, {19, "Local War"}});
  ASSERT_TRUE(app.initialize(host));
  ASSERT_TRUE(app.tooling);
  EXPECT_EQ(app.tooling->mode, gp::ToolingMode::Playtest);
  ASSERT_TRUE(app.local_launch_setup);

  ASSERT_TRUE(app.finish_initial_arena(host, prepared_arena(kDefaultArena)));
  ASSERT_TRUE(app.authority);
  EXPECT_EQ(app.network_mode, qorv_client_network::mode::kLocalMatch);
  const auto* authority = dynamic_cast<RecordingAuthority*>(app.authority.get());
  ASSERT_TRUE(authority);
  EXPECT_EQ(authority->setups.front().arena_locator, "rift-crucible.runtime-arena.json");
  EXPECT_EQ(authority->submissions.size(), 1u);
  EXPECT_EQ(app.parts.frontend->state.screen, gp::screen::kLiveMatch);
}

}  // namespace

}  // namespace playtest_start_test
