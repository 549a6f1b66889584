/*
 * Writes ships as CBOR maps, measures their encoded size and reads them back. decode_ship works in
 * two passes: read_ship_fields stores what the map holds, then check_ship applies ranges and
 * defaults and finishes with ReplicatedShip::try_new. write_ship leaves out fields that hold their
 * default, so its conditions and the defaults in check_ship must agree, or a ship changes on its
 * way through. The owner checkpoint is a bare array whose order is shared by writer and reader.
 */
#include "qorv_protocol/replicated_ship_codec.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "byte_counter.h"
#include "field_reading.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"
#include "qorv_protocol/replication_framing.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;

// The integer keys of a ship map, in wire order.
enum Key : std::size_t {
  // Several runs are reached by offset from their first key: X, QW and VX for the vectors, S for
  // shield, armour and energy, and K for the counters. Keep each run together and in order.
  I, SF, X, Y, Z, QW, QX, QY, QZ, VX, VY, VZ, S, A, E, U, R, M, PC, BB, BL, O, K, D, F, P, kIntegerKeys
};

// Parallel to Key and kFieldNames; the three must stay in step.
constexpr std::array<std::string_view, kIntegerKeys> kKeys = {
    "i", "sf", "x", "y", "z", "qw", "qx", "qy", "qz", "vx", "vy", "vz", "s",
    "a", "e",  "u", "r", "m", "pc", "bb", "bl", "o",  "k",  "d",  "f",  "p",
};
// The name a repeated key is reported under; also the field name of the
// single-valued keys' checks.
constexpr std::array<std::string_view, kIntegerKeys> kFieldNames = {
    "ship.i",  "ship.sf", "ship.x",  "ship.y",  "ship.z",  "ship.qw", "ship.qx", "ship.qy", "ship.qz",
    "ship.vx", "ship.vy", "ship.vz", "ship.s",  "ship.a",  "ship.e",  "ship.u",  "ship.r",  "ship.m",
    "ship.pc", "ship.bb", "ship.bl", "ship.o",  "ship.k",  "ship.d",  "ship.f",  "ship.p",
};
// v, ps and uc do not hold plain integers, so they stay out of Key and its tables and are matched
// by hand in read_ship_fields.
constexpr std::string_view kVFlag = "v";
constexpr std::string_view kPsFlag = "ps";
constexpr std::string_view kCheckpoint = "uc";
constexpr std::string_view kShips = "s";
constexpr std::string_view kVFlagField = "ship.v";
constexpr std::string_view kPsFlagField = "ship.ps";
constexpr std::string_view kCheckpointField = "ship.uc";
constexpr std::string_view kShipField = "ship";
constexpr std::string_view kPositionField = "ship.position";
constexpr std::string_view kRotationField = "ship.rotation";
constexpr std::string_view kVelocityField = "ship.velocity";

// Three position, four rotation and three velocity numbers.
constexpr std::size_t kCheckpointItems = 10;
// The smallest "r" that carries a sequence (sequence 1, both impulses 0).
constexpr std::int64_t kFirstImpactValue = std::int64_t{1} << 32;

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

bool in_i32(std::int64_t v) { return in_range(v, kI32Min, kI32Max); }

// Writes N numbers under N neighbouring keys, starting at first_key. A rotation that starts at QW
// goes out as qw, qx, qy and qz.
template <typename Out, std::size_t N>
CodecResult<void> write_components(Out& out, const std::array<std::int32_t, N>& values, std::size_t first_key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (auto r = pair_integer(out, kKeys[first_key + i], values[i]); !r) return r;
  }
  return {};
}

// One ship map into an encoder or a ByteCounter.
template <typename Out>
CodecResult<void> write_ship(Out& out, const ReplicatedShip& ship) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[I], ship.player_id); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[SF], static_cast<std::uint8_t>(ship.ship_frame)); !r) return r;
  // Written just when false, because check_ship takes a missing v as true.
  if (!ship.v_flag) {
    if (auto r = pair_bool(out, kVFlag, false); !r) return r;
  }
  if (auto r = write_components(out, ship.motion.position, X); !r) return r;
  if (auto r = write_components(out, ship.motion.rotation, QW); !r) return r;
  if (auto r = write_components(out, ship.motion.velocity, VX); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[S], ship.shield); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[A], ship.armour); !r) return r;
  if (auto r = pair_unsigned(out, kKeys[E], ship.energy); !r) return r;
  // The unsigned cast relies on the value not being negative, a rule that ReplicatedShip::try_new
  // enforces.
  if (ship.owner_acknowledgement) {
    if (auto r = pair_unsigned(out, kKeys[U], static_cast<std::uint64_t>(*ship.owner_acknowledgement)); !r) return r;
  }
  // The ten checkpoint numbers carry no keys, so their position in the array is all that tells
  // them apart. The order must match the copies in decode_owner_motion_checkpoint.
  if (ship.owner_checkpoint) {
    const ShipMotion& c = *ship.owner_checkpoint;
    if (auto r = out.text(kCheckpoint); !r) return r;
    if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
    auto write_all = [&out](std::span<const std::int32_t> values) -> CodecResult<void> {
      for (const std::int32_t v : values) {
        if (auto r = out.integer(v); !r) return r;
      }
      return {};
    };
    if (auto r = write_all(c.position); !r) return r;
    if (auto r = write_all(c.rotation); !r) return r;
    if (auto r = write_all(c.velocity); !r) return r;
    if (auto r = out.end_indefinite(); !r) return r;
  }
  // Sequence 0 stands for no impact, and then the two impulses are not sent either.
  if (ship.impact.sequence != 0) {
    if (auto r = pair_unsigned(out, kKeys[R], ship.impact.wire_value()); !r) return r;
  }
  if (ship.mechanical_state != 0) {
    if (auto r = pair_unsigned(out, kKeys[M], ship.mechanical_state); !r) return r;
  }
  // A value of 0 is still written, since a missing pc is read back as no value and not as 0.
  if (ship.pc_value) {
    if (auto r = pair_unsigned(out, kKeys[PC], *ship.pc_value); !r) return r;
  }
  // The opposite default to v: missing means false, so just true is sent.
  if (ship.ps_flag) {
    if (auto r = pair_bool(out, kPsFlag, true); !r) return r;
  }
  if (ship.beam_value != 0) {
    if (auto r = pair_unsigned(out, kKeys[BB], ship.beam_value); !r) return r;
  }
  if (ship.beam_presentation_length != 0) {
    if (auto r = pair_unsigned(out, kKeys[BL], ship.beam_presentation_length); !r) return r;
  }
  // The default here is the full state and not zero, so an ordnance state of 0 is written out.
  if (ship.ordnance_state != kFullOrdnanceState) {
    if (auto r = pair_unsigned(out, kKeys[O], static_cast<std::uint64_t>(ship.ordnance_state)); !r) return r;
  }
  // Zero counters are skipped one by one. K + i still names the right key for those that follow,
  // because the key depends on the index and not on how many were written.
  for (std::size_t i = 0; i < ship.counters.size(); ++i) {
    if (ship.counters[i] == 0) continue;
    if (auto r = pair_unsigned(out, kKeys[K + i], ship.counters[i]); !r) return r;
  }
  return out.end_indefinite();
}

// Every key of one ship map as read, before the checks.
struct ShipFields {
  // An empty slot means the key was not in the map, which check_ship needs in order to choose
  // between an error and a default.
  std::array<std::optional<std::int64_t>, kIntegerKeys> integers;
  std::optional<bool> v_flag;
  std::optional<bool> ps_flag;
  std::optional<ShipMotion> checkpoint;
};

// Stores the values without range checks, so the outcome of check_ship does not depend on the
// order in which the keys arrived.
CodecResult<ShipFields> read_ship_fields(Decoder& decoder) {
  ShipFields fields;
  auto on_key = [&fields](std::string_view key, Decoder& d) -> CodecResult<bool> {
    const auto integer = read_integer_key(key, d, kKeys, kFieldNames, fields.integers);
    // Returns if the integer table took the key or reading it failed. Just the answer false goes
    // on to the three keys below.
    if (!integer || *integer) return integer;
    if (key == kVFlag) return read_once(fields.v_flag, kVFlagField, [&d] { return d.boolean(); });
    if (key == kPsFlag) return read_once(fields.ps_flag, kPsFlagField, [&d] { return d.boolean(); });
    if (key == kCheckpoint) {
      return read_once(fields.checkpoint, kCheckpointField, [&d] { return decode_owner_motion_checkpoint(d); });
    }
    return false;
  };
  if (auto r = read_map(decoder, kReplicationKeyBytes, on_key); !r) return std::unexpected(r.error());
  return fields;
}

// The components of one vector: each absent is missing `name`, each outside
// the signed 32-bit range invalid `name`, in order.
template <std::size_t N>
CodecResult<std::array<std::int32_t, N>> required_i32_array(const ShipFields& fields, std::size_t first_key,
                                                            std::string_view name) {
  std::array<std::int32_t, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto& value = fields.integers[first_key + i];
    // Reported under the name of the vector, so a missing qy is a missing ship.rotation. Each
    // component is fully tested before the next.
    if (!value) return std::unexpected(Error::missing_field(name));
    if (!in_i32(*value)) return std::unexpected(Error::invalid_field(name));
    values[i] = static_cast<std::int32_t>(*value);
  }
  return values;
}

// A required field within `low..=high`.
CodecResult<std::int64_t> required_key(const ShipFields& fields, Key key, std::int64_t low, std::int64_t high) {
  return required(fields.integers[key], kFieldNames[key], low, high);
}

// An optional field within `low..=high`, `fallback` when absent.
CodecResult<std::int64_t> defaulted(const ShipFields& fields, Key key, std::int64_t fallback, std::int64_t low,
                                    std::int64_t high) {
  // The fallback passes through the range test as well, so it must lie within low to high. A -1 on
  // the wire is not treated as missing here.
  const auto value = fields.integers[key].value_or(fallback);
  if (!in_range(value, low, high)) return std::unexpected(Error::invalid_field(kFieldNames[key]));
  return value;
}

// Checks the fields in a fixed order and returns the first error, so moving a check changes what
// is reported for a ship with several bad fields. The ranges here mostly make the narrowing casts
// lossless; the tighter limits on values come from try_new at the end.
CodecResult<ReplicatedShip> check_ship(const ShipFields& fields) {
  constexpr std::int64_t kU16 = std::numeric_limits<std::uint16_t>::max();
  constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kI64 = std::numeric_limits<std::int64_t>::max();
  ReplicatedShip ship;
  // The player id is checked for 32 bits first and for its slot range only
  // after the ship frame.
  const auto id = required_key(fields, I, kI32Min, kI32Max);
  if (!id) return std::unexpected(id.error());
  // 1 is the one ship frame accepted.
  if (auto frame = required_key(fields, SF, 1, 1); !frame) return std::unexpected(frame.error());
  if (!in_range(*id, 0, kMaxPlayerId)) return std::unexpected(Error::invalid_field(kFieldNames[I]));
  ship.player_id = static_cast<std::uint8_t>(*id);
  ship.v_flag = fields.v_flag.value_or(true);

  auto position = required_i32_array<3>(fields, X, kPositionField);
  if (!position) return std::unexpected(position.error());
  auto rotation = required_i32_array<4>(fields, QW, kRotationField);
  if (!rotation) return std::unexpected(rotation.error());
  auto velocity = required_i32_array<3>(fields, VX, kVelocityField);
  if (!velocity) return std::unexpected(velocity.error());
  ship.motion = {*position, *rotation, *velocity};

  // Same order as the keys S, A and E, because the loop uses i for both. The bound is 16 bits
  // wide; try_new then holds the values to kMaxPermille.
  std::uint16_t* const permille[] = {&ship.shield, &ship.armour, &ship.energy};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = required_key(fields, static_cast<Key>(S + i), 0, kU16);
    if (!value) return std::unexpected(value.error());
    *permille[i] = static_cast<std::uint16_t>(*value);
  }
  // Missing and -1 both mean no acknowledgement. Any other negative number, such as -2, is an
  // invalid ship.u.
  if (const auto& u = fields.integers[U]; u && *u != -1) {
    if (*u < 0) return std::unexpected(Error::invalid_field(kFieldNames[U]));
    ship.owner_acknowledgement = *u;
  }
  // A missing r leaves the impact at its default. Anything below 4294967296 has sequence 0 in its
  // upper half and is refused, as is a negative number, so the unsigned cast gets a positive
  // value.
  if (const auto& r = fields.integers[R]) {
    if (*r < kFirstImpactValue) return std::unexpected(Error::invalid_field(kFieldNames[R]));
    ship.impact = CollisionImpact::from_wire_value(static_cast<std::uint64_t>(*r));
  }
  const auto mechanical = defaulted(fields, M, 0, 0, kU32);
  if (!mechanical) return std::unexpected(mechanical.error());
  ship.mechanical_state = static_cast<std::uint32_t>(*mechanical);
  // Follows the same rule as u: missing or -1 is none, while 0 is a real value and is kept.
  if (const auto& pc = fields.integers[PC]; pc && *pc != -1) {
    if (!in_range(*pc, 0, kU16)) return std::unexpected(Error::invalid_field(kFieldNames[PC]));
    ship.pc_value = static_cast<std::uint16_t>(*pc);
  }
  const auto beam = defaulted(fields, BB, 0, 0, kU16);
  if (!beam) return std::unexpected(beam.error());
  const auto length = defaulted(fields, BL, 0, 0, kU16);
  if (!length) return std::unexpected(length.error());
  ship.beam_value = static_cast<std::uint16_t>(*beam);
  ship.beam_presentation_length = static_cast<std::uint16_t>(*length);
  // A missing o means full ordnance, matching the case that write_ship leaves out. The range
  // starts at 0, so -1 is an error.
  const auto ordnance = defaulted(fields, O, kFullOrdnanceState, 0, kI64);
  if (!ordnance) return std::unexpected(ordnance.error());
  ship.ordnance_state = *ordnance;
  for (std::size_t i = 0; i < ship.counters.size(); ++i) {
    const auto counter = defaulted(fields, static_cast<Key>(K + i), 0, 0, kU32);
    if (!counter) return std::unexpected(counter.error());
    ship.counters[i] = static_cast<std::uint32_t>(*counter);
  }
  ship.ps_flag = fields.ps_flag.value_or(false);
  // Taken over without a look at u. try_new refuses a checkpoint without an acknowledgement, or
  // the reverse, and that shows up as an invalid ship.
  ship.owner_checkpoint = fields.checkpoint;
  const auto checked = ReplicatedShip::try_new(ship);
  if (!checked) return std::unexpected(Error::invalid_field(kShipField));
  return *checked;
}

}  // namespace

// Writes a key and its value, so the caller must have a map open and go on to close it. No ships
// gives an empty array. After an error the encoder is left with a partly written list.
CodecResult<void> encode_ships(Encoder<kDatagramCapacity>& encoder, std::span<const ReplicatedShip> ships) {
  if (auto r = encoder.text(kShips); !r) return r;
  if (auto r = encoder.begin_indefinite(cbor::kArray); !r) return r;
  for (const ReplicatedShip& ship : ships) {
    if (auto r = write_ship(encoder, ship); !r) return r;
  }
  return encoder.end_indefinite();
}

// Runs write_ship against a counter, so the size takes in the same omitted defaults and the same
// opening and closing bytes as the real output.
std::size_t encoded_ship_bytes(const ReplicatedShip& ship) {
  ByteCounter counter;
  (void)write_ship(counter, ship);
  return counter.size();
}

// Stops before any range check if the map itself cannot be read.
CodecResult<ReplicatedShip> decode_ship(Decoder& decoder) {
  const auto fields = read_ship_fields(decoder);
  if (!fields) return std::unexpected(fields.error());
  return check_ship(*fields);
}

// Accepts the array with a stated length or with an open end and demands exactly ten 32-bit
// integers in both forms. A wrong length or range is an invalid ship.uc, while errors from the
// decoder itself pass through unchanged.
CodecResult<ShipMotion> decode_owner_motion_checkpoint(Decoder& decoder) {
  auto head = decoder.container(cbor::kArray);
  if (!head) return std::unexpected(head.error());
  // A stated length is compared before any item is read.
  if (!head->indefinite && head->count != kCheckpointItems) {
    return std::unexpected(Error::invalid_field(kCheckpointField));
  }
  std::array<std::int32_t, kCheckpointItems> items{};
  for (std::size_t i = 0; i < kCheckpointItems; ++i) {
    const auto more = decoder.next_element(*head);
    if (!more) return std::unexpected(more.error());
    // The array ended early, as with nine items in an open-ended one.
    if (!*more) return std::unexpected(Error::invalid_field(kCheckpointField));
    const auto value = decoder.integer();
    if (!value) return std::unexpected(value.error());
    if (!in_i32(*value)) return std::unexpected(Error::invalid_field(kCheckpointField));
    items[i] = static_cast<std::int32_t>(*value);
  }
  // With an open end, ten items read does not prove the array is over. One more step must report
  // the end; an eleventh item is refused.
  if (head->indefinite) {
    const auto closed = decoder.next_element(*head);
    if (!closed) return std::unexpected(closed.error());
    if (*closed) return std::unexpected(Error::invalid_field(kCheckpointField));
  }
  // Items 0 to 2 are the position, 3 to 6 the rotation and 7 to 9 the velocity, as write_ship lays
  // them out.
  ShipMotion motion;
  std::copy_n(items.begin(), 3, motion.position.begin());
  std::copy_n(items.begin() + 3, 4, motion.rotation.begin());
  std::copy_n(items.begin() + 7, 3, motion.velocity.begin());
  return motion;
}

}  // namespace qorv_protocol
