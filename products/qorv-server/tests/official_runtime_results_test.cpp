// The official runtime's battle results over the real lane: a real match on
// rift-crucible ended by its timeout, the round recorded from the real
// player-control world and combat tally, the finished round turned into a
// result in a real outbox directory, and the lane going on to the
// intermission whatever becomes of the result (no participant, a document
// that cannot be built, a full outbox), waiting only for the wall clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "official_runtime_lane.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_server/battle_result.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/power_grid_match_hash.h"
#include "veva_varu/sha256.h"

namespace official_runtime_results_test {
namespace {

namespace orun = qorv_server::official_runtime;
namespace phase = qorv_server::lobby_lifecycle::phase;
using official_runtime_lane::LaneSetup;
using official_runtime_lane::RuntimeLane;
using official_runtime_lane::RuntimeLaneTest;
using qorv_server::battle_result_outbox::BattleResultOutboxRequest;
using qorv_server::battle_result_tracker::TrackedParticipant;

class ResultsTest : public RuntimeLaneTest {
 protected:
  orun::OfficialServerRuntime& official() { return *lane->lane; }
  qorv_server::battle_result_outbox_runtime::BattleResultOutboxRuntime& outbox() {
    return *official().results.outbox();
  }
  qorv_server::battle_result_round::ActiveBattleResultRound& round() { return *official().results.round(); }

  // A round running on the lane's match, as the lobby's start opens it.
  void begin_round() {
    official().lifecycle.phase = phase::kRunning;
    const auto started = official().results.start_round(lane->host, lane->runtime().tick());
    ASSERT_TRUE(started && *started);
  }
  void add_participant(std::string operator_id, std::string handle, std::uint8_t slot) {
    auto& tracker = round().tracker;
    tracker.participants.push_back(TrackedParticipant{.operator_id = std::move(operator_id),
                                                      .operator_handle = std::move(handle),
                                                      .human_controlled_ticks = 0});
    tracker.slot_owners[slot] = static_cast<std::uint8_t>(tracker.participants.size() - 1);
  }
  // Runs `ticks` fixed ticks of the match, then ends it by its timeout.
  void end_match(int ticks = 0) {
    for (int i = 0; i < ticks; ++i) ASSERT_TRUE(lane->match->tick());
    ASSERT_TRUE(lane->runtime().resolve_match_timeout());
  }
  std::expected<void, orun::OfficialServerRuntimeUpdateError> finish() {
    return official().finish_terminal_match(lane->host, lane->runtime());
  }
  void expect_intermission() {
    EXPECT_EQ(official().lifecycle.phase, phase::kIntermission);
    EXPECT_EQ(official().lifecycle.countdown_ticks, qorv_server::lobby_lifecycle::kIntermissionTicks);
    EXPECT_FALSE(official().results.round());
  }
  // The final match hash of the lane's match as the result names it.
  std::string final_match_hash() {
    const auto document = qorv_server::power_grid_match_hash::match_document(
        *lane->runtime().strategic_view(), official().results.configuration().ruleset_hash());
    veva_varu::sha256::Hasher hasher;
    hasher.update(*qorv_server::power_grid_match_hash::encode(*document));
    return qorv_server::power_grid_match_hash::hex(hasher.finish());
  }
  std::vector<std::string> result_lines() { return lane->lines("battle-result"); }
};

TEST_F(ResultsTest, AMatchWithoutParticipantsEndsWithoutAResultAndTheIntermissionBegins) {
  start({.outbox = true});
  begin_round();
  ASSERT_TRUE(finish());
  EXPECT_EQ(official().lifecycle.phase, phase::kRunning) << "nothing happens while the match runs";
  EXPECT_TRUE(official().results.round());

  end_match(3);
  ASSERT_TRUE(finish());
  expect_intermission();
  EXPECT_EQ(outbox().outstanding(), 0u);
  EXPECT_TRUE(result_lines().empty());
  // Outside the running phase a second call changes nothing.
  ASSERT_TRUE(finish());
  EXPECT_EQ(official().lifecycle.phase, phase::kIntermission);
}

TEST_F(ResultsTest, AFinishedRoundIsWrittenToTheOutboxUnderItsResultId) {
  start({.outbox = true});
  begin_round();
  add_participant("operator-7", "PILOT_7", 0);
  end_match(5);
  const std::string match_id = round().match_id;
  const std::string result_id =
      *qorv_server::battle_result::battle_result_stable_identifier("result", match_id + "|" + final_match_hash());

  ASSERT_TRUE(finish());
  expect_intermission();
  ASSERT_EQ(outbox().outstanding(), 1u);
  EXPECT_TRUE(official().pending_results.empty());

  EXPECT_FALSE(outbox().flush(lane->host));
  const std::filesystem::path file = std::filesystem::path(lane->outbox_directory) / (result_id + ".pending");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::stringstream bytes;
  bytes << std::ifstream(file).rdbuf();
  const std::string json = bytes.str();
  EXPECT_NE(json.find("\"resultId\":\"" + result_id + "\",\"matchId\":\"" + match_id + "\""), std::string::npos);
  EXPECT_NE(json.find("\"operatorId\":\"operator-7\",\"operatorHandle\":\"PILOT_7\""), std::string::npos);
  EXPECT_NE(json.find("\"arenaId\":\"" + official().results.configuration().arena_id() + "\""), std::string::npos);
}

TEST_F(ResultsTest, AWallClockThatCannotBeReadIsTriedAgainNextCall) {
  start({.outbox = true});
  begin_round();
  add_participant("operator-1", "PILOT", 0);
  end_match();
  lane->host.wall = std::unexpected(qorv_host_api::HostTimeError{qorv_host_api::HostTimeError::Kind::Unavailable});

  const auto failed = finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, orun::OfficialServerRuntimeUpdateErrorKind::BattleResult);
  EXPECT_EQ(failed.error().text, "host wall clock is unavailable");
  EXPECT_EQ(official().lifecycle.phase, phase::kRunning);
  ASSERT_TRUE(official().results.round());
  EXPECT_FALSE(round().finished);

  lane->host.wall = static_cast<std::uint64_t>(official_lane_bench::kNow + 30);
  ASSERT_TRUE(finish());
  expect_intermission();
  EXPECT_EQ(outbox().outstanding(), 1u);
}

TEST_F(ResultsTest, ARoundWhoseDocumentCannotBeBuiltIsDroppedOnce) {
  start({.outbox = true});
  begin_round();
  add_participant("operator-1", "X", 0);  // a handle no document takes
  end_match();
  const std::string match_id = round().match_id;

  ASSERT_TRUE(finish());
  expect_intermission();
  EXPECT_EQ(outbox().outstanding(), 0u);
  ASSERT_TRUE(finish());
  EXPECT_EQ(result_lines(),
            std::vector<std::string>{"[battle-result] round-dropped match=" + match_id +
                                     " reason=invalid battle-result field: participants.operatorHandle"});
}

// With 24 results outstanding the lane still goes on: the result waits in
// the lane's own list and is offered again each call; one that finds both
// full is dropped with its line.
TEST_F(ResultsTest, AFullOutboxDoesNotHoldTheLaneInAFinishedMatch) {
  start({.outbox = true});
  const auto filler = [](const std::string& name) { return BattleResultOutboxRequest{name, "{}"}; };
  for (int i = 0; i < 24; ++i) outbox().queue(filler("queued-" + std::to_string(i)));

  begin_round();
  add_participant("operator-1", "PILOT", 0);
  end_match();
  ASSERT_TRUE(finish());
  expect_intermission();
  ASSERT_EQ(official().pending_results.size(), 1u);
  const std::string waiting = official().pending_results.front().result_id;
  EXPECT_TRUE(waiting.starts_with("result-"));
  EXPECT_EQ(outbox().outstanding(), 24u);

  // Both lists full: the next round's result is dropped, the lane goes on.
  while (official().pending_results.size() < orun::kPendingResults) {
    official().pending_results.push_back(filler("pending-" + std::to_string(official().pending_results.size())));
  }
  lane->host.now += 1'000'000'000;  // a later round: its own match id and result id
  begin_round();
  add_participant("operator-2", "PILOT", 1);
  ASSERT_TRUE(finish());
  expect_intermission();
  const auto lines = result_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[battle-result] dropped result=result-")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" error=outbox backlog is full")) << lines[0];
  EXPECT_EQ(official().pending_results.size(), orun::kPendingResults);

  // Once the outbox has room, the waiting results move into it, oldest
  // first, even outside a running round.
  EXPECT_FALSE(outbox().flush(lane->host));
  ASSERT_TRUE(finish());
  EXPECT_TRUE(official().pending_results.empty());
  EXPECT_EQ(outbox().outstanding(), orun::kPendingResults);
}

TEST_F(ResultsTest, TheObservationReadsTheRealControlWorldAndCombatTally) {
  start({.players_per_team = 1, .outbox = true});
  auto& runtime = lane->runtime();
  begin_round();
  add_participant("operator-1", "PILOT", 1);
  ASSERT_TRUE(official().observe_round_ownerships(lane->host, lane->sessions(), runtime));
  EXPECT_TRUE(round().tracker.samples[0] && round().tracker.samples[1]);

  for (int i = 0; i < 12; ++i) ASSERT_TRUE(lane->match->tick());
  auto& combat = *qorv_runtime::testing::RuntimeAccess::worlds(runtime).combat;
  ASSERT_TRUE(combat.record_elimination(runtime.tick(), qorv_runtime::CombatWeapon::Plasma, 1,
                                        qorv_simulation::Team::B, 0, qorv_simulation::Team::A, std::nullopt));
  ASSERT_TRUE(official().observe_round_ownerships(lane->host, lane->sessions(), runtime));

  // Nobody is admitted: the owner of slot 1 is away, its bot flew 12 ticks,
  // and the elimination its ship scored counts.
  const TrackedParticipant& participant = round().tracker.participants[0];
  EXPECT_EQ(participant.bot_controlled_ticks, 12u);
  EXPECT_EQ(participant.human_controlled_ticks, 0u);
  EXPECT_TRUE(participant.disconnected);
  EXPECT_EQ(participant.stats.eliminations, 1u);
  EXPECT_EQ(participant.stats.deaths, 0u);
  EXPECT_EQ(round().tracker.tick, runtime.tick());
}

TEST_F(ResultsTest, TheObservationFailsWithoutThePlayerWorldAndWaitsOutsideARound) {
  start({.outbox = true});
  ASSERT_TRUE(official().observe_round_ownerships(lane->host, lane->sessions(), lane->runtime()))
      << "the lobby records nothing";
  begin_round();
  qorv_runtime::testing::RuntimeAccess::drop_player_control(lane->runtime());
  const auto failed = official().observe_round_ownerships(lane->host, lane->sessions(), lane->runtime());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, orun::OfficialServerRuntimeUpdateErrorKind::BattleResult);
  EXPECT_EQ(failed.error().text, "result player world is unavailable");
}

TEST_F(ResultsTest, AnAdmittedClientIsRecordedUnderItsOperatorAndUpperCasedHandle) {
  auto& started = start({.players_per_team = 1, .outbox = true});
  auto& client = started.join_with_map(1);
  begin_round();
  ASSERT_TRUE(official().observe_round_ownerships(lane->host, lane->sessions(), lane->runtime()));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(lane->match->tick());
  ASSERT_TRUE(official().observe_round_ownerships(lane->host, lane->sessions(), lane->runtime()));

  ASSERT_EQ(round().tracker.participants.size(), 1u);
  const TrackedParticipant& participant = round().tracker.participants[0];
  qorv_server::session::OfficialPeerSnapshot peer{};
  for (const auto& entry : lane->sessions().peers().entries()) {
    if (!entry.vacant() && entry.source == client.hello->source) peer = entry;
  }
  EXPECT_EQ(participant.operator_id, peer.operator_id.as_str());
  EXPECT_EQ(participant.operator_handle, "PILOT");
  EXPECT_EQ(participant.human_controlled_ticks, 6u);
  EXPECT_FALSE(participant.disconnected);
  EXPECT_EQ(round().tracker.slot_owners[peer.player_slot], 0);
}

// A round whose 24 participant records are taken: a newcomer is left
// untracked and reported once, and the observation goes on.
TEST_F(ResultsTest, ANewcomerBeyondTheTrackersRoomIsReportedOnceAndTheRoundGoesOn) {
  auto& started = start({.players_per_team = 1, .outbox = true});
  started.join_with_map(1);
  begin_round();
  for (int i = 0; i < 24; ++i) add_participant("earlier-" + std::to_string(i), "EARLIER", i < 2 ? i : 23);
  for (int update = 0; update < 3; ++update) {
    ASSERT_TRUE(lane->match->tick());
    const auto observed = official().observe_round_ownerships(lane->host, lane->sessions(), lane->runtime());
    ASSERT_TRUE(observed) << observed.error().text;
  }
  EXPECT_EQ(result_lines(), std::vector<std::string>{"[battle-result] participant-untracked match=" +
                                                      round().match_id + " operator=PILOT reason=capacity"});
  EXPECT_EQ(official().untracked_operators_logged, 1u);
  EXPECT_EQ(round().tracker.participants.size(), 24u);
  // The owners of the two slots are away: their time is the bots'.
  EXPECT_EQ(round().tracker.participants[0].bot_controlled_ticks, 3u);
  EXPECT_EQ(round().tracker.participants[1].bot_controlled_ticks, 3u);
}

// A scripted match whose events are known, played on the lane's runtime
// through the match's own commands, damage and capture and a real plasma
// shot: slot 0 (team A) builds a relay next to its hangar, fires once,
// disables team B's hangar and captures it; slot 1 builds a second relay
// behind the first; slot 2 (team B) destroys the first relay, cutting the
// second off, then the second; slot 3 does nothing. Each participant's
// result carries what its ship did, as the match's events tell it.
TEST_F(ResultsTest, TheResultCarriesTheFleetCountersOfAScriptedMatch) {
  using qorv_simulation::Team;
  qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules;
  rules.hangar_protection_ticks = 0;  // team B's hangar, with nothing around it, is exposed at once
  rules.capture_duration_ticks = 1;
  start({.players_per_team = 2, .outbox = true, .rules = rules});
  auto& runtime = lane->runtime();
  qorv_simulation::PowerGridMatch& match = lane->match->match();
  begin_round();
  add_participant("operator-0", "PILOT_0", 0);
  add_participant("operator-1", "PILOT_1", 1);
  add_participant("operator-2", "PILOT_2", 2);
  add_participant("operator-3", "PILOT_3", 3);
  ASSERT_TRUE(official().observe_round_ownerships(lane->host, lane->sessions(), runtime));

  std::array<qorv_simulation::ActorHandle, 4> handle{};
  std::array<std::string, 4> actor;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    handle[slot] = runtime.player_control()->slot(slot)->fleet_handle;
    actor[slot] = std::string(match.fleet().ship_by_handle(handle[slot])->actor_id);
  }
  const auto& topology = match.network().topology();
  const qorv_simulation::SocketIndex root_a = topology.hangars()[0].root;
  const qorv_simulation::SocketIndex root_b = topology.hangars()[1].root;
  const auto neighbour = [&](qorv_simulation::SocketIndex of, qorv_simulation::SocketIndex not_this) {
    for (const auto edge : topology.adjacency(of)) {
      const auto other = topology.other_end(edge, of);
      if (other != not_this && topology.sockets()[other].kind != qorv_simulation::PowerGridSocketKind::HangarRoot) {
        return other;
      }
    }
    ADD_FAILURE() << "socket " << of << " has no free neighbour";
    return of;
  };
  const qorv_simulation::SocketIndex first = neighbour(root_a, root_a);
  const qorv_simulation::SocketIndex second = neighbour(first, root_a);
  const auto command = [&](std::size_t slot, qorv_simulation::MatchCommand c) {
    c.actor = actor[slot];
    c.team = slot < 2 ? Team::A : Team::B;
    c.sequence = match.next_sequence();
    const auto applied = match.apply(c);
    EXPECT_TRUE(applied) << (applied ? "" : std::string(message(applied.error())));
  };
  const auto build = [&](std::size_t slot, qorv_simulation::SocketIndex socket) {
    qorv_simulation::PlanarPosition beside = topology.sockets()[socket].position;
    beside.x += 30;  // in reach, clear of the socket's deployment bay
    command(slot, {.kind = qorv_simulation::MatchCommandKind::MoveShip, .position = beside});
    command(slot, {.kind = qorv_simulation::MatchCommandKind::BeginConstruction, .socket = socket});
  };
  const auto ticks = [&](int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(lane->match->tick());
  };
  const auto destroy = [&](qorv_simulation::SocketIndex socket) {
    for (int hit = 0; hit < 3 && match.network().sockets()[socket].owner != Team::None; ++hit) {
      ASSERT_TRUE(match.apply_structure_damage(handle[2], Team::B, socket, 1'000'000));
    }
    ASSERT_EQ(match.network().sockets()[socket].owner, Team::None);
  };

  build(0, first);
  ticks(180);  // 90 strategic ticks
  ASSERT_TRUE(match.network().sockets()[first].operational());
  build(1, second);
  ticks(180);
  ASSERT_TRUE(match.network().sockets()[second].powered);

  // One plasma shot of slot 0, from a ship long materialized.
  lane->match->physical().ships[0]->materialization_elapsed_ticks = qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
  ticks(1);
  lane->match->controls(0).weapon.primary_fire = true;
  ticks(72);
  lane->match->controls(0).weapon.primary_fire = false;
  ticks(1);
  const auto shot = runtime.latest_plasma_launch();
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->event_sequence, 1u);
  const std::uint64_t shot_cost = shot->energy_before_milli - shot->energy_after_milli;
  ASSERT_GT(shot_cost, 0u);

  destroy(first);
  EXPECT_FALSE(match.network().sockets()[second].powered);
  destroy(second);

  ASSERT_TRUE(match.apply_hangar_damage(handle[0], Team::A, 1, rules.hangar_integrity));
  // Slot 0 alone at team B's hangar root on the next strategic tick.
  for (int tick = 0; tick < 4 && !match.outcome().complete; ++tick) {
    for (std::size_t slot = 0; slot < 4; ++slot) {
      const auto at = slot == 0 ? root_b : root_a;
      match.fleet_mut().ship_by_handle_mut(handle[slot])->position = topology.sockets()[at].position;
    }
    ticks(1);
  }
  ASSERT_TRUE(match.outcome().complete);
  ASSERT_EQ(match.outcome().end_reason, qorv_simulation::MatchEndReason::HangarCaptured);
  ASSERT_TRUE(official().observe_round_ownerships(lane->host, lane->sessions(), runtime));

  // What the match's events say happened.
  std::map<qorv_simulation::MatchEventKind, int> events;
  for (const auto run : {match.events().first, match.events().second}) {
    for (const auto& e : run) ++events[e.kind];
  }
  EXPECT_EQ(events[qorv_simulation::MatchEventKind::ConstructionComplete], 2);
  EXPECT_EQ(events[qorv_simulation::MatchEventKind::SocketDestroyed], 2);
  EXPECT_EQ(events[qorv_simulation::MatchEventKind::HangarDisabled], 1);
  EXPECT_EQ(events[qorv_simulation::MatchEventKind::BattleComplete], 1);

  using Stats = qorv_server::battle_result::BattleResultStats;
  const auto& participants = round().tracker.participants;
  ASSERT_EQ(participants.size(), 4u);
  EXPECT_EQ(participants[0].stats, (Stats{.relays_built = 1, .hangars_disabled = 1, .hangars_captured = 1,
                                          .energy_spent_milli = shot_cost}));
  EXPECT_EQ(participants[1].stats, Stats{.relays_built = 1});
  EXPECT_EQ(participants[2].stats, (Stats{.branches_severed = 1, .structures_destroyed = 2}));
  EXPECT_EQ(participants[3].stats, Stats{});

  // The finished result carries them.
  ASSERT_TRUE(finish());
  EXPECT_FALSE(outbox().flush(lane->host));
  std::string json;
  for (const auto& entry : std::filesystem::directory_iterator(lane->outbox_directory)) {
    if (entry.path().extension() != ".pending") continue;
    std::stringstream bytes;
    bytes << std::ifstream(entry.path()).rdbuf();
    json = bytes.str();
  }
  EXPECT_NE(json.find("\"operatorId\":\"operator-0\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"relaysBuilt\":1,\"relaysDefended\":0,\"branchesSevered\":0,\"structuresDestroyed\":0,"
                      "\"hangarsDisabled\":1,\"hangarsCaptured\":1,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"energySpentMilli\":" + std::to_string(shot_cost) + "}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"relaysBuilt\":0,\"relaysDefended\":0,\"branchesSevered\":1,\"structuresDestroyed\":2,"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace official_runtime_results_test
