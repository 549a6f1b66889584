// The trusted-LAN snapshot publisher over a host that records every send: its
// three-tick cadence, who receives, the order and numbering of the packets
// of one publication, the chunked world frame, the strategic log line, the
// owner's copy of the world frame and sends the host refuses.
#include "qorv_server/trusted_lan/publisher.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "lane_host.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_server/strategic_snapshot_mapping.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace trusted_lan_publisher_test {
namespace {

namespace lan = qorv_server::trusted_lan;
namespace proto = qorv_protocol;
using server_test::LaneHost;

// A session token of 32 hex digits that session_at gives to each session it builds, so read can
// compare the decoded headers with this one value.
constexpr char kToken[] = "00112233445566778899aabbccddeeff";

// Sets only the basic values and leaves the optional ones at their defaults. Two such ships fit
// one datagram, which is why the default world goes out as a single "world-frame" packet.
proto::ReplicatedShip small_ship(std::uint8_t id) {
  proto::ReplicatedShip ship;
  ship.player_id = id;
  ship.motion = {{100, -200, 300}, {32767, 0, 0, 0}, {5, 0, -5}};
  ship.shield = 1000;
  ship.armour = 500;
  ship.energy = 20;
  return ship;
}

// Every optional value present at its widest, so that a few ships fill a
// datagram.
proto::ReplicatedShip wide_ship(std::uint8_t id) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  proto::ReplicatedShip ship = small_ship(id);
  ship.v_flag = false;
  ship.motion = {{kMin, kMin, kMin}, {-32767, -32767, -32767, -32767}, {kMin, kMin, kMin}};
  ship.shield = ship.armour = ship.energy = 1000;
  ship.impact = {2'147'483'647, -32768, 32767};
  ship.mechanical_state = proto::kMaxShipCounter;
  ship.pc_value = 1000;
  ship.ps_flag = true;
  ship.beam_value = 1000;
  ship.beam_presentation_length = proto::kMaxBeamPresentationLength;
  ship.ordnance_state = std::numeric_limits<std::int64_t>::max();
  ship.counters = {proto::kMaxShipCounter, proto::kMaxShipCounter, proto::kMaxShipCounter, proto::kMaxShipCounter};
  return ship;
}

// Pass ships that try_new accepts: EXPECT_TRUE records a failure but does not stop, and the
// dereference follows it.
proto::WorldFrame frame_of(std::int64_t tick, const std::vector<proto::ReplicatedShip>& ships) {
  auto frame = proto::WorldFrame::try_new(tick, ships);
  EXPECT_TRUE(frame);
  return *frame;
}

// A strategic state of a small match whose fleet ships carry `actors`,
// encoded as the publisher sends it.
proto::EncodedStrategicState strategic_document_of(const std::vector<std::string>& actors) {
  std::vector<qorv_protocol::StrategicSocketState> sockets(4);
  std::array<bool, 3> edges{true, false, true};
  std::vector<qorv_server::StrategicShipRecord> records;
  for (const auto& actor : actors) {
    qorv_server::StrategicShipRecord record;
    record.actor = actor;
    record.values.team = proto::ReplicatedTeam::A;
    records.push_back(record);
  }
  // The digest only has to parse: 64 hex digits spell the 32 bytes of a SHA-256 value. The second
  // hangar is given team B.
  const qorv_server::RuntimeStrategicReplicationSnapshot view{
      .sockets = sockets,
      .edges = edges,
      .ships = records,
      .deployables = {},
      .hangars = {proto::StrategicHangarState{}, proto::StrategicHangarState{0, 0, proto::ReplicatedTeam::B}},
      .designations = {},
      .arena_digest = *proto::Sha256Digest::try_new(std::string(64, 'a')),
  };
  const auto mapped = qorv_server::MappedStrategicSnapshot::try_from_snapshot(view);
  EXPECT_TRUE(mapped) << (mapped ? "" : qorv_server::message(mapped.error()));
  // The mapped state is encoded here once. Tests compare the bytes of this result with the chunks
  // that the publisher cuts from it.
  const auto published = proto::StrategicStateCodec::encode_for_publication(mapped->state);
  EXPECT_TRUE(published);
  return published->encoded;
}

// ... with `ships` fleet ships "player-10", "player-11", ...
proto::EncodedStrategicState strategic_document(std::size_t ships) {
  std::vector<std::string> actors;
  // Numbering from 10 keeps the names equally long for up to 90 ships: 16 ships run from
  // "player-10" to "player-25". With no ships the loop adds nothing and the state has an empty
  // fleet.
  for (std::size_t i = 0; i < ships; ++i) actors.push_back("player-" + std::to_string(10 + i));
  return strategic_document_of(actors);
}

// ... of exactly `bytes` bytes, reached by the lengths of the actors.
std::optional<proto::EncodedStrategicState> strategic_document_sized(std::size_t bytes) {
  // Searches by trial, since the encoded size is known only after encoding. The number of ships
  // and of 23-character actors gives the coarse steps and the length of the last actor the fine
  // ones. For example ships = 3, long_actors = 1 and last = 5 give actors of 23, 1 and 5
  // characters.
  for (std::size_t ships = 1; ships <= 24; ++ships) {
    for (std::size_t long_actors = 0; long_actors < ships; ++long_actors) {
      for (std::size_t last = 1; last <= 23; ++last) {
        std::vector<std::string> actors;
        for (std::size_t i = 0; i < ships; ++i) {
          const std::size_t length = i + 1 == ships ? last : i < long_actors ? 23 : 1;
          // The first letter depends on the index, so the actors stay distinct even at length 1;
          // 24 ships reach from 'a' to 'x'. Lengths start at 1, which keeps length - 1 from
          // wrapping below zero.
          actors.push_back(std::string(1, static_cast<char>('a' + i)) + std::string(length - 1, 'x'));
        }
        auto document = strategic_document_of(actors);
        if (document.size() == bytes) return document;
        // Gives up on longer last actors once the document is far past the target. The break
        // leaves the innermost loop only, so the next value of long_actors is still tried.
        if (document.size() > bytes + 1024) break;
      }
    }
  }
  return std::nullopt;
}

// The world as the tests set it: a tick that they move and the frames a
// publication shares; counts the captures.
class FakeSource final : public lan::TrustedLanPublicationSource {
 public:
  explicit FakeSource(proto::WorldFrame frame, std::size_t strategic_ships = 0)
      : world(std::move(frame)), strategic(strategic_document(strategic_ships)) {}

  std::uint64_t tick() const override { return now; }
  qorv_server::RuntimeProjectileJournals projectile_journals() const override { return journals; }
  std::expected<lan::TrustedLanPublication, lan::TrustedLanSnapshotPublisherError> capture() override {
    // The count is how the tests recognise a publication: run compares it before and after each
    // call.
    ++captures;
    // Hands out pointers to this object's own frames, so a test changes what is published by
    // assigning world or strategic between two calls. The fixed numbers come back in the output: 4
    // and 77 as the epoch and timeline of the strategic chunks, and 77 as the tick of the log
    // line.
    return lan::TrustedLanPublication{.world = &world,
                                      .projectile_frames = {},
                                      .strategic = &strategic,
                                      .strategic_sequence = 4,
                                      .strategic_tick = 77,
                                      .arena_epoch = 2};
  }

  std::uint64_t now = 0;
  int captures = 0;
  qorv_server::RuntimeProjectileJournals journals;
  proto::WorldFrame world;
  proto::EncodedStrategicState strategic;
};

// Sessions share the address and the token and differ by port, which also gives the client id:
// port 40001 becomes "client-40001". The sequence keeps its default, so the first packet to a new
// session carries 1.
lan::TrustedLanSession session_at(std::uint8_t seat, std::uint16_t port, bool admitted = true) {
  lan::TrustedLanSession session;
  session.seat = seat;
  session.map_admission = admitted ? lan::map_admission::kAdmitted : lan::map_admission::kPending;
  session.source = lan::SessionSource::of("127.0.0.1", port);
  session.session_token = *proto::SessionToken::try_new(kToken);
  session.client_id = *proto::ClientId::try_new("client-" + std::to_string(port));
  return session;
}

// One sent packet as the receiving client reads it.
struct Received {
  // Set by read to the name of the codec that accepted the packet, and left empty when none did.
  // world goes with "world-frame" and world_chunk with "world-frame-chunk"; a strategic chunk
  // fills neither.
  std::string kind;
  std::uint32_t sequence = 0;
  std::uint16_t port = 0;
  std::optional<proto::WorldFrame> world;
  std::optional<proto::WorldFrameChunk> world_chunk;
};

// Tries the three codecs in turn and lets the first that decodes the payload name the kind, so
// this relies on each codec refusing the packets of the others. A packet that none accepts records
// a failure but still returns, with its port set, so the callers' counts go on.
Received read(const LaneHost::Sent& sent) {
  Received out;
  out.port = sent.port;
  if (auto whole = proto::WorldFramePacketCodec::decode(sent.payload)) {
    out.kind = "world-frame";
    out.sequence = whole->header.sequence;
    out.world = whole->frame;
    EXPECT_EQ(whole->header.session_token.as_str(), kToken);
  } else if (auto chunk = proto::WorldFrameChunkPacketCodec::decode(sent.payload)) {
    out.kind = "world-frame-chunk";
    out.sequence = chunk->header.sequence;
    out.world_chunk = chunk->chunk;
  } else if (auto strategic = proto::StrategicSnapshotChunkPacketCodec::decode(sent.payload)) {
    out.kind = "strategic-snapshot-chunk";
    out.sequence = strategic->header.sequence;
    EXPECT_EQ(strategic->header.session_token.as_str(), kToken);
  } else {
    ADD_FAILURE() << "a sent packet does not decode";
  }
  return out;
}

// Keeps the order in which the host recorded the sends; the tests on order and numbering depend on
// that.
std::vector<Received> read_all(const LaneHost& host) {
  std::vector<Received> all;
  for (const auto& sent : host.sent) all.push_back(read(sent));
  return all;
}

std::size_t count_lines(const LaneHost& host, std::string_view prefix) {
  // count_if returns a signed difference; the cast lets callers compare it with unsigned literals
  // without a sign mismatch.
  return static_cast<std::size_t>(std::ranges::count_if(
      host.lines, [&](const LaneHost::Line& line) { return line.message.starts_with(prefix); }));
}

// GoogleTest builds a new fixture for each test, so the schedule, sequences and log cursors start
// afresh there. Within one test they carry over from one run call to the next, and later tick
// lists depend on where the earlier ones ended.
class TrustedLanPublisher : public ::testing::Test {
 protected:
  // Runs the publisher at each tick of `ticks` and returns the ticks at
  // which a publication went out.
  std::vector<std::uint64_t> run(std::initializer_list<std::uint64_t> ticks) {
    std::vector<std::uint64_t> published;
    for (const std::uint64_t tick : ticks) {
      source.now = tick;
      const int before = source.captures;
      const auto done = publisher.publish_due(host, source, sessions);
      EXPECT_TRUE(done) << (done ? "" : done.error().text);
      // Checked on quiet ticks too, so the publisher's flag has to go back to false after a
      // publication and not merely be set by one.
      EXPECT_EQ(publisher.published, source.captures != before);
      if (source.captures != before) published.push_back(tick);
    }
    return published;
  }

  LaneHost host;
  // The ships have ids 0 and 1 at indexes 0 and 1. The owner copy test relies on this when it
  // looks up player 1 as ships()[1].
  FakeSource source{frame_of(10, {small_ship(0), small_ship(1)})};
  lan::TrustedLanSnapshotPublisher publisher;
  std::vector<lan::TrustedLanSession> sessions;
};

TEST_F(TrustedLanPublisher, PublishesEveryThirdTickFromTheFirstReceiver) {
  // Nobody can receive yet: nothing is captured and the schedule follows.
  EXPECT_TRUE(run({90, 95, 99}).empty());
  // The receiver is first seen at tick 100, which arms the schedule for 100 + 3 = 103. Ticks 100
  // to 102 therefore stay quiet.
  sessions.push_back(session_at(0, 40001));
  EXPECT_EQ(run({100, 101, 102, 103, 104, 105, 106, 107, 108, 109}), (std::vector<std::uint64_t>{103, 106, 109}));
  // A late frame publishes at once and the grid moves on from there.
  EXPECT_EQ(run({120, 121, 122, 123}), (std::vector<std::uint64_t>{120, 123}));
  EXPECT_EQ(publisher.next_publish_tick, 126u);
  // A tick that runs backwards (a new match) re-arms: three ticks of quiet.
  EXPECT_EQ(run({4, 5, 6, 7}), (std::vector<std::uint64_t>{7}));
  // The last receiver leaves: disarmed, and a returning one waits again.
  sessions.front().map_admission = lan::map_admission::kPending;
  // The publication at 7 made 10 the next due tick, so the silence at 10 and 11 shows that losing
  // the last receiver really stops the schedule. Tick 12 then arms it for 15.
  EXPECT_TRUE(run({8, 9, 10, 11}).empty());
  sessions.front().map_admission = lan::map_admission::kAdmitted;
  EXPECT_EQ(run({12, 13, 14, 15}), (std::vector<std::uint64_t>{15}));
}

TEST_F(TrustedLanPublisher, RoundTransitionDisarmsUntilThreeTicksIntoTheRound) {
  sessions.push_back(session_at(0, 40001));
  EXPECT_EQ(run({50, 51, 52, 53}), (std::vector<std::uint64_t>{53}));
  // The publication at 53 had left 56 as the next tick. The transition replaces it with 60 + 3 =
  // 63 before any frame of the new round has run.
  publisher.prepare_round_transition(60);
  EXPECT_FALSE(publisher.armed);
  EXPECT_EQ(publisher.next_publish_tick, 63u);
  EXPECT_EQ(run({60, 61, 62, 63}), (std::vector<std::uint64_t>{63}));
  // The sum has to stop at the largest value. Plain unsigned addition would wrap to 2 and make a
  // publication due almost at once.
  publisher.prepare_round_transition(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(publisher.next_publish_tick, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(TrustedLanPublisher, OnlyAdmittedSeatedSessionsReceiveAndEachPacketTakesOneSequence) {
  sessions.push_back(session_at(0, 40001));
  sessions.push_back(session_at(1, 40002, false));  // seated, map not verified
  sessions.push_back(session_at(2, 40003));
  sessions.back().next_server_sequence = std::numeric_limits<std::uint32_t>::max();
  sessions.push_back(session_at(3, 40004));
  sessions.back().seat.reset();  // admitted, not seated
  // Tick 0 only arms the schedule; the one publication of this test goes out at tick 3.
  EXPECT_EQ(run({0, 3}), (std::vector<std::uint64_t>{3}));
  ASSERT_EQ(source.captures, 1);  // one capture serves every session

  const auto received = read_all(host);
  // Port, kind and sequence are compared as one list, which also fixes the order: a session gets
  // its world frame and then its strategic chunk before the next session gets anything.
  std::vector<std::tuple<std::uint16_t, std::string, std::uint32_t>> seen;
  for (const auto& packet : received) seen.emplace_back(packet.port, packet.kind, packet.sequence);
  const std::vector<std::tuple<std::uint16_t, std::string, std::uint32_t>> expected{
      {40001, "world-frame", 1},
      {40001, "strategic-snapshot-chunk", 2},
      // The sequence wraps past its largest value to 1, never to 0.
      {40003, "world-frame", std::numeric_limits<std::uint32_t>::max()},
      {40003, "strategic-snapshot-chunk", 1},
  };
  EXPECT_EQ(seen, expected);
  // Two packets move the counter from 1 to 3. The session whose map is not verified is passed over
  // without using a number, and the wrapped one used its largest value and 1, so 2 is next.
  EXPECT_EQ(sessions[0].next_server_sequence, 3u);
  EXPECT_EQ(sessions[1].next_server_sequence, 1u);
  EXPECT_EQ(sessions[2].next_server_sequence, 2u);
}

TEST_F(TrustedLanPublisher, StrategicLineOncePerSessionAndAgainWhenItsFlagIsCleared) {
  source.strategic = strategic_document(16);
  const std::uint8_t chunks = source.strategic.chunk_count();
  // With several chunks to a publication, a line written per chunk would show up as more than one
  // line per session.
  ASSERT_GT(chunks, 1);
  sessions.push_back(session_at(0, 40001));
  // Tick 0 arms the schedule and 3, 6 and 9 publish, which gives the three rounds of chunks
  // counted below.
  run({0, 3, 6, 9});
  EXPECT_EQ(count_lines(host, "[network] strategic snapshot sent"), 1u);
  const auto received = read_all(host);
  EXPECT_EQ(std::ranges::count(received, std::string("strategic-snapshot-chunk"), &Received::kind), 3 * chunks);

  // The logged hash covers the whole encoded state, not one chunk or packet.
  const std::array<char, 64> hash = lan::hex(veva_varu::sha256::digest(source.strategic.bytes()));
  // Measures whole datagrams, header included, and looks at strategic packets alone; the world
  // frames in host.sent are left out.
  std::size_t largest = 0;
  for (const auto& sent : host.sent) {
    if (proto::StrategicSnapshotChunkPacketCodec::decode(sent.payload)) largest = std::max(largest, sent.payload.size());
  }
  const std::string expected = "[network] strategic snapshot sent client=client-40001 tick=77 chunks=" +
                               std::to_string(chunks) + " hash=" + std::string(hash.data(), hash.size()) +
                               " maxDatagramBytes=" + std::to_string(largest) + " limit=1200";
  EXPECT_EQ(host.lines.front().message, expected);
  EXPECT_EQ(host.lines.front().category, "network");

  // A reconnect or a team switch clears the flag: the line comes once more.
  sessions.front().strategic_stream_logged = false;
  // The publication at 9 made 12 the next due tick, so both ticks publish. Only one line is added,
  // because the first of them sets the flag again.
  run({12, 15});
  EXPECT_EQ(count_lines(host, "[network] strategic snapshot sent"), 2u);
}

TEST_F(TrustedLanPublisher, TheStrategicStateGoesInPiecesOf768Bytes) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> pieces;
  };
  // The two sizes sit on either side of the limit: 768 bytes fill one piece exactly, with no empty
  // piece after it, and one byte more starts a second piece of length 1.
  const Case cases[] = {{768, {768}}, {769, {768, 1}}};
  sessions.push_back(session_at(0, 40001));
  run({0});  // arms the cadence
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
    auto document = strategic_document_sized(c.bytes);
    ASSERT_TRUE(document);
    source.strategic = std::move(*document);
    host.sent.clear();
    // The schedule was armed at tick 0, so steps of three land exactly on the due ticks 3 and 6,
    // one for each case.
    source.now += 3;
    ASSERT_TRUE(publisher.publish_due(host, source, sessions));
    std::vector<std::size_t> pieces;
    std::vector<std::uint8_t> rebuilt;
    for (const auto& sent : host.sent) {
      const auto packet = proto::StrategicSnapshotChunkPacketCodec::decode(sent.payload);
      // The same publication also sends a world frame, which this codec refuses.
      if (!packet) continue;
      // pieces.size() is the number of chunks read so far, so this passes only if the chunks
      // arrive in index order. That in turn lets rebuilt grow by plain appending.
      EXPECT_EQ(packet->chunk.index(), pieces.size());
      EXPECT_EQ(packet->chunk.count(), c.pieces.size());
      EXPECT_EQ(packet->chunk.epoch(), 4);
      EXPECT_EQ(packet->chunk.timeline(), 77);
      pieces.push_back(packet->chunk.payload().size());
      rebuilt.insert(rebuilt.end(), packet->chunk.payload().begin(), packet->chunk.payload().end());
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_TRUE(std::ranges::equal(rebuilt, source.strategic.bytes()));
  }
}

TEST_F(TrustedLanPublisher, WorldFrameTooLongForOneDatagramGoesAsChunksAfterASkippedSequence) {
  std::vector<proto::ReplicatedShip> ships;
  // Eight ships too many for one datagram, few enough to go seven to a chunk.
  for (std::uint8_t id = 0; id < 8; ++id) {
    proto::ReplicatedShip ship = wide_ship(id);
    // Clearing the counters and the ordnance state makes the wide ships small enough for seven to
    // fit one chunk, while eight remain too many for a whole frame.
    ship.counters = {};
    ship.ordnance_state = 0;
    ships.push_back(ship);
  }
  const proto::WorldFrame frame = frame_of(30, ships);
  // Confirms the setup before the publisher is involved: the whole frame must be refused and the
  // eight ships must split into two chunks, or the sequences below would prove nothing.
  ASSERT_FALSE(proto::WorldFramePacketCodec::encode({{1, 0, 0, *proto::SessionToken::try_new(kToken)}, frame}));
  ASSERT_EQ(frame.chunk_count(), 2);

  lan::TrustedLanSession session = session_at(0, 40001);
  session.next_server_sequence = 10;
  // Calls the world step directly, without the schedule or a capture. The 5 comes back as the
  // epoch of each chunk.
  ASSERT_TRUE(publisher.publish_world(host, 5, session, frame));
  const auto received = read_all(host);
  ASSERT_EQ(received.size(), 2u);
  std::vector<proto::ReplicatedShip> rebuilt;
  for (std::size_t i = 0; i < received.size(); ++i) {
    ASSERT_EQ(received[i].kind, "world-frame-chunk");
    // Sequence 10 went to the refused whole frame.
    EXPECT_EQ(received[i].sequence, 11u + i);
    EXPECT_EQ(received[i].world_chunk->epoch(), 5);
    EXPECT_EQ(received[i].world_chunk->tick(), 30);
    EXPECT_EQ(received[i].world_chunk->chunk_index(), i);
    for (const auto& ship : received[i].world_chunk->ships()) rebuilt.push_back(ship);
  }
  EXPECT_EQ(received[0].world_chunk->ships().size(), 7u);
  EXPECT_EQ(received[1].world_chunk->ships().size(), 1u);
  EXPECT_TRUE(std::ranges::equal(rebuilt, frame.ships()));
  // Sequence 10 went to the whole frame and 11 and 12 to the chunks, which leaves 13 for the next
  // packet.
  EXPECT_EQ(session.next_server_sequence, 13u);
}

TEST_F(TrustedLanPublisher, OwnerCopyCarriesTheCheckpointOnlyForItsOwner) {
  sessions.push_back(session_at(0, 40001));
  sessions.push_back(session_at(1, 40002));
  // The checkpoint names player 1, the ship at index 1 of the shared world. The first session has
  // none and so serves as the comparison.
  sessions.back().owner_motion_checkpoint =
      qorv_server::OwnerMotionCheckpoint{.position = {1.0f, 2.0f, 3.0f}, .acknowledged_input = 41, .player_id = 1};
  run({0, 3});
  std::optional<proto::WorldFrame> shared, owned;
  for (const auto& packet : read_all(host)) {
    if (packet.kind != "world-frame") continue;
    (packet.port == 40001 ? shared : owned) = packet.world;
  }
  ASSERT_TRUE(shared && owned);
  // source.world is read after both sessions were served, so an owner's value written into the
  // shared frame instead of a copy would make this differ.
  EXPECT_EQ(*shared, source.world);
  EXPECT_EQ(owned->ships()[1].owner_acknowledgement, 41);
  EXPECT_TRUE(owned->ships()[1].owner_checkpoint);
  EXPECT_FALSE(owned->ships()[0].owner_acknowledgement);
}

TEST_F(TrustedLanPublisher, RefusedSendsAreCountedAndTheOtherSessionsStillReceive) {
  source.strategic = strategic_document(16);
  const std::uint8_t chunks = source.strategic.chunk_count();
  sessions.push_back(session_at(0, 40001));
  sessions.push_back(session_at(1, 40002));
  sessions.push_back(session_at(2, 40003));
  // The refused session is the first in the list, so the others are served only if the publisher
  // goes on after a failed send.
  host.refuse_sends_to = 40001;
  // Ticks 3 and 6 publish. Each receiver should get two world frames and twice the strategic
  // chunks, and the refused session should add the same numbers to the failure counters.
  run({0, 3, 6});
  const auto received = read_all(host);
  for (const std::uint16_t port : {40002, 40003}) {
    EXPECT_EQ(std::ranges::count(received, port, &Received::port), 2 * (1 + chunks)) << port;
  }
  EXPECT_EQ(std::ranges::count(received, std::uint16_t{40001}, &Received::port), 0);
  EXPECT_EQ(publisher.send_failures.world_frames, 2u);
  EXPECT_EQ(publisher.send_failures.strategic_chunks, 2u * chunks);
  // The refused packets still used their sequences.
  EXPECT_EQ(sessions[0].next_server_sequence, sessions[1].next_server_sequence);
}

TEST_F(TrustedLanPublisher, RefusedStrategicLineEndsThePublication) {
  sessions.push_back(session_at(0, 40001));
  sessions.push_back(session_at(1, 40002));
  host.refuse_logs = 7;
  source.now = 0;
  // This call arms the schedule and has no line to write, so it succeeds although the host refuses
  // logs. The failure belongs to the publication at tick 3.
  ASSERT_TRUE(publisher.publish_due(host, source, sessions));
  source.now = 3;
  const auto failed = publisher.publish_due(host, source, sessions);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, lan::TrustedLanSnapshotPublisherErrorKind::Log);
  EXPECT_TRUE(failed.error().text.starts_with("trusted LAN snapshot log failed: ")) << failed.error().text;
  // The first session's packets went out; the second got nothing.
  EXPECT_EQ(std::ranges::count(read_all(host), std::uint16_t{40002}, &Received::port), 0);
  // The flag stays clear when the line is refused, so the session still counts as not logged and a
  // later publication can write the line.
  EXPECT_FALSE(sessions[0].strategic_stream_logged);
}

TEST_F(TrustedLanPublisher, QueuedGuidedLaunchesAndDetonationsAreLoggedOnceEach) {
  qorv_server::GuidedLaunchJournal launches;
  qorv_server::GuidedDetonationJournal detonations;
  source.journals = {.arena_epoch = 1, .guided_launches = &launches, .guided_detonations = &detonations};
  // Returns the matching lines and empties the host's log, so each call shows only what was
  // written since the one before.
  const auto queued = [&] {
    std::vector<std::string> lines;
    for (const auto& line : host.lines) {
      if (line.message.starts_with("[network] queued ")) lines.push_back(line.message);
    }
    host.lines.clear();
    return lines;
  };
  // Logged every frame, published or not, and only once.
  launches.push({.tick = 5, .pool_index = 3, .owner = 4, .payload = 1, .position = {1.0f, -2.5f, 0.005f}, .target = 7});
  detonations.push({.pool_index = 3, .payload = 1, .position = {10.0f, 0.0f, -0.25f}});
  // There are no sessions here, so nothing is published; the lines still come, because the
  // journals are read whether or not a publication is due.
  ASSERT_TRUE(publisher.publish_due(host, source, sessions));
  EXPECT_EQ(queued(), (std::vector<std::string>{
                          "[network] queued guided launch event=1 projectile=3 owner=4 target=7 position=1,-2.5,0.005",
                          "[network] queued projectile detonation event=1 projectile=3 position=10,0,-0.25"}));
  // The journals still hold both events. The cursors left by the previous call keep them from
  // being logged again.
  ASSERT_TRUE(publisher.publish_due(host, source, sessions));
  EXPECT_TRUE(queued().empty());
  // Seventy more launches between two frames: the ring kept the last 64,
  // which are logged in order; the overwritten ones are passed over.
  for (std::uint8_t i = 0; i < 70; ++i) launches.push({.pool_index = static_cast<std::uint8_t>(i % 72), .owner = 1});
  ASSERT_TRUE(publisher.publish_due(host, source, sessions));
  const auto lines = queued();
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_TRUE(lines.front().starts_with("[network] queued guided launch event=8 ")) << lines.front();
  EXPECT_TRUE(lines.back().starts_with("[network] queued guided launch event=71 ")) << lines.back();
  // The cursor holds the number of the newest event logged, not a count of lines: 71 here,
  // although only 65 launches were written.
  EXPECT_EQ(publisher.guided_launch_log_cursor, 71u);
  // A new round starts the numbers again.
  publisher.prepare_round_transition(10);
  EXPECT_EQ(publisher.guided_launch_log_cursor, 0u);
  EXPECT_EQ(publisher.detonation_log_cursor, 0u);
}

TEST(TrustedLanHex, WritesTwoLowerCaseDigitsPerByte) {
  const auto digest = veva_varu::sha256::digest(std::string_view("abc"));
  const auto text = lan::hex(digest);
  // The result is an array of exactly 64 characters with no terminating zero, so the length must
  // be given when building a string from it.
  EXPECT_EQ(std::string(text.data(), text.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  veva_varu::sha256::Digest edges{};
  // A byte below 0x10 shows whether its leading zero is kept, and 0xf0 whether the high digit
  // comes first. Byte 31 is written at characters 62 and 63.
  edges[0] = 0x0f;
  edges[31] = 0xf0;
  const auto edge_text = lan::hex(edges);
  EXPECT_EQ(std::string(edge_text.data(), 2), "0f");
  EXPECT_EQ(std::string(edge_text.data() + 62, 2), "f0");
}

}  // namespace

}  // namespace trusted_lan_publisher_test
