// The official runtime's seats over the real lane: team requests in the
// lobby (a real switch from team A to team B, and the requests it ignores or
// only answers with the configuration), frames the player-control world
// refuses within one stream, and a re-keyed client whose frames start at 1
// again.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "official_runtime_lane.h"
#include "qorv_protocol/server_config.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/official_runtime.h"
#include "qorv_session/official_packet.h"

namespace official_runtime_seats_test {
namespace {

namespace qs = qorv_server::session;
namespace qp = qorv_protocol;
namespace phase = qorv_server::lobby_lifecycle::phase;
using official_runtime_lane::LaneClient;
using official_runtime_lane::RuntimeLane;
using official_runtime_lane::RuntimeLaneTest;

qp::ClientControlPacket::LobbyCommand team_request(std::string_view team) {
  return {.preferred_team = *qp::ProtocolText<32>::try_new(team)};
}

// The server configurations sent to `client` since send number `from`, as
// the client opens them with its session key.
std::vector<qp::ServerConfig> configurations_sent(RuntimeLane& lane, official_pump_lane::Client& client,
                                                  std::size_t from) {
  std::vector<qp::ServerConfig> found;
  for (std::size_t i = from; i < lane.host.sent.size(); ++i) {
    if (lane.host.sent[i].port != client.port) continue;
    auto opened = qorv_session::OfficialPacketEnvelope::open(
        lane.host.real, client.receive_key,
        qorv_session::OfficialPacketBinding{qorv_session::OfficialPacketBinding::ServerToClient{client.token}},
        lane.host.sent[i].payload, client.window);
    if (!opened) continue;
    auto config = qp::ServerConfigPacketCodec::decode(opened->bytes());
    opened->cleanse(lane.host.real);
    if (config) found.push_back(*config);
  }
  return found;
}

std::uint8_t player_id(RuntimeLane& lane, const official_pump_lane::Client& client) {
  return lane.sessions().peers().entries()[client.peer.slot].player_slot;
}

// With one player per team, client-1 sits on team A (id 0) and client-2 on
// team B (id 1).
class TeamRequest : public RuntimeLaneTest {
 protected:
  void SetUp() override {
    start({.players_per_team = 1});
    first = &lane->join_with_map(1);
    second = &lane->join_with_map(2);
    ASSERT_EQ(player_id(*lane, first->session), 0);
    ASSERT_EQ(player_id(*lane, second->session), 1);
  }
  LaneClient* first = nullptr;
  LaneClient* second = nullptr;
};

TEST_F(TeamRequest, OnlyASoloPlayerInTheLobbyAskingForATeamIsAnswered) {
  struct Case {
    const char* name;
    std::string_view team;
    std::uint8_t phase;
    std::size_t configurations;
  };
  // "team-b" from the player already on B: the configuration again and
  // nothing else; other texts and other phases: nothing at all.
  const Case cases[] = {
      {"same team", "team-b", phase::kLobby, 1},
      {"unknown team", "team-c", phase::kLobby, 0},
      {"upper case", "TEAM-A", phase::kLobby, 0},
      {"running round", "team-a", phase::kRunning, 0},
      {"intermission", "team-a", phase::kIntermission, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lane->lane->lifecycle.phase = c.phase;
    const std::size_t before = lane->host.sent.size();
    lane->send_lobby(*second, team_request(c.team));
    lane->step();
    const auto sent = configurations_sent(*lane, second->session, before);
    EXPECT_EQ(sent.size(), c.configurations);
    for (const auto& config : sent) EXPECT_EQ(config.fields().assigned_player_id, 1);
    EXPECT_EQ(player_id(*lane, second->session), 1);
    EXPECT_EQ(lane->lane->seat_moves, 0u);
    EXPECT_TRUE(lane->lines("lobby").empty() ||
                lane->lines("lobby").back().find("switched") == std::string::npos);
    // The request was taken, not left for the next lobby phase.
    EXPECT_FALSE(lane->lane->pump->gameplay().seat(1).preferred_team_changed);
  }
}

// Two players per team: team A holds ids 0 and 1, team B 2 and 3.
class TeamSwitch : public RuntimeLaneTest {
 protected:
  void SetUp() override { start({.players_per_team = 2}); }

  // Queues `body` sealed by `client`, which was seated without the lane's
  // hellos.
  void send_control(official_pump_lane::Client& client, qp::ClientControlPacket::Body body) {
    lane->host.queue(official_pump_lane::seal(lane->host.real, client,
                                              official_pump_lane::encoded(official_pump_lane::control(
                                                  client, ++client.sequence, std::move(body)))),
                     client.port, std::string(official_pump_lane::address_of(client.peer.source)));
  }
};

TEST_F(TeamSwitch, ASoloPlayerMovesToTheFirstFreeSeatOfTheOtherTeamWithItsSeat) {
  RuntimeLane& l = *lane;
  LaneClient& client = l.join_with_map(1);
  ASSERT_EQ(player_id(l, client.session), 0);
  l.send_ready(client);
  l.step();
  ASSERT_TRUE(l.lane->pump->gameplay().seat(0).ready);

  const std::size_t before = l.host.sent.size();
  l.send_lobby(client, team_request("team-b"));
  l.step();

  EXPECT_EQ(player_id(l, client.session), 2);
  const auto* record = l.sessions().established(client.session.peer.generation, client.session.peer.slot);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->peer.player_slot, 2);
  const auto reservation = std::ranges::find_if(
      l.security().parties, [&](const qs::PartyReservation& r) { return r.identity == client.session.peer.party; });
  ASSERT_NE(reservation, l.security().parties.end());
  EXPECT_EQ(reservation->side, qs::PartySide::TeamB);
  EXPECT_EQ(std::vector<std::uint8_t>(reservation->reserved_slots().begin(), reservation->reserved_slots().end()),
            std::vector<std::uint8_t>{2});

  const auto& gameplay = l.lane->pump->gameplay();
  EXPECT_TRUE(gameplay.seat(2).ready);
  EXPECT_TRUE(gameplay.seat(2).belongs_to(client.session.peer.generation, client.session.peer.slot));
  EXPECT_FALSE(gameplay.seat(0).valid);
  EXPECT_EQ(l.lane->seat_moves, 1u);
  EXPECT_EQ(l.lane->pump->ingress().elimination_cursor(client.session.peer.slot).player_slot, 2);
  EXPECT_TRUE(l.logged("[lobby] client-1 switched team=team-b playerId=2"));
  const auto sent = configurations_sent(l, client.session, before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].fields().assigned_player_id, 2);

  // The client's next frames drive its new seat, not the old one.
  qp::ControlState controls;
  controls.capture_hangar = true;
  l.send_input(client, 40, controls);
  l.step();
  EXPECT_EQ(gameplay.seat(2).last_applied_frame, 40u);
  EXPECT_EQ(gameplay.seat(0).last_applied_frame, 0u);
  const auto& slot = l.runtime().player_control()->slot(2);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->last_input_tick, 40u);
  EXPECT_EQ(slot->base, controls);
}

// A switch whose configuration the host refuses to send still happens; the
// refusal is counted, and the lane goes on for everyone.
TEST_F(TeamSwitch, ARefusedConfigurationSendIsCountedAndTheLaneRunsOn) {
  RuntimeLane& l = *lane;
  LaneClient& client = l.join_with_map(1);
  using Counter = qs::OfficialReceiveCounter;
  const auto refused_before = l.lane->pump->counters()[Counter::RefreshesNotSent];
  l.host.refuse_sends_to = client.session.port;
  l.send_lobby(client, team_request("team-b"));
  ASSERT_TRUE(l.update());
  l.host.refuse_sends_to.reset();
  EXPECT_EQ(player_id(l, client.session), 2);
  EXPECT_TRUE(l.logged("[lobby] client-1 switched team=team-b playerId=2"));
  EXPECT_EQ(l.lane->pump->counters()[Counter::RefreshesNotSent], refused_before + 1);
  ASSERT_TRUE(l.update());
}

TEST_F(TeamSwitch, APartyMemberStaysWithItsParty) {
  RuntimeLane& l = *lane;
  // A party of two takes team A's two seats; its first member's map is
  // admitted through the pump.
  const auto peer =
      official_lane_bench::admit_session(l.host.real, l.security().authority, l.sessions(), l.lane->pump->inventory(),
                                         l.security().parties, 7, "Pilot", 1, {.id = 9, .size = 2});
  ASSERT_FALSE(peer.vacant());
  ASSERT_EQ(peer.party_size, 2);
  auto member = official_pump_lane::client_of(l.security(), peer);
  const auto& offer = l.policy.map_offer.fields();
  send_control(member, qp::ClientControlPacket::MapStatus{.gameplay_digest = offer.gameplay_digest,
                                                          .artifact_digest = offer.artifact_digest});
  l.step();
  ASSERT_EQ(l.lane->pump->ingress().lobby_record(peer.slot).state, qs::lobby_record_state::kNoRecord);

  const std::size_t before = l.host.sent.size();
  send_control(member, team_request("team-b"));
  l.step();
  EXPECT_EQ(player_id(l, member), peer.player_slot);
  EXPECT_EQ(l.lane->seat_moves, 0u);
  EXPECT_TRUE(configurations_sent(l, member, before).empty());
  EXPECT_FALSE(l.lane->pump->gameplay().seat(peer.player_slot).preferred_team_changed);
}

// Frames the player-control world refuses within the seat's stream: each is
// dropped once and counted, the update goes on, and the next frame flies.
TEST_F(RuntimeLaneTest, AFrameTheWorldRefusesIsDroppedOnceAndTheLaneRunsOn) {
  RuntimeLane& l = start({.players_per_team = 1});
  LaneClient& client = l.join_with_map(1);
  l.lane->lifecycle.phase = phase::kRunning;
  qp::ControlState flown;
  flown.capture_hangar = true;
  qp::ControlState other;
  other.deploy_power_node = true;
  l.send_input(client, 5, flown);
  l.step();
  const auto stream = l.lane->pump->gameplay().seat(0).session_counter;
  ASSERT_EQ(l.runtime().player_control()->slot(0)->remote_owner, stream);

  struct Case {
    const char* name;
    std::uint64_t world_tick;  // what the world already took in this stream
    std::uint64_t frame_tick;  // what the client sends next
  };
  const Case cases[] = {{"same tick, other controls", 6, 6}, {"older tick", 9, 7}};
  std::uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(l.runtime().apply_player_control(qorv_runtime::RemoteControlFrame{stream, c.world_tick, other, 0}));
    l.send_input(client, c.frame_tick, flown);
    ASSERT_TRUE(l.update());
    ASSERT_TRUE(l.update());  // the seat still holds the frame: not counted again
    EXPECT_EQ(l.lane->refused_frames, ++refused);
    EXPECT_EQ(l.runtime().player_control()->slot(0)->base, other);
  }
  l.send_input(client, 10, flown);
  l.step();
  EXPECT_EQ(l.runtime().player_control()->slot(0)->last_input_tick, 10u);
  EXPECT_EQ(l.runtime().player_control()->slot(0)->base, flown);
  EXPECT_EQ(l.lane->refused_frames, 2u);
}

// A refreshed or reconnected session numbers its frames from 1 again; its
// seat's new stream makes them the ship's controls instead of stale ones.
TEST_F(RuntimeLaneTest, ARekeyedClientsFramesFromOneDriveItsShip) {
  RuntimeLane& l = start({.players_per_team = 1});
  LaneClient& client = l.join_with_map(1);
  l.send_input(client, 120);
  l.step();
  const auto& before = l.runtime().player_control()->slot(0);
  ASSERT_EQ(before->last_input_tick, 120u);
  const auto first_stream = before->remote_owner;

  // What the responder does when it commits a refresh or a reconnect.
  const auto& peer = client.session.peer;
  l.lane->pump->ingress().begin_input_epoch(l.lane->pump->gameplay(), peer.generation, peer.slot, 0);
  qp::ControlState controls;
  controls.capture_hangar = true;
  l.send_input(client, 1, controls);
  l.step();

  const auto& after = l.runtime().player_control()->slot(0);
  EXPECT_NE(after->remote_owner, first_stream);
  EXPECT_EQ(after->remote_owner, l.lane->pump->gameplay().seat(0).session_counter);
  EXPECT_EQ(after->last_input_tick, 1u);
  EXPECT_EQ(after->base, controls);
  EXPECT_EQ(l.lane->refused_frames, 0u);
}

// A seat whose session timed out, or that never had input, is its bot's.
TEST_F(RuntimeLaneTest, ASeatWithoutInputIsHandedToItsBot) {
  RuntimeLane& l = start({.players_per_team = 1});
  LaneClient& client = l.join_with_map(1);
  l.send_input(client, 3);
  l.step();
  ASSERT_EQ(l.runtime().player_control()->slot(0)->authority, qorv_runtime::PlayerControlAuthority::Remote);
  EXPECT_EQ(l.runtime().player_control()->slot(1)->authority, qorv_runtime::PlayerControlAuthority::Bot);
  l.step(6.0f);  // silent past the admitted limit
  EXPECT_FALSE(l.lane->pump->gameplay().seat(0).active);
  EXPECT_EQ(l.runtime().player_control()->slot(0)->authority, qorv_runtime::PlayerControlAuthority::Bot);
}

}  // namespace
}  // namespace official_runtime_seats_test
