/*
 * Writes a strategic state as one CBOR map and rebuilds it from such bytes. Writing runs from
 * write_state down to the lane, ship and deployable writers, which share one encoder and a
 * publication level that decides which optional values are left out. Reading goes in two stages:
 * read_document_key files each value in DocumentFields as its key turns up, then the assemble
 * functions check presence, lengths and bounds and turn columns back into records. The try_new
 * constructors have the last word on a ship, a deployable and the whole state.
 */
#include "qorv_protocol/strategic_codec.h"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include "field_reading.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using DocumentEncoder = Encoder<kDocumentCapacity>;

// Bounds are held as 64-bit values, the width the decoder returns, so a wire value is compared
// before it is narrowed to its field.
constexpr std::uint64_t kU8 = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI32Low = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32High = std::numeric_limits<std::int32_t>::max();

// Longest key of the document, of a ship map.
constexpr std::size_t kKeyBytes = 16;
// Texts whose only rule is to be a valid identity: a long one is an invalid
// value, not an oversized item.
constexpr std::size_t kAnyText = kDocumentCapacity;

// The socket lanes in the order written and examined.
enum SocketLane : std::size_t { So, Ss, Sc, Sh, Sp, Sd, Se, Sg, Sr, Sx, Su, kSocketLanes };
// Indexed by SocketLane, like kSocketLaneHigh below it: enum, keys and bounds have to change
// together, or a lane's values would be read under another lane's key or limit.
constexpr std::array<std::string_view, kSocketLanes> kSocketLaneKeys = {"so", "ss", "sc", "sh", "sp", "sd",
                                                                        "se", "sg", "sr", "sx", "su"};
// Decoder bound of each unsigned socket lane ("sp", "se" are booleans, "su"
// is signed).
constexpr std::array<std::uint64_t, kSocketLanes> kSocketLaneHigh = {2, kU8,  kU16, kU32, 1,   kU32,
                                                                     1, kU32, kU32, kU32, kU16};

// The hangar lanes: owner, health, capturing team, capture permille.
enum HangarLane : std::size_t { Ho, Hh, Ht, Hc, kHangarLanes };
constexpr std::array<std::string_view, kHangarLanes> kHangarLaneKeys = {"ho", "hh", "ht", "hc"};
// The bound for hc is the width of its field, not 1000; the bound of 2 on ho and ht holds them to
// the values 0 to 2 before they are cast to a team.
constexpr std::array<std::uint64_t, kHangarLanes> kHangarLaneHigh = {2, kU32, 2, kU16};

// The scalar keys, in the order their absence is examined.
enum Scalar : std::size_t { R, Rh, A, T, Q, P, W, X, O, kScalars };
// The first three keys carry texts and those from t on carry unsigned numbers; write_state,
// read_document_key and decode loop from T to kScalars and rely on that split.
constexpr std::array<std::string_view, kScalars> kScalarKeys = {"r", "rh", "a", "t", "q", "p", "w", "x", "o"};

constexpr std::string_view kEdges = "e";
constexpr std::string_view kShips = "s";
constexpr std::string_view kDeployables = "d";
constexpr std::string_view kDeployableRecord = "deployable";
constexpr std::array<std::string_view, 2> kCounterKeys = {"sa", "sb"};
constexpr std::string_view kFocus = "of";
constexpr std::string_view kDesignatedSocket = "dt";
constexpr std::string_view kDesignationRevision = "dr";
constexpr std::string_view kDesignationTick = "di";
constexpr std::string_view kDesignator = "du";
constexpr std::string_view kSocketLanesField = "socket lanes";
constexpr std::string_view kHangarLanesField = "hangar lanes";
constexpr std::string_view kDesignationLanesField = "designation lanes";
constexpr std::string_view kStateField = "strategic state";

// The ship map's keys in the order written, and the names their errors carry.
enum ShipKey : std::size_t {
  // Each enumerator before kShipKeys indexes kShipKeyNames, kShipFields and the numbers array of
  // read_ship, so a new key needs its place in both tables at the same position.
  SA, ST, SX, SZ, SE, SL, SR, SOc, SOm, SEr, SCi, SLs, SLp, SLr, SLc, SLx, SLl, SLo, SFl, SFc, SFa, SFx, SDc,
  kShipKeys
};
constexpr std::array<std::string_view, kShipKeys> kShipKeyNames = {"a",  "t",  "x",  "z",  "e",  "l",  "r",  "oc",
                                                                   "om", "er", "ci", "ls", "lp", "lr", "lc", "lx",
                                                                   "ll", "lo", "fl", "fc", "fa", "fx", "dc"};
constexpr std::array<std::string_view, kShipKeys> kShipFields = {
    "s.a",  "s.t",  "s.x",  "s.z",  "s.e",  "s.l",  "s.r",  "s.oc", "s.om", "s.er", "s.ci", "s.ls",
    "s.lp", "s.lr", "s.lc", "s.lx", "s.ll", "s.lo", "s.fl", "s.fc", "s.fa", "s.fx", "s.dc"};
// The keys a ship map must carry, in the order their absence is examined.
constexpr std::array<ShipKey, 8> kRequiredShipKeys = {SA, ST, SX, SZ, SE, SL, SR, SOc};

// The ten optional 64-bit ship values in the order written, with the first
// publication level that leaves them out (the launch reservation stays; the
// history goes at level 1, but "ll" stays while a reservation is pending).
struct OptionalShipValue {
  ShipKey key;
  std::optional<std::int64_t> StrategicShip::*field;
  std::uint8_t dropped_from;
};
// One past the last level encode_for_publication tries, so the test level >= dropped_from in
// write_ship fails for these rows at each of them.
constexpr std::uint8_t kNeverDropped = kLeanestPublication + 1;
// The row for ls is there for read_ship, which copies the listed values in one loop. write_ship
// skips it, having written ls earlier, ahead of lp.
constexpr std::array<OptionalShipValue, 10> kOptionalShipValues = {{
    {SLr, &StrategicShip::reservation_tick, kNeverDropped},
    {SLc, &StrategicShip::commit_tick, kNeverDropped},
    {SLx, &StrategicShip::expiry_tick, kNeverDropped},
    {SLl, &StrategicShip::last_reservation, 1},
    {SLo, &StrategicShip::last_launch_tick, 1},
    {SFl, &StrategicShip::last_flare, 1},
    {SFc, &StrategicShip::last_flare_tick, 1},
    {SFa, &StrategicShip::flare_on_record, 1},
    {SFx, &StrategicShip::flare_expiry, 1},
    {SLs, &StrategicShip::reservation_sequence, kNeverDropped},
}};
// Publication levels from which deployable targets and designators are
// written as null, and from which the request records are left out.
constexpr std::uint8_t kTargetsDropped = 2;
constexpr std::uint8_t kRequestsDropped = 3;

// The items of a deployable array, in order, with their names and kinds.
enum class Item : std::uint8_t { Unsigned, Signed32, Text, TextOrNull, Boolean };
struct DeployableItem {
  std::string_view name;
  Item kind;
  std::uint64_t high;  // Unsigned: the largest value of the field's width
};
constexpr std::size_t kDeployableItems = 26;
// The row number is the item's place on the wire. read_deployable walks the rows and then picks
// numbers by index, such as 8 for the supporting node, while write_deployable emits the same order
// by hand; a row added in the middle needs both of them changed.
constexpr std::array<DeployableItem, kDeployableItems> kDeployableLayout = {{
    {"deployable id", Item::Unsigned, kU64},
    {"deployable operator", Item::Text, 0},
    {"deployable team", Item::Unsigned, kU8},
    {"deployable configuration", Item::Unsigned, kU8},
    {"deployable position", Item::Signed32, 0},
    {"deployable position", Item::Signed32, 0},
    {"deployable position", Item::Signed32, 0},
    {"deployable yaw", Item::Signed32, 0},
    {"deployable supporting node", Item::Unsigned, kU16},
    {"deployable efficiency", Item::Unsigned, kU16},
    {"deployable lifecycle", Item::Unsigned, kU8},
    {"deployable pause", Item::Unsigned, kU8},
    {"deployable fabrication", Item::Unsigned, kU32},
    {"deployable fabrication required", Item::Unsigned, kU32},
    {"deployable health", Item::Unsigned, kU32},
    {"deployable maximum health", Item::Unsigned, kU32},
    {"deployable collision", Item::Boolean, 0},
    {"deployable commissioning", Item::Unsigned, kU32},
    {"deployable charge", Item::Unsigned, kU32},
    {"deployable capacity", Item::Unsigned, kU32},
    {"deployable cadence", Item::Unsigned, kU32},
    {"deployable target", Item::TextOrNull, 0},
    {"deployable aim yaw", Item::Signed32, 0},
    {"deployable aim pitch", Item::Signed32, 0},
    {"deployable fire sequence", Item::Unsigned, kU64},
    {"deployable cooldown", Item::Unsigned, kU32},
}};

// A 32-bit field carried as an unsigned wire value of at most 2^32 - 1: the
// bits are taken as they are, so a value past 2^31 - 1 comes out negative and
// the record's constructor refuses it.
std::int32_t from_u32_bits(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }
// The same for a 64-bit field.
std::int64_t from_u64_bits(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// ---------------------------------------------------------------- writing

// A lane: its key, an indefinite array of one entry per item, the break.
template <typename Items, typename WriteEntry>
CodecResult<void> write_lane(DocumentEncoder& out, std::string_view key, const Items& items, WriteEntry&& entry) {
  // The key precedes an array whose length is not stated, so an empty list still gives a
  // well-formed pair: the key, then 0x9f, then 0xff.
  if (auto r = out.text(key); !r) return r;
  if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
  for (const auto& item : items) {
    if (auto r = entry(item); !r) return r;
  }
  return out.end_indefinite();
}

// An optional index as its unsigned value, or -1 (the byte 0x20) when absent.
CodecResult<void> write_optional_index(DocumentEncoder& out, const std::optional<std::uint16_t>& index) {
  // Real indices run from 0 to 65535, so -1 cannot be mistaken for one: index 3 goes out as 0x03,
  // an absent index as 0x20, and index 0 stays distinct from none.
  return index ? out.unsigned_integer(*index) : out.integer(-1);
}

// Turns the sockets into columns, one lane per field: two sockets with health 100 and 250 give the
// lane sh with the entries 100 and 250. The lanes are written from the same span, so they come out
// equally long, which assemble_sockets demands.
CodecResult<void> write_socket_lanes(DocumentEncoder& out, std::span<const StrategicSocketState> sockets) {
  using S = StrategicSocketState;
  // The generic field pointer serves enums and integers of differing widths. The cast expects a
  // value that is not negative: -1 would go out as 2^64 - 1, past the bounds in kSocketLaneHigh.
  const auto unsigned_lane = [&](std::string_view key, auto field) {
    return write_lane(out, key, sockets,
                      [&](const S& s) { return out.unsigned_integer(static_cast<std::uint64_t>(s.*field)); });
  };
  const auto bool_lane = [&](std::string_view key, bool S::*field) {
    return write_lane(out, key, sockets, [&](const S& s) { return out.boolean(s.*field); });
  };
  if (auto r = unsigned_lane(kSocketLaneKeys[So], &S::owner); !r) return r;
  if (auto r = unsigned_lane(kSocketLaneKeys[Ss], &S::structure); !r) return r;
  if (auto r = unsigned_lane(kSocketLaneKeys[Sc], &S::construction_permille); !r) return r;
  if (auto r = unsigned_lane(kSocketLaneKeys[Sh], &S::health); !r) return r;
  if (auto r = bool_lane(kSocketLaneKeys[Sp], &S::powered); !r) return r;
  if (auto r = unsigned_lane(kSocketLaneKeys[Sd], &S::construction_cooldown); !r) return r;
  if (auto r = bool_lane(kSocketLaneKeys[Se], &S::shield_active); !r) return r;
  if (auto r = unsigned_lane(kSocketLaneKeys[Sg], &S::shield); !r) return r;
  if (auto r = unsigned_lane(kSocketLaneKeys[Sr], &S::shield_break_countdown); !r) return r;
  if (auto r = unsigned_lane(kSocketLaneKeys[Sx], &S::shield_recovery_delay); !r) return r;
  return write_lane(out, kSocketLaneKeys[Su], sockets,
                    [&](const S& s) { return write_optional_index(out, s.downstream); });
}

CodecResult<void> write_hangar_lanes(DocumentEncoder& out, const std::array<StrategicHangarState, 2>& hangars) {
  using H = StrategicHangarState;
  const auto lane = [&](std::string_view key, auto field) {
    return write_lane(out, key, hangars,
                      [&](const H& h) { return out.unsigned_integer(static_cast<std::uint64_t>(h.*field)); });
  };
  if (auto r = lane(kHangarLaneKeys[Ho], &H::owner); !r) return r;
  if (auto r = lane(kHangarLaneKeys[Hh], &H::health); !r) return r;
  if (auto r = lane(kHangarLaneKeys[Ht], &H::capturing_team); !r) return r;
  return lane(kHangarLaneKeys[Hc], &H::capture_permille);
}

// The key and value of an optional unsigned field, only when present.
CodecResult<void> optional_u64(DocumentEncoder& out, std::string_view key, const std::optional<std::int64_t>& value) {
  // Presence is tested, not the value: a field holding 0 is still written, so read_ship can tell
  // it from an absent one.
  if (!value) return {};
  return pair_unsigned(out, key, static_cast<std::uint64_t>(*value));
}

// The keys up to oc are written at any level, since read_ship refuses a ship without them; what
// follows is left out when it is empty or when the level drops it.
CodecResult<void> write_ship(DocumentEncoder& out, const StrategicShip& ship, std::uint8_t level) {
  const auto key = [](ShipKey k) { return kShipKeyNames[k]; };
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_text(out, key(SA), ship.actor.as_str()); !r) return r;
  if (auto r = pair_unsigned(out, key(ST), static_cast<std::uint64_t>(ship.team)); !r) return r;
  if (auto r = pair_integer(out, key(SX), ship.x); !r) return r;
  if (auto r = pair_integer(out, key(SZ), ship.z); !r) return r;
  if (auto r = pair_unsigned(out, key(SE), static_cast<std::uint64_t>(ship.energy)); !r) return r;
  if (auto r = pair_bool(out, key(SL), ship.alive); !r) return r;
  if (auto r = pair_unsigned(out, key(SR), static_cast<std::uint64_t>(ship.respawn_countdown)); !r) return r;
  if (auto r = write_lane(out, key(SOc), ship.ordnance_cells,
                          [&](std::int32_t cell) { return out.unsigned_integer(static_cast<std::uint64_t>(cell)); });
      !r) {
    return r;
  }
  // Zero is the value read_ship assumes when om or er is missing, so leaving it out saves bytes
  // without losing anything.
  if (ship.energy_service != 0) {
    if (auto r = pair_unsigned(out, key(SOm), ship.energy_service); !r) return r;
  }
  if (ship.reserved_energy != 0) {
    if (auto r = pair_unsigned(out, key(SEr), static_cast<std::uint64_t>(ship.reserved_energy)); !r) return r;
  }
  if (ship.reserved_cell) {
    if (auto r = pair_unsigned(out, key(SCi), *ship.reserved_cell); !r) return r;
  }
  // Written here instead of in the loop below, to keep the keys in the order of ShipKey, where ls
  // comes before lp.
  if (auto r = optional_u64(out, key(SLs), ship.reservation_sequence); !r) return r;
  if (ship.launch_payload) {
    if (auto r = pair_unsigned(out, key(SLp), *ship.launch_payload); !r) return r;
  }
  for (const OptionalShipValue& value : kOptionalShipValues) {
    // Without this skip the map would hold ls twice.
    if (value.key == SLs) continue;
    // A pending reservation travels with its mark, at any level: a reader
    // checks the one against the other.
    const bool pending_mark = value.key == SLl && ship.reservation_sequence.has_value();
    // At level 1 a ship without a reservation sequence loses ll, lo and the four flare values but
    // keeps lr, lc and lx; with a reservation sequence it keeps ll as well.
    if (level >= value.dropped_from && !pending_mark) continue;
    if (auto r = optional_u64(out, key(value.key), ship.*value.field); !r) return r;
  }
  if (ship.deployable_request && level < kRequestsDropped) {
    const StrategicDeployableRequest& request = *ship.deployable_request;
    // Four fixed places: revision, kind, first and second. An absent first or second is sent as 0,
    // and read_ship turns a 0 in these two places back into absent.
    const std::array<std::uint64_t, 4> record = {static_cast<std::uint64_t>(request.revision), request.kind,
                                                 static_cast<std::uint64_t>(request.first.value_or(0)),
                                                 static_cast<std::uint64_t>(request.second.value_or(0))};
    if (auto r = write_lane(out, key(SDc), record, [&](std::uint64_t v) { return out.unsigned_integer(v); }); !r) {
      return r;
    }
  }
  return out.end_indefinite();
}

// Deployables travel as arrays without keys, so meaning comes from position alone and the order of
// the calls is the order of kDeployableLayout. No item may be left out; a target without a value
// has to be replaced by null.
CodecResult<void> write_deployable(DocumentEncoder& out, const StrategicDeployable& d, std::uint8_t level) {
  const auto u = [&](std::uint64_t v) { return out.unsigned_integer(v); };
  const auto i = [&](std::int64_t v) { return out.integer(v); };
  // Widens a signed count for an unsigned item; it relies on the count not being negative, as -1
  // would become 2^64 - 1 and exceed the 32-bit bound on reading.
  const auto n = [](std::int32_t v) { return static_cast<std::uint64_t>(v); };
  if (auto r = out.begin_indefinite(cbor::kArray); !r) return r;
  if (auto r = u(d.id); !r) return r;
  if (auto r = out.text(d.operator_id.as_str()); !r) return r;
  if (auto r = u(static_cast<std::uint64_t>(d.team)); !r) return r;
  if (auto r = u(d.configuration); !r) return r;
  for (const std::int32_t coordinate : d.position) {
    if (auto r = i(coordinate); !r) return r;
  }
  if (auto r = i(d.yaw); !r) return r;
  // Items 8 to 15 of the layout, counted from 0. Listing them in one loop keeps the error check in
  // one place, but the order inside the braces is the wire order.
  for (const std::uint64_t value :
       {std::uint64_t{d.supporting_node}, std::uint64_t{d.efficiency}, std::uint64_t{d.lifecycle},
        std::uint64_t{d.pause}, n(d.fabrication), n(d.fabrication_required), n(d.health), n(d.maximum_health)}) {
    if (auto r = u(value); !r) return r;
  }
  if (auto r = out.boolean(d.collision); !r) return r;
  for (const std::uint64_t value : {n(d.commissioning), n(d.charge), n(d.capacity), n(d.cadence)}) {
    if (auto r = u(value); !r) return r;
  }
  // A dropped target is written as null, not skipped, so that aim yaw and what follows stay at
  // items 22 to 25.
  if (d.target && level < kTargetsDropped) {
    if (auto r = out.text(d.target->as_str()); !r) return r;
  } else if (auto r = out.null(); !r) {
    return r;
  }
  if (auto r = i(d.aim_yaw); !r) return r;
  if (auto r = i(d.aim_pitch); !r) return r;
  if (auto r = u(d.fire_sequence); !r) return r;
  if (auto r = u(n(d.cooldown)); !r) return r;
  return out.end_indefinite();
}

// Each lane is left out when neither team has a value for it; as soon as one has, both entries are
// written, because the reader accepts only lanes of two. A focus of none and 5 goes out as -1 and
// 5.
CodecResult<void> write_designations(DocumentEncoder& out, const StrategicState& state, std::uint8_t level) {
  const auto& designations = state.designations();
  const auto any = [&](auto&& has) { return has(designations[0]) || has(designations[1]); };
  const auto& focus = state.objective_focus();
  if (focus[0] || focus[1]) {
    if (auto r = write_lane(out, kFocus, focus, [&](const auto& f) { return write_optional_index(out, f); }); !r) {
      return r;
    }
  }
  if (any([](const StrategicDesignation& d) { return d.target_socket.has_value(); })) {
    if (auto r = write_lane(out, kDesignatedSocket, designations,
                            [&](const StrategicDesignation& d) { return write_optional_index(out, d.target_socket); });
        !r) {
      return r;
    }
  }
  if (any([](const StrategicDesignation& d) { return d.revision.has_value(); })) {
    // 0 marks a team without a revision, and assemble_designations reads it back as absent.
    if (auto r =
            write_lane(out, kDesignationRevision, designations,
                       [&](const StrategicDesignation& d) { return out.unsigned_integer(d.revision.value_or(0)); });
        !r) {
      return r;
    }
  }
  if (any([](const StrategicDesignation& d) { return d.tick != 0; })) {
    if (auto r = write_lane(
            out, kDesignationTick, designations,
            [&](const StrategicDesignation& d) { return out.unsigned_integer(static_cast<std::uint64_t>(d.tick)); });
        !r) {
      return r;
    }
  }
  // From the targets' level on every designator is null, so the lane has
  // nothing to carry and is left out as for a state without designators.
  if (level < kTargetsDropped && any([](const StrategicDesignation& d) { return d.designator.has_value(); })) {
    return write_lane(out, kDesignator, designations, [&](const StrategicDesignation& d) {
      return d.designator ? out.text(d.designator->as_str()) : out.null();
    });
  }
  return {};
}

// Writes the map in one pass and stops at the first error, which can leave the encoder with a
// partial document; a caller that wants to try again needs a fresh encoder.
CodecResult<void> write_state(DocumentEncoder& out, const StrategicState& state, std::uint8_t level) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_text(out, kScalarKeys[R], state.ruleset().as_str()); !r) return r;
  if (auto r = pair_text(out, kScalarKeys[Rh], state.ruleset_digest().as_str()); !r) return r;
  if (auto r = pair_text(out, kScalarKeys[A], state.arena_digest().as_str()); !r) return r;
  // Has to follow the Scalar enum from T on, since the loop pairs numbers[k - T] with
  // kScalarKeys[k]: for p, k is 5 and the entry is numbers[2].
  const std::array<std::uint64_t, kScalars - T> numbers = {state.tick(),
                                                           state.command_sequence(),
                                                           state.finished() ? 1U : 0U,
                                                           static_cast<std::uint64_t>(state.winner()),
                                                           static_cast<std::uint64_t>(state.finish_cause()),
                                                           static_cast<std::uint64_t>(state.capturing_victor())};
  for (std::size_t k = T; k < kScalars; ++k) {
    if (auto r = pair_unsigned(out, kScalarKeys[k], numbers[k - T]); !r) return r;
  }
  if (auto r = write_socket_lanes(out, state.sockets()); !r) return r;
  if (auto r = write_lane(out, kEdges, state.edges(), [&](bool edge) { return out.boolean(edge); }); !r) return r;
  if (auto r = write_hangar_lanes(out, state.hangars()); !r) return r;
  if (auto r =
          write_lane(out, kShips, state.ships(), [&](const StrategicShip& s) { return write_ship(out, s, level); });
      !r) {
    return r;
  }
  // An empty list is left out here, whereas the ship lane is written even when empty; decode
  // accepts a document without either key.
  if (!state.deployables().empty()) {
    if (auto r = write_lane(out, kDeployables, state.deployables(),
                            [&](const StrategicDeployable& d) { return write_deployable(out, d, level); });
        !r) {
      return r;
    }
  }
  for (std::size_t team = 0; team < kCounterKeys.size(); ++team) {
    // decode takes a missing counter as 0, so only other values cost bytes. The signed writer is
    // used, matching the signed read in read_document_key.
    if (state.team_counters()[team] == 0) continue;
    if (auto r = pair_integer(out, kCounterKeys[team], state.team_counters()[team]); !r) return r;
  }
  if (auto r = write_designations(out, state, level); !r) return r;
  return out.end_indefinite();
}

// ---------------------------------------------------------------- reading

// A lane as read: up to N entries and their count; places past the count
// hold the caller's fill value.
template <typename Entry, std::size_t N>
struct Lane {
  std::array<Entry, N> entries{};
  std::size_t count = 0;
};

// Reads a lane (an array, definite or indefinite) of entries read by
// `read_entry`: entry N + 1 is Capacity; another CBOR type is Malformed and
// input ending inside the lane UnexpectedEnd (both from the decoder).
template <typename Entry, std::size_t N, typename ReadEntry>
CodecResult<Lane<Entry, N>> read_lane(Decoder& decoder, Entry fill, ReadEntry&& read_entry) {
  Lane<Entry, N> lane;
  lane.entries.fill(fill);
  auto head = decoder.container(cbor::kArray);
  if (!head) return std::unexpected(head.error());
  for (;;) {
    const auto more = decoder.next_element(*head);
    if (!more) return std::unexpected(more.error());
    if (!*more) return lane;
    // Tested after the array is known to go on and before the entry is read: with N = 2, two
    // entries and an end are accepted, while a third is refused before it could reach entries[2],
    // which lies outside the array.
    if (lane.count == N) return std::unexpected(Error::capacity());
    const auto entry = read_entry(decoder);
    if (!entry) return std::unexpected(entry.error());
    lane.entries[lane.count++] = *entry;
  }
}

template <std::size_t N>
using UnsignedLane = Lane<std::uint64_t, N>;
template <std::size_t N>
using SignedLane = Lane<std::int64_t, N>;

template <std::size_t N>
CodecResult<UnsignedLane<N>> read_unsigned_lane(Decoder& d) {
  return read_lane<std::uint64_t, N>(d, 0, [](Decoder& e) { return e.unsigned_integer(); });
}
template <std::size_t N>
CodecResult<SignedLane<N>> read_signed_lane(Decoder& d, std::int64_t fill) {
  return read_lane<std::int64_t, N>(d, fill, [](Decoder& e) { return e.integer(); });
}
CodecResult<UnsignedLane<StrategicState::kMaxSockets>> read_bool_lane(Decoder& d) {
  // Booleans are kept as 0 or 1 in 64 bits so that sp and se fit in the same socket_lanes array as
  // the numeric lanes.
  return read_lane<std::uint64_t, StrategicState::kMaxSockets>(d, 0, [](Decoder& e) -> CodecResult<std::uint64_t> {
    const auto value = e.boolean();
    if (!value) return std::unexpected(value.error());
    return *value ? 1U : 0U;
  });
}

// A signed value within the 32-bit range, else InvalidField `field`.
CodecResult<std::int32_t> read_signed_32(Decoder& decoder, std::string_view field) {
  const auto value = decoder.integer();
  if (!value) return std::unexpected(value.error());
  // Checked while still 64 bits wide: narrowing first would turn 2147483648 into -2147483648 and
  // hide the excess.
  if (!in_range(*value, kI32Low, kI32High)) return std::unexpected(Error::invalid_field(field));
  return static_cast<std::int32_t>(*value);
}

// A text that must be a valid actor identity, else InvalidField `field`.
CodecResult<StrategicActorId> read_actor(Decoder& decoder, std::string_view field) {
  const auto text = decoder.text(kAnyText);
  if (!text) return std::unexpected(text.error());
  const auto id = StrategicActorId::try_new(*text);
  if (!id) return std::unexpected(Error::invalid_field(field));
  return *id;
}

// An actor identity or null.
CodecResult<std::optional<StrategicActorId>> read_optional_actor(Decoder& decoder, std::string_view field) {
  // A null is only looked at by peek, so it still has to be consumed; otherwise the next read
  // would meet it again. Anything other than null goes to read_actor and has to be a valid
  // identity.
  if (decoder.peek() == cbor::kNull) {
    if (auto r = decoder.skip_at_depth(0); !r) return std::unexpected(r.error());
    return std::optional<StrategicActorId>{};
  }
  const auto id = read_actor(decoder, field);
  if (!id) return std::unexpected(id.error());
  return std::optional<StrategicActorId>{*id};
}

// An array of exactly `N` unsigned values, each at most the bound of its
// place; a different length or an entry past its bound is InvalidField
// `field`.
template <std::size_t N>
CodecResult<std::array<std::uint64_t, N>> read_unsigned_record(Decoder& decoder,
                                                               const std::array<std::uint64_t, N>& high,
                                                               std::string_view field) {
  // The lane gets one place more than N, so both kinds of excess end as InvalidField: with N = 3,
  // four entries give a count of 4 and fail the length test, and five give Capacity, which is
  // translated here. Other decoder errors pass through.
  const auto lane = read_lane<std::uint64_t, N + 1>(decoder, 0, [](Decoder& e) { return e.unsigned_integer(); });
  if (!lane)
    return std::unexpected(lane.error().kind == ProtocolCodecErrorKind::Capacity ? Error::invalid_field(field)
                                                                                 : lane.error());
  if (lane->count != N) return std::unexpected(Error::invalid_field(field));
  std::array<std::uint64_t, N> values{};
  for (std::size_t k = 0; k < N; ++k) {
    if (lane->entries[k] > high[k]) return std::unexpected(Error::invalid_field(field));
    values[k] = lane->entries[k];
  }
  return values;
}

// Reads the map into loose optionals first and builds the ship afterwards, so this function does
// not depend on the order of the keys. Missing keys are looked for after the map ends, and the
// finished ship is then put before StrategicShip::try_new.
CodecResult<StrategicShip> read_ship(Decoder& decoder) {
  std::optional<StrategicActorId> actor;
  std::optional<bool> alive;
  std::optional<std::array<std::uint64_t, 3>> cells;
  std::optional<std::array<std::uint64_t, 4>> request;
  // Every numeric key's value, as its bits.
  std::array<std::optional<std::int64_t>, kShipKeys> numbers{};
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    std::size_t k = 0;
    while (k < kShipKeys && kShipKeyNames[k] != key) ++k;
    // An unknown key is answered with false and its value is left unread, for read_map to deal
    // with.
    if (k == kShipKeys) return false;
    const std::string_view field = kShipFields[k];
    switch (k) {
      case SA:
        return read_once(actor, field, [&] { return read_actor(d, field); });
      case SL:
        return read_once(alive, field, [&] { return d.boolean(); });
      case SOc:
        return read_once(cells, field, [&] { return read_unsigned_record<3>(d, {kU32, kU32, kU32}, field); });
      case SDc:
        return read_once(request, field, [&] { return read_unsigned_record<4>(d, {kU32, kU8, kU64, kU64}, field); });
      case SX:
      case SZ:
        return read_once(numbers[k], field, [&]() -> CodecResult<std::int64_t> {
          const auto value = read_signed_32(d, field);
          if (!value) return std::unexpected(value.error());
          return *value;
        });
      default: {
        // The limit is 2 for the team, 32 bits for e, r and er, and 8 bits for om, ci and lp; the
        // ten optional 64-bit values fall to the last branch. The later narrowing casts depend on
        // these limits.
        const std::uint64_t high = k == ST                              ? 2
                                   : (k == SE || k == SR || k == SEr)   ? kU32
                                   : (k == SOm || k == SCi || k == SLp) ? kU8
                                                                        : kU64;
        return read_once(numbers[k], field, [&]() -> CodecResult<std::int64_t> {
          const auto value = read_unsigned_at_most(d, high, field);
          if (!value) return std::unexpected(value.error());
          // A value past 2^63 - 1 is kept as its bits and so becomes negative: 2^63 is stored as
          // -2^63.
          return from_u64_bits(*value);
        });
      }
    }
  };
  if (auto r = read_map(decoder, kKeyBytes, on_key); !r) return std::unexpected(r.error());
  for (const ShipKey k : kRequiredShipKeys) {
    const bool present = k == SA    ? actor.has_value()
                         : k == SL  ? alive.has_value()
                         : k == SOc ? cells.has_value()
                                    : numbers[k].has_value();
    if (!present) return std::unexpected(Error::missing_field(kShipFields[k]));
  }
  StrategicShip ship;
  ship.actor = *actor;
  ship.team = static_cast<ReplicatedTeam>(*numbers[ST]);
  ship.x = static_cast<std::int32_t>(*numbers[SX]);
  ship.z = static_cast<std::int32_t>(*numbers[SZ]);
  ship.energy = from_u32_bits(static_cast<std::uint64_t>(*numbers[SE]));
  ship.alive = *alive;
  ship.respawn_countdown = from_u32_bits(static_cast<std::uint64_t>(*numbers[SR]));
  for (std::size_t c = 0; c < 3; ++c) ship.ordnance_cells[c] = from_u32_bits((*cells)[c]);
  ship.energy_service = static_cast<std::uint8_t>(numbers[SOm].value_or(0));
  ship.reserved_energy = from_u32_bits(static_cast<std::uint64_t>(numbers[SEr].value_or(0)));
  if (numbers[SCi]) ship.reserved_cell = static_cast<std::uint8_t>(*numbers[SCi]);
  if (numbers[SLp]) ship.launch_payload = static_cast<std::uint8_t>(*numbers[SLp]);
  // Copies the absent ones too: a key that did not appear gives an empty optional in the ship.
  for (const OptionalShipValue& value : kOptionalShipValues) ship.*value.field = numbers[value.key];
  if (request) {
    // On the wire 0 stands for an absent first or second, so a record of 5, 1, 0, 9 gives revision
    // 5, kind 1, no first and a second of 9.
    const auto value_or_absent = [](std::uint64_t v) {
      return v == 0 ? std::nullopt : std::optional<std::int64_t>{from_u64_bits(v)};
    };
    ship.deployable_request =
        StrategicDeployableRequest{from_u32_bits((*request)[0]), static_cast<std::uint8_t>((*request)[1]),
                                   value_or_absent((*request)[2]), value_or_absent((*request)[3])};
  }
  const auto checked = StrategicShip::try_new(ship);
  if (!checked) return std::unexpected(Error::invalid_field(kShips));
  return *checked;
}

// Reads the 26 items in layout order into holders by kind, then fills the record by index. Unlike
// a map, the array cannot skip an item or change the order.
CodecResult<StrategicDeployable> read_deployable(Decoder& decoder) {
  auto head = decoder.container(cbor::kArray);
  if (!head) return std::unexpected(head.error());
  std::array<std::uint64_t, kDeployableItems> numbers{};  // unsigned and signed items, as bits
  StrategicActorId operator_id;
  std::optional<StrategicActorId> target;
  bool collision = false;
  for (std::size_t k = 0; k < kDeployableItems; ++k) {
    const DeployableItem& item = kDeployableLayout[k];
    const auto more = decoder.next_element(*head);
    if (!more) return std::unexpected(more.error());
    // The error names the first item not there: an array of 25 items reports deployable cooldown.
    if (!*more) return std::unexpected(Error::missing_field(item.name));
    switch (item.kind) {
      case Item::Unsigned: {
        const auto value = read_unsigned_at_most(decoder, item.high, item.name);
        if (!value) return std::unexpected(value.error());
        numbers[k] = *value;
        break;
      }
      case Item::Signed32: {
        const auto value = read_signed_32(decoder, item.name);
        if (!value) return std::unexpected(value.error());
        // Sign-extended through 64 bits, so that from_u32_bits gets the number back from the low
        // half: -5 is held as 2^64 - 5 and returns as -5.
        numbers[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(*value));
        break;
      }
      case Item::Text: {
        const auto value = read_actor(decoder, item.name);
        if (!value) return std::unexpected(value.error());
        // The layout has one Text, one TextOrNull and one Boolean row, so each of these kinds can
        // write to a single variable; a second row of such a kind would overwrite the first.
        operator_id = *value;
        break;
      }
      case Item::TextOrNull: {
        const auto value = read_optional_actor(decoder, item.name);
        if (!value) return std::unexpected(value.error());
        target = *value;
        break;
      }
      case Item::Boolean: {
        const auto value = decoder.boolean();
        if (!value) return std::unexpected(value.error());
        collision = *value;
        break;
      }
    }
  }
  // Asks once more after the last item: the array has to end here, and a 27th item is refused
  // instead of being left in the input.
  const auto more = decoder.next_element(*head);
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(Error::invalid_field(kDeployableRecord));
  const auto i32 = [&](std::size_t k) { return from_u32_bits(numbers[k]); };
  StrategicDeployable d;
  // The indices are the row numbers of kDeployableLayout. Places 1, 16 and 21 of numbers stay 0,
  // as the operator, collision and target are held in their own variables.
  d.id = numbers[0];
  d.operator_id = operator_id;
  d.team = static_cast<ReplicatedTeam>(numbers[2]);
  d.configuration = static_cast<std::uint8_t>(numbers[3]);
  d.position = {i32(4), i32(5), i32(6)};
  d.yaw = i32(7);
  d.supporting_node = static_cast<std::uint16_t>(numbers[8]);
  d.efficiency = static_cast<std::uint16_t>(numbers[9]);
  d.lifecycle = static_cast<std::uint8_t>(numbers[10]);
  d.pause = static_cast<std::uint8_t>(numbers[11]);
  d.fabrication = i32(12);
  d.fabrication_required = i32(13);
  d.health = i32(14);
  d.maximum_health = i32(15);
  d.collision = collision;
  d.commissioning = i32(17);
  d.charge = i32(18);
  d.capacity = i32(19);
  d.cadence = i32(20);
  d.target = target;
  d.aim_yaw = i32(22);
  d.aim_pitch = i32(23);
  d.fire_sequence = numbers[24];
  d.cooldown = i32(25);
  const auto checked = StrategicDeployable::try_new(d);
  if (!checked) return std::unexpected(Error::invalid_field(kDeployableRecord));
  return *checked;
}

// Everything a document's map held, as read.
struct DocumentFields {
  // An empty optional, here and in the members below, means that the key did not appear, which
  // lets decode report missing keys after the map has been read in whatever order.
  std::optional<ProtocolText<128>> ruleset;
  std::optional<Sha256Digest> ruleset_digest;
  std::optional<Sha256Digest> arena_digest;
  std::array<std::optional<std::uint64_t>, kScalars> numbers{};  // "t".."o"
  std::array<std::optional<std::int64_t>, 2> counters{};
  // The place of su stays empty; its signed entries go to downstream instead, which is why loops
  // over the lanes single out Su.
  std::array<std::optional<UnsignedLane<StrategicState::kMaxSockets>>, kSocketLanes> socket_lanes{};
  std::optional<SignedLane<StrategicState::kMaxSockets>> downstream;
  std::optional<Lane<bool, StrategicState::kMaxEdges>> edges;
  std::array<std::optional<UnsignedLane<2>>, kHangarLanes> hangar_lanes{};
  // Held as signed 64-bit numbers until assemble_designations has checked their range, since -1
  // marks an absent index in of and dt.
  std::optional<SignedLane<2>> focus, designated_socket, revision, designation_tick;
  std::optional<Lane<std::optional<StrategicActorId>, 2>> designators;
  std::optional<BoundedList<StrategicShip, StrategicState::kMaxShips>> ships;
  std::optional<BoundedList<StrategicDeployable, StrategicState::kMaxDeployables>> deployables;
};

// Finds the key among the tables and reads its value into the matching holder, returning false
// when no key matches. For lanes only type and capacity are settled here; their lengths and the
// bounds of their entries wait until the map is complete, when lanes can be compared with one
// another.
CodecResult<bool> read_document_key(DocumentFields& f, std::string_view key, Decoder& d) {
  if (key == kScalarKeys[R]) {
    return read_once(f.ruleset, key,
                     [&] { return read_text_value(d, 128, kScalarKeys[R], ProtocolText<128>::try_new); });
  }
  if (key == kScalarKeys[Rh]) {
    return read_once(f.ruleset_digest, key,
                     [&] { return read_text_value(d, Sha256Digest::kChars, kScalarKeys[Rh], Sha256Digest::try_new); });
  }
  if (key == kScalarKeys[A]) {
    return read_once(f.arena_digest, key,
                     [&] { return read_text_value(d, Sha256Digest::kChars, kScalarKeys[A], Sha256Digest::try_new); });
  }
  for (std::size_t k = T; k < kScalars; ++k) {
    if (key != kScalarKeys[k]) continue;
    // t and q may use all 64 bits, p is 0 or 1, and w, x and o are at most 2, which the enum casts
    // in decode depend on.
    const std::uint64_t high = k == T || k == Q ? kU64 : k == P ? 1 : 2;
    return read_once(f.numbers[k], kScalarKeys[k], [&] { return read_unsigned_at_most(d, high, kScalarKeys[k]); });
  }
  for (std::size_t team = 0; team < kCounterKeys.size(); ++team) {
    if (key == kCounterKeys[team]) return read_once(f.counters[team], kCounterKeys[team], [&] { return d.integer(); });
  }
  for (std::size_t k = 0; k < kSocketLanes; ++k) {
    if (key != kSocketLaneKeys[k]) continue;
    // A separate branch because su can hold -1; sp and se need one because they are CBOR booleans,
    // not numbers.
    if (k == Su)
      return read_once(f.downstream, kSocketLaneKeys[k],
                       [&] { return read_signed_lane<StrategicState::kMaxSockets>(d, -1); });
    if (k == Sp || k == Se) return read_once(f.socket_lanes[k], kSocketLaneKeys[k], [&] { return read_bool_lane(d); });
    return read_once(f.socket_lanes[k], kSocketLaneKeys[k],
                     [&] { return read_unsigned_lane<StrategicState::kMaxSockets>(d); });
  }
  for (std::size_t k = 0; k < kHangarLanes; ++k) {
    if (key == kHangarLaneKeys[k])
      return read_once(f.hangar_lanes[k], kHangarLaneKeys[k], [&] { return read_unsigned_lane<2>(d); });
  }
  if (key == kEdges) {
    return read_once(f.edges, kEdges, [&] {
      return read_lane<bool, StrategicState::kMaxEdges>(d, false, [](Decoder& e) { return e.boolean(); });
    });
  }
  if (key == kFocus) return read_once(f.focus, kFocus, [&] { return read_signed_lane<2>(d, -1); });
  if (key == kDesignatedSocket) {
    return read_once(f.designated_socket, kDesignatedSocket, [&] { return read_signed_lane<2>(d, -1); });
  }
  if (key == kDesignationRevision) {
    return read_once(f.revision, kDesignationRevision, [&] { return read_signed_lane<2>(d, 0); });
  }
  if (key == kDesignationTick) {
    return read_once(f.designation_tick, kDesignationTick, [&] { return read_signed_lane<2>(d, 0); });
  }
  if (key == kDesignator) {
    return read_once(f.designators, kDesignator, [&] {
      return read_lane<std::optional<StrategicActorId>, 2>(
          d, std::nullopt, [](Decoder& e) { return read_optional_actor(e, kDesignator); });
    });
  }
  if (key == kShips) {
    return read_once(f.ships, kShips,
                     [&] { return read_bounded_array<StrategicShip, StrategicState::kMaxShips>(d, read_ship); });
  }
  if (key == kDeployables) {
    return read_once(f.deployables, kDeployables, [&] {
      return read_bounded_array<StrategicDeployable, StrategicState::kMaxDeployables>(d, read_deployable);
    });
  }
  return false;
}

// The sockets from their lanes: present in lane order, as long as "so",
// entries within their bounds socket by socket.
CodecResult<std::size_t> assemble_sockets(const DocumentFields& f,
                                          std::array<StrategicSocketState, StrategicState::kMaxSockets>& sockets) {
  // Goes from coarse to fine: first that every lane is there, then that the lengths agree, then
  // the values. Later steps dereference the optionals without a test and need the first one done.
  for (std::size_t k = 0; k < kSocketLanes; ++k) {
    const bool present = k == Su ? f.downstream.has_value() : f.socket_lanes[k].has_value();
    if (!present) return std::unexpected(Error::missing_field(kSocketLaneKeys[k]));
  }
  // The lane so sets the length. With so of 3 entries and sh of 2 the document is refused, as the
  // third socket would otherwise take its health from the fill value.
  const std::size_t count = f.socket_lanes[So]->count;
  for (std::size_t k = 0; k < kSocketLanes; ++k) {
    const std::size_t length = k == Su ? f.downstream->count : f.socket_lanes[k]->count;
    if (length != count) return std::unexpected(Error::invalid_field(kSocketLanesField));
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Gathers one socket across the lanes: with so = [1, 2] and sh = [100, 250], the second socket
    // gets owner 2 and health 250.
    std::array<std::uint64_t, kSocketLanes> v{};
    for (std::size_t k = 0; k < kSocketLanes; ++k) {
      if (k == Su) {
        const std::int64_t downstream = f.downstream->entries[i];
        if (!in_range(downstream, -1, static_cast<std::int64_t>(kU16))) {
          return std::unexpected(Error::invalid_field(kSocketLaneKeys[k]));
        }
        // -1 wraps to 2^64 - 1 here and is not used: the test on the signed entry below decides
        // whether downstream is set.
        v[k] = static_cast<std::uint64_t>(downstream);
        continue;
      }
      v[k] = f.socket_lanes[k]->entries[i];
      // Checked before the casts below narrow the value; without it a structure of 256 would turn
      // into 0.
      if (v[k] > kSocketLaneHigh[k]) return std::unexpected(Error::invalid_field(kSocketLaneKeys[k]));
    }
    StrategicSocketState& s = sockets[i];
    s.owner = static_cast<ReplicatedTeam>(v[So]);
    s.structure = static_cast<std::uint8_t>(v[Ss]);
    s.construction_permille = static_cast<std::uint16_t>(v[Sc]);
    s.health = from_u32_bits(v[Sh]);
    s.powered = v[Sp] != 0;
    s.construction_cooldown = from_u32_bits(v[Sd]);
    s.shield_active = v[Se] != 0;
    s.shield = from_u32_bits(v[Sg]);
    s.shield_break_countdown = from_u32_bits(v[Sr]);
    s.shield_recovery_delay = from_u32_bits(v[Sx]);
    // With -1 the field is left as the caller's array holds it, which decode has
    // value-initialised.
    if (f.downstream->entries[i] >= 0) s.downstream = static_cast<std::uint16_t>(v[Su]);
  }
  return count;
}

CodecResult<std::array<StrategicHangarState, 2>> assemble_hangars(const DocumentFields& f) {
  for (std::size_t k = 0; k < kHangarLanes; ++k) {
    if (!f.hangar_lanes[k]) return std::unexpected(Error::missing_field(kHangarLaneKeys[k]));
  }
  for (std::size_t k = 0; k < kHangarLanes; ++k) {
    if (f.hangar_lanes[k]->count != 2) return std::unexpected(Error::invalid_field(kHangarLanesField));
  }
  std::array<StrategicHangarState, 2> hangars{};
  for (std::size_t team = 0; team < 2; ++team) {
    for (std::size_t k = 0; k < kHangarLanes; ++k) {
      if (f.hangar_lanes[k]->entries[team] > kHangarLaneHigh[k]) {
        return std::unexpected(Error::invalid_field(kHangarLaneKeys[k]));
      }
    }
    const auto value = [&](HangarLane k) { return f.hangar_lanes[k]->entries[team]; };
    // The order here is that of the members of StrategicHangarState, health first, and not that of
    // the lanes, which start with the owner.
    hangars[team] =
        StrategicHangarState{from_u32_bits(value(Hh)), static_cast<std::uint16_t>(value(Hc)),
                             static_cast<ReplicatedTeam>(value(Ho)), static_cast<ReplicatedTeam>(value(Ht))};
  }
  return hangars;
}

// The designations and objective focus from their two-entry lanes.
struct AssembledDesignations {
  std::array<std::optional<std::uint16_t>, 2> objective_focus{};
  std::array<StrategicDesignation, 2> designations{};
};

// The lanes may be missing one by one: a missing index lane is read as -1 for both teams, a
// missing revision or tick as 0. This undoes the omissions of write_designations.
CodecResult<AssembledDesignations> assemble_designations(const DocumentFields& f) {
  AssembledDesignations parts;
  for (const auto* lane : {&f.designated_socket, &f.revision, &f.designation_tick}) {
    if (*lane && (*lane)->count != 2) return std::unexpected(Error::invalid_field(kDesignationLanesField));
  }
  if (f.designators && f.designators->count != 2) return std::unexpected(Error::invalid_field(kDesignationLanesField));
  if (f.focus && f.focus->count != 2) return std::unexpected(Error::invalid_field(kFocus));
  // Turns a wire index into an optional: a missing lane or -1 gives none, 7 gives 7, and -2 or
  // 65536 is refused under the lane's key.
  const auto index = [](const std::optional<SignedLane<2>>& lane, std::size_t team,
                        std::string_view field) -> CodecResult<std::optional<std::uint16_t>> {
    const std::int64_t value = lane ? lane->entries[team] : -1;
    if (!in_range(value, -1, static_cast<std::int64_t>(kU16))) return std::unexpected(Error::invalid_field(field));
    if (value < 0) return std::optional<std::uint16_t>{};
    return std::optional<std::uint16_t>{static_cast<std::uint16_t>(value)};
  };
  for (std::size_t team = 0; team < 2; ++team) {
    const auto focus = index(f.focus, team, kFocus);
    if (!focus) return std::unexpected(focus.error());
    parts.objective_focus[team] = *focus;
    const auto socket = index(f.designated_socket, team, kDesignatedSocket);
    if (!socket) return std::unexpected(socket.error());
    StrategicDesignation& designation = parts.designations[team];
    designation.target_socket = *socket;
    const std::int64_t revision = f.revision ? f.revision->entries[team] : 0;
    // The lane is read as signed 64-bit numbers, so both ends need a test before the cast to 32
    // bits. 0 then means no revision, as write_designations sends it.
    if (!in_range(revision, 0, static_cast<std::int64_t>(kU32))) {
      return std::unexpected(Error::invalid_field(kDesignationRevision));
    }
    if (revision != 0) designation.revision = static_cast<std::uint32_t>(revision);
    const std::int64_t tick = f.designation_tick ? f.designation_tick->entries[team] : 0;
    if (tick < 0) return std::unexpected(Error::invalid_field(kDesignationTick));
    designation.tick = tick;
    if (f.designators) designation.designator = f.designators->entries[team];
  }
  return parts;
}

}  // namespace

// Writes at the full level and passes on the writer's error if that fails; nothing is dropped to
// make the document fit.
CodecResult<EncodedStrategicState> StrategicStateCodec::encode(const StrategicState& state) {
  DocumentEncoder out;
  if (auto r = write_state(out, state, kFullPublication); !r) return std::unexpected(r.error());
  return EncodedStrategicState(out);
}

// Tries the levels from the full one to the leanest and returns the first document that can be
// written, together with its level, so the caller knows what was left out. A failure of any kind
// counts as not fitting and, after the last level, is reported as capacity.
CodecResult<PublishedStrategicState> StrategicStateCodec::encode_for_publication(const StrategicState& state) {
  for (std::uint8_t level = kFullPublication; level <= kLeanestPublication; ++level) {
    // A new encoder per level, because a failed attempt can leave part of a document behind.
    DocumentEncoder out;
    if (write_state(out, state, level)) return PublishedStrategicState{EncodedStrategicState(out), level};
  }
  return std::unexpected(Error::capacity());
}

// Runs from bytes to fields to parts to state, returning at the first error. Because lanes are
// assembled before the scalars are looked for, a document lacking both so and t is reported for
// so.
CodecResult<StrategicState> StrategicStateCodec::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kDocumentCapacity) return std::unexpected(Error::capacity());
  if (bytes.empty()) return std::unexpected(Error::unexpected_end());
  Decoder decoder(bytes);
  DocumentFields f;
  auto on_key = [&f](std::string_view key, Decoder& d) { return read_document_key(f, key, d); };
  if (auto r = read_map(decoder, kKeyBytes, on_key); !r) return std::unexpected(r.error());
  // The map has to use up the input; bytes after it make the document malformed.
  if (!decoder.at_end()) return std::unexpected(Error::malformed());

  // Declared here because parts holds a span into it; like f, it has to stay alive through the
  // call to StrategicState::try_new.
  std::array<StrategicSocketState, StrategicState::kMaxSockets> sockets{};
  const auto socket_count = assemble_sockets(f, sockets);
  if (!socket_count) return std::unexpected(socket_count.error());
  const auto hangars = assemble_hangars(f);
  if (!hangars) return std::unexpected(hangars.error());
  const auto designations = assemble_designations(f);
  if (!designations) return std::unexpected(designations.error());

  if (!f.ruleset) return std::unexpected(Error::missing_field(kScalarKeys[R]));
  if (!f.ruleset_digest) return std::unexpected(Error::missing_field(kScalarKeys[Rh]));
  if (!f.arena_digest) return std::unexpected(Error::missing_field(kScalarKeys[A]));
  for (std::size_t k = T; k < kScalars; ++k) {
    if (!f.numbers[k]) return std::unexpected(Error::missing_field(kScalarKeys[k]));
  }
  StrategicStateParts parts{
      .ruleset = *f.ruleset, .ruleset_digest = *f.ruleset_digest, .arena_digest = *f.arena_digest};
  parts.objective_focus = designations->objective_focus;
  parts.designations = designations->designations;
  parts.tick = *f.numbers[T];
  parts.command_sequence = *f.numbers[Q];
  parts.finished = *f.numbers[P] != 0;
  parts.winner = static_cast<ReplicatedTeam>(*f.numbers[W]);
  parts.finish_cause = static_cast<StrategicFinishCause>(*f.numbers[X]);
  parts.capturing_victor = static_cast<ReplicatedTeam>(*f.numbers[O]);
  parts.team_counters = {f.counters[0].value_or(0), f.counters[1].value_or(0)};
  parts.sockets = std::span<const StrategicSocketState>(sockets.data(), *socket_count);
  // Edges, ships and deployables may be missing; their parts then keep the value they were created
  // with.
  if (f.edges) parts.edges = std::span<const bool>(f.edges->entries.data(), f.edges->count);
  parts.hangars = *hangars;
  if (f.ships) parts.ships = f.ships->in_use();
  if (f.deployables) parts.deployables = f.deployables->in_use();
  // The last check sees the state as a whole; a refusal is reported as strategic state without
  // naming a key.
  const auto state = StrategicState::try_new(parts);
  if (!state) return std::unexpected(Error::invalid_field(kStateField));
  return *state;
}

}  // namespace qorv_protocol
