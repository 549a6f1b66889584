// The terrain close-up acceptance: the cell it prepares on real arenas
// (outside their camera volumes), the settle count and the camera's verdict
// over samples built here, and the command step's ready and refusals through
// the switchboard.
#include "qorv_game_product/scenarios/terrain_close.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/tooling/playtest_start.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"
#include "support/runtime_arenas.h"
#include "support/seated_lobby.h"

namespace terrain_close_test {
namespace {

namespace gp = qorv_game_product;
namespace tc = qorv_game_product::terrain_close;
namespace qp = qorv_protocol;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::kDefaultArena;
using qorv_game_product_testing::prepared_arena;
using qorv_game_product_testing::RecordedApplication;

constexpr const char* kObsidianReach = "assets/maps/obsidian-reach.runtime-arena.json";

// The cell is the one the playtest's start-pose search takes outside every
// camera volume (on obsidian-reach its plateau cell, the playtest's start
// too), turned toward the centre of the terrain it stands on, with no
// authored support.
TEST(TerrainClosePreparation, TakesTheSearchsCellOutsideTheCameraVolumesFacingTheTerrainCentre) {
  const auto candidate = prepared_arena(kObsidianReach);
  ASSERT_TRUE(candidate);
  tc::TerrainCloseVisualAcceptance scenario;
  EXPECT_FALSE(scenario.prepared());
  ASSERT_TRUE(tc::prepare_terrain_close(scenario, candidate->prepared));

  const auto cell = gp::tooling::playtest::start_cell(candidate->prepared, {.outside_camera_volumes = true});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->pose, gp::tooling::playtest::start_pose(candidate->prepared));
  EXPECT_TRUE(scenario.prepared());
  EXPECT_EQ(*scenario.authored_support, std::nullopt);
  EXPECT_EQ(scenario.cell_x, 23u);
  EXPECT_EQ(scenario.cell_z, 17u);
  EXPECT_EQ(scenario.x, 23.5f * 24.0f);
  EXPECT_EQ(scenario.z, 17.5f * 24.0f);
  EXPECT_EQ(scenario.terrain_support, cell->pose.position[1]);
  EXPECT_EQ(scenario.arena, "obsidian-reach");
  // The way to the terrain's centre.
  const float toward = std::atan2(cell->domain_centre_x - scenario.x, cell->domain_centre_z - scenario.z) *
                       180.0f / 3.14159265f;
  EXPECT_NEAR(scenario.heading, toward, 0.001f);
  EXPECT_EQ(tc::armed_line(scenario),
            "[terrain-close] armed scenario=terrain-close-v1 arena=obsidian-reach cell=23,17 x=564 z=420 "
            "terrainSupport=1 heading=161.56505");
}

// No cell qualifies: none navigable, or (on rift-crucible, whose start cell
// lies in hangar A's chase volume) none outside the camera volumes.
TEST(TerrainClosePreparation, AnArenaWithoutAQualifyingCellLeavesItUnprepared) {
  auto candidate = prepared_arena(kDefaultArena);
  ASSERT_TRUE(candidate);
  tc::TerrainCloseVisualAcceptance scenario;
  EXPECT_FALSE(tc::prepare_terrain_close(scenario, candidate->prepared));
  EXPECT_FALSE(scenario.prepared());
  EXPECT_FALSE(scenario.arena);
  EXPECT_TRUE(gp::tooling::playtest::start_cell(candidate->prepared)) << "the playtest still starts there";

  auto open = prepared_arena(kObsidianReach);
  ASSERT_TRUE(open);
  std::ranges::fill(open->prepared.data.navigation.walkable_words, 0u);
  EXPECT_FALSE(tc::prepare_terrain_close(scenario, open->prepared));
  EXPECT_FALSE(scenario.prepared());
}

TEST(TerrainClosePreparation, TheHeadingTowardAPoint) {
  EXPECT_FLOAT_EQ(tc::heading_toward(0.0f, 0.0f, 0.0f, 10.0f), 0.0f);
  EXPECT_FLOAT_EQ(tc::heading_toward(0.0f, 0.0f, 10.0f, 0.0f), 90.0f);
  EXPECT_FLOAT_EQ(tc::heading_toward(0.0f, 0.0f, 0.0f, -10.0f), 180.0f);
  EXPECT_FLOAT_EQ(tc::heading_toward(5.0f, 5.0f, -5.0f, 5.0f), -90.0f);
  EXPECT_EQ(tc::heading_toward(NAN, 0.0f, 1.0f, 1.0f), 0.0f);
}

// An armed scenario on a prepared cell, fed one frame at a time.
struct Settle : ::testing::Test {
  Journal journal;
  FakeProductHost host{journal};
  tc::TerrainCloseVisualAcceptance scenario;

  void SetUp() override {
    scenario.authored_support = std::optional<float>();
    scenario.cell_x = 17;
    scenario.cell_z = 10;
    scenario.x = 420.0f;
    scenario.z = 252.0f;
    scenario.terrain_support = 1.0f;
    scenario.heading = 49.5f;
    scenario.arena = "rift-crucible";
    scenario.relocation = {true, 3};
    scenario.armed = true;
  }
  static tc::SettleSample settled(float height = 10.0f, float planar = 30.0f, std::uint8_t mode = 0) {
    return {gp::Vec3{420.0f, 4.75f, 252.0f}, gp::Vec3{420.0f, 4.75f + height, 252.0f - planar}, mode};
  }
  std::vector<std::string> lines() const { return host.lines_of("terrain-close"); }
};

// Only frames with both the ship and the camera count; the verdict comes on
// the 24th of them.
TEST_F(Settle, TheVerdictComesOnTheTwentyFourthFrameWithShipAndCamera) {
  const tc::SettleSample no_ship{std::nullopt, gp::Vec3{0.0f, 20.0f, 0.0f}, 0};
  const tc::SettleSample no_camera{gp::Vec3{0.0f, 5.0f, 0.0f}, std::nullopt, 0};
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(tc::observe_settle(scenario, host, settled()));
  for (const auto& gap : {no_ship, no_camera, tc::SettleSample{}}) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tc::observe_settle(scenario, host, gap));
  }
  EXPECT_EQ(scenario.settle_frames, 10u);
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(tc::observe_settle(scenario, host, settled()));
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(scenario.done);
  ASSERT_TRUE(tc::observe_settle(scenario, host, settled(8.0f, 20.0f)));
  EXPECT_TRUE(scenario.done);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[terrain-close] ready scenario=terrain-close-v1 arena=rift-crucible cell=17,10 x=420 z=252 "
                         "terrainSupport=1 authoredSupport=none supportKind=terrain heading=49.5 camera=chase "
                         "cameraHeight=8 cameraPlanar=20 settleTicks=24"}));
  // Done: later frames write nothing.
  ASSERT_TRUE(tc::observe_settle(scenario, host, settled(1.0f, 1.0f)));
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Settle, AnAuthoredSupportPrintsItsHeight) {
  scenario.authored_support = std::optional<float>(2.5f);
  for (std::uint32_t i = 0; i < tc::kSettleFrames; ++i) ASSERT_TRUE(tc::observe_settle(scenario, host, settled()));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find(" authoredSupport=2.5 supportKind=terrain "), std::string::npos) << lines()[0];
}

// A camera that is not the chase view, too low or too near fails at the
// 24th frame with the failed line at level 3.
TEST_F(Settle, ACameraNotSettledFails) {
  struct Case {
    std::string_view why;
    tc::SettleSample sample;
    std::string line;
  };
  const Case cases[] = {
      {"low", settled(7.5f, 30.0f), "[terrain-close] failed reason=camera-not-settled height=7.5 planar=30"},
      {"near", settled(8.0f, 14.0f), "[terrain-close] failed reason=camera-not-settled height=8 planar=14"},
      {"tactical", settled(10.0f, 30.0f, 3), "[terrain-close] failed reason=camera-not-settled height=10 planar=30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    scenario.settle_frames = 0;
    host.logs.clear();
    for (std::uint32_t i = 1; i < tc::kSettleFrames; ++i) ASSERT_TRUE(tc::observe_settle(scenario, host, c.sample));
    EXPECT_EQ(tc::observe_settle(scenario, host, c.sample).error(), 84u);
    ASSERT_EQ(host.logs.size(), 1u);
    EXPECT_EQ(host.logs[0].level, qorv_host_api::kLogError);
    EXPECT_EQ(host.logs[0].message, c.line);
  }
}

TEST_F(Settle, NothingCountsBeforeArmingAndAnArmedScenarioNeedsItsRelocation) {
  scenario.armed = false;
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(tc::observe_settle(scenario, host, settled()));
  EXPECT_EQ(scenario.settle_frames, 0u);
  scenario.armed = true;
  scenario.relocation.done = false;
  EXPECT_EQ(tc::observe_settle(scenario, host, settled()).error(), 84u);
  scenario.relocation.done = true;
  scenario.authored_support.reset();
  EXPECT_EQ(tc::observe_settle(scenario, host, settled()).error(), 84u);
  EXPECT_TRUE(host.logs.empty());
}

// The command step through the switchboard: the slot exists unprepared with
// the switch only, the command is neutral, the ready goes once in the lobby,
// and in play an unprepared scenario, a local player outside the lobby or
// a missing authority fail.
struct Command : ::testing::Test {
  static constexpr std::uint8_t kLocal = 3;
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::ScenarioSwitchboard board;

  void SetUp() override {
    app.launch_switches.scenarios.terrain_close = true;
    recorded.parts.relay->assigned = kLocal;
  }
  void phase(qp::LobbyPhase phase) {
    recorded.parts.relay->lobby = qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Human, phase);
  }
  std::expected<void, std::uint32_t> frame(gp::LiveCommand& command) {
    command.control.flight.forward = qorv_simulation::ControlAxis::Positive;
    command.control.weapon.primary_fire = true;
    return board.prepare_acceptance_command(app, host, command, 0.016f);
  }
};

TEST_F(Command, TheReadyGoesOnceAndTheShipHoldsStill) {
  gp::LiveCommand first;
  ASSERT_TRUE(frame(first));  // no lobby yet
  ASSERT_TRUE(board.terrain_close);
  EXPECT_FALSE(board.terrain_close->prepared());
  EXPECT_EQ(first.control.flight.forward, qorv_simulation::ControlAxis::Neutral);
  EXPECT_FALSE(first.control.weapon.primary_fire);
  EXPECT_FALSE(first.lobby_ready);

  phase(qp::LobbyPhase::Lobby);
  gp::LiveCommand ready;
  ASSERT_TRUE(frame(ready));
  EXPECT_EQ(ready.lobby_ready, true);
  gp::LiveCommand again;
  ASSERT_TRUE(frame(again));
  EXPECT_FALSE(again.lobby_ready);
  EXPECT_TRUE(board.progress.ready_submitted);
}

TEST_F(Command, PlayWithoutWhatTheRelocationNeedsFails) {
  struct Case {
    std::string_view why;
    std::uint32_t local;
    bool prepared;
  };
  const Case cases[] = {
      {"unprepared", kLocal, false},
      {"local player not in the lobby", 30, true},
      {"no authority", kLocal, true},
  };
  phase(qp::LobbyPhase::Playing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    board.terrain_close.reset();
    recorded.parts.relay->assigned = c.local;
    if (c.prepared) {
      board.terrain_close.emplace();
      board.terrain_close->authored_support = std::optional<float>();
    }
    gp::LiveCommand command;
    EXPECT_EQ(frame(command).error(), 84u);
    EXPECT_FALSE(board.terrain_close->armed);
  }
  EXPECT_TRUE(host.lines_of("terrain-close").empty());
}

TEST(TerrainCloseSlot, OnlyWithTheSwitch) {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::ScenarioSwitchboard board;
  EXPECT_FALSE(board.holds_playtest_acceptance(*recorded.app, gp::PlaytestAcceptance::TerrainCloseVisual));
  ASSERT_TRUE(board.run(gp::ScenarioHook::TerrainCloseVisual, *recorded.app, host));
  EXPECT_FALSE(board.terrain_close);
  recorded.app->launch_switches.scenarios.terrain_close = true;
  EXPECT_TRUE(board.holds_playtest_acceptance(*recorded.app, gp::PlaytestAcceptance::TerrainCloseVisual));
  ASSERT_TRUE(board.run(gp::ScenarioHook::TerrainCloseVisual, *recorded.app, host));
  ASSERT_TRUE(board.terrain_close);
  EXPECT_FALSE(board.terrain_close->prepared());
  // Preparing needs the same-process authority the recording has not.
  EXPECT_FALSE(board.arm_playtest_acceptance(gp::PlaytestAcceptance::TerrainCloseVisual, *recorded.app, host));
  EXPECT_FALSE(board.terrain_close->prepared());
}

}  // namespace
}  // namespace terrain_close_test
