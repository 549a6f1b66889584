// The client's replication receiver driven with packets the protocol's own
// encoders wrote: reassembly of world frames, projectile sets and documents,
// the session and sequence gate, and the event rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "qorv_client_network/replication/receiver.h"
#include "strategic_samples.h"
#include "support/replication_packets.h"

namespace replication_receiver_test {
namespace {

using namespace client_network_test;
namespace rep = qorv_client_network::replication;
using Code = rep::ReplicationRefusal::Code;

// The window and the sequence counter belong to the fixture, not to the receiver. A test can put
// in a fresh receiver between cases, but its packets must still carry new sequence numbers or the
// shared window refuses them as stale.
class Receiver : public ::testing::Test {
 protected:
  std::unique_ptr<rep::OfficialSnapshotReceiver> receiver = std::make_unique<rep::OfficialSnapshotReceiver>();
  qp::ServerConfig configuration = config();
  qorv_session::InboundSequenceWindow window;
  std::uint32_t next_sequence = 1;

  rep::ReplicationResult accept(const Bytes& datagram) {
    return receiver->accept_trusted(configuration, window, datagram);
  }
  // The outcome the assembler reported; fails the test on a refusal.
  int outcome_of(const Bytes& datagram) {
    // A refusal yields -1, which no expected outcome uses, so the caller's comparison fails as
    // well. The error code is read only when the expectation fails, since the message is not
    // evaluated otherwise.
    const auto result = accept(datagram);
    EXPECT_TRUE(result.has_value()) << static_cast<int>(result.error().code);
    return result ? result->outcome : -1;
  }
  // Keeps the frame's own order, so comparing with a list also checks the sorting. The result is
  // empty when nothing has been published.
  std::vector<int> published_players() const {
    std::vector<int> ids;
    if (const auto& frame = receiver->world().published_frame()) {
      for (const auto& s : frame->ships()) ids.push_back(s.player_id);
    }
    return ids;
  }
};

// Replaces the single value byte `from` that follows the text key `key` by `to`.
Bytes patch_after_key(Bytes bytes, char key, std::uint8_t from, std::uint8_t to) {
  int found = 0;
  // Looks for three bytes in a row: 0x61, the key character and the old value. Writing the bound
  // as i + 2 < size() keeps inputs shorter than three bytes from wrapping the unsigned arithmetic.
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0x61 && bytes[i + 1] == static_cast<std::uint8_t>(key) && bytes[i + 2] == from) {
      bytes[i + 2] = to;
      ++found;
    }
  }
  // Exactly one match is required. With none the packet would stay valid, and with several an
  // unrelated byte might change, so a later refusal would not show what the test means to show.
  EXPECT_EQ(found, 1);
  return bytes;
}

// One packet to send and the answer expected for it. For a whole frame only the tick and the
// players are used; frame, index and count are ignored.
struct ChunkStep {
  std::int64_t frame;
  std::int64_t tick;
  std::uint8_t index;
  std::uint8_t count;
  std::vector<int> players;  // empty with whole=true: a whole frame of these players
  bool whole;
  // As the cases show: 0 means held until more arrives, 1 published, 2 stale, 3 a differing chunk
  // count, 4 a chunk already held, 5 too many entries, 6 the same entry in two chunks. The
  // projectile tests use the same numbers.
  int outcome;
};

struct WorldCase {
  const char* name;
  std::vector<ChunkStep> steps;
  std::vector<int> published;  // players of the frame published at the end
};

TEST_F(Receiver, WorldFramesAreJoinedOrderedAndSuperseded) {
  // Chunks under assembly are ordered by frame before tick: pair 2/3 replaces pair 1/10 although
  // its tick is lower. Against a published frame the tick decides, so frame 9 at tick 20 is stale
  // once tick 20 is out. In the twenty-five ship case 7+7+7+2 gives 23 and the last chunk brings
  // 25; player 22 is also repeated there, yet the answer is 5, so the total is checked before
  // repeats.
  const WorldCase cases[] = {
      {"two chunks out of order publish one sorted frame; the first again is stale",
       {{1, 10, 1, 2, {4, 9}, false, 0}, {1, 10, 0, 2, {1, 6}, false, 1}, {1, 10, 0, 2, {1, 6}, false, 2}},
       {1, 4, 6, 9}},
      {"a whole frame above the pending tick abandons the chunks; a late one is stale",
       {{1, 10, 0, 2, {1}, false, 0}, {0, 11, 0, 1, {2, 3}, true, 1}, {1, 10, 1, 2, {5}, false, 2}},
       {2, 3}},
      {"the same player in two chunks publishes nothing",
       {{1, 10, 0, 2, {1, 2}, false, 0}, {1, 10, 1, 2, {2, 3}, false, 6}},
       {}},
      {"a chunk count that disagrees, then a chunk held already",
       {{1, 10, 0, 3, {1}, false, 0}, {1, 10, 1, 2, {2}, false, 3}, {1, 10, 0, 3, {1}, false, 4}},
       {}},
      {"a newer pair restarts the assembly; a chunk of the older pair is stale",
       {{1, 10, 0, 2, {1}, false, 0}, {2, 3, 0, 2, {7}, false, 0}, {1, 10, 1, 2, {8}, false, 2},
        {2, 3, 1, 2, {8}, false, 1}},
       {7, 8}},
      {"twenty-five ships over five chunks are too many",
       {{1, 10, 0, 5, {0, 1, 2, 3, 4, 5, 6}, false, 0}, {1, 10, 1, 5, {7, 8, 9, 10, 11, 12, 13}, false, 0},
        {1, 10, 2, 5, {14, 15, 16, 17, 18, 19, 20}, false, 0}, {1, 10, 3, 5, {21, 22}, false, 0},
        {1, 10, 4, 5, {22, 23}, false, 5}},
       {}},
      {"a whole frame must be above the published tick; chunks then above its tick",
       {{0, 20, 0, 1, {1}, true, 1}, {0, 20, 0, 1, {2}, true, 2}, {9, 20, 0, 1, {3}, false, 2},
        {0, 21, 0, 1, {4}, false, 1}},
       {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new receiver forgets the published tick, which lets the next case begin again at a low
    // one.
    receiver = std::make_unique<rep::OfficialSnapshotReceiver>();
    for (const auto& step : c.steps) {
      std::vector<qp::ReplicatedShip> list;
      for (const int id : step.players) list.push_back(ship(static_cast<std::uint8_t>(id)));
      const Bytes packet = step.whole ? world_frame(next_sequence++, step.tick, list)
                                      : world_chunk(next_sequence++, step.frame, step.tick, step.index, step.count, list);
      EXPECT_EQ(outcome_of(packet), step.outcome) << "tick " << step.tick << " chunk " << int(step.index);
    }
    EXPECT_EQ(published_players(), c.published);
  }
}

TEST_F(Receiver, TwentyFourShipsInFiveChunksPublishAndASixthChunkIsRefused) {
  std::vector<qp::ReplicatedShip> all;
  // The largest ship records make the full set of 24 spread over five chunks, so the ship limit
  // and the chunk limit are reached together.
  for (int id = 0; id < 24; ++id) all.push_back(qorv_protocol_test::largest_ship(static_cast<std::uint8_t>(id)));
  const auto frame = *qp::WorldFrame::try_new(50, all);
  ASSERT_EQ(frame.chunk_count(), 5);
  for (std::uint8_t i = 0; i < 5; ++i) {
    const Bytes packet =
        bytes_of(*qp::WorldFrameChunkPacketCodec::encode({header(next_sequence++), *frame.chunk(3, i)}));
    // The first four chunks are only held; the fifth completes the frame and publishes it.
    EXPECT_EQ(outcome_of(packet), i < 4 ? 0 : 1);
  }
  ASSERT_TRUE(receiver->world().published_frame());
  EXPECT_EQ(receiver->world().published_frame()->ships().size(), 24u);
  EXPECT_EQ(*receiver->world().published_frame(), frame);
  EXPECT_EQ(receiver->world().published_chunks(), 5);
  EXPECT_EQ(outcome_of(world_frame(next_sequence++, 51, ships({2}))), 1);
  EXPECT_EQ(receiver->world().published_chunks(), 1) << "a whole frame is one packet";

  // The packet is encoded with a count of 5 and the stored byte is then changed to 6, so the count
  // is the only thing wrong. It is refused as undecodable and does not reach the assembler as an
  // outcome.
  const Bytes six = patch_after_key(world_chunk(next_sequence++, 4, 60, 0, 5, ships({1})), 'n', 5, 6);
  const auto refused = accept(six);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Code::Decoding);
}

TEST_F(Receiver, FourteenProjectilePartsOf196PublishAndAFifteenthIsRefused) {
  std::array<qp::ProjectileFrame, qp::ProjectileFrame::kMaxChunks> parts{};
  // The largest records need fourteen parts.
  const auto large = qorv_protocol_test::large_projectile_set();
  const auto count = qp::ProjectileFrame::cut(40, large, parts);
  ASSERT_TRUE(count);
  ASSERT_EQ(*count, 14);
  for (std::uint8_t i = 0; i < *count; ++i) {
    const Bytes packet = bytes_of(*qp::ProjectileFramePacketCodec::encode({header(next_sequence++), parts[i]}));
    EXPECT_EQ(outcome_of(packet), i + 1 < *count ? 0 : 1);
  }
  EXPECT_TRUE(receiver->projectiles().ever_published());
  ASSERT_EQ(receiver->projectiles().projectiles().size(), 196u);
  // Comparing the whole sequence catches parts joined in the wrong order, which the size check
  // alone would miss.
  EXPECT_TRUE(std::ranges::equal(receiver->projectiles().projectiles(), large));
  EXPECT_EQ(receiver->projectiles().set_parts(), 14);

  const Bytes fifteen = patch_after_key(projectile_part(next_sequence++, 41, 0, 14, projectiles(0, 1)), 'n', 14, 15);
  const auto refused = accept(fifteen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Code::Decoding);
  // The refused packet named tick 41, so tick 40 here shows that it left the published set alone.
  EXPECT_EQ(receiver->projectiles().set_tick(), 40);
}

TEST_F(Receiver, ProjectilePartsKeepTheirRules) {
  struct Step {
    std::int64_t tick;
    std::uint8_t index, count;
    // The part carries n projectiles with consecutive identifiers from first on. Parts 0,3 and 2,2
    // therefore share projectile 2.
    int first, n;
    int outcome;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t published;  // projectiles published at the end
    bool ever;
  };
  // In the last case ten parts of 18 and one of 16 make exactly 196, and the twelfth adds one
  // more. That one repeats projectile 0, yet the answer is 5 and not 6, so the size limit is
  // tested first. In the case before it, a repeat across parts closes tick 9: a complete single
  // part for that tick is stale although nothing was published.
  const Case cases[] = {
      {"two parts publish", {{5, 1, 2, 10, 3, 0}, {5, 0, 2, 0, 4, 1}}, 7, true},
      {"a part at or below the published tick is stale", {{5, 0, 1, 0, 2, 1}, {5, 0, 1, 0, 3, 2}, {4, 0, 1, 0, 3, 2}},
       2, true},
      {"an older part while assembling is stale; another count disagrees; a part again is a duplicate",
       {{8, 0, 3, 0, 2, 0}, {7, 1, 3, 2, 2, 2}, {8, 1, 2, 2, 2, 3}, {8, 0, 3, 0, 2, 4}},
       0, false},
      {"the same projectile in two parts publishes nothing but closes the tick",
       {{9, 0, 2, 0, 3, 0}, {9, 1, 2, 2, 2, 6}, {9, 0, 1, 0, 1, 2}},
       0, false},
      {"eleven parts of 18 and a twelfth pass 196",
       {{3, 0, 12, 0, 18, 0}, {3, 1, 12, 18, 18, 0}, {3, 2, 12, 36, 18, 0}, {3, 3, 12, 54, 18, 0},
        {3, 4, 12, 72, 18, 0}, {3, 5, 12, 90, 18, 0}, {3, 6, 12, 108, 18, 0}, {3, 7, 12, 126, 18, 0},
        {3, 8, 12, 144, 18, 0}, {3, 9, 12, 162, 18, 0}, {3, 10, 12, 180, 16, 0}, {3, 11, 12, 0, 1, 5}},
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver = std::make_unique<rep::OfficialSnapshotReceiver>();
    for (const auto& s : c.steps) {
      const auto list = projectiles(s.first, s.n);
      EXPECT_EQ(outcome_of(projectile_part(next_sequence++, s.tick, s.index, s.count, list)), s.outcome);
    }
    EXPECT_EQ(receiver->projectiles().projectiles().size(), c.published);
    EXPECT_EQ(receiver->projectiles().ever_published(), c.ever);
  }
}

TEST(SnapshotPayloadAssembler, EightThousandOneHundredNinetyTwoBytesCompleteAndMoreAreTooLarge) {
  std::array<std::uint8_t, 768> full{};
  std::array<std::uint8_t, 512> last{};
  // The values wrap at 256, so a byte read back from the joined payload reveals its offset within
  // its piece.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i);
  last.fill(0xAB);

  rep::SnapshotPayloadAssembler exact;
  // Ten pieces of 768 bytes make 7680, and the last piece of 512 brings the total to exactly 8192.
  for (std::uint8_t i = 0; i < 10; ++i) EXPECT_EQ(exact.offer({{1, 2}, i, 11, full}), 0);
  EXPECT_EQ(exact.offer({{1, 2}, 10, 11, last}), 1);
  ASSERT_TRUE(exact.ready());
  EXPECT_EQ(exact.payload().size(), 8192u);
  EXPECT_EQ(exact.payload()[8191], 0xAB);
  // Offset 5 of the second piece holds 5, which shows that the piece was placed straight after the
  // first 768 bytes.
  EXPECT_EQ(exact.payload()[768 + 5], 5);
  EXPECT_EQ(exact.offer({{1, 2}, 0, 1, full}), 2) << "the completed pair again";

  rep::SnapshotPayloadAssembler over;
  for (std::uint8_t i = 0; i < 10; ++i) EXPECT_EQ(over.offer({{1, 2}, i, 11, full}), 0);
  // A full eleventh piece would make 8448 bytes, above the limit of 8192, so the assembly is
  // dropped and the overflow counted.
  EXPECT_EQ(over.offer({{1, 2}, 10, 11, full}), 5);
  EXPECT_FALSE(over.ready());
  EXPECT_EQ(over.counters().overflow, 1u);
  // Had the old pieces been kept, index 0 would be answered as a duplicate. Unlike a completed
  // pair, a pair that grew too large can be started again.
  EXPECT_EQ(over.offer({{1, 2}, 0, 11, full}), 0) << "the too large assembly was cleared";
}

TEST_F(Receiver, StrategicAndLobbyDocumentsAreDecodedOnceComplete) {
  auto sample = qorv_protocol_test::busy_sample();
  // The tick goes into the document before it is built, because it must equal the tick announced
  // by the pieces carrying it.
  sample.parts.tick = 900;
  const auto state = *sample.build();
  const auto encoded = *qp::StrategicStateCodec::encode(state);
  const auto document = encoded.bytes();
  const std::uint8_t count = encoded.chunk_count();
  // With a single piece the loops below would not exercise joining at all.
  ASSERT_GT(count, 1);
  for (std::uint8_t i = 0; i < count; ++i) {
    EXPECT_EQ(outcome_of(strategic_piece(next_sequence++, 2, 900, i, count, qp::piece_of(document, i))),
              i + 1 < count ? 0 : 1);
  }
  ASSERT_TRUE(receiver->strategic_state());
  EXPECT_EQ(receiver->strategic_state()->tick, 900u);
  EXPECT_EQ(receiver->strategic_state()->state, state);
  EXPECT_EQ(receiver->acknowledged_tick(), 900);

  // The same document announced for tick 901: its chunks disagree with it.
  for (std::uint8_t i = 0; i + 1 < count; ++i) {
    outcome_of(strategic_piece(next_sequence++, 2, 901, i, count, qp::piece_of(document, i)));
  }
  const auto mismatch =
      accept(strategic_piece(next_sequence++, 2, 901, count - 1, count, qp::piece_of(document, count - 1)));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, Code::StrategicTickMismatch);
  EXPECT_EQ(receiver->strategic_state()->tick, 900u);

  const auto lobby = lobby_state(7000);
  const auto lobby_bytes = *qp::LobbyStateCodec::encode(lobby);
  // Lobby pair 1/1 is accepted after strategic pair 2/901, so the two kinds of document are
  // ordered independently.
  EXPECT_EQ(outcome_of(lobby_piece(next_sequence++, 1, 1, 0, 1, lobby_bytes.bytes())), 1);
  ASSERT_TRUE(receiver->lobby_state());
  EXPECT_EQ(*receiver->lobby_state(), lobby);

  const std::uint8_t garbage[] = {0xFF, 0x00, 0x13};
  // The packet is well formed and its only piece completes the assembly. The refusal comes from
  // decoding the joined bytes as a lobby state.
  const auto undecodable = accept(lobby_piece(next_sequence++, 1, 2, 0, 1, garbage));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().code, Code::Decoding);
  EXPECT_EQ(*receiver->lobby_state(), lobby) << "the last good state stays";
}

TEST_F(Receiver, TheGateRefusesForeignTokensReplaysAndUndecodableBytes) {
  // Sequence 5 is used again straight after this refusal and accepted, so a packet with a foreign
  // token does not mark its sequence as seen.
  EXPECT_EQ(accept(world_frame(5, 1, ships({1}), kOtherToken)).error().code, Code::ForeignSession);
  EXPECT_TRUE(accept(world_frame(5, 1, ships({1}))));
  // The tick is new but sequence 5 has been seen; the sequence alone is enough for a refusal.
  EXPECT_EQ(accept(world_frame(5, 2, ships({1}))).error().code, Code::StaleSequence);
  EXPECT_TRUE(accept(world_frame(4, 2, ships({1})))) << "an older sequence not seen yet";
  const auto far_ahead = accept(world_frame(200, 3, ships({1})));
  EXPECT_EQ(far_ahead.value().outcome, 1);
  EXPECT_EQ(far_ahead.value().sequence, 200u) << "the acceptance names the packet's sequence";
  // Sequence 100 has not been seen before, but 200 has moved the window on, so it is too old to be
  // told from a replay.
  EXPECT_EQ(accept(world_frame(100, 4, ships({1}))).error().code, Code::StaleSequence) << "out of the window";

  const Bytes empty;
  EXPECT_EQ(accept(empty).error().code, Code::Decoding);
  Bytes cut = world_frame(300, 5, ships({1}));
  cut.resize(cut.size() / 2);
  EXPECT_EQ(accept(cut).error().code, Code::Decoding);
  EXPECT_TRUE(accept(world_frame(300, 5, ships({1})))) << "a refused decode does not use up the sequence";
}

TEST_F(Receiver, TheOfficialPathRefusesSequencesAtOrBelowTheEpochFloor) {
  // The last value is the epoch floor. Sequences 40 and 12 are new to the window, so it is the
  // floor that refuses them, and 41 is the first one allowed.
  const rep::OfficialReceiveSession session{configuration, window, 40};
  EXPECT_EQ(receiver->accept_opened(session, world_frame(40, 1, ships({1}))).error().code, Code::StaleSequence);
  EXPECT_EQ(receiver->accept_opened(session, world_frame(12, 1, ships({1}))).error().code, Code::StaleSequence);
  EXPECT_TRUE(receiver->accept_opened(session, world_frame(41, 1, ships({1}))));
  // Sequence 41 is above the floor and is refused this time because it has already been accepted.
  EXPECT_EQ(receiver->accept_opened(session, world_frame(41, 2, ships({1}))).error().code, Code::StaleSequence);
}

TEST_F(Receiver, EliminationsFollowTheJournalAndItsHoles) {
  struct Case {
    const char* name;
    std::int64_t cursor;  // the configuration's "ec"
    std::uint64_t first, last;
    bool history_lost;
    std::optional<int> refusal;
    std::int64_t acknowledged;
    std::uint64_t skipped;
  };
  // Acknowledgement starts at the cursor. With cursor 2 and events 5 to 6, events 3 and 4 are
  // missing: the frame is refused with 5 and the cursor stays, unless the server declares the
  // history lost, in which case 2 are counted as skipped and the cursor moves to 6. Events at or
  // below the cursor do not count as skipped, and a cursor of 9 is not pulled back to 6.
  const Case cases[] = {
      {"next in line", 2, 3, 6, false, std::nullopt, 6, 0},
      {"a hole without the server's word", 2, 5, 6, false, 5, 2, 0},
      {"a hole the server declares lost", 2, 5, 6, true, std::nullopt, 6, 2},
      {"events already acknowledged are skipped", 4, 3, 6, false, std::nullopt, 6, 0},
      {"all acknowledged already", 9, 3, 6, false, std::nullopt, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver = std::make_unique<rep::OfficialSnapshotReceiver>();
    configuration = config(kToken, 3, c.cursor);
    const auto result = accept(elimination_packet(next_sequence++, elimination_frame(3, c.first, c.last, c.history_lost)));
    // The packet itself is accepted even when its events are not. A hole in the journal is
    // reported in the inner elimination result.
    ASSERT_TRUE(result);
    ASSERT_EQ(result->kind, rep::AcceptedKind::EliminationEvents);
    if (c.refusal) {
      ASSERT_FALSE(result->elimination);
      EXPECT_EQ(result->elimination.error(), *c.refusal);
    } else {
      ASSERT_TRUE(result->elimination);
      EXPECT_EQ(result->elimination->gap_skipped, c.skipped > 0);
    }
    EXPECT_EQ(receiver->eliminations().epoch(), 3);
    EXPECT_EQ(receiver->eliminations().acknowledged_sequence(), c.acknowledged);
    EXPECT_EQ(receiver->eliminations().counters().skipped_events, c.skipped);
  }
}

TEST(EliminationEventReceiver, EpochRingAndAlignment) {
  rep::EliminationEventReceiver eliminations;
  EXPECT_EQ(eliminations.offer(elimination_frame(1, 1, 1)).error(), 4) << "no epoch known yet";
  // Epoch 0 and a negative cursor are both refused, which leaves the receiver without an epoch
  // until the next call.
  EXPECT_EQ(eliminations.align(0, 0).error(), 2);
  EXPECT_EQ(eliminations.align(1, -1).error(), 2);
  ASSERT_TRUE(eliminations.align(1, 0));
  EXPECT_EQ(eliminations.offer(elimination_frame(2, 1, 1)).error(), 4);
  // Thirty-two frames of four events fill the ring to exactly 128, so event 129 has no room.
  for (std::uint64_t q = 1; q <= 128; q += 4) ASSERT_TRUE(eliminations.offer(elimination_frame(1, q, q + 3)));
  EXPECT_EQ(eliminations.pending_count(), 128u);
  EXPECT_EQ(eliminations.offer(elimination_frame(1, 129, 129)).error(), 3);
  EXPECT_EQ(eliminations.counters().overflows, 1u);
  eliminations.release_forwarded();
  EXPECT_EQ(eliminations.pending_count(), 0u);
  // The overflowing frame left the acknowledgement at 128, so event 129 is still next in line once
  // the ring has been released.
  EXPECT_TRUE(eliminations.offer(elimination_frame(1, 129, 129)));
  ASSERT_TRUE(eliminations.align(1, 200));
  EXPECT_EQ(eliminations.acknowledged_sequence(), 200);
  ASSERT_TRUE(eliminations.align(1, 150));
  EXPECT_EQ(eliminations.acknowledged_sequence(), 200) << "the same epoch never lowers it";
  // A new epoch replaces the cursor even when the new one is lower, here 200 by 5, and nothing
  // stays pending.
  ASSERT_TRUE(eliminations.align(2, 5));
  EXPECT_EQ(eliminations.acknowledged_sequence(), 5);
  EXPECT_EQ(eliminations.pending_count(), 0u);
}

TEST_F(Receiver, ProjectileEventsAreDeliveredOnceAndForgottenAfter256) {
  const auto first = accept(projectile_events(next_sequence++, {1, 2, 3}));
  auto counts = first->projectile_events;
  EXPECT_EQ(counts, (rep::ProjectileEventCounts{3, 0, 0}));
  EXPECT_EQ(first->projectile_events_tick, 10) << "the tick of the carrying snapshot";
  // Identifier 3 came with the first packet, so only 4 is new and the ring now holds four events.
  counts = accept(projectile_events(next_sequence++, {3, 4}))->projectile_events;
  EXPECT_EQ(counts, (rep::ProjectileEventCounts{1, 1, 0}));
  EXPECT_EQ(receiver->projectile_events().delivered_count(), 4u);

  // 256 new identifiers after 1..4 push out 1..4 from memory and evict from the 64-entry ring.
  std::uint64_t id = 1000;
  // Thirty-two packets of eight carry identifiers 1000 to 1255. With the four earlier events, 260
  // enter a ring of 64, so 196 are evicted.
  std::uint64_t evicted = 0;
  for (int packet = 0; packet < 32; ++packet) {
    const auto c = accept(projectile_events(next_sequence++, {id, id + 1, id + 2, id + 3, id + 4, id + 5, id + 6,
                                                              id + 7}))->projectile_events;
    evicted += c.evicted;
    id += 8;
  }
  EXPECT_EQ(evicted, 4u + 256u - 64u);
  EXPECT_EQ(receiver->projectile_events().delivered_count(), 64u);
  // The memory of identifiers is separate from the ring and holds 256. The new ones have filled
  // it, so 1 counts as new again while 1255 is a duplicate.
  counts = accept(projectile_events(next_sequence++, {1, 1255}))->projectile_events;
  EXPECT_EQ(counts.accepted, 1u) << "1 was forgotten, 1255 is still remembered";
  EXPECT_EQ(counts.duplicates, 1u);
}

TEST_F(Receiver, ReleasingForwardedBuffersEmptiesBothRingsAndResetStartsOver) {
  configuration = config(kToken, 1, 0);
  ASSERT_TRUE(accept(projectile_events(next_sequence++, {1, 2})));
  ASSERT_TRUE(accept(elimination_packet(next_sequence++, elimination_frame(1, 1, 2)))->elimination);
  ASSERT_EQ(outcome_of(world_frame(next_sequence++, 30, ships({2}))), 1);
  ASSERT_EQ(outcome_of(projectile_part(next_sequence++, 31, 0, 1, projectiles(0, 2))), 1);
  // The frame brought tick 30 and the projectile set tick 31; the acknowledgement stands at the
  // higher of them.
  EXPECT_EQ(receiver->acknowledged_tick(), 31);
  rep::release_forwarded_event_buffers(*receiver);
  EXPECT_EQ(receiver->projectile_events().delivered_count(), 0u);
  EXPECT_EQ(receiver->eliminations().pending_count(), 0u);
  EXPECT_EQ(receiver->eliminations().acknowledged_sequence(), 2) << "the acknowledgement survives the release";
  // Releasing drops the forwarded events but keeps their identifiers, so a resent event 2 is not
  // delivered a second time.
  EXPECT_EQ(accept(projectile_events(next_sequence++, {2}))->projectile_events.duplicates, 1u);

  receiver->reset();
  EXPECT_FALSE(receiver->world().published_frame());
  EXPECT_FALSE(receiver->projectiles().ever_published());
  EXPECT_EQ(receiver->eliminations().epoch(), 0);
  EXPECT_EQ(receiver->acknowledged_tick(), 0);
  // The reset also clears the remembered identifiers, so event 2 counts as new. The sequence still
  // has to advance, because the window lives outside the receiver.
  EXPECT_EQ(accept(projectile_events(next_sequence++, {2}))->projectile_events.accepted, 1u);
  EXPECT_EQ(outcome_of(world_frame(next_sequence++, 5, ships({2}))), 1) << "an older tick is new after a reset";
}

}  // namespace

}  // namespace replication_receiver_test
