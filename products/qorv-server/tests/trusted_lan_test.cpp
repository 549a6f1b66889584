// The trusted-LAN lane in-process on the default arena and ship, over a host
// whose datagrams, clock and sends the tests control: the receive pass and
// its limits, per-datagram faults, sessions and their timeouts, queued
// inputs, and whole rounds with their restart maintenance.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "lane_host.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/ship_parking.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "server_fixtures.h"

namespace trusted_lan_test {
namespace {

namespace lan = qorv_server::trusted_lan;
namespace proto = qorv_protocol;
using server_test::LaneHost;

// Sixteen equal bytes, so handshakes with different seeds carry different nonces. The helper below
// uses 1 by default, and the reconnect tests use 9 and 3 to look like a client that started again.
proto::HandshakeNonce nonce(std::uint8_t seed) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(seed);
  return proto::HandshakeNonce::from_bytes(bytes);
}

// Copies the bytes out. The span points into an encoded packet that is often a temporary and is
// gone at the end of the statement, so the span itself must not be kept.
std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

// What a client must carry in its later packets, taken from the configuration the server sent it,
// along with the port it sends from.
struct Joined {
  proto::ClientId client_id;
  proto::SessionToken token;
  std::uint16_t port;
};

class TrustedLan : public ::testing::Test {
 protected:
  void SetUp() override { make(6); }

  // Builds a match, its parked ships and a lane for the given team size. Tests call it again to
  // start over with another size: runtime and lane are replaced along with sessions and counters,
  // but the host is kept, so its earlier log lines and sent datagrams are still there.
  void make(std::uint8_t players_per_team, std::uint8_t sessions = 24) {
    const auto& arena = qorv_runtime::testing::rift_crucible();
    auto created = qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(),
                                                               {.players_per_team = players_per_team});
    ASSERT_TRUE(created);
    runtime = std::move(*created);
    ASSERT_TRUE(runtime->start_physical_ship_world(host));
    ASSERT_TRUE(qorv_server::park_physical_ships(host, *runtime->physical_world()));
    auto offer = qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
    ASSERT_TRUE(offer);
    qorv_server::server_admission::ServerConfigurationPolicy policy{
        .map_offer = *offer,
        .players_per_team = players_per_team,
        .server_name = *proto::ProtocolText<128>::try_new("Vortanis LAN War"),
        .phase = *proto::ProtocolText<32>::try_new("lobby"),
        .profile_key = std::nullopt};
    // The session limit is given separately from the team size: twelve players with room for 24
    // sessions, because clients that are still verifying the map hold a session but no seat.
    auto built = lan::TrustedLanServerRuntime::create(
        host, {.configuration = policy, .join_port = 47070, .maximum_sessions = sessions});
    ASSERT_TRUE(built);
    lane.emplace(std::move(*built));
  }

  // One lane update without community maps. The default delta of zero handles datagrams and queued
  // inputs while sessions do not age, so a test can take many steps without coming near a timeout.
  std::expected<void, lan::TrustedLanServerError> update(float delta = 0.0f) {
    return lane->update_with_rotation(host, *runtime, nullptr, nullptr, delta);
  }

  static proto::TrustedHandshakePacket handshake(std::uint32_t sequence = 1, std::uint8_t seed = 1) {
    return {.sequence = sequence,
            .build_id = *proto::ProtocolText<64>::try_new(proto::kShippingBuildId),
            .nonce = nonce(seed)};
  }
  void send(const proto::TrustedHandshakePacket& packet, std::uint16_t port) {
    host.queue(proto::TrustedHandshakePacketCodec::encode(packet)->bytes(), port);
  }
  // The id, the token and the sequence are all part of a control packet. The sequence must be
  // newer than the last one the session accepted, or the packet is counted as stale.
  void send(const Joined& who, std::uint32_t sequence, proto::ClientControlPacket::Body body) {
    const proto::ClientControlPacket packet{{sequence, who.client_id, who.token}, body};
    host.queue(proto::ClientControlPacketCodec::encode(packet)->bytes(), who.port);
  }
  // Puts the frames into one input packet. The packet sequence and the frame numbers are counted
  // separately: the first orders packets, the second orders the inputs in the session's queue.
  void send_frames(const Joined& who, std::uint32_t sequence, std::vector<proto::InputFrame> frames) {
    const auto command = proto::InputCommand::try_new(who.client_id, frames, 0);
    host.queue(proto::InputPacketCodec::encode(proto::InputMessage{sequence, who.token, *command})->bytes(), who.port);
  }
  // The digests are read from the lane's current offer at the time of the call, so after a new
  // make() the status has to be built again.
  proto::ClientControlPacket::MapStatus verified() const {
    const auto& offer = lane->configuration.map_offer.fields();
    return {offer.gameplay_digest, offer.artifact_digest};
  }

  // The configurations and resets sent to `port`, decoded, in order.
  std::vector<proto::ServerConfig> configs_to(std::uint16_t port) const { return host.configs_to(port); }
  // Other datagrams to the port, such as configurations, do not decode as a reset and are skipped.
  // An exact comparison with one reason therefore means that one reset was sent and no second one.
  std::vector<proto::SessionResetReason> resets_to(std::uint16_t port) const {
    std::vector<proto::SessionResetReason> out;
    for (const auto& sent : host.sent) {
      if (sent.port != port) continue;
      if (auto reset = proto::SessionResetPacketCodec::decode(sent.payload)) out.push_back(reset->reason);
    }
    return out;
  }

  // A client on `port` that handshook and, with `admit`, verified the map.
  Joined join(std::uint16_t port, bool admit = true) {
    // Takes one update for the handshake and another for the map status, both with zero delta. The
    // handshake uses sequence 1 and the map status 2, which is why admitted clients in the tests
    // go on with 3 and those not yet admitted with 2.
    send(handshake(), port);
    EXPECT_TRUE(update());
    const auto configs = configs_to(port);
    EXPECT_FALSE(configs.empty());
    // The newest configuration is read because the host keeps what earlier lanes sent to the same
    // port; an older entry would hold a token this lane does not know.
    Joined who{configs.back().fields().client_id, configs.back().fields().session_token, port};
    if (admit) {
      send(who, 2, verified());
      EXPECT_TRUE(update());
    }
    return who;
  }

  LaneHost host;
  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  std::optional<lan::TrustedLanServerRuntime> lane;
};

// --- The receive pass ---

std::vector<std::uint8_t> discovery_query() {
  // A query with its default fields carries the protocol and build that this server answers.
  return bytes_of(proto::DiscoveryPacketCodec::encode_query(proto::DiscoveryQuery{})->bytes());
}

TEST_F(TrustedLan, APassTakesAtMost64DatagramsAndTheRestWaitsForTheNext) {
  const std::vector<std::uint8_t> datagram(100, 0xFF);  // no known kind
  // Seventy datagrams from five ports, fourteen from each. That stays inside the admission bursts
  // for new and known senders, so the limit of the pass is the one that is met.
  for (int i = 0; i < 70; ++i) host.queue(datagram, static_cast<std::uint16_t>(41000 + i % 5));
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.datagrams, 64u);
  // 64 datagrams of 100 bytes.
  EXPECT_EQ(lane->ingress.bytes, 6400u);
  EXPECT_EQ(lane->ingress.stops_at_datagram_limit, 1u);
  EXPECT_EQ(host.inbox.size(), 6u);
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.datagrams, 70u);
  EXPECT_TRUE(host.inbox.empty());
  // The second pass ended because the inbox was empty, which counts as no stop at all, so the
  // counter keeps the 1 of the first pass.
  EXPECT_EQ(lane->ingress.stops_at_datagram_limit, 1u);
  EXPECT_EQ(lane->ingress.stops_at_byte_budget + lane->ingress.stops_at_time_budget, 0u);
  EXPECT_EQ(lane->ingress.receive_passes, 2u);
  EXPECT_EQ(lane->ingress.max_pass_datagrams, 64u);
}

TEST_F(TrustedLan, FullSizedDatagramsStopThePassAtItsByteBudget) {
  const std::vector<std::uint8_t> datagram(1400, 0xFF);
  for (int i = 0; i < 60; ++i) host.queue(datagram, static_cast<std::uint16_t>(41000 + i % 5));
  ASSERT_TRUE(update());
  // 46 datagrams of 1,400 bytes make 64,400 bytes; a 47th would bring it to 65,800. The pass ends
  // well short of 64 datagrams, so it is the bytes that stop it.
  EXPECT_EQ(lane->ingress.datagrams, 46u);
  EXPECT_EQ(lane->ingress.max_pass_bytes, 64'400u);
  EXPECT_EQ(lane->ingress.stops_at_byte_budget, 1u);
  // 60 - 46. What the pass did not take stays with the host and is not lost.
  EXPECT_EQ(host.inbox.size(), 14u);
}

TEST_F(TrustedLan, AClockPastTwoMillisecondsEndsThePass) {
  // Each look at the clock moves it on by one millisecond, so a few readings use up the time
  // budget.
  host.step_per_reading = 1'000'000;
  for (int i = 0; i < 10; ++i) host.queue(std::vector<std::uint8_t>(10, 0xFF));
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.stops_at_time_budget, 1u);
  // Only an upper bound is checked, since how often the pass reads the clock for one datagram is
  // not part of the rule.
  EXPECT_LT(lane->ingress.datagrams, 10u);
}

TEST_F(TrustedLan, BadDatagramsAreCountedWhileThePassGoesOn) {
  using Kind = qorv_host_api::HostNetworkError::Kind;
  host.inbox.push_back({{}, "", 0, qorv_host_api::HostNetworkError{Kind::InvalidHostResponse}});  // no usable sender
  host.inbox.push_back({{}, "", 0, qorv_host_api::HostNetworkError{Kind::InvalidArgument}});      // empty
  host.queue(std::vector<std::uint8_t>(10, 0xFF), 0);                                            // from port 0
  host.queue(std::vector<std::uint8_t>{0x82, 0x63}, 41001);                                     // cut short
  host.queue(std::vector<std::uint8_t>(5, 0xFF), 41002);                                        // no kind
  host.queue(proto::TrustedHandshakePacketCodec::encode(handshake())->bytes().first(20), 41003);  // undecodable
  host.queue(discovery_query(), 41004);
  ASSERT_TRUE(update());
  // The two errors and the datagram from port 0, which has no address to answer. These faults
  // concern a single datagram, so the pass goes on to the next.
  EXPECT_EQ(lane->ingress.transport_faults, 3u);
  EXPECT_EQ(lane->ingress.stops_on_transport_fault, 0u);
  // The remaining three: cut short, of no known kind, and a handshake with only its first 20
  // bytes. The sum is checked, so a datagram may move between the two counters without breaking
  // the test.
  EXPECT_EQ(lane->ingress.unroutable + lane->ingress.undecodable, 3u);
  // The query behind them was answered.
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].port, 41004);
  EXPECT_TRUE(host.inbox.empty());

  // A transport that fails as a whole ends the pass, not the update.
  host.inbox.push_back({{}, "", 0, qorv_host_api::HostNetworkError{Kind::HostRejected, -3}});
  host.queue(discovery_query(), 41005);
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.stops_on_transport_fault, 1u);
  // The query queued behind the fault is still waiting: going on with a transport that is failing
  // would gain nothing, and the next update starts a new pass.
  EXPECT_EQ(host.inbox.size(), 1u);
}

TEST_F(TrustedLan, RefusedAndPassedOverDatagramsAreDrainedUnderABudgetOfTheirOwn) {
  // 900 datagrams the host passes over, 48 new senders that take the whole
  // new-source burst (the clock stands), 200 more new senders refused, and a
  // query from a sender already tracked. The 64 admitted datagrams of a pass
  // are not what the flood spends: it has 1,024 of its own a pass.
  host.queue_skipped(900);
  // Ports 42000 to 42247. The first 48 use up the burst for new senders, and since the clock does
  // not move nothing is refilled for the 200 behind them.
  for (int i = 0; i < 248; ++i) host.queue(std::vector<std::uint8_t>(10, 0xFF), static_cast<std::uint16_t>(42000 + i));
  host.queue(discovery_query(), 42000);
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.stops_at_drain_limit, 1u);
  EXPECT_EQ(lane->ingress.transport_faults, 900u);
  EXPECT_EQ(lane->ingress.admitted_datagrams, 48u);
  // The first pass drains 900 passed-over datagrams and 124 refused ones, which makes its 1,024.
  // With the 48 admitted it has taken 172 of the 248, leaving 76 and the query for the next pass.
  EXPECT_EQ(lane->ingress.rejected_datagrams, 1024u - 900u);
  ASSERT_TRUE(update());
  EXPECT_TRUE(host.inbox.empty());
  // 248 - 48, the refusals of both passes together: 124 in the first and 76 in the second.
  EXPECT_EQ(lane->ingress.new_source_limited, 200u);
  ASSERT_EQ(host.sent.size(), 1u);
  // The query comes from 42000, which was admitted in the first pass and is therefore tracked. It
  // costs nothing from the burst for new senders, so a flood of strangers does not shut out a
  // known one.
  EXPECT_EQ(host.sent[0].port, 42000);
  EXPECT_EQ(lane->ingress.stops_at_drain_limit, 1u);
}

TEST_F(TrustedLan, DiscoveryIsAnsweredOnlyForThisProtocolAndBuild) {
  proto::DiscoveryQuery old_protocol;
  old_protocol.protocol_version = 18;
  proto::DiscoveryQuery other_build;
  other_build.build_id = *proto::ProtocolText<64>::try_new("qorv-alpha-0.1.7-p19");
  host.queue(proto::DiscoveryPacketCodec::encode_query(old_protocol)->bytes(), 41000);
  host.queue(proto::DiscoveryPacketCodec::encode_query(other_build)->bytes(), 41001);
  const auto before = lane->ingress;
  ASSERT_TRUE(update());
  EXPECT_TRUE(host.sent.empty());
  // Silence goes further than sending nothing: the two queries appear in none of these counters. A
  // server for another build on the same network is ordinary and is not recorded as a fault.
  EXPECT_EQ(lane->ingress.accepted + lane->ingress.unroutable + lane->ingress.undecodable + lane->ingress.stale,
            before.accepted + before.unroutable + before.undecodable + before.stale);

  proto::DiscoveryQuery query;
  query.nonce = 77;
  host.queue(proto::DiscoveryPacketCodec::encode_query(query)->bytes(), 41002);
  // The lobby is moved to Running, yet the answer below still says "lobby": the advertisement
  // carries the phase text of the configuration and not the live phase.
  lane->lobby_lifecycle.phase = qorv_server::lobby_lifecycle::phase::kRunning;
  ASSERT_TRUE(update());
  ASSERT_EQ(host.sent.size(), 1u);
  const auto answer = proto::DiscoveryPacketCodec::decode_advertisement(host.sent[0].payload);
  ASSERT_TRUE(answer);
  // The nonce comes back unchanged, so the asking client can match the answer to its own query.
  EXPECT_EQ(answer->nonce, 77u);
  EXPECT_EQ(answer->phase.as_str(), "lobby");
  EXPECT_EQ(answer->join_port, 47070);
  // Two teams of six. The 24 sessions the lane has room for are not advertised.
  EXPECT_EQ(answer->max_players, 12);
}

// More humans than the roster holds: the lane cannot describe itself. The
// query is counted and not answered; the update goes on.
TEST_F(TrustedLan, ADiscoveryAnswerThatCannotBeBuiltIsCountedNotAnError) {
  // One player a team leaves two seats. The session joined next takes seat 0 and the local player
  // is put on seat 1, which fills the roster.
  make(1);
  join(42000);
  lane->local_peer.emplace();
  lane->local_peer->seat = 1;
  // A copy of the first session makes a third human in a roster of two. No handshake would get a
  // client a seat here, so the state is made by hand; the copy gets its own port to count as
  // another sender.
  lane->sessions.push_back(lane->sessions[0]);
  lane->sessions.back().source.port = 42001;
  host.sent.clear();
  host.queue(discovery_query(), 41000);
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.failed_answers, 1u);
  EXPECT_TRUE(std::none_of(host.sent.begin(), host.sent.end(), [](const auto& s) { return s.port == 41000; }));
}

// A handler that fails for a reason of its own (here the host refuses its
// log line) drops its datagram; the update and the pass go on.
TEST_F(TrustedLan, AHandlerFailureDropsOnlyItsDatagram) {
  // Accepting a handshake writes a log line. With the host refusing lines the handler fails
  // halfway, and the lane drops that datagram instead of passing the error on.
  host.refuse_logs = 7;
  send(handshake(), 41000);
  host.queue(discovery_query(), 41001);
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.dropped_by_handler, 1u);
  // The query was queued behind the failing handshake and is still answered in the same pass.
  EXPECT_TRUE(std::any_of(host.sent.begin(), host.sent.end(), [](const auto& s) { return s.port == 41001; }));
  // A line of the lane's own state still ends the update with its error.
  host.refuse_logs.reset();
  join(41002);
  host.refuse_logs = 7;
  // Five seconds of silence time the session out, and that writes a line too. No datagram is to
  // blame here, so the refused line becomes the error of the update.
  const auto failed = update(5.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, lan::TrustedLanServerErrorKind::Log);
  // Finding the text at position 0 means that it starts with this prefix; what follows comes from
  // the host and is not fixed here.
  EXPECT_EQ(failed.error().text.rfind("trusted LAN log failed: ", 0), 0u);
}

// --- Handshakes and sessions ---

TEST_F(TrustedLan, RefusedHandshakesAreAnsweredWithTheirReset) {
  // Both the protocol and the build are wrong, which shows the order of the checks: the client is
  // told about the protocol first, as its build cannot matter until that agrees.
  auto old_protocol = handshake();
  old_protocol.protocol_version = 18;
  old_protocol.build_id = *proto::ProtocolText<64>::try_new("something-else");
  auto last_character = handshake();
  last_character.build_id = *proto::ProtocolText<64>::try_new("qorv-alpha-0.1.7-p19");
  // The lane was configured without a profile key, so a handshake that brings one is treated like
  // one from a different build.
  auto keyed = handshake();
  keyed.ship_catalogue = proto::ShipCatalogueIdentity{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto unknown_token = handshake();
  unknown_token.reconnect_token = proto::SessionToken::from_bytes(std::array<std::uint8_t, 16>{9});
  const struct {
    const char* what;
    proto::TrustedHandshakePacket packet;
    proto::SessionResetReason reason;
  } rows[] = {
      {"protocol 18 wins over a wrong build", old_protocol, proto::SessionResetReason::ProtocolMismatch},
      {"a build one character off", last_character, proto::SessionResetReason::BuildMismatch},
      {"a profile key the server lacks", keyed, proto::SessionResetReason::BuildMismatch},
      {"a token no lease holds", unknown_token, proto::SessionResetReason::UnknownOrExpiredIdentity},
  };
  // Each row gets a port of its own, so a reset found there can only belong to that row's
  // handshake.
  std::uint16_t port = 43000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    send(row.packet, ++port);
    ASSERT_TRUE(update());
    EXPECT_EQ(resets_to(port), std::vector{row.reason});
  }
  // A refused handshake leaves no session behind, so refusals do not eat into the capacity.
  EXPECT_TRUE(lane->sessions.empty());
}

TEST_F(TrustedLan, DisplayNamesAreMappedCutAndNeverEndInWhiteSpace) {
  // In the first row the two bytes of the accented letter become a single underscore, the
  // exclamation mark another, and the outer spaces go: "Ann_e_". The literal is split in two
  // because an "e" directly after the hex escape would be read as another hex digit.
  const struct {
    std::string requested;
    std::string name;
  } rows[] = {
      {"  Ann\xC3\xA9" "e!  ", "Ann_e_"},
      {"   ", "Client7"},
      {"", "Client7"},
      // The cut after 32 characters ends in a space: trimmed, not refused.
      {std::string(31, 'a') + " tail", std::string(31, 'a')},
      {std::string(40, 'b'), std::string(32, 'b')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.requested);
    // "Client7" is the fallback, used when nothing is left of the request. A name of spaces only
    // ends up there just like an empty one.
    const auto name = lan::lobby_display_name(row.requested, "Client7");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->as_str(), row.name);
  }
  // Through a handshake: the session exists with the trimmed name.
  auto packet = handshake();
  // 31 characters and a space fill the 32 exactly, so the cut leaves a space at the end. A display
  // name may not end in white space, and without the second trim this client could not join.
  packet.requested_session = proto::RequestedSession::try_new(std::string(31, 'x') + " more");
  send(packet, 43000);
  ASSERT_TRUE(update());
  ASSERT_EQ(lane->sessions.size(), 1u);
  EXPECT_EQ(lane->sessions[0].display_name.as_str(), std::string(31, 'x'));
  EXPECT_TRUE(host.logged("[network] handshake accepted client=client-1 displayName=" + std::string(31, 'x') +
                          " serverPlayersPerTeam=6"));
}

TEST_F(TrustedLan, TeamPreferencesFoldCaseAndSeatTheTeamOrTheFirstFreeId) {
  // "TEAM-B", "Enemy" and "b" all mean team B whatever their case. The spelling with a space
  // matches nothing and gives no preference at all, rather than falling back to a team.
  for (const char* b : {"TEAM-B", "Enemy", "b"}) EXPECT_EQ(lan::team_from_preference(b), lan::TrustedLanTeam::B) << b;
  EXPECT_EQ(lan::team_from_preference("team b"), std::nullopt);
  // Three players a team: ids 0 to 2 are team A and 3 to 5 are team B.
  make(3);
  auto team_b = handshake();
  team_b.preferred_team = proto::ProtocolText<32>::try_new("team-b");
  std::uint16_t port = 44000;
  // Ids 3, 4 and 5 taken by team B; the next team-B client gets 0.
  for (int i = 0; i < 4; ++i) {
    send(team_b, ++port);
    ASSERT_TRUE(update());
    const auto who = configs_to(port).back().fields();
    // The preference travels in the handshake, but a seat is given only when the map is verified,
    // so each client goes through both steps before the next one starts.
    send(Joined{who.client_id, who.session_token, port}, 2, verified());
    ASSERT_TRUE(update());
  }
  std::vector<int> seats;
  for (const auto& s : lane->sessions) seats.push_back(*s.seat);
  // A full team does not turn the client away: the fourth gets the lowest free id, 0, even though
  // that is on the other team.
  EXPECT_EQ(seats, (std::vector<int>{3, 4, 5, 0}));
}

TEST_F(TrustedLan, RepeatedHandshakesRefreshOneSession) {
  // Two identical handshakes in one pass, as a client sends when its first answer is late. The
  // second finds the session of the first and is answered again instead of opening another.
  send(handshake(), 45000);
  send(handshake(), 45000);
  ASSERT_TRUE(update());
  ASSERT_EQ(lane->sessions.size(), 1u);
  const auto configs = configs_to(45000);
  ASSERT_EQ(configs.size(), 2u);
  auto first = configs[0].fields();
  // Apart from the sequence the two configurations are equal, so id and token stay the same and a
  // client may use whichever arrives first.
  first.sequence = configs[1].fields().sequence;
  EXPECT_EQ(first, configs[1].fields());

  // A new sequence without the token is refused; with it the session
  // refreshes.
  send(handshake(5), 45000);
  ASSERT_TRUE(update());
  EXPECT_EQ(resets_to(45000), std::vector{proto::SessionResetReason::UnknownOrExpiredIdentity});
  auto with_token = handshake(6);
  with_token.reconnect_token = lane->sessions[0].session_token;
  send(with_token, 45000);
  ASSERT_TRUE(update());
  // Two from the repeated handshakes and one for the refresh; the refused attempt was answered
  // with a reset and adds none.
  EXPECT_EQ(configs_to(45000).size(), 3u);
  EXPECT_EQ(lane->sessions.size(), 1u);
}

TEST_F(TrustedLan, TheClientBeyondTheCapacityIsToldTheServerIsFull) {
  // 24 new senders in one pass fit into the burst of 48 and the limit of 64 datagrams, so the
  // capacity is the first limit the next client runs into.
  for (std::uint16_t port = 46000; port < 46024; ++port) send(handshake(), port);
  ASSERT_TRUE(update());
  ASSERT_EQ(lane->sessions.size(), 24u);
  send(handshake(), 46024);
  ASSERT_TRUE(update());
  EXPECT_EQ(resets_to(46024), std::vector{proto::SessionResetReason::ServerFull});
}

TEST_F(TrustedLan, MapStatusAdmitsOnlyTheOfferedMap) {
  const Joined who = join(47000, false);
  auto wrong = verified();
  wrong.gameplay_digest = proto::Sha256Digest::from_bytes(std::array<std::uint8_t, 32>{1});
  send(who, 2, wrong);
  ASSERT_TRUE(update());
  // A digest that differs from the offer is refused with a reason, but the session stays and may
  // report again.
  EXPECT_EQ(configs_to(47000).back().fields().map_admission_reason, proto::MapStatusReason::HashMismatch);
  auto failed = verified();
  // Here the client itself reports that it lacks the map. Its own reason is sent back even though
  // the digests it names are the right ones.
  failed.status = proto::MapStatusKind::Failed;
  failed.reason = proto::MapStatusReason::MissingPreinstalled;
  send(who, 3, failed);
  ASSERT_TRUE(update());
  EXPECT_EQ(configs_to(47000).back().fields().map_admission_reason, proto::MapStatusReason::MissingPreinstalled);
  send(who, 4, verified());
  ASSERT_TRUE(update());
  const auto admitted = configs_to(47000).back().fields();
  // Two refused attempts do not count against the client: the first status that fits admits it and
  // gives it the lowest id.
  EXPECT_EQ(admitted.map_admission, proto::MapAdmission::Admitted);
  EXPECT_EQ(admitted.assigned_player_id, 0);

  // Every slot taken: a verifying client stays unseated with reason 5.
  make(1);
  join(47100);
  join(47101);
  const Joined third = join(47102);
  const auto refused = configs_to(47102).back().fields();
  EXPECT_EQ(refused.map_admission, proto::MapAdmission::Rejected);
  EXPECT_EQ(refused.map_admission_reason, proto::MapStatusReason::ValidationFailed);
  EXPECT_FALSE(refused.assigned_player_id);
  (void)third;
}

TEST_F(TrustedLan, ControlPacketsNeedNewerSequencesAndValidAcknowledgements) {
  const Joined who = join(48000);
  // Set to a value that is neither zero nor near the timeout, so that a refresh would show.
  lane->sessions[0].silence_seconds = 3.0f;
  send(who, 2, proto::ClientControlPacket::Heartbeat{});  // the map status used 2
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.stale, 1u);
  // A stale packet does not reset the silence, so repeating an old heartbeat cannot hold a session
  // open.
  EXPECT_FLOAT_EQ(lane->sessions[0].silence_seconds, 3.0f);

  const auto accepted = lane->ingress.accepted;
  // The journal is still empty, so there is no event 5 to acknowledge. The packet itself is in
  // order and counts as accepted, while what it says is passed over and counts as unroutable.
  send(who, 3, proto::ClientControlPacket::EliminationAcknowledgement{1, 5});  // beyond the journal
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.accepted, accepted + 1);
  EXPECT_EQ(lane->ingress.unroutable, 1u);
  // Moving the cursor to 5 would make the lane skip eliminations this client has not been sent.
  EXPECT_EQ(lane->sessions[0].elimination_cursor, 0u);
}

TEST_F(TrustedLan, SilentSessionsTimeOutIntoLeasesThatExpire) {
  join(49000);
  // The second client never verifies the map, so it holds a session without a seat and falls under
  // the longer limit.
  join(49001, false);
  ASSERT_TRUE(update(4.9f));
  EXPECT_EQ(lane->sessions.size(), 2u);
  // 4.9 and 0.1 make the five seconds after which a seated session goes. The one that remains is
  // the unverified session.
  ASSERT_TRUE(update(0.1f));
  ASSERT_EQ(lane->sessions.size(), 1u);
  // The seat returns to the bots, while the lease keeps the client's identity for a return by
  // token.
  ASSERT_EQ(lane->reconnect_leases.size(), 1u);
  EXPECT_TRUE(host.logged("[network] session timed out client-1; returning slot to AI"));
  for (int i = 0; i < 29; ++i) ASSERT_TRUE(update(1.0f));
  EXPECT_EQ(lane->reconnect_leases.size(), 1u);
  // 29 seconds leave the lease in place and the 30th ends it. From here on the token is one that
  // no lease holds.
  ASSERT_TRUE(update(1.0f));
  EXPECT_TRUE(lane->reconnect_leases.empty());
  // The unverified session goes after 90 s, silently and without a lease.
  for (int i = 0; i < 55; ++i) ASSERT_TRUE(update(1.0f));
  EXPECT_TRUE(lane->sessions.empty());
  EXPECT_TRUE(lane->reconnect_leases.empty());
  EXPECT_FALSE(host.logged("[network] session timed out client-2; returning slot to AI"));
}

TEST_F(TrustedLan, ALeaseIsRestoredByItsTokenWithANewerSequence) {
  const Joined who = join(50000);
  ASSERT_TRUE(update(5.0f));
  ASSERT_EQ(lane->reconnect_leases.size(), 1u);
  // Sequence 2 was already used by the map status, so this handshake looks like a repeat of old
  // traffic. The lease stays as it is and no configuration is sent, even though the token is
  // right.
  auto repeated = handshake(2, 9);  // the lease's last sequence is 2
  repeated.reconnect_token = who.token;
  send(repeated, 50001);
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->reconnect_leases.size(), 1u);
  EXPECT_TRUE(configs_to(50001).empty());

  // Sequence 3 is newer, and the client comes from port 50001 instead of 50000: the token
  // identifies it, not the address.
  auto reconnect = handshake(3, 9);
  reconnect.reconnect_token = who.token;
  send(reconnect, 50001);
  ASSERT_TRUE(update());
  ASSERT_EQ(lane->sessions.size(), 1u);
  EXPECT_TRUE(host.logged("[network] reconnect pending map verification client=client-1 player=0"));
  // The map has to be verified again after a reconnect. The id and seat 0 come from the lease, but
  // the seat is only reserved by this step.
  send(Joined{who.client_id, who.token, 50001}, 4, verified());
  ASSERT_TRUE(update());
  EXPECT_TRUE(host.logged("[network] reserved live bot-held slot for client-1 team=A playerId=0"));
  // The bot keeps flying the ship until the first input arrives, so the ship is not left without a
  // pilot between the two log lines. This frame is what hands control back.
  send_frames(Joined{who.client_id, who.token, 50001}, 5, {{1, {}}});
  ASSERT_TRUE(update());
  EXPECT_TRUE(host.logged("[lobby] client-1 returned to control playerId=0"));
}

// --- Inputs ---

proto::ControlState forward() {
  // An input that differs from the neutral one, so a test can tell which frame reached a slot.
  proto::ControlState controls;
  controls.flight.forward = qorv_simulation::ControlAxis::Positive;
  return controls;
}

TEST_F(TrustedLan, QueuedInputsApplyOnePerUpdateOldestFirst) {
  const Joined who = join(51000);
  send_frames(who, 3, {{1, {}}, {2, forward()}, {3, {}}});
  ASSERT_TRUE(update());
  const auto& slot = runtime->player_control()->slot(0);
  // Three frames arrive at once and one is applied per update, the lowest number first. A client
  // that sends ahead therefore gets the same steps it simulated, one for each tick.
  EXPECT_EQ(slot->last_input_tick, 1u);
  EXPECT_EQ(slot->authority, qorv_runtime::PlayerControlAuthority::Remote);
  ASSERT_TRUE(update());
  EXPECT_EQ(runtime->player_control()->slot(0)->last_input_tick, 2u);
  ASSERT_TRUE(update());
  EXPECT_EQ(runtime->player_control()->slot(0)->last_input_tick, 3u);
  EXPECT_TRUE(lane->sessions[0].owner_motion_checkpoint.has_value());

  // A repeated frame number is dropped; a ninth frame pushes the oldest out.
  send_frames(who, 4, {{3, forward()}});
  std::vector<proto::InputFrame> nine;
  // The nine frames go out as packets of four, four and one.
  for (std::uint64_t f = 4; f <= 7; ++f) nine.push_back({f, {}});
  send_frames(who, 5, nine);
  nine.clear();
  for (std::uint64_t f = 8; f <= 11; ++f) nine.push_back({f, {}});
  send_frames(who, 6, nine);
  nine.clear();
  nine.push_back({12, {}});
  send_frames(who, 7, nine);
  ASSERT_TRUE(update());
  // The queue holds eight. Frames 4 to 11 fill it, frame 12 pushes out 4, and the update applies
  // 5, which leaves 6 to 12.
  EXPECT_EQ(lane->sessions[0].input_queue_len, 7u);  // 9 queued, 1 dropped, 1 applied
  EXPECT_EQ(runtime->player_control()->slot(0)->last_input_tick, 5u);
}

// A frame the runtime refuses (its slot has seen a later frame of the same
// owner) is dropped and counted; the update and the next frames go on.
TEST_F(TrustedLan, AQueuedInputTheRuntimeRefusesIsDroppedAsStale) {
  const Joined who = join(52000);
  send_frames(who, 3, {{1, {}}, {2, {}}});
  ASSERT_TRUE(update());
  // The runtime is given frame 9 directly under the session's own generation, so it takes it for a
  // later frame of the same owner. Frame 2, still in the queue, is now behind it.
  ASSERT_TRUE(runtime->apply_player_control(
      qorv_runtime::RemoteControlFrame{lane->sessions[0].seat_generation, 9, forward(), 0}));
  ASSERT_TRUE(update());
  EXPECT_EQ(lane->ingress.stale, 1u);
  EXPECT_EQ(runtime->player_control()->slot(0)->last_input_tick, 9u);
  // Frame 10 is above the 9 the slot has seen, so the refusal before it has no lasting effect.
  send_frames(who, 4, {{10, {}}});
  ASSERT_TRUE(update());
  EXPECT_EQ(runtime->player_control()->slot(0)->last_input_tick, 10u);
}

// A client that reconnects from the same address and starts its frames at 1
// again steers its ship with them.
TEST_F(TrustedLan, AReconnectThatRestartsItsFrameNumbersIsApplied) {
  const Joined who = join(53000);
  std::vector<proto::InputFrame> frames;
  for (std::uint64_t f = 47; f <= 50; ++f) frames.push_back({f, {}});
  send_frames(who, 3, frames);
  // One update for each of the four frames, so the slot has seen frame 50 before the client
  // restarts.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(update());
  ASSERT_EQ(runtime->player_control()->slot(0)->last_input_tick, 50u);

  // The session has not timed out, so this is a handshake for a live session and not for a lease.
  // Its sequence 1 lies below the 3 already used and is accepted because of the new nonce together
  // with the right token.
  auto again = handshake(1, 3);  // a restarted client: sequence 1, the old token
  again.reconnect_token = who.token;
  send(again, 53000);
  ASSERT_TRUE(update());
  send_frames(who, 2, {{1, forward()}});
  ASSERT_TRUE(update());
  const auto& slot = runtime->player_control()->slot(0);
  // 1 after 50 would be refused as stale for the same owner, as the test above shows, and the ship
  // would ignore its pilot for the next 49 frames. The reconnect makes the slot start its count
  // again.
  EXPECT_EQ(slot->last_input_tick, 1u);
  EXPECT_EQ(slot->base, forward());
  EXPECT_EQ(lane->ingress.stale, 0u);
}

TEST_F(TrustedLan, ASuspendedNetworkKeepsInputsQueuedAndLetsSessionsTimeOut) {
  const Joined who = join(54000);
  send_frames(who, 3, {{1, {}}, {2, {}}});
  ASSERT_TRUE(update());
  // Set after one of the two frames was applied, so one is left in the queue to be watched.
  lane->network_suspended = true;
  host.queue(discovery_query(), 41000);
  const auto ingress = lane->ingress;
  ASSERT_TRUE(update(1.0f));
  // All counters are unchanged, the number of receive passes included: the network is not read at
  // all, and the query waits with the host.
  EXPECT_EQ(lane->ingress, ingress);
  EXPECT_EQ(lane->sessions[0].input_queue_len, 1u);
  // One second above and four here make the five of the timeout. Being suspended stops the traffic
  // but not the clock of the sessions.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(update(1.0f));
  EXPECT_TRUE(lane->sessions.empty());
}

// --- The local player ---

TEST_F(TrustedLan, TheLocalPlayerSwitchesTeamsReadiesAndFlies) {
  // The local player is placed by hand on seat 1 with a generation of its own, which leaves out
  // the token, the nonce and the name that these commands do not need.
  lane->local_peer.emplace();
  lane->local_peer->seat = 1;
  lane->local_peer->seat_generation = 99;
  lan::RenderedLocalCommand own_team;
  own_team.team_preference = proto::ProtocolText<32>::try_new("Friendly");
  own_team.release = false;
  auto result = lane->apply_rendered_local_command(host, *runtime, own_team);
  ASSERT_TRUE(result);
  // Seat 1 already belongs to team A, which "Friendly" means, so the player is not moved to
  // another seat; the preference is recorded as it was written.
  EXPECT_FALSE(result->team_changed);
  EXPECT_EQ(lane->local_peer->seat, 1);
  EXPECT_EQ(lane->local_peer->preferred_team->as_str(), "Friendly");

  lan::RenderedLocalCommand switch_team;
  switch_team.team_preference = proto::ProtocolText<32>::try_new("TEAM-B");
  // Team, readiness and control come in one command. The control must reach the new seat, so the
  // switch has to be done before the input is applied.
  switch_team.ready = true;
  switch_team.control = forward();
  result = lane->apply_rendered_local_command(host, *runtime, switch_team);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->team_changed);
  // With six players a team, 6 is the first id of team B.
  EXPECT_EQ(lane->local_peer->seat, 6);
  EXPECT_TRUE(host.logged("[lobby] rendered-local switched team=team-b playerId=6"));
  EXPECT_TRUE(host.logged("[lobby] rendered-local ready=true"));
  const auto& slot = runtime->player_control()->slot(6);
  EXPECT_EQ(slot->authority, qorv_runtime::PlayerControlAuthority::Remote);
  EXPECT_EQ(slot->base, forward());
  // The counter stands at 1 after two commands: the first one carried neither a control nor a
  // release and did not count.
  EXPECT_EQ(result->command_counter, 1u);

  // An acknowledgement beyond the journal is ignored; a release only counts.
  lan::RenderedLocalCommand release;
  release.release = true;
  // Epoch 1 is right, but the journal is empty, so event 3 does not exist and the cursor stays at
  // 0. The command as a whole still succeeds.
  release.elimination_acknowledgement = std::pair<std::int64_t, std::uint64_t>{1, 3};
  result = lane->apply_rendered_local_command(host, *runtime, release);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->command_counter, 2u);
  EXPECT_EQ(lane->local_peer->elimination_cursor, 0u);
  // Without a local player, a command that needs one is refused.
  lane->local_peer.reset();
  lan::RenderedLocalCommand ready;
  ready.ready = true;
  // Refused with an error rather than ignored, so the caller notices that no player was there to
  // make ready.
  EXPECT_EQ(lane->apply_rendered_local_command(host, *runtime, ready).error().kind,
            lan::TrustedLanServerErrorKind::Configuration);
}

// --- The guided verification pair ---

// A guided trigger aimed at player `target`.
proto::ControlState guided_at(std::optional<std::uint8_t> target) {
  proto::ControlState controls;
  controls.weapon.guided_ordnance = true;
  controls.target_player = target;
  return controls;
}

// Seats 0 (team A) and 6 (team B) of rocket-smoke acceptance: both ships in
// play and flying, the attacker level at (10, 20, 30) facing +z.
class GuidedPair : public TrustedLan {
 public:
  void SetUp() override {
    TrustedLan::SetUp();
    lane->rocket_smoke_acceptance = true;
    // Seat 1 is made ready as well, although it is on the attacker's team. It can then be refused
    // as a teammate and not merely because it is out of play.
    for (const std::size_t seat : {0u, 1u, 6u}) {
      auto& ship = this->ship(seat);
      ship.active = true;
      // A ship counts as flying once it has been held for this many ticks, so setting the value
      // skips the wait.
      ship.materialization_elapsed_ticks = qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
    }
    ship(0).transform = {{10.0f, 20.0f, 30.0f}, {}, {}};
  }
  // Public because the case table below reaches it through a GuidedPair reference, which a derived
  // test class may not do with a protected member. Dereferences the slot, so it is meant for seats
  // that have a ship.
  qorv_runtime::physical_ship_world::PhysicalPlayerShip& ship(std::size_t seat) {
    return *runtime->physical_world()->ships[seat];
  }
  // Keeps the lines that tell of guided input or staging and leaves out handshakes and lobby
  // lines, so a test can compare the whole remaining list.
  std::vector<std::string> guided_lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.messages()) {
      if (line.starts_with("[rocket-smoke]") || line.starts_with("[network] authoritative guided input") ||
          line.starts_with("[weapon-acceptance]")) {
        out.push_back(line);
      }
    }
    return out;
  }
  void running() { lane->lobby_lifecycle.phase = qorv_server::lobby_lifecycle::phase::kRunning; }
};

// The positions follow from the attacker's start at (10, 20, 30): the pair is lifted by 120 to
// height 140, and the target is set 350 ahead along +z, 30 + 350 = 380.
constexpr const char* kRefreshed =
    "[rocket-smoke] acceptance refreshed attacker=0 target=6 boundary=authenticated-guided-input "
    "realWeaponPath=true attackerPosition=Some([10, 140, 30]) targetPosition=Some([10, 140, 380])";

TEST_F(GuidedPair, ANamedTargetIsStagedOnceTheRoundRunsAndThePairIsReadyThenTheInputIsLogged) {
  const Joined who = join(55000);
  ship(6).materialization_elapsed_ticks = 120;  // still materialising
  // Four frames for four updates: 1 is applied in the lobby, 2 while the target is still
  // materialising, 3 once the pair is ready, and 4 to show that nothing happens twice.
  send_frames(who, 3, {{1, guided_at(6)}, {2, guided_at(6)}, {3, guided_at(6)}, {4, guided_at(6)}});
  ASSERT_TRUE(update());  // the lobby: passed over
  running();
  ASSERT_TRUE(update());  // the target not flying yet: passed over
  EXPECT_TRUE(guided_lines().empty());
  // The flag must stay clear while the trigger is passed over. Setting it early would use up the
  // single report before the pair could be staged.
  EXPECT_FALSE(lane->sessions[0].guided_input_logged);
  EXPECT_EQ(runtime->player_control()->slot(0)->last_input_tick, 2u) << "the inputs themselves are applied";

  ship(6).materialization_elapsed_ticks = qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
  ASSERT_TRUE(update());
  ASSERT_TRUE(update());  // logged once
  // The staging line comes before the input line, and the input is logged with tick 3, the first
  // one that found the pair ready.
  EXPECT_EQ(guided_lines(), (std::vector<std::string>{
                                kRefreshed, "[network] authoritative guided input client=client-1 tick=3 target=6"}));
  EXPECT_EQ(ship(6).transform.position.z, 380.0f);
  EXPECT_EQ(runtime->player_control()->slot(0)->last_input_tick, 4u);
}

// Pairs the runtime could not stage are never ready: the input is passed
// over and the update goes on, instead of every such input ending it.
TEST_F(GuidedPair, AnUnreadyOrImpossiblePairIsPassedOverWithoutEndingTheUpdate) {
  const struct {
    std::string name;
    std::uint8_t target;
    std::function<void(GuidedPair&)> arrange;
  } cases[] = {
      {"a teammate", 1, [](GuidedPair&) {}},
      {"its own ship", 0, [](GuidedPair&) {}},
      {"a destroyed target", 6, [](GuidedPair& t) { t.ship(6).armor = 0.0f; }},
      {"a target out of play", 6, [](GuidedPair& t) { t.ship(6).active = false; }},
      {"a target still materialising", 7, [](GuidedPair& t) {
         // Seat 7 is not among those SetUp made ready, so it is put in play here and lacks nothing
         // but its materialisation time.
         t.ship(7).active = true;
         t.ship(7).materialization_elapsed_ticks = 299;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a new match and lane for each case, so the client joins as client-1 on seat 0 again.
    // The host is kept, so a guided line written in one case would fail the later ones too.
    SetUp();
    running();
    c.arrange(*this);
    const Joined who = join(55100);
    const auto before = ship(0).transform.position;
    send_frames(who, 3, {{1, guided_at(c.target)}});
    ASSERT_TRUE(update());
    EXPECT_TRUE(guided_lines().empty());
    EXPECT_EQ(ship(0).transform.position, before);
    // Passing over the staging does not drop the input; the ship is still steered by it.
    EXPECT_EQ(runtime->player_control()->slot(0)->last_input_tick, 1u);
  }
  // Without rocket-smoke acceptance the guided input is only logged.
  SetUp();
  running();
  lane->rocket_smoke_acceptance = false;
  const Joined who = join(55200);
  send_frames(who, 3, {{1, guided_at(6)}});
  ASSERT_TRUE(update());
  EXPECT_EQ(guided_lines(),
            std::vector<std::string>{"[network] authoritative guided input client=client-1 tick=1 target=6"});
  // Without the acceptance switch the ship stays at height 20 and is not lifted to 140. The input
  // is real and is logged, but it moves nothing.
  EXPECT_EQ(ship(0).transform.position.y, 20.0f);
}

TEST_F(GuidedPair, AStagingTheHostRefusesEndsTheUpdateAsAPhysicalWorldError) {
  running();
  const Joined who = join(55300);
  // Refuses the pose of the target's hull. The pair is ready at this point, so the refusal is a
  // fault of the host and not a pair to be passed over.
  host.refuse_body_call = std::pair<std::uint32_t, bool>{ship(6).hull_body_id, true};
  send_frames(who, 3, {{1, guided_at(6)}});
  const auto failed = update();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), lan::TrustedLanServerError::of(lan::TrustedLanServerErrorKind::PhysicalWorld,
                                                           "native physics host operation failed"));
  // The attacker is back at its starting height, so a staging that fails does not leave one ship
  // of the pair moved.
  EXPECT_EQ(ship(0).transform.position.y, 20.0f);
  EXPECT_TRUE(guided_lines().empty());
}

TEST_F(GuidedPair, TheLocalPlayersTriggerStagesThePairOnce) {
  lane->local_peer.emplace();
  lane->local_peer->seat = 0;
  lane->local_peer->seat_generation = 99;
  lan::RenderedLocalCommand command;
  command.control = guided_at(6);
  ASSERT_TRUE(lane->apply_rendered_local_command(host, *runtime, command));  // the lobby
  // The trigger in the lobby does not use up the one staging; the same command stages the pair
  // once the round runs.
  EXPECT_FALSE(lane->local_peer->guided_pair_staged);

  running();
  ASSERT_TRUE(lane->apply_rendered_local_command(host, *runtime, command));
  EXPECT_TRUE(lane->local_peer->guided_pair_staged);
  EXPECT_EQ(ship(6).transform.position, (qorv_host_api::PhysicsVector3{10.0f, 140.0f, 380.0f}));
  // The attacker is moved back to its start so that a second staging would be seen: it would lift
  // the ship to 140 again.
  ship(0).transform.position = {10.0f, 20.0f, 30.0f};
  ASSERT_TRUE(lane->apply_rendered_local_command(host, *runtime, command));
  EXPECT_EQ(ship(0).transform.position.y, 20.0f) << "staged once";
  EXPECT_EQ(guided_lines(), std::vector<std::string>{"[weapon-acceptance] pair staged attacker=0 target=6 "
                                                     "boundary=rendered-guided-input realWeaponPath=true"});
  EXPECT_EQ(runtime->player_control()->slot(0)->base, guided_at(6));
}

// --- Pilot metrics and weapon evidence ---

TEST(TrustedLanPilotProgress, CountsIntentTravelAndHeadingAcrossTheWrap) {
  LaneHost host;
  lan::AuthoritativePilotProgress progress;
  progress.client_id = *proto::ClientId::try_new("client-3");
  progress.player_id = 4;
  // Start and last heading are set together, so the first observation measures its turn from 170
  // degrees and not from zero.
  progress.start_heading_degrees = progress.last_heading_degrees = 170.0f;
  proto::ControlState deploy;
  deploy.deploy_power_node = true;
  ASSERT_TRUE(progress.observe(host, 10, deploy, 0.0f, 0.0f, -170.0f, true));
  EXPECT_EQ(progress.accepted_inputs, 1u);
  // Deploying a power node is an accepted input but no flying, so it neither counts as intent nor
  // writes the first-intent line.
  EXPECT_EQ(progress.non_neutral_inputs, 0u);
  EXPECT_TRUE(host.lines.empty());
  // From 170 to -170 degrees is a turn of 20 across the wrap; plain subtraction would make it 340.
  EXPECT_NEAR(progress.heading_travel_degrees, 20.0f, 1e-3f);

  proto::ControlState boost;
  boost.flight.boost = true;
  for (std::uint64_t tick = 11; tick <= 20; ++tick) {
    ASSERT_TRUE(progress.observe(host, tick, boost, 3.0f, 4.0f, -170.0f, true));
  }
  EXPECT_EQ(progress.boost_inputs, 10u);
  // Boost is held through ticks 11 to 20: ten inputs but one press, since a press is counted only
  // when boost was up before.
  EXPECT_EQ(progress.boost_presses, 1u);
  // The first of the ten observations moves from (0, 0) to (3, 4), five metres; the other nine
  // stay there and add nothing.
  EXPECT_FLOAT_EQ(progress.travel_metres, 5.0f);
  EXPECT_EQ(host.messages(), std::vector<std::string>{"[network-input] server first-pilot-intent client=client-3 "
                                                      "player=4 tick=11"});
  // Outside a running match nothing is counted and boost is let go.
  ASSERT_TRUE(progress.observe(host, 21, boost, 9.0f, 9.0f, 0.0f, false));
  // One deploy and ten boosts. The observation outside the match changed neither this count nor
  // the distance, although its position was far away.
  EXPECT_EQ(progress.accepted_inputs, 11u);
  EXPECT_FALSE(progress.boost_held);
  EXPECT_EQ(progress.shutdown_line(),
            "[network-pilot-authority-v1] phase=scene-retiring client=client-3 player=4 first_tick=0 last_tick=20 "
            "accepted_inputs=11 non_neutral_inputs=10 forward_inputs=0 yaw_left_inputs=0 yaw_right_inputs=0 "
            "thrust_inputs=0 boost_inputs=10 boost_presses=1 primary_inputs=0 travel_cm=500 displacement_cm=500 "
            "heading_travel_cdeg=34000");
}

// The lobby's inputs and the ship's move from where it waited to where the
// round starts it are not the pilot's travel: the progress starts with the
// first input of the running round.
TEST_F(TrustedLan, PilotProgressStartsWithTheRunningRound) {
  lane->pilot_metrics = true;
  const Joined who = join(51500);
  auto& ship = *runtime->physical_world()->ships[0];
  // Moves the ship in the plane and leaves its height alone, as travel is measured from x and z.
  const auto place = [&ship](float x, float z) {
    ship.transform.position.x = x;
    ship.transform.position.z = z;
  };
  place(-400.0f, 0.0f);
  send_frames(who, 3, {{1, forward()}, {2, forward()}});
  ASSERT_TRUE(update());
  ASSERT_TRUE(update());
  // The two lobby inputs were applied and yet no progress entry was made, so there is nothing that
  // would have to be reset when the round starts.
  EXPECT_TRUE(lane->pilot_progress.empty());
  EXPECT_FALSE(host.logged("[network-input] server first-pilot-intent client=client-1 player=0 tick=2"));

  lane->lobby_lifecycle.phase = qorv_server::lobby_lifecycle::phase::kRunning;
  // The jump from x = -400 to x = 60 is more than 460 metres. It must not be counted, so the first
  // running input takes this place as the starting point.
  place(60.0f, 48.0f);
  send_frames(who, 4, {{3, forward()}});
  ASSERT_TRUE(update());
  // 6 metres in x and 8 in z from the starting point: ten metres, which is the 1000 centimetres in
  // the line below.
  place(66.0f, 56.0f);
  send_frames(who, 5, {{4, forward()}});
  ASSERT_TRUE(update());
  ASSERT_EQ(lane->pilot_progress.size(), 1u);
  EXPECT_TRUE(host.logged("[network-input] server first-pilot-intent client=client-1 player=0 tick=3"));
  const std::string line = lane->pilot_progress[0].shutdown_line();
  EXPECT_NE(line.find(" first_tick=3 last_tick=4 accepted_inputs=2 non_neutral_inputs=2 forward_inputs=2 "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" travel_cm=1000 displacement_cm=1000 "), std::string::npos) << line;
}

TEST_F(TrustedLan, ControlTransfersAreLoggedOnlyWhenSwitchedOnAndTheAuthorityChanges) {
  // The authority changes here, but the evidence is switched off; the next call has it switched
  // on, but bot to bot is no change. Both succeed and write nothing.
  ASSERT_TRUE(lane->weapon_evidence.control_transfer(host, *runtime, 0, false, true));
  lane->weapon_evidence.enabled = true;
  ASSERT_TRUE(lane->weapon_evidence.control_transfer(host, *runtime, 0, false, false));
  EXPECT_TRUE(host.lines.empty());
  // The two flags say whether a human held the slot before and after, so true and false mean a
  // hand-over from the human to the bot.
  ASSERT_TRUE(lane->weapon_evidence.control_transfer(host, *runtime, 2, true, false));
  EXPECT_EQ(host.messages(),
            std::vector<std::string>{"[weapon-event] phase=authority-control-transfer owner=2 from=human to=bot "
                                     "chargeActive=false chargePermille=0 inputHeld=false cancellationRevision=0 "});
}

// --- Operator commands ---

bool fleet_ship_active(const qorv_runtime::QorvRuntime& runtime, std::uint8_t handle) {
  // Looks the ship up by its handle, because the fleet's order need not be that of the physical
  // slots. An unknown handle gives false, the same as a ship out of play, so the tests first check
  // for true.
  for (const auto& ship : runtime.match()->fleet().ships()) {
    if (ship.handle == handle) return ship.active;
  }
  return false;
}

// The ship's shield and armour are checked as ship damage before the match
// destroys its fleet ship: a hull whose damage cannot be applied leaves both
// as they were, never a dead fleet ship under a live hull.
TEST_F(TrustedLan, DestroyingAShipChecksItsDamageBeforeTheMatch) {
  auto& ship = *runtime->physical_world()->ships[0];
  const std::uint8_t handle = ship.fleet_handle;
  // SetUp parked the ship, and a ship out of play is left alone, so it is put in play before it
  // can be destroyed.
  ship.active = true;
  // Damage worked out from a shield that is not a number is not finite either, which makes the
  // damage check fail on demand.
  ship.shield = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(fleet_ship_active(*runtime, handle));
  const auto refused = runtime->debug_destroy_physical_ship(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(qorv_runtime::message(refused.error()), "ship damage must be finite");
  // The fleet ship is asked first and the hull second: after the refusal both must still be in
  // play.
  EXPECT_TRUE(fleet_ship_active(*runtime, handle));
  EXPECT_TRUE(ship.active);

  ship.shield = 40.0f;
  ship.armor = 60.0f;
  const auto destroyed = runtime->debug_destroy_physical_ship(0);
  ASSERT_TRUE(destroyed);
  // The value says whether a ship was destroyed. True here and false for the repeat below, which
  // is a success in which nothing was done.
  EXPECT_TRUE(*destroyed);
  EXPECT_FALSE(ship.active);
  EXPECT_EQ(ship.shield, 0.0f);
  EXPECT_EQ(ship.armor, 0.0f);
  EXPECT_FALSE(fleet_ship_active(*runtime, handle));
  // A ship out of play is left alone; a slot without a ship is missing.
  EXPECT_EQ(runtime->debug_destroy_physical_ship(0), false);
  // Twelve ships fill slots 0 to 11, so 23 has none, and that is an error and not false.
  EXPECT_EQ(qorv_runtime::message(runtime->debug_destroy_physical_ship(23).error()), "physical ship player is missing");
}

// --- Sends that fail ---

TEST_F(TrustedLan, AFailedSendToOneSessionIsCountedAndTheOthersAreServed) {
  join(55000);
  join(55001);
  host.refuse_sends_to = 55000;
  // Clears what the two joins sent, so the count below holds just what this update sends.
  host.sent.clear();
  // A whole second, so that the lane sends its sessions their configuration again without being
  // asked.
  ASSERT_TRUE(update(1.0f));
  EXPECT_GE(lane->ingress.failed_sends, 1u);
  EXPECT_EQ(configs_to(55001).size(), 1u);
}

// --- Rounds ---

class TrustedLanRounds : public TrustedLan {
 protected:
  // Updates of one fixed tick until `line` is written: the updates taken.
  // One update of one fixed tick, the sessions kept alive.
  std::expected<void, lan::TrustedLanServerError> tick() {
    // These tests run for hundreds of ticks without any client traffic. Without the reset the
    // clients would time out after five seconds, 300 ticks, and the rounds would lose their
    // players.
    for (auto& session : lane->sessions) session.silence_seconds = 0.0f;
    return update(1.0f / 60.0f);
  }
  int until_logged(const std::string& line, int limit = 4000) {
    // Gives the number of updates taken, or -1 if one failed or the limit was reached. The line is
    // looked for in the whole log, so one written before the call is found after the first update.
    for (int i = 1; i <= limit; ++i) {
      auto updated = tick();
      EXPECT_TRUE(updated) << (updated ? "" : updated.error().text);
      if (!updated) return -1;
      if (host.logged(line)) return i;
    }
    return -1;
  }
};

TEST_F(TrustedLanRounds, QuickPlayRoundsCountDownCutHandOffAndRestartWithSwappedSides) {
  // Rounds play for 60 ticks and clients are made ready automatically, so the test reaches a full
  // round change without sending a ready command.
  ASSERT_TRUE(lane->enable_rotation_acceptance(host, 60, "quick-play", "explicit-quick-play"));
  EXPECT_TRUE(host.logged("[rotation-acceptance-v1] phase=enabled owner=application launch=explicit-unsealed "
                          "readyPolicy=automatic lane=quick-play playingTicks=60"));
  join(56000);
  join(56001);
  std::uint64_t ticks = 0;
  // The bound of 400 keeps a lobby that does not start from looping for ever; the check below then
  // fails on the phase.
  while (lane->lobby_lifecycle.phase == 0 && ticks < 400) {
    ASSERT_TRUE(tick());
    ++ticks;
  }
  EXPECT_EQ(lane->lobby_lifecycle.phase, 1) << "countdown after both were ready for 180 ticks";
  EXPECT_NEAR(static_cast<double>(ticks), 180.0, 2.0);

  const int handoff = until_logged("[rotation-acceptance-v1] phase=round-handoff owner=application "
                                   "reason=explicit-quick-play");
  ASSERT_GT(handoff, 0);
  EXPECT_EQ(lane->lobby_lifecycle.phase, 3);

  // Identifies the restart: the sides are swapped and the journal is in its second epoch. The
  // match epoch in the same line is left out, as its value is not fixed here.
  const std::string restarted = "sideAssignment=Swapped eliminationEpoch=2";
  int updates = 0;
  for (; updates < 700; ++updates) {
    ASSERT_TRUE(tick());
    if (std::any_of(host.lines.begin(), host.lines.end(),
                    [&](const auto& l) { return l.message.find(restarted) != std::string::npos; })) {
      break;
    }
  }
  EXPECT_NEAR(updates, 600, 3) << "the intermission lasts 600 ticks";
  const auto lines = host.messages();
  const auto complete = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    // The duration is measured at run time and differs from run to run, so the line is recognised
    // by what stands before and after it.
    return l.starts_with("[rotation-maintenance-v1] phase=complete owner=application sequence=1 durationNs=");
  });
  ASSERT_NE(complete, lines.end());
  EXPECT_TRUE(complete->ends_with(" fixedStepSuspended=true arena=rift-crucible"));
  // round_restart goes from 1, a restart that is due, to 2, carried out but not yet resumed, and
  // back to 0 with the first tick after it.
  EXPECT_EQ(lane->round_restart, 2);
  // The maintenance's own update ran no tick: the resume line comes with
  // the next update's tick.
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("phase=resumed") != std::string::npos; }));
  ASSERT_TRUE(tick());
  EXPECT_TRUE(host.logged("[rotation-maintenance-v1] phase=resumed owner=application sequence=1 "
                          "fixedStepSuspended=false resumeDebtNs=0 arena=rift-crucible"));
  EXPECT_EQ(lane->round_restart, 0);
  // Both clients were sent the configuration of the new epoch.
  EXPECT_EQ(configs_to(56000).back().fields().elimination_epoch, 2);
}

TEST_F(TrustedLanRounds, RestartsAlternateTheSidesWithoutMaps) {
  // Finds the n-th restart line or gives an empty text. The count moves only on lines that match,
  // because the right side of the condition is not evaluated for others.
  const auto restart_line = [&](int n) {
    int seen = 0;
    for (const auto& line : host.messages()) {
      if (line.starts_with("[network] trusted round restarted") && ++seen == n) return line;
    }
    return std::string();
  };
  for (int round = 1; round <= 2; ++round) {
    lane->lobby_lifecycle.phase = qorv_server::lobby_lifecycle::phase::kIntermission;
    // One tick is left of the intermission, so the next tick ends it and the test need not wait
    // for 600.
    lane->lobby_lifecycle.countdown_ticks = 1;
    for (int i = 0; i < 3 && restart_line(round).empty(); ++i) ASSERT_TRUE(update(1.0f / 60.0f));
  }
  // The sides alternate from Normal to Swapped and back, and the journal's epoch goes up by one
  // with each restart: 2, then 3.
  EXPECT_NE(restart_line(1).find("sideAssignment=Swapped eliminationEpoch=2"), std::string::npos) << restart_line(1);
  EXPECT_NE(restart_line(2).find("sideAssignment=Normal eliminationEpoch=3"), std::string::npos) << restart_line(2);
  EXPECT_EQ(lane->maintenance_sequence, 2u);
}

TEST_F(TrustedLanRounds, ANegativeDeltaLeavesTheRestartPending) {
  lane->round_restart = 1;
  // The delta is checked before the restart begins. If the restart ran first, the update would
  // retire the match and then fail, leaving the round half changed.
  const auto failed = update(-0.1f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "runtime delta must be finite and non-negative");
  EXPECT_EQ(lane->round_restart, 1);
  ASSERT_TRUE(update(1.0f / 60.0f));
  EXPECT_EQ(lane->round_restart, 2);
}

// A maintenance that fails after retiring the match (here: the next map's
// arena is not in its slot) resumes on a later update with the ship count
// it kept, instead of failing for good for want of a match.
TEST_F(TrustedLanRounds, AMaintenanceThatFailedAfterRetiringTheMatchResumes) {
  const auto& arena = qorv_runtime::testing::rift_crucible();
  qorv_server::community_maps::VerifiedCommunityServerMaps maps;
  for (const char* id : {"first", "second"}) {
    // Both entries describe the same arena under different ids, so the rotation has two places to
    // go between without a second map file.
    qorv_server::community_maps::VerifiedCommunityServerMap map{.id = id, .file = std::string(id) + ".json",
                                                                .arena_id = arena.arena_id,
                                                                .gameplay_sha256 = arena.source_gameplay_sha256,
                                                                .artifact_sha256 = arena.artifact_sha256,
                                                                .schema_version = arena.schema_version,
                                                                .offer = lane->configuration.map_offer};
    maps.maps.push_back(map);
    // A slot is empty while its arena is with the runtime, which is right for the first map, in
    // play now. The second slot is empty too, and that is what makes the rotation fail.
    maps.arenas.emplace_back();
  }
  maps.rotation = {0, 1};
  join(57000);
  lane->round_restart = 1;
  // The maintenance retires the match and then asks for the next arena. It fails at that point,
  // but round_restart stays at 1, so the next update tries again.
  const auto failed = lane->update_with_rotation(host, *runtime, &maps, nullptr, 1.0f / 60.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "trusted rotation arena ownership is unavailable");
  EXPECT_EQ(runtime->match(), nullptr);
  EXPECT_EQ(lane->round_restart, 1);

  // With the arena in its slot the same restart can go through. There is no match to ask for its
  // size by now, so the twelve ships below come from the number that was kept.
  maps.arenas[1] = arena;
  const auto resumed = lane->update_with_rotation(host, *runtime, &maps, nullptr, 1.0f / 60.0f);
  ASSERT_TRUE(resumed) << resumed.error().text;
  EXPECT_EQ(lane->round_restart, 2);
  ASSERT_NE(runtime->match(), nullptr);
  EXPECT_EQ(runtime->retained_match()->ship_count, 12u);
  // The cursor moves once the rotation has succeeded. Moving it on the failed attempt would have
  // skipped the second map.
  EXPECT_EQ(maps.cursor, 1u);
  EXPECT_TRUE(maps.arenas[0].has_value()) << "the retired arena went back into its slot";
  // The client goes back to map admission with its seat kept.
  EXPECT_TRUE(host.logged("[network] required map arena=rift-crucible artifact=" +
                          std::string(lane->configuration.map_offer.fields().artifact_digest.as_str()) +
                          " policy=preinstalled"));
  const auto config = configs_to(57000).back().fields();
  EXPECT_EQ(config.map_admission, proto::MapAdmission::Pending);
  // Admission is pending while id 0 is still assigned: a rotation makes the client verify the map
  // but does not open its seat to others.
  EXPECT_EQ(config.assigned_player_id, 0);
}

// A rotation onto a map that cannot host the match (one hangar) asks before
// it plays it: the maintenance fails with the runtime's text, the map keeps
// its arena and the rotation its place, and once the slot holds an arena that
// can, the next update rotates.
TEST_F(TrustedLanRounds, ARotationOntoAMapThatCannotHostAMatchKeepsItsArena) {
  const auto& arena = qorv_runtime::testing::rift_crucible();
  qorv_server::community_maps::VerifiedCommunityServerMaps maps;
  for (const char* id : {"first", "second"}) {
    maps.maps.push_back({.id = id, .file = std::string(id) + ".json", .arena_id = arena.arena_id,
                         .gameplay_sha256 = arena.source_gameplay_sha256, .artifact_sha256 = arena.artifact_sha256,
                         .schema_version = arena.schema_version, .offer = lane->configuration.map_offer});
  }
  maps.arenas.emplace_back();
  // The slot is filled this time, but with the one-hangar arena, so the failure comes from the
  // arena itself and not from a missing one.
  maps.arenas.emplace_back(server_test::fixture_arena("minimal.runtime-arena.json"));
  maps.rotation = {0, 1};
  lane->round_restart = 1;
  const auto failed = lane->update_with_rotation(host, *runtime, &maps, nullptr, 1.0f / 60.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "power-grid topology requires two hangars, found 1");
  ASSERT_TRUE(maps.arenas[1].has_value()) << "the refused arena went back into its slot";
  EXPECT_EQ(maps.arenas[1]->arena_id, "minimal");
  // Neither the cursor nor the pending restart has moved, so the next update tries the same map
  // again instead of going on to another.
  EXPECT_EQ(maps.cursor, 0u);
  EXPECT_EQ(runtime->active_arena()->arena_id, arena.arena_id) << "the runtime kept its arena";
  EXPECT_EQ(lane->round_restart, 1);

  // The slot now holds an arena with two hangars, and the restart goes through without any other
  // repair to the lane.
  maps.arenas[1] = arena;
  const auto resumed = lane->update_with_rotation(host, *runtime, &maps, nullptr, 1.0f / 60.0f);
  ASSERT_TRUE(resumed) << resumed.error().text;
  EXPECT_EQ(maps.cursor, 1u);
  ASSERT_NE(runtime->match(), nullptr);
}

TEST_F(TrustedLanRounds, AOneMapRotationNeverRotates) {
  const auto& arena = qorv_runtime::testing::rift_crucible();
  qorv_server::community_maps::VerifiedCommunityServerMaps maps;
  maps.maps.push_back({.id = "only", .file = "only.json", .arena_id = arena.arena_id,
                       .gameplay_sha256 = arena.source_gameplay_sha256, .artifact_sha256 = arena.artifact_sha256,
                       .schema_version = arena.schema_version, .offer = lane->configuration.map_offer});
  maps.arenas.emplace_back();
  // The rotation has two entries, but both name map 0. What counts is whether the next map is a
  // different one, not how long the list is.
  maps.rotation = {0, 0};
  lane->round_restart = 1;
  ASSERT_TRUE(lane->update_with_rotation(host, *runtime, &maps, nullptr, 1.0f / 60.0f));
  // The round itself restarts as usual; it is the change of arena that is left out, with the
  // cursor still at 0.
  EXPECT_EQ(lane->round_restart, 2);
  EXPECT_EQ(maps.cursor, 0u);
  for (const auto& line : host.messages()) EXPECT_FALSE(line.starts_with("[rotation] activated")) << line;
}

// Eliminations of the authoritative combat world into the lane's journal.
// Player 1 is on team A and player 7 on team B with six players a team.
void record_kills(qorv_runtime::AuthoritativeCombatWorld& combat, int count,
                  const std::optional<qorv_runtime::CombatDestructionImpact>& impact = std::nullopt) {
  // Ticks run from 100 in each call, so elimination i carries tick 100 + i. Player 7 is the
  // attacker and player 1 the victim. An assertion that fails here leaves this helper, not the
  // test that called it.
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(combat.record_elimination(static_cast<std::uint64_t>(100 + i), qorv_runtime::CombatWeapon::KineticRocket,
                                          7, qorv_simulation::Team::B, 1, qorv_simulation::Team::A, impact));
  }
}

TEST_F(TrustedLan, EliminationsAreJournalledInOrderUnderTheirSeatHoldersNames) {
  qorv_runtime::AuthoritativeCombatWorld combat(12);
  ASSERT_TRUE(lane->journal_eliminations(&combat));  // nothing recorded yet
  ASSERT_TRUE(lane->journal_eliminations(nullptr));
  // 64 is the most that can be recorded between two updates without losing one, so this is the
  // largest batch that still gets through.
  record_kills(combat, 64);  // a whole ring between two updates
  ASSERT_TRUE(lane->journal_eliminations(&combat)) ;
  EXPECT_EQ(lane->elimination_cursor, 64u);
  EXPECT_EQ(lane->elimination_journal.next_sequence(), 65u);
  // The lane's cursor stands at 64, so a second call finds nothing newer. Without it the same
  // eliminations would be journalled twice.
  ASSERT_TRUE(lane->journal_eliminations(&combat));  // nothing newer
  EXPECT_EQ(lane->elimination_journal.next_sequence(), 65u);

  const auto frame = lane->elimination_journal.frame_after(lane->elimination_journal.epoch(), 0);
  ASSERT_TRUE(frame && *frame);
  const auto events = (*frame)->events();
  // A frame carries four events however many are waiting. A client gets the rest by acknowledging
  // and being sent the next frame.
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].sequence, i + 1);
    EXPECT_EQ(events[i].server_tick, static_cast<std::int64_t>(100 + i));
    EXPECT_EQ(events[i].weapon, proto::EliminationWeapon::KineticRocket);
    EXPECT_EQ(events[i].relation, proto::EliminationRelation::Enemy);
    EXPECT_EQ(events[i].attacker_name->as_str(), "Phoenix");  // shipping bot of seat 7
    EXPECT_EQ(events[i].victim_name.as_str(), "Raptor");
  }
  // Asking from 63 gives the last event alone, number 64, recorded at tick 100 + 63 = 163.
  const auto last = lane->elimination_journal.frame_after(lane->elimination_journal.epoch(), 63);
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->events().back().server_tick, 163);
}

TEST_F(TrustedLan, EliminationsOverwrittenBeforeTheUpdateLoseTheHistory) {
  qorv_runtime::AuthoritativeCombatWorld combat(12);
  // Six more than the ring holds, so the oldest are overwritten before the lane reads them.
  record_kills(combat, 70);
  const auto lost = lane->journal_eliminations(&combat);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, lan::TrustedLanServerErrorKind::EliminationHistoryLost);
  EXPECT_EQ(lost.error().text, "trusted LAN elimination history was lost");
  // The loss is an error and nothing is journalled, not even the 64 that are still there: a
  // history with a gap would give the clients a wrong count without a word.
  EXPECT_EQ(lane->elimination_cursor, 0u);
  EXPECT_EQ(lane->elimination_journal.next_sequence(), 1u);
}

TEST_F(TrustedLan, EliminationImpactMustBeAUnitDirectionInThousandths) {
  struct Case {
    std::array<std::int16_t, 3> direction;
    bool accepted;
  };
  // Two rules show in the table. The length may be a little off through rounding, so 1,080,000
  // passes for 1,000,000, while a near-zero vector does not. No component may exceed 1000, so 1001
  // fails although its square, 1,002,001, is closer to the ideal.
  const Case cases[] = {
      {{600, 600, 600}, true},   // squares add up to 1,080,000
      {{0, -1000, 0}, true},
      {{1, 0, 0}, false},
      {{1001, 0, 0}, false},
      {{-1050, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction[0] << "," << c.direction[1] << "," << c.direction[2]);
    // A new lane for each row, so the cursor starts at 0 and its final value counts this row's
    // eliminations alone.
    make(6);
    qorv_runtime::AuthoritativeCombatWorld combat(12);
    // The first elimination has no impact and is valid; the second carries the direction under
    // test. Eliminations are journalled one after the other, so the cursor shows how far the call
    // came.
    record_kills(combat, 1);
    record_kills(combat, 1, qorv_runtime::CombatDestructionImpact{{10, 20, 30}, c.direction, 2500});
    const auto journalled = lane->journal_eliminations(&combat);
    EXPECT_EQ(journalled.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(journalled.error().kind, lan::TrustedLanServerErrorKind::EliminationImpact);
      EXPECT_EQ(journalled.error().text, "trusted LAN elimination destruction impact is invalid");
    }
    // The elimination before the bad one stays journalled.
    EXPECT_EQ(lane->elimination_cursor, c.accepted ? 2u : 1u);
  }
}

TEST_F(TrustedLan, PendingEliminationsGoToEachSessionUntilItAcknowledges) {
  qorv_runtime::AuthoritativeCombatWorld combat(12);
  // Six events need two frames: 1 to 4, then 5 and 6.
  record_kills(combat, 6);
  ASSERT_TRUE(lane->journal_eliminations(&combat));
  for (const std::uint16_t port : {40001, 40002, 40003}) {
    lan::TrustedLanSession session;
    session.seat = static_cast<std::uint8_t>(port - 40000);
    // The third session holds a seat but has not finished the map, so it tells whether being
    // admitted is what decides who is served.
    session.map_admission = port == 40003 ? lan::map_admission::kPending : lan::map_admission::kAdmitted;
    session.source = lan::SessionSource::of("127.0.0.1", port);
    session.session_token = *proto::SessionToken::try_new("00112233445566778899aabbccddeeff");
    lane->sessions.push_back(session);
  }
  host.sent.clear();
  // The refused session is the first in the list, so the one after it is reached only if the lane
  // goes on after a failed send.
  host.refuse_sends_to = 40001;
  // Sent values: (port, sequence, first event, last event).
  const auto publish = [&] {
    host.sent.clear();
    EXPECT_TRUE(lane->publish_pending_eliminations(host));
    std::vector<std::array<std::uint64_t, 4>> seen;
    for (const auto& sent : host.sent) {
      const auto packet = proto::EliminationEventsPacketCodec::decode(sent.payload);
      EXPECT_TRUE(packet);
      if (!packet) continue;
      // The packet sequence and the event sequences are noted side by side because they move
      // apart: a frame that is sent again keeps its events but gets a new packet number.
      seen.push_back({sent.port, packet->header.sequence, packet->frame.events().front().sequence,
                      packet->frame.events().back().sequence});
    }
    return seen;
  };
  using Seen = std::vector<std::array<std::uint64_t, 4>>;
  // The refused session is counted and the next one still receives; the
  // session still verifying its map gets nothing.
  EXPECT_EQ(publish(), (Seen{{40002, 1, 1, 4}}));
  EXPECT_EQ(lane->snapshot_publisher.send_failures.elimination_events, 1u);
  // Unacknowledged: the same frame again, with the next packet sequence.
  EXPECT_EQ(publish(), (Seen{{40002, 2, 1, 4}}));
  // This is what an acknowledgement does, set directly. With the cursor at 4 the next frame starts
  // at 5.
  lane->sessions[1].elimination_cursor = 4;
  EXPECT_EQ(publish(), (Seen{{40002, 3, 5, 6}}));
  lane->sessions[1].elimination_cursor = 6;
  EXPECT_EQ(publish(), Seen{});
  // One failure for each of the four calls. The first session acknowledged nothing, so it was
  // still tried when the second had no more to receive.
  EXPECT_EQ(lane->snapshot_publisher.send_failures.elimination_events, 4u);
}

}  // namespace

}  // namespace trusted_lan_test
