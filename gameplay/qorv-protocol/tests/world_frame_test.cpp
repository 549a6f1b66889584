// World frames and their chunks: validation, the cut by encoded size (its
// agreement with seven-ship chunks for small ships, and the worst case of 24
// ships at their largest with an owner's copy), the owner's replacement ship,
// and the two packet codecs with their frame rows.
#include "qorv_protocol/world_frame.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qorv_protocol/replicated_ship_codec.h"
#include "qorv_protocol/world_frame_codec.h"
#include "replication_samples.h"

namespace world_frame_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using Err = SnapshotValueError;

// Ids run from 0 upward, which gives the strictly ascending order that WorldFrame::try_new
// demands.
std::vector<ReplicatedShip> small_ships(std::size_t n) {
  std::vector<ReplicatedShip> ships;
  for (std::size_t i = 0; i < n; ++i) ships.push_back(small_ship(static_cast<std::uint8_t>(i)));
  return ships;
}

// The ids are those of small_ships, but the values take the most bytes, so here size and not the
// number of ships decides where a frame is cut.
std::vector<ReplicatedShip> largest_ships(std::size_t n) {
  std::vector<ReplicatedShip> ships;
  for (std::size_t i = 0; i < n; ++i) ships.push_back(largest_ship(static_cast<std::uint8_t>(i)));
  return ships;
}

// Every chunk of `frame`, each encoded with the largest header, decoded again
// and joined in order into one frame.
WorldFrame send_and_join(const WorldFrame& frame, std::int64_t epoch) {
  std::vector<ReplicatedShip> joined;
  const std::uint8_t count = frame.chunk_count();
  for (std::uint8_t index = 0; index < count; ++index) {
    const auto chunk = frame.chunk(epoch, index);
    // EXPECT with a break is used because ASSERT returns without a value and this function has to
    // return a frame. After a break the joined frame lacks ships, so the caller's comparison fails
    // as well.
    EXPECT_TRUE(chunk) << int{index};
    if (!chunk) break;
    // chunk() is not told which header will be sent, so its cut has to leave room for the longest
    // one.
    const auto packet = WorldFrameChunkPacketCodec::encode({largest_header(), *chunk});
    EXPECT_TRUE(packet) << int{index} << " of " << int{count};
    if (!packet) break;
    EXPECT_LE(packet->size(), 1120u);
    const auto decoded = WorldFrameChunkPacketCodec::decode(packet->bytes());
    EXPECT_TRUE(decoded) << debug_string(decoded.error());
    if (!decoded) break;
    EXPECT_EQ(decoded->chunk, *chunk);
    EXPECT_EQ(decoded->chunk.chunk_count(), count);
    EXPECT_EQ(decoded->chunk.epoch(), epoch);
    joined.insert(joined.end(), decoded->chunk.ships().begin(), decoded->chunk.ships().end());
  }
  // Rebuilding through try_new needs strictly ascending ids, so the chunks must follow each other
  // in index order and share no ship.
  return *WorldFrame::try_new(frame.tick(), joined);
}

TEST(WorldFrame, TryNewChecksInOrder) {
  auto twenty_five = small_ships(25);
  // The 25 ships are a second fault; Timeline shows that the tick is checked before the count.
  EXPECT_EQ(WorldFrame::try_new(-1, twenty_five).error(), Err::Timeline);
  EXPECT_EQ(WorldFrame::try_new(0, twenty_five).error(), Err::Capacity);
  auto repeated = small_ships(3);
  // The ids become 0, 1, 1: equal neighbours break the order just as descending ones do.
  repeated[2].player_id = 1;
  EXPECT_EQ(WorldFrame::try_new(0, repeated).error(), Err::Ordering);
  auto descending = small_ships(2);
  std::swap(descending[0], descending[1]);
  EXPECT_EQ(WorldFrame::try_new(0, descending).error(), Err::Ordering);
  const auto frame = WorldFrame::try_new(42, small_ships(24));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->tick(), 42);
  EXPECT_EQ(frame->ships().size(), 24u);
}

TEST(WorldFrameChunk, TryNewChecksInOrder) {
  const auto seven = small_ships(7);
  const auto eight = small_ships(8);
  struct Row {
    const char* name;
    std::int64_t epoch, tick;
    std::uint8_t index, count;
    std::span<const ReplicatedShip> ships;
    std::optional<Err> error;
  };
  // A chunk count must be 1 to 5, the index below the count, and the ships at most seven; no ships
  // at all is allowed. Epoch -1 is reported before count 0, so the timeline is checked first.
  const Row rows[] = {
      {"seven ships, last of five chunks", 1, 2, 4, 5, seven, std::nullopt},
      {"epoch -1 before a bad count", -1, 2, 0, 0, seven, Err::Timeline},
      {"tick -1", 0, -1, 0, 1, seven, Err::Timeline},
      {"count 0", 0, 0, 0, 0, seven, Err::Chunk},
      {"count 6", 0, 0, 0, 6, seven, Err::Chunk},
      {"index 2 of 2", 0, 0, 2, 2, seven, Err::Chunk},
      {"eight ships", 0, 0, 0, 1, eight, Err::Capacity},
      {"no ships", 0, 0, 0, 1, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto chunk = WorldFrameChunk::try_new(row.epoch, row.tick, row.index, row.count, row.ships);
    if (row.error) {
      // This comparison is false when a chunk was made, so error() need not be read from a result
      // that may hold a value.
      EXPECT_EQ(chunk, std::unexpected(*row.error)) << row.name;
    } else {
      EXPECT_TRUE(chunk) << row.name;
    }
  }
  const ReplicatedShip twice[] = {small_ship(4), small_ship(4)};
  EXPECT_EQ(WorldFrameChunk::try_new(0, 0, 0, 1, twice).error(), Err::Ordering);
}

// Small ships reach the limit of seven before the limit in bytes, so n ships need n / 7 chunks
// rounded up, with a minimum of one: 22 ships give 7, 7, 7 and 1.
TEST(WorldFrame, SmallShipsAreCutIntoChunksOfSeven) {
  const std::pair<std::size_t, std::uint8_t> counts[] = {{0, 1}, {1, 1}, {7, 1}, {8, 2}, {14, 2},
                                                         {15, 3}, {21, 3}, {22, 4}, {24, 4}};
  for (const auto& [ships, chunks] : counts) {
    const auto frame = WorldFrame::try_new(9, small_ships(ships));
    EXPECT_EQ(frame->chunk_count(), chunks) << ships << " ships";
    for (std::uint8_t c = 0; c < chunks; ++c) {
      const auto chunk = frame->chunk(3, c);
      ASSERT_TRUE(chunk);
      // For 24 ships, chunk 3 starts at ship 21 and holds min(7, 24 - 21) = 3.
      const std::size_t first = 7u * c;
      EXPECT_EQ(chunk->ships().size(), std::min<std::size_t>(7, ships - first)) << ships << " ships, chunk " << int{c};
      // A frame without ships still has one chunk, and element 0 must not be read from it.
      if (!chunk->ships().empty()) {
        EXPECT_EQ(chunk->ships()[0].player_id, first);
      }
      EXPECT_EQ(chunk->tick(), 9);
      EXPECT_EQ(chunk->epoch(), 3);
      EXPECT_EQ(chunk->chunk_count(), chunks);
    }
    EXPECT_EQ(send_and_join(*frame, 3), *frame);
  }
  const auto twenty_two = WorldFrame::try_new(9, small_ships(22));
  const auto last = twenty_two->chunk(0, 3);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->ships().size(), 1u);
  EXPECT_EQ(last->ships()[0].player_id, 21);
  // Four chunks have indexes 0 to 3; index 4 is refused, not clamped, and so is a negative epoch
  // on the next line.
  EXPECT_FALSE(twenty_two->chunk(0, 4));
  EXPECT_FALSE(twenty_two->chunk(-1, 0));
  const auto empty = WorldFrame::try_new(9, {});
  EXPECT_TRUE(empty->chunk(0, 0)->ships().empty());
}

// The worst case: every ship at its largest legal values and the owner's copy
// with "u" and "uc". As one frame it does not fit; seven ships to a chunk do
// not fit either (the packet would be lost for the peer); the cut by size
// keeps every chunk within 1,120 bytes in at most five chunks.
TEST(WorldFrame, TheLargestFramesAreCutWithinTheBound) {
  // The largest tick takes nine bytes in CBOR, its longest integer form.
  const auto frame = WorldFrame::try_new(std::numeric_limits<std::int64_t>::max(), largest_ships(24));
  ASSERT_TRUE(frame);
  // try_new counts ships and does not look at their encoded size, so this chunk is valid as a
  // value. The encoder refuses it even with epoch and tick 0.
  const auto seven = WorldFrameChunk::try_new(0, 0, 0, 4, largest_ships(7));
  EXPECT_EQ(WorldFrameChunkPacketCodec::encode({header(), *seven}).error(), ProtocolCodecError::capacity());
  // The owner's extra fields make one ship longer, and the place of that ship can move the cuts,
  // so all 24 places are tried.
  for (std::uint8_t owner = 0; owner < 24; ++owner) {
    const auto owner_copy = frame->with_replacement_ship(with_owner_fields(largest_ship(owner)));
    ASSERT_TRUE(owner_copy);
    EXPECT_EQ(WorldFramePacketCodec::encode({largest_header(), *owner_copy}).error(), ProtocolCodecError::capacity());
    // Five is also the highest count a chunk accepts, so the largest frame has no chunk to spare.
    EXPECT_EQ(owner_copy->chunk_count(), 5) << "owner " << int{owner};
    EXPECT_EQ(send_and_join(*owner_copy, std::numeric_limits<std::int64_t>::max()), *owner_copy);
    // Every chunk but the last holds at least five ships.
    for (std::uint8_t c = 0; c + 1 < owner_copy->chunk_count(); ++c) {
      // Four chunks of at least five ships carry 20, leaving no more than four of the 24 for the
      // fifth.
      EXPECT_GE(owner_copy->chunk(0, c)->ships().size(), 5u);
    }
  }
  // Any mix of large and small ships, one of them the owner's, keeps every
  // chunk but the last at five or more, so the count stays within five.
  for (std::uint32_t mask = 0; mask < (1u << 24); mask += 99991) {
    // Bit id of the mask chooses a large or a small ship. The step gives 168 masks out of 2^24. As
    // 99991 leaves 7 when divided by 24, and 7 and 24 share no factor, the owner's place mask % 24
    // goes 0, 7, 14, 21, 4 and so on through all 24 places.
    std::vector<ReplicatedShip> ships;
    for (std::uint8_t id = 0; id < 24; ++id) ships.push_back(mask >> id & 1 ? largest_ship(id) : small_ship(id));
    ships[mask % 24] = with_owner_fields(ships[mask % 24]);
    const auto mixed = WorldFrame::try_new(1, ships);
    EXPECT_LE(mixed->chunk_count(), WorldFrameChunk::kMaxChunks) << mask;
    EXPECT_EQ(send_and_join(*mixed, 2), *mixed) << mask;
  }
}

TEST(WorldFrame, ReplacementShipChangesOnlyItsEntry) {
  const auto frame = WorldFrame::try_new(5, small_ships(6));
  const ReplicatedShip owner = with_owner_fields(largest_ship(4));
  const auto copy = frame->with_replacement_ship(owner);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->tick(), 5);
  ASSERT_EQ(copy->ships().size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(copy->ships()[i], i == 4 ? owner : frame->ships()[i]) << i;
  // An id that is not in the frame, here 6 among 0 to 5, is refused and not added, so a
  // replacement cannot make the frame grow.
  EXPECT_FALSE(frame->with_replacement_ship(small_ship(6)));
  EXPECT_FALSE(WorldFrame::try_new(5, {})->with_replacement_ship(small_ship(0)));
}

TEST(WorldFrameCodec, GoldenPackets) {
  // Derived by hand: the header pairs of header(), then the frame map.
  const Bytes ship = hex_bytes(
      "bf 6169 01 627366 01 6178 1864 6179 38c7 617a 19012c 62717719 7fff 627178 00 627179 00 62717a 00 627678 05 "
      "627679 00 62767a 24 6173 1903e8 6161 1901f4 6165 14 ff");
  // BF and 9F open a map and an array of indefinite length, and the two FF bytes close the array
  // and then the map. Tick 256 is the first value to need two bytes after its initial byte: 19 01
  // 00.
  const Bytes world = packet_with_frame("world-frame", concat({Bytes{0xBF}, pair("t", hex_bytes("19 0100")), cbor_text("s"),
                                                               Bytes{0x9F}, ship, Bytes{0xFF, 0xFF}}));
  const Bytes chunk = packet_with_frame(
      "world-frame-chunk", concat({Bytes{0xBF}, pair("e", cbor_uint(2)), pair("t", hex_bytes("19 0100")),
                                   pair("c", cbor_uint(1)), pair("n", cbor_uint(2)), cbor_text("s"), Bytes{0x9F}, ship,
                                   Bytes{0xFF, 0xFF}}));
  const ReplicatedShip ships[] = {small_ship(1)};
  const auto frame_packet = WorldFramePacket{header(), *WorldFrame::try_new(256, ships)};
  const auto chunk_packet = WorldFrameChunkPacket{header(), *WorldFrameChunk::try_new(2, 256, 1, 2, ships)};
  EXPECT_EQ(hex_of(WorldFramePacketCodec::encode(frame_packet)->bytes()), hex_of(world));
  EXPECT_EQ(hex_of(WorldFrameChunkPacketCodec::encode(chunk_packet)->bytes()), hex_of(chunk));
  EXPECT_EQ(WorldFramePacketCodec::decode(world), frame_packet);
  EXPECT_EQ(WorldFrameChunkPacketCodec::decode(chunk), chunk_packet);
  // The cut's fixed part: a chunk packet with the largest header and no ship.
  EXPECT_EQ(world_frame_chunk_overhead(), 135u);
}

// A frame whose packet is exactly 1,120 bytes is sent whole; one byte more
// is refused by the encoder although the 1,200-byte buffer held it.
TEST(WorldFrameCodec, TheEncoderRefusesOneByteOver1120) {
  std::vector<ReplicatedShip> ships = largest_ships(5);
  // The ship array stores no count, so a sixth ship adds only the bytes of its own map, and the
  // packet size is base plus encoded_ship_bytes().
  const std::size_t base = WorldFramePacketCodec::encode({header(), *WorldFrame::try_new(0, ships)})->size();
  // A sixth ship whose optional values make the packet exactly `target`
  // bytes: each present value adds its key and 1, 2, 3 or 5 bytes.
  auto filler_for = [base](std::size_t target) {
    // In CBOR 1, 24, 256 and 65536 take one, two, three and five bytes.
    constexpr std::uint32_t kValues[] = {0, 1, 24, 256, 65536};
    // The combination is read as a number in base 5, lowest digit first, with one digit for each
    // value. Combination 7 has the digits 2 and 1, then zeros, so the first counter is 24, the
    // second 1 and the others 0.
    for (std::size_t combination = 0; combination < 5 * 5 * 5 * 5 * 5; ++combination) {
      ReplicatedShip filler = largest_ship(5);
      std::size_t rest = combination;
      for (auto& counter : filler.counters) counter = kValues[rest % 5], rest /= 5;
      filler.mechanical_state = kValues[rest % 5];
      if (base + encoded_ship_bytes(filler) == target) return filler;
    }
    return largest_ship(5);
  };
  for (const std::size_t target : {std::size_t{1120}, std::size_t{1121}}) {
    const ReplicatedShip filler = filler_for(target);
    ASSERT_EQ(base + encoded_ship_bytes(filler), target);
    ships.push_back(filler);
    const auto encoded = WorldFramePacketCodec::encode({header(), *WorldFrame::try_new(0, ships)});
    if (target == 1120) {
      ASSERT_TRUE(encoded);
      EXPECT_EQ(encoded->size(), 1120u);
      EXPECT_TRUE(WorldFramePacketCodec::decode(encoded->bytes()));
    } else {
      EXPECT_EQ(encoded.error(), ProtocolCodecError::capacity());
    }
    // Both targets have to start from the same five ships, and a second ship with id 5 would break
    // the order.
    ships.pop_back();
  }
}

TEST(WorldFrameCodec, FrameRows) {
  using E = ProtocolCodecError;
  Encoder<kDatagramCapacity> one_ship;
  const ReplicatedShip sample[] = {small_ship(0)};
  ASSERT_TRUE(encode_ships(one_ship, sample));
  // Three bytes are dropped in front, the two-byte key "s" and the array's opening byte, and one
  // at the end, its closing FF, which leaves the ship's map.
  const Bytes ship_map(one_ship.bytes().begin() + 3, one_ship.bytes().end() - 1);
  // The maps of `n` ships with ids from `first_id`, one after the other.
  auto items = [&ship_map](std::size_t n, std::size_t first_id) {
    Bytes all;
    for (std::size_t i = 0; i < n; ++i) {
      Bytes map = ship_map;
      // The map starts with BF and the two-byte key, so the value is at index 3. CBOR integers up
      // to 23 fit in this one byte.
      map[3] = static_cast<std::uint8_t>(first_id + i);  // "i"'s value byte
      all = concat({all, map});
    }
    return all;
  };
  auto ships_of = [&items](std::size_t n, std::size_t first_id = 0) {
    return concat({Bytes{0x9F}, items(n, first_id), Bytes{0xFF}});
  };
  Bytes bad_ship = ship_map;
  bad_ship[7] = 2;  // "sf"'s value byte
  auto world = [](const Bytes& pairs) { return packet_with_frame("world-frame", map_of(pairs)); };
  auto chunk = [](const Bytes& pairs) { return packet_with_frame("world-frame-chunk", map_of(pairs)); };
  const Bytes t = pair("t", cbor_uint(0));
  const Bytes e = pair("e", cbor_uint(1));
  const Bytes c = pair("c", cbor_uint(0));
  const Bytes n = pair("n", cbor_uint(1));
  struct Row {
    const char* name;
    Bytes input;
    bool chunk;
    std::optional<E> error;
  };
  // Faults found while reading a value name its key: c 256 does not fit a byte, so it is
  // "frame.c". Faults found by the checks on the finished values, such as n 6, index 1 of 1 or
  // ships out of order, are reported as "frame". Eight ships in a chunk give capacity although
  // their bytes would fit. An array of ships may have a definite or an indefinite length.
  const Row rows[] = {
      {"empty ship array, tick 0", world(concat({t, pair("s", Bytes{0x80})})), false, std::nullopt},
      {"12 ships, definite array", world(concat({t, pair("s", concat({Bytes{0x8C}, items(12, 0)}))})), false,
       std::nullopt},
      // 25 ship maps never fit 1,120 bytes: at least 55 bytes each.
      {"25 ships", world(concat({t, pair("s", ships_of(25))})), false, E::capacity()},
      {"no s", world(t), false, E::missing_field("frame.s")},
      {"no t", world(pair("s", ships_of(1))), false, E::missing_field("frame.t")},
      {"t -1", world(concat({pair("t", cbor_int(-1)), pair("s", ships_of(1))})), false, E::invalid_field("frame.t")},
      {"t twice", world(concat({t, t, pair("s", ships_of(1))})), false, E::invalid_field("frame.t")},
      {"s twice", world(concat({t, pair("s", ships_of(1)), pair("s", ships_of(1))})), false,
       E::invalid_field("frame.s")},
      {"ships out of order", world(concat({t, pair("s", concat({Bytes{0x82}, items(1, 5), items(1, 2)}))})), false,
       E::invalid_field("frame")},
      {"a bad ship", world(concat({t, pair("s", concat({Bytes{0x81}, bad_ship}))})), false,
       E::invalid_field("ship.sf")},
      {"frame not a map", packet_with_frame("world-frame", Bytes{0x80}), false, E::malformed()},
      {"unknown frame keys", world(concat({e, c, n, t, pair("s", ships_of(2))})), false, std::nullopt},
      {"chunk", chunk(concat({e, t, c, n, pair("s", ships_of(7))})), true, std::nullopt},
      {"chunk of 8 ships", chunk(concat({e, t, c, n, pair("s", ships_of(8))})), true, E::capacity()},
      {"chunk n 5", chunk(concat({e, t, c, pair("n", cbor_uint(5)), pair("s", ships_of(7))})), true, std::nullopt},
      {"chunk n 6", chunk(concat({e, t, c, pair("n", cbor_uint(6)), pair("s", ships_of(7))})), true,
       E::invalid_field("frame")},
      {"chunk without e or t", chunk(concat({c, n, pair("s", ships_of(1))})), true, E::missing_field("frame.e")},
      {"chunk without s", chunk(concat({e, t, c, n})), true, E::missing_field("frame.s")},
      {"chunk e -1", chunk(concat({pair("e", cbor_int(-1)), t, c, n, pair("s", ships_of(1))})), true,
       E::invalid_field("frame.e")},
      {"chunk without t", chunk(concat({e, c, n, pair("s", ships_of(1))})), true, E::missing_field("frame.t")},
      {"chunk without c", chunk(concat({e, t, n, pair("s", ships_of(1))})), true, E::missing_field("frame.c")},
      {"chunk c 256", chunk(concat({e, t, pair("c", cbor_uint(256)), n, pair("s", ships_of(1))})), true,
       E::invalid_field("frame.c")},
      {"chunk without n", chunk(concat({e, t, c, pair("s", ships_of(1))})), true, E::missing_field("frame.n")},
      {"chunk n -1", chunk(concat({e, t, c, pair("n", cbor_int(-1)), pair("s", ships_of(1))})), true,
       E::invalid_field("frame.n")},
      {"chunk c twice", chunk(concat({e, t, c, c, n, pair("s", ships_of(1))})), true, E::invalid_field("frame.c")},
      {"chunk index 1 of 1", chunk(concat({e, t, pair("c", cbor_uint(1)), n, pair("s", ships_of(1))})), true,
       E::invalid_field("frame")},
  };
  for (const Row& row : rows) {
    // The two codecs return different types, so each result is reduced to its optional error; none
    // means accepted, and one comparison serves both.
    std::optional<E> error;
    if (row.chunk) {
      const auto decoded = WorldFrameChunkPacketCodec::decode(row.input);
      if (!decoded) error = decoded.error();
    } else {
      const auto decoded = WorldFramePacketCodec::decode(row.input);
      if (!decoded) error = decoded.error();
    }
    EXPECT_EQ(error, row.error) << row.name << ": " << (error ? debug_string(*error) : "accepted");
  }
}

}  // namespace

}  // namespace world_frame_test
