// What the trusted-LAN lane sends and writes at the end of its updates, run
// in-process over the default arena and ship with a host that records every
// datagram and line: the world, projectile and strategic streams of the
// running match, the lobby every 12 ticks with each piece sent twice, the
// stream lines, the resends of unacknowledged eliminations and the
// weapon-event lines of a real charge.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lane_host.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/ship_parking.h"
#include "qorv_server/trusted_lan/lobby.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "qorv_testing/counting_allocator.h"

namespace trusted_lan_publication_test {
namespace {

namespace lan = qorv_server::trusted_lan;
namespace proto = qorv_protocol;
using Kind = proto::ServerReplicationPacketKind;
using server_test::LaneHost;

// The identity `join` reads out of the server configuration sent to a port. `send` puts the id and
// token in the header of each control packet and queues the datagram as coming from the port, so a
// reconnect from elsewhere needs a new value with the same id and token.
struct Joined {
  proto::ClientId client_id;
  proto::SessionToken token;
  std::uint16_t port;
};

// One replication packet as its client reads it.
struct Packet {
  // Selects which of the optional bodies below is set. World frame chunks, projectile frames and
  // projectile events leave all four empty, so a test that needs their contents must decode the
  // bytes in `host.sent` itself.
  Kind kind = Kind::WorldFrame;
  std::uint32_t sequence = 0;
  // Held as a plain string, so it can be compared with the token from the configuration after the
  // decoded packet is gone.
  std::string token;
  std::optional<proto::WorldFrame> world;
  std::optional<proto::StrategicSnapshotChunk> strategic;
  std::optional<proto::LobbySnapshotChunk> lobby;
  std::optional<proto::EliminationEventFrame> eliminations;
};

// The kind is read first and then picks the codec, and a datagram that names a kind must also
// decode with that kind's codec, which the expectation in each case checks. Datagrams with no
// replication kind give nothing, and `packets_to` leaves them out of its list.
std::optional<Packet> read_packet(std::span<const std::uint8_t> bytes) {
  const auto kind = proto::server_replication_packet_kind::inspect(bytes);
  if (!kind) return std::nullopt;  // a configuration or a reset
  Packet out;
  out.kind = *kind;
  // Copies the two header values that the tests compare across kinds. The lobby case does not use
  // it, because a lobby packet carries its sequence and token as fields of its own.
  const auto header = [&](const proto::ReplicationHeader& h) {
    out.sequence = h.sequence;
    out.token = std::string(h.session_token.as_str());
  };
  switch (*kind) {
    case Kind::WorldFrame: {
      const auto p = proto::WorldFramePacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      header(p->header);
      out.world = p->frame;
      break;
    }
    case Kind::WorldFrameChunk: {
      const auto p = proto::WorldFrameChunkPacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      header(p->header);
      break;
    }
    case Kind::ProjectileFrame: {
      const auto p = proto::ProjectileFramePacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      header(p->header);
      break;
    }
    case Kind::ProjectileEvents: {
      const auto p = proto::ProjectileEventsPacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      header(p->header);
      break;
    }
    case Kind::StrategicSnapshotChunk: {
      const auto p = proto::StrategicSnapshotChunkPacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      header(p->header);
      out.strategic = p->chunk;
      break;
    }
    case Kind::LobbyStateChunk: {
      const auto p = proto::LobbySnapshotChunkPacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      out.sequence = p->sequence;
      out.token = std::string(p->session_token.as_str());
      out.lobby = p->chunk;
      break;
    }
    case Kind::EliminationEvents: {
      const auto p = proto::EliminationEventsPacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      header(p->header);
      out.eliminations = p->frame;
      break;
    }
  }
  return out;
}

// The document of the newest complete set of pieces (same epoch and
// timeline, every index), or nothing.
template <typename Chunk>
std::optional<std::vector<std::uint8_t>> newest_document(const std::vector<Chunk>& chunks) {
  // Each piece, from the newest back, names a candidate set, and the first complete set wins. With
  // pieces 0 and 1 of timeline 1 followed by piece 0 of timeline 2, the newest candidate lacks its
  // piece 1, so the document of timeline 1 is returned.
  for (auto last = chunks.rbegin(); last != chunks.rend(); ++last) {
    std::vector<std::optional<std::vector<std::uint8_t>>> pieces(last->count());
    for (const auto& chunk : chunks) {
      if (chunk.epoch() != last->epoch() || chunk.timeline() != last->timeline()) continue;
      // Storing by index makes arrival order and repeats harmless: a lobby piece sent twice, or
      // the same piece sent to several sessions, lands in the same slot and adds no bytes to the
      // document.
      pieces[chunk.index()] = std::vector<std::uint8_t>(chunk.payload().begin(), chunk.payload().end());
    }
    if (std::ranges::all_of(pieces, [](const auto& piece) { return piece.has_value(); })) {
      std::vector<std::uint8_t> document;
      // Slots are joined in index order, which restores the encoded document whatever the order in
      // which the pieces were found.
      for (const auto& piece : pieces) document.insert(document.end(), piece->begin(), piece->end());
      return document;
    }
  }
  return std::nullopt;
}

// Builds an authority runtime with its physical ships parked, and a lane over it, both talking to
// a recording host. Tests queue client datagrams on the host, drive the lane with `update` or
// `ticks`, then read the host's `sent` and `lines`. Both lists grow until a test clears them, so a
// test that counts over a window clears `sent` at its start.
class LanPublication : public ::testing::Test {
 protected:
  // Six players per team gives the twelve ships and twelve lobby slots that most tests count on.
  // If an assertion in `make` fails here, GoogleTest does not run the test body.
  void SetUp() override { make(); }

  // It may be called again within a test to get a fresh runtime and lane with another team size.
  // The host is kept, so datagrams and lines recorded earlier stay in its lists.
  void make(std::uint8_t players_per_team = 6) {
    const auto& arena = qorv_runtime::testing::rift_crucible();
    auto created = qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(),
                                                               {.players_per_team = players_per_team});
    ASSERT_TRUE(created);
    runtime = std::move(*created);
    // The physical world has to be started before the next step, which takes it from the runtime
    // to park the ships in it.
    ASSERT_TRUE(runtime->start_physical_ship_world(host));
    ASSERT_TRUE(qorv_server::park_physical_ships(host, *runtime->physical_world()));
    const auto offer = qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
    ASSERT_TRUE(offer);
    // The policy's team size is the same value the runtime was created with. The lane takes its
    // lobby size from the policy and its ships from the runtime, so the two must agree.
    const qorv_server::server_admission::ServerConfigurationPolicy policy{
        .map_offer = *offer,
        .players_per_team = players_per_team,
        .server_name = *proto::ProtocolText<128>::try_new("Vortanis LAN War"),
        .phase = *proto::ProtocolText<32>::try_new("lobby"),
        .profile_key = std::nullopt};
    auto built = lan::TrustedLanServerRuntime::create(host, {.configuration = policy, .join_port = 47070});
    ASSERT_TRUE(built);
    lane.emplace(std::move(*built));
  }

  // With the default delta of zero the lane handles queued datagrams without advancing a fixed
  // tick, so handshakes and commands can be processed while the match stands still and nothing is
  // published.
  std::expected<void, lan::TrustedLanServerError> update(float delta = 0.0f) {
    return lane->update_with_rotation(host, *runtime, nullptr, nullptr, delta);
  }
  // Updates of one fixed tick each, the sessions kept alive.
  void ticks(int count) {
    for (int i = 0; i < count; ++i) {
      // The simulated clients send nothing between ticks, so their silence would add up. An update
      // of 5 seconds is enough to turn a seat into a lease, which at 60 ticks a second is 300
      // ticks, far fewer than the 1800 one test runs.
      for (auto& session : lane->sessions) session.silence_seconds = 0.0f;
      const auto updated = update(qorv_runtime::testing::kOneTickDelta);
      // A failed assertion here leaves `ticks` but not its caller. Tests that go on for long after
      // it therefore check `HasFatalFailure` themselves.
      ASSERT_TRUE(updated) << updated.error().text;
    }
  }

  // The packet is only queued; the lane reads it at the next `update` or tick. The caller chooses
  // the sequence, and since `join` uses 1 for the handshake and 2 for the map status, the tests
  // continue at 3.
  void send(const Joined& who, std::uint32_t sequence, proto::ClientControlPacket::Body body) {
    const proto::ClientControlPacket packet{{sequence, who.client_id, who.token}, body};
    host.queue(proto::ClientControlPacketCodec::encode(packet)->bytes(), who.port);
  }
  static proto::TrustedHandshakePacket handshake(std::uint32_t sequence, std::uint8_t seed) {
    std::array<std::uint8_t, 16> nonce{};
    // All sixteen bytes take the seed. `join` passes the low byte of the port, so 41000, 41001 and
    // 41002 give 40, 41 and 42, and the clients of one test have different nonces.
    nonce.fill(seed);
    return {.sequence = sequence,
            .build_id = *proto::ProtocolText<64>::try_new(proto::kShippingBuildId),
            .nonce = proto::HandshakeNonce::from_bytes(nonce)};
  }
  void verify_map(const Joined& who, std::uint32_t sequence) {
    // The digests are taken from the lane's own offer, so the status always matches the map the
    // server asks for.
    const auto& offer = lane->configuration.map_offer.fields();
    send(who, sequence, proto::ClientControlPacket::MapStatus{offer.gameplay_digest, offer.artifact_digest});
  }
  // A client on `port` that handshook and, with `admit`, verified the map.
  Joined join(std::uint16_t port, bool admit = true) {
    host.queue(proto::TrustedHandshakePacketCodec::encode(handshake(1, static_cast<std::uint8_t>(port)))->bytes(), port);
    EXPECT_TRUE(update());
    std::optional<Joined> who;
    // The reply is found by port among all the datagrams recorded so far, and a later
    // configuration replaces an earlier one. Datagrams of other kinds fail to decode as a
    // configuration and are passed over.
    for (const auto& sent : host.sent) {
      if (sent.port != port) continue;
      if (const auto config = proto::ServerConfigPacketCodec::decode(sent.payload)) {
        who = Joined{config->fields().client_id, config->fields().session_token, port};
      }
    }
    EXPECT_TRUE(who);
    // Without this step the session exists and has its id and token, but its map remains
    // unverified, which is the state the first test needs for its second client.
    if (admit) {
      verify_map(*who, 2);
      EXPECT_TRUE(update());
    }
    return *who;
  }

  // Keeps the order in which the host recorded the datagrams, which the sequence checks depend on.
  // It decodes the whole list again on each call, so the result reflects `host.sent` at that
  // moment.
  std::vector<Packet> packets_to(std::uint16_t port) const {
    std::vector<Packet> out;
    for (const auto& sent : host.sent) {
      if (sent.port != port) continue;
      if (auto packet = read_packet(sent.payload)) out.push_back(std::move(*packet));
    }
    return out;
  }
  // Counts over all lines since the host was made, as no test here clears them; the expected
  // numbers in the tests are therefore running totals.
  std::size_t lines_starting(std::string_view prefix) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        host.lines, [&](const LaneHost::Line& line) { return line.message.starts_with(prefix); }));
  }

  // Declared first and so destroyed last, after the lane and the runtime that were created with
  // it.
  LaneHost host;
  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  std::optional<lan::TrustedLanServerRuntime> lane;
};

std::size_t count_of(const std::vector<Packet>& packets, Kind kind) {
  return static_cast<std::size_t>(std::ranges::count(packets, kind, &Packet::kind));
}

// Three clients differ in one respect each: the first is admitted and seated, the second has a
// seat but no verified map, and the third is admitted but its host refuses sends. The first must
// be served in full whatever happens to the other two.
TEST_F(LanPublication, AnAdmittedSeatedSessionReceivesTheRunningMatchAndTheLobby) {
  const Joined admitted = join(41000);
  const Joined verifying = join(41001, false);
  lane->sessions[1].seat = 3;  // seated while its map is still being verified
  const Joined refused = join(41002);
  // Set after the join, because `join` has to find the configuration among the datagrams the host
  // accepted.
  host.refuse_sends_to = refused.port;  // its host refuses every send
  // The joins ran with a delta of zero, so the tick has not moved since the seat was taken and can
  // serve as the base for the expected frame ticks.
  const std::uint64_t admitted_at = runtime->tick();
  host.sent.clear();
  ticks(30);

  const auto packets = packets_to(admitted.port);
  // A seat alone is not enough to be sent the streams; the map must be verified too.
  EXPECT_TRUE(packets_to(verifying.port).empty());
  // One packet, one sequence: the session's numbers rise without a gap (no
  // world frame of this match needs chunks).
  for (std::size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].sequence, packets[i - 1].sequence + 1) << i;
  for (const auto& packet : packets) EXPECT_EQ(packet.token, std::string(admitted.token.as_str()));

  // World frames every third tick from three ticks after the seat was
  // taken, each with all twelve ships in player order.
  std::vector<std::int64_t> frame_ticks;
  for (const auto& packet : packets) {
    if (!packet.world) continue;
    frame_ticks.push_back(packet.world->tick());
    ASSERT_EQ(packet.world->ships().size(), 12u);
    for (std::size_t id = 0; id < 12; ++id) EXPECT_EQ(packet.world->ships()[id].player_id, id);
  }
  // Thirty ticks with a publication every third give ten frames. The first is at `admitted_at` + 3
  // and the last at `admitted_at` + 30.
  ASSERT_EQ(frame_ticks.size(), 10u);
  for (std::size_t i = 0; i < frame_ticks.size(); ++i) {
    EXPECT_EQ(frame_ticks[i], static_cast<std::int64_t>(admitted_at + 3 * (i + 1)));
  }
  // Beside each: the (empty) projectile frame and the strategic state.
  EXPECT_EQ(count_of(packets, Kind::ProjectileFrame), 10u);
  std::vector<proto::StrategicSnapshotChunk> strategic;
  for (const auto& packet : packets) {
    if (packet.strategic) strategic.push_back(*packet.strategic);
  }
  // A lower bound, since one strategic state may take several chunks; ten publications give at
  // least one each.
  ASSERT_GE(strategic.size(), 10u);
  const auto strategic_document = newest_document(strategic);
  ASSERT_TRUE(strategic_document);
  const auto state = proto::StrategicStateCodec::decode(*strategic_document);
  ASSERT_TRUE(state) << proto::message(state.error());
  EXPECT_EQ(state->ships().size(), 12u);
  EXPECT_EQ(strategic.back().epoch(), static_cast<std::int64_t>(runtime->match_epoch()));
  EXPECT_EQ(strategic.back().timeline(), static_cast<std::int64_t>(state->tick()));

  // The lobby 12 and 24 ticks after the seat, every piece twice in a row.
  std::vector<proto::LobbySnapshotChunk> lobby;
  for (const auto& packet : packets) {
    if (packet.lobby) lobby.push_back(*packet.lobby);
  }
  ASSERT_FALSE(lobby.empty());
  const std::size_t pieces = lobby.front().count();
  // Two states, at ticks 12 and 24, times two sends of each piece. With 2 pieces that is 8
  // packets: indices 0, 0, 1, 1 under timeline 1, then the same again under timeline 2.
  ASSERT_EQ(lobby.size(), 2 * 2 * pieces);
  for (std::size_t i = 0; i < lobby.size(); ++i) {
    EXPECT_EQ(lobby[i].timeline(), static_cast<std::int64_t>(1 + i / (2 * pieces)));
    EXPECT_EQ(lobby[i].index(), (i / 2) % pieces);
    if (i % 2 == 1) {
      // Compares the chunk without its packet sequence, which differs between the two sends.
      EXPECT_EQ(lobby[i], lobby[i - 1]);
    }
  }
  const auto lobby_document = newest_document(lobby);
  ASSERT_TRUE(lobby_document);
  const auto lobby_state = proto::LobbyStateCodec::decode(*lobby_document);
  ASSERT_TRUE(lobby_state) << proto::message(lobby_state.error());
  ASSERT_EQ(lobby_state->slots().size(), 12u);
  const std::uint8_t seat = *lane->sessions[0].seat;
  EXPECT_EQ(lobby_state->slots()[seat].display_name.as_str(), lane->sessions[0].display_name.as_str());
  EXPECT_EQ(lobby_state->slots()[seat].controller, proto::LobbyController::Human);
  // Seat 3 belongs to the session still verifying its map, yet the lobby shows a bot there until
  // the session is admitted. Bot names count from one, so seat 3 is "Bot 4".
  EXPECT_EQ(lobby_state->slots()[3].display_name.as_str(), "Bot 4");
  EXPECT_EQ(lobby_state->slots()[3].controller, proto::LobbyController::Bot);
  EXPECT_EQ(lobby_state->phase(), proto::LobbyPhase::Lobby);
  EXPECT_EQ(lobby_state->arena_id().as_str(), lane->configuration.map_offer.fields().arena_id.as_str());

  // The refused session's packets were counted, and took their sequences,
  // while the others were served.
  const auto& failed = lane->snapshot_publisher.send_failures;
  EXPECT_EQ(failed.world_frames, 10u);
  EXPECT_EQ(failed.projectile_frames, 10u);
  // The refused session is the only one whose sends fail, and it is due the same chunks as the
  // admitted one, so its failures must equal what the admitted session received.
  EXPECT_EQ(failed.strategic_chunks, strategic.size());
  EXPECT_EQ(failed.lobby_chunks, lobby.size());
  // Both sessions went through the same handshake and map check and were then due the same
  // packets, so equal counters show that a refused send uses up its sequence like a delivered one.
  EXPECT_EQ(lane->sessions[2].next_server_sequence, lane->sessions[0].next_server_sequence);

  // One line per stream and session.
  ASSERT_EQ(lines_starting("[network] strategic snapshot sent client=client-1 "), 1u);
  ASSERT_EQ(lines_starting("[network] lobby snapshot sent client=client-1 tick=1 slots=12 chunks=" +
                           std::to_string(pieces) + " "),
            1u);
  EXPECT_EQ(lines_starting("[network] strategic snapshot sent client=client-2"), 0u);
  for (const auto& line : host.messages()) {
    if (line.starts_with("[network] strategic snapshot sent") || line.starts_with("[network] lobby snapshot sent")) {
      EXPECT_TRUE(line.ends_with(" limit=1200")) << line;
    }
  }
}

// Bots playing a round for half a minute: every publication maps, encodes
// and sends, whatever the match has become.
TEST_F(LanPublication, ARoundOfBotsIsPublishedEveryThirdTick) {
  ASSERT_TRUE(lane->enable_rotation_acceptance(host, 4000, "quick-play", "explicit-quick-play"));
  const Joined who = join(41000);
  // Steps one tick at a time so that the loop stops on the tick where the round starts running,
  // and gives up after 1200 ticks rather than hang.
  for (int i = 0; i < 1200 && lane->lobby_lifecycle.phase != qorv_server::lobby_lifecycle::phase::kRunning; ++i) {
    ticks(1);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(lane->lobby_lifecycle.phase, qorv_server::lobby_lifecycle::phase::kRunning);
  host.sent.clear();
  ticks(1800);
  if (HasFatalFailure()) return;

  const auto packets = packets_to(who.port);
  std::size_t worlds = count_of(packets, Kind::WorldFrame);
  // A frame too large for one datagram goes out as chunks, and it counts as one world once the
  // number seen for its tick reaches its chunk count. With three chunks the count runs 1, 2, 3 and
  // `worlds` rises once, on the third.
  std::map<std::int64_t, std::size_t> chunked;  // world tick -> chunks seen
  for (const auto& sent : host.sent) {
    if (sent.port != who.port) continue;
    if (const auto chunk = proto::WorldFrameChunkPacketCodec::decode(sent.payload)) {
      if (++chunked[chunk->chunk.tick()] == chunk->chunk.chunk_count()) ++worlds;
    }
  }
  // 1800 ticks with a publication every third. Whole frames and completed chunked ones are added
  // together, so the sum holds whichever form each frame took.
  EXPECT_EQ(worlds, 600u);
  EXPECT_GE(count_of(packets, Kind::ProjectileFrame), 600u);
  EXPECT_GT(count_of(packets, Kind::ProjectileEvents), 0u) << "the bots fired nothing";
  std::vector<proto::StrategicSnapshotChunk> strategic;
  for (const auto& packet : packets) {
    if (packet.strategic) strategic.push_back(*packet.strategic);
  }
  const auto document = newest_document(strategic);
  ASSERT_TRUE(document);
  const auto state = proto::StrategicStateCodec::decode(*document);
  ASSERT_TRUE(state) << proto::message(state.error());
  EXPECT_GT(state->tick(), 0u);
  // The newest strategic state may come from a publication a tick or two before the end, so its
  // tick may trail the match but must not pass it.
  EXPECT_LE(state->tick(), runtime->match()->tick());
  EXPECT_EQ(lane->snapshot_publisher.send_failures, lan::TrustedLanSendFailures{});
}

// Once its streams are logged, a session's publications cost the heap only
// the strategic mapping's objective buffer, one per publication; the lobby
// and the frames between publications cost nothing.
TEST_F(LanPublication, PublicationsAllocateOnlyTheObjectiveBuffer) {
  join(41000);
  // Thirty ticks take in the lobby states at 12 and 24 as well as ten publications, so the
  // first-time work of both streams is over before the count begins.
  ticks(30);  // both streams started and logged
  ASSERT_EQ(lines_starting("[network] lobby snapshot sent"), 1u);
  // Room is reserved in the recorder's lists so that their growth does not show up as allocations
  // of the lane during the measured ticks.
  host.sent.reserve(host.sent.size() + 4096);
  host.lines.reserve(host.lines.size() + 64);
  const std::size_t sent_before = host.sent.size();
  const std::uint64_t before = qorv_testing::allocation_count();
  ticks(60);
  const std::uint64_t allocations = qorv_testing::allocation_count() - before;
  // The recording host copies each datagram it is given.
  const std::uint64_t recorded = host.sent.size() - sent_before;
  // Sixty ticks hold 20 publications, each allowed one buffer. The recorder's single copy per
  // datagram is subtracted first; a second allocation in each publication would make the result
  // 40.
  EXPECT_EQ(allocations - recorded, 20u) << allocations << " allocations, " << recorded << " datagrams";
}

TEST_F(LanPublication, StreamLinesComeAgainAfterATeamSwitchAndAReconnect) {
  const Joined who = join(41000);
  // Thirteen ticks are one more than the lobby's interval of twelve, so at least one lobby state
  // and several strategic ones fall within them wherever the schedule stands.
  ticks(13);
  EXPECT_EQ(lines_starting("[network] strategic snapshot sent client=client-1 "), 1u);
  EXPECT_EQ(lines_starting("[network] lobby snapshot sent client=client-1 "), 1u);
  // Seats 0 to 5 are team A and 6 to 11 team B with six players a side, so crossing 6 is how the
  // test sees that the switch took place.
  ASSERT_LT(*lane->sessions[0].seat, 6);
  send(who, 3, proto::ClientControlPacket::LobbyCommand{.preferred_team = *proto::ProtocolText<32>::try_new("b")});
  ticks(13);
  ASSERT_GE(*lane->sessions[0].seat, 6);
  EXPECT_EQ(lines_starting("[network] strategic snapshot sent client=client-1 "), 2u);
  EXPECT_EQ(lines_starting("[network] lobby snapshot sent client=client-1 "), 2u);
  ticks(13);
  EXPECT_EQ(lines_starting("[network] strategic snapshot sent client=client-1 "), 2u);
  EXPECT_EQ(lines_starting("[network] lobby snapshot sent client=client-1 "), 2u);

  // Silent for five seconds: the seat is leased; the client comes back from
  // another port with its token and verifies the map again.
  ASSERT_TRUE(update(5.0f));
  ASSERT_EQ(lane->reconnect_leases.size(), 1u);
  auto reconnect = handshake(4, 9);
  // The token is what ties this handshake to the leased seat, since the port and the nonce are
  // both new.
  reconnect.reconnect_token = who.token;
  host.queue(proto::TrustedHandshakePacketCodec::encode(reconnect)->bytes(), 41002);
  ASSERT_TRUE(update());
  // The id and token stay the same while the port changes, and the sequence goes on from the
  // handshake's 4.
  verify_map(Joined{who.client_id, who.token, 41002}, 5);
  ASSERT_TRUE(update());
  ASSERT_TRUE(lane->sessions.at(0).admitted_and_seated());
  ticks(13);
  EXPECT_EQ(lines_starting("[network] strategic snapshot sent client=client-1 "), 3u);
  EXPECT_EQ(lines_starting("[network] lobby snapshot sent client=client-1 "), 3u);
}

// The lobby's schedule, by the runtime tick of each update.
TEST_F(LanPublication, TheLobbyGoesOutEveryTwelveTicksOnItsGrid) {
  join(41000);
  struct Step {
    std::uint64_t tick;
    bool sent;
    std::uint64_t due_after;
  };
  // The steps run in order on one schedule, each starting from the due tick the last one left. At
  // tick 154 with 124 due, the grid of 124, 136, 148 and 160 is followed, so one state is sent and
  // 160 is next, not 166.
  const Step steps[] = {
      {100, false, 112},  // a new schedule: the first state waits 12 ticks
      {105, false, 112},
      {112, true, 124},
      {123, false, 124},
      {154, true, 160},   // 30 ticks late: one state, the grid kept
      {160, true, 172},
      {5, false, 17},     // the ticks fell back (a new match)
      {17, true, 29},
  };
  // Joining has already run updates on this lane, so the schedule is marked inactive to make the
  // first step start a new one from its own tick.
  lane->lobby_publication_active = false;
  std::size_t pieces = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "tick " << step.tick);
    // Sets the tick directly and calls `publish_lobby` alone, so the schedule can be shown jumps
    // and a step back without running a match.
    qorv_runtime::testing::RuntimeAccess::set_tick(*runtime, step.tick);
    host.sent.clear();
    ASSERT_TRUE(lane->publish_lobby(host, *runtime));
    // The number of pieces is learned from the first state sent. It is still zero at the earlier
    // steps, where nothing is expected to be sent either.
    if (pieces == 0 && !host.sent.empty()) {
      pieces = proto::LobbySnapshotChunkPacketCodec::decode(host.sent.front().payload)->chunk.count();
    }
    EXPECT_EQ(host.sent.size(), step.sent ? 2 * pieces : 0u);
    EXPECT_EQ(lane->lobby_publication_due_tick, step.due_after);
  }
  // Nobody left to receive: the schedule follows the tick.
  lane->sessions.clear();
  // With no sessions the old due tick of 29 is dropped even though 40 is past it, and the next one
  // is 40 + 12 = 52.
  qorv_runtime::testing::RuntimeAccess::set_tick(*runtime, 40);
  ASSERT_TRUE(lane->publish_lobby(host, *runtime));
  EXPECT_FALSE(lane->lobby_publication_active);
  EXPECT_EQ(lane->lobby_publication_due_tick, 52u);
}

// Seats filled with named sessions until the encoded lobby state has
// exactly `bytes` bytes; false when no naming reaches it.
bool fill_lobby_to(lan::TrustedLanServerRuntime& lane, qorv_runtime::QorvRuntime& runtime, LaneHost& host,
                   std::size_t bytes) {
  // Makes a state due at the current tick, publishes it and measures the reassembled document. A
  // failed publication or an empty send gives 0, which matches no size asked for. Each call clears
  // `host.sent`, so afterwards it holds that one publication.
  const auto size_now = [&]() -> std::size_t {
    lane.lobby_publication_active = true;
    lane.lobby_publication_tick = runtime.tick();
    lane.lobby_publication_due_tick = runtime.tick();
    host.sent.clear();
    if (!lane.publish_lobby(host, runtime) || host.sent.empty()) return 0;
    std::vector<proto::LobbySnapshotChunk> chunks;
    for (const auto& sent : host.sent) chunks.push_back(proto::LobbySnapshotChunkPacketCodec::decode(sent.payload)->chunk);
    const auto document = newest_document(chunks);
    return document ? document->size() : 0;
  };
  const std::uint16_t base = 42000;
  const std::uint8_t slots = static_cast<std::uint8_t>(2 * lane.configuration.players_per_team);
  for (std::uint8_t seats = 1; seats <= slots; ++seats) {
    // For each number of seats the last name grows from 1 to 23 characters, so the search covers
    // many sizes, from nearly empty rosters to full ones.
    for (std::size_t length = 1; length <= 23; ++length) {
      lane.sessions.clear();
      for (std::uint8_t seat = 0; seat < seats; ++seat) {
        lan::TrustedLanSession session;
        session.seat = seat;
        // The sessions are built by hand as admitted and seated, with no handshake, and each has a
        // port of its own: seat 0 is on 42000, which the caller reads.
        session.map_admission = lan::map_admission::kAdmitted;
        session.source = lan::SessionSource::of("127.0.0.1", static_cast<std::uint16_t>(base + seat));
        session.session_token = *proto::SessionToken::try_new("00112233445566778899aabbccddeeff");
        session.lobby_stream_logged = 1;
        // Every name 23 characters long but the last seat's.
        const std::size_t name_length = seat + 1 == seats ? length : 23;
        // The letter follows the seat, so seat 0 is named with a's and seat 1 with b's, and no two
        // seats share a name.
        session.display_name = *proto::LobbyDisplayName::try_new(std::string(name_length, 'a' + seat % 26));
        lane.sessions.push_back(session);
      }
      // On success the sessions and the recorded datagrams are left as they are, because the
      // caller inspects the very publication that reached the size.
      if (size_now() == bytes) return true;
    }
  }
  return false;
}

// LAN peers are shown the countdown as the deployment it is; the state the
// lane maps for its own player calls it play. The rest is the same state.
TEST_F(LanPublication, LanPeersSeeTheCountdownAsDeployment) {
  const Joined admitted = join(41000);
  lane->lobby_lifecycle.phase = qorv_server::lobby_lifecycle::phase::kCountdown;
  // The full countdown is loaded so that it cannot run out within the 24 ticks that follow; the
  // assertion after them confirms it has not.
  lane->lobby_lifecycle.countdown_ticks = qorv_server::lobby_lifecycle::kCountdownTicks;
  host.sent.clear();
  ticks(24);
  ASSERT_EQ(lane->lobby_lifecycle.phase, qorv_server::lobby_lifecycle::phase::kCountdown);
  std::vector<proto::LobbySnapshotChunk> lobby;
  for (const auto& packet : packets_to(admitted.port)) {
    if (packet.lobby) lobby.push_back(*packet.lobby);
  }
  const auto document = newest_document(lobby);
  ASSERT_TRUE(document);
  const auto sent = proto::LobbyStateCodec::decode(*document);
  ASSERT_TRUE(sent) << proto::message(sent.error());
  EXPECT_EQ(sent->phase(), proto::LobbyPhase::Deploying);

  // Mapped after the ticks from the same runtime, sessions and lifecycle that the sent state was
  // made from, so a difference in the phase comes from the publication and not from the mapping.
  const auto mapped =
      lan::lobby::map_lobby(*runtime, lane->configuration, lane->lobby_lifecycle, lane->sessions, lane->local_peer);
  ASSERT_TRUE(mapped) << mapped.error().text;
  EXPECT_EQ(mapped->phase(), proto::LobbyPhase::Playing);
  EXPECT_TRUE(std::ranges::equal(sent->slots(), mapped->slots()));
  EXPECT_EQ(sent->arena_id(), mapped->arena_id());
}

TEST_F(LanPublication, EachLobbyPieceGoesOutTwiceWithItsOwnSequence) {
  struct Case {
    std::size_t bytes;
    std::vector<std::uint8_t> indices;  // of the packets to one session, in order
  };
  // The two sizes sit on either side of a piece's limit: 768 bytes still fit in one piece, and one
  // byte more needs a second. The last index plus one is the piece count, 1 and 2 here.
  const Case cases[] = {{768, {0, 0}}, {769, {0, 0, 1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
    // Rosters small enough to fall under 768 bytes with short names.
    bool filled = false;
    // Not every size can be reached with a given roster, so larger teams are tried until one can,
    // each on a fresh runtime and lane.
    for (std::uint8_t per_team = 4; per_team <= 6 && !filled; ++per_team) {
      make(per_team);
      filled = fill_lobby_to(*lane, *runtime, host, c.bytes);
    }
    ASSERT_TRUE(filled);
    const std::uint32_t first = lane->sessions[0].next_server_sequence;
    const auto packets = packets_to(42000);
    ASSERT_EQ(packets.size(), c.indices.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].lobby->index(), c.indices[i]);
      EXPECT_EQ(packets[i].lobby->count(), c.indices.back() + 1);
      // The counter already stands one past the last packet sent, so the expected numbers are
      // counted back from it. With 4 packets and a counter at 9 they are 5, 6, 7 and 8: the repeat
      // of a piece gets a new sequence.
      EXPECT_EQ(packets[i].sequence, first - packets.size() + i);
    }
  }
}

TEST_F(LanPublication, AnUnacknowledgedEliminationIsResentOnlyWithPublications) {
  const Joined who = join(41000);
  ticks(3);
  auto& combat = *qorv_runtime::testing::RuntimeAccess::worlds(*runtime).combat;
  // The elimination is written straight into the combat world, so no shot has to be fired. The 1
  // in the call is the id that comes back as the event's victim.
  ASSERT_TRUE(combat.record_elimination(runtime->tick(), qorv_runtime::CombatWeapon::Plasma, 7,
                                        qorv_simulation::Team::B, 1, qorv_simulation::Team::A, std::nullopt));
  // Counts again from `host.sent` at each call, so clearing that list starts a new count.
  const auto eliminations = [&] { return count_of(packets_to(who.port), Kind::EliminationEvents); };
  // Lane frames without a fixed tick (the server's loop runs far faster than
  // the ticks) publish nothing, and so resend nothing.
  host.sent.clear();
  for (int frame = 0; frame < 50; ++frame) ASSERT_TRUE(update());
  EXPECT_EQ(eliminations(), 0u);
  // One frame with each publication, every third tick, until acknowledged.
  ticks(9);
  // Nine ticks hold three publications, and the one unacknowledged event goes out with each.
  EXPECT_EQ(eliminations(), 3u);
  const auto sent = packets_to(who.port);
  const auto first = std::ranges::find(sent, Kind::EliminationEvents, &Packet::kind);
  ASSERT_NE(first, sent.end());
  ASSERT_EQ(first->eliminations->events().size(), 1u);
  const auto& event = first->eliminations->events().front();
  EXPECT_EQ(event.victim_id, 1);
  // The epoch and sequence come from the event as the client received it. They name the event, and
  // are separate from the packet's own sequence, 3.
  send(who, 3, proto::ClientControlPacket::EliminationAcknowledgement{event.epoch, event.sequence});
  ASSERT_TRUE(update());
  host.sent.clear();
  ticks(9);
  EXPECT_EQ(eliminations(), 0u);
  // World frames still went out at the usual rate, so the missing eliminations are due to the
  // acknowledgement and not to a halt in publishing.
  EXPECT_EQ(count_of(packets_to(who.port), Kind::WorldFrame), 3u);
}

// The lane's view of a running match, captured once: every ship in the
// world frame, the strategic state with team A's hangar first on either
// side of the arena, and the epochs the pieces carry.
TEST(LanRuntimeSource, CapturesTheMatchWithTeamAsHangarFirstOnEitherSide) {
  for (const auto side : {qorv_simulation::SideAssignment::Normal, qorv_simulation::SideAssignment::Swapped}) {
    SCOPED_TRACE(testing::Message() << "sides " << static_cast<int>(side));
    LaneHost host;
    auto started = qorv_runtime::testing::RuntimeMatch::start(
        qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(), host,
        {.players_per_team = 2, .side = side});
    ASSERT_TRUE(started) << started.error();
    const auto& runtime = (*started)->runtime();
    lan::RuntimePublicationSource source;
    // The source has to be shown the runtime first; `capture` takes no argument and works from
    // what was observed.
    source.observe(runtime);
    EXPECT_EQ(source.tick(), runtime.tick());
    const auto publication = source.capture();
    ASSERT_TRUE(publication) << publication.error().text;
    ASSERT_EQ(publication->world->ships().size(), 4u);
    EXPECT_EQ(publication->projectile_frames.size(), 1u);
    EXPECT_EQ(publication->arena_epoch, static_cast<std::int64_t>(runtime.arena_epoch()));
    EXPECT_EQ(publication->strategic_sequence, static_cast<std::int64_t>(runtime.match_epoch()));
    // The encoded bytes are decoded again, so the checks below cover what a client would read, and
    // the tick inside the document is compared with the one the publication carries beside it.
    const auto state = proto::StrategicStateCodec::decode(publication->strategic->bytes());
    ASSERT_TRUE(state) << proto::message(state.error());
    EXPECT_EQ(publication->strategic_tick, static_cast<std::int64_t>(state->tick()));
    EXPECT_EQ(state->ships().size(), 4u);
    EXPECT_EQ(state->hangars()[0].owner, proto::ReplicatedTeam::A);
    EXPECT_EQ(state->hangars()[1].owner, proto::ReplicatedTeam::B);
    EXPECT_EQ(source.strategic_level(), proto::kFullPublication);
  }
}

// A real charge of slot 0's plasma cannon, with the lane's weapon-event
// lines written after every tick.
TEST(LanWeaponEvents, AChargeWritesOneStartLineAndItsCancellationOneCancelLine) {
  LaneHost host;
  qorv_runtime::testing::MatchSetup setup{.players_per_team = 1};
  setup.rules.strategic_ticks_per_second = 0;
  auto started = qorv_runtime::testing::RuntimeMatch::start(qorv_runtime::testing::rift_crucible(),
                                                            qorv_runtime::testing::default_ship(), host, setup);
  ASSERT_TRUE(started) << started.error();
  auto& match = **started;
  auto& ship = *match.physical().ships[0];
  // Puts the ship at the end of its materialization hold at once, so the test need not run those
  // ticks before the weapons are tried.
  ship.materialization_elapsed_ticks = qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
  ship.position_held = true;
  ASSERT_TRUE(match.tick());

  const auto& arena = qorv_runtime::testing::rift_crucible();
  const qorv_server::server_admission::ServerConfigurationPolicy policy{
      .map_offer = *qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256),
      .players_per_team = 1,
      .server_name = *proto::ProtocolText<128>::try_new("Vortanis LAN War"),
      .phase = *proto::ProtocolText<32>::try_new("lobby"),
      .profile_key = std::nullopt};
  // This lane has no sessions and is never updated; the test calls `write_weapon_events` on it
  // directly, with the logs switched on here.
  auto lane = lan::TrustedLanServerRuntime::create(host, {.configuration = policy, .weapon_event_logs = true});
  ASSERT_TRUE(lane);
  // The events are written after each tick rather than once at the end, so the test shows that a
  // state lasting many ticks still gives a single line.
  const auto run = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(match.tick());
      ASSERT_TRUE(lane->write_weapon_events(host, match.runtime()));
    }
  };
  const auto lines = [&](std::string_view phase) {
    std::vector<std::string> found;
    for (const auto& line : host.messages()) {
      // The space after the phase closes the match, so a phase whose name merely begins with the
      // one asked for is not counted. The search covers all lines since the start, so later counts
      // include earlier ones.
      if (line.starts_with("[weapon-event] phase=" + std::string(phase) + " ")) found.push_back(line);
    }
    return found;
  };

  match.controls(0).weapon.primary_fire = true;
  run(20);  // the charge builds over many ticks
  // The trigger stays pressed while the weapon changes, so the charge ends because of the switch
  // and not because of a release.
  match.controls(0).weapon.primary_weapon = qorv_simulation::PrimaryWeaponMode::ShieldBeam;
  run(5);  // switching weapons ends it without a shot
  const auto starts = lines("authority-charge-start");
  const auto cancels = lines("authority-charge-cancel");
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_TRUE(starts[0].starts_with("[weapon-event] phase=authority-charge-start map=rift-crucible owner=0 "
                                    "controller=human cancellationRevision="))
      << starts[0];
  EXPECT_TRUE(cancels[0].starts_with("[weapon-event] phase=authority-charge-cancel map=rift-crucible owner=0 "
                                     "controller=human wasActive=true cancellationRevision="))
      << cancels[0];
  EXPECT_TRUE(starts[0].ends_with(" ") && cancels[0].ends_with(" "));
  EXPECT_TRUE(lines("authority-spawn").empty());

  // A charge released fires: one spawn line with the shot's values.
  match.controls(0).weapon.primary_fire = false;
  match.controls(0).weapon.primary_weapon = qorv_simulation::PrimaryWeaponMode::Plasma;
  run(30);
  match.controls(0).weapon.primary_fire = true;
  run(10);
  match.controls(0).weapon.primary_fire = false;
  run(3);
  // The total includes the cancelled charge from before, so this one added a single start. The
  // cancellations stay at 1, since a charge that ends in a shot is not reported as cancelled.
  EXPECT_EQ(lines("authority-charge-start").size(), 2u);
  EXPECT_EQ(lines("authority-charge-cancel").size(), 1u);
  const auto spawns = lines("authority-spawn");
  ASSERT_EQ(spawns.size(), 1u);
  const auto launch = match.runtime().latest_plasma_launch();
  ASSERT_TRUE(launch);
  // The expected values come from the launch the runtime itself holds, so the line is checked
  // against the shot that was fired and not against fixed numbers.
  EXPECT_NE(spawns[0].find(" kind=plasma owner=0 controller=human sequence=" + std::to_string(launch->shot_sequence) +
                           " projectile=" + std::to_string(launch->projectile_id) +
                           " chargePermille=" + std::to_string(launch->shot.charge_permille) + " "),
            std::string::npos)
      << spawns[0];
  // The cursor stands at the event just written, which is how the lane knows on later ticks that
  // this launch already has its line.
  EXPECT_EQ(lane->weapon_evidence.plasma_launch_log_cursor, launch->event_sequence);

  // A guided launch with no target is refused: one line for the refusal,
  // however long the press lasts.
  match.controls(0).weapon.primary_fire = false;
  match.controls(0).weapon.guided_ordnance = true;
  run(10);
  const auto rejections = lines("authority-guided-rejection");
  ASSERT_EQ(rejections.size(), 1u);
  EXPECT_TRUE(rejections[0].starts_with("[weapon-event] phase=authority-guided-rejection map=rift-crucible owner=0 "
                                        "controller=human rejection=NoTarget target=none pending=false "
                                        "ownerPosition=["))
      << rejections[0];
  EXPECT_TRUE(rejections[0].ends_with(" targetPosition=none ")) << rejections[0];
  match.controls(0).weapon.guided_ordnance = false;

  // Nothing is written while the logs are off.
  lane->weapon_evidence.enabled = false;
  // Plasma is still the selected weapon, so the press that follows is the kind that wrote a start
  // line earlier; the unchanged line count shows the switch at work.
  const std::size_t before = host.lines.size();
  match.controls(0).weapon.primary_fire = true;
  run(5);
  EXPECT_EQ(host.lines.size(), before);
}

}  // namespace

}  // namespace trusted_lan_publication_test
