// The official lobby over a real runtime on the default arena and a session
// table filled by real admissions: who each seat shows, the mapping's
// refusals, the document through the codec, and the publisher's 12-tick
// grid, sealed chunks (opened with the client's own key) and per-peer
// failure counting.
#include "qorv_server/lobby_publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "official_lane_bench.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/lobby_snapshot_mapping.h"
#include "qorv_session/official_packet.h"
#include "sealing_lane_host.h"

namespace lobby_publisher_test {
namespace {

namespace qs = qorv_server::session;
namespace lm = qorv_server::lobby_snapshot_mapping;
namespace lp = qorv_server::lobby_publisher;
namespace lc = qorv_server::lobby_lifecycle;
namespace proto = qorv_protocol;
using official_lane_bench::TicketParty;
using proto::LobbyController;
using qorv_runtime::testing::RuntimeAccess;

// The moment at which the bench's tickets are valid, reused here for starting and lapsing leases.
constexpr qs::SessionSeconds kSessionNow{static_cast<std::uint64_t>(official_lane_bench::kNow), 0};

// Public: the refusal rows below break it through a reference.
class OfficialLobby : public official_lane_bench::BenchTest {
 public:
  void SetUp() override { make_runtime(); }

  // Separate from SetUp because the refusal test needs a new runtime for each row, after the row
  // before it has taken the arena, the match or the seat records away.
  void make_runtime() {
    auto created = qorv_runtime::QorvRuntime::create_authority(qorv_runtime::testing::rift_crucible(),
                                                               qorv_runtime::testing::default_ship(),
                                                               {.players_per_team = 12});
    ASSERT_TRUE(created);
    runtime = std::move(*created);
  }

  // Maps the state as it stands now without publishing or using up a timeline value. The default
  // of 1 is the value the first publication of a fresh fixture carries.
  auto mapped(std::uint64_t value = 1) const {
    return lm::MappedLobbySnapshot::try_from_runtime(*runtime, bench->sessions, roster, lifecycle, value);
  }
  auto publish_at(std::uint64_t tick) {
    // The publisher takes the time from the runtime, so the tick has to be set before the call.
    // The simulation itself does not advance.
    RuntimeAccess::set_tick(*runtime, tick);
    return publisher.publish_due(host, bench->sessions, *runtime, roster, lifecycle, timeline);
  }
  // Arms the publisher at tick 0 and publishes at 12.
  lp::LobbyDeliveryReport publish_once() {
    // The first call only arms the schedule, 12 ticks ahead. It does so only with an admitted
    // peer, so callers must admit someone first or nothing is published at 12.
    EXPECT_FALSE(publish_at(0)->published);
    auto report = publish_at(12);
    EXPECT_TRUE(report && report->published);
    // An empty report lets the calling test go on and fail on its own checks without reading an
    // error as a value.
    return report ? *report : lp::LobbyDeliveryReport{};
  }
  // How many chunks the lobby takes as mapped now.
  std::uint8_t chunk_count() const {
    const auto state = mapped();
    EXPECT_TRUE(state);
    // Depends on the current names and roster, so take it after the peers are admitted and before
    // comparing it with a publication.
    return proto::LobbyStateCodec::encode(state->state)->chunk_count();
  }

  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  server_test::SealingLaneHost host;
  lm::OfficialLobbyRoster roster;
  lc::OfficialLobbyLifecycle lifecycle;
  // Handed to the publisher, which raises it by one for a publication and sends the new value.
  std::uint64_t timeline = 0;
  lp::OfficialLobbyPublisher publisher;
};

// --- Who each seat shows ---

TEST_F(OfficialLobby, SeatsShowTheirPeerTheirReservationOrTheirShippingBot) {
  const auto vera = bench->admit_with_map(1, "Vera");
  // The same party id and a size of 2 tie these two together, so neither of them flies until both
  // are ready.
  const auto ilko = bench->admit_with_map(2, "Ilko", TicketParty{.id = 7, .size = 2});
  const auto dagny = bench->admit_with_map(3, "Dagny", TicketParty{.id = 7, .size = 2});
  const std::uint8_t seat_v = vera.player_slot, seat_i = ilko.player_slot, seat_d = dagny.player_slot;
  // The rows for empty seats below use seat 3, so an admission landing there would change what
  // they test.
  ASSERT_TRUE(seat_v != 3 && seat_i != 3 && seat_d != 3) << "seat 3 is left empty";
  // Ilko is ready, Dagny not: a half-ready party.
  roster.seats[seat_i].ready = true;

  struct Row {
    const char* what;
    std::uint8_t phase;
    std::function<void(lm::OfficialLobbyRoster&)> change;
    std::uint8_t seat;
    std::string name;
    LobbyController controller;
    bool ready;
  };
  // For rows that test the base roster as it is.
  const auto none = [](lm::OfficialLobbyRoster&) {};
  // A solo pilot holds the seat in the lobby without being ready, but needs to be ready once the
  // countdown starts. A party member needs the whole party ready in every phase shown here, the
  // lobby included. The name stays the pilot's own even while a bot has the controls. An empty
  // seat is named after its number when reserved, seat 3 being "Bot 4", and otherwise after a
  // shipping bot.
  const std::vector<Row> rows{
      {"a solo pilot owns the seat in the lobby", lc::phase::kLobby, none, seat_v, "Vera", LobbyController::Human,
       false},
      {"once under way only when ready", lc::phase::kRunning, none, seat_v, "Vera", LobbyController::Bot, false},
      {"ready and under way", lc::phase::kCountdown, [&](auto& r) { r.seats[seat_v].ready = true; }, seat_v, "Vera",
       LobbyController::Human, true},
      {"half-ready party, ready member", lc::phase::kLobby, none, seat_i, "Ilko", LobbyController::Bot, true},
      {"half-ready party, waiting member", lc::phase::kLobby, none, seat_d, "Dagny", LobbyController::Bot, false},
      {"half-ready party under way", lc::phase::kRunning, none, seat_i, "Ilko", LobbyController::Bot, true},
      // Members of one party are different operators: they are counted by
      // their party.
      {"ready party", lc::phase::kRunning, [&](auto& r) { r.seats[seat_d].ready = true; }, seat_d, "Dagny",
       LobbyController::Human, true},
      {"ready party in the lobby", lc::phase::kLobby, [&](auto& r) { r.seats[seat_d].ready = true; }, seat_i, "Ilko",
       LobbyController::Human, true},
      {"reserved empty seat", lc::phase::kLobby, [](auto& r) { r.seats[3].reserved = true; }, 3, "Bot 4",
       LobbyController::Bot, false},
      {"unreserved empty seat", lc::phase::kLobby, none, 3, "Hawk", LobbyController::Bot, false},
      {"a roster's ready flag alone flies no seat", lc::phase::kRunning, [](auto& r) { r.seats[3].ready = true; }, 3,
       "Hawk", LobbyController::Bot, false},
      {"shipping bots past 21 wrap", lc::phase::kLobby, none, 22, "Raptor", LobbyController::Bot, false},
  };
  const lm::OfficialLobbyRoster base = roster;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Undo the change of the row before, so that a ready flag or a reservation does not carry
    // over.
    roster = base;
    row.change(roster);
    lifecycle.phase = row.phase;
    const auto state = mapped();
    ASSERT_TRUE(state) << static_cast<int>(state.error());
    ASSERT_EQ(state->state.slots().size(), 24u);
    const proto::LobbySlot& slot = state->state.slots()[row.seat];
    EXPECT_EQ(slot.player_id, row.seat);
    // With 12 players per team, seats 0 to 11 are team A and 12 to 23 team B.
    EXPECT_EQ(slot.team, row.seat < 12 ? proto::ReplicatedTeam::A : proto::ReplicatedTeam::B);
    EXPECT_EQ(slot.display_name.as_str(), row.name);
    EXPECT_EQ(slot.controller, row.controller);
    EXPECT_EQ(slot.ready, row.ready);
  }
}

TEST_F(OfficialLobby, PhaseArenaCountdownAndEpochComeFromTheLifecycleAndTheRuntime) {
  // The epoch 5 and the timeline 9 below differ from each other and from the defaults, so a mix-up
  // of the two would show.
  RuntimeAccess::set_arena_epoch(*runtime, 5);
  const std::vector<std::pair<std::uint8_t, proto::LobbyPhase>> rows{
      {lc::phase::kLobby, proto::LobbyPhase::Lobby},
      {lc::phase::kCountdown, proto::LobbyPhase::Deploying},
      {lc::phase::kRunning, proto::LobbyPhase::Playing},
      {lc::phase::kIntermission, proto::LobbyPhase::Gameover}};
  for (const auto& [lifecycle_phase, expected] : rows) {
    SCOPED_TRACE(int{lifecycle_phase});
    lifecycle.phase = lifecycle_phase;
    // The four phases read the countdown from different places: for the deploying phase these 90
    // ticks are 1,500 ms, while a running round takes its time from the match. The expected value
    // is therefore computed for each phase and not written out.
    lifecycle.countdown_ticks = 90;
    lifecycle.readiness = lc::readiness::kTimeLimitReached;
    const auto state = mapped(9);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state.phase(), expected);
    EXPECT_EQ(state->arena_epoch, 5u);
    EXPECT_EQ(state->timeline, 9u);
    // A reached time limit is reported as a forced start in all four phases, not only in the
    // lobby.
    EXPECT_EQ(state->state.intermission(), proto::IntermissionState::ForcedStart);
    EXPECT_EQ(static_cast<std::uint32_t>(state->state.countdown_millis()),
              lc::authoritative_lobby_countdown_millis(*runtime, lifecycle));
    EXPECT_EQ(state->state.arena_id().as_str(), runtime->arena()->arena_id);
    EXPECT_EQ(state->state.arena_gameplay_digest(),
              proto::Sha256Digest::from_bytes(runtime->arena()->source_gameplay_sha256));
    EXPECT_EQ(state->state.side(), proto::SideAssignment::Normal);
  }
}

// Each row breaks one thing (some two, to show which check comes first).
TEST_F(OfficialLobby, MappingRefusalsComeInTheirOrder) {
  using E = lm::LobbySnapshotMappingError;
  struct Row {
    const char* what;
    std::function<void(OfficialLobby&)> breakage;
    std::uint64_t timeline;
    E error;
  };
  // Where a row breaks two things, the expected error names the check that must come first: the
  // timeline before the arena, the match before the sides, the sides before the seat records.
  const std::vector<Row> rows{
      {"timeline 0 before no arena",
       [](auto& t) { t.runtime = qorv_runtime::QorvRuntime::create_empty_authority(std::nullopt, 0); }, 0,
       E::Timeline},
      {"no arena", [](auto& t) { t.runtime = qorv_runtime::QorvRuntime::create_empty_authority(std::nullopt, 0); }, 1,
       E::NoArena},
      {"no match before sides", [](auto& t) {
         (void)t.runtime->retire_power_grid_match();
         t.lifecycle.side_assignment = lc::SideAssignment::Swapped;
       },
       1, E::NoMatch},
      {"sides differ before seat records", [](auto& t) {
         // The runtime still has the normal sides, so the lifecycle alone being swapped is what
         // makes them disagree.
         t.lifecycle.side_assignment = lc::SideAssignment::Swapped;
         RuntimeAccess::drop_player_control(*t.runtime);
       },
       1, E::SideAssignment},
      {"no seat records", [](auto& t) { RuntimeAccess::drop_player_control(*t.runtime); }, 1, E::MissingSeatRecord},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row before may have left a runtime without arena, match or seat records, so both the
    // runtime and the lifecycle start over.
    make_runtime();
    lifecycle = {};
    row.breakage(*this);
    const auto state = mapped(row.timeline);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), row.error);
  }
}

// The ship frame a slot carries is what the document says under "sf": a
// lobby-phase ship choice and the runtime's frame both come back through
// the codec, and the codec writes the slot's own value, not a constant.
TEST_F(OfficialLobby, ShipFramesTravelThroughTheCodec) {
  const auto vera = bench->admit_with_map(1, "Vera");
  // Only Vera's seat has a choice; the other slots must get their frame from elsewhere and still
  // carry the same id.
  roster.seats[vera.player_slot].ship_choice = true;
  for (const std::uint8_t lifecycle_phase : {lc::phase::kLobby, lc::phase::kRunning}) {
    SCOPED_TRACE(int{lifecycle_phase});
    lifecycle.phase = lifecycle_phase;
    const auto state = mapped();
    ASSERT_TRUE(state);
    for (const proto::LobbySlot& slot : state->state.slots()) {
      EXPECT_EQ(slot.ship_frame, qorv_simulation::ShipFrameId::RorarizivoV2) << int{slot.player_id};
    }
    const auto encoded = proto::LobbyStateCodec::encode(state->state);
    ASSERT_TRUE(encoded);
    // Decoding and comparing the whole state also catches a field that the encoder writes in a
    // form the decoder reads differently.
    const auto decoded = proto::LobbyStateCodec::decode(encoded->bytes());
    ASSERT_TRUE(decoded) << proto::message(decoded.error());
    EXPECT_EQ(*decoded, state->state);
  }

  // A frame id this build does not know is still written as it stands; the
  // decoder then refuses it.
  const auto state = mapped();
  ASSERT_TRUE(state);
  std::array<proto::LobbySlot, 24> slots{};
  std::ranges::copy(state->state.slots(), slots.begin());
  // Changes one slot of a valid state, so the frame id is the only thing the decoder can object
  // to.
  slots[5].ship_frame = static_cast<qorv_simulation::ShipFrameId>(2);
  const auto other = proto::LobbyState::try_new(slots, 0, state->state.arena_id(), proto::IntermissionState::Waiting,
                                                proto::LobbyPhase::Lobby, std::nullopt, proto::SideAssignment::Normal);
  ASSERT_TRUE(other);
  const auto encoded = proto::LobbyStateCodec::encode(*other);
  ASSERT_TRUE(encoded);
  // The key "sf" with its leading byte, followed directly by the value, so a match counts the key
  // and the id together.
  const std::array<std::uint8_t, 4> sf_one{0x62, 's', 'f', 0x01}, sf_two{0x62, 's', 'f', 0x02};
  const auto occurrences = [&](std::span<const std::uint8_t> needle) {
    int n = 0;
    for (auto at = encoded->bytes(); !at.empty();) {
      const auto found = std::ranges::search(at, needle);
      if (found.empty()) break;
      ++n;
      // Goes on behind the match, so a hit is counted once and the search ends when no bytes are
      // left.
      at = at.subspan(static_cast<std::size_t>(found.end() - at.begin()));
    }
    return n;
  };
  // 23 untouched slots keep id 1 and slot 5 alone has id 2. An encoder writing a constant would
  // give 24 and 0.
  EXPECT_EQ(occurrences(sf_one), 23);
  EXPECT_EQ(occurrences(sf_two), 1);
  const auto refused = proto::LobbyStateCodec::decode(encoded->bytes());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), proto::ProtocolCodecError::invalid_field("slots.sf"));
}

// --- Publication ---

TEST_F(OfficialLobby, PublicationsKeepToTheTwelveTickGrid) {
  // Without an admitted peer the call does not start the schedule, so 90 has no influence on the
  // grid that begins at 100.
  EXPECT_FALSE(publish_at(90)->published);
  EXPECT_FALSE(publisher.armed()) << "nobody admitted yet";
  const auto vera = bench->admit_with_map(1, "Vera");

  // First seen at 100, called every tick up to 124.
  std::vector<std::uint64_t> published;
  for (std::uint64_t t = 100; t <= 124; ++t) {
    const auto report = publish_at(t);
    ASSERT_TRUE(report);
    if (report->published) published.push_back(t);
  }
  // The call at 100 arms the publisher for 100 + 12, and the publication at 112 moves it on to
  // 124.
  EXPECT_EQ(published, (std::vector<std::uint64_t>{112, 124}));
  EXPECT_EQ(publisher.next_publish_tick(), 136u);
  // The next call only at 140: it publishes the state due at 136, and the
  // next stays on the grid of 112 + 12k: 148, not 152.
  ASSERT_TRUE(publish_at(140)->published);
  EXPECT_EQ(publisher.next_publish_tick(), 148u);
  EXPECT_FALSE(publish_at(147)->published);
  EXPECT_TRUE(publish_at(148)->published);
  // Ticks 112, 124, 140 and 148. The late call at 140 counts once, though it came after the slot
  // at 136. With one peer, each publication is also one delivery.
  EXPECT_EQ(publisher.publications(), 4u);
  EXPECT_EQ(timeline, 4u);
  EXPECT_EQ(publisher.peer_deliveries(), 4u);

  // A tick that went back re-arms the schedule from there.
  EXPECT_FALSE(publish_at(50)->published);
  EXPECT_TRUE(publisher.armed());
  EXPECT_EQ(publisher.next_publish_tick(), 62u);
  EXPECT_FALSE(publish_at(61)->published);
  EXPECT_TRUE(publish_at(62)->published);

  // Nobody admitted: disarmed, and the schedule follows the tick.
  ASSERT_TRUE(bench->sessions.begin_reconnect_lease(vera.generation, vera.slot, kSessionNow));
  // Tick 80 is past the slot due at 74, but without an admitted peer nothing is sent and the
  // schedule simply moves to 80 + 12.
  EXPECT_FALSE(publish_at(80)->published);
  EXPECT_FALSE(publisher.armed());
  EXPECT_EQ(publisher.next_publish_tick(), 92u);
  EXPECT_EQ(publisher.publications(), 5u);
}

// The client derives the same key schedule from its side of the admission
// (the bench's packet key, shared secret and transcript for session `n`).
qorv_session::OfficialPacketKeySchedule client_keys(qorv_host_api::PacketCrypto& crypto, int n) {
  // These inputs must equal the ones the bench admits session n with; if one differs, the derived
  // keys do not open the datagrams.
  std::array<std::uint8_t, 32> packet_key{};
  packet_key.fill(static_cast<std::uint8_t>(n));
  std::array<std::uint8_t, 32> shared{};
  shared.fill(0x5a);
  std::array<std::uint8_t, 8> transcript{};
  return std::move(*qorv_session::OfficialPacketKeySchedule::derive(crypto, packet_key, shared, transcript));
}

TEST_F(OfficialLobby, SealedChunksOpenWithTheClientKeyAndRebuildTheLobby) {
  const std::vector<qs::OfficialPeerSnapshot> peers{bench->admit_with_map(1, "Vera"),
                                                    bench->admit_with_map(2, "Ilko")};
  // Must be set before the publication, as each chunk carries the epoch.
  RuntimeAccess::set_arena_epoch(*runtime, 3);
  const std::uint8_t chunks = chunk_count();
  // With a single chunk the test would not show that the sequence, the index and the joining of
  // payloads work.
  ASSERT_GE(chunks, 2u) << "a full roster takes several chunks";
  const auto report = publish_once();

  ASSERT_EQ(report.deliveries().size(), 2u);
  EXPECT_EQ(host.sent.size(), 2u * chunks);
  EXPECT_EQ(publisher.datagrams_sent(), 2u * chunks);
  // Mapped after the publication but from the same tick and lifecycle, with the timeline value the
  // first publication used, so it equals what was sent.
  const auto expected = mapped(1);
  ASSERT_TRUE(expected);
  for (std::size_t p = 0; p < peers.size(); ++p) {
    SCOPED_TRACE(p);
    const auto& peer = peers[p];
    const lp::LobbyDelivery& entry = report.deliveries()[p];
    EXPECT_EQ(entry.generation, peer.generation);
    EXPECT_EQ(entry.slot, peer.slot);
    EXPECT_EQ(entry.failure, lp::LobbyDeliveryFailure::None);
    EXPECT_EQ(entry.chunks, chunks);
    EXPECT_EQ(entry.datagrams_sent, chunks);

    const auto& record = bench->record(peer);
    // The sequence starts at 1 for each session and goes up by one per chunk.
    EXPECT_EQ(record.next_replication_sequence, 1u + chunks);
    // Peers were admitted with the numbers 1 and 2, so the index is shifted by one to get the
    // right key.
    auto keys = client_keys(host, static_cast<int>(p) + 1);
    const qorv_session::OfficialPacketBinding binding{
        qorv_session::OfficialPacketBinding::ServerToClient{record.server.session_token()}};
    // Each peer gets its own window, since both sessions count their packets from the start.
    qorv_session::OfficialReceiveWindow window;
    std::vector<std::uint8_t> document;
    std::uint32_t sequence = 0;
    for (const auto& datagram : host.sent) {
      // The host keeps the datagrams for both peers in one list; the port tells them apart. Those
      // of the other peer are sealed under another key.
      if (datagram.port != peer.source.port) continue;
      auto opened = qorv_session::OfficialPacketEnvelope::open(host, keys.server_to_client(), binding,
                                                               datagram.payload, window);
      ASSERT_TRUE(opened) << qorv_session::error_text(opened.error());
      EXPECT_EQ(proto::server_replication_packet_kind::inspect(opened->bytes()),
                proto::ServerReplicationPacketKind::LobbyStateChunk);
      const auto packet = proto::LobbySnapshotChunkPacketCodec::decode(opened->bytes());
      // Comes after the decoding, which reads the opened bytes; the checks below use only the
      // decoded packet.
      opened->cleanse(host);
      ASSERT_TRUE(packet) << proto::message(packet.error());
      // Counts from 1 without gaps, so a missing, repeated or reordered chunk fails here. The
      // chunk index, counted from 0, must stay one behind.
      EXPECT_EQ(packet->sequence, ++sequence);
      EXPECT_EQ(packet->session_token, record.server.session_token());
      EXPECT_EQ(packet->chunk.epoch(), 3);
      EXPECT_EQ(packet->chunk.timeline(), 1);
      EXPECT_EQ(packet->chunk.count(), chunks);
      EXPECT_EQ(packet->chunk.index(), sequence - 1);
      document.insert(document.end(), packet->chunk.payload().begin(), packet->chunk.payload().end());
    }
    keys.retire(host);
    // The loop alone would also pass if no datagram had arrived for this peer.
    EXPECT_EQ(sequence, chunks);
    // The payloads were joined in the order sent, which the index check has shown to be the chunk
    // order, so they form the whole document.
    const auto state = proto::LobbyStateCodec::decode(document);
    ASSERT_TRUE(state) << proto::message(state.error());
    EXPECT_EQ(*state, expected->state);
  }
}

// One publication to four peers: one whose session is leased in the middle
// of its chunks, one whose sends the host refuses, one whose send counter
// is spent, and one that gets everything. Each failure is counted and kept
// in its peer's entry; the call succeeds.
TEST_F(OfficialLobby, FailuresAreCountedPeerByPeerAndAReplacedSessionGetsAFreshEntry) {
  std::vector<qs::OfficialPeerSnapshot> peers;
  for (const std::string_view name : {"Vera", "Ilko", "Dagny", "Oren"}) {
    peers.push_back(bench->admit_with_map(static_cast<int>(peers.size()) + 1, name));
  }
  const std::uint8_t chunks = chunk_count();
  // Runs inside the send of the first peer's first chunk, so the session changes between two
  // chunks of one publication. That datagram still goes out.
  host.before_send = [&](std::uint16_t port) {
    if (port == peers[0].source.port) {
      (void)bench->sessions.begin_reconnect_lease(peers[0].generation, peers[0].slot, kSessionNow);
    }
  };
  host.refuse_sends_to = peers[1].source.port;
  // A counter at 0 means that no sequence number is left, so sealing fails before anything reaches
  // the host.
  bench->record(peers[2]).server.outbound_counter().next = 0;

  const auto report = publish_once();
  ASSERT_EQ(report.deliveries().size(), 4u);
  const auto& leased = report.deliveries()[0];
  // The peer is looked at again for each chunk, which is how the lease is noticed in the middle of
  // the publication.
  EXPECT_EQ(leased.failure, lp::LobbyDeliveryFailure::StalePeer);
  EXPECT_EQ(leased.datagrams_sent, 1u) << "the chunk sent before the lease";
  EXPECT_EQ(leased.chunks, chunks);
  const auto& refused = report.deliveries()[1];
  EXPECT_EQ(refused.failure, lp::LobbyDeliveryFailure::Send);
  EXPECT_EQ(refused.send_error,
            (qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::HostRejected, -9}));
  EXPECT_EQ(refused.datagrams_sent, 0u);
  const auto& spent = report.deliveries()[2];
  EXPECT_EQ(spent.failure, lp::LobbyDeliveryFailure::Seal);
  EXPECT_EQ(spent.seal_error,
            qorv_session::OfficialPacketError::of(qorv_session::OfficialPacketError::Kind::SequenceExhausted));
  const auto& whole = report.deliveries()[3];
  EXPECT_EQ(whole.failure, lp::LobbyDeliveryFailure::None);
  EXPECT_EQ(whole.datagrams_sent, chunks);

  // A failed chunk does not end the peer's turn: the leased peer misses all chunks but its first,
  // and the refused and the spent peer each fail on every chunk. Because failures are counted per
  // chunk, the totals depend on the chunk count.
  EXPECT_EQ(publisher.stale_peers(), chunks - 1u);
  EXPECT_EQ(publisher.send_failures(), chunks);
  EXPECT_EQ(publisher.seal_failures(), chunks);
  EXPECT_EQ(publisher.encode_failures(), 0u);
  // One datagram to the leased peer and all chunks to the last one.
  EXPECT_EQ(publisher.datagrams_sent(), 1u + chunks);
  // A peer with failures still counts as served with an entry.
  EXPECT_EQ(publisher.peer_deliveries(), 4u);
  EXPECT_EQ(publisher.publications(), 1u);

  // The leased peer is no longer admitted; once its lease lapses a new
  // session takes the slot under the next generation and gets a whole entry.
  host.before_send = nullptr;
  host.refuse_sends_to.reset();
  host.sent.clear();
  // The next slot on the grid, with the first peer left out while its lease runs.
  ASSERT_TRUE(publish_at(24)->published);
  // The earliest moment at which the lease counts as lapsed: its start plus the full lease time.
  const auto lapsed = kSessionNow.saturating_add(qs::SessionSeconds::of_seconds(qs::kReconnectLeaseSeconds));
  ASSERT_TRUE(bench->sessions.retire_lapsed_lease(bench->host, peers[0].generation, peers[0].slot, lapsed,
                                                  bench->reservations));
  const auto replacement = bench->admit_with_map(5, "Tamsin");
  // The same slot under another generation is the case that matters: an entry matched by slot
  // alone would confuse the new session with the old one.
  ASSERT_EQ(replacement.slot, peers[0].slot);
  ASSERT_NE(replacement.generation, peers[0].generation);
  const auto after = publish_at(36);
  ASSERT_TRUE(after && after->published);
  ASSERT_EQ(after->deliveries().size(), 4u);
  const auto& fresh = after->deliveries()[0];
  EXPECT_EQ(fresh.generation, replacement.generation);
  EXPECT_EQ(fresh.failure, lp::LobbyDeliveryFailure::None);
  EXPECT_EQ(fresh.datagrams_sent, chunks);
  // The new session counts from 1 again and does not continue the sequence of the one it replaced.
  EXPECT_EQ(bench->record(replacement).next_replication_sequence, 1u + chunks);
  EXPECT_EQ(publisher.stale_peers(), chunks - 1u) << "no stale chunk for the new session";
}

TEST_F(OfficialLobby, AFailedMappingIsCountedAndTheGridGoesOn) {
  (void)bench->admit_with_map(1, "Vera");
  // The runtime keeps its normal sides, so the mapping refuses with a side mismatch on each try
  // until this is set back.
  lifecycle.side_assignment = lc::SideAssignment::Swapped;
  const auto report = publish_once();
  // The report says published although no peer got an entry, so the flag alone does not mean that
  // something was sent.
  EXPECT_TRUE(report.deliveries().empty());
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(publisher.mapping_failures(), 1u);
  // The attempt counts as a publication and moves the schedule on, so the next try comes at 24 and
  // not on the very next tick.
  EXPECT_EQ(publisher.publications(), 1u);
  EXPECT_EQ(publisher.next_publish_tick(), 24u);
  EXPECT_EQ(timeline, 1u) << "the failed publication used its timeline value";

  lifecycle.side_assignment = lc::SideAssignment::Normal;
  const auto next = publish_at(24);
  ASSERT_TRUE(next && next->published);
  EXPECT_EQ(next->deliveries().size(), 1u);
  // Clients see the timeline jump from nothing to 2 here; a gap is allowed, but a value is not
  // used twice.
  EXPECT_EQ(timeline, 2u);
}

TEST_F(OfficialLobby, OnlyAnExhaustedTimelineFailsTheCall) {
  (void)bench->admit_with_map(1, "Vera");
  timeline = static_cast<std::uint64_t>(INT64_MAX);
  // Arming does not touch the timeline, so the exhausted value goes unnoticed until a publication
  // is due.
  ASSERT_FALSE(publish_at(0)->published);
  const auto exhausted = publish_at(12);
  // Unlike failures of the mapping or of single peers, which are counted while the call succeeds,
  // this one is returned as an error, and it is not counted as a publication.
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), lp::LobbyPublisherError::TimelineExhausted);
  EXPECT_EQ(lp::message(exhausted.error()), "official lobby timeline is exhausted");
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(publisher.publications(), 0u);

  // The last value a chunk can carry still goes out.
  timeline = static_cast<std::uint64_t>(INT64_MAX) - 1;
  // Tick 13 is enough because the failed call at 12 did not move the schedule: the publication was
  // still due.
  const auto last = publish_at(13);
  ASSERT_TRUE(last && last->published);
  EXPECT_EQ(last->deliveries()[0].failure, lp::LobbyDeliveryFailure::None);
  EXPECT_EQ(timeline, static_cast<std::uint64_t>(INT64_MAX));
}

}  // namespace
}  // namespace lobby_publisher_test
