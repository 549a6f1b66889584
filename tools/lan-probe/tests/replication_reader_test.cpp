// lan-probe's reading of a session's replication packets, over packets the
// protocol's own encoders wrote: gaps in the packet numbers (a chunked world
// frame's skip excused, a repeated number not), joined world chunks, foreign
// tokens, the lobby roster printed when it changes, and eliminations printed
// once and acknowledged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/world_frame_codec.h"
#include "replication_reader.h"

namespace replication_reader_test {
namespace {

using qorv_protocol::SessionToken;

// Feeds encoded packets to a lan_probe::ReplicationReader and checks what it prints, counts and
// acknowledges. Small builders make packets from a sequence number and a few varying values, and a
// Listener collects the reader's lines. A test hands over the configuration through start, reads
// packets in the order under test, then compares the tally and the lines. The configuration's own
// sequence is where counting begins, so the first packet of a gapless run carries that number plus
// one.
const SessionToken kToken = SessionToken::from_bytes(std::array<std::uint8_t, 16>{1, 2, 3});
const SessionToken kOtherToken = SessionToken::from_bytes(std::array<std::uint8_t, 16>{9, 9, 9});

// The session's configuration with packet number `sequence`, seated at 3.
qorv_protocol::ServerConfig config(std::uint32_t sequence, std::int64_t elimination_epoch = 1) {
  // The result is dereferenced unchecked, so the values must be ones try_new accepts. The assigned
  // id is what makes ship 3 print own=true in the checkpoint test.
  return *qorv_protocol::ServerConfig::try_new(
      {.session_token = kToken,
       .nonce = qorv_protocol::HandshakeNonce::from_bytes(std::array<std::uint8_t, 16>{7}),
       .client_id = *qorv_protocol::ClientId::try_new("client-1"),
       .sequence = sequence,
       .elimination_epoch = elimination_epoch,
       .map_admission = qorv_protocol::MapAdmission::Admitted,
       .assigned_player_id = 3});
}

qorv_protocol::ReplicationHeader header(std::uint32_t sequence, const SessionToken& token = kToken) {
  return {sequence, 0, 0, token};
}

qorv_protocol::ReplicatedShip ship(std::uint8_t id) {
  qorv_protocol::ReplicatedShip ship;
  ship.player_id = id;
  // The x coordinate follows the id, so printed lines tell ships apart: id 9 gives 900,200,-300.
  ship.motion.position = {100 * id, 200, -300};
  ship.shield = 1000;
  ship.armour = 900;
  ship.energy = 800;
  return ship;
}

qorv_protocol::WorldFrame frame(std::int64_t tick, std::uint8_t ships) {
  std::vector<qorv_protocol::ReplicatedShip> list;
  // Ids run from 0 to ships - 1, so a frame of five holds the ship 3 that the checkpoint test
  // replaces.
  for (std::uint8_t i = 0; i < ships; ++i) list.push_back(ship(i));
  return *qorv_protocol::WorldFrame::try_new(tick, list);
}

// Copies the bytes out before the encoder's temporary result is destroyed at the end of the
// caller's full expression.
std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

std::vector<std::uint8_t> world(std::uint32_t sequence, std::int64_t tick = 30, const SessionToken& token = kToken) {
  return bytes(qorv_protocol::WorldFramePacketCodec::encode({header(sequence, token), frame(tick, 2)})->bytes());
}

// Rebuilds the same ten-ship frame on each call. Chunks from separate calls join because their
// tick and ships agree, so chunks meant for one frame need the same tick.
std::vector<std::uint8_t> world_chunk(std::uint32_t sequence, std::uint8_t index, std::int64_t tick = 30) {
  const auto whole = frame(tick, 10);  // chunks of 7 and 3
  return bytes(qorv_protocol::WorldFrameChunkPacketCodec::encode({header(sequence), *whole.chunk(1, index)})->bytes());
}

std::vector<std::uint8_t> projectiles(std::uint32_t sequence) {
  // A frame without projectiles is enough, since the gap test looks at nothing but its packet
  // number.
  const auto empty = *qorv_protocol::ProjectileFrame::try_new(30, 0, 1, {});
  return bytes(qorv_protocol::ProjectileFramePacketCodec::encode({header(sequence), empty})->bytes());
}

// The reader's callback captures this object's address, so a Listener must stay where it was
// built: a copied or moved one would carry a callback that still writes to the old object's lines.
struct Listener {
  std::vector<std::string> lines;
  lan_probe::ReplicationReader reader{[this](const std::string& line) { lines.push_back(line); }};
  std::optional<qorv_protocol::ClientControlPacket::EliminationAcknowledgement> acknowledge;

  bool read(const std::vector<std::uint8_t>& packet) {
    // Cleared before each read, so a value found afterwards was set by this packet and not left
    // over from the one before.
    acknowledge.reset();
    return reader.read(packet, 1.0, acknowledge);
  }
  std::size_t count(const std::string& prefix) const {
    return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
  }
};

// Each row starts the reader at the first number and reads the rest in order. From 5, a first
// chunk at 7 costs nothing because the one missing number is excused, while 8 leaves two missing
// and counts 1. Between chunks 7 and 9 nothing is excused, so the missing 8 counts.
TEST(ReplicationReader, CountsGapsButNotTheNumberAChunkedWorldFrameSkips) {
  enum Kind { Config, World, Chunk0, Chunk1, Projectiles };
  struct Packet {
    Kind kind;
    std::uint32_t sequence;
  };
  const struct {
    const char* name;
    std::vector<Packet> packets;
    std::uint64_t gaps;
    // Counts published frames, not packets: two joined chunks make 1. In the repeated-number row
    // three whole frames are read but 2 are counted, although their ticks differ.
    std::uint64_t worlds;
  } rows[] = {
      {"in order", {{Config, 5}, {World, 6}, {Projectiles, 7}, {World, 8}}, 0, 2},
      {"chunked frame skips one", {{Config, 5}, {Chunk0, 7}, {Chunk1, 8}, {Projectiles, 9}}, 0, 1},
      {"a lost packet", {{Config, 5}, {World, 6}, {World, 8}}, 1, 2},
      {"a skip before a later chunk", {{Config, 5}, {Chunk0, 7}, {Chunk1, 9}}, 1, 1},
      {"two skipped before a chunked frame", {{Config, 5}, {Chunk0, 8}, {Chunk1, 9}}, 1, 1},
      {"a number repeated", {{Config, 5}, {World, 6}, {World, 6}, {World, 7}}, 1, 2},
      {"wrapping past the largest to 1", {{Config, 4294967294u}, {World, 4294967295u}, {World, 1}}, 0, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Listener run;
    // The front entry of a row must be its Config, because its number goes to start here and the
    // loop below passes over it.
    run.reader.start(config(row.packets.front().sequence));
    std::int64_t tick = 30;
    for (const auto& packet : row.packets) {
      // Whole frames get a rising tick so that each is newer than the last. The chunk cases leave
      // this value unused and keep the builder's default, without which the two halves would not
      // match.
      tick += 3;
      switch (packet.kind) {
        case Config: break;
        case World: EXPECT_TRUE(run.read(world(packet.sequence, tick))); break;
        case Chunk0: EXPECT_TRUE(run.read(world_chunk(packet.sequence, 0))); break;
        case Chunk1: EXPECT_TRUE(run.read(world_chunk(packet.sequence, 1))); break;
        case Projectiles: EXPECT_TRUE(run.read(projectiles(packet.sequence))); break;
      }
    }
    EXPECT_EQ(run.reader.tally().sequence_gaps, row.gaps);
    EXPECT_EQ(run.reader.tally().world, row.worlds);
  }
}

TEST(ReplicationReader, JoinsWorldChunksAndPrintsTheFirstFrameAndTheOwnersCheckpoint) {
  Listener run;
  run.reader.start(config(1));
  // Nothing counts before admission.
  Listener early;
  // A reader that was not started still returns true: it recognises the packet as its own kind,
  // yet counts and prints nothing.
  EXPECT_TRUE(early.read(world(1)));
  EXPECT_EQ(early.reader.tally().world, 0u);
  EXPECT_TRUE(early.lines.empty());

  // Chunk 1 first, chunk 0 twice: one publication of ten ships.
  EXPECT_TRUE(run.read(world_chunk(2, 1)));
  // One chunk of two publishes nothing. The frame appears when chunk 0 arrives, and the second
  // chunk 0 raises world_chunks to 3 but leaves world at 1.
  EXPECT_EQ(run.reader.tally().world, 0u);
  EXPECT_TRUE(run.read(world_chunk(3, 0)));
  EXPECT_TRUE(run.read(world_chunk(4, 0)));
  EXPECT_EQ(run.reader.tally().world, 1u);
  EXPECT_EQ(run.reader.tally().world_chunks, 3u);
  // One frame line and ten ship lines make 11. The assertion stops the test here if there are
  // fewer, since lines[10] is read below.
  ASSERT_GE(run.lines.size(), 11u);
  EXPECT_EQ(run.lines[0], "world tick=30 ships=10");
  EXPECT_EQ(run.lines[1], "ship playerId=0 position=0,200,-300 shield=1000 armour=900 energy=800");
  EXPECT_EQ(run.lines[10], "ship playerId=9 position=900,200,-300 shield=1000 armour=900 energy=800");

  // The owner's copy: the checkpoint line names the ship once.
  auto owned = ship(3);
  // These values come back in the checkpoint line as u=17 and, from the position, uc=1,2,3.
  owned.owner_acknowledgement = 17;
  owned.owner_checkpoint = qorv_protocol::ShipMotion{{1, 2, 3}, {}, {}};
  for (std::uint32_t sequence : {5u, 6u}) {
    // Packet 5 carries tick 33 and packet 6 carries tick 36, so both are newer than the joined
    // frame at tick 30.
    const auto personal = frame(33 + 3 * (sequence - 5), 5).with_replacement_ship(owned);
    EXPECT_TRUE(run.read(bytes(qorv_protocol::WorldFramePacketCodec::encode({header(sequence), *personal})->bytes())));
  }
  // Three frames have been published by now, but the frame line is printed for the first alone,
  // and the checkpoint line for the first of the two that carry one.
  EXPECT_EQ(run.count("world tick="), 1u);
  EXPECT_EQ(run.count("owner-checkpoint "), 1u);
  EXPECT_NE(std::ranges::find(run.lines, "owner-checkpoint tick=33 playerId=3 own=true u=17 uc=1,2,3"), run.lines.end());

  const auto summary = run.reader.summary(2.5);
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0], "world-ticks first=30 last=36 span=0.000");
  // world=3 is the joined frame plus the two whole ones; worldChunks=3 includes the repeated
  // chunk.
  EXPECT_EQ(summary[1],
            "received world=3 worldChunks=3 projectileFrames=0 projectileEvents=0 strategicChunks=0 lobbyChunks=0 "
            "eliminationEvents=0 sequenceGaps=0 seconds=2.500");
}

TEST(ReplicationReader, APacketUnderAnotherTokenIsRefusedAndNotCounted) {
  Listener run;
  run.reader.start(config(1));
  // True means the reader took the packet, not that it accepted it. False, as below, leaves the
  // datagram to the caller.
  EXPECT_TRUE(run.read(world(2, 30, kOtherToken)));
  EXPECT_EQ(run.reader.tally().world, 0u);
  EXPECT_EQ(run.lines, std::vector<std::string>{"refused kind=world-frame reason=session token is not this session's"});
  // Other datagrams are left to the caller.
  EXPECT_FALSE(run.read({0x01, 0x02}));
  EXPECT_FALSE(run.read({}));
}

// Advances the caller's sequence, so successive calls continue one unbroken numbering. The
// revision is taken by value and keeps the number it had at the call.
std::vector<std::vector<std::uint8_t>> lobby_packets(std::uint32_t& sequence, std::int64_t revision, bool ready,
                                                     std::size_t name_bytes = 5) {
  std::vector<qorv_protocol::LobbySlot> slots(2);
  slots[0].team = qorv_protocol::ReplicatedTeam::A;
  slots[0].controller = qorv_protocol::LobbyController::Human;
  slots[0].ready = ready;
  slots[0].display_name = *qorv_protocol::LobbyDisplayName::try_new(std::string(name_bytes, 'a'));
  slots[1].player_id = 1;
  slots[1].team = qorv_protocol::ReplicatedTeam::B;
  slots[1].display_name = *qorv_protocol::LobbyDisplayName::try_new("Raptor");
  const auto state = qorv_protocol::LobbyState::try_new(slots, 0, *qorv_protocol::ProtocolText<128>::try_new("rift"),
                                                        qorv_protocol::IntermissionState::Waiting,
                                                        qorv_protocol::LobbyPhase::Lobby, std::nullopt,
                                                        qorv_protocol::SideAssignment::Normal);
  const auto encoded = qorv_protocol::LobbyStateCodec::encode(*state);
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::uint8_t i = 0; i < encoded->chunk_count(); ++i) {
    for (int copy = 0; copy < 2; ++copy) {
      // Both copies of a chunk get their own packet number; sharing one would count as a repeated
      // number and raise the gap tally.
      const qorv_protocol::LobbySnapshotChunkPacket packet{sequence++, kToken, *encoded->chunk(1, revision, i)};
      packets.push_back(bytes(qorv_protocol::LobbySnapshotChunkPacketCodec::encode(packet)->bytes()));
    }
  }
  return packets;
}

TEST(ReplicationReader, PrintsTheLobbyRosterWhenItChanges) {
  Listener run;
  run.reader.start(config(1));
  std::uint32_t sequence = 2;
  for (const bool ready : {false, false, true}) {
    // The revisions are 2, 4 and 6. The second state has a new revision but the same roster and
    // prints nothing, so it is the content that decides. Two packets per state give the 6 chunks
    // expected below.
    for (const auto& packet : lobby_packets(sequence, sequence, ready)) EXPECT_TRUE(run.read(packet));
  }
  EXPECT_EQ(run.reader.tally().lobby_chunks, 6u);
  EXPECT_EQ(run.reader.tally().sequence_gaps, 0u);
  const std::vector<std::string> expected = {
      "lobby phase=lobby arenaId=rift slots=2",
      "slot playerId=0 team=team-a controller=human ready=false name=aaaaa",
      "slot playerId=1 team=team-b controller=bot ready=false name=Raptor",
      "lobby phase=lobby arenaId=rift slots=2",
      "slot playerId=0 team=team-a controller=human ready=true name=aaaaa",
      "slot playerId=1 team=team-b controller=bot ready=false name=Raptor",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(ReplicationReader, AnEliminationFrameIsAcknowledgedAndEachEventPrintedOnce) {
  Listener run;
  // The elimination epoch 2 matches the events' epoch below.
  run.reader.start(config(1, 2));
  const auto event = [](std::uint64_t sequence, std::uint8_t victim) {
    return qorv_protocol::EliminationEvent{
        .epoch = 2,
        .sequence = sequence,
        .server_tick = 100,
        .victim_id = victim,
        .victim_name = *qorv_protocol::ProtocolText<64>::try_new("Bot " + std::to_string(victim + 1))};
  };
  const qorv_protocol::EliminationEvent first_two[] = {event(1, 0), event(2, 5)};
  const qorv_protocol::EliminationEvent last_two[] = {event(2, 5), event(3, 7)};
  std::uint32_t sequence = 2;
  // The frames carry events 1 and 2, the same again, then 2 and 3. Six events arrive and three are
  // new, which is what the tally and the lines show.
  for (const auto& events : {std::span(first_two), std::span(first_two), std::span(last_two)}) {
    const auto frame = qorv_protocol::EliminationEventFrame::try_new(2, 1, 3, false, events);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(
        run.read(bytes(qorv_protocol::EliminationEventsPacketCodec::encode({header(sequence++), *frame})->bytes())));
    ASSERT_TRUE(run.acknowledge.has_value());
    EXPECT_EQ(run.acknowledge->epoch, 2u);
    // A repeated frame is acknowledged too, with the last sequence it carries: 2, 2, then 3.
    EXPECT_EQ(run.acknowledge->sequence, events.back().sequence);
  }
  EXPECT_EQ(run.reader.tally().elimination_events, 3u);
  const std::vector<std::string> expected = {
      "elimination epoch=2 sequence=1 victim=0 victimName=Bot 1 attacker=none at=1.000",
      "elimination epoch=2 sequence=2 victim=5 victimName=Bot 6 attacker=none at=1.000",
      "elimination epoch=2 sequence=3 victim=7 victimName=Bot 8 attacker=none at=1.000",
  };
  EXPECT_EQ(run.lines, expected);
}

}  // namespace

}  // namespace replication_reader_test
