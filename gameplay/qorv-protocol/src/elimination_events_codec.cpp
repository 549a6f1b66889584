/*
 * Converts elimination event packets between typed values and CBOR bytes. Decoding checks the
 * packet kind, then goes down from the frame to its event list, the single event and its impact.
 * Each map is first read whole into optional slots by an on_key callback, then checked in a fixed
 * order and handed to the type's try_new, so a value comes out only when all those steps pass.
 * Encoding walks the same tree through write_frame, write_event and write_impact into one encoder,
 * and leaves out values that decoding fills in again as defaults. No state outlives a call.
 */
#include "qorv_protocol/elimination_events_codec.h"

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
using PacketEncoder = Encoder<kMessageCapacity>;
using Name = ProtocolText<64>;

constexpr std::string_view kKind = "elimination-events";
constexpr std::size_t kImpactItems = 7;
// Wire integers are read as signed 64-bit values, so a range that ends here refuses nothing but
// values below its lower bound.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Event keys, and the names their repeats and checks are reported under.
constexpr std::string_view kEpoch = "e", kEpochField = "event.e";
constexpr std::string_view kSequence = "q", kSequenceField = "event.q";
constexpr std::string_view kTick = "t", kTickField = "event.t";
constexpr std::string_view kSeed = "s", kSeedField = "event.s";
constexpr std::string_view kImpact = "i", kImpactField = "event.i";
constexpr std::string_view kRelation = "r", kRelationField = "event.r";
constexpr std::string_view kWeapon = "w", kWeaponField = "event.w";
constexpr std::string_view kAttackerId = "ai", kAttackerIdField = "event.ai";
constexpr std::string_view kAttackerName = "an", kAttackerNameField = "event.an";
constexpr std::string_view kVictimId = "vi", kVictimIdField = "event.vi";
constexpr std::string_view kVictimName = "vn", kVictimNameField = "event.vn";
constexpr std::string_view kPlayerIdField = "player id";
constexpr std::string_view kDisplayNameField = "display name";
constexpr std::string_view kEventField = "event";
// Frame keys.
constexpr std::string_view kFirstRetained = "f", kFirstRetainedField = "frame.f";
// "w" and "r" are event keys too, with other meanings. They do not clash, because decode_frame and
// decode_event each match keys with their own callback. The key "e" is shared as well, but its
// errors are reported as "frame.e" here and "event.e" there.
constexpr std::string_view kNewest = "w", kNewestField = "frame.w";
constexpr std::string_view kHistoryLost = "r", kHistoryLostField = "frame.r";
constexpr std::string_view kEvents = "v", kEventsField = "frame.v";
constexpr std::string_view kFrameEpochField = "frame.e";

// "i": seven integers, position x y z (32 bits), direction x y z (16 bits)
// and speed (32 bits); any count or range failure is "event.i".
CodecResult<DestructionImpact> decode_impact(Decoder& decoder) {
  auto head = decoder.container(cbor::kArray);
  if (!head) return std::unexpected(head.error());
  // A definite array states its length up front, so one of six or eight items is refused before
  // any item is read. An indefinite one has no count and is held to seven by the loop and the
  // check after it.
  if (!head->indefinite && head->count != kImpactItems) return std::unexpected(Error::invalid_field(kImpactField));
  std::array<std::int64_t, kImpactItems> items{};
  for (auto& item : items) {
    const auto more = decoder.next_element(*head);
    if (!more) return std::unexpected(more.error());
    // An indefinite array that ends early, say after five items, is refused here instead of
    // leaving zeros in the last slots.
    if (!*more) return std::unexpected(Error::invalid_field(kImpactField));
    const auto value = decoder.integer();
    if (!value) return std::unexpected(value.error());
    item = *value;
  }
  // After seven items an indefinite array must be at its end. An answer of true means that an
  // eighth item follows.
  if (head->indefinite) {
    const auto closed = decoder.next_element(*head);
    if (!closed) return std::unexpected(closed.error());
    if (*closed) return std::unexpected(Error::invalid_field(kImpactField));
  }
  DestructionImpact impact;
  // Each pass takes one axis: for i = 1, items[1] is the y position and items[4] the y direction.
  // The ranges are checked before the casts, because a direction of 40000 would otherwise turn
  // into -25536 in 16 bits.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!in_range(items[i], std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()) ||
        !in_range(items[3 + i], std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max())) {
      return std::unexpected(Error::invalid_field(kImpactField));
    }
    impact.position[i] = static_cast<std::int32_t>(items[i]);
    impact.direction[i] = static_cast<std::int16_t>(items[3 + i]);
  }
  // Speed is unsigned, so a negative value is refused before the cast could turn it into a huge
  // one.
  if (!in_range(items[6], 0, std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(Error::invalid_field(kImpactField));
  }
  impact.speed = static_cast<std::uint32_t>(items[6]);
  // The ranges above only make the casts exact. The type's own rule has the last word and fails
  // under the same field name.
  if (!impact.is_valid()) return std::unexpected(Error::invalid_field(kImpactField));
  return impact;
}

// Every key of one event map as read, before the checks.
struct EventFields {
  std::optional<std::int64_t> epoch, sequence, tick, seed, relation, weapon, attacker_id, victim_id;
  std::optional<std::string_view> attacker_name, victim_name;
  std::optional<DestructionImpact> impact;
};

// Reads the map in whatever key order it arrives, then checks the slots in the order written
// below. With several bad values the first check decides the error: an event without "e" and with
// an attacker id out of range reports "player id", not the missing epoch. Repeated keys and
// unreadable values fail earlier, during the read itself.
CodecResult<EliminationEvent> decode_event(Decoder& decoder) {
  EventFields f;
  auto on_key = [&f](std::string_view key, Decoder& d) -> CodecResult<bool> {
    auto integer = [&d] { return d.integer(); };
    auto name = [&d] { return d.text(Name::kMaxBytes); };
    if (key == kEpoch) return read_once(f.epoch, kEpochField, integer);
    if (key == kSequence) return read_once(f.sequence, kSequenceField, integer);
    if (key == kTick) return read_once(f.tick, kTickField, integer);
    if (key == kSeed) return read_once(f.seed, kSeedField, integer);
    if (key == kImpact) return read_once(f.impact, kImpactField, [&d] { return decode_impact(d); });
    if (key == kRelation) return read_once(f.relation, kRelationField, integer);
    if (key == kWeapon) return read_once(f.weapon, kWeaponField, integer);
    if (key == kAttackerId) return read_once(f.attacker_id, kAttackerIdField, integer);
    if (key == kAttackerName) return read_once(f.attacker_name, kAttackerNameField, name);
    if (key == kVictimId) return read_once(f.victim_id, kVictimIdField, integer);
    if (key == kVictimName) return read_once(f.victim_name, kVictimNameField, name);
    // False means the key is not known here. Its value has not been read at this point, which is
    // left to read_map.
    return false;
  };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());

  // An event may lack an attacker id, an attacker name or both. Absence is carried on as an empty
  // optional and is no error at this stage.
  std::optional<std::uint8_t> attacker_id;
  if (f.attacker_id) {
    // The range is checked on the wide value. Cast first, an id of 256 would become 0 and name
    // another player.
    if (!in_range(*f.attacker_id, 0, kMaxPlayerId)) return std::unexpected(Error::invalid_field(kPlayerIdField));
    attacker_id = static_cast<std::uint8_t>(*f.attacker_id);
  }
  std::optional<Name> attacker_name;
  if (f.attacker_name) {
    attacker_name = Name::try_new(*f.attacker_name);
    if (!attacker_name) return std::unexpected(Error::invalid_field(kDisplayNameField));
  }
  // The epoch starts at 1, while the sequence and the tick may be 0. None of the three has a
  // default, so absence is an error.
  const auto epoch = required(f.epoch, kEpochField, 1, kI64Max);
  if (!epoch) return std::unexpected(epoch.error());
  const auto sequence = required(f.sequence, kSequenceField, 0, kI64Max);
  if (!sequence) return std::unexpected(sequence.error());
  const auto tick = required(f.tick, kTickField, 0, kI64Max);
  if (!tick) return std::unexpected(tick.error());
  // An absent seed means 0, which matches write_event leaving a zero seed out. The two spellings,
  // no key and an explicit 0, decode alike.
  const std::int64_t seed = f.seed.value_or(0);
  if (!in_range(seed, 0, std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(Error::invalid_field(kSeedField));
  }
  // The bounds of relation and weapon keep the enum casts below within the accepted numbers. A new
  // enumerator past 3 or 6 is refused here until its bound is raised too.
  const auto relation = required(f.relation, kRelationField, 0, 3);
  if (!relation) return std::unexpected(relation.error());
  const auto weapon = required(f.weapon, kWeaponField, 1, 6);
  if (!weapon) return std::unexpected(weapon.error());
  // Unlike the attacker, the victim must be complete. A missing id is reported as "event.vi", but
  // one out of range as "player id", the name used for the attacker as well.
  if (!f.victim_id) return std::unexpected(Error::missing_field(kVictimIdField));
  if (!in_range(*f.victim_id, 0, kMaxPlayerId)) return std::unexpected(Error::invalid_field(kPlayerIdField));
  if (!f.victim_name) return std::unexpected(Error::missing_field(kVictimNameField));
  const auto victim_name = Name::try_new(*f.victim_name);
  if (!victim_name) return std::unexpected(Error::invalid_field(kDisplayNameField));

  // The casts in this initialiser lose nothing, since each number was range checked above. try_new
  // then judges the event as a whole, and a refusal is reported as "event" because no single key
  // is to blame.
  const auto event = EliminationEvent::try_new({
      .epoch = static_cast<std::uint64_t>(*epoch),
      .sequence = static_cast<std::uint64_t>(*sequence),
      .server_tick = *tick,
      .destruction_seed = static_cast<std::uint32_t>(seed),
      .impact = f.impact,
      .relation = static_cast<EliminationRelation>(*relation),
      .weapon = static_cast<EliminationWeapon>(*weapon),
      .attacker_id = attacker_id,
      .attacker_name = attacker_name,
      .victim_id = static_cast<std::uint8_t>(*f.victim_id),
      .victim_name = *victim_name,
  });
  if (!event) return std::unexpected(Error::invalid_field(kEventField));
  return *event;
}

// The events of one "v" array: 1..=4, a fifth Capacity before it is read,
// none InvalidField "frame.v". Slots hold no event until one is read.
using EventList = BoundedList<std::optional<EliminationEvent>, EliminationEventFrame::kMaxEvents>;

// Reads the array with decode_event, wrapping each event in the optional that a list slot holds. A
// failed read passes through with its own error; only a list that was read well and came out empty
// becomes "frame.v".
CodecResult<EventList> decode_events(Decoder& decoder) {
  auto list = read_bounded_array<std::optional<EliminationEvent>, EliminationEventFrame::kMaxEvents>(
      decoder, [](Decoder& d) -> CodecResult<std::optional<EliminationEvent>> { return decode_event(d); });
  if (list && list->count == 0) return std::unexpected(Error::invalid_field(kEventsField));
  return list;
}

// Works like decode_event: all keys first, checks afterwards. The events are decoded while the map
// is being read, so an error inside an event is returned before a missing frame epoch or sequence
// is noticed.
CodecResult<EliminationEventFrame> decode_frame(Decoder& decoder) {
  std::optional<std::int64_t> epoch, first_retained, newest;
  std::optional<bool> history_lost;
  std::optional<EventList> events;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    auto integer = [&d] { return d.integer(); };
    if (key == kEpoch) return read_once(epoch, kFrameEpochField, integer);
    if (key == kFirstRetained) return read_once(first_retained, kFirstRetainedField, integer);
    if (key == kNewest) return read_once(newest, kNewestField, integer);
    if (key == kHistoryLost) return read_once(history_lost, kHistoryLostField, [&d] { return d.boolean(); });
    if (key == kEvents) return read_once(events, kEventsField, [&d] { return decode_events(d); });
    return false;
  };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());
  const auto frame_epoch = required(epoch, kFrameEpochField, 1, kI64Max);
  if (!frame_epoch) return std::unexpected(frame_epoch.error());
  const auto retained = required(first_retained, kFirstRetainedField, 0, kI64Max);
  if (!retained) return std::unexpected(retained.error());
  const auto newest_sequence = required(newest, kNewestField, 0, kI64Max);
  if (!newest_sequence) return std::unexpected(newest_sequence.error());
  if (!events) return std::unexpected(Error::missing_field(kEventsField));
  // The list holds 1..=4 events; unused slots repeat the first.
  const EliminationEvent& first = *events->items[0];
  // The four initialisers go with kMaxEvents, so change both together. With two events a and b the
  // array becomes a, b, a, a, and the span below passes on just a and b, so the filler never
  // reaches the frame.
  std::array<EliminationEvent, EliminationEventFrame::kMaxEvents> in_order{first, first, first, first};
  for (std::size_t i = 1; i < events->count; ++i) in_order[i] = *events->items[i];
  // An absent "r" counts as false, the value for which write_frame omits the key. try_new gets the
  // numbers and events together and can refuse a combination whose parts each passed.
  const auto frame = EliminationEventFrame::try_new(
      static_cast<std::uint64_t>(*frame_epoch), static_cast<std::uint64_t>(*retained),
      static_cast<std::uint64_t>(*newest_sequence), history_lost.value_or(false), std::span(in_order.data(), events->count));
  if (!frame) return std::unexpected(Error::invalid_field(kFrameKey));
  return *frame;
}

// Writes the key and its array. The order of position, direction and speed must stay as
// decode_impact reads it, since array items carry no names.
CodecResult<void> write_impact(PacketEncoder& out, const DestructionImpact& impact) {
  if (auto r = out.text(kImpact); !r) return r;
  if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
  for (const std::int32_t c : impact.position) {
    if (auto r = out.integer(c); !r) return r;
  }
  for (const std::int16_t c : impact.direction) {
    if (auto r = out.integer(c); !r) return r;
  }
  if (auto r = out.unsigned_integer(impact.speed); !r) return r;
  return out.end_indefinite();
}

// Writes one event as an indefinite map, so optional pairs can be left out without counting them
// beforehand. On failure the encoder keeps the part already written, so its content must then be
// dropped.
CodecResult<void> write_event(PacketEncoder& out, const EliminationEvent& event) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, kEpoch, event.epoch); !r) return r;
  if (auto r = pair_unsigned(out, kSequence, event.sequence); !r) return r;
  if (auto r = pair_unsigned(out, kTick, static_cast<std::uint64_t>(event.server_tick)); !r) return r;
  // Zero is left out because decode_event puts it back for a missing key.
  if (event.destruction_seed != 0) {
    if (auto r = pair_unsigned(out, kSeed, event.destruction_seed); !r) return r;
  }
  if (event.impact) {
    if (auto r = write_impact(out, *event.impact); !r) return r;
  }
  if (auto r = pair_unsigned(out, kRelation, static_cast<std::uint8_t>(event.relation)); !r) return r;
  if (auto r = pair_unsigned(out, kWeapon, static_cast<std::uint8_t>(event.weapon)); !r) return r;
  // Id and name are written independently, so an event that holds just one of them keeps that
  // shape on the wire.
  if (event.attacker_id) {
    if (auto r = pair_unsigned(out, kAttackerId, *event.attacker_id); !r) return r;
  }
  if (event.attacker_name) {
    if (auto r = pair_text(out, kAttackerName, event.attacker_name->as_str()); !r) return r;
  }
  if (auto r = pair_unsigned(out, kVictimId, event.victim_id); !r) return r;
  if (auto r = pair_text(out, kVictimName, event.victim_name.as_str()); !r) return r;
  return out.end_indefinite();
}

// Writes the frame map with the event array as its last pair. Each begin_indefinite needs its own
// end_indefinite, innermost first.
CodecResult<void> write_frame(PacketEncoder& out, const EliminationEventFrame& frame) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, kEpoch, frame.epoch()); !r) return r;
  if (auto r = pair_unsigned(out, kFirstRetained, frame.first_retained()); !r) return r;
  if (auto r = pair_unsigned(out, kNewest, frame.newest()); !r) return r;
  // Only true is written; decode_frame reads absence as false.
  if (frame.history_lost()) {
    if (auto r = pair_bool(out, kHistoryLost, true); !r) return r;
  }
  if (auto r = out.text(kEvents); !r) return r;
  if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
  for (const EliminationEvent& event : frame.events()) {
    if (auto r = write_event(out, event); !r) return r;
  }
  // The first end closes the event array, the second the frame map.
  if (auto r = out.end_indefinite(); !r) return r;
  return out.end_indefinite();
}

}  // namespace

// The shared packet encoder gets the kind and header, and the callback adds the frame body. The
// callback holds the packet by reference, so it must not be kept beyond this call.
CodecResult<EncodedEliminationEventsPacket> EliminationEventsPacketCodec::encode(
    const EliminationEventsPacket& packet) {
  return encode_replication_packet<kMessageCapacity>(
      kKind, packet.header, [&packet](PacketEncoder& out) { return write_frame(out, packet.frame); });
}

// The kind is checked before the body is touched, so a packet of another kind fails without
// decode_frame running. Errors of either step are passed on unchanged.
CodecResult<EliminationEventsPacket> EliminationEventsPacketCodec::decode(std::span<const std::uint8_t> packet) {
  auto reader = decode_kind(packet, kKind);
  if (!reader) return std::unexpected(reader.error());
  auto decoded = decode_replication_body<EliminationEventFrame>(*reader, decode_frame);
  if (!decoded) return std::unexpected(decoded.error());
  return EliminationEventsPacket{decoded->header, decoded->frame};
}

}  // namespace qorv_protocol
