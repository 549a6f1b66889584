// The round lifecycle scenarios over recording neighbours and the
// switchboard: the round reset's team switch by state, team and lobby, the
// teammate-label ready and label line, and the post-round check's wait,
// terminal result and missing authority.
#include "qorv_game_product/scenarios/round_lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"
#include "support/strategic_states.h"

namespace {

namespace gp = qorv_game_product;
namespace qp = qorv_protocol;
namespace rl = qorv_game_product::round_lifecycle;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;

constexpr std::uint8_t kCrownPilot = 1;  // seats 0-3 are team A (CROWN)
constexpr std::uint8_t kRootsPilot = 5;  // seats 4-7 are team B (ROOTS)

// Eight seats; `player`'s is flown by `controller` with `ready`, the others
// by bots. `swapped`: the round reset's sides.
qp::LobbyState lobby(std::uint8_t player, qp::LobbyController controller, bool ready, qp::LobbyPhase phase,
                     bool swapped) {
  // Slots are pushed in id order from 0 to 7, so a slot's index equals its player id. A `player`
  // outside that range would leave eight bots and no pilot.
  std::vector<qp::LobbySlot> slots;
  for (std::uint8_t id = 0; id < 8; ++id) {
    // Only the pilot's slot can be ready: for `player` 1 and `ready` true, slot 1 is ready and the
    // seven bots are not. The team follows the id alone and stays the same when `swapped` is set.
    slots.push_back({qorv_simulation::ShipFrameId::RorarizivoV2, id == player ? controller : qp::LobbyController::Bot,
                     id == player && ready, id < 4 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                     *qp::LobbyDisplayName::try_new("pilot " + std::to_string(id))});
  }
  // The factory results are dereferenced straight away, so the arguments must be values the
  // factories accept.
  return *qp::LobbyState::try_new(slots, 5000, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  qp::IntermissionState::Waiting, phase, std::nullopt,
                                  swapped ? qp::SideAssignment::Swapped : qp::SideAssignment::Normal);
}

// `finished` is derived from `cause`, so passing None builds a state still in play. The winner is
// set independently, and the caller has to pass one that fits the cause.
qp::StrategicState finished_state(std::uint64_t tick, qp::ReplicatedTeam winner, qp::StrategicFinishCause cause) {
  qp::StrategicStateParts parts = qorv_game_product_testing::strategic_parts(tick);
  parts.finished = cause != qp::StrategicFinishCause::None;
  parts.winner = winner;
  parts.finish_cause = cause;
  return *qp::StrategicState::try_new(parts);
}

// Member order matters: the journal is built first because the host and the recorded application
// both take it, and `app` is bound to an object inside `recorded`.
struct RoundLifecycle : ::testing::Test {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  // Non-owning view of the switchboard held by `app.parts.scenarios`. It stays valid as long as a
  // test does not replace that part.
  gp::ScenarioSwitchboard* board = nullptr;

  RoundLifecycle() {
    auto owned = std::make_unique<gp::ScenarioSwitchboard>();
    // The raw pointer is taken before the move, since `owned` is null afterwards.
    board = owned.get();
    app.parts.scenarios = std::move(owned);
  }
  // Changes the remembered scenario only. The switchboard keeps its progress and round state, so a
  // test that launches a second kind carries over what the first one left.
  void launch(std::uint8_t kind) {
    gp::game_launch::FrontendScenario s;
    s.value = kind;
    app.remembered_scenario = s;
  }
  // Sets the lobby and the local id together. Tests that need one without the other reset or
  // assign the relay's fields themselves.
  void seat(std::uint8_t player, qp::LobbyController controller, bool ready, qp::LobbyPhase phase, bool swapped) {
    recorded.parts.relay->lobby = lobby(player, controller, ready, phase, swapped);
    recorded.parts.relay->assigned = player;
  }
  std::vector<std::string> lines(std::string_view category = "visual-scenario") const {
    return host.lines_of(category);
  }
};

// The line reports the ready being requested, not the one in the lobby: the crown case seats its
// pilot with ready false and still expects ready=true here.
const std::string kSubmitted =
    "[visual-scenario] scenario=local-deployment-round-reset-v1 event=post-round-team-switch-submitted "
    "sideAssignment=swapped logicalFaction=crown targetFaction=roots playerId=1 ready=true";
// Pilot 5 sits on team B in the roster, yet the line gives physicalSlot=team-a, because with
// swapped sides the roots faction takes the other side's slot.
const std::string kConfirmed =
    "[visual-scenario] scenario=local-deployment-round-reset-v1 event=post-round-team-switch-confirmed "
    "sideAssignment=swapped logicalFaction=roots physicalSlot=team-a playerId=5 ready=true controller=human";

// The rows after the first two successes change one condition at a time, such as the phase, the
// swap, the ready flag or the controller, so a failing row points at the guard that broke.
TEST_F(RoundLifecycle, TheTeamSwitchFollowsItsStateTheLocalEntryAndTheLobby) {
  using enum qp::LobbyController;
  struct Case {
    const char* name;
    std::uint8_t state;
    std::uint8_t player;
    qp::LobbyController controller;
    bool ready;
    qp::LobbyPhase phase;
    bool swapped;
    std::uint8_t state_after;
    // Empty means the command must carry no team request, which differs from a request for team 0.
    std::optional<std::uint8_t> team_request;  // 1: team-b
    std::optional<bool> ready_request;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"crown at the start submits", 0, kCrownPilot, Human, false, qp::LobbyPhase::Lobby, true, 1, 1, true,
       {kSubmitted}},
      {"roots at the start submits nothing", 0, kRootsPilot, Human, true, qp::LobbyPhase::Lobby, true, 0, {}, {}, {}},
      {"roots, ready and human after the submission confirms", 1, kRootsPilot, Human, true, qp::LobbyPhase::Lobby,
       true, 2, {}, {}, {kConfirmed}},
      {"roots not yet ready waits", 1, kRootsPilot, Human, false, qp::LobbyPhase::Lobby, true, 1, {}, {}, {}},
      {"roots held by a bot waits", 1, kRootsPilot, Bot, true, qp::LobbyPhase::Lobby, true, 1, {}, {}, {}},
      {"still crown after the submission waits", 1, kCrownPilot, Human, true, qp::LobbyPhase::Lobby, true, 1, {}, {},
       {}},
      {"confirmed stays confirmed", 2, kRootsPilot, Human, true, qp::LobbyPhase::Lobby, true, 2, {}, {}, {}},
      {"sides not swapped do nothing", 0, kCrownPilot, Human, false, qp::LobbyPhase::Lobby, false, 0, {}, {}, {}},
      {"deploying does nothing", 0, kCrownPilot, Human, false, qp::LobbyPhase::Deploying, true, 0, {}, {}, {}},
      {"playing does nothing", 0, kCrownPilot, Human, false, qp::LobbyPhase::Playing, true, 0, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is shared by the rows, so without this a row would also see the lines of the rows
    // before it.
    host.logs.clear();
    seat(c.player, c.controller, c.ready, c.phase, c.swapped);
    // State and command are built anew for each row. Starting from the row's own state lets the
    // confirmation be tested without first running a submission.
    rl::RoundLifecycleState state{c.state, false};
    gp::LiveCommand command;
    // Waiting counts as success: rows in which nothing happens must still return a value, since an
    // error would end the frame.
    ASSERT_TRUE(rl::prepare_round_team_switch_command(app, host, state, command).has_value());
    EXPECT_EQ(state.team_switch, c.state_after);
    EXPECT_EQ(command.preferred_team, c.team_request);
    EXPECT_EQ(command.lobby_ready, c.ready_request);
    // The whole list is compared, so a row expecting no lines also fails on a stray one.
    EXPECT_EQ(lines(), c.lines);
  }
}

TEST_F(RoundLifecycle, TheTeamSwitchNeedsTheLocalIdAndItsRosterEntry) {
  // One state and one command go through the three calls, so a submission made by any of them
  // would still show in the checks at the end.
  rl::RoundLifecycleState state;
  gp::LiveCommand command;
  seat(kCrownPilot, qp::LobbyController::Human, false, qp::LobbyPhase::Lobby, true);
  recorded.parts.relay->assigned.reset();
  ASSERT_TRUE(rl::prepare_round_team_switch_command(app, host, state, command).has_value());
  recorded.parts.relay->assigned = 9;  // not seated in the eight-seat roster
  ASSERT_TRUE(rl::prepare_round_team_switch_command(app, host, state, command).has_value());
  recorded.parts.relay->lobby.reset();
  // The id is made valid again so that the absent lobby is the only thing stopping the third call.
  recorded.parts.relay->assigned = kCrownPilot;
  ASSERT_TRUE(rl::prepare_round_team_switch_command(app, host, state, command).has_value());
  EXPECT_EQ(state.team_switch, rl::kSwitchNotStarted);
  EXPECT_FALSE(command.preferred_team.has_value());
  EXPECT_TRUE(lines().empty());
}

// Through the switchboard's frontend path: the first lobby sends the
// scenario's ready; after the round, the swapped lobby's switch comes first
// and the ready is not sent twice; a refused line ends the frame with 84.
TEST_F(RoundLifecycle, TheSwitchboardRunsTheSwitchBeforeTheFrontendReady) {
  launch(gp::game_launch::scenario::kPostRoundLifecycle);
  seat(kCrownPilot, qp::LobbyController::Human, false, qp::LobbyPhase::Lobby, false);
  gp::LiveCommand first;
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, first, 0.1f).has_value());
  EXPECT_EQ(first.lobby_ready, std::optional<bool>(true));
  EXPECT_FALSE(first.preferred_team.has_value());

  seat(kCrownPilot, qp::LobbyController::Human, false, qp::LobbyPhase::Lobby, true);
  gp::LiveCommand second;
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, second, 0.1f).has_value());
  EXPECT_EQ(second.preferred_team, std::optional<std::uint8_t>(1));
  // This ready belongs to the team switch: the log below holds a single ready-submitted line,
  // written for the first frame.
  EXPECT_EQ(second.lobby_ready, std::optional<bool>(true));

  // Stands in for the lobby's answer to the request: the pilot now has a roots seat and is ready,
  // which moves the switch from submitted to confirmed.
  seat(kRootsPilot, qp::LobbyController::Human, true, qp::LobbyPhase::Lobby, true);
  gp::LiveCommand third;
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, third, 0.1f).has_value());
  EXPECT_FALSE(third.lobby_ready.has_value());
  EXPECT_EQ(lines(), (std::vector<std::string>{"[visual-scenario] scenario=post-round-lifecycle-v1 event=ready-submitted",
                                               kSubmitted, kConfirmed}));

  RoundLifecycle::launch(gp::game_launch::scenario::kRoundReset);
  // The switch was left confirmed, a state in which it writes nothing. Back at the start it has a
  // line to write, and so one that can be refused.
  board->round = {};
  seat(kCrownPilot, qp::LobbyController::Human, false, qp::LobbyPhase::Lobby, true);
  host.rejected_log_category = "visual-scenario";
  gp::LiveCommand refused;
  EXPECT_EQ(board->prepare_acceptance_command(app, host, refused, 0.1f), std::unexpected(84u));
}

TEST_F(RoundLifecycle, TheTeammateReadyIsSubmittedOnceInTheLobby) {
  app.teammate_label = true;
  app.teammate_label_armed = true;
  // No lobby yet, then the lobby without the local id: nothing.
  gp::LiveCommand early;
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, early, 0.1f).has_value());
  // The lobby is assigned directly because seat() would also supply the local id, which must still
  // be unknown here.
  recorded.parts.relay->lobby = lobby(kCrownPilot, qp::LobbyController::Human, false, qp::LobbyPhase::Lobby, false);
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, early, 0.1f).has_value());
  EXPECT_FALSE(early.lobby_ready.has_value());
  // Asked once, the tracking layer keeps its label summary on.
  EXPECT_TRUE(app.parts.match_ui->tracking.teammate_telemetry);

  recorded.parts.relay->assigned = kCrownPilot;
  gp::LiveCommand ready;
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, ready, 0.1f).has_value());
  EXPECT_EQ(ready.lobby_ready, std::optional<bool>(true));
  EXPECT_TRUE(board->progress.ready_submitted);
  gp::LiveCommand again;
  // The lobby still shows the pilot as not ready, so it is the remembered submission, not the
  // roster, that stops a second request.
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, again, 0.1f).has_value());
  EXPECT_FALSE(again.lobby_ready.has_value());
  EXPECT_EQ(lines("teammate-labels"), std::vector<std::string>{"[teammate-labels] acceptance-ready submitted=true"});
}

TEST_F(RoundLifecycle, TheTeammateReadyStaysOffWithoutTheSwitchAndFailsOnARefusedLine) {
  // Lobby and local id are both in place, so the missing switch is the only reason for no ready.
  seat(kCrownPilot, qp::LobbyController::Human, false, qp::LobbyPhase::Lobby, false);
  gp::LiveCommand off;
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, off, 0.1f).has_value());
  EXPECT_FALSE(off.lobby_ready.has_value());
  EXPECT_FALSE(app.parts.match_ui->tracking.teammate_telemetry);

  app.teammate_label = true;
  host.rejected_log_category = "teammate-labels";
  gp::LiveCommand refused;
  // The earlier frame with the switch off must not have used up the one ready, or there would be
  // no line left to refuse.
  EXPECT_EQ(board->prepare_acceptance_command(app, host, refused, 0.1f), std::unexpected(84u));
}

TEST_F(RoundLifecycle, TheLabelLineIsTakenOnceAndOnlyWithTheSwitch) {
  app.parts.match_ui->tracking.teammate_telemetry_line = "[teammate-labels] localPlayerId=1 count=0";
  // A call without the switch leaves the line where it is; the next call, with the switch on,
  // still finds it.
  EXPECT_FALSE(board->take_teammate_label_line(app).has_value());
  app.teammate_label = true;
  EXPECT_EQ(board->take_teammate_label_line(app), std::optional<std::string>("[teammate-labels] localPlayerId=1 count=0"));
  EXPECT_FALSE(board->take_teammate_label_line(app).has_value());
}

TEST(PostRoundResult, TheAfterActionAnswerNeedsTheLatchAndItsPresentation) {
  gp::MatchUi ui;
  const auto capture = finished_state(5400, qp::ReplicatedTeam::A, qp::StrategicFinishCause::HangarCapture);
  const auto running = finished_state(300, qp::ReplicatedTeam::None, qp::StrategicFinishCause::None);
  EXPECT_FALSE(rl::after_action_result(ui).has_value());

  // The result view over the latched result.
  ui.match_view = gp::match_ui::kViewResult;
  ui.result_state = capture;
  auto result = rl::after_action_result(ui);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->tick, 5400u);
  EXPECT_EQ(result->winner, qp::ReplicatedTeam::A);
  EXPECT_EQ(result->reason, qp::StrategicFinishCause::HangarCapture);

  // The lobby view shows no after-action report, latched or not.
  ui.match_view = gp::match_ui::kViewLobby;
  EXPECT_FALSE(rl::after_action_result(ui).has_value());

  // The live view needs the scoreboard up over a strategic scene.
  ui.match_view = gp::match_ui::kViewLive;
  ui.strategic_state = running;
  // The scene is there but the scoreboard is not, and the latched result alone is not enough in
  // the live view.
  EXPECT_FALSE(rl::after_action_result(ui).has_value());
  ui.scoreboard_requested = true;
  ASSERT_TRUE(rl::after_action_result(ui).has_value());
  // The tick is the latched result's 5400, not the 300 of the running scene, so the scene only
  // allows the report and does not feed it.
  EXPECT_EQ(rl::after_action_result(ui)->tick, 5400u);

  // Without a latched finish nothing is terminal.
  ui.result_state.reset();
  // View, scoreboard and scene still fit from the step above, so this isolates the latch.
  EXPECT_FALSE(rl::after_action_result(ui).has_value());
}

TEST(PostRoundResult, TheLineNamesTheWinnerAndTheReason) {
  EXPECT_EQ(rl::post_round_line({7200, qp::ReplicatedTeam::None, qp::StrategicFinishCause::Timeout}),
            "[post-round-lifecycle-v1] presentation=after-action-report strategic=post-battle tick=7200 "
            "winner=neutral reason=timeout terminalLatch=true scoreboardSurface=true materializationSurface=false "
            "retainedRotationEnabled=true");
  struct Case {
    qp::ReplicatedTeam winner;
    qp::StrategicFinishCause reason;
    std::string_view text;
  };
  for (const Case& c : {Case{qp::ReplicatedTeam::A, qp::StrategicFinishCause::HangarCapture, "winner=crown reason=hangar-capture"},
                        Case{qp::ReplicatedTeam::B, qp::StrategicFinishCause::Timeout, "winner=roots reason=timeout"},
                        Case{qp::ReplicatedTeam::None, qp::StrategicFinishCause::None, "winner=neutral reason=none"}}) {
    // Only the winner and reason part is searched for, as the full wording is pinned by the
    // comparison above.
    EXPECT_NE(rl::post_round_line({1, c.winner, c.reason}).find(c.text), std::string::npos) << c.text;
  }
}

// The check waits for the after-action report; once it is up, a missing
// authority is a failure at once, not a wait. Other kinds never look.
TEST_F(RoundLifecycle, ThePostRoundCheckWaitsThenFailsWithoutAnAuthority) {
  gp::MatchUi& ui = *app.parts.match_ui;
  launch(gp::game_launch::scenario::kPostRoundLifecycle);
  ASSERT_FALSE(app.authority);
  // The authority is already missing here, yet the check succeeds: with no report up it returns
  // before needing one.
  EXPECT_TRUE(board->run(gp::ScenarioHook::PostRoundLifecycle, app, host).has_value());

  ui.match_view = gp::match_ui::kViewResult;
  ui.result_state = finished_state(7200, qp::ReplicatedTeam::None, qp::StrategicFinishCause::Timeout);
  launch(gp::game_launch::scenario::kRoundReset);
  // The report is up and the authority is missing, the same setup that fails below, so only the
  // scenario kind makes this call succeed.
  EXPECT_TRUE(board->run(gp::ScenarioHook::PostRoundLifecycle, app, host).has_value());

  launch(gp::game_launch::scenario::kPostRoundLifecycle);
  EXPECT_EQ(board->run(gp::ScenarioHook::PostRoundLifecycle, app, host), std::unexpected(84u));
  // A failed check must not mark the result as written, nor leave a line that reads like a
  // completed one.
  EXPECT_FALSE(board->round.post_round_written);
  EXPECT_TRUE(lines().empty());
}

}  // namespace
