// The endpoint in trusted mode over a scripted host: the handshake, the
// configurations and resets a server answers with, silence, the per-frame
// sends and the replication it forwards.
#include <gtest/gtest.h>

#include "qorv_client/network/network.h"
#include "support/scripted_server.h"

namespace trusted_network_test {
namespace {

using namespace client_test;
namespace net = qorv_client::network;
namespace cn = qorv_client_network;
using client_network_test::kToken;
using client_network_test::kOtherToken;
using Kind = qp::ClientPacketKind;

constexpr float kFrame = 1.0f / 60.0f;

// Both the scripted host and the network live in the fixture, so a test that loops over cases
// keeps using one network object. It replaces the host and configures again to start each case
// afresh.
class TrustedNetwork : public ::testing::Test {
 protected:
  // Tests with a case table also call this by hand after replacing the host. The failing ASSERT
  // would leave just this function, not the calling test. The third argument is the ship
  // catalogue, absent here, so a test that needs one calls configure itself.
  void SetUp() override {
    const auto config = cn::RenderedNetworkConfig::trusted_direct(*host_api::NetworkAddress::try_new("10.0.0.2"),
                                                                  47070, *cn::PlayerName::from_str("pilot"));
    ASSERT_TRUE(network.configure(host, config, std::nullopt));
  }

  // The result folds two things together: false means either that the update failed, which is also
  // recorded as a test failure, or that it succeeded and returned false.
  bool update(float delta = kFrame) {
    const auto result = network.update(host, delta);
    EXPECT_TRUE(result.has_value()) << (result ? 0 : result.error());
    return result && *result;
  }
  // Dereferences without a check, so the network must have been configured in trusted mode first.
  const net::TrustedRenderedClient& client() const { return *network.trusted(); }
  // The token is read at the moment of the call and echoed as the nonce. Call this after the
  // update that started the current handshake, because an answer built before a new hello carries
  // the old nonce and is ignored.
  void answer(const ConfigAnswer& answer = {}) { host.queue(config_answer(client().session_token(), answer)); }
  // Handshake, then the server's configuration with a seat and the map admitted.
  void join(ConfigAnswer admitted = {.admission = qp::MapAdmission::Admitted, .phase = "active", .player = 3}) {
    // The order matters: the first update sends the hello, the answer then echoes its nonce, and
    // the second update reads that answer.
    update();
    answer(admitted);
    update();
    ASSERT_TRUE(client().established());
  }
  std::uint8_t link() const { return network.health().link_state; }

  ClientHost host;
  net::RenderedClientNetwork network;
};

// Follows one session from the first hello to a degraded link. The steps build on each other,
// since sequence numbers and silence carry over from one block to the next.
TEST_F(TrustedNetwork, HandshakeConfigurationAndLinkHealth) {
  EXPECT_EQ(link(), net::link_state::kConnecting);
  // A step of zero seconds still sends the first hello, which leaves the repeat timer at zero for
  // the two half-second steps below.
  update(0.0f);
  auto hellos = hellos_sent(host);
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].sequence, 1u);
  EXPECT_EQ(hellos[0].nonce, client().session_token());
  EXPECT_FALSE(hellos[0].reconnect_token);
  EXPECT_EQ(hellos[0].requested_session->as_str(), "pilot");
  EXPECT_EQ(hellos[0].build_id.as_str(), "qorv-alpha-0.1.7-p18");

  update(0.5f);
  EXPECT_EQ(hellos_sent(host).size(), 1u) << "the hello repeats once a second";
  update(0.5f);
  EXPECT_EQ(hellos_sent(host).size(), 2u);

  // An answer to another nonce, and one from another address, change nothing.
  host.queue(config_answer(*qp::HandshakeNonce::try_new(client_network_test::kNonce)));
  // The nonce is right here and just the source address differs, so this packet isolates the
  // address check.
  host.queue(config_answer(client().session_token()), "10.0.0.9");
  update();
  EXPECT_FALSE(client().established());

  answer();
  update();
  ASSERT_TRUE(client().established());
  EXPECT_EQ(link(), net::link_state::kPreparing);
  ASSERT_EQ(network.events().size(), 1u);
  // Popping the event leaves the queue empty for what follows.
  EXPECT_EQ(network.events().pop_front()->kind, cn::RenderedNetworkEventKind::Configuration);

  network.pending_commands().map_status =
      net::MapStatusReport{qp::MapStatusKind::Verified, qp::MapStatusReason::None,
                           *qp::Sha256Digest::try_new(std::string(64, 'a')),
                           *qp::Sha256Digest::try_new(std::string(64, 'b'))};
  // The count of packets sent so far serves as a start index, so the helper looks just at what
  // leaves after this point.
  const std::size_t before = host.sent.size();
  EXPECT_TRUE(update());
  auto controls = controls_sent(host, before);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].header.sequence, 2u) << "the first control packet after the hello";
  EXPECT_TRUE(std::holds_alternative<qp::ClientControlPacket::MapStatus>(controls[0].body));
  EXPECT_FALSE(update()) << "commands do not carry over to the next frame";

  // The same session admitted: newer sequence only.
  answer({.sequence = 1, .admission = qp::MapAdmission::Admitted, .player = 2});
  update();
  EXPECT_EQ(link(), net::link_state::kPreparing) << "an equal sequence is not newer";
  // Jumping from 1 to 4 is accepted: a configuration has to be newer than the last one, not its
  // direct successor.
  answer({.sequence = 4, .admission = qp::MapAdmission::Admitted, .player = 2});
  update();
  EXPECT_EQ(link(), net::link_state::kConnected);
  // No packet arrives from here on. The link is still connected after 2.9 s of silence and
  // degraded after 3.1 s, so the limit lies between the two, well before the session itself is
  // given up.
  update(2.9f);
  EXPECT_EQ(link(), net::link_state::kConnected);
  update(0.2f);
  EXPECT_EQ(link(), net::link_state::kDegraded);
}

// Silence ends an established session after a time that depends on admission and phase. The client
// then starts a new handshake by itself and offers the old session's token so that the server can
// resume it.
TEST_F(TrustedNetwork, SilenceBringsANewHandshakeCarryingTheSessionAsReconnectToken) {
  struct Case {
    const char* name;
    ConfigAnswer config;
    float silent_for;  // seconds the server stays quiet without a new handshake
  };
  const Case cases[] = {
      {"playing with the map admitted", {.admission = qp::MapAdmission::Admitted, .phase = "active", .player = 1}, 5.0f},
      {"in the lobby before admission", {.admission = qp::MapAdmission::Pending, .phase = "lobby"}, 30.0f},
      {"another phase before admission", {.admission = qp::MapAdmission::Pending, .phase = "active"}, 5.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host drops the previous case's packets, and configuring again discards the old
    // session, including its count of established sessions.
    host = ClientHost();
    SetUp();
    join(c.config);
    const auto first_token = client().session_token();
    // Just short of the threshold (heartbeats keep going, nobody answers).
    const int frames = static_cast<int>(c.silent_for / 0.25f);
    // Runs one step fewer than the threshold needs. For 5 s there are 20 steps, so 19 run here and
    // reach 4.75 s, and the single update below completes the 5 s. A quarter is exact in binary,
    // so the sum gathers no rounding error.
    for (int i = 1; i < frames; ++i) update(0.25f);
    EXPECT_TRUE(client().established());
    // Read before the update that times out, because the new hello uses up this number.
    const std::uint32_t next = client().next_client_sequence();
    const std::size_t before = host.sent.size();
    update(0.25f);
    EXPECT_FALSE(client().established());
    const auto hellos = hellos_sent(host, before);
    ASSERT_EQ(hellos.size(), 1u) << "the new hello leaves in the same update";
    // A fresh nonce keeps late answers to the first handshake from being taken as answers to the
    // second.
    EXPECT_NE(hellos[0].nonce, first_token);
    ASSERT_TRUE(hellos[0].reconnect_token);
    EXPECT_EQ(hellos[0].reconnect_token->as_str(), kToken);
    EXPECT_EQ(hellos[0].sequence, next) << "the hello takes the next client sequence";
    EXPECT_EQ(client().next_client_sequence(), next + 1);
    EXPECT_EQ(link(), net::link_state::kReconnecting);
    // The helper reads the token again, so this answer matches the second hello.
    answer(c.config);
    update();
    EXPECT_TRUE(client().established());
    // One session from join and one from the reconnect. The network object is shared by the cases,
    // so the same value in each shows that configuring restarts the count.
    EXPECT_EQ(client().established_sessions(), 2u);
  }
}

// Two reasons lead to opposite results: a full server makes the client try again with a new nonce,
// while a build mismatch stops it.
TEST_F(TrustedNetwork, SessionResetsWhileHandshaking) {
  update();
  const auto first = client().session_token();
  const std::size_t before = host.sent.size();
  host.queue(reset_answer(first, qp::SessionResetReason::ServerFull));
  // No time passes in this step, so the hello found below is a reaction to the reset and not the
  // once-a-second repeat.
  update(0.0f);
  const auto hellos = hellos_sent(host, before);
  ASSERT_EQ(hellos.size(), 1u) << "a fresh hello in the same update";
  EXPECT_NE(hellos[0].nonce, first);
  // No session was established yet, so there is no token to resume with.
  EXPECT_FALSE(hellos[0].reconnect_token);
  EXPECT_EQ(hellos[0].sequence, 2u) << "the next client sequence";
  EXPECT_EQ(client().next_client_sequence(), 3u);

  host.queue(reset_answer(first, qp::SessionResetReason::BuildMismatch));
  update();
  EXPECT_FALSE(client().reset_reason()) << "a reset for the old nonce is not ours";

  host.queue(reset_answer(client().session_token(), qp::SessionResetReason::BuildMismatch));
  update();
  // The link state alone does not tell a stopped client from one that is retrying; the reset
  // reason does.
  EXPECT_EQ(link(), net::link_state::kReconnecting);
  EXPECT_EQ(network.health().reset_reason, "BUILD_MISMATCH");
  const std::size_t after = host.sent.size();
  // Twelve seconds in all, long enough for about a dozen repeats if the hello timer were still
  // running.
  for (int i = 0; i < 120; ++i) update(0.1f);
  EXPECT_EQ(host.sent.size(), after) << "the client stays silent for good";
}

// Both sides must agree on the catalogue. Two equal identities match and so do two absent ones,
// but an identity on just one side counts as a mismatch.
TEST_F(TrustedNetwork, AShipCatalogueMismatchStopsTheHandshake) {
  const qp::ShipCatalogueIdentity ours{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const qp::ShipCatalogueIdentity theirs{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  struct Case {
    std::optional<qp::ShipCatalogueIdentity> client, server;
    bool established;
  };
  const Case cases[] = {{ours, ours, true}, {std::nullopt, std::nullopt, true}, {ours, theirs, false},
                        {ours, std::nullopt, false}, {std::nullopt, theirs, false}};
  for (const auto& c : cases) {
    host = ClientHost();
    const auto config = cn::RenderedNetworkConfig::trusted_direct(*host_api::NetworkAddress::try_new("10.0.0.2"),
                                                                  47070, *cn::PlayerName::from_str("pilot"));
    // Configures directly because SetUp passes no catalogue, and this test varies it.
    ASSERT_TRUE(network.configure(host, config, c.client));
    update();
    EXPECT_EQ(hellos_sent(host)[0].ship_catalogue, c.client);
    answer({.ship_catalogue = c.server});
    update();
    EXPECT_EQ(client().established(), c.established);
    // The host queues no reset in this test, so the reason comes from the client's own comparison
    // with the configuration.
    EXPECT_EQ(network.health().reset_reason.has_value(), !c.established);
  }
}

TEST_F(TrustedNetwork, SequencesWrapPastZeroAndLobbyCommandsAreSpaced) {
  join({.admission = qp::MapAdmission::Admitted, .phase = "lobby"});
  // Puts the counter on the largest 32-bit value. The next increment would give 0, which is
  // skipped, so the number after 0xFFFFFFFF is 1.
  network.trusted()->set_next_client_sequence(0xFFFF'FFFFu);
  network.pending_commands().preferred_ship_frame = *veva_varu::InlineText<33>::from_str("interceptor");
  std::size_t before = host.sent.size();
  update(0.5f);  // the spacing timer starts at 0.5: the first command leaves at once
  auto controls = controls_sent(host, before);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].header.sequence, 0xFFFF'FFFFu);
  EXPECT_EQ(client().next_client_sequence(), 1u);

  // Three steps of 0.1, 0.1 and 0.35 s add up to 0.55 s since the last command. The first two stay
  // inside the half-second spacing and the third passes it.
  before = host.sent.size();
  network.pending_commands().preferred_ship_frame = *veva_varu::InlineText<33>::from_str("gunship");
  update(0.1f);
  network.pending_commands().ready = true;
  network.pending_commands().preferred_ship_frame = *veva_varu::InlineText<33>::from_str("lancer");
  update(0.1f);
  EXPECT_EQ(std::ranges::count(kinds_sent(host, before), Kind::LobbyCommand), 0) << "within 0.5 s of the last one";
  update(0.35f);
  std::vector<qp::ClientControlPacket> lobby_commands;
  for (const auto& control : controls_sent(host, before)) {
    // Other control packets may leave in the same stretch of time, so the lobby commands are
    // picked out before counting.
    if (std::holds_alternative<qp::ClientControlPacket::LobbyCommand>(control.body)) lobby_commands.push_back(control);
  }
  ASSERT_EQ(lobby_commands.size(), 1u) << "the held values leave as one command";
  EXPECT_NE(lobby_commands[0].header.sequence, 0u);
  const auto& lobby = std::get<qp::ClientControlPacket::LobbyCommand>(lobby_commands[0].body);
  // Readiness was asked for in the second frame and the ship in the first and second, so the
  // single command shows that held fields are merged.
  EXPECT_EQ(lobby.ready, true);
  EXPECT_TRUE(lobby.preferred_ship_frame);
  update(1.0f);
  EXPECT_EQ(std::ranges::count(kinds_sent(host, before), Kind::LobbyCommand), 1) << "nothing left to send";
}

TEST_F(TrustedNetwork, ReadinessIsDeclaredAndWithdrawnAndTheLatestAskWins) {
  join({.admission = qp::MapAdmission::Admitted, .phase = "lobby"});
  // Returns copies of the lobby commands sent from the given index on, leaving out other kinds of
  // control packet.
  const auto lobby_commands = [this](std::size_t from) {
    std::vector<qp::ClientControlPacket::LobbyCommand> out;
    for (const auto& control : controls_sent(host, from)) {
      if (const auto* lobby = std::get_if<qp::ClientControlPacket::LobbyCommand>(&control.body)) out.push_back(*lobby);
    }
    return out;
  };
  std::size_t before = host.sent.size();
  network.pending_commands().ready = true;
  network.pending_commands().preferred_team = 1;
  update(0.5f);
  auto sent = lobby_commands(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ready, true);
  // The team is asked for by number and travels as text: 1 becomes team-b.
  EXPECT_EQ(sent[0].preferred_team->as_str(), "team-b");

  // Withdrawn, then asked again and withdrawn once more within the spacing:
  // one command with the last answer, false, and no team.
  before = host.sent.size();
  network.pending_commands().ready = false;
  update(0.1f);
  network.pending_commands().ready = true;
  update(0.1f);
  network.pending_commands().ready = false;
  // Brings the time since the last command to 0.6 s, past the spacing, so the held answer leaves
  // in this step.
  update(0.4f);
  sent = lobby_commands(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ready, false);
  // Sending a command uses up its fields. The team went out with the first one and was not asked
  // for again, so it is absent here.
  EXPECT_FALSE(sent[0].preferred_team);

  // A frame that asks nothing sends nothing.
  before = host.sent.size();
  // A full second is longer than the spacing, so the timer cannot be what holds a command back.
  update(1.0f);
  EXPECT_TRUE(lobby_commands(before).empty());
}

TEST_F(TrustedNetwork, InputWaitsForMapAdmissionAndASeat) {
  struct Case {
    qp::MapAdmission admission;
    std::optional<std::uint8_t> player;
    bool sends;
  };
  // The first two cases each lack one condition, the map or the seat, and the last has both.
  // Either one missing is enough to keep input from being sent.
  const Case cases[] = {{qp::MapAdmission::Pending, 1, false},
                        {qp::MapAdmission::Admitted, std::nullopt, false},
                        {qp::MapAdmission::Admitted, 1, true}};
  for (const auto& c : cases) {
    host = ClientHost();
    SetUp();
    join({.admission = c.admission, .player = c.player});
    const std::size_t before = host.sent.size();
    for (int i = 0; i < 10; ++i) {
      // The thrust flips on each pass, so the input keeps changing while the test waits for
      // packets.
      network.pending_commands().local_input.flight.vertical_thrust = i % 2 == 0;
      update(1.0f / 30.0f);
    }
    const auto inputs = inputs_sent(host, before);
    EXPECT_EQ(!inputs.empty(), c.sends);
    if (c.sends) {
      EXPECT_EQ(network.last_input_frame_count(), inputs.back().payload.frames().size());
      // Input carries the session token from the server's configuration, not the handshake nonce
      // that the client's session_token() returns.
      EXPECT_EQ(inputs.back().session_token.as_str(), kToken);
    }
  }
}

TEST_F(TrustedNetwork, ReplicationIsForwardedOnlyForTheSessionFromTheServer) {
  using namespace client_network_test;
  update();
  host.queue(world_frame(5, 10, ships({1})));
  update();
  EXPECT_TRUE(network.events().empty()) << "nothing is forwarded while handshaking";
  answer({.sequence = 3});
  update();
  // Drops the configuration's own event so that the count below covers replication alone.
  network.events().clear();
  // The first argument is the packet sequence. This packet has 2 against the configuration's 3,
  // and each of the next two breaks one other rule, so a single faulty check would let an extra
  // event through.
  host.queue(world_frame(2, 11, ships({1})));                // at or below the configuration's sequence
  host.queue(world_frame(6, 11, ships({1}), kOtherToken));   // another session
  host.queue(world_frame(7, 11, ships({1})), "10.0.0.9");    // another source
  host.queue(world_frame(8, 11, ships({1, 2})));
  host.queue(world_frame(8, 12, ships({1, 2})));             // replayed sequence
  update();
  ASSERT_EQ(network.events().size(), 1u);
  const auto event = network.events().pop_front();
  EXPECT_EQ(event->kind, cn::RenderedNetworkEventKind::Replication);
  // The replay has the same sequence but a different second value, so comparing the payload proves
  // that the first of the two was forwarded.
  EXPECT_EQ(event->payload, world_frame(8, 11, ships({1, 2})));
  // The frame is also applied to the client's own receiver, besides being queued as an event.
  EXPECT_EQ(client().receiver().world().published_frame()->ships().size(), 2u);
}

// A full queue must not lose packets. Once it holds 256 events the client leaves the rest in the
// host's inbox, 44 of the 300 here, and reads them after the queue has been emptied.
TEST_F(TrustedNetwork, AFullEventQueueStopsReceivingForTheFrame) {
  using namespace client_network_test;
  join();
  // Join leaves a configuration event behind, which would take up one of the 256 places.
  network.events().clear();
  for (std::uint32_t s = 10; s < 10 + 300; ++s) host.queue(world_frame(s, s, ships({1})));
  update();
  EXPECT_EQ(network.events().size(), 256u);
  EXPECT_EQ(host.inbox.size(), 300u - 256u);
  network.events().clear();
  update();
  EXPECT_EQ(network.events().size(), 300u - 256u);
}

// An acknowledgement leaves when new eliminations arrive and again with each heartbeat, so one
// that is lost gets repeated. It names the last sequence received, not each one.
TEST_F(TrustedNetwork, EliminationAcknowledgementsFollowNewsOrTheHeartbeat) {
  using namespace client_network_test;
  join({.admission = qp::MapAdmission::Admitted, .player = 1, .elimination_epoch = 4, .elimination_cursor = 0});
  host.queue(elimination_packet(10, elimination_frame(4, 1, 2)));
  std::vector<qp::ClientControlPacket::EliminationAcknowledgement> acks;
  for (int frame = 0; frame < 180; ++frame) {  // three seconds at 60 frames a second
    // Frame 90 is 1.5 s in, between two heartbeats, so the acknowledgement it causes is not
    // mistaken for a periodic one.
    if (frame == 90) host.queue(elimination_packet(11, elimination_frame(4, 3, 3)));
    const std::size_t from = host.sent.size();
    update(kFrame);
    for (const auto& control : controls_sent(host, from)) {
      if (const auto* ack = std::get_if<qp::ClientControlPacket::EliminationAcknowledgement>(&control.body)) {
        acks.push_back(*ack);
      }
    }
  }
  // The first packet, the second, and one beside each of the three heartbeats.
  ASSERT_GE(acks.size(), 4u);
  // Two packets and three heartbeats give at most five. Four is accepted as well, because the
  // third heartbeat is due right at the end of the loop.
  EXPECT_LE(acks.size(), 5u);
  EXPECT_EQ(acks.front().epoch, 4u);
  EXPECT_EQ(acks.front().sequence, 2u);
  EXPECT_EQ(acks.back().sequence, 3u);
}

TEST_F(TrustedNetwork, TransportErrorsAreCountedAndTheFrameGoesOn) {
  // An empty answer replaces join's own default, so the map is not admitted yet and the link stays
  // in its preparing state.
  join({});
  host.queue_error({host_api::HostNetworkError::Kind::HostRejected, 105});  // ENOBUFS
  // Queued behind the error on purpose. The first update stops receiving at the error, so this
  // configuration takes effect in the second.
  host.queue(config_answer(client().session_token(), {.sequence = 2, .admission = qp::MapAdmission::Admitted,
                                                      .player = 1}));
  update();
  EXPECT_EQ(network.transport_errors(), 1u);
  EXPECT_EQ(link(), net::link_state::kPreparing);
  update();
  EXPECT_EQ(link(), net::link_state::kConnected) << "what waited behind the error is read next frame";

  host.refuse_sends_to = "10.0.0.2";
  host.send_error = {host_api::HostNetworkError::Kind::HostRejected, 101};  // ENETUNREACH
  // The heartbeat falls due and the host refuses it. The update still succeeds, because a failed
  // send is counted and not returned as an error.
  update(1.0f);
  EXPECT_GE(network.transport_errors(), 2u) << "the failed heartbeat";
  // Ten seconds without an answer is beyond the 5 s limit for a session with its map admitted.
  for (int i = 0; i < 10; ++i) update(1.0f);
  EXPECT_FALSE(client().established()) << "silence ends the session";
  EXPECT_EQ(link(), net::link_state::kReconnecting);
  host.refuse_sends_to.reset();
  update(1.0f);
  EXPECT_FALSE(hellos_sent(host).empty());

  // A random source that fails is still the end of the mode's frame.
  host.refuse_random = true;
  // The reset for a full server calls for a new hello with a new nonce, and drawing that nonce is
  // what reaches the failing random source.
  host.queue(reset_answer(client().session_token(), qp::SessionResetReason::ServerFull));
  // Called on the network directly, since the fixture's update() would report the expected error
  // as a test failure.
  const auto result = network.update(host, kFrame);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), net::error_code::kTrusted);
}

}  // namespace

}  // namespace trusted_network_test
