/*
 * Builds a StrategicState from a JSON document with short keys, where sockets, hangars and
 * designations are spread over parallel arrays, one array for each field. read_strategic_document
 * reads the top-level fields through an ObjectReader and a LaneReader, which collect problems
 * instead of returning them. It must test the reader for an error before it uses what was read,
 * because failed fields hold placeholders or nothing. Ships and deployables are then read one at a
 * time, each with its own error handling and a final try_new. The last try_new judges the state as
 * a whole, and a problem at any stage comes back as a DocumentError that tells where it was found.
 */
#include "strategic_document.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "object_reader.h"

namespace wire_codec {

namespace {

using namespace qorv_protocol;

// These are the keys read_strategic_document looks up, one for one, and a new field has to be
// added in both places. The size is part of the type: one too small does not compile, and one too
// large leaves empty names at the end.
constexpr std::array<std::string_view, 34> kDocumentKeys = {
    "r",  "rh", "a",  "t", "q",  "p",  "w",  "x",  "o", "so", "ss", "sc", "sh", "sp", "sd", "se", "sg",
    "sr", "sx", "su", "e", "ho", "hh", "ht", "hc", "s", "d",  "sa", "sb", "of", "dt", "dr", "di", "du"};
// The same pairing holds between this list and the keys read_ship looks up.
constexpr std::array<std::string_view, 23> kShipKeys = {"a",  "t",  "x",  "z",  "e",  "l",  "r",  "oc",
                                                        "om", "er", "ci", "ls", "lp", "lr", "lc", "lx",
                                                        "ll", "lo", "fl", "fc", "fa", "fx", "dc"};
// A deployable is an array read by position, items 0 to 25. A new field means raising this count
// and reading the new index in read_deployable.
constexpr std::size_t kDeployableItems = 26;

// Reads the arrays and entries of one object, reporting through its
// ObjectReader.
class LaneReader {
 public:
  // Keeps only a reference, so the ObjectReader must outlive this object.
  explicit LaneReader(ObjectReader& reader) : reader_(reader) {}

  // The entries of the array at `key`: exactly `count` of them when given.
  // Absent: none, a problem when `required`.
  std::optional<qorv_json::Items> array(std::string_view key, std::optional<std::size_t> count, bool required) {
    const std::optional<Value> value = reader_.find(key);
    // Once the reader holds a problem, no further array is handed out, so the lanes that follow
    // are skipped.
    if (reader_.error()) return std::nullopt;
    if (!value) {
      if (required) reader_.fail(": missing \"" + std::string(key) + "\"");
      return std::nullopt;
    }
    if (!value->is_array() || (count && value->items().size() != *count)) {
      // For key "dc" with a count of 4 this reads ".dc: expected an array of 4 entries"; the count
      // is left out when any length will do.
      reader_.fail("." + std::string(key) + ": expected an array" +
                   (count ? " of " + std::to_string(*count) + " entries" : std::string()));
      return std::nullopt;
    }
    return value->items();
  }

  // Entry `i` of `key`: an integer within `low..=high`, or null (absent)
  // when `nullable`. A problem leaves nullopt and is kept.
  std::optional<std::int64_t> integer(Value value, std::string_view key, std::size_t i, std::int64_t low,
                                      std::int64_t high, bool nullable = false) {
    // An allowed null returns before anything is recorded, so an empty result is an error only if
    // the reader has one.
    if (nullable && value.is_null()) return std::nullopt;
    const auto number = integer_of(value, low, high);
    if (!number) {
      reader_.fail("." + std::string(key) + "[" + std::to_string(i) + "]: " + range_text(low, high) +
                   (nullable ? " or null" : ""));
    }
    return number;
  }

  bool boolean(Value value, std::string_view key, std::size_t i) {
    if (!value.is_bool()) reader_.fail("." + std::string(key) + "[" + std::to_string(i) + "]: expected true or false");
    return value.boolean();
  }

  // A strategic actor identity, or null when `nullable`.
  std::optional<StrategicActorId> actor(Value value, const std::string& where, bool nullable) {
    if (nullable && value.is_null()) return std::nullopt;
    // A value that is not a string and a string the identity type refuses end in the same message.
    const auto id = value.is_string() ? StrategicActorId::try_new(value.text()) : std::nullopt;
    if (!id) reader_.fail(where + ": expected a strategic actor identity" + (nullable ? " or null" : ""));
    return id;
  }

  ObjectReader& reader() { return reader_; }

 private:
  ObjectReader& reader_;
};

// Reads one ship object in two stages: first each field by key with its own range, then the ship
// as a whole through try_new. The where text, such as "s[0]", is put in front of messages so that
// a problem can be traced to its entry.
std::expected<StrategicShip, DocumentError> read_ship(Value value, const std::string& where) {
  ObjectReader reader(value, where, kShipKeys);
  LaneReader lanes(reader);
  StrategicShip ship;
  if (const auto a = reader.find("a")) {
    if (const auto id = lanes.actor(*a, ".a", false)) ship.actor = *id;
  } else {
    reader.fail(": missing \"a\"");
  }
  reader.integer(ship.team, "t", 0, 2);
  reader.integer(ship.x, "x", kI32Min, kI32Max);
  reader.integer(ship.z, "z", kI32Min, kI32Max);
  reader.integer(ship.energy, "e", 0, kI32Max);
  reader.boolean(ship.alive, "l", false);
  // The read above supplies false as the fallback for "l", so a missing key would pass unnoticed
  // without this separate look-up.
  if (!reader.find("l")) reader.fail(": missing \"l\"");
  reader.integer(ship.respawn_countdown, "r", 0, kI32Max);
  if (const auto cells = reader.integers<3>("oc", 0, kI32Max)) {
    ship.ordnance_cells = *cells;
  } else {
    reader.fail(": missing \"oc\"");
  }
  reader.integer(ship.energy_service, "om", 0, 255, 0);
  reader.integer(ship.reserved_energy, "er", 0, kI32Max, 0);
  reader.optional_integer(ship.reserved_cell, "ci", 0, 255);
  reader.optional_integer(ship.launch_payload, "lp", 0, 255);
  // Ten optional fields share one type and one range, from 0 to the 64-bit maximum, so a table of
  // keys and member pointers drives a single loop. "ci" and "lp" are read apart because their
  // limit is 255.
  const std::pair<std::string_view, std::optional<std::int64_t> StrategicShip::*> history[] = {
      {"ls", &StrategicShip::reservation_sequence}, {"lr", &StrategicShip::reservation_tick},
      {"lc", &StrategicShip::commit_tick},          {"lx", &StrategicShip::expiry_tick},
      {"ll", &StrategicShip::last_reservation},     {"lo", &StrategicShip::last_launch_tick},
      {"fl", &StrategicShip::last_flare},           {"fc", &StrategicShip::last_flare_tick},
      {"fa", &StrategicShip::flare_on_record},      {"fx", &StrategicShip::flare_expiry}};
  for (const auto& [key, field] : history) reader.optional_integer(ship.*field, key, 0, kI64Max);
  // Four entries by position: revision from 1, kind from 0 to 255, then two numbers that may be
  // null. [2, 5, null, 9] gives revision 2, kind 5, no first and a second of 9. Without "dc" the
  // ship keeps no request.
  if (const auto dc = lanes.array("dc", 4, false)) {
    StrategicDeployableRequest request;
    // The fallback only lets reading go on. The ship is not used if an entry was bad, because the
    // reader's error is returned first.
    request.revision = static_cast<std::int32_t>(lanes.integer((*dc)[0], "dc", 0, 1, kI32Max).value_or(1));
    request.kind = static_cast<std::uint8_t>(lanes.integer((*dc)[1], "dc", 1, 0, 255).value_or(0));
    request.first = lanes.integer((*dc)[2], "dc", 2, 1, kI64Max, true);
    request.second = lanes.integer((*dc)[3], "dc", 3, 1, kI64Max, true);
    ship.deployable_request = request;
  }
  // Must come before try_new, which would otherwise judge a ship holding placeholders and report a
  // less exact problem or none.
  if (reader.error()) return std::unexpected(*reader.error());
  const auto checked = StrategicShip::try_new(ship);
  // The false marks input that was valid JSON but not acceptable, as opposed to text that is not
  // JSON.
  if (!checked) return std::unexpected(DocumentError{false, where + ": " + std::string(message(checked.error()))});
  return *checked;
}

std::expected<StrategicDeployable, DocumentError> read_deployable(Value value, const std::string& where) {
  DocumentError problem{false, where + ": expected an array of " + std::to_string(kDeployableItems) + " items"};
  // Settles the length before any index is used, so the fixed positions below are all within the
  // array.
  if (!value.is_array() || value.items().size() != kDeployableItems) return std::unexpected(problem);
  const auto items = value.items();
  std::optional<std::string> error;
  const auto number = [&](std::size_t i, std::int64_t low, std::int64_t high) -> std::int64_t {
    const auto n = integer_of(items[i], low, high);
    // Keeps the first problem only; later ones do not overwrite it.
    if (!n && !error) error = where + "[" + std::to_string(i) + "]: " + range_text(low, high);
    return n.value_or(0);
  };
  const auto actor = [&](std::size_t i, bool nullable) -> std::optional<StrategicActorId> {
    // A permitted null gives no identity and no error, which is how a deployable without a target
    // is written.
    if (nullable && items[i].is_null()) return std::nullopt;
    const auto id = items[i].is_string() ? StrategicActorId::try_new(items[i].text()) : std::nullopt;
    if (!id && !error) error = where + "[" + std::to_string(i) + "]: expected a strategic actor identity";
    return id;
  };
  StrategicDeployable d;
  // The upper limit is the signed 64-bit maximum, so the change to unsigned keeps the value.
  // Larger identities cannot be given in a document.
  d.id = static_cast<std::uint64_t>(number(0, 0, kI64Max));
  d.operator_id = actor(1, false).value_or(StrategicActorId{});
  d.team = static_cast<ReplicatedTeam>(number(2, 0, 2));
  d.configuration = static_cast<std::uint8_t>(number(3, 0, 255));
  // Takes items 4, 5 and 6, which is why the yaw follows at index 7.
  for (std::size_t c = 0; c < 3; ++c) d.position[c] = static_cast<std::int32_t>(number(4 + c, kI32Min, kI32Max));
  d.yaw = static_cast<std::int32_t>(number(7, kI32Min, kI32Max));
  d.supporting_node = static_cast<std::uint16_t>(number(8, 0, kU16Max));
  d.efficiency = static_cast<std::uint16_t>(number(9, 0, kU16Max));
  d.lifecycle = static_cast<std::uint8_t>(number(10, 0, 255));
  d.pause = static_cast<std::uint8_t>(number(11, 0, 255));
  d.fabrication = static_cast<std::int32_t>(number(12, 0, kI32Max));
  d.fabrication_required = static_cast<std::int32_t>(number(13, 0, kI32Max));
  d.health = static_cast<std::int32_t>(number(14, 0, kI32Max));
  d.maximum_health = static_cast<std::int32_t>(number(15, 0, kI32Max));
  if (!items[16].is_bool() && !error) error = where + "[16]: expected true or false";
  d.collision = items[16].boolean();
  d.commissioning = static_cast<std::int32_t>(number(17, 0, kI32Max));
  d.charge = static_cast<std::int32_t>(number(18, 0, kI32Max));
  d.capacity = static_cast<std::int32_t>(number(19, 0, kI32Max));
  d.cadence = static_cast<std::int32_t>(number(20, 0, kI32Max));
  d.target = actor(21, true);
  d.aim_yaw = static_cast<std::int32_t>(number(22, kI32Min, kI32Max));
  d.aim_pitch = static_cast<std::int32_t>(number(23, kI32Min, kI32Max));
  d.fire_sequence = static_cast<std::uint64_t>(number(24, 0, kI64Max));
  d.cooldown = static_cast<std::int32_t>(number(25, 0, kI32Max));
  // The placeholder zeros and the empty operator identity must not reach try_new, so this test
  // stays ahead of it.
  if (error) return std::unexpected(DocumentError{false, *error});
  const auto checked = StrategicDeployable::try_new(d);
  if (!checked) return std::unexpected(DocumentError{false, where + ": " + std::string(message(checked.error()))});
  return *checked;
}

// The text at `key` as `Parse` makes it; a problem when absent or refused.
template <typename T, typename Parse>
std::optional<T> text_value(ObjectReader& reader, std::string_view key, Parse&& parse, std::string_view expected) {
  const std::optional<Value> value = reader.find(key);
  if (!value) {
    reader.fail(": missing \"" + std::string(key) + "\"");
    return std::nullopt;
  }
  // A value of another type skips the parser and fails with the same message as a string the
  // parser refuses.
  std::optional<T> parsed = value->is_string() ? parse(value->text()) : std::nullopt;
  if (!parsed) reader.fail("." + std::string(key) + ": expected " + std::string(expected));
  return parsed;
}

}  // namespace

// The order of the stages matters: top-level fields and lanes, the reader's error, ships,
// deployables, then the whole state. The parsed document stays in scope throughout, since the
// values being read belong to it.
std::expected<StrategicState, DocumentError> read_strategic_document(std::string_view json) {
  const auto document = parse_json(json);
  if (!document) return std::unexpected(document.error());
  ObjectReader reader(document->root(), "state", kDocumentKeys);
  LaneReader lanes(reader);
  // These three are dereferenced near the end without another test. An empty one has always
  // recorded a problem in the reader, and the error check before the ships returns in that case.
  const auto ruleset =
      text_value<ProtocolText<128>>(reader, "r", ProtocolText<128>::try_new, "a text of 1..=128 bytes");
  const auto ruleset_digest = text_value<Sha256Digest>(reader, "rh", Sha256Digest::try_new, "64 lower-case hex digits");
  const auto arena_digest = text_value<Sha256Digest>(reader, "a", Sha256Digest::try_new, "64 lower-case hex digits");
  // Read into wide integers and narrowed when the parts are filled in. The ranges given below are
  // what make those conversions keep their values.
  std::int64_t tick = 0, sequence = 0, finished = 0, winner = 0, cause = 0, victor = 0;
  reader.integer(tick, "t", 0, kI64Max);
  reader.integer(sequence, "q", 0, kI64Max);
  reader.integer(finished, "p", 0, 1);
  reader.integer(winner, "w", 0, 2);
  reader.integer(cause, "x", 0, 2);
  reader.integer(victor, "o", 0, 2);
  std::array<std::int64_t, 2> counters{};
  reader.integer(counters[0], "sa", kI64Min, kI64Max, 0);
  reader.integer(counters[1], "sb", kI64Min, kI64Max, 0);

  // Sockets: "so" gives the count, every other lane must match it.
  std::vector<StrategicSocketState> sockets;
  if (const auto owners = lanes.array("so", std::nullopt, true)) {
    const std::size_t n = owners->size();
    sockets.resize(n);
    // Reads one number lane into one field of every socket. The field's own type sets the
    // conversion, so the limit passed as high must fit that type: 255 for an 8-bit field, for
    // example.
    const auto unsigned_lane = [&](std::string_view key, std::int64_t high, auto field) {
      if (const auto items = lanes.array(key, n, true)) {
        for (std::size_t i = 0; i < n; ++i) {
          sockets[i].*field = static_cast<std::remove_reference_t<decltype(sockets[i].*field)>>(
              lanes.integer((*items)[i], key, i, 0, high).value_or(0));
        }
      }
    };
    const auto bool_lane = [&](std::string_view key, bool StrategicSocketState::*field) {
      if (const auto items = lanes.array(key, n, true)) {
        for (std::size_t i = 0; i < n; ++i) sockets[i].*field = lanes.boolean((*items)[i], key, i);
      }
    };
    using S = StrategicSocketState;
    // "so" is fetched a second time here. The first look only supplied the number of sockets, and
    // this one stores the owners.
    unsigned_lane("so", 2, &S::owner);
    unsigned_lane("ss", 255, &S::structure);
    unsigned_lane("sc", kU16Max, &S::construction_permille);
    unsigned_lane("sh", kI32Max, &S::health);
    bool_lane("sp", &S::powered);
    unsigned_lane("sd", kI32Max, &S::construction_cooldown);
    bool_lane("se", &S::shield_active);
    unsigned_lane("sg", kI32Max, &S::shield);
    unsigned_lane("sr", kI32Max, &S::shield_break_countdown);
    unsigned_lane("sx", kI32Max, &S::shield_recovery_delay);
    // Has its own loop because null is allowed: a null entry leaves the socket's downstream as it
    // was built.
    if (const auto items = lanes.array("su", n, true)) {
      for (std::size_t i = 0; i < n; ++i) {
        const auto downstream = lanes.integer((*items)[i], "su", i, 0, kU16Max, true);
        if (downstream) sockets[i].downstream = static_cast<std::uint16_t>(*downstream);
      }
    }
  }
  // A plain bool array and not std::vector<bool>, which packs its elements into bits and so cannot
  // supply the pointer and length handed over below.
  std::unique_ptr<bool[]> edges;
  std::size_t edge_count = 0;
  if (const auto items = lanes.array("e", std::nullopt, true)) {
    edge_count = items->size();
    edges = std::make_unique<bool[]>(edge_count);
    for (std::size_t i = 0; i < edge_count; ++i) edges[i] = lanes.boolean((*items)[i], "e", i);
  }
  std::array<StrategicHangarState, 2> hangars{};
  // The order of this table is tied to the k tests in the loop, so a row that is moved would fill
  // the wrong field.
  const std::pair<std::string_view, std::int64_t> hangar_lanes[] = {
      {"ho", 2}, {"hh", kI32Max}, {"ht", 2}, {"hc", kU16Max}};
  // Each lane holds one entry for each of the two teams: "hh": [100, 90] gives hangars[0] a health
  // of 100 and hangars[1] one of 90.
  for (std::size_t k = 0; k < 4; ++k) {
    const auto [key, high] = hangar_lanes[k];
    const auto items = lanes.array(key, 2, true);
    // A lane that was missing or malformed gives no items, and the loop is then skipped with the
    // problem already in the reader.
    for (std::size_t team = 0; items && team < 2; ++team) {
      const std::int64_t v = lanes.integer((*items)[team], key, team, 0, high).value_or(0);
      if (k == 0) hangars[team].owner = static_cast<ReplicatedTeam>(v);
      if (k == 1) hangars[team].health = static_cast<std::int32_t>(v);
      if (k == 2) hangars[team].capturing_team = static_cast<ReplicatedTeam>(v);
      if (k == 3) hangars[team].capture_permille = static_cast<std::uint16_t>(v);
    }
  }
  std::array<std::optional<std::uint16_t>, 2> focus{};
  std::array<StrategicDesignation, 2> designations{};
  // This lane and the four after it may be left out altogether, and the defaults then stand. If
  // present, each needs exactly two entries, one for each team.
  if (const auto items = lanes.array("of", 2, false)) {
    for (std::size_t team = 0; team < 2; ++team) {
      if (const auto v = lanes.integer((*items)[team], "of", team, 0, kU16Max, true))
        focus[team] = static_cast<std::uint16_t>(*v);
    }
  }
  if (const auto items = lanes.array("dt", 2, false)) {
    for (std::size_t team = 0; team < 2; ++team) {
      if (const auto v = lanes.integer((*items)[team], "dt", team, 0, kU16Max, true)) {
        designations[team].target_socket = static_cast<std::uint16_t>(*v);
      }
    }
  }
  // Revisions start at 1, so a zero is refused. An entry without a revision is written as null and
  // leaves the default.
  if (const auto items = lanes.array("dr", 2, false)) {
    for (std::size_t team = 0; team < 2; ++team) {
      if (const auto v = lanes.integer((*items)[team], "dr", team, 1, kU32Max, true)) {
        designations[team].revision = static_cast<std::uint32_t>(*v);
      }
    }
  }
  // Unlike its neighbours this lane does not take null; each entry must be a number.
  if (const auto items = lanes.array("di", 2, false)) {
    for (std::size_t team = 0; team < 2; ++team) {
      designations[team].tick = lanes.integer((*items)[team], "di", team, 0, kI64Max).value_or(0);
    }
  }
  if (const auto items = lanes.array("du", 2, false)) {
    for (std::size_t team = 0; team < 2; ++team) {
      designations[team].designator = lanes.actor((*items)[team], ".du[" + std::to_string(team) + "]", true);
    }
  }
  // Ships are required, though the array may be empty, while deployables may be missing.
  const auto ship_items = lanes.array("s", std::nullopt, true);
  const auto deployable_items = lanes.array("d", std::nullopt, false);
  // Everything below relies on this return. It ensures that ship_items and the three texts hold
  // values, and that no placeholder from a failed lane is built into the state.
  if (reader.error()) return std::unexpected(*reader.error());

  std::vector<StrategicShip> ships;
  for (std::size_t i = 0; i < ship_items->size(); ++i) {
    // Each ship reports through a reader of its own, so the first bad ship ends the reading at
    // once.
    const auto ship = read_ship((*ship_items)[i], "s[" + std::to_string(i) + "]");
    if (!ship) return std::unexpected(ship.error());
    ships.push_back(*ship);
  }
  std::vector<StrategicDeployable> deployables;
  // An absent "d" makes the condition false from the start and leaves the list empty.
  for (std::size_t i = 0; deployable_items && i < deployable_items->size(); ++i) {
    const auto deployable = read_deployable((*deployable_items)[i], "d[" + std::to_string(i) + "]");
    if (!deployable) return std::unexpected(deployable.error());
    deployables.push_back(*deployable);
  }
  // The three texts are set at construction and the other fields are assigned one by one
  // afterwards.
  StrategicStateParts parts{.ruleset = *ruleset, .ruleset_digest = *ruleset_digest, .arena_digest = *arena_digest};
  parts.tick = static_cast<std::uint64_t>(tick);
  parts.command_sequence = static_cast<std::uint64_t>(sequence);
  parts.finished = finished != 0;
  parts.winner = static_cast<ReplicatedTeam>(winner);
  parts.finish_cause = static_cast<StrategicFinishCause>(cause);
  parts.capturing_victor = static_cast<ReplicatedTeam>(victor);
  parts.team_counters = counters;
  parts.objective_focus = focus;
  parts.sockets = sockets;
  // Handed over as a pointer and a length, so the buffer has to stay alive until try_new has run.
  parts.edges = {edges.get(), edge_count};
  parts.hangars = hangars;
  parts.ships = ships;
  parts.deployables = deployables;
  parts.designations = designations;
  // Each value has passed its own range check by now. What the state type itself still refuses is
  // reported under "state", without the index of an entry.
  const auto state = StrategicState::try_new(parts);
  if (!state) return std::unexpected(DocumentError{false, "state: " + std::string(message(state.error()))});
  return *state;
}

}  // namespace wire_codec
