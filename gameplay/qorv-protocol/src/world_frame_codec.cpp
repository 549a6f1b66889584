/*
 * Encodes and decodes the two world frame packets, the whole frame and the chunk, as a replication
 * header followed by a CBOR map. Decoding checks the packet kind first, gathers the map's keys
 * into FrameFields, range-checks them and lets try_new judge the values together. Encoding writes
 * the map through a callback run by the shared replication framing. The chunk encoder also serves
 * to measure the fixed cost of a chunk packet, which WorldFrame uses to decide where to cut.
 */
#include "qorv_protocol/world_frame_codec.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "field_reading.h"
#include "qorv_protocol/pair_writers.h"
#include "qorv_protocol/replicated_ship_codec.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using SnapshotEncoder = Encoder<kDatagramCapacity>;

constexpr std::string_view kWorldFrameKind = "world-frame";
constexpr std::string_view kChunkKind = "world-frame-chunk";
constexpr std::string_view kEpoch = "e";
constexpr std::string_view kTick = "t";
constexpr std::string_view kIndex = "c";
constexpr std::string_view kCount = "n";
constexpr std::string_view kShips = "s";
constexpr std::string_view kEpochField = "frame.e";
constexpr std::string_view kTickField = "frame.t";
constexpr std::string_view kIndexField = "frame.c";
constexpr std::string_view kCountField = "frame.n";
constexpr std::string_view kShipsField = "frame.s";

template <std::size_t N>
using ShipList = BoundedList<ReplicatedShip, N>;

// The frame map's keys as read, before the checks.
template <std::size_t N>
struct FrameFields {
  // Integers stay optional and 64 bits wide until the map has been read, so a missing key can be
  // told from a zero and an oversized value is still intact when its range is checked.
  std::optional<std::int64_t> epoch;
  std::optional<std::int64_t> tick;
  std::optional<std::int64_t> index;
  std::optional<std::int64_t> count;
  std::optional<ShipList<N>> ships;
};

// Reads the frame map; `chunk` also knows "e", "c" and "n".
template <std::size_t N>
CodecResult<FrameFields<N>> read_frame_fields(Decoder& decoder, bool chunk) {
  FrameFields<N> fields;
  auto on_key = [&fields, chunk](std::string_view key, Decoder& d) -> CodecResult<bool> {
    auto integer = [&d] { return d.integer(); };
    if (key == kTick) return read_once(fields.tick, kTickField, integer);
    if (key == kShips) {
      return read_once(fields.ships, kShipsField, [&d] { return read_bounded_array<ReplicatedShip, N>(d, decode_ship); });
    }
    // In a whole frame, "e", "c" and "n" get the same answer as an unknown key, so their values
    // never reach the fields.
    if (!chunk) return false;
    if (key == kEpoch) return read_once(fields.epoch, kEpochField, integer);
    if (key == kIndex) return read_once(fields.index, kIndexField, integer);
    if (key == kCount) return read_once(fields.count, kCountField, integer);
    return false;
  };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());
  return fields;
}

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// Upper bound for the chunk index and count before they are narrowed to a byte. Without it, 256
// would turn into 0 in the cast.
constexpr std::int64_t kByteMax = std::numeric_limits<std::uint8_t>::max();

CodecResult<WorldFrame> decode_world_frame(Decoder& decoder) {
  const auto fields = read_frame_fields<WorldFrame::kMaxShips>(decoder, false);
  if (!fields) return std::unexpected(fields.error());
  // A missing ship list is reported ahead of the integers, so a map lacking both "s" and "t"
  // yields the error for frame.s.
  if (!fields->ships) return std::unexpected(Error::missing_field(kShipsField));
  const auto tick = required(fields->tick, kTickField, 0, kI64Max);
  if (!tick) return std::unexpected(tick.error());
  const auto frame = WorldFrame::try_new(*tick, fields->ships->in_use());
  // The tick's range has been checked by now, so what try_new can still refuse concerns the ship
  // list, such as two ships out of order. The error names the frame as a whole, not one key.
  if (!frame) return std::unexpected(Error::invalid_field(kFrameKey));
  return *frame;
}

CodecResult<WorldFrameChunk> decode_chunk(Decoder& decoder) {
  const auto fields = read_frame_fields<WorldFrameChunk::kMaxShips>(decoder, true);
  if (!fields) return std::unexpected(fields.error());
  if (!fields->ships) return std::unexpected(Error::missing_field(kShipsField));
  const auto epoch = required(fields->epoch, kEpochField, 0, kI64Max);
  if (!epoch) return std::unexpected(epoch.error());
  const auto tick = required(fields->tick, kTickField, 0, kI64Max);
  if (!tick) return std::unexpected(tick.error());
  const auto index = required(fields->index, kIndexField, 0, kByteMax);
  if (!index) return std::unexpected(index.error());
  const auto count = required(fields->count, kCountField, 0, kByteMax);
  if (!count) return std::unexpected(count.error());
  // Rules that span two fields are left to try_new. Index 2 with count 2 passes both byte ranges
  // but is refused here, as is count 0, and either is reported against the frame key.
  const auto chunk = WorldFrameChunk::try_new(*epoch, *tick, static_cast<std::uint8_t>(*index),
                                              static_cast<std::uint8_t>(*count), fields->ships->in_use());
  if (!chunk) return std::unexpected(Error::invalid_field(kFrameKey));
  return *chunk;
}

CodecResult<void> write_chunk_frame(SnapshotEncoder& out, const WorldFrameChunk& chunk) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, kEpoch, static_cast<std::uint64_t>(chunk.epoch())); !r) return r;
  if (auto r = pair_unsigned(out, kTick, static_cast<std::uint64_t>(chunk.tick())); !r) return r;
  if (auto r = pair_unsigned(out, kIndex, chunk.chunk_index()); !r) return r;
  if (auto r = pair_unsigned(out, kCount, chunk.chunk_count()); !r) return r;
  if (auto r = encode_ships(out, chunk.ships()); !r) return r;
  return out.end_indefinite();
}

// Gets the overhead by encoding a chunk without ships and taking the packet size. CBOR integers
// grow with their value, so the sequences, epoch and tick are set to their maximum: 2^32 - 1 takes
// five bytes and 2^63 - 1 takes nine, where a small value takes one.
std::size_t measure_chunk_overhead() {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint32_t kLargestSequence = std::numeric_limits<std::uint32_t>::max();
  const auto token = SessionToken::try_new("00000000000000000000000000000000");
  const auto chunk = WorldFrameChunk::try_new(kLargest, kLargest, 0, 1, {});
  const auto packet = WorldFrameChunkPacketCodec::encode(
      {{kLargestSequence, kLargestSequence, kLargestSequence, *token}, *chunk});
  return packet->size();
}

}  // namespace

CodecResult<EncodedSnapshotPacket> WorldFramePacketCodec::encode(const WorldFramePacket& packet) {
  const WorldFrame& frame = packet.frame;
  return encode_replication_packet<kDatagramCapacity>(
      kWorldFrameKind, packet.header, [&frame](SnapshotEncoder& out) -> CodecResult<void> {
        if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
        if (auto r = pair_unsigned(out, kTick, static_cast<std::uint64_t>(frame.tick())); !r) return r;
        if (auto r = encode_ships(out, frame.ships()); !r) return r;
        return out.end_indefinite();
      });
}

CodecResult<WorldFramePacket> WorldFramePacketCodec::decode(std::span<const std::uint8_t> packet) {
  auto reader = decode_kind(packet, kWorldFrameKind);
  if (!reader) return std::unexpected(reader.error());
  auto decoded = decode_replication_body<WorldFrame>(*reader, decode_world_frame);
  if (!decoded) return std::unexpected(decoded.error());
  return WorldFramePacket{decoded->header, decoded->frame};
}

CodecResult<EncodedSnapshotPacket> WorldFrameChunkPacketCodec::encode(const WorldFrameChunkPacket& packet) {
  return encode_replication_packet<kDatagramCapacity>(
      kChunkKind, packet.header, [&packet](SnapshotEncoder& out) { return write_chunk_frame(out, packet.chunk); });
}

CodecResult<WorldFrameChunkPacket> WorldFrameChunkPacketCodec::decode(std::span<const std::uint8_t> packet) {
  auto reader = decode_kind(packet, kChunkKind);
  if (!reader) return std::unexpected(reader.error());
  auto decoded = decode_replication_body<WorldFrameChunk>(*reader, decode_chunk);
  if (!decoded) return std::unexpected(decoded.error());
  return WorldFrameChunkPacket{decoded->header, decoded->frame};
}

std::size_t world_frame_chunk_overhead() {
  // Measured on the first call and kept. The encode path used for measuring must not call this
  // function, because entering the initialization of a local static again from within itself is
  // undefined behaviour.
  static const std::size_t overhead = measure_chunk_overhead();
  return overhead;
}

}  // namespace qorv_protocol
