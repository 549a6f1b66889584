/*
 * Turns JSON text into checked ship or projectile records. Both public readers go through
 * read_frame, which parses the text, checks the root object and calls an item reader for each
 * array element. The item readers fill a plain record through ObjectReader, which remembers only
 * the first problem, so they check for errors once after all their reads and then pass the record
 * to try_new. The first refused item ends the whole read, so a caller gets every record or one
 * error.
 */
#include "frame_document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

#include "object_reader.h"
#include "qorv_json/json.h"

namespace wire_codec {

namespace {

using qorv_protocol::ReplicatedProjectile;
using qorv_protocol::ReplicatedShip;

// ObjectReader refuses a key that is not listed here, so a new ship field needs its key in this
// table as well as a read below.
constexpr std::array<std::string_view, 29> kShipKeys = {
    "i", "sf", "v", "x", "y", "z", "qw", "qx", "qy", "qz", "vx", "vy", "vz", "s", "a",
    "e", "u", "uc", "r", "m", "pc", "ps", "bb", "bl", "o", "k", "d", "f", "p",
};

std::expected<ReplicatedShip, DocumentError> read_ship(Value value, const std::string& where) {
  ObjectReader reader(value, where, kShipKeys);
  ReplicatedShip ship;
  std::int64_t ship_frame = 1;
  reader.integer(ship.player_id, "i", 0, qorv_protocol::kMaxPlayerId);
  // The key must be present and equal to 1; the value is checked and then dropped, as no ship
  // field holds it.
  reader.integer(ship_frame, "sf", 1, 1);
  reader.boolean(ship.v_flag, "v", true);
  // One table serves three loops by offset: 0 to 2 position, 3 to 6 rotation, 7 to 9 velocity. So
  // rotation[0] comes from "qw" at index 3.
  constexpr std::string_view kVectorKeys[] = {"x", "y", "z", "qw", "qx", "qy", "qz", "vx", "vy", "vz"};
  for (std::size_t i = 0; i < 3; ++i) reader.integer(ship.motion.position[i], kVectorKeys[i], kI32Min, kI32Max);
  for (std::size_t i = 0; i < 4; ++i) reader.integer(ship.motion.rotation[i], kVectorKeys[3 + i], kI32Min, kI32Max);
  for (std::size_t i = 0; i < 3; ++i) reader.integer(ship.motion.velocity[i], kVectorKeys[7 + i], kI32Min, kI32Max);
  reader.integer(ship.shield, "s", 0, kU16Max);
  reader.integer(ship.armour, "a", 0, kU16Max);
  reader.integer(ship.energy, "e", 0, kU16Max);
  reader.optional_integer(ship.owner_acknowledgement, "u", 0, kI64Max);
  // An empty result means either an absent key, which is allowed, or a malformed array, which the
  // reader has recorded for the check below.
  if (const auto items = reader.integers<10>("uc", kI32Min, kI32Max)) {
    const auto& c = *items;
    ship.owner_checkpoint = qorv_protocol::ShipMotion{{c[0], c[1], c[2]}, {c[3], c[4], c[5], c[6]}, {c[7], c[8], c[9]}};
  }
  std::optional<std::int64_t> impact;
  reader.optional_integer(impact, "r", 0, kI64Max);
  // A present impact carries a positive sequence in its upper half.
  if (impact && *impact < (std::int64_t{1} << 32)) {
    reader.fail(": " + std::string(message(qorv_protocol::SnapshotValueError::CollisionImpact)));
  }
  if (impact) ship.impact = qorv_protocol::CollisionImpact::from_wire_value(static_cast<std::uint64_t>(*impact));
  // The trailing 0 is the value used when the key is absent; reads without such a fallback make
  // the key mandatory.
  reader.integer(ship.mechanical_state, "m", 0, kU32Max, 0);
  reader.optional_integer(ship.pc_value, "pc", 0, kU16Max);
  reader.boolean(ship.ps_flag, "ps", false);
  reader.integer(ship.beam_value, "bb", 0, kU16Max, 0);
  reader.integer(ship.beam_presentation_length, "bl", 0, kU16Max, 0);
  reader.integer(ship.ordnance_state, "o", 0, kI64Max, qorv_protocol::kFullOrdnanceState);
  constexpr std::string_view kCounterKeys[] = {"k", "d", "f", "p"};
  for (std::size_t i = 0; i < 4; ++i) reader.integer(ship.counters[i], kCounterKeys[i], 0, kU32Max, 0);
  // This has to come before try_new: after a failed read the remaining slots still hold their
  // defaults, and the constructor would judge a half-filled ship.
  if (reader.error()) return std::unexpected(*reader.error());
  const auto checked = ReplicatedShip::try_new(ship);
  if (!checked) return std::unexpected(DocumentError{false, where + ": " + std::string(message(checked.error()))});
  return *checked;
}

constexpr std::array<std::string_view, 11> kProjectileKeys = {"i", "k", "o", "m", "x", "y", "z", "vx", "vy", "vz", "c"};

std::expected<ReplicatedProjectile, DocumentError> read_projectile(Value value, const std::string& where) {
  ObjectReader reader(value, where, kProjectileKeys);
  ReplicatedProjectile p;
  // The key "o" is mandatory, and -1 stands for no owner: p.owner is then left unset, while 0
  // names player 0.
  std::int64_t owner = -1;
  reader.integer(p.identity, "i", kI32Min, kI32Max);
  reader.integer(p.kind, "k", 0, 3);
  reader.integer(owner, "o", -1, qorv_protocol::kMaxPlayerId);
  reader.integer(p.team, "m", 0, 2);
  constexpr std::string_view kVectorKeys[] = {"x", "y", "z", "vx", "vy", "vz"};
  for (std::size_t i = 0; i < 3; ++i) reader.integer(p.position[i], kVectorKeys[i], kI32Min, kI32Max);
  for (std::size_t i = 0; i < 3; ++i) reader.integer(p.velocity[i], kVectorKeys[3 + i], kI32Min, kI32Max);
  reader.integer(p.charge, "c", 0, kU16Max, 0);
  if (reader.error()) return std::unexpected(*reader.error());
  if (owner >= 0) p.owner = static_cast<std::uint8_t>(owner);
  const auto checked = ReplicatedProjectile::try_new(p);
  if (!checked) return std::unexpected(DocumentError{false, where + ": " + std::string(message(checked.error()))});
  return *checked;
}

// The document's root, {"t": tick, `list`: [...]}, each item read by
// `read_item`. The tick's range is the frame constructor's to check.
template <typename Item, typename ReadItem>
std::expected<std::pair<std::int64_t, std::vector<Item>>, DocumentError> read_frame(std::string_view json,
                                                                                   std::string_view list,
                                                                                   ReadItem read_item) {
  const auto document = parse_json(json);
  if (!document) return std::unexpected(document.error());
  const Value root = document->root();
  // Only these two keys are accepted, so a ship document that also carries "p" is refused for an
  // unknown key.
  const std::array<std::string_view, 2> keys = {"t", list};
  ObjectReader reader(root, "frame", keys);
  std::int64_t tick = 0;
  reader.integer(tick, "t", kI64Min, kI64Max);
  const std::optional<Value> items = reader.find(list);
  if (!items || !items->is_array()) reader.fail("." + std::string(list) + ": expected an array");
  // Past this check `items` is known to hold an array, which the loop relies on. If "t" was also
  // bad, that earlier problem is the one reported.
  if (reader.error()) return std::unexpected(*reader.error());
  std::vector<Item> out;
  for (std::size_t i = 0; i < items->items().size(); ++i) {
    // The label gives errors their place: item 2 of list "s" is "s[2]", and a bad "x" in it reads
    // "s[2].x: ...". An empty array skips the loop and yields a frame with no records.
    auto item = read_item(items->items()[i], std::string(list) + "[" + std::to_string(i) + "]");
    if (!item) return std::unexpected(item.error());
    out.push_back(*item);
  }
  return std::pair{tick, std::move(out)};
}

}  // namespace

std::expected<ShipDocument, DocumentError> read_ship_document(std::string_view json) {
  auto frame = read_frame<ReplicatedShip>(json, "s", read_ship);
  if (!frame) return std::unexpected(frame.error());
  return ShipDocument{frame->first, std::move(frame->second)};
}

std::expected<ProjectileDocument, DocumentError> read_projectile_document(std::string_view json) {
  auto frame = read_frame<ReplicatedProjectile>(json, "p", read_projectile);
  if (!frame) return std::unexpected(frame.error());
  return ProjectileDocument{frame->first, std::move(frame->second)};
}

}  // namespace wire_codec
