// The official lane's round restarts over the real lane: a real match on
// rift-crucible (or a rotation with a copy of it), a client joined through
// the receive pump with its map admitted, the lobby lifecycle ending its
// intermission for real, and the physics host refusing what a test asks.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "official_runtime_lane.h"
#include "qorv_protocol/server_config.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/official_runtime.h"

namespace official_runtime_rounds_test {
namespace {

namespace orun = qorv_server::official_runtime;
namespace lobby = qorv_server::lobby_lifecycle;
namespace qs = qorv_server::session;
namespace qp = qorv_protocol;
using official_runtime_lane::LaneClient;
using official_runtime_lane::LaneSetup;
using official_runtime_lane::RuntimeLane;
using official_runtime_lane::RuntimeLaneTest;
using lobby::SideAssignment;

class RoundRestartTest : public RuntimeLaneTest {
 protected:
  // The running round ends and its intermission runs out on the real
  // lifecycle (which flips the sides); the restart it requests is serviced.
  std::expected<void, orun::OfficialServerRuntimeUpdateError> end_round(RuntimeLane& lane) {
    auto& lifecycle = lane.lane->lifecycle;
    lifecycle.phase = lobby::phase::kRunning;
    EXPECT_TRUE(lifecycle.enter_intermission());
    lifecycle.countdown_ticks = 1;
    EXPECT_EQ(lifecycle.advance_fixed_tick(1, 1, false), lobby::transition::kLobbyOpen);
    lane.lane->restart_requested = true;
    return service(lane);
  }
  std::expected<void, orun::OfficialServerRuntimeUpdateError> service(RuntimeLane& lane) {
    return lane.lane->service_round_restart(lane.host, lane.security(), lane.runtime(), lane.maps, lane.policy);
  }
  // `ticks` fixed ticks of the runtime (no host: the lobby without a world).
  static void run_ticks(RuntimeLane& lane, std::uint64_t ticks) {
    const std::uint64_t target = lane.runtime().tick() + ticks;
    while (lane.runtime().tick() < target) {
      const float delta = target - lane.runtime().tick() >= 2 ? 2.0f / 60.0f : 1.0f / 60.0f;
      ASSERT_TRUE(lane.runtime().update_with_suspension(delta, false));
    }
  }

  // Every configuration sent to `client` from `from` on, opened with its key.
  static std::vector<qp::ServerConfigFields> configurations_to(RuntimeLane& lane, const LaneClient& client,
                                                                std::size_t from) {
    std::vector<qp::ServerConfigFields> out;
    qorv_session::OfficialReceiveWindow window;
    const qorv_session::OfficialPacketBinding binding{
        qorv_session::OfficialPacketBinding::ServerToClient{client.session.token}};
    for (std::size_t i = from; i < lane.host.sent.size(); ++i) {
      const auto& sent = lane.host.sent[i];
      if (sent.port != client.port()) continue;
      auto opened = qorv_session::OfficialPacketEnvelope::open(lane.host, client.session.receive_key, binding,
                                                               sent.payload, window);
      if (!opened) continue;
      if (auto config = qp::ServerConfigPacketCodec::decode(opened->bytes())) out.push_back(config->fields());
      opened->cleanse(lane.host);
    }
    return out;
  }

  // What a round restart leaves behind, checked after each one.
  struct Round {
    std::string arena;
    SideAssignment sides;
  };
  static void expect_round(RuntimeLane& lane, const Round& round) {
    auto& runtime = lane.runtime();
    ASSERT_TRUE(runtime.active_arena());
    EXPECT_EQ(runtime.active_arena()->arena_id, round.arena);
    ASSERT_TRUE(runtime.retained_match());
    EXPECT_EQ(runtime.retained_match()->sides_swapped, round.sides == SideAssignment::Swapped ? 1 : 0);
    EXPECT_EQ(runtime.retained_match()->ship_count, 2u);
    EXPECT_EQ(lane.lane->lifecycle.side_assignment, round.sides);
    EXPECT_EQ(lane.lane->results.configuration().arena_id(), round.arena);
    // Results name the arena by its gameplay digest.
    EXPECT_EQ(lane.lane->results.configuration().arena_hash(),
              lane.policy.map_offer.fields().gameplay_digest.as_str());
    EXPECT_EQ(lane.policy.map_offer.fields().arena_id.as_str(), round.arena);
    EXPECT_EQ(lane.lane->pump->configuration_template().map_offer->fields().arena_id.as_str(), round.arena);
    // The new round waits on its pads: a physical world whose ships are
    // parked, and a bot world to fly the empty seats.
    ASSERT_NE(runtime.physical_world(), nullptr);
    for (const auto& ship : runtime.physical_world()->ships) {
      if (ship) {
        EXPECT_TRUE(ship->parked && !ship->active);
      }
    }
    EXPECT_NE(runtime.bot_world(), nullptr);
    EXPECT_EQ(lane.lane->elimination_cursor, 0u);
    EXPECT_FALSE(lane.lane->restart_retry);
    EXPECT_FALSE(lane.lane->rotation_committed);
  }
};

TEST_F(RoundRestartTest, OneMapReplaysItsArenaWithTheSidesAlternatingAndNoRotation) {
  auto& lane = start();
  auto& client = lane.join_with_map(1);
  const std::uint64_t epoch = lane.lane->pump->journal().epoch();
  const std::uint64_t refreshed = lane.lane->pump->counters()[qs::OfficialReceiveCounter::RefreshesSent];

  const SideAssignment expected[] = {SideAssignment::Swapped, SideAssignment::Normal, SideAssignment::Swapped};
  for (std::size_t round = 0; round < std::size(expected); ++round) {
    const std::size_t mark = lane.host.sent.size();
    ASSERT_TRUE(end_round(lane)) << "round " << round;
    expect_round(lane, {"rift-crucible", expected[round]});
    // The admitted client keeps its map and is told the new elimination
    // epoch from its start.
    const std::uint64_t now = lane.lane->pump->journal().epoch();
    EXPECT_EQ(now, epoch + round + 1);
    const auto configurations = configurations_to(lane, client, mark);
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ(configurations[0].elimination_epoch, static_cast<std::int64_t>(now));
    EXPECT_EQ(configurations[0].elimination_cursor, 0);
    EXPECT_EQ(configurations[0].map_admission, qp::MapAdmission::Admitted);
    EXPECT_EQ(lane.lane->pump->ingress().elimination_cursor(client.session.peer.slot).epoch, now);
  }
  EXPECT_EQ(lane.lane->pump->counters()[qs::OfficialReceiveCounter::RefreshesSent], refreshed + 3);
  EXPECT_TRUE(lane.lines("rotation").empty());
  EXPECT_TRUE(lane.lines(orun::kCategory).empty());
}

TEST_F(RoundRestartTest, TwoMapsGoANormalASwappedBNormalBSwappedANormal) {
  auto& lane = start({.second_map = true, .runtime = {.quick_rotation = true}});
  auto& client = lane.join_with_map(1);
  const std::string a = "rift-crucible";
  const std::string b(official_runtime_lane::kSecondArena);
  const Round rounds[] = {{a, SideAssignment::Swapped},
                          {b, SideAssignment::Normal},
                          {b, SideAssignment::Swapped},
                          {a, SideAssignment::Normal}};
  std::size_t rotations = 0;
  for (const auto& round : rounds) {
    const std::size_t mark = lane.host.sent.size();
    const bool rotates = lane.runtime().active_arena()->arena_id != round.arena;
    ASSERT_TRUE(end_round(lane)) << round.arena;
    expect_round(lane, round);
    const auto configurations = configurations_to(lane, client, mark);
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ(configurations[0].map_offer->fields().arena_id.as_str(), round.arena);
    const auto* session = lane.sessions().established(client.session.peer.generation, client.session.peer.slot);
    ASSERT_NE(session, nullptr);
    if (!rotates) {
      EXPECT_EQ(session->map_admission, qs::kMapAdmitted);
      continue;
    }
    ++rotations;
    // A new map: the client must verify it again; its configuration says so
    // and its seat starts over.
    EXPECT_EQ(configurations[0].map_admission, qp::MapAdmission::Pending);
    EXPECT_EQ(configurations[0].players_per_team, 1);
    EXPECT_EQ(session->map_admission, qs::kMapAwaiting);
    EXPECT_EQ(session->unadmitted_time, qs::SessionSeconds{});
    EXPECT_FALSE(session->last_map_status);
    EXPECT_EQ(session->server.configuration_template().map_offer, lane.policy.map_offer);
    EXPECT_EQ(lane.lane->quick_rotation_state, 0u);
    const auto& offer = lane.policy.map_offer.fields();
    const auto lines = lane.lines("rotation");
    ASSERT_EQ(lines.size(), rotations);
    EXPECT_EQ(lines.back(), "[rotation] activated arena=" + round.arena +
                                " gameplay=" + std::string(offer.gameplay_digest.as_str()) +
                                " artifact=" + std::string(offer.artifact_digest.as_str()) +
                                " owner=logic retainedSessions=1");
    // The client verifies the new map and is admitted again.
    lane.send_map_status(client);
    lane.step();
    EXPECT_EQ(session->map_admission, qs::kMapAdmitted);
  }
  EXPECT_EQ(rotations, 2u);
}

// The host refuses the next physics world creations: a restart that fails
// twice is tried again 60 and then 120 ticks on (not a tick earlier) and
// succeeds the third time.
TEST_F(RoundRestartTest, AFailedRestartIsRetriedAfter60ThenAfter120TicksAndResumes) {
  auto& lane = start();
  lane.join_with_map(1);
  lane.host.refuse_world_creations = 2;
  ASSERT_TRUE(end_round(lane));
  ASSERT_TRUE(lane.lane->restart_retry);
  EXPECT_EQ(lane.runtime().physical_world(), nullptr);

  struct Wait {
    std::uint64_t ticks;
    std::uint32_t failures_after;
  };
  for (const Wait wait : {Wait{60, 2}, Wait{120, 2}}) {
    const auto retry = *lane.lane->restart_retry;
    EXPECT_EQ(retry.delay_ticks, wait.ticks);
    EXPECT_EQ(retry.due_tick, lane.runtime().tick() + wait.ticks);
    // Not before it is due.
    run_ticks(lane, wait.ticks - 1);
    ASSERT_TRUE(service(lane));
    EXPECT_EQ(lane.lane->restart_retry->failures, retry.failures);
    run_ticks(lane, 1);
    ASSERT_TRUE(service(lane));
    if (wait.ticks == 120) break;
    EXPECT_EQ(lane.lane->restart_retry->failures, wait.failures_after);
  }
  // The third attempt found no match to retire and started the round.
  expect_round(lane, {"rift-crucible", SideAssignment::Swapped});
  const auto lines = lane.lines(orun::kCategory);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[official-runtime] round restart failed attempt=1 retryTicks=60: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[official-runtime] round restart failed attempt=2 retryTicks=120: ")) << lines[1];
}

// While a failed restart waits for its retry the lane keeps running its
// updates without a physical world: a ready player's inputs fail
// nothing, the lobby holds instead of counting down, and the retry's round
// then lets it start.
TEST_F(RoundRestartTest, TheLaneRunsOnWithoutAMatchWhileARestartWaits) {
  auto& lane = start({.runtime = {.pilot_progress = true}});
  LaneClient& client = lane.join_with_map(1);
  lane.host.refuse_world_creations = 1;
  ASSERT_TRUE(end_round(lane));
  ASSERT_TRUE(lane.lane->restart_retry);
  ASSERT_EQ(lane.runtime().physical_world(), nullptr);

  lane.send_ready(client);
  std::uint64_t frame = 1;
  const std::uint64_t due = lane.lane->restart_retry->due_tick;
  while (lane.runtime().tick() < due) {
    lane.send_input(client, frame++);
    const auto updated = lane.update(1.0f / 60.0f);
    ASSERT_TRUE(updated) << updated.error().text << " at tick " << lane.runtime().tick();
    ASSERT_EQ(lane.lane->lifecycle.phase, lobby::phase::kLobby);
  }
  // The retry is serviced by the update that reaches its tick.
  for (int i = 0; i < 3 && lane.lane->restart_retry; ++i) ASSERT_TRUE(lane.update(1.0f / 60.0f));
  EXPECT_FALSE(lane.lane->restart_retry);
  ASSERT_NE(lane.runtime().physical_world(), nullptr);
  for (int i = 0; i < 400 && lane.lane->lifecycle.phase == lobby::phase::kLobby; ++i) {
    lane.send_input(client, frame++);
    ASSERT_TRUE(lane.update(1.0f / 60.0f));
  }
  EXPECT_EQ(lane.lane->lifecycle.phase, lobby::phase::kCountdown);
}

TEST_F(RoundRestartTest, TheFifthFailureInARowFailsTheUpdateWithCode74) {
  auto& lane = start();
  lane.host.refuse_world_creations = 5;
  ASSERT_TRUE(end_round(lane));
  for (std::uint32_t failures = 1; failures < orun::kRestartAttempts; ++failures) {
    ASSERT_EQ(lane.lane->restart_retry->failures, failures);
    run_ticks(lane, lane.lane->restart_retry->delay_ticks);
    const auto serviced = service(lane);
    if (failures + 1 < orun::kRestartAttempts) {
      ASSERT_TRUE(serviced) << serviced.error().text;
      continue;
    }
    ASSERT_FALSE(serviced);
    EXPECT_EQ(serviced.error().kind, orun::OfficialServerRuntimeUpdateErrorKind::RoundTransition);
    EXPECT_EQ(serviced.error().application_code(), 74u);
    EXPECT_EQ(serviced.error().text, "native host rejected the physical ship world");
  }
  EXPECT_EQ(lane.lines(orun::kCategory).size(), orun::kRestartAttempts - 1);
}

// A rotation whose next arena is missing from its slot fails before it
// commits; once the arena is back the retry rotates. A rotation that
// committed and then failed resumes on the new map without rotating again.
TEST_F(RoundRestartTest, ARotationRetryResumesWhereTheFailedAttemptStopped) {
  auto& lane = start({.second_map = true});
  const std::string b(official_runtime_lane::kSecondArena);
  ASSERT_TRUE(end_round(lane));  // A Swapped
  auto held = std::move(lane.maps.arenas[1]);
  lane.maps.arenas[1].reset();
  ASSERT_TRUE(end_round(lane));
  ASSERT_TRUE(lane.lane->restart_retry);
  EXPECT_FALSE(lane.lane->rotation_committed);
  EXPECT_EQ(lane.lines(orun::kCategory).back(),
            "[official-runtime] round restart failed attempt=1 retryTicks=60: rotation arena ownership is unavailable");
  lane.maps.arenas[1] = std::move(held);
  run_ticks(lane, 60);
  ASSERT_TRUE(service(lane));
  expect_round(lane, {b, SideAssignment::Normal});

  // B Swapped, then the rotation back to A commits and its world refuses.
  ASSERT_TRUE(end_round(lane));
  lane.host.refuse_world_creations = 1;
  ASSERT_TRUE(end_round(lane));
  EXPECT_TRUE(lane.lane->rotation_committed);
  EXPECT_EQ(lane.runtime().active_arena()->arena_id, "rift-crucible");
  run_ticks(lane, 60);
  ASSERT_TRUE(service(lane));
  expect_round(lane, {"rift-crucible", SideAssignment::Normal});
  EXPECT_EQ(lane.maps.cursor, 0u);
  EXPECT_TRUE(lane.maps.arenas[1]);
}

TEST_F(RoundRestartTest, ARestartWithoutAMatchIsRefused) {
  auto& lane = start();
  ASSERT_TRUE(lane.runtime().retire_power_grid_match());
  const auto restarted =
      lane.lane->restart_round(lane.host, lane.security(), lane.runtime(), lane.maps, lane.policy);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), orun::OfficialServerRuntimeUpdateError::round_transition(
                                   orun::OfficialRoundTransitionError::of(
                                       orun::OfficialRoundTransitionErrorKind::NoActiveMatch)));
}

// The initial deployment parks every ship; a body the host refuses stops it
// with the host's error, the slots before it parked and its own ship as it
// was.
TEST_F(RoundRestartTest, StagingTheInitialDeploymentParksShipsOrStopsAtARefusedBody) {
  auto& lane = start();
  auto* world = lane.runtime().physical_world();
  ASSERT_NE(world, nullptr);
  auto& ship = *world->ships[1];
  ship.active = true;
  ship.parked = false;
  ship.transform.linear_velocity = {1.0f, 2.0f, 3.0f};
  lane.host.refuse_body_call = std::pair{ship.shield_body_id, true};
  const auto refused = lane.runtime().stage_initial_deployment(lane.host);
  ASSERT_FALSE(refused);
  EXPECT_EQ(qorv_runtime::message(refused.error()), "native host rejected the physical ship world");
  EXPECT_TRUE(world->ships[0]->parked);
  EXPECT_FALSE(ship.parked);
  EXPECT_TRUE(ship.active);

  lane.host.refuse_body_call.reset();
  ASSERT_TRUE(lane.runtime().stage_initial_deployment(lane.host));
  EXPECT_TRUE(ship.parked);
  EXPECT_FALSE(ship.active);
  EXPECT_EQ(ship.transform.linear_velocity.x, 0.0f);
}

TEST_F(RoundRestartTest, MaterializedShipChoicesAreLoggedAsTheLanesDeployment) {
  auto& lane = start();
  ASSERT_TRUE(lane.lane->materialize_ship_choices(lane.host, lane.runtime(), {}));
  ASSERT_NE(lane.runtime().physical_world(), nullptr);
  EXPECT_EQ(lane.lines("ship-selection"),
            std::vector<std::string>{"[ship-selection] phase=deployment owner=logic lane=official world=replaced"});
}

}  // namespace
}  // namespace official_runtime_rounds_test
