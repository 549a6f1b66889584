// The official runtime over the real lane: a real match on rift-crucible,
// clients joined through the receive pump with real hellos and sealed
// packets, the battle-result outbox on a real directory. The fixed-tick
// rule, the rejection line's power-of-two schedule, the lines of the pump's
// events, timed-out seats, ready lines, the quick rotation's timeout and one
// whole lobby, countdown and running pass.
#include "qorv_server/official_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "official_runtime_lane.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_server/community_report.h"
#include "qorv_server/lobby_lifecycle.h"

namespace official_runtime_test {
namespace {

namespace orun = qorv_server::official_runtime;
namespace ll = qorv_server::lobby_lifecycle;
using official_runtime_lane::LaneSetup;
using official_runtime_lane::RuntimeLane;
using official_runtime_lane::RuntimeLaneTest;
using orun::OfficialServerRuntimeUpdateError;
using Kind = orun::OfficialServerRuntimeUpdateErrorKind;

using qorv_server::community_report::hex_digest;

// ---- errors, names and the log writer ----

TEST(OfficialRuntimeErrors, EveryKindHasItsApplicationCodeAndTheFixedTextsAreExact) {
  // Each row pairs an error with its numeric code and its exact text. The codes run from 66 to 80
  // in table order, and 78 appears twice because a team switch has two texts under one code.
  struct Case {
    OfficialServerRuntimeUpdateError error;
    std::uint32_t code;
    std::string text;
  };
  // Built ahead of the table so that the row with code 76 can derive its expected text from the
  // same value: a fixed prefix followed by whatever error_text gives for this refusal.
  const qorv_host_api::HostLogWriteError refused{qorv_host_api::HostLogWriteError::Kind::InvalidMessage};
  const Case cases[] = {
      {OfficialServerRuntimeUpdateError::of(Kind::Receive, "host monotonic clock regressed"), 66,
       "host monotonic clock regressed"},
      {OfficialServerRuntimeUpdateError::of(Kind::PlayerControl, "player control input tick is stale", 1), 67,
       "player control input tick is stale"},
      {OfficialServerRuntimeUpdateError::of(Kind::Runtime, "runtime"), 68, "runtime"},
      {OfficialServerRuntimeUpdateError::roster_unbounded(), 69, "official lobby roster is not bounded"},
      {OfficialServerRuntimeUpdateError::of(Kind::Lifecycle, "lifecycle"), 70, "lifecycle"},
      {OfficialServerRuntimeUpdateError::of(Kind::SnapshotPublisher, "snapshot"), 71, "snapshot"},
      {OfficialServerRuntimeUpdateError::of(Kind::LobbyPublisher, "lobby"), 72, "lobby"},
      {OfficialServerRuntimeUpdateError::of(Kind::EliminationMapping, "mapping"), 73, "mapping"},
      {OfficialServerRuntimeUpdateError::round_transition(
           orun::OfficialRoundTransitionError::of(orun::OfficialRoundTransitionErrorKind::NoActiveMatch)),
       74, "round transition requires an active match"},
      {OfficialServerRuntimeUpdateError::of(Kind::BattleResult, "result"), 75, "result"},
      {OfficialServerRuntimeUpdateError::log(refused), 76,
       "official server log failed: " + qorv_host_api::error_text(refused)},
      {OfficialServerRuntimeUpdateError::of(Kind::TeammateLabel, "teammate-label acceptance runtime is incomplete"), 77,
       "teammate-label acceptance runtime is incomplete"},
      {OfficialServerRuntimeUpdateError::team_switch(0), 78, "official lobby team switch has an invalid roster"},
      {OfficialServerRuntimeUpdateError::team_switch(7), 78, "official lobby team switch evidence cannot be written"},
      {OfficialServerRuntimeUpdateError::quick_rotation(), 79,
       "official quick rotation acceptance requires an active match"},
      {OfficialServerRuntimeUpdateError::of(Kind::ShipSelection, "ship"), 80, "ship"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.application_code(), c.code);
    EXPECT_EQ(c.error.text, c.text);
  }
  // The argument of team_switch is kept in the error's own code field, apart from the application
  // code. So 0 and 7 both report 78 but pick different texts, and 7 can still be read back here.
  EXPECT_EQ(OfficialServerRuntimeUpdateError::team_switch(7).code, 7);
  // The tag numbers the kind, not the argument: 3 goes in and 12 comes out. It also equals the
  // distance of this kind's application code from the first one, 78 - 66.
  EXPECT_EQ(OfficialServerRuntimeUpdateError::team_switch(3).tag(), 12);
}

// The name is a lookup by player id that wraps after 21 entries, so 21 gives the name of 0 and 23
// that of 2. Ids 11 and 16 share a name within one pass, so a name alone does not identify a seat.
TEST(OfficialRuntimeNames, TheTwentyOneBotNamesRepeatByPlayerIdWithKestrelTwice) {
  EXPECT_EQ(orun::bot_name(0), "Rorarizivo");
  EXPECT_EQ(orun::bot_name(11), "Kestrel");
  EXPECT_EQ(orun::bot_name(16), "Kestrel");
  EXPECT_EQ(orun::bot_name(20), "Sparrowhawk");
  EXPECT_EQ(orun::bot_name(21), orun::bot_name(0));
  EXPECT_EQ(orun::bot_name(23), orun::bot_name(2));
}

TEST(OfficialRuntimeLog, ABadCategoryOrMessageIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* category;
    std::string message;
    bool written;
  };
  // The two accepted rows show that lower-case letters, digits and hyphens may form a category.
  // The refused messages are an empty one, one with a line feed, one with U+0085 (two bytes in
  // UTF-8, so a check for ASCII controls alone would let it through) and one of 131,073 bytes, one
  // more than 128 KiB.
  const Case cases[] = {
      {"network-liveness", "[network] fine", true},
      {"rotation-acceptance-v1", "x", true},
      {"Network", "upper case category", false},
      {"battle_result", "underscore in the category", false},
      {"network", "", false},
      {"network", "a line\nbroken", false},
      {"network", "a C1 control \xc2\x85 inside", false},
      {"network", std::string(131'073, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    // A new host for each row keeps the line count to that row's own write, so it must be exactly
    // 1 or 0.
    server_test::LaneHost host;
    const auto written = orun::write_info(host, c.category, c.message);
    EXPECT_EQ(written.has_value(), c.written);
    EXPECT_EQ(host.lines.size(), c.written ? 1u : 0u);
    if (!c.written) {
      // A bad category is reported with the same kind as a bad message, so a caller cannot tell
      // the two apart by kind.
      EXPECT_EQ(written.error().kind, qorv_host_api::HostLogWriteError::Kind::InvalidMessage);
    }
  }
}

// ---- fixed ticks ----

TEST_F(RuntimeLaneTest, TheFrameDeltaRunsAtMostTwoTicksAndKeepsTheRestForTheNextUpdate) {
  auto& lane = start();
  // Ticks are compared with the count after start, so the test does not depend on how many ticks
  // starting the lane took.
  const std::uint64_t first = lane.runtime().tick();
  // At 60 ticks a second 0.05 s is worth three ticks, one more than a single update may run.
  lane.step(0.05f);
  EXPECT_EQ(lane.runtime().tick(), first + 2);
  // The float is widened before subtracting because 0.05f is really about 0.050000000745. Taking
  // off two ticks leaves about 0.016666667412, a hair more than one tick, which is why the next
  // check expects a whole tick still waiting.
  const double rest = static_cast<double>(0.05f) - 2.0 / 60.0;
  EXPECT_DOUBLE_EQ(lane.runtime().accumulator(), rest);
  EXPECT_GT(lane.runtime().accumulator(), 1.0 / 60.0);

  // No new time is added here, so the third tick is paid for entirely by the remainder that the
  // first update kept.
  lane.step(0.0f);
  EXPECT_EQ(lane.runtime().tick(), first + 3);
  // What is left is the rounding error of 0.05f itself: 0.050000000745 less three ticks of 1/60 s
  // is about 7.45e-10. The bound is a tolerance, since the subtractions round as well.
  EXPECT_NEAR(lane.runtime().accumulator(), 7.45e-10, 1e-11);
  // The report covers the latest update alone: 1 tick, not the 3 run since the start.
  EXPECT_EQ(lane.runtime().last_update_report().ticks_run, 1);
}

TEST_F(RuntimeLaneTest, ADeltaJustShortOfATickWithinTheToleranceRunsOneAndLeavesNothing) {
  auto& lane = start();
  // 1.0f / 60.0f rounds to slightly above 1/60, so the test steps down to the next smaller float,
  // which is about 1e-9 s short of a tick. The assertion below confirms that it really is short.
  const float just_below = std::nextafter(1.0f / 60.0f, 0.0f);
  ASSERT_LT(static_cast<double>(just_below), 1.0 / 60.0);
  const std::uint64_t first = lane.runtime().tick();
  lane.step(just_below);
  EXPECT_EQ(lane.runtime().tick(), first + 1);
  // The accumulator must be exactly zero. Simply subtracting a full tick from the short delta
  // would leave about -1e-9, a debt carried into later updates.
  EXPECT_EQ(lane.runtime().accumulator(), 0.0);
}

TEST_F(RuntimeLaneTest, WithoutAPlayerControlWorldTheUpdateFailsBeforeAnyTick) {
  auto& lane = start();
  // The world is removed after a normal start, so the failure comes from the update itself and not
  // from setting up the lane.
  qorv_runtime::testing::RuntimeAccess::drop_player_control(lane.runtime());
  const std::uint64_t first = lane.runtime().tick();
  // This delta is large enough for two ticks. An unchanged tick count afterwards therefore shows
  // that the check comes before the ticks, not that there was too little time to run one.
  const auto updated = lane.update(0.05f);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().text, "authoritative player-control world is unavailable");
  EXPECT_EQ(updated.error().application_code(), 67u);
  EXPECT_EQ(lane.runtime().tick(), first);
}

// ---- the quick rotation ----

TEST_F(RuntimeLaneTest, TheQuickRotationEndsTheRunningMatchAfterSixtyTicksOrFailsWithoutOne) {
  for (const bool with_match : {true, false}) {
    SCOPED_TRACE(with_match ? "with a match" : "without a match");
    auto& lane = start({.runtime = {.quick_rotation = true}});
    EXPECT_EQ(lane.lane->quick_rotation_state, 1u) << "armed at start";
    // The phase is set by hand and the countdown cleared, which skips the lobby and lets the
    // rotation count from the first update of the running phase.
    lane.lane->lifecycle.phase = ll::phase::kRunning;
    lane.lane->lifecycle.countdown_ticks = 0;
    // The loop runs from 1 to 58, so 58 updates of one tick each. That leaves the count two short
    // of sixty, with the state moved on from 1 (armed) to 2 (counting).
    for (int tick = 1; tick < 59; ++tick) lane.step(qorv_runtime::testing::kOneTickDelta);
    EXPECT_EQ(lane.lane->quick_rotation_state, 2u);
    EXPECT_EQ(lane.lane->quick_rotation_ticks, 58u);
    // The ship world goes first, the host's physics world is destroyed only if there was a ship
    // world to retire, and the match goes last.
    if (!with_match) {
      // A lane whose restart left it without a match (nor ships).
      if (lane.runtime().retire_physical_ship_world()) lane.host.destroy_physics_world();
      (void)lane.runtime().retire_power_grid_match();
    }
    if (with_match) {
      lane.step(qorv_runtime::testing::kOneTickDelta);  // 59: nothing yet
      EXPECT_TRUE(lane.lines("rotation-acceptance-v1").empty());
      lane.step(qorv_runtime::testing::kOneTickDelta);  // 60
      EXPECT_EQ(lane.lines("rotation-acceptance-v1"),
                std::vector<std::string>{"[rotation-acceptance-v1] phase=round-handoff owner=logic "
                                         "reason=explicit-quick-play authority=official result=timeout"});
      // The match object is still there after the timeout; it is marked complete rather than
      // removed, so its outcome can be read in this same update.
      ASSERT_NE(lane.runtime().match(), nullptr);
      EXPECT_TRUE(lane.runtime().match()->outcome().complete);
      EXPECT_EQ(lane.lane->quick_rotation_state, 1u) << "re-armed for the next round";
    } else {
      // The 59th tick passes even without a match, because the match is needed only when the count
      // reaches sixty. The 60th goes through update() so that its error can be examined.
      lane.step(qorv_runtime::testing::kOneTickDelta);
      const auto updated = lane.update(qorv_runtime::testing::kOneTickDelta);
      ASSERT_FALSE(updated);
      EXPECT_EQ(updated.error().text, "official quick rotation acceptance requires an active match");
      EXPECT_EQ(updated.error().application_code(), 79u);
    }
  }
}

// ---- the pump's events ----

TEST_F(RuntimeLaneTest, AJoinIsLoggedAsAcceptedMapAdmittedAssignedAndFirstHeartbeatOnce) {
  auto& lane = start({.players_per_team = 2});
  auto& first = lane.join_with_map(1);
  const auto& arena = qorv_runtime::testing::rift_crucible();
  // The whole list is compared, so the order of the three lines counts and an extra line in this
  // category would fail the test as well.
  EXPECT_EQ(lane.lines("network"),
            (std::vector<std::string>{
                "[network] handshake accepted client=client-1 displayName=Pilot serverPlayersPerTeam=2",
                "[network] map admitted client=client-1 arena=rift-crucible artifact=" +
                    hex_digest(arena.artifact_sha256) + " gameplay=" + hex_digest(arena.source_gameplay_sha256),
                "[network] assigned client-1 to team Friendly (playerId=0)"}));

  // The two heartbeats are taken in separate updates, so the single line expected below shows that
  // the first one is remembered across updates.
  lane.send_heartbeat(first);
  lane.step();
  lane.send_heartbeat(first);
  lane.step();
  EXPECT_EQ(lane.lines("network-liveness"),
            std::vector<std::string>{"[network-liveness] authority first-heartbeat client=client-1 player=0 "
                                     "mapAdmitted=true"});

  // A second solo player is seated on the other team once its map is in.
  lane.join_with_map(2);
  // With two seats a team, id 1 is the second seat of the first team and id 2 the first seat of
  // the other. Either line passes, but the team and the id must agree.
  EXPECT_TRUE(lane.logged("[network] assigned client-2 to team Friendly (playerId=1)") ||
              lane.logged("[network] assigned client-2 to team Enemy (playerId=2)"));
}

TEST_F(RuntimeLaneTest, ASilentSessionIsReleasedToItsBotWithTwoLines) {
  auto& lane = start();
  lane.join_with_map(1);
  lane.step(6.0f);
  const auto lines = lane.lines("network");
  // This must stop the test before the next statement, since end() - 2 is not valid on a shorter
  // list. Only the tail is compared because the join has already written lines of its own.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"[network] session timed out client-1; returning slot to AI",
                                      "[network] client-1 released playerId=0 to AI"}));
}

// Forged sealed datagrams, growing the rejected count over four updates:
// a line whenever a power of two was crossed since the last line.
TEST_F(RuntimeLaneTest, RejectionLinesAreWrittenWhenTheCountCrossesAPowerOfTwo) {
  // The total at the moment a line is written, and how many rejections went unreported since the
  // previous line, not counting the latest one. After a line at 2, a line at 5 reports 5 - 2 - 1 =
  // 2.
  struct Line {
    std::uint64_t rejected;
    std::uint64_t suppressed;
  };
  struct Case {
    const char* name;
    std::vector<int> forged_per_update;
    std::vector<Line> lines;
  };
  // In the second row the totals are 1, 2, 3 and 5. Nothing is written at 3, and the last update
  // passes 4 without stopping there, so the line carries the real total 5 and not the power it
  // crossed.
  const Case cases[] = {
      {"one a time", {1, 1, 1, 1}, {{1, 0}, {2, 0}, {4, 1}}},
      {"a jump from 3 to 5", {1, 1, 1, 2}, {{1, 0}, {2, 0}, {5, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& lane = start();
    auto& client = lane.join(1);
    std::uint64_t bytes = 0;
    std::vector<std::string> expected;
    std::uint64_t rejected = 0;
    std::size_t next = 0;
    for (const int forged : c.forged_per_update) {
      for (int i = 0; i < forged; ++i) {
        const auto datagram = official_pump_lane::seal(lane.host.real, client.session, session_test::Bytes(40, 0x01));
        // The real datagram sizes are summed, so the expected byte count holds whatever sealing
        // adds to the 40-byte body. The sum runs from the start of the case and is not reset when
        // a line is written.
        bytes += datagram.size();
        lane.host.queue(datagram, client.port(), std::string(client.address()));
      }
      // The update's whole batch is queued before this step, so the count can jump by more than
      // one between two looks at the schedule.
      lane.step();
      rejected += static_cast<std::uint64_t>(forged);
      if (next < c.lines.size() && c.lines[next].rejected == rejected) {
        expected.push_back("[network-rejection] mode=server reason=authentication_failed rejected=" +
                           std::to_string(rejected) + " bytes=" + std::to_string(bytes) +
                           " suppressedSincePrevious=" + std::to_string(c.lines[next].suppressed) +
                           " policy=power-of-two packet_security_profile=official-aead-v1 public_udp=protected");
        ++next;
      }
    }
    EXPECT_EQ(lane.lines("network-rejection"), expected);
    // This counts the lines written, 3 in both rows, and not the datagrams rejected, which are 4
    // and 5.
    EXPECT_EQ(lane.lane->rejection_log_count, c.lines.size());
  }
}

// ---- lobby ----

TEST_F(RuntimeLaneTest, ReadyChangesAreLoggedOnceEachInTheLobby) {
  auto& lane = start();
  auto& client = lane.join_with_map(1);
  // The second true repeats the state already held and must add no line, so three requests give
  // two lines.
  for (const bool ready : {true, true, false}) {
    lane.send_ready(client, ready);
    lane.step();
  }
  EXPECT_EQ(lane.lines("lobby"),
            (std::vector<std::string>{"[lobby] client-1 ready=true", "[lobby] client-1 ready=false"}));
}

// A ready player locks the lobby in, the countdown runs out and the round
// starts: the deployment is approved and a battle-result round opened.
TEST_F(RuntimeLaneTest, AReadyLobbyCountsDownAndStartsARoundWithItsBattleResult) {
  auto& lane = start({.outbox = true});
  auto& client = lane.join_with_map(1);
  lane.send_ready(client);
  lane.step();
  int updates = 0;
  // The cap makes a lobby that never starts fail at the assertion below instead of looping
  // forever.
  while (lane.lane->lifecycle.phase != ll::phase::kRunning && updates < 1'000) {
    lane.step(0.05f);
    ++updates;
  }
  ASSERT_EQ(lane.lane->lifecycle.phase, ll::phase::kRunning);
  EXPECT_TRUE(lane.logged("[lobby] deployment approved state=lock-in humans=1 ready=1"));
  const auto started = lane.lines("battle-result");
  ASSERT_EQ(started.size(), 1u);
  // The match id differs from a fixed text, so only its form is checked: 48 lower-case hex digits.
  // regex_match has to cover the whole line, so nothing may follow the arena name.
  EXPECT_TRUE(std::regex_match(started[0], std::regex("\\[battle-result\\] round-started "
                                                      "match=match-[0-9a-f]{48} arena=rift-crucible")))
      << started[0];
  ASSERT_TRUE(lane.lane->results.round().has_value());
}

// With pilot progress on, a stream's first input is announced and the
// shutdown writes the pilot's record; a record is kept per player id.
TEST_F(RuntimeLaneTest, PilotProgressAnnouncesAStreamAndRetiringWritesItsRecord) {
  auto& lane = start({.runtime = {.pilot_progress = true}});
  auto& client = lane.join_with_map(1);
  lane.send_input(client, 1);
  lane.step();
  // The second frame belongs to the stream already announced, so it moves the last applied tick to
  // 2 without adding another line.
  lane.send_input(client, 2);
  lane.step();
  const auto lines = lane.lines("network");
  EXPECT_EQ(std::ranges::count(lines, std::string("[network] authoritative input stream active client=client-1 "
                                                  "tick=1 redundantFrames=protected")),
            1);
  EXPECT_EQ(lane.lane->last_applied_input_tick[0], 2u);
  // A refreshed or reconnected session numbers its frames from 1 again: a
  // new stream, observed from its first frame on.
  const auto& peer = client.session.peer;
  // Without a new epoch, frame 1 would fall behind tick 2 of the current stream and count as
  // stale.
  lane.lane->pump->ingress().begin_input_epoch(lane.lane->pump->gameplay(), peer.generation, peer.slot, 0);
  lane.send_input(client, 1);
  lane.step();
  // The log is kept from the start of the test, so 2 is the earlier announcement plus one for the
  // new stream.
  EXPECT_EQ(std::ranges::count(lane.lines("network"),
                               std::string("[network] authoritative input stream active client=client-1 "
                                           "tick=1 redundantFrames=protected")),
            2);
  // The value goes back from 2 to 1: it follows the current stream and is not a maximum over the
  // session.
  EXPECT_EQ(lane.lane->last_applied_input_tick[0], 1u);
  lane.lane->retire(lane.host);
  const auto retired = lane.lines("network");
  // back() on an empty list is undefined, so the test has to stop here if nothing was logged.
  ASSERT_FALSE(retired.empty());
  EXPECT_TRUE(retired.back().starts_with("[network-pilot-authority-v1] phase=scene-retiring client=client-1 player=0 "))
      << retired.back();
}

}  // namespace
}  // namespace official_runtime_test
