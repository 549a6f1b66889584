/*
 * Writes a frame of projectile events as a CBOR replication packet and reads one back. Encoding
 * gives the shared packet writer a callback that runs write_frame, which calls write_event for
 * each event. Decoding passes the kind and bounds to begin_message, then decode_frame gathers the
 * keys into optionals and tests them once the map has been read. The writer leaves out absent or
 * zero optional fields and the reader fills in the same defaults, so the two sides must change
 * together.
 */
#include "qorv_protocol/projectile_events_codec.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "field_reading.h"
#include "qorv_protocol/pair_writers.h"
#include "qorv_protocol/replicated_ship.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using SnapshotEncoder = Encoder<kDatagramCapacity>;

constexpr std::string_view kKind = "projectile-events";
constexpr MessageBounds kBounds{.datagram = kReplicationPacketBytes, .kind_text = kKindTextBytes};

// Event keys in wire order, and the names their repeats are reported under.
enum Key : std::size_t { Q, T, I, K, E, X, Y, Z, P, S, C, kKeyCount };
// Indexed by Key, as is kFieldNames, so an entry added or moved here needs the same change in the
// enum and in the other table.
constexpr std::array<std::string_view, kKeyCount> kKeys = {"q", "t", "i", "k", "e", "x", "y", "z", "p", "s", "c"};
constexpr std::array<std::string_view, kKeyCount> kFieldNames = {
    "event.q", "event.t", "event.i", "event.k", "event.e", "event.x",
    "event.y", "event.z", "event.p", "event.s", "event.c",
};
constexpr std::string_view kPositionField = "event.position";
constexpr std::string_view kEventField = "event";
// Frame keys.
constexpr std::string_view kTick = "t", kTickField = "frame.t";
constexpr std::string_view kEvents = "e", kEventsField = "frame.e";

// Accepted on input for player and socket as another way to say none. write_event never sends it;
// it leaves the key out.
constexpr std::int64_t kAbsent = -1;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// The map has indefinite length, so no pair count is needed up front although p, s and c may be
// left out. The first failed write returns at once and leaves the map unfinished.
CodecResult<void> write_event(SnapshotEncoder& out, const ReplicatedProjectileEvent& event) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[Q], event.sequence); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[T], static_cast<std::uint64_t>(event.tick)); !r) return r;
  if (auto r = pair_integer(out, kKeys[I], event.identity); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[K], static_cast<std::uint8_t>(event.kind)); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[E], static_cast<std::uint8_t>(event.event_kind)); !r) return r;
  // X, Y and Z stand side by side in Key, so X + i picks the key for component i.
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto r = pair_integer(out, kKeys[X + i], event.position[i]); !r) return r;
  }
  if (event.player) {
    if (auto r = pair_unsigned(out, kKeys[P], *event.player); !r) return r;
  }
  if (event.socket) {
    if (auto r = pair_unsigned(out, kKeys[S], *event.socket); !r) return r;
  }
  // Zero is what decode_event assumes when c is missing, so leaving it out loses nothing.
  if (event.charge != 0) {
    if (auto r = pair_unsigned(out, kKeys[C], event.charge); !r) return r;
  }
  return out.end_indefinite();
}

CodecResult<void> write_frame(SnapshotEncoder& out, const ProjectileEventFrame& frame) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, kTick, static_cast<std::uint64_t>(frame.tick())); !r) return r;
  if (auto r = out.text(kEvents); !r) return r;
  if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
  for (const ReplicatedProjectileEvent& event : frame.events()) {
    if (auto r = write_event(out, event); !r) return r;
  }
  // Ends the event array; the next call ends the frame map. Both must be closed, in this order.
  if (auto r = out.end_indefinite(); !r) return r;
  return out.end_indefinite();
}

// An optional field where absent and -1 mean none, else within 0..=`high`.
CodecResult<std::optional<std::int64_t>> optional_field(const std::optional<std::int64_t>& value,
                                                        std::string_view field, std::int64_t high) {
  // The test for -1 has to come before the range test, which starts at 0 and would refuse it.
  if (!value || *value == kAbsent) return std::nullopt;
  if (!in_range(*value, 0, high)) return std::unexpected(Error::invalid_field(field));
  return *value;
}

// Fills one slot per key first and checks afterwards, so the checks do not depend on the order of
// keys in the map. The first check that fails decides the error: with both q and t out of range,
// event.q is reported.
CodecResult<ReplicatedProjectileEvent> decode_event(Decoder& decoder) {
  // A slot stays empty until its key is read, which keeps a missing field apart from a zero.
  std::array<std::optional<std::int64_t>, kKeyCount> f;
  auto on_key = [&f](std::string_view key, Decoder& d) { return read_integer_key(key, d, kKeys, kFieldNames, f); };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());

  ReplicatedProjectileEvent event;
  // Values are held as signed 64-bit integers, so kI64Max is the top of the range, and a negative
  // number is refused before the unsigned cast below.
  const auto sequence = required(f[Q], kFieldNames[Q], 0, kI64Max);
  if (!sequence) return std::unexpected(sequence.error());
  const auto tick = required(f[T], kFieldNames[T], 0, kI64Max);
  if (!tick) return std::unexpected(tick.error());
  const auto identity = required(f[I], kFieldNames[I], std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
  if (!identity) return std::unexpected(identity.error());
  // The ranges of k and e are tested before the enum casts below, so a k outside 0 to 3 or an e
  // outside 1 to 4 never becomes an enum value.
  const auto kind = required(f[K], kFieldNames[K], 0, 3);
  if (!kind) return std::unexpected(kind.error());
  const auto event_kind = required(f[E], kFieldNames[E], 1, 4);
  if (!event_kind) return std::unexpected(event_kind.error());
  // A missing or out-of-range x, y or z is reported as event.position, while kFieldNames gives a
  // repeated one its own name, such as event.x.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto c = required(f[X + i], kPositionField, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max());
    if (!c) return std::unexpected(c.error());
    event.position[i] = static_cast<std::int32_t>(*c);
  }
  // The outer result carries the error and the inner optional says whether there is a player,
  // hence the double dereference further down.
  const auto player = optional_field(f[P], kFieldNames[P], kMaxPlayerId);
  if (!player) return std::unexpected(player.error());
  const auto socket = optional_field(f[S], kFieldNames[S], std::numeric_limits<std::uint16_t>::max());
  if (!socket) return std::unexpected(socket.error());
  // Missing counts as 0. Unlike player and socket, -1 does not mean none here and fails the range
  // test.
  const std::int64_t charge = f[C].value_or(0);
  if (!in_range(charge, 0, std::numeric_limits<std::uint16_t>::max())) {
    return std::unexpected(Error::invalid_field(kFieldNames[C]));
  }
  event.sequence = static_cast<std::uint64_t>(*sequence);
  event.tick = *tick;
  event.identity = static_cast<std::int32_t>(*identity);
  event.kind = static_cast<ReplicatedProjectileKind>(*kind);
  event.event_kind = static_cast<ProjectileEventKind>(*event_kind);
  if (*player) event.player = static_cast<std::uint8_t>(**player);
  if (*socket) event.socket = static_cast<std::uint16_t>(**socket);
  event.charge = static_cast<std::uint16_t>(charge);
  // try_new has the last say on the assembled event. Its own reason is dropped, and the error
  // names the event as a whole.
  const auto checked = ReplicatedProjectileEvent::try_new(event);
  if (!checked) return std::unexpected(Error::invalid_field(kEventField));
  return *checked;
}

using EventList = BoundedList<ReplicatedProjectileEvent, ProjectileEventFrame::kMaxEvents>;

CodecResult<ProjectileEventFrame> decode_frame(Decoder& decoder) {
  std::optional<std::int64_t> tick;
  std::optional<EventList> events;
  // Answers false for a key that is neither t nor e. read_once gets the slot together with the
  // name a repeat is reported under.
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kTick) return read_once(tick, kTickField, [&d] { return d.integer(); });
    if (key == kEvents) {
      return read_once(events, kEventsField, [&d] {
        return read_bounded_array<ReplicatedProjectileEvent, ProjectileEventFrame::kMaxEvents>(d, decode_event);
      });
    }
    return false;
  };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());
  // A missing event list is reported ahead of a missing or bad tick.
  if (!events) return std::unexpected(Error::missing_field(kEventsField));
  const auto t = required(tick, kTickField, 0, kI64Max);
  if (!t) return std::unexpected(t.error());
  // Neither refusal can happen here: the tick is checked and the list holds
  // at most eight.
  const auto frame = ProjectileEventFrame::try_new(*t, events->in_use());
  if (!frame) return std::unexpected(Error::invalid_field(kFrameKey));
  return *frame;
}

}  // namespace

// The output holds up to kDatagramCapacity bytes; the kReplicationPacketBytes limit in kBounds is
// applied on the decode side.
CodecResult<EncodedSnapshotPacket> ProjectileEventsPacketCodec::encode(const ProjectileEventsPacket& packet) {
  return encode_replication_packet<kDatagramCapacity>(
      kKind, packet.header, [&packet](SnapshotEncoder& out) { return write_frame(out, packet.frame); });
}

// The reader that begin_message returns is what decode_replication_body works on, so the message
// start must be accepted before decode_frame runs. Errors are passed on unchanged.
CodecResult<ProjectileEventsPacket> ProjectileEventsPacketCodec::decode(std::span<const std::uint8_t> packet) {
  auto reader = begin_message(packet, kKind, kBounds);
  if (!reader) return std::unexpected(reader.error());
  auto decoded = decode_replication_body<ProjectileEventFrame>(*reader, decode_frame);
  if (!decoded) return std::unexpected(decoded.error());
  return ProjectileEventsPacket{decoded->header, decoded->frame};
}

}  // namespace qorv_protocol
