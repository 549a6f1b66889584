// The official snapshot publisher over a real running match, a session
// table filled by real admissions and a host that seals with the real packet
// crypto and records (or refuses) every send: the three-tick grid, what one
// publication sends to each established session and how the client opens
// it, the chunked world frame, the owner checkpoints, the strategic chunks,
// and the per-peer failures that never stop a publication.
#include "qorv_server/official_snapshot_publisher.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "official_lane_bench.h"
#include "sealing_lane_host.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/trusted_lan/runtime_publication.h"
#include "qorv_session/official_packet.h"
#include "qorv_testing/counting_allocator.h"

namespace official_snapshot_publisher_test {
namespace {

namespace os = qorv_server::official_snapshot;
namespace qs = qorv_server::session;
namespace proto = qorv_protocol;
using Kind = proto::ServerReplicationPacketKind;
using Status = os::PeerPublicationStatus;
using qorv_runtime::testing::RuntimeAccess;
using server_test::SealingLaneHost;

// One sealed packet as its client opens and decodes it.
struct Packet {
  Kind kind = Kind::WorldFrame;
  std::optional<proto::ReplicationHeader> header;
  std::optional<proto::WorldFrame> world;
  std::optional<proto::WorldFrameChunk> world_chunk;
  std::optional<proto::StrategicSnapshotChunk> strategic;
  std::optional<proto::ProjectileEventFrame> events;
};

// A client's view: its key and token, kept from admission.
struct Client {
  qs::OfficialPeerSnapshot peer;
  std::array<std::uint8_t, 32> key{};
  proto::SessionToken token;
};

Packet decode(std::span<const std::uint8_t> bytes) {
  Packet out;
  const auto kind = proto::server_replication_packet_kind::inspect(bytes);
  EXPECT_TRUE(kind);
  out.kind = kind.value_or(Kind::LobbyStateChunk);
  switch (out.kind) {
    case Kind::WorldFrame: {
      const auto p = proto::WorldFramePacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      out.header = p->header;
      out.world = p->frame;
      break;
    }
    case Kind::WorldFrameChunk: {
      const auto p = proto::WorldFrameChunkPacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      out.header = p->header;
      out.world_chunk = p->chunk;
      break;
    }
    case Kind::ProjectileFrame: {
      const auto p = proto::ProjectileFramePacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      out.header = p->header;
      break;
    }
    case Kind::ProjectileEvents: {
      const auto p = proto::ProjectileEventsPacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      out.header = p->header;
      out.events = p->frame;
      break;
    }
    case Kind::StrategicSnapshotChunk: {
      const auto p = proto::StrategicSnapshotChunkPacketCodec::decode(bytes);
      EXPECT_TRUE(p);
      out.header = p->header;
      out.strategic = p->chunk;
      break;
    }
    default:
      ADD_FAILURE() << "not a snapshot packet";
  }
  return out;
}

std::size_t count_of(const std::vector<Packet>& packets, Kind kind) {
  return static_cast<std::size_t>(std::ranges::count(packets, kind, &Packet::kind));
}

class OfficialSnapshot : public official_lane_bench::BenchTest {
 protected:
  void SetUp() override { start(1); }

  void start(std::uint8_t players_per_team) {
    match.reset();
    auto started = qorv_runtime::testing::RuntimeMatch::start(
        qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(), host,
        {.players_per_team = players_per_team});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
  }
  qorv_runtime::QorvRuntime& runtime() { return match->runtime(); }

  Client admit(int n) {
    const auto peer = bench->admit_with_map(n);
    const auto* record = bench->sessions.established(peer.generation, peer.slot);
    EXPECT_NE(record, nullptr);
    Client client{peer, {}, record->server.session_token()};
    std::ranges::copy(record->server.keys().server_to_client(), client.key.begin());
    return client;
  }

  // One update of the official runtime at `tick`.
  os::SnapshotPublicationReport publish_at(std::uint64_t tick) {
    RuntimeAccess::set_tick(runtime(), tick);
    auto report = publisher.publish_due(host, bench->sessions, runtime(), checkpoints);
    EXPECT_TRUE(report) << (report ? "" : os::message(report.error()));
    return report.value_or(os::SnapshotPublicationReport{});
  }
  // Arms at `tick` and publishes three ticks later.
  os::SnapshotPublicationReport arm_and_publish(std::uint64_t tick) {
    EXPECT_EQ(publish_at(tick).count, 0);
    return publish_at(tick + os::kCadenceTicks);
  }

  // Every packet sent to `client`, opened with its key in order and decoded.
  std::vector<Packet> packets_to(const Client& client) {
    std::vector<Packet> out;
    qorv_session::OfficialReceiveWindow window;
    const qorv_session::OfficialPacketBinding binding{qorv_session::OfficialPacketBinding::ServerToClient{client.token}};
    for (const auto& sent : host.sent) {
      if (sent.port != client.peer.source.port) continue;
      EXPECT_EQ(sent.address, "127.0.0.1");
      auto opened = qorv_session::OfficialPacketEnvelope::open(host, client.key, binding, sent.payload, window);
      EXPECT_TRUE(opened) << "a sealed packet does not open with the client's key";
      if (!opened) continue;
      out.push_back(decode(opened->bytes()));
      opened->cleanse(host);
    }
    return out;
  }

  // The runtime's snapshot mapped as a publication shares it.
  qorv_server::MappedRuntimeSnapshot mapped_now() {
    const auto captured = runtime().capture_replication_snapshot();
    EXPECT_TRUE(captured);
    auto snapshot = std::make_unique<qorv_server::RuntimeReplicationSnapshot>();
    qorv_server::trusted_lan::publication_snapshot(*captured, *snapshot);
    auto mapped = qorv_server::MappedRuntimeSnapshot::try_from_runtime(*snapshot);
    EXPECT_TRUE(mapped);
    return *mapped;
  }

  SealingLaneHost host;
  std::unique_ptr<qorv_runtime::testing::RuntimeMatch> match;
  os::OfficialSnapshotPublisher publisher;
  os::OwnerMotionCheckpointTable checkpoints;
};

// The grid of publications by the runtime tick of each update: armed on
// the first update with a session, then every third tick counted from
// there; a jump publishes once and stays on the grid, a tick that went
// back or a round transition arms again.
TEST_F(OfficialSnapshot, PublicationsFollowTheThreeTickGridFromTheArmingTick) {
  struct Step {
    std::uint64_t tick;
    bool round_transition = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::uint64_t> published;
    std::uint64_t next;
  };
  const Case cases[] = {
      {"first at 103, then 106", {{100}, {101}, {102}, {103}, {104}, {105}, {106}}, {103, 106}, 109},
      {"a jump publishes once", {{100}, {103}, {110}, {111}, {112}}, {103, 110, 112}, 115},
      {"a rewind rearms", {{497}, {500}, {10}, {11}, {12}, {13}}, {500, 13}, 16},
      {"a round transition disarms", {{100}, {103}, {200, true}, {201}, {203}, {204}}, {103, 204}, 207},
  };
  const Client client = admit(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publisher = os::OfficialSnapshotPublisher{};
    host.sent.clear();
    std::vector<std::uint64_t> published;
    for (const Step& step : c.steps) {
      if (step.round_transition) {
        publisher.prepare_round_transition(step.tick);
        EXPECT_FALSE(publisher.armed());
        EXPECT_EQ(publisher.next_publish_tick(), step.tick + 3);
        continue;
      }
      const std::size_t before = host.sent.size();
      const auto report = publish_at(step.tick);
      if (report.count > 0) {
        published.push_back(step.tick);
        EXPECT_GT(host.sent.size(), before);
      } else {
        EXPECT_EQ(host.sent.size(), before);
      }
    }
    EXPECT_EQ(published, c.published);
    EXPECT_EQ(publisher.next_publish_tick(), c.next);
    EXPECT_EQ(publisher.counters().publications, c.published.size());
    // Every world frame shows the tick it was published at.
    std::vector<std::uint64_t> world_ticks;
    for (const auto& packet : packets_to(client)) {
      if (packet.world) world_ticks.push_back(static_cast<std::uint64_t>(packet.world->tick()));
    }
    EXPECT_EQ(world_ticks, c.published);
  }
}

TEST_F(OfficialSnapshot, NothingIsArmedOrSentWithoutAnActiveSession) {
  EXPECT_EQ(publish_at(100).count, 0);
  EXPECT_EQ(publish_at(103).count, 0);
  EXPECT_FALSE(publisher.armed());
  EXPECT_EQ(publisher.next_publish_tick(), 106u);
  // A session held under a reconnect lease is not active either.
  const Client leased = admit(1);
  ASSERT_TRUE(bench->sessions.begin_reconnect_lease(leased.peer.generation, leased.peer.slot, {}));
  EXPECT_EQ(publish_at(106).count, 0);
  EXPECT_FALSE(publisher.armed());
  const Client client = admit(2);
  EXPECT_EQ(publish_at(107).count, 0);
  EXPECT_TRUE(publisher.armed());
  const auto report = publish_at(110);
  ASSERT_EQ(report.count, 1);
  EXPECT_EQ(report.entries[0].slot, client.peer.slot);
  EXPECT_TRUE(packets_to(leased).empty());
  EXPECT_EQ(report.entries[1].status, Status::NoPeer);
  // An active session still waiting for its map arms the publisher but is
  // sent nothing until its map is admitted.
  const auto waiting = bench->admit(3);
  const auto later = publish_at(113);
  ASSERT_EQ(later.count, 1);
  EXPECT_EQ(later.entries[0].slot, client.peer.slot);
  ASSERT_TRUE(bench->admit_packet(bench->message(waiting, 2, official_lane_bench::Bench::verified())));
  EXPECT_EQ(publish_at(116).count, 2);
}

// What one publication sends to each established session: the world
// frame, the projectile frames, the events and the strategic chunks, in
// that order, numbered by the session's own replication counter, carrying
// its last accepted sequence and token, sealed under its key.
TEST_F(OfficialSnapshot, EachSessionReceivesItsPublicationSealedAndInOrder) {
  const Client first = admit(1);
  const Client second = admit(2);
  bench->record(second.peer).last_accepted_sequence = 41;
  bench->record(second.peer).next_replication_sequence = 0xFFFFFFFEu;  // wraps past 0
  EXPECT_EQ(publish_at(100).count, 0);
  proto::ReplicatedProjectileEvent event;
  event.event_kind = proto::ProjectileEventKind::Launch;
  event.kind = proto::ReplicatedProjectileKind::Plasma;
  event.identity = 5;
  ASSERT_TRUE(publisher.projectile_events().enqueue_with_source(event, 2, {}, false));

  const auto report = publish_at(103);
  ASSERT_EQ(report.count, 2);
  for (const Client* client : {&first, &second}) {
    SCOPED_TRACE(client->peer.slot);
    const auto packets = packets_to(*client);
    ASSERT_GE(packets.size(), 4u);
    std::vector<Kind> kinds;
    for (const auto& p : packets) {
      if (kinds.empty() || kinds.back() != p.kind) kinds.push_back(p.kind);
    }
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::WorldFrame, Kind::ProjectileFrame, Kind::ProjectileEvents,
                                        Kind::StrategicSnapshotChunk}));
    const auto& record = bench->record(client->peer);
    std::uint32_t expected = client == &first ? 1 : 0xFFFFFFFEu;
    for (const auto& p : packets) {
      EXPECT_EQ(p.header->sequence, expected);
      expected = expected == 0xFFFFFFFFu ? 1 : expected + 1;
      EXPECT_EQ(p.header->ack, record.acknowledged_sequence());
      EXPECT_EQ(p.header->ack_bits, 0u);
      EXPECT_EQ(p.header->session_token, client->token);
    }
    EXPECT_EQ(record.next_replication_sequence, expected);

    EXPECT_EQ(packets[0].world->ships().size(), 2u);
    EXPECT_EQ(packets[0].world->tick(), 103);
    const auto events = std::ranges::find(packets, Kind::ProjectileEvents, &Packet::kind);
    ASSERT_EQ(events->events->events().size(), 1u);
    EXPECT_EQ(events->events->events()[0].identity, 5);
    // The strategic chunks join into the match's state.
    std::vector<std::uint8_t> document;
    for (const auto& p : packets) {
      if (!p.strategic) continue;
      EXPECT_EQ(p.strategic->epoch(), static_cast<std::int64_t>(runtime().match_epoch()));
      document.insert(document.end(), p.strategic->payload().begin(), p.strategic->payload().end());
    }
    const auto state = proto::StrategicStateCodec::decode(document);
    ASSERT_TRUE(state) << proto::message(state.error());
    EXPECT_EQ(state->ships().size(), 2u);

    const auto& entry = report.entries[client == &first ? 0 : 1];
    EXPECT_EQ(entry.status, Status::Sent);
    EXPECT_EQ(entry.generation, client->peer.generation);
    EXPECT_EQ(entry.slot, client->peer.slot);
    EXPECT_EQ(entry.player_slot, client->peer.player_slot);
    EXPECT_EQ(entry.packets_sent, packets.size());
    EXPECT_EQ(entry.failures, 0);
    EXPECT_EQ(entry.world_chunk_count, 0);
  }
  const auto& counters = publisher.counters();
  EXPECT_EQ(counters.publications, 1u);
  EXPECT_EQ(counters.peer_publications, 2u);
  EXPECT_EQ(counters.world_packets_sent, 2u);
  EXPECT_EQ(counters.projectile_event_packets_sent, 2u);
  EXPECT_EQ(counters.projectile_frame_packets_sent + counters.strategic_packets_sent + 4, host.sent.size());
  EXPECT_EQ(counters.chunked_world_frames + counters.encode_failures + counters.mapping_failures +
                counters.seal_failures + counters.stale_sessions + counters.send_failures,
            0u);
}

// Twelve ships a side make a world frame too long for one packet: it goes
// as chunks of 7, 7, 7 and 3 ships, after the sequence its whole encoding
// consumed.
TEST_F(OfficialSnapshot, TwentyFourShipsGoInFourWorldChunks) {
  start(12);
  const Client client = admit(1);
  const auto report = arm_and_publish(100);
  ASSERT_EQ(report.count, 1);
  const auto packets = packets_to(client);
  EXPECT_EQ(count_of(packets, Kind::WorldFrame), 0u);
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> ids;
  for (const auto& p : packets) {
    if (!p.world_chunk) continue;
    sizes.push_back(p.world_chunk->ships().size());
    EXPECT_EQ(p.world_chunk->chunk_index(), sizes.size() - 1);
    EXPECT_EQ(p.world_chunk->chunk_count(), 4);
    EXPECT_EQ(p.world_chunk->epoch(), static_cast<std::int64_t>(runtime().arena_epoch()));
    EXPECT_EQ(p.world_chunk->tick(), 103);
    for (const auto& ship : p.world_chunk->ships()) ids.push_back(ship.player_id);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{7, 7, 7, 3}));
  EXPECT_EQ(ids.size(), 24u);
  EXPECT_EQ(packets.front().header->sequence, 2u);
  EXPECT_EQ(report.entries[0].status, Status::Sent);
  EXPECT_EQ(report.entries[0].world_chunk_count, 4);
  EXPECT_EQ(report.entries[0].world_chunks_sent, 4);
  EXPECT_EQ(publisher.counters().chunked_world_frames, 1u);
  EXPECT_EQ(publisher.counters().world_packets_sent, 4u);
}

// The peer's checkpoint by what its personalisation gives: the owner copy
// (kept), no copy for a ship whose active flag changed (discarded), a
// failure (discarded, status 5): the peer always gets a world frame.
TEST_F(OfficialSnapshot, OwnerCheckpointsPersonaliseOrAreDiscarded) {
  const Client client = admit(1);
  EXPECT_EQ(publish_at(100).count, 0);
  const auto shared = mapped_now().world;
  const auto& own_ship = shared.ships()[0];
  qorv_server::OwnerMotionCheckpoint valid;
  valid.player_id = own_ship.player_id;
  valid.active = own_ship.v_flag;
  valid.position = {1.0f, 2.0f, 3.0f};
  valid.acknowledged_input = 77;
  auto flipped = valid;
  flipped.active = !valid.active;
  auto missing = valid;
  missing.player_id = 23;
  auto non_finite = valid;
  non_finite.position[1] = std::numeric_limits<float>::infinity();

  struct Case {
    const char* name;
    qorv_server::OwnerMotionCheckpoint checkpoint;
    Status status;
    bool kept;
    std::optional<qorv_server::RuntimeSnapshotMappingError> error;
  };
  using MappingKind = qorv_server::RuntimeSnapshotMappingErrorKind;
  const Case cases[] = {
      {"owner copy", valid, Status::Sent, true, std::nullopt},
      {"active flag changed", flipped, Status::Sent, false, std::nullopt},
      {"no such ship", missing, Status::Personalisation, false, qorv_server::RuntimeSnapshotMappingError{MappingKind::MissingOwner}},
      {"not finite", non_finite, Status::Personalisation, false,
       qorv_server::RuntimeSnapshotMappingError{MappingKind::NonFinite,
                                                qorv_server::NonFiniteLabel::OwnerCheckpointPosition}},
  };
  std::uint64_t tick = 103;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.sent.clear();
    const auto discarded = checkpoints.discarded;
    const auto failures = publisher.counters().mapping_failures;
    checkpoints.checkpoints[client.peer.player_slot] = c.checkpoint;
    const auto report = publish_at(tick);
    tick += 3;
    ASSERT_EQ(report.count, 1);
    const auto& entry = report.entries[0];
    EXPECT_EQ(entry.status, c.status);
    EXPECT_EQ(checkpoints.checkpoints[client.peer.player_slot].has_value(), c.kept);
    EXPECT_EQ(checkpoints.discarded, discarded + (c.kept ? 0 : 1));
    EXPECT_EQ(publisher.counters().mapping_failures, failures + (c.error ? 1 : 0));
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<qorv_server::RuntimeSnapshotMappingError>(entry.detail));
      EXPECT_EQ(std::get<qorv_server::RuntimeSnapshotMappingError>(entry.detail), *c.error);
      EXPECT_EQ(entry.failures, 1);
    }
    const auto packets = packets_to(client);
    ASSERT_FALSE(packets.empty());
    ASSERT_TRUE(packets[0].world);
    const auto& ship = packets[0].world->ships()[0];
    EXPECT_EQ(ship.owner_acknowledgement.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(*ship.owner_acknowledgement, 77);
    }
    EXPECT_EQ(packets.size(), entry.packets_sent);
    checkpoints.checkpoints[client.peer.player_slot].reset();
  }
}

// The strategic document by its length and coordinates: ceil(n / 768)
// chunks in index order that join into it, up to 11; more chunks, or a
// negative sequence or tick, send none and count each as an encode failure.
TEST_F(OfficialSnapshot, StrategicDocumentsGoInChunksOf768Bytes) {
  const Client client = admit(1);
  struct Case {
    std::size_t bytes;
    std::int64_t sequence;
    std::int64_t tick;
    std::size_t chunks;  // sent
    Status status;
  };
  const Case cases[] = {
      {768, 3, 90, 1, Status::Sent},          {769, 3, 90, 2, Status::Sent},
      {1, 0, 0, 1, Status::Sent},             {11 * 768, 3, 90, 11, Status::Sent},
      {11 * 768 + 1, 3, 90, 0, Status::StrategicUnchunkable},
      {769, -1, 90, 0, Status::StrategicUnchunkable},
      {769, 3, -1, 0, Status::StrategicUnchunkable},
  };
  const auto mapped = mapped_now();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, sequence " << c.sequence << ", tick " << c.tick);
    host.sent.clear();
    std::vector<std::uint8_t> document(c.bytes);
    for (std::size_t i = 0; i < document.size(); ++i) document[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const auto encode_failures = publisher.counters().encode_failures;
    os::SnapshotPublicationReport report;
    publisher.publish_snapshot(report, host, bench->sessions,
                               {.mapped = &mapped,
                                .arena_epoch = 1,
                                .events = nullptr,
                                .strategic = os::StrategicPublication{document, c.sequence, c.tick}},
                               checkpoints);
    ASSERT_EQ(report.count, 1);
    EXPECT_EQ(report.entries[0].status, c.status);
    const std::size_t needed = (c.bytes + 767) / 768;
    EXPECT_EQ(publisher.counters().encode_failures - encode_failures, c.status == Status::Sent ? 0 : needed);
    std::vector<std::uint8_t> joined;
    std::size_t index = 0;
    for (const auto& p : packets_to(client)) {
      if (!p.strategic) continue;
      EXPECT_EQ(p.strategic->index(), index++);
      EXPECT_EQ(p.strategic->count(), c.chunks);
      EXPECT_EQ(p.strategic->epoch(), c.sequence);
      EXPECT_EQ(p.strategic->timeline(), c.tick);
      joined.insert(joined.end(), p.strategic->payload().begin(), p.strategic->payload().end());
    }
    EXPECT_EQ(index, c.chunks);
    if (c.chunks > 0) {
      EXPECT_EQ(joined, document);
    }
  }
}

// A session that goes into a reconnect lease after its world frame was
// sent: its later packets are skipped, each counted; the other peer gets
// all of its own.
TEST_F(OfficialSnapshot, ASessionClosedMidPublicationSkipsItsLaterPackets) {
  const Client closing = admit(1);
  const Client staying = admit(2);
  EXPECT_EQ(publish_at(100).count, 0);
  bool closed = false;
  host.before_send = [&](std::uint16_t port) {
    if (closed || port != closing.peer.source.port) return;
    closed = true;
    // The send in progress still goes out; everything after it is stale.
    EXPECT_TRUE(bench->sessions.begin_reconnect_lease(closing.peer.generation, closing.peer.slot, {}));
  };
  const auto report = publish_at(103);
  ASSERT_EQ(report.count, 2);
  const auto to_closing = packets_to(closing);
  const auto to_staying = packets_to(staying);
  ASSERT_EQ(to_closing.size(), 1u);
  EXPECT_EQ(to_closing[0].kind, Kind::WorldFrame);
  const std::size_t skipped = to_staying.size() - 1;
  ASSERT_GT(skipped, 1u);
  EXPECT_EQ(report.entries[0].status, Status::StaleSession);
  EXPECT_EQ(report.entries[0].failures, skipped);
  EXPECT_EQ(report.entries[0].packets_sent, 1);
  EXPECT_EQ(publisher.counters().stale_sessions, skipped);
  EXPECT_EQ(report.entries[1].status, Status::Sent);
  EXPECT_EQ(publisher.counters().peer_publications, 2u);
}

// A packet the envelope refuses to seal or the host refuses to send is
// counted against that peer only; its sequences stay used and the
// publication goes on.
TEST_F(OfficialSnapshot, RefusedSealsAndSendsAreCountedPerPacket) {
  struct Case {
    const char* name;
    bool refuse_seals;
    Status status;
    std::uint64_t os::OfficialSnapshotCounters::*counter;
  };
  const Case cases[] = {
      {"host refuses the send", false, Status::Sending, &os::OfficialSnapshotCounters::send_failures},
      {"envelope refuses to seal", true, Status::Sealing, &os::OfficialSnapshotCounters::seal_failures},
  };
  const Client refused = admit(1);
  const Client other = admit(2);
  std::uint64_t tick = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.sent.clear();
    publisher = os::OfficialSnapshotPublisher{};
    EXPECT_EQ(publish_at(tick).count, 0);
    host.refuse_sends_to = c.refuse_seals ? std::nullopt : std::optional<std::uint16_t>(refused.peer.source.port);
    host.refuse_seals = c.refuse_seals;
    const std::uint32_t sequence = bench->record(refused.peer).next_replication_sequence;
    const auto report = publish_at(tick + 3);
    host.refuse_seals = false;
    host.refuse_sends_to.reset();
    tick += 3;
    ASSERT_EQ(report.count, 2);
    const auto& entry = report.entries[0];
    EXPECT_EQ(entry.status, c.status);
    EXPECT_EQ(entry.packets_sent, 0);
    if (c.refuse_seals) {
      // Both peers' seals are refused alike.
      EXPECT_EQ(publisher.counters().*c.counter, 2u * entry.failures);
      ASSERT_TRUE(std::holds_alternative<qorv_session::OfficialPacketError>(entry.detail));
      EXPECT_EQ(std::get<qorv_session::OfficialPacketError>(entry.detail).kind,
                qorv_session::OfficialPacketError::Kind::Crypto);
    } else {
      const auto delivered = packets_to(other);
      EXPECT_EQ(entry.failures, delivered.size());
      EXPECT_EQ(publisher.counters().*c.counter, delivered.size());
      EXPECT_EQ(report.entries[1].status, Status::Sent);
      ASSERT_TRUE(std::holds_alternative<qorv_host_api::HostNetworkError>(entry.detail));
      EXPECT_EQ(std::get<qorv_host_api::HostNetworkError>(entry.detail).status, -9);
    }
    EXPECT_EQ(bench->record(refused.peer).next_replication_sequence, sequence + entry.failures);
  }
}

// Once warm, a publication to 24 peers costs the heap only the strategic
// mapping's objective buffer.
TEST_F(OfficialSnapshot, APublicationAllocatesOnlyTheStrategicObjectiveBuffer) {
  start(12);
  for (int n = 1; n <= 24; ++n) admit(n);
  ASSERT_EQ(arm_and_publish(100).count, 24);
  host.sent.reserve(host.sent.size() + 4096);
  const std::size_t sent_before = host.sent.size();
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t tick = 106; tick < 106 + 5 * 3; tick += 3) {
    RuntimeAccess::set_tick(runtime(), tick);
    const auto report = publisher.publish_due(host, bench->sessions, runtime(), checkpoints);
    ASSERT_TRUE(report && report->count == 24);
  }
  const std::uint64_t allocations = qorv_testing::allocation_count() - before;
  // The recording host copies each datagram it is given.
  const std::uint64_t recorded = host.sent.size() - sent_before;
  EXPECT_EQ(allocations - recorded, 5u) << allocations << " allocations, " << recorded << " datagrams";
}

// A capture that fails ends the update with its error: nothing is sent and
// the next update tries again at the same tick of the grid.
TEST_F(OfficialSnapshot, ACaptureErrorSendsNothingAndKeepsTheSchedule) {
  admit(1);
  EXPECT_EQ(publish_at(100).count, 0);
  RuntimeAccess::drop_player_control(runtime());
  RuntimeAccess::set_tick(runtime(), 104);
  const auto failed = publisher.publish_due(host, bench->sessions, runtime(), checkpoints);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, os::OfficialSnapshotPublisherErrorKind::ReplicationCapture);
  EXPECT_EQ(os::message(failed.error()), "runtime replication requires a player-control world");
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(publisher.next_publish_tick(), 103u);
  EXPECT_EQ(publisher.counters().publications, 0u);
}

}  // namespace
}  // namespace official_snapshot_publisher_test
