// The scenario switchboard over recording neighbours: the frontend
// scenarios' ready, the local-gameplay control timeline, the lobby phase
// lines, the shapers' answers outside play and the authority's pacing.
#include "qorv_game_product/scenarios/scenario_switchboard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"
#include "support/seated_lobby.h"

namespace {

namespace gp = qorv_game_product;
namespace qp = qorv_protocol;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_simulation::ControlAxis;

constexpr std::uint8_t kLocal = 3;

gp::game_launch::FrontendScenario scenario(std::uint8_t kind, std::uint8_t choice = 0) {
  gp::game_launch::FrontendScenario s;
  s.value = kind;
  s.choice = choice;
  return s;
}

// An application whose launch named `kind` (with `choice`), the
// switchboard as its scenario drivers, the relay's lobby in `phase`.
struct Switchboard : ::testing::Test {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::ScenarioSwitchboard* board = nullptr;

  void launch(std::uint8_t kind, std::uint8_t choice = 0) {
    auto owned = std::make_unique<gp::ScenarioSwitchboard>();
    board = owned.get();
    app.parts.scenarios = std::move(owned);
    app.remembered_scenario = scenario(kind, choice);
  }
  void phase(std::optional<qp::LobbyPhase> phase) {
    if (phase) {
      recorded.parts.relay->lobby = qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Human, *phase);
    } else {
      recorded.parts.relay->lobby.reset();
    }
  }
  // The presented world with the local ship as `ship` gives it (in play,
  // materialised and whole unless changed).
  void local_ship(const std::function<void(qorv_client::presentation::world_interpolation::InterpolatedShipFrame&)>&
                      change = {}) {
    qorv_client::presentation::world_interpolation::InterpolatedShipFrame ship;
    ship.player_slot = kLocal;
    ship.present = 1;
    ship.hull = 100.0f;
    if (change) change(ship);
    recorded.parts.relay->world.emplace();
    recorded.parts.relay->world->push(ship);
  }
  // In play with the local id known and the local ship flying.
  void flying() {
    phase(qp::LobbyPhase::Playing);
    recorded.parts.relay->assigned = kLocal;
    local_ship();
  }
  // A command as the pilot composed it: full forward.
  static gp::LiveCommand composed() {
    gp::LiveCommand command;
    command.control.flight.forward = ControlAxis::Positive;
    command.control.weapon.primary_fire = true;
    gp::refresh_pilot(command);
    return command;
  }
  gp::LiveCommand frame(float delta) {
    gp::LiveCommand command = composed();
    const auto shaped = board->prepare_acceptance_command(app, host, command, delta);
    EXPECT_TRUE(shaped.has_value());
    return command;
  }
  std::vector<std::string> lines() const { return host.lines_of("visual-scenario"); }
};

TEST_F(Switchboard, TheReadyWaitsForTheLocalIdAndIsSentOnce) {
  launch(13);  // local-deployment-v1
  phase(qp::LobbyPhase::Lobby);
  // No local id yet: no ready, and the timeline does not run.
  EXPECT_FALSE(frame(0.1f).lobby_ready.has_value());
  EXPECT_EQ(board->progress.control_clock, 0.0f);
  EXPECT_TRUE(lines().empty());

  recorded.parts.relay->assigned = kLocal;
  const gp::LiveCommand ready = frame(0.1f);
  EXPECT_EQ(ready.lobby_ready, std::optional<bool>(true));
  // The pilot's own controls go out with it.
  EXPECT_EQ(ready.control.flight.forward, ControlAxis::Positive);
  EXPECT_EQ(lines(), std::vector<std::string>{"[visual-scenario] scenario=local-deployment-v1 event=ready-submitted"});
  EXPECT_FALSE(frame(0.1f).lobby_ready.has_value());
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Switchboard, AFailedReadyLineFailsTheFrame) {
  launch(20);
  phase(qp::LobbyPhase::Lobby);
  recorded.parts.relay->assigned = kLocal;
  host.rejected_log_category = "visual-scenario";
  gp::LiveCommand command;
  EXPECT_EQ(board->prepare_acceptance_command(app, host, command, 0.1f), std::unexpected(84u));
}

TEST_F(Switchboard, ScreenCapturesAndNoScenarioLeaveTheCommandAlone) {
  for (const std::optional<std::uint8_t> kind : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(10)}) {
    launch(kind.value_or(0));
    if (!kind) app.remembered_scenario.reset();
    phase(qp::LobbyPhase::Lobby);
    recorded.parts.relay->assigned = kLocal;
    const gp::LiveCommand command = frame(0.1f);
    EXPECT_FALSE(command.lobby_ready.has_value());
    EXPECT_EQ(command.control.flight.forward, ControlAxis::Positive);
  }
  EXPECT_TRUE(lines().empty());
}

// The frame at which each control line appears, frames of 1/16 s (exact
// in binary, so the marks fall on whole frames).
std::vector<std::pair<int, std::string>> control_lines(Switchboard& t, int frames) {
  std::vector<std::pair<int, std::string>> seen;
  for (int i = 1; i <= frames; ++i) {
    const std::size_t before = t.lines().size();
    (void)t.frame(0.0625f);
    if (t.lines().size() != before) seen.emplace_back(i, t.lines().back());
  }
  return seen;
}

TEST_F(Switchboard, ThePlayerViewTimelineMovesThroughItsStagesAtItsMarks) {
  launch(16, 0);  // local-gameplay-player-v1
  flying();
  // A stage shows on the first frame whose clock reaches its mark: 0.75 s
  // is frame 12, 8 s frame 128.
  const std::string prefix = "[visual-scenario] scenario=local-gameplay-player-v1 control=";
  const std::vector<std::pair<int, std::string>> expected = {
      {1, prefix + "idle"},           {12, prefix + "forward"},       {36, prefix + "boost"},
      {60, prefix + "forward-returned"}, {84, prefix + "idle-returned"}, {96, prefix + "strafe-yaw-lift"},
      {128, prefix + "complete"}};
  EXPECT_EQ(control_lines(*this, 200), expected);
}

TEST_F(Switchboard, TheTargetViewHasItsOwnMarks) {
  launch(16, 2);  // local-gameplay-target-v1
  flying();
  std::vector<int> frames;
  for (const auto& [frame, line] : control_lines(*this, 300)) frames.push_back(frame);
  EXPECT_EQ(frames, (std::vector<int>{1, 24, 80, 144, 168, 180, 212}));
}

TEST_F(Switchboard, EachStageGivesItsInputsAndNothingElse) {
  launch(16, 0);
  flying();
  struct Expected {
    float clock;
    ControlAxis forward;
    bool boost;
    bool lift;
  };
  // Clock values inside each stage; the pilot's full forward and fire are
  // replaced by the stage's inputs.
  const Expected table[] = {{0.5f, ControlAxis::Neutral, false, false},  {1.0f, ControlAxis::Positive, false, false},
                            {3.0f, ControlAxis::Positive, true, false},   {4.0f, ControlAxis::Positive, false, false},
                            {5.5f, ControlAxis::Neutral, false, false},   {7.0f, ControlAxis::Neutral, false, true},
                            {9.0f, ControlAxis::Neutral, false, false}};
  for (const Expected& row : table) {
    board->progress.control_clock = row.clock - 0.05f;
    const gp::LiveCommand command = frame(0.05f);
    EXPECT_EQ(command.control.flight.forward, row.forward) << row.clock;
    EXPECT_EQ(command.control.flight.boost, row.boost) << row.clock;
    EXPECT_EQ(command.control.flight.vertical_thrust, row.lift) << row.clock;
    EXPECT_EQ(command.control.flight.strafe, row.lift ? ControlAxis::Positive : ControlAxis::Neutral);
    EXPECT_FALSE(command.control.weapon.primary_fire);
    EXPECT_EQ(command.pilot.axes[gp::kAxisForward], row.forward == ControlAxis::Positive ? 1.0f : 0.0f);
  }
}

TEST_F(Switchboard, TheClockStepsAtMostATenthOfASecondAFrame) {
  launch(16, 0);
  flying();
  (void)frame(0.5f);
  EXPECT_FLOAT_EQ(board->progress.control_clock, 0.1f);
  (void)frame(-1.0f);
  (void)frame(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(board->progress.control_clock, 0.1f);
  // A clock gone bad starts from nothing.
  board->progress.control_clock = std::numeric_limits<float>::infinity();
  (void)frame(0.05f);
  EXPECT_FLOAT_EQ(board->progress.control_clock, 0.05f);
}

TEST_F(Switchboard, AnotherKindInPlayAdvancesTheClockButKeepsTheCommand) {
  launch(13);  // local-deployment-v1
  phase(qp::LobbyPhase::Playing);
  recorded.parts.relay->assigned = kLocal;
  const gp::LiveCommand command = frame(0.05f);
  EXPECT_EQ(command.control.flight.forward, ControlAxis::Positive);
  EXPECT_TRUE(command.control.weapon.primary_fire);
  EXPECT_FLOAT_EQ(board->progress.control_clock, 0.05f);
  EXPECT_TRUE(lines().empty());
}

TEST_F(Switchboard, LeavingPlayResetsTheTimeline) {
  launch(16, 0);
  flying();
  for (int i = 0; i < 20; ++i) (void)frame(0.05f);
  phase(qp::LobbyPhase::Gameover);
  (void)frame(0.05f);
  EXPECT_EQ(board->progress.control_clock, 0.0f);
  EXPECT_EQ(board->progress.last_control_stage, 255);
  phase(qp::LobbyPhase::Playing);
  (void)frame(0.05f);
  EXPECT_EQ(lines().back(), "[visual-scenario] scenario=local-gameplay-player-v1 control=idle");
}

// The lobby reads "playing" from the round's countdown on, while the ship is
// parked and then materialising: the timeline flies nothing until the
// presented ship flies, holding it still meanwhile, and a ship that stops
// flying (destroyed) starts it again from its first stage.
TEST_F(Switchboard, TheTimelineRunsOnlyWhileTheLocalShipFlies) {
  launch(16, 0);
  phase(qp::LobbyPhase::Playing);
  recorded.parts.relay->assigned = kLocal;
  using Ship = qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
  const struct {
    const char* what;
    std::function<void(Ship&)> change;
  } grounded[] = {
      {"parked for the countdown", [](Ship& s) { s.present = 0; }},
      {"waiting for a clear launch bay", [](Ship& s) { s.queued = 1; }},
      {"materialising", [](Ship& s) { s.materialization_frames = 1, s.materialization_clock = 299; }},
      {"destroyed", [](Ship& s) { s.hull = 0.0f; }},
      {"another player's ship only", [](Ship& s) { s.player_slot = kLocal + 1; }},
  };
  const auto holds_still = [&](const char* what) {
    for (int i = 0; i < 40; ++i) {
      const gp::LiveCommand command = frame(0.0625f);
      ASSERT_EQ(command.control.flight.forward, ControlAxis::Neutral) << what;
      ASSERT_FALSE(command.control.weapon.primary_fire) << what;
    }
    EXPECT_EQ(board->progress.control_clock, 0.0f) << what;
    EXPECT_TRUE(lines().empty()) << what;
  };
  holds_still("no presented world");
  for (const auto& row : grounded) {
    local_ship(row.change);
    holds_still(row.what);
  }
  // Done materialising: the timeline starts, its stages at their marks from
  // the first flying frame.
  local_ship([](Ship& s) { s.materialization_frames = 1, s.materialization_clock = 300; });
  const std::string prefix = "[visual-scenario] scenario=local-gameplay-player-v1 control=";
  EXPECT_EQ(control_lines(*this, 40), (std::vector<std::pair<int, std::string>>{{1, prefix + "idle"},
                                                                                 {12, prefix + "forward"},
                                                                                 {36, prefix + "boost"}}));
  // Destroyed in the boost: held still, then from idle again once it flies.
  local_ship([](Ship& s) { s.hull = 0.0f; });
  EXPECT_EQ(frame(0.0625f).control.flight.forward, ControlAxis::Neutral);
  EXPECT_EQ(board->progress.control_clock, 0.0f);
  local_ship();
  EXPECT_EQ(control_lines(*this, 12), (std::vector<std::pair<int, std::string>>{{1, prefix + "idle"},
                                                                                 {12, prefix + "forward"}}));
}

TEST_F(Switchboard, PhaseLinesFollowEveryChangeIncludingReturns) {
  launch(12);  // local-lobby-v1
  const auto report = [&] { ASSERT_TRUE(board->report_acceptance_phase(app, host).has_value()); };
  report();  // no lobby view yet: nothing
  for (const qp::LobbyPhase p : {qp::LobbyPhase::Lobby, qp::LobbyPhase::Lobby, qp::LobbyPhase::Deploying,
                                 qp::LobbyPhase::Playing, qp::LobbyPhase::Gameover, qp::LobbyPhase::Lobby}) {
    phase(p);
    report();
  }
  const std::string prefix = "[visual-scenario] scenario=local-lobby-v1 phase=";
  EXPECT_EQ(lines(), (std::vector<std::string>{prefix + "lobby", prefix + "deploying", prefix + "playing",
                                               prefix + "game-over", prefix + "lobby"}));
}

TEST_F(Switchboard, ShapersHoldTheShipStillOutsidePlayAndFailWithoutTheAuthority) {
  launch(24);
  struct Shaper {
    gp::ShaperAnswer (*shape)(gp::GameApplication&, gp::LiveCommand&, std::uint8_t, bool);
    std::uint8_t kind;
  };
  const Shaper shapers[] = {{gp::prepare_wall_impact_command, 22},
                            {gp::prepare_terrain_metal_seam_command, 23},
                            {gp::prepare_hover_glide_command, 24},
                            {gp::prepare_ship_surface_attitude_command, 25}};
  for (const Shaper& shaper : shapers) {
    gp::LiveCommand other = composed();
    EXPECT_EQ(shaper.shape(app, other, 16, true), gp::ShaperAnswer::NotMine);
    EXPECT_EQ(other.control, composed().control);
    EXPECT_EQ(other.pilot, composed().pilot);
    // "deploying" (or any phase but playing): neutral, handled.
    gp::LiveCommand held = composed();
    EXPECT_EQ(shaper.shape(app, held, shaper.kind, false), gp::ShaperAnswer::Handled);
    EXPECT_EQ(held.control.flight.forward, ControlAxis::Neutral);
    EXPECT_FALSE(held.control.weapon.primary_fire);
    EXPECT_EQ(held.pilot, gp::PilotControls{});
    // In play without a same-process authority: failed.
    gp::LiveCommand playing = composed();
    EXPECT_EQ(shaper.shape(app, playing, shaper.kind, true), gp::ShaperAnswer::Failed);
  }
}

TEST_F(Switchboard, AShaperFailureEndsTheFrameWith84) {
  launch(23);
  phase(qp::LobbyPhase::Playing);
  recorded.parts.relay->assigned = kLocal;
  gp::LiveCommand command = composed();
  EXPECT_EQ(board->prepare_acceptance_command(app, host, command, 0.05f), std::unexpected(84u));
}

// The launch-origin cases count their trigger holds in frames, so the
// authority runs one tick a frame from the first staging on; before it (the
// lobby, the ship materialising) and without the scenario it may catch up.
TEST_F(Switchboard, OnlyAStagedLaunchOriginCasePacesTheAuthorityByFrames) {
  launch(0);
  EXPECT_FALSE(board->paces_authority_by_frames());
  app.launch_switches.scenarios.weapon_launch_origin = gp::WeaponLaunchOriginSwitch{};
  auto* slot = board->weapon_launch_origin_slot(app);
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(board->paces_authority_by_frames());
  slot->staged = true;
  EXPECT_TRUE(board->paces_authority_by_frames());
  board->reset();
  EXPECT_FALSE(board->paces_authority_by_frames());
}

TEST(ScenarioShaping, TheRampCourseDrivesOnItsOddPhases) {
  for (std::uint8_t phase = 0; phase < 13; ++phase) {
    EXPECT_EQ(gp::ramp_phase_drives(phase), phase == 1 || phase == 3 || phase == 5 || phase == 7 || phase == 9)
        << int(phase);
  }
}

TEST(ScenarioShaping, TheHoverGlideLetsGoAtItsThreeHundredthTick) {
  EXPECT_TRUE(gp::hover_glide_forward(true, 0));
  EXPECT_TRUE(gp::hover_glide_forward(true, 299));
  EXPECT_FALSE(gp::hover_glide_forward(true, 300));
  EXPECT_FALSE(gp::hover_glide_forward(false, 10));
}

}  // namespace
