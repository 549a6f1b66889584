// The network lobby scenarios: the controller's scripted command per
// scenario kind, its verdict and presentation lines, the generation arming,
// the fleet proof's lobby steps and failures, its published-frame count, and
// the hooks driven through the switchboard over a recorded relay.
#include "qorv_game_product/scenarios/network_lobby.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"
#include "support/seated_lobby.h"

namespace network_lobby_test {
namespace {

namespace gp = qorv_game_product;
namespace nl = qorv_game_product::network_lobby_acceptance;
namespace qp = qorv_protocol;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;

// Every line written, as "category|level|text"; refuses all once `refuse`.
struct Lines {
  // Holds only accepted lines, in the order they came, so an empty vector after a call means that
  // nothing was written or that the sink refused.
  std::vector<std::string> written;
  bool refuse = false;
  // The returned callable keeps a pointer to this Lines, so the object has to outlive it and stay
  // where it is. The tests ask for a new writer on each call, and `refuse` is read when a line
  // arrives, not when the writer is made.
  nl::LineWriter writer() {
    return [this](std::uint32_t level, std::string_view category, const std::string& line) {
      if (refuse) return false;
      // The level sits in the middle: level 1 marks the ordinary lines expected below and level 3
      // the failures, as in "pf-v2-fleet|3|missing selected owner".
      written.push_back(std::string(category) + "|" + std::to_string(level) + "|" + line);
      return true;
    };
  }
};

// The arguments are not in the order of RosterView's fields, which start with ready and human. The
// defaults give an unready human, so view(kTeamB, 3, true, false) is a ready slot 3 on team B held
// by a bot.
nl::RosterView view(std::uint8_t team, std::uint8_t id, bool ready = false, bool human = true) {
  return nl::RosterView{ready, human, team, id};
}

// ---- the lobby controller ----

TEST(LobbyController, EachScenarioBeginsOnItsOwnCondition) {
  // `kind`, `reconnected`, `playing` and `view` are the inputs; the rest is expected. The first
  // row puts an unready player 1 of team A in the lobby and expects kInitial, a request for team B
  // and a line from team-a to team-b.
  struct Row {
    const char* name;
    std::uint8_t kind;
    bool reconnected;
    bool playing;
    nl::RosterView view;
    std::uint8_t begun;  // kNotBegun: nothing happens
    // nullopt means the request names no team at all. That differs from kNoTeam, which is a value
    // the request carries when a team switch starts from a player without a team.
    std::optional<std::uint8_t> team;
    // Matched as a part of the written line, so a row may leave out the playerId. It is nullptr
    // just where nothing begins, and those rows never reach the search.
    const char* line;
  };
  // Both ready kinds begin in the lobby and stay quiet in play. A reconnected team switch begins
  // even in play and asks for no team, while the blackout kind needs the reconnect and the lobby
  // together. The reclaim needs play and a slot that is not human. A stay still calls its phase
  // initial after a reconnect.
  const std::vector<Row> rows = {
      {"team switch, first lobby", nl::kind::kReadyTeam, false, false, view(nl::kTeamA, 1), nl::begun::kInitial,
       nl::kTeamB, "phase=initial from=team-a to=team-b playerId=1"},
      {"team switch back", nl::kind::kReadyTeam, false, false, view(nl::kTeamB, 5), nl::begun::kInitial, nl::kTeamA,
       "phase=initial from=team-b to=team-a playerId=5"},
      {"team switch without a team", nl::kind::kReadyTeam, false, false, view(nl::kNoTeam, 2), nl::begun::kInitial,
       nl::kNoTeam, "phase=initial from=none to=none playerId=2"},
      {"team switch after a reconnect", nl::kind::kReadyTeam, true, true, view(nl::kTeamB, 3), nl::begun::kReconnect,
       std::nullopt, "phase=reconnect from=team-b to=team-b"},
      {"team switch in play", nl::kind::kReadyTeam, false, true, view(nl::kTeamA, 1), nl::begun::kNotBegun,
       std::nullopt, nullptr},
      {"stay, first lobby", nl::kind::kReadyStay, false, false, view(nl::kTeamA, 0), nl::begun::kInitial,
       std::nullopt, "phase=initial from=team-a to=team-a playerId=0"},
      {"stay after a reconnect", nl::kind::kReadyStay, true, false, view(nl::kTeamB, 2), nl::begun::kInitial,
       std::nullopt, "phase=initial from=team-b to=team-b"},
      {"stay in play", nl::kind::kReadyStay, false, true, view(nl::kTeamA, 0), nl::begun::kNotBegun, std::nullopt,
       nullptr},
      {"blackout before the reconnect", nl::kind::kBlackoutReconnectReady, false, false, view(nl::kTeamA, 0),
       nl::begun::kNotBegun, std::nullopt, nullptr},
      {"blackout after the reconnect", nl::kind::kBlackoutReconnectReady, true, false, view(nl::kTeamA, 0),
       nl::begun::kReconnect, std::nullopt, "phase=reconnect from=team-a to=team-a"},
      {"blackout reconnect in play", nl::kind::kBlackoutReconnectReady, true, true, view(nl::kTeamA, 0),
       nl::begun::kNotBegun, std::nullopt, nullptr},
      {"reclaim of a bot-held ship", nl::kind::kAfkReclaim, false, true, view(nl::kTeamB, 3, true, false),
       nl::begun::kForcedStartReclaim, std::nullopt, "phase=forced-start-reclaim from=team-b to=team-b playerId=3"},
      {"reclaim while human", nl::kind::kAfkReclaim, false, true, view(nl::kTeamB, 3, true, true),
       nl::begun::kNotBegun, std::nullopt, nullptr},
      {"reclaim in the lobby", nl::kind::kAfkReclaim, false, false, view(nl::kTeamB, 3, false, false),
       nl::begun::kNotBegun, std::nullopt, nullptr},
      {"the fleet is not a ready scenario", nl::kind::kPfV2Fleet, false, false, view(nl::kTeamA, 0),
       nl::begun::kNotBegun, std::nullopt, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Lines lines;
    // A controller begins once, so each row needs its own; a shared one would answer Nothing to
    // every row after the first that begins.
    nl::NetworkLobbyAcceptance acceptance;
    // Set by hand here; in a run it is LobbyScenario::arm that turns it on when a later generation
    // appears.
    acceptance.reconnected = row.reconnected;
    nl::LobbyRequest request;
    const auto answer = acceptance.begin_command(lines.writer(), row.kind, row.playing, row.view, request);
    EXPECT_EQ(acceptance.begun, row.begun);
    if (row.begun == nl::begun::kNotBegun) {
      EXPECT_EQ(answer, nl::Answer::Nothing);
      // The request is an output argument, so a controller that does not begin must leave it at
      // its default and not half filled.
      EXPECT_EQ(request, nl::LobbyRequest{});
      EXPECT_TRUE(lines.written.empty());
      // Leaves before the checks on `row.line`, which is nullptr in these rows and must not be
      // given to find.
      continue;
    }
    EXPECT_EQ(answer, nl::Answer::Handled);
    // The second field is the ready state asked for and the third the team. The fleet tests below
    // send the same shape with false to ask for an unready.
    EXPECT_EQ(request, (nl::LobbyRequest{true, true, row.team}));
    // An assertion and not an expectation, because the lines below index element 0 and would read
    // past an empty vector.
    ASSERT_EQ(lines.written.size(), 1u);
    EXPECT_TRUE(lines.written[0].starts_with("lobby-scenario|1|[lobby-scenario] command submitted "));
    EXPECT_NE(lines.written[0].find(row.line), std::string::npos) << lines.written[0];
    EXPECT_TRUE(lines.written[0].ends_with(" freshLobby=true"));
  }
}

// Refusal and single use are tested on one controller, because they interact: a refused line must
// not use up the one begin the controller has.
TEST(LobbyController, BeginsOnceAndARefusedLineLeavesTheRequestAlone) {
  Lines lines;
  nl::NetworkLobbyAcceptance acceptance;
  nl::LobbyRequest request;
  lines.refuse = true;
  EXPECT_EQ(acceptance.begin_command(lines.writer(), nl::kind::kReadyTeam, false, view(nl::kTeamA, 1), request),
            nl::Answer::Refused);
  // The request stays empty and `begun` stays kNotBegun, so no command goes out that the log does
  // not show.
  EXPECT_EQ(request, nl::LobbyRequest{});
  EXPECT_EQ(acceptance.begun, nl::begun::kNotBegun);

  lines.refuse = false;
  // The same call as before, now accepted. It could not be Handled if the refused attempt had
  // changed the controller's state.
  ASSERT_EQ(acceptance.begin_command(lines.writer(), nl::kind::kReadyTeam, false, view(nl::kTeamA, 1), request),
            nl::Answer::Handled);
  EXPECT_EQ(lines.written[0],
            "lobby-scenario|1|[lobby-scenario] command submitted phase=initial from=team-a to=team-b playerId=1 "
            "freshLobby=true");
  // The second view is on the other team with another id on purpose. Had the controller begun
  // again, it would have stored B as the source and A as the target, which the last two checks
  // would catch.
  nl::LobbyRequest again;
  EXPECT_EQ(acceptance.begin_command(lines.writer(), nl::kind::kReadyTeam, false, view(nl::kTeamB, 4), again),
            nl::Answer::Nothing);
  EXPECT_EQ(again, nl::LobbyRequest{});
  EXPECT_EQ(acceptance.from_team, nl::kTeamA);
  EXPECT_EQ(acceptance.to_team, nl::kTeamB);
}

TEST(LobbyController, TheVerdictWaitsForTheExpectedTeamReadyAndHumanAndIsWrittenOnce) {
  Lines lines;
  nl::NetworkLobbyAcceptance acceptance;
  // Fixes generation 7 and team B as the expected team, so the calls differ only in kind and view.
  // The generation has no part in the decision here; it is copied into the line.
  const auto report = [&](std::uint8_t kind, const nl::RosterView& v) {
    return acceptance.report_completion(lines.writer(), kind, 7, v, nl::kTeamB);
  };
  // Each of these three views breaks one condition and keeps the other two. They run on the
  // controller that later succeeds, so a verdict not yet due must not count as the one report.
  EXPECT_EQ(report(nl::kind::kReadyTeam, view(nl::kTeamA, 1, true)), nl::Answer::Nothing);         // old team
  EXPECT_EQ(report(nl::kind::kReadyTeam, view(nl::kTeamB, 5, false)), nl::Answer::Nothing);        // not ready
  EXPECT_EQ(report(nl::kind::kReadyTeam, view(nl::kTeamB, 5, true, false)), nl::Answer::Nothing);  // a bot
  EXPECT_TRUE(lines.written.empty());
  EXPECT_EQ(report(nl::kind::kReadyTeam, view(nl::kTeamB, 5, true)), nl::Answer::Handled);
  // The same view again gives Nothing: the verdict stays true on later frames but is logged once.
  EXPECT_EQ(report(nl::kind::kReadyTeam, view(nl::kTeamB, 5, true)), nl::Answer::Nothing);
  ASSERT_EQ(lines.written.size(), 1u);
  EXPECT_EQ(lines.written[0],
            "lobby-scenario|1|[lobby-scenario] replicated phase=initial team=team-b ready=true controller=human "
            "playerId=5 generation=7");

  // The phase it names: the reclaim by kind, else a reconnect.
  for (const auto& [kind, reconnected, phase] :
       std::vector<std::tuple<std::uint8_t, bool, std::string>>{{nl::kind::kAfkReclaim, true, "forced-start-reclaim"},
                                                                {nl::kind::kBlackoutReconnectReady, true, "reconnect"},
                                                                {nl::kind::kReadyStay, false, "initial"}}) {
    // Fresh lines and a fresh controller for each kind, since one controller reports its verdict
    // only once.
    Lines named;
    nl::NetworkLobbyAcceptance other;
    // The reclaim row sets this to true as well, which shows that the kind wins: its phase is
    // forced-start-reclaim and not reconnect.
    other.reconnected = reconnected;
    ASSERT_EQ(other.report_completion(named.writer(), kind, 2, view(nl::kTeamB, 3, true), nl::kTeamB),
              nl::Answer::Handled);
    // The space after the phase makes the match cover the whole word and not just its beginning.
    EXPECT_NE(named.written[0].find("replicated phase=" + phase + " "), std::string::npos) << named.written[0];
  }
}

TEST(LobbyController, PresentationModesAreNamedAndWrittenOnChangeOnly) {
  const std::vector<std::pair<std::uint8_t, std::string>> modes = {
      {0, "mode=client-connecting readyControl=false rosterVisible=false"},
      {1, "mode=client-preparing readyControl=false rosterVisible=false"},
      {2, "mode=client-degraded readyControl=false rosterVisible=false"},
      {3, "mode=client-reconnecting readyControl=false rosterVisible=false"},
      {4, "mode=client-connected readyControl=true rosterVisible=true"},
  };
  Lines lines;
  nl::NetworkLobbyAcceptance acceptance;
  // One controller goes through all modes, so each first call is a change from the mode before and
  // each second call is a repeat. Mode 0 must be written too, so a new controller may not start
  // out as if mode 0 had already been reported.
  for (const auto& [mode, text] : modes) {
    EXPECT_EQ(acceptance.report_presentation(lines.writer(), mode), nl::Answer::Handled);
    EXPECT_EQ(acceptance.report_presentation(lines.writer(), mode), nl::Answer::Nothing);
    EXPECT_EQ(lines.written.back(), "network-lobby|1|[network-lobby] presentation " + text);
  }
  // Ten calls leave five lines, one for each mode.
  EXPECT_EQ(lines.written.size(), modes.size());
}

TEST(LobbyController, TheLinkStateMapsToThePresentationMode) {
  // Link states and presentation modes are separate numberings that agree only for 0, 2 and 3;
  // passing a state on as a mode would be wrong for the others.
  EXPECT_EQ(nl::link_presentation_mode(0), std::optional<std::uint8_t>(0));
  EXPECT_EQ(nl::link_presentation_mode(1), std::nullopt);  // the lobby view decides
  EXPECT_EQ(nl::link_presentation_mode(2), std::optional<std::uint8_t>(2));
  EXPECT_EQ(nl::link_presentation_mode(3), std::optional<std::uint8_t>(3));
  // State 4 becomes mode 1, which the table in the test above names client-preparing.
  EXPECT_EQ(nl::link_presentation_mode(4), std::optional<std::uint8_t>(1));
}

TEST(LobbyController, AppliedCommandCarriesATeamOnlyForTheInitialTeamSwitch) {
  // One request is reused for the three calls, so a team left by an earlier call has to be cleared
  // by a later one and not merely left unset.
  nl::LobbyRequest request;
  nl::apply_command(request, nl::kind::kReadyTeam, nl::begun::kInitial, nl::kNoTeam);
  // kNoTeam is carried as a value here; an initial team switch names the team it is given, even
  // this one.
  EXPECT_EQ(request, (nl::LobbyRequest{true, true, nl::kNoTeam}));
  nl::apply_command(request, nl::kind::kReadyTeam, nl::begun::kReconnect, nl::kTeamB);
  // Team B is passed in but dropped, because after a reconnect the player only has to ready again,
  // not change sides.
  EXPECT_EQ(request, (nl::LobbyRequest{true, true, std::nullopt}));
  nl::apply_command(request, nl::kind::kReadyStay, nl::begun::kInitial, nl::kTeamA);
  EXPECT_EQ(request, (nl::LobbyRequest{true, true, std::nullopt}));
}

TEST(LobbyGeneration, ANewGenerationArmsAgainAsAReconnect) {
  Lines lines;
  nl::LobbyScenario scenario;
  scenario.kind = nl::kind::kBlackoutReconnectReady;
  // Generation 0 arms nothing and writes no line, which is why the list below starts with
  // generation 1.
  EXPECT_EQ(scenario.arm(lines.writer(), 0), nl::Answer::Nothing);
  EXPECT_EQ(scenario.arm(lines.writer(), 1), nl::Answer::Handled);
  // Arming is tied to a change of generation, so it can be called on each frame without restarting
  // the scenario.
  EXPECT_EQ(scenario.arm(lines.writer(), 1), nl::Answer::Nothing);
  // Fills the state of a command in progress, so that the next arm has something to clear. Left
  // over, it would let a command or verdict of the old connection carry on into the new one.
  scenario.pending_command = nl::begun::kInitial;
  scenario.pending_completion = nl::kTeamA;
  scenario.guard = true;
  scenario.bot_held = true;
  EXPECT_EQ(scenario.arm(lines.writer(), 2), nl::Answer::Handled);
  EXPECT_EQ(lines.written,
            (std::vector<std::string>{
                "lobby-scenario|1|[lobby-scenario] generation armed generation=1 reconnect=false",
                "lobby-scenario|1|[lobby-scenario] generation armed generation=2 reconnect=true"}));
  // Only the first generation counts as the initial connection; the next one makes the controller
  // choose its reconnect branches.
  EXPECT_TRUE(scenario.acceptance.reconnected);
  EXPECT_EQ(scenario.pending_command, nl::begun::kNotBegun);
  // 255 is what this field holds when cleared, as kNotBegun is for the pending command.
  EXPECT_EQ(scenario.pending_completion, 255);
  EXPECT_FALSE(scenario.guard);
  EXPECT_FALSE(scenario.bot_held);
}

// ---- the fleet proof in the lobby ----

// The owner starts on team A as player 1, unready after its first request,
// then moves to team B where it is player 5.
struct FleetLobby : ::testing::Test {
  Lines lines;
  nl::PfV2Fleet fleet;
  nl::LobbyRequest request;
  // `left` says that the lobby is over and play has started. The request is reset first, so each
  // check sees what this step alone asked and not what an earlier step left behind. A failed step
  // returns its sentence as the error.
  std::expected<void, std::string_view> step(bool left, const nl::RosterView& v) {
    request = nl::LobbyRequest{};
    return fleet.prepare(lines.writer(), left, v, request);
  }
};

TEST_F(FleetLobby, ThePhasesRunFromBeginToPlaying) {
  // The owner starts out ready, so the proof first asks for an unready. Seeing that come back
  // shows that the lobby answers the fleet's requests before a team change is tried.
  ASSERT_TRUE(step(false, view(nl::kTeamA, 1, true)));
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kAwaitingConfirmation);
  EXPECT_EQ(request, (nl::LobbyRequest{true, false, std::nullopt}));
  ASSERT_TRUE(step(false, view(nl::kTeamA, 1, true)));  // still ready: the unready is asked again
  EXPECT_EQ(request, (nl::LobbyRequest{true, false, std::nullopt}));
  // The unready is visible now, which confirms it. The request moves on to team B but keeps ready
  // at false, so the move is made by an unready player.
  ASSERT_TRUE(step(false, view(nl::kTeamA, 1, false)));
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kConfirmed);
  EXPECT_EQ(request, (nl::LobbyRequest{true, false, nl::kTeamB}));
  ASSERT_TRUE(step(false, view(nl::kTeamA, 1, false)));  // not moved yet
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kConfirmed);
  // The reassignment counts when team and id have both changed, here from A with id 1 to B with id
  // 5, and the player is still unready. Only then is ready asked for.
  ASSERT_TRUE(step(false, view(nl::kTeamB, 5, false)));
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kReassigned);
  EXPECT_EQ(request, (nl::LobbyRequest{true, true, std::nullopt}));
  // The lobby already shows the player ready, yet the request is repeated until the lobby is left.
  ASSERT_TRUE(step(false, view(nl::kTeamB, 5, true)));
  EXPECT_EQ(request, (nl::LobbyRequest{true, true, std::nullopt}));
  ASSERT_TRUE(step(true, view(nl::kTeamB, 5, true)));
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kPlaying);
  // Fixed when play starts, from the slot the player holds then. The frame check below compares
  // the cockpit's owner with it.
  EXPECT_EQ(fleet.selected_owner, std::optional<std::uint8_t>(5));
  EXPECT_EQ(request, nl::LobbyRequest{});
  // View 0 is asked for while playing; it changes to 4 once the chase frames are accepted.
  EXPECT_EQ(fleet.requested_view(), 0);
  ASSERT_TRUE(step(true, view(nl::kTeamB, 5, true)));  // nothing more
  // Eight steps leave four lines, one for each phase entered, so the repeated and waiting steps
  // are silent. `originalOwner` stays 1 while `owner` becomes 5, which keeps the reassignment
  // visible in the log.
  EXPECT_EQ(lines.written,
            (std::vector<std::string>{
                "pf-v2-fleet|1|[pf-v2-fleet] phase=begin frame=re-d2-erozivadev owner=1 team=team-a ready=true "
                "originalOwner=1",
                "pf-v2-fleet|1|[pf-v2-fleet] phase=confirmed frame=re-d2-erozivadev owner=1 team=team-a ready=false "
                "originalOwner=1",
                "pf-v2-fleet|1|[pf-v2-fleet] phase=reassigned frame=re-d2-erozivadev owner=5 team=team-b ready=false "
                "originalOwner=1",
                "pf-v2-fleet|1|[pf-v2-fleet] phase=playing frame=re-d2-erozivadev owner=5 team=team-b ready=true "
                "originalOwner=1"}));
}

TEST_F(FleetLobby, EachFailureWritesItsSentenceAlone) {
  struct Row {
    const char* name;
    // Each pair is the `left` flag and the view for one step. The steps before the last must
    // succeed, so a row also fixes the phase in which its failure happens.
    std::vector<std::pair<bool, nl::RosterView>> steps;  // the last one fails
    std::string_view sentence;
  };
  // The longer rows share a path: A1 ready, A1 unready, then B5 unready takes the fleet as far as
  // kReassigned. Each row then bends one step, such as B1 for a move that kept its id, or B6 at
  // the start of play for an owner who is no longer the reassigned one.
  const std::vector<Row> rows = {
      {"begun outside the lobby", {{true, view(nl::kTeamA, 1)}}, nl::fleet_failure::kNotInLobby},
      {"no formation", {{false, view(nl::kNoTeam, 1)}}, nl::fleet_failure::kNoFormation},
      {"moved but kept its id",
       {{false, view(nl::kTeamA, 1, true)}, {false, view(nl::kTeamA, 1)}, {false, view(nl::kTeamB, 1)}},
       nl::fleet_failure::kReassignmentLost},
      {"moved already ready",
       {{false, view(nl::kTeamA, 1, true)}, {false, view(nl::kTeamA, 1)}, {false, view(nl::kTeamB, 5, true)}},
       nl::fleet_failure::kReassignmentLost},
      {"deployed as a bot",
       {{false, view(nl::kTeamA, 1, true)},
        {false, view(nl::kTeamA, 1)},
        {false, view(nl::kTeamB, 5)},
        {true, view(nl::kTeamB, 5, true, false)}},
       nl::fleet_failure::kDeploymentLost},
      {"deployed under another id",
       {{false, view(nl::kTeamA, 1, true)},
        {false, view(nl::kTeamA, 1)},
        {false, view(nl::kTeamB, 5)},
        {true, view(nl::kTeamB, 6, true)}},
       nl::fleet_failure::kDeploymentLost},
      {"left before the confirmation", {{false, view(nl::kTeamA, 1, true)}, {true, view(nl::kTeamA, 1, true)}},
       nl::fleet_failure::kLeftEarly},
      {"left before the reassignment",
       {{false, view(nl::kTeamA, 1, true)}, {false, view(nl::kTeamA, 1)}, {true, view(nl::kTeamA, 1)}},
       nl::fleet_failure::kLeftEarly},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lines.written.clear();
    // A new fleet for each row, because the row before stopped in the middle of the phases.
    fleet = nl::PfV2Fleet{};
    // Runs all steps but the last. Writing the bound as i + 1 < size avoids a subtraction on an
    // unsigned size, and rows with one step skip the loop.
    for (std::size_t i = 0; i + 1 < row.steps.size(); ++i) ASSERT_TRUE(step(row.steps[i].first, row.steps[i].second));
    const auto failed = step(row.steps.back().first, row.steps.back().second);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), row.sentence);
    // Looks at the last line only, as earlier steps have logged their phases. A failure has level
    // 3 and is the bare sentence, without the bracketed tag and fields of the phase lines.
    EXPECT_EQ(lines.written.back(), "pf-v2-fleet|3|" + std::string(row.sentence));
  }
}

// ---- the fleet's published-frame check ----

nl::FleetFrameSample chase_frame(std::uint64_t generation) {
  // The fields not set here keep their defaults, and the chase view needs those to mean no panels,
  // no interior and no cockpit owner.
  nl::FleetFrameSample s;
  s.generation = generation;
  s.owner_in_play = true;
  s.other_hull = nl::FleetFrameSample::OtherHull::Drawn;
  // The panel set must exist even though it holds no panels; the published chase line says
  // panels=0.
  s.panel_set = true;
  return s;
}

nl::FleetFrameSample cockpit_frame(std::uint64_t generation) {
  // Starts from a valid chase frame and adds what the cockpit view needs: three live panels,
  // exactly one interior, the product, and an owner.
  nl::FleetFrameSample s = chase_frame(generation);
  s.panels = 3;
  s.panels_live = true;
  s.cockpit_interiors = 1;
  // Must equal the `selected_owner` that the fixture sets; another id is a failure and not just an
  // uncounted frame.
  s.cockpit_owner = 5;
  s.product_present = true;
  return s;
}

struct FleetPresentation : ::testing::Test {
  Lines lines;
  nl::PfV2Fleet fleet;
  void SetUp() override {
    // Starts where the lobby steps end. Both fields are needed, since without a selected owner the
    // check fails at once.
    fleet.phase = nl::fleet_phase::kPlaying;
    fleet.selected_owner = 5;
  }
  // False means that the proof has failed. A frame that is merely not valid yet gives true and
  // restarts the count.
  bool step(const nl::FleetFrameSample& s) { return nl::step_fleet_presentation(fleet, s, lines.writer()); }
};

TEST_F(FleetPresentation, TwelveChaseFramesThenSixtyCockpitFramesPublishTheirLines) {
  std::uint64_t generation = 100;
  // The generation goes up before use, so these eleven frames are 101 to 111 and the twelfth,
  // which publishes, is 112.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(step(chase_frame(++generation)));
  EXPECT_TRUE(lines.written.empty());
  ASSERT_TRUE(step(chase_frame(++generation)));
  EXPECT_EQ(lines.written.back(),
            "pf-v2-fleet|1|[pf-v2-fleet] published phase=chase owner=5 frame=re-d2-erozivadev generation=112 "
            "validatedFrames=12 fleetV2=true panels=0");
  // Publishing the chase line is also what moves the fleet on and changes the view it asks for
  // from 0 to 4.
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kCockpit);
  EXPECT_EQ(fleet.requested_view(), 4);
  // The count starts again for the cockpit: sixty frames from 113 to 172 give validatedFrames=60
  // and not 72.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(step(cockpit_frame(++generation)));
  EXPECT_EQ(lines.written.back(),
            "pf-v2-fleet|1|[pf-v2-fleet] published phase=complete owner=5 frame=re-d2-erozivadev generation=172 "
            "validatedFrames=60 fleetV2=true panels=3");
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kDone);
  EXPECT_EQ(lines.written.size(), 2u);
  EXPECT_TRUE(step(nl::FleetFrameSample{}));  // done: nothing is checked
}

TEST_F(FleetPresentation, AnUnchangedGenerationCountsOnce) {
  // The generation identifies a published frame. Checking the same frame twice must not count it
  // twice, or twelve checks of one frame would pass for twelve frames.
  ASSERT_TRUE(step(chase_frame(1)));
  ASSERT_TRUE(step(chase_frame(1)));
  EXPECT_EQ(fleet.validated_frames, 1);
  // Nor does an invalid frame of the same generation reset the count.
  nl::FleetFrameSample invalid = chase_frame(1);
  invalid.owner_in_play = false;
  ASSERT_TRUE(step(invalid));
  EXPECT_EQ(fleet.validated_frames, 1);
  ASSERT_TRUE(step(chase_frame(2)));
  EXPECT_EQ(fleet.validated_frames, 2);
}

TEST_F(FleetPresentation, OneInvalidFrameRestartsTheCockpitCount) {
  fleet.phase = nl::fleet_phase::kCockpit;
  std::uint64_t generation = 0;
  // One frame short of the sixty needed, so the next sample decides whether the count is finished
  // or lost.
  for (int i = 0; i < 59; ++i) ASSERT_TRUE(step(cockpit_frame(++generation)));
  nl::FleetFrameSample two_interiors = cockpit_frame(++generation);
  // Two interiors make the frame invalid without failing the proof: the step still returns true
  // and the count falls to 0.
  two_interiors.cockpit_interiors = 2;
  ASSERT_TRUE(step(two_interiors));
  EXPECT_EQ(fleet.validated_frames, 0);
  // By now 118 valid frames have been seen and still no line is written, so the sixty must follow
  // each other without a break.
  for (int i = 0; i < 59; ++i) ASSERT_TRUE(step(cockpit_frame(++generation)));
  EXPECT_TRUE(lines.written.empty());
  ASSERT_TRUE(step(cockpit_frame(++generation)));
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kDone);
}

TEST_F(FleetPresentation, ALoneShipNeverValidatesTheChaseView) {
  nl::FleetFrameSample lone = chase_frame(0);
  lone.other_hull = nl::FleetFrameSample::OtherHull::None;
  // Forty new generations are well past the twelve that would publish. A missing second ship is no
  // error, so each step succeeds, but no frame counts.
  for (std::uint64_t g = 1; g <= 40; ++g) {
    lone.generation = g;
    ASSERT_TRUE(step(lone));
  }
  EXPECT_EQ(fleet.validated_frames, 0);
  EXPECT_EQ(fleet.phase, nl::fleet_phase::kPlaying);
  EXPECT_TRUE(lines.written.empty());
}

TEST_F(FleetPresentation, FramesThatAreNotValidInTheirView) {
  using Mutate = void (*)(nl::FleetFrameSample&);
  // Each row changes one field of an otherwise valid frame, so the reset can only come from that
  // field. The lambdas capture nothing, which lets them convert to the plain function pointer
  // type; that conversion also settles what `auto` is.
  const std::vector<std::tuple<const char*, std::uint8_t, Mutate>> rows = {
      {"chase with a cockpit interior", nl::fleet_phase::kPlaying, [](auto& s) { s.cockpit_interiors = 1; }},
      {"chase with a cockpit subject", nl::fleet_phase::kPlaying, [](auto& s) { s.cockpit_owner = 5; }},
      {"chase with panels", nl::fleet_phase::kPlaying, [](auto& s) { s.panels = 1; }},
      {"chase with live panels", nl::fleet_phase::kPlaying, [](auto& s) { s.panels_live = true; }},
      {"chase without a panel set", nl::fleet_phase::kPlaying, [](auto& s) { s.panel_set = false; }},
      {"other hull not drawn", nl::fleet_phase::kPlaying,
       [](auto& s) { s.other_hull = nl::FleetFrameSample::OtherHull::NotDrawn; }},
      {"cockpit without its subject", nl::fleet_phase::kCockpit, [](auto& s) { s.cockpit_owner.reset(); }},
      {"cockpit with two panels", nl::fleet_phase::kCockpit, [](auto& s) { s.panels = 2; }},
      {"cockpit panels not live", nl::fleet_phase::kCockpit, [](auto& s) { s.panels_live = false; }},
      {"cockpit without an interior", nl::fleet_phase::kCockpit, [](auto& s) { s.cockpit_interiors = 0; }},
  };
  for (const auto& [name, phase, mutate] : rows) {
    SCOPED_TRACE(name);
    fleet.phase = phase;
    // Starting from 5 tells the outcomes apart: 6 would mean that the frame counted, 5 that it was
    // skipped, and 0 that it was judged invalid.
    fleet.validated_frames = 5;
    // Every row uses generation 9, so the remembered one has to be forgotten. Otherwise later rows
    // would be skipped as unchanged and the count would stay at 5.
    fleet.generation.reset();
    nl::FleetFrameSample s = phase == nl::fleet_phase::kPlaying ? chase_frame(9) : cockpit_frame(9);
    mutate(s);
    ASSERT_TRUE(step(s));
    EXPECT_EQ(fleet.validated_frames, 0);
  }
  EXPECT_TRUE(lines.written.empty());
}

TEST_F(FleetPresentation, FailuresWriteTheirTextAlone) {
  using Mutate = void (*)(nl::FleetFrameSample&);
  // Unlike the invalid frames above, these end the proof. The difference can be small: a cockpit
  // without an owner only restarts the count, while owner 2 in place of 5 is a failure.
  const std::vector<std::tuple<std::uint8_t, Mutate, std::string>> rows = {
      {nl::fleet_phase::kPlaying, [](auto& s) { s.other_hull = nl::FleetFrameSample::OtherHull::Invalid; },
       "invalid PF-V2 hull"},
      {nl::fleet_phase::kCockpit, [](auto& s) { s.cockpit_owner = 2; }, "cockpit followed a different owner or frame"},
      {nl::fleet_phase::kCockpit, [](auto& s) { s.product_present = false; }, "missing selected product"},
      {nl::fleet_phase::kCockpit, [](auto& s) { s.placement_failure = "eye outside the pressure cell"; },
       "eye outside the pressure cell"},
  };
  for (const auto& [phase, mutate, text] : rows) {
    SCOPED_TRACE(text);
    lines.written.clear();
    // The remembered generation is not cleared here although all rows use 3, so a failure must be
    // reported on each of them and not skipped as an unchanged frame.
    fleet.phase = phase;
    nl::FleetFrameSample s = phase == nl::fleet_phase::kPlaying ? chase_frame(3) : cockpit_frame(3);
    mutate(s);
    EXPECT_FALSE(step(s));
    EXPECT_EQ(lines.written, std::vector<std::string>{"pf-v2-fleet|3|" + text});
  }
  lines.written.clear();
  // The phase is still the cockpit from the last row while the sample is a chase frame. The
  // missing owner is the one text expected, so it is reported ahead of anything else about the
  // frame.
  fleet.selected_owner.reset();
  EXPECT_FALSE(step(chase_frame(4)));
  EXPECT_EQ(lines.written, std::vector<std::string>{"pf-v2-fleet|3|missing selected owner"});
}

// ---- the hooks through the switchboard ----

constexpr std::uint8_t kLocal = 1;

// A client launched with a lobby scenario, connected to a live lobby that
// seats the local player as player 1 of team A.
struct LobbyHooks : ::testing::Test {
  // The order of these members matters: they are built from top to bottom, `host` and `recorded`
  // take the journal, and `app` refers to the application inside `recorded`.
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  // Does not own the switchboard; the application does, once `launch` has run. It is null before
  // that, so each test has to call `launch` ahead of `frame`.
  gp::ScenarioSwitchboard* board = nullptr;

  void launch(gp::game_launch::LobbyAcceptanceKind kind) {
    auto owned = std::make_unique<gp::ScenarioSwitchboard>();
    // Taken before the move, because `owned` is empty afterwards.
    board = owned.get();
    app.parts.scenarios = std::move(owned);
    app.lobby_acceptance.kind = kind;
    // State 1 is the one for which the link gives no mode of its own, so the lobby view decides
    // and the tests see client-connected.
    recorded.parts.client->link.state = 1;
    // Has to be above 0 for the scenario to arm.
    recorded.parts.relay->generation = 1;
    recorded.parts.relay->assigned = kLocal;
    recorded.parts.relay->live = true;
    recorded.parts.relay->lobby = qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Human);
  }
  gp::LiveCommand frame() {
    // A new command on each call, so a field that is set was set by this frame and not left from
    // the one before.
    gp::LiveCommand command;
    // An expectation and not an assertion, since gtest's fatal assertions return without a value
    // and cannot be used in a function that returns one.
    EXPECT_TRUE(board->prepare_acceptance_command(app, host, command, 0.016f).has_value());
    return command;
  }
  // The server moved player 1 to team B as player 5, ready.
  void moved_and_ready() {
    auto lobby = qorv_game_product_testing::seated_lobby(5, qp::LobbyController::Human);
    // The slots are changed in a copy and a new state is built from it with try_new, which takes
    // over the other values of the seated lobby.
    std::vector<qp::LobbySlot> slots(lobby.slots().begin(), lobby.slots().end());
    // The index is the player's id, so the slot made ready has to be the one that `assigned` names
    // below.
    slots[5].ready = true;
    recorded.parts.relay->lobby = *qp::LobbyState::try_new(slots, 0, lobby.arena_id(), lobby.intermission(),
                                                           lobby.phase(), std::nullopt, lobby.side());
    // Changes together with the lobby. With the old id the hooks would still look at player 1, who
    // is not the player that moved.
    recorded.parts.relay->assigned = 5;
  }
};

TEST_F(LobbyHooks, TheTeamSwitchIsRepeatedUntilTheLobbyShowsItAndThenReported) {
  launch(gp::game_launch::LobbyAcceptanceKind::ReadyTeam);
  gp::LiveCommand first = frame();
  EXPECT_EQ(first.lobby_ready, std::optional<bool>(true));
  EXPECT_EQ(first.preferred_team, std::optional<std::uint8_t>(1));
  // The relay has not changed, so the request goes out again. The repeat is silent: the log below
  // has a single "command submitted" line.
  gp::LiveCommand repeated = frame();
  EXPECT_EQ(repeated.lobby_ready, std::optional<bool>(true));
  EXPECT_EQ(repeated.preferred_team, std::optional<std::uint8_t>(1));
  moved_and_ready();
  // The frame that sees the player ready on team B writes the verdict and sends nothing more, and
  // the frame after it stays quiet too.
  gp::LiveCommand done = frame();
  EXPECT_FALSE(done.lobby_ready);
  EXPECT_FALSE(frame().lobby_ready);
  EXPECT_EQ(host.lines_of("lobby-scenario"),
            (std::vector<std::string>{
                "[lobby-scenario] generation armed generation=1 reconnect=false",
                "[lobby-scenario] command submitted phase=initial from=team-a to=team-b playerId=1 freshLobby=true",
                "[lobby-scenario] replicated phase=initial team=team-b ready=true controller=human playerId=5 "
                "generation=1"}));
  // Moving from player 1 to player 5 adds no local-control line, because the mode and the phase
  // have not changed.
  EXPECT_EQ(host.lines_of("network-lobby"),
            (std::vector<std::string>{
                "[network-lobby] presentation mode=client-connected readyControl=true rosterVisible=true",
                "[network-lobby] local-control mode=human playerId=1 phase=lobby"}));
}

// A reconnect brings generation 2: the scenario re-arms as a reconnect and
// only then readies, until the lobby shows the player ready.
TEST_F(LobbyHooks, ANewGenerationAfterAReconnectReadiesAsAReconnect) {
  launch(gp::game_launch::LobbyAcceptanceKind::BlackoutReconnectReady);
  // Generation 1 arms the scenario, but this kind waits for a reconnect, so no ready is sent.
  EXPECT_FALSE(frame().lobby_ready);
  // The link state and the lobby stay as they are; a new relay generation alone is what counts as
  // a reconnect.
  recorded.parts.relay->generation = 2;
  EXPECT_EQ(frame().lobby_ready, std::optional<bool>(true));
  EXPECT_EQ(frame().lobby_ready, std::optional<bool>(true));  // not yet shown
  auto lobby = qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Human);
  std::vector<qp::LobbySlot> slots(lobby.slots().begin(), lobby.slots().end());
  slots[kLocal].ready = true;
  recorded.parts.relay->lobby = *qp::LobbyState::try_new(slots, 0, lobby.arena_id(), lobby.intermission(),
                                                         lobby.phase(), std::nullopt, lobby.side());
  // The ready slot completes the scenario, so the command carries neither a ready nor a team
  // again.
  gp::LiveCommand shown = frame();
  EXPECT_FALSE(shown.lobby_ready);
  EXPECT_FALSE(shown.preferred_team);
  EXPECT_EQ(host.lines_of("lobby-scenario"),
            (std::vector<std::string>{
                "[lobby-scenario] generation armed generation=1 reconnect=false",
                "[lobby-scenario] generation armed generation=2 reconnect=true",
                "[lobby-scenario] command submitted phase=reconnect from=team-a to=team-a playerId=1 freshLobby=true",
                "[lobby-scenario] replicated phase=reconnect team=team-a ready=true controller=human playerId=1 "
                "generation=2"}));
}

// Held by a bot in play, the player reclaims the ship with a ready; the
// control mode lines follow the lobby.
TEST_F(LobbyHooks, ABotHeldShipIsReclaimed) {
  launch(gp::game_launch::LobbyAcceptanceKind::AfkReclaim);
  EXPECT_FALSE(frame().lobby_ready);  // in the lobby nothing is sent
  // Play and a bot in the local slot are both needed for the reclaim, and this lobby brings them
  // in one step.
  recorded.parts.relay->lobby =
      qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Bot, qp::LobbyPhase::Playing);
  EXPECT_EQ(frame().lobby_ready, std::optional<bool>(true));
  auto lobby = qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Human, qp::LobbyPhase::Playing);
  std::vector<qp::LobbySlot> slots(lobby.slots().begin(), lobby.slots().end());
  slots[kLocal].ready = true;
  // The human is back and ready, which fulfils the verdict on the next frame and ends the
  // requests.
  recorded.parts.relay->lobby = *qp::LobbyState::try_new(slots, 0, lobby.arena_id(), lobby.intermission(),
                                                         lobby.phase(), std::nullopt, lobby.side());
  EXPECT_FALSE(frame().lobby_ready);
  // A control line is written when the mode or the phase changes: first the lobby, then the bot in
  // play, then the human in play. The presentation mode stays the same throughout and is written
  // once.
  EXPECT_EQ(host.lines_of("network-lobby"),
            (std::vector<std::string>{
                "[network-lobby] presentation mode=client-connected readyControl=true rosterVisible=true",
                "[network-lobby] local-control mode=human playerId=1 phase=lobby",
                "[network-lobby] local-control mode=bot-held playerId=1 phase=playing",
                "[network-lobby] local-control mode=human playerId=1 phase=playing"}));
  EXPECT_EQ(host.lines_of("lobby-scenario").back(),
            "[lobby-scenario] replicated phase=forced-start-reclaim team=team-a ready=true controller=human "
            "playerId=1 generation=1");
}

TEST_F(LobbyHooks, TheActivationDelayAndAQuietLinkHoldTheScenario) {
  launch(gp::game_launch::LobbyAcceptanceKind::ReadyStay);
  // While the delay is active the hook writes nothing at all, so even the generation is not armed
  // yet.
  app.lobby_acceptance.delay_active = true;
  EXPECT_FALSE(frame().lobby_ready);
  EXPECT_TRUE(host.logs.empty());
  app.lobby_acceptance.delay_active = false;
  // State 3 has a presentation mode of its own, client-reconnecting. It is logged, but no command
  // goes out over a link in that state.
  recorded.parts.client->link.state = 3;
  EXPECT_FALSE(frame().lobby_ready);
  EXPECT_EQ(host.lines_of("network-lobby"),
            std::vector<std::string>{
                "[network-lobby] presentation mode=client-reconnecting readyControl=false rosterVisible=false"});
  EXPECT_EQ(host.lines_of("lobby-scenario").size(), 1u);  // the generation is armed all the same
}

TEST_F(LobbyHooks, ARefusedLineEndsTheFrameWith84) {
  launch(gp::game_launch::LobbyAcceptanceKind::ReadyStay);
  // The first line of this category is the one that arms the generation, so the frame already ends
  // there.
  host.rejected_log_category = "lobby-scenario";
  gp::LiveCommand command;
  // Called directly and not through `frame`, which expects success. A refused line is passed up as
  // an error, so the scenario does not go on without its log.
  EXPECT_EQ(board->prepare_acceptance_command(app, host, command, 0.016f), std::unexpected(84u));
}

TEST_F(LobbyHooks, TheFleetAsksTheChaseViewAndFailsWith84) {
  launch(gp::game_launch::LobbyAcceptanceKind::PfV2Fleet);
  gp::LiveCommand first = frame();
  // An explicit false is a request to be unready; an empty value would ask for nothing.
  EXPECT_EQ(first.lobby_ready, std::optional<bool>(false));
  EXPECT_EQ(app.scenario_view, 0);
  // Both pointers are checked before the next line goes through them, and a failure here stops the
  // test.
  ASSERT_TRUE(board->network_lobby && board->network_lobby->fleet);
  EXPECT_EQ(board->network_lobby->fleet->phase, nl::fleet_phase::kAwaitingConfirmation);
  // The lobby starts before the fleet could confirm its unready.
  recorded.parts.relay->lobby = qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Human,
                                                                         qp::LobbyPhase::Playing);
  gp::LiveCommand command;
  // A failure of the fleet proof ends the frame with the same 84 as a refused line, so the log
  // line below is what tells the two apart.
  EXPECT_EQ(board->prepare_acceptance_command(app, host, command, 0.016f), std::unexpected(84u));
  EXPECT_EQ(host.lines_of("pf-v2-fleet").back(),
            "lobby left before PF-V2 confirmation and team reassignment completed");
}

}  // namespace
}  // namespace network_lobby_test
