// The official runtime's battle results over the real lane: a real match on
// rift-crucible ended by its timeout, the round recorded from the real
// player-control world and combat tally, the finished round turned into a
// result in a real outbox directory, and the lane going on to the
// intermission whatever becomes of the result (no participant, a document
// that cannot be built, a full outbox), waiting only for the wall clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "official_runtime_lane.h"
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
  EXPECT_EQ(result_lines(), std::vector<std::string>{"[battle-result] round-dropped match=" + match_id +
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

}  // namespace
}  // namespace official_runtime_results_test
