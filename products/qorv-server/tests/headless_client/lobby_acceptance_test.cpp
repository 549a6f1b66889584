// The scripted lobby scenarios of the headless clients, driven update by
// update with real server configurations and lobby states: which command goes
// out when, how long it is repeated, and the lines the outside runner reads.
#include "qorv_server/headless_client/lobby_acceptance.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/server_config.h"
#include "server_fixtures.h"

namespace lobby_acceptance_test {
namespace {

namespace hc = qorv_server::headless_client;
namespace proto = qorv_protocol;
namespace phase = hc::lobby_phase;
namespace team = hc::lobby_team;
using Scenario = qorv_server::launch::HeadlessLobbyScenario;
using proto::LobbyPhase;

// Three players a team: seats 0-2 are team-a, 3-5 team-b.
constexpr std::uint8_t kPlayersPerTeam = 3;

// A seat other than a bot that is not ready.
struct Seat {
  // Doubles as the index into the slots lobby() builds, so it must be below twice the players per
  // team. A bare {4} therefore means seat 4, human and not ready.
  std::uint8_t id = 0;
  bool human = true;
  bool ready = false;
};

// Builds a full lobby of bots that are not ready, then overrides the listed seats. A seat's team
// follows from its id and can't be chosen separately: with three players a team, seat 2 is on
// team-a and seat 4 on team-b.
proto::LobbyState lobby(LobbyPhase lobby_phase, std::initializer_list<Seat> seats = {},
                        std::uint8_t players_per_team = kPlayersPerTeam) {
  std::vector<proto::LobbySlot> slots(2u * players_per_team);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].player_id = static_cast<std::uint8_t>(i);
    slots[i].team = i < players_per_team ? proto::ReplicatedTeam::A : proto::ReplicatedTeam::B;
    slots[i].display_name = *proto::LobbyDisplayName::try_new("Bot " + std::to_string(i + 1));
  }
  // The index is not checked, so a seat outside the lobby would write past the vector. With
  // players_per_team = 1 only ids 0 and 1 may be listed.
  for (const Seat& seat : seats) {
    slots[seat.id].controller = seat.human ? proto::LobbyController::Human : proto::LobbyController::Bot;
    slots[seat.id].ready = seat.ready;
  }
  return *proto::LobbyState::try_new(slots, 0, *proto::ProtocolText<128>::try_new("rift-crucible"),
                                     proto::IntermissionState::Waiting, lobby_phase, std::nullopt,
                                     proto::SideAssignment::Normal);
}

// The scenario learns which seat is its own from assigned_player_id. Passing nullopt gives a
// configuration received before any player was admitted.
proto::ServerConfig configuration(std::optional<std::uint8_t> player) {
  proto::ServerConfigFields fields{.session_token = *proto::SessionToken::try_new(std::string(32, 'a')),
                                   .nonce = *proto::HandshakeNonce::try_new(std::string(32, 'b')),
                                   .client_id = *proto::ClientId::try_new("lan-client-1")};
  fields.players_per_team = kPlayersPerTeam;
  fields.assigned_player_id = player;
  return *proto::ServerConfig::try_new(fields);
}

// The command a test expects. With the team left at kUnset it asks for readiness alone and leaves
// the player's team as it is.
constexpr hc::HeadlessLobbyCommand ready(std::uint8_t command_phase, std::uint8_t wanted = team::kUnset) {
  return {.ready = true, .team = wanted, .phase = command_phase};
}

// Drives a scenario through step() and reads what it wrote through lines(). Both share one log, so
// a test can check the lines of each stage separately, provided it calls lines() between the
// stages.
class LobbyScenario : public ::testing::Test {
 protected:
  // One update of the scenario; fails the test on an error.
  std::optional<hc::HeadlessLobbyCommand> step(hc::HeadlessLobbyAcceptance& scenario, std::uint64_t generation,
                                               const proto::ServerConfig* config, const proto::LobbyState* state) {
    // Configuration and state go in as pointers because either may still be missing. An error also
    // returns nullopt, which could pass for "no command", but the expectation below has already
    // failed the test by then.
    auto out = scenario.prepare(log, generation, config, state);
    EXPECT_TRUE(out.has_value()) << (out ? "" : hc::message(out.error()));
    return out ? *out : std::nullopt;
  }
  std::optional<hc::HeadlessLobbyCommand> step(hc::HeadlessLobbyAcceptance& scenario, std::uint64_t generation,
                                               const proto::ServerConfig& config, const proto::LobbyState& state) {
    return step(scenario, generation, &config, &state);
  }

  // The lines written since the last call, each checked to be a level 1
  // "network" line.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    // Starts at the first line not yet returned. The log itself is never cleared, so seen_ is what
    // separates one stage from the next.
    for (std::size_t i = seen_; i < log.lines.size(); ++i) {
      EXPECT_EQ(log.lines[i].category, "network");
      EXPECT_EQ(log.lines[i].level, 1u);
      out.push_back(log.lines[i].message);
    }
    seen_ = log.lines.size();
    return out;
  }

  server_test::RecordingLog log;

 private:
  // Number of log lines already handed out by lines().
  std::size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

// Follows one team change through four stages: command chosen, not yet applied, half applied, and
// fully applied. The command goes out on each update until the last stage, while each log line is
// written once.
TEST_F(LobbyScenario, TeamChangeFromTeamBIsRepeatedUntilTheLobbyShowsItThenReportedOnce) {
  hc::HeadlessLobbyAcceptance scenario(Scenario::ReadyTeam);
  // Seat 4 is on team-b, so the scenario asks for team-a.
  const auto on_team_b = configuration(4);
  EXPECT_EQ(step(scenario, 1, on_team_b, lobby(LobbyPhase::Lobby, {{4}})), ready(phase::kInitial, team::kTeamA));
  EXPECT_EQ(lines(), (Lines{"[lobby-scenario] generation armed generation=1 reconnect=false",
                            "[lobby-scenario] command submitted phase=initial from=team-b to=team-a playerId=4 "
                            "freshLobby=true"}));

  // Not applied yet, then moved to seat 1 on team-a but not ready: the same
  // command again, silently.
  EXPECT_EQ(step(scenario, 1, on_team_b, lobby(LobbyPhase::Lobby, {{4}})), ready(phase::kInitial, team::kTeamA));
  const auto on_team_a = configuration(1);
  // The wanted team is settled when the command is first chosen. Working it out again here, where
  // the player already sits on team-a, would ask for team-b and send the player back.
  EXPECT_EQ(step(scenario, 1, on_team_a, lobby(LobbyPhase::Lobby, {{1}})), ready(phase::kInitial, team::kTeamA));
  EXPECT_EQ(lines(), Lines{});

  const auto applied = lobby(LobbyPhase::Lobby, {{1, true, true}});
  // Being on the wanted team was not enough above; the seat must also be ready and human. This
  // update sends nothing and writes the verdict.
  EXPECT_EQ(step(scenario, 1, on_team_a, applied), std::nullopt);
  EXPECT_EQ(lines(), (Lines{"[lobby-scenario] replicated phase=initial team=team-a ready=true controller=human "
                            "playerId=1 generation=1"}));
  EXPECT_EQ(step(scenario, 1, on_team_a, applied), std::nullopt);
  // The seat is no longer ready, but the scenario is finished for this generation and does not
  // send again.
  EXPECT_EQ(step(scenario, 1, on_team_a, lobby(LobbyPhase::Lobby, {{1}})), std::nullopt);
  EXPECT_EQ(lines(), Lines{});
  EXPECT_TRUE(scenario.completion_reported());
}

// The first command each scenario chooses, and the line that announces it.
TEST_F(LobbyScenario, EachScenarioChoosesItsCommandInItsMoment) {
  // Each row reaches the moment its scenario waits for in a single update. The submitted text
  // leaves out the common beginning and the freshLobby ending, which the check below adds.
  const struct Case {
    const char* name;
    Scenario scenario;
    bool after_reconnect;  // a first generation was armed before
    LobbyPhase lobby_phase;
    Seat seat;
    hc::HeadlessLobbyCommand command;
    const char* submitted;
  } cases[] = {
      {"team change a to b", Scenario::ReadyTeam, false, LobbyPhase::Lobby, {1}, ready(phase::kInitial, team::kTeamB),
       "phase=initial from=team-a to=team-b playerId=1"},
      {"team change after a reconnect keeps the team, even in play", Scenario::ReadyTeam, true, LobbyPhase::Playing,
       {4, true, true}, ready(phase::kReconnect), "phase=reconnect from=team-b to=team-b playerId=4"},
      {"ready in the lobby keeps the team", Scenario::ReadyStay, false, LobbyPhase::Lobby, {4},
       ready(phase::kInitial), "phase=initial from=team-b to=team-b playerId=4"},
      {"ready after a reconnect", Scenario::BlackoutReconnectReady, true, LobbyPhase::Lobby, {2},
       ready(phase::kReconnect), "phase=reconnect from=team-a to=team-a playerId=2"},
      {"reclaim of a bot-held seat", Scenario::AfkReclaim, false, LobbyPhase::Playing, {5, false, true},
       ready(phase::kForcedStartReclaim), "phase=forced-start-reclaim from=team-b to=team-b playerId=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hc::HeadlessLobbyAcceptance scenario(c.scenario);
    std::uint64_t generation = 1;
    // Arming needs only a generation number, so null configuration and state are enough. The row's
    // real update then runs as generation 2, which counts as a reconnect.
    if (c.after_reconnect) step(scenario, generation++, nullptr, nullptr);
    (void)lines();
    const auto config = configuration(c.seat.id);
    EXPECT_EQ(step(scenario, generation, config, lobby(c.lobby_phase, {c.seat})), c.command);
    // The submitted line is the last one. The generation line can come before it, and for the
    // bot-held seat a local-control line as well.
    const Lines written = lines();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "[lobby-scenario] command submitted " + std::string(c.submitted) + " freshLobby=true");
  }
}

// Moments in which nothing goes out, and the lines written meanwhile.
TEST_F(LobbyScenario, NothingIsSentOutsideTheScenariosMoment) {
  // Expected wherever a scenario and a nonzero generation exist: arming happens even when
  // configuration, player or lobby is still missing.
  const std::string armed = "[lobby-scenario] generation armed generation=1 reconnect=false";
  const auto ready_stay = std::optional(Scenario::ReadyStay);
  const auto wide = lobby(LobbyPhase::Lobby, {{1}});
  // Pairs with player 4 below: the configuration names a seat this two-slot lobby doesn't have,
  // and the scenario must wait instead of failing.
  const auto narrow = lobby(LobbyPhase::Lobby, {{1}}, 1);  // ids 0 and 1 only
  const struct Case {
    const char* name;
    std::optional<Scenario> scenario;
    std::uint64_t generation;
    std::optional<proto::ServerConfig> config;
    std::optional<proto::LobbyState> state;
    Lines written;
  } cases[] = {
      {"no scenario", std::nullopt, 1, configuration(1), wide, {}},
      {"no session generation yet", ready_stay, 0, configuration(1), wide, {}},
      {"no lobby state yet", ready_stay, 1, configuration(1), std::nullopt, {armed}},
      {"no configuration", ready_stay, 1, std::nullopt, wide, {armed}},
      {"no admitted player", ready_stay, 1, configuration(std::nullopt), wide, {armed}},
      {"a player no slot carries", ready_stay, 1, configuration(4), narrow, {armed}},
      {"ready stay while playing", ready_stay, 1, configuration(1), lobby(LobbyPhase::Playing, {{1, true, true}}),
       {armed}},
      {"ready stay after the match", ready_stay, 1, configuration(1), lobby(LobbyPhase::Gameover, {{1}}), {armed}},
      {"team change while deploying", Scenario::ReadyTeam, 1, configuration(1), lobby(LobbyPhase::Deploying, {{1}}),
       {armed}},
      {"reconnect scenario in its first generation", Scenario::BlackoutReconnectReady, 1, configuration(1), wide,
       {armed}},
      {"reclaim while the seat is human", Scenario::AfkReclaim, 1, configuration(1),
       lobby(LobbyPhase::Playing, {{1, true, true}}), {armed}},
      {"reclaim in the lobby", Scenario::AfkReclaim, 1, configuration(1), lobby(LobbyPhase::Lobby, {{1, false}}),
       {armed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hc::HeadlessLobbyAcceptance scenario(c.scenario);
    // The second, identical update shows that waiting is quiet: a line written on each update
    // would appear twice and break the comparison.
    for (int update = 0; update < 2; ++update) {
      EXPECT_EQ(step(scenario, c.generation, c.config ? &*c.config : nullptr, c.state ? &*c.state : nullptr),
                std::nullopt);
    }
    EXPECT_EQ(lines(), c.written);
    // No command was chosen either. A phase set too early would make a later update send it
    // without its moment having come.
    EXPECT_EQ(scenario.command_phase(), phase::kNone);
  }
}

// The first session must stay passive, because this scenario is about getting ready again after
// the connection was lost. The rise of the generation from 1 to 2 is what releases the command.
TEST_F(LobbyScenario, BlackoutScenarioWaitsForTheNextGenerationThenReadiesAgain) {
  hc::HeadlessLobbyAcceptance scenario(Scenario::BlackoutReconnectReady);
  const auto config = configuration(4);
  // Neither a ready nor an unready seat triggers anything in generation 1.
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Lobby, {{4, true, true}})), std::nullopt);
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Lobby, {{4}})), std::nullopt);
  EXPECT_EQ(lines(), Lines{"[lobby-scenario] generation armed generation=1 reconnect=false"});

  // A new session after the blackout; the seat came back not ready.
  EXPECT_EQ(step(scenario, 2, config, lobby(LobbyPhase::Lobby, {{4}})), ready(phase::kReconnect));
  // The lobby hasn't changed, so the command is repeated, but the submitted line below is expected
  // once.
  EXPECT_EQ(step(scenario, 2, config, lobby(LobbyPhase::Lobby, {{4}})), ready(phase::kReconnect));
  EXPECT_EQ(step(scenario, 2, config, lobby(LobbyPhase::Lobby, {{4, true, true}})), std::nullopt);
  EXPECT_EQ(lines(), (Lines{"[lobby-scenario] generation armed generation=2 reconnect=true",
                            "[lobby-scenario] command submitted phase=reconnect from=team-b to=team-b playerId=4 "
                            "freshLobby=true",
                            "[lobby-scenario] replicated phase=reconnect team=team-b ready=true controller=human "
                            "playerId=4 generation=2"}));

  // A third session starts over: reconnect stays set, the verdict is owed again.
  EXPECT_EQ(step(scenario, 3, config, lobby(LobbyPhase::Lobby, {{4}})), ready(phase::kReconnect));
  // The second session's verdict had been reported. A new generation clears that flag, otherwise
  // the command and verdict of the third session would be suppressed.
  EXPECT_FALSE(scenario.completion_reported());
  EXPECT_EQ(lines().front(), "[lobby-scenario] generation armed generation=3 reconnect=true");
}

// The reclaim is tied to the seat's controller: nothing while it is human, a command on each
// update while a bot holds it, and the verdict once it is human again.
TEST_F(LobbyScenario, AfkReclaimFollowsTheSeatFromBotHeldBackToHuman) {
  hc::HeadlessLobbyAcceptance scenario(Scenario::AfkReclaim);
  const auto config = configuration(2);
  // A seat that was human from the start writes no local-control line; mode=human is reported when
  // a bot-held seat is given back.
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Playing, {{2, true, true}})), std::nullopt);
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Playing, {{2, false, true}})),
            ready(phase::kForcedStartReclaim));
  // The same command again, without a second bot-held or submitted line.
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Playing, {{2, false, true}})),
            ready(phase::kForcedStartReclaim));
  // This one update writes two lines, first the change of control and then the verdict. The update
  // after it writes nothing.
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Playing, {{2, true, true}})), std::nullopt);
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Playing, {{2, true, true}})), std::nullopt);
  EXPECT_EQ(lines(), (Lines{"[lobby-scenario] generation armed generation=1 reconnect=false",
                            "[network-lobby] local-control mode=bot-held playerId=2 phase=playing",
                            "[lobby-scenario] command submitted phase=forced-start-reclaim from=team-a to=team-a "
                            "playerId=2 freshLobby=true",
                            "[network-lobby] local-control mode=human playerId=2 phase=playing",
                            "[lobby-scenario] replicated phase=forced-start-reclaim team=team-a ready=true "
                            "controller=human playerId=2 generation=1"}));
}

// The local-control lines come in every scenario, and "human" names the
// phase in which the bot let go.
TEST_F(LobbyScenario, LocalControlLinesFollowTheSeatInEveryScenario) {
  // ReadyStay sends nothing during play, so apart from the generation line, all that is written
  // here comes from following the seat.
  hc::HeadlessLobbyAcceptance scenario(Scenario::ReadyStay);
  const auto config = configuration(3);
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Playing, {{3, false}})), std::nullopt);
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Playing, {{3, false}})), std::nullopt);
  // The slot still names a bot, yet the expected line says mode=human phase=game-over: bot-held
  // counts during play, and leaving that phase ends it. Returning to play below reports it anew.
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Gameover, {{3, false}})), std::nullopt);
  EXPECT_EQ(step(scenario, 1, config, lobby(LobbyPhase::Playing, {{3, false}})), std::nullopt);
  EXPECT_EQ(lines(), (Lines{"[lobby-scenario] generation armed generation=1 reconnect=false",
                            "[network-lobby] local-control mode=bot-held playerId=3 phase=playing",
                            "[network-lobby] local-control mode=human playerId=3 phase=game-over",
                            "[network-lobby] local-control mode=bot-held playerId=3 phase=playing"}));
}

// Tests command() on its own, without lobby or log. ReadyTeam in the initial phase passes the
// wanted team through; the other scenario and phase pairs listed drop it, so a reconnecting player
// isn't moved again.
TEST(LobbyCommand, OnlyTheInitialTeamChangeCarriesARealTeam) {
  const struct Case {
    Scenario scenario;
    std::uint8_t command_phase;
    std::uint8_t wanted;
    std::uint8_t carried;
  } cases[] = {
      {Scenario::ReadyTeam, phase::kInitial, team::kTeamA, team::kTeamA},
      {Scenario::ReadyTeam, phase::kInitial, team::kTeamB, team::kTeamB},
      // A player on no team stays on none: ready without a team, never "none".
      {Scenario::ReadyTeam, phase::kInitial, team::kNone, team::kUnset},
      {Scenario::ReadyTeam, phase::kReconnect, team::kTeamB, team::kUnset},
      {Scenario::ReadyStay, phase::kInitial, team::kTeamA, team::kUnset},
      {Scenario::BlackoutReconnectReady, phase::kReconnect, team::kTeamA, team::kUnset},
      {Scenario::AfkReclaim, phase::kForcedStartReclaim, team::kTeamB, team::kUnset},
  };
  for (const Case& c : cases) {
    const auto built = hc::lobby_acceptance::command(c.scenario, c.command_phase, c.wanted);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built, ready(c.command_phase, c.carried))
        << static_cast<int>(c.scenario) << " phase " << int{c.command_phase} << " team " << int{c.wanted};
  }
  // A command needs both a phase and a known team. Leaving out either one is an error, even though
  // kUnset is a valid value in the command that comes out.
  for (const auto& [command_phase, wanted] : {std::pair{phase::kNone, team::kTeamA}, {phase::kInitial, team::kUnset}}) {
    EXPECT_EQ(hc::lobby_acceptance::command(Scenario::ReadyTeam, command_phase, wanted),
              std::unexpected(hc::HeadlessClientError::invalid_configuration()));
  }
}

// A refused write ends the update with Logging; what changed before the line
// stays, so the next update goes on from there.
TEST_F(LobbyScenario, RefusedLogWriteIsLoggingAndKeepsTheStateReached) {
  // A separate log that refuses with status 7, so that the fixture's own log holds just the lines
  // of the updates that succeed.
  server_test::RecordingLog refusing;
  refusing.refuse({qorv_host_api::HostLogError::Kind::HostRejected, 7});
  hc::HeadlessLobbyAcceptance scenario(Scenario::ReadyStay);
  const auto config = configuration(1);
  const auto state = lobby(LobbyPhase::Lobby, {{1}});

  // The generation is recorded before its line is written, so it stays armed after the refusal.
  // The update stops there and returns no command.
  const auto failed = scenario.prepare(refusing, 1, &config, &state);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), hc::HeadlessClientError::of(hc::HeadlessClientErrorKind::Logging,
                                                        "HostRejected { status: 7 }"));
  EXPECT_EQ(scenario.armed_generation(), 1u);

  // The next update goes straight to the command. The generation line isn't written a second time,
  // which is why the fixture's log shows the submitted line alone.
  EXPECT_EQ(step(scenario, 1, config, state), ready(phase::kInitial));
  EXPECT_EQ(lines(), Lines{"[lobby-scenario] command submitted phase=initial from=team-a to=team-a playerId=1 "
                           "freshLobby=true"});
  server_test::RecordingLog gone;
  gone.refuse({qorv_host_api::HostLogError::Kind::Unavailable});
  const auto applied = lobby(LobbyPhase::Lobby, {{1, true, true}});
  // Here the order is the other way round: the verdict counts as reported once its line is
  // written. After this refusal completion_reported() is still false, so the verdict remains owed.
  const auto verdict = scenario.prepare(gone, 1, &config, &applied);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(message(verdict.error()), "headless client logging failed: Unavailable");
  EXPECT_FALSE(scenario.completion_reported());
}

}  // namespace
}  // namespace lobby_acceptance_test
