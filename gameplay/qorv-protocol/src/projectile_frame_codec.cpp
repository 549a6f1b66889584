/*
 * Turns a projectile frame into a CBOR replication packet and back, and measures the encoded sizes
 * by which ProjectileFrame cuts a set into packets. Encoding runs write_frame inside the shared
 * packet writer, with write_projectile for each record. Decoding collects keys into optional
 * slots, checks them in a fixed order and builds the values through their try_new functions.
 * write_projectile also runs against a ByteCounter, so measured sizes follow the written format by
 * themselves.
 */
#include "qorv_protocol/projectile_frame_codec.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "byte_counter.h"
#include "field_reading.h"
#include "qorv_protocol/pair_writers.h"
#include "qorv_protocol/replicated_ship.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using SnapshotEncoder = Encoder<kDatagramCapacity>;

constexpr std::string_view kKind = "projectile-frame";
constexpr MessageBounds kBounds{.datagram = kReplicationPacketBytes, .kind_text = kKindTextBytes};

// Record keys in wire order, and the names their repeats are reported under.
enum Key : std::size_t { I, K, O, M, X, Y, Z, VX, VY, VZ, C, kKeyCount };
// Indexed by Key, as is kFieldNames, so the enum and both tables must keep the same order.
constexpr std::array<std::string_view, kKeyCount> kKeys = {"i", "k", "o", "m", "x", "y", "z", "vx", "vy", "vz", "c"};
constexpr std::array<std::string_view, kKeyCount> kFieldNames = {
    "projectile.i", "projectile.k",  "projectile.o",  "projectile.m",  "projectile.x", "projectile.y",
    "projectile.z", "projectile.vx", "projectile.vy", "projectile.vz", "projectile.c",
};
constexpr std::string_view kPositionField = "projectile.position";
constexpr std::string_view kVelocityField = "projectile.velocity";
constexpr std::string_view kRecordField = "projectile";
// Frame keys.
constexpr std::string_view kTick = "t", kTickField = "frame.t";
constexpr std::string_view kIndex = "c", kIndexField = "frame.c";
constexpr std::string_view kCount = "n", kCountField = "frame.n";
constexpr std::string_view kRecords = "p", kRecordsField = "frame.p";

// Sent for a projectile without an owner. The o key is required on input, so none has to be
// written out and cannot be shown by leaving the key away.
constexpr std::int64_t kNoOwner = -1;
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

bool in_i32(std::int64_t v) { return in_range(v, kI32Min, kI32Max); }

// One record map into an encoder or a ByteCounter.
template <typename Out>
CodecResult<void> write_projectile(Out& out, const ReplicatedProjectile& p) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_integer(out, kKeys[I], p.identity); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[K], static_cast<std::uint8_t>(p.kind)); !r) return r;
  if (auto r = pair_integer(out, kKeys[O], p.owner ? std::int64_t{*p.owner} : kNoOwner); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[M], static_cast<std::uint8_t>(p.team)); !r) return r;
  // Both vector loops rely on their three keys being neighbours in Key: X + 2 is Z and VX + 2 is
  // VZ.
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto r = pair_integer(out, kKeys[X + i], p.position[i]); !r) return r;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto r = pair_integer(out, kKeys[VX + i], p.velocity[i]); !r) return r;
  }
  // c is the one optional key of a record. decode_projectile reads a missing c as 0, so a record
  // without charge costs fewer bytes and comes back the same.
  if (p.charge != 0) {
    if (auto r = pair_unsigned(out, kKeys[C], p.charge); !r) return r;
  }
  return out.end_indefinite();
}

// Writes tick, chunk index and chunk count ahead of the record array. With no records the array is
// still opened and closed, as decode_frame requires its key.
CodecResult<void> write_frame(SnapshotEncoder& out, const ProjectileFrame& frame) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, kTick, static_cast<std::uint64_t>(frame.tick())); !r) return r;
  if (auto r = pair_unsigned(out, kIndex, frame.chunk_index()); !r) return r;
  if (auto r = pair_unsigned(out, kCount, frame.chunk_count()); !r) return r;
  if (auto r = out.text(kRecords); !r) return r;
  if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
  for (const ReplicatedProjectile& p : frame.projectiles()) {
    if (auto r = write_projectile(out, p); !r) return r;
  }
  // Closes the record array, then the frame map around it.
  if (auto r = out.end_indefinite(); !r) return r;
  return out.end_indefinite();
}

// The three components of one vector: each absent is missing `name`, each
// outside the signed 32-bit range invalid `name`, in order.
CodecResult<std::array<std::int32_t, 3>> required_vector(const std::array<std::optional<std::int64_t>, kKeyCount>& f,
                                                         std::size_t first, std::string_view name) {
  std::array<std::int32_t, 3> values{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Both tests run on one component before the next is looked at. An x out of range with y
    // missing is thus an invalid vector, not a missing one.
    if (!f[first + i]) return std::unexpected(Error::missing_field(name));
    if (!in_i32(*f[first + i])) return std::unexpected(Error::invalid_field(name));
    values[i] = static_cast<std::int32_t>(*f[first + i]);
  }
  return values;
}

// Reads one record map into slots, then checks the slots. The owner is checked before the identity
// although i comes first on the wire, so with both bad the error names projectile.o. Reordering
// the checks changes which error callers see.
CodecResult<ReplicatedProjectile> decode_projectile(Decoder& decoder) {
  std::array<std::optional<std::int64_t>, kKeyCount> f;
  auto on_key = [&f](std::string_view key, Decoder& d) { return read_integer_key(key, d, kKeys, kFieldNames, f); };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());

  ReplicatedProjectile p;
  // One range covers both meanings: -1 is no owner, and 0 to kMaxPlayerId is a player. The
  // sentinel is filtered out before the cast, which would otherwise turn it into 255.
  const auto owner = required(f[O], kFieldNames[O], kNoOwner, kMaxPlayerId);
  if (!owner) return std::unexpected(owner.error());
  if (*owner != kNoOwner) p.owner = static_cast<std::uint8_t>(*owner);
  const auto identity = required(f[I], kFieldNames[I], kI32Min, kI32Max);
  if (!identity) return std::unexpected(identity.error());
  p.identity = static_cast<std::int32_t>(*identity);
  // Tested before the cast, so a number outside 0 to 3 never becomes a kind; the team below is
  // held to 0 to 2 in the same way.
  const auto kind = required(f[K], kFieldNames[K], 0, 3);
  if (!kind) return std::unexpected(kind.error());
  p.kind = static_cast<ReplicatedProjectileKind>(*kind);
  const auto team = required(f[M], kFieldNames[M], 0, 2);
  if (!team) return std::unexpected(team.error());
  p.team = static_cast<ReplicatedTeam>(*team);
  const auto position = required_vector(f, X, kPositionField);
  if (!position) return std::unexpected(position.error());
  p.position = *position;
  const auto velocity = required_vector(f, VX, kVelocityField);
  if (!velocity) return std::unexpected(velocity.error());
  p.velocity = *velocity;
  // Missing means 0. This range test just makes the 16-bit cast lossless; the tighter limit of
  // 1000 belongs to try_new.
  const std::int64_t charge = f[C].value_or(0);
  if (!in_range(charge, 0, std::numeric_limits<std::uint16_t>::max())) {
    return std::unexpected(Error::invalid_field(kFieldNames[C]));
  }
  p.charge = static_cast<std::uint16_t>(charge);
  // Ties the identity to the kind and limits the charge. A Plasma with identity 100 or a record
  // with charge 1500 passes the checks above and is refused here, reported under the plain name
  // projectile.
  const auto record = ReplicatedProjectile::try_new(p);
  if (!record) return std::unexpected(Error::invalid_field(kRecordField));
  return *record;
}

using RecordList = BoundedList<ReplicatedProjectile, ProjectileFrame::kMaxProjectiles>;

// Gathers the four frame keys, then checks them. A missing record list is reported first, followed
// by the tick, the index and the count.
CodecResult<ProjectileFrame> decode_frame(Decoder& decoder) {
  std::optional<std::int64_t> tick, index, count;
  std::optional<RecordList> records;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    auto integer = [&d] { return d.integer(); };
    if (key == kTick) return read_once(tick, kTickField, integer);
    if (key == kIndex) return read_once(index, kIndexField, integer);
    if (key == kCount) return read_once(count, kCountField, integer);
    if (key == kRecords) {
      return read_once(records, kRecordsField, [&d] {
        return read_bounded_array<ReplicatedProjectile, ProjectileFrame::kMaxProjectiles>(d, decode_projectile);
      });
    }
    return false;
  };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());
  constexpr std::int64_t kByte = std::numeric_limits<std::uint8_t>::max();
  if (!records) return std::unexpected(Error::missing_field(kRecordsField));
  const auto t = required(tick, kTickField, 0, std::numeric_limits<std::int64_t>::max());
  if (!t) return std::unexpected(t.error());
  // Held to a byte here so the cast below cannot wrap, as 300 would become 44. How index and count
  // relate is left to try_new: index 2 with count 2 passes both byte checks and is then refused.
  const auto c = required(index, kIndexField, 0, kByte);
  if (!c) return std::unexpected(c.error());
  const auto n = required(count, kCountField, 0, kByte);
  if (!n) return std::unexpected(n.error());
  const auto frame = ProjectileFrame::try_new(*t, static_cast<std::uint8_t>(*c), static_cast<std::uint8_t>(*n),
                                              records->in_use());
  // A chunk, capacity or ordering failure ends up as the same error, because the reason from
  // try_new is not passed on.
  if (!frame) return std::unexpected(Error::invalid_field(kFrameKey));
  return *frame;
}

// Finds the size of a packet without records by encoding one, so the framing and the opening and
// closing bytes are counted as they are really written. The header numbers and the tick take their
// largest values because a CBOR integer needs more bytes as it grows.
std::size_t measure_frame_overhead() {
  constexpr std::uint32_t kLargestSequence = std::numeric_limits<std::uint32_t>::max();
  const auto token = SessionToken::try_new("00000000000000000000000000000000");
  const auto frame = ProjectileFrame::try_new(std::numeric_limits<std::int64_t>::max(), 0, 1, {});
  const auto packet = ProjectileFramePacketCodec::encode(
      {{kLargestSequence, kLargestSequence, kLargestSequence, *token}, *frame});
  return packet->size();
}

}  // namespace

// The callback writes the frame body into an encoder of kDatagramCapacity bytes, while the shared
// function deals with kind and header. measure_frame_overhead calls this as well, so it must not
// depend on projectile_frame_overhead.
CodecResult<EncodedSnapshotPacket> ProjectileFramePacketCodec::encode(const ProjectileFramePacket& packet) {
  return encode_replication_packet<kDatagramCapacity>(
      kKind, packet.header, [&packet](SnapshotEncoder& out) { return write_frame(out, packet.frame); });
}

// Works in two steps: begin_message takes the kind and bounds and returns the reader, then
// decode_replication_body uses it with decode_frame. The first error ends the decoding.
CodecResult<ProjectileFramePacket> ProjectileFramePacketCodec::decode(std::span<const std::uint8_t> packet) {
  auto reader = begin_message(packet, kKind, kBounds);
  if (!reader) return std::unexpected(reader.error());
  auto decoded = decode_replication_body<ProjectileFrame>(*reader, decode_frame);
  if (!decoded) return std::unexpected(decoded.error());
  return ProjectileFramePacket{decoded->header, decoded->frame};
}

// Counts a record by running the real writer against a counter, including the bytes that open and
// close its map. boundaries adds these sizes up to decide where a frame ends.
std::size_t encoded_projectile_bytes(const ReplicatedProjectile& projectile) {
  ByteCounter counter;
  (void)write_projectile(counter, projectile);
  return counter.size();
}

// Bytes that boundaries sets aside in each packet before it divides the rest among records.
std::size_t projectile_frame_overhead() {
  // Measured on the first call and kept, since it encodes a whole packet. The language makes this
  // initialisation run once even with several threads.
  static const std::size_t overhead = measure_frame_overhead();
  return overhead;
}

}  // namespace qorv_protocol
