/*
 * Turns the JSON text of a ship or projectile into a filled runtime entry, or into one line saying
 * why it was refused. read_ship and read_projectile each hand read_entry a table of allowed keys
 * and a lambda that pulls the fields; read_entry parses the text, builds a Reader over the root,
 * runs the lambda and then looks at the Reader's error. The key check in the constructor can set
 * that error before a field is read, and once it is set later reads do nothing. The lambdas
 * therefore need no checks of their own, and an entry counts only if the error is still empty at
 * the end.
 */
#include "entry_document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "qorv_json/json.h"

namespace replication_map {
namespace {

using qorv_json::Value;

// Reads the keys of one object into typed slots; keeps the first problem.
class Reader {
 public:
  // Checks the whole key set before a field is read, so a misspelt key is reported as unknown and
  // not as the missing field it was meant to be. For a non-object the error set here also keeps
  // the later reads from searching it.
  Reader(Value object, std::span<const std::string_view> known) : object_(object) {
    if (!object.is_object()) {
      error_ = "expected a JSON object";
      return;
    }
    for (const auto member : object.members()) {
      // A key that is both repeated and unknown is reported as repeated, because fail keeps the
      // first problem.
      if (member.repeated()) fail(member.key(), "repeated key");
      if (std::ranges::find(known, member.key()) == known.end()) fail(member.key(), "unknown key");
    }
  }

  template <typename T>
  void integer(T& slot, std::string_view key) {
    const auto value = required(key);
    if (value) read_integer(slot, key, *value);
  }
  // An absent key leaves the slot as it was. The value goes through a local, so a refused one does
  // not leave the optional engaged.
  template <typename T>
  void optional_integer(std::optional<T>& slot, std::string_view key) {
    if (const auto value = present(key)) {
      T number{};
      if (read_integer(number, key, *value)) slot = number;
    }
  }
  void boolean(bool& slot, std::string_view key) {
    const auto value = required(key);
    if (value) read_boolean(slot, key, *value);
  }
  void optional_boolean(std::optional<bool>& slot, std::string_view key) {
    if (const auto value = present(key)) {
      bool flag = false;
      if (read_boolean(flag, key, *value)) slot = flag;
    }
  }
  void number(float& slot, std::string_view key) {
    if (const auto value = required(key)) read_float(slot, key, *value);
  }
  template <std::size_t N>
  void numbers(std::array<float, N>& slot, std::string_view key) {
    if (const auto value = required(key)) read_floats(slot, key, *value);
  }
  // The array must hold exactly N elements. A bad element is reported under the array's key,
  // without its index.
  template <std::size_t N>
  void integers(std::array<std::uint32_t, N>& slot, std::string_view key) {
    const auto value = required(key);
    if (!value) return;
    if (!value->is_array() || value->items().size() != N) return fail(key, "expected an array of " + std::to_string(N));
    std::size_t i = 0;
    for (const Value item : value->items()) read_integer(slot[i++], key, item);
  }
  // Reads a nested object with a Reader of its own, so its keys get the same checks. The inner
  // message is wrapped in the outer key, as in "collision_impact": "impulse": missing. The slot is
  // filled only once both parts have been read, so an engaged impact is a complete one.
  void impact(std::optional<qorv_server::RuntimeCollisionImpact>& slot, std::string_view key) {
    const auto value = present(key);
    if (!value) return;
    constexpr std::array<std::string_view, 2> kKeys{"impulse", "sequence"};
    Reader inner(*value, kKeys);
    qorv_server::RuntimeCollisionImpact impact;
    inner.integer(impact.sequence, "sequence");
    inner.numbers(impact.impulse_velocity, "impulse");
    if (inner.error_) return fail(key, *inner.error_);
    slot = impact;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // Dropping later problems makes the message name the first one met in reading order.
  void fail(std::string_view key, const std::string& problem) {
    if (!error_) error_ = "\"" + std::string(key) + "\": " + problem;
  }
  // An absent key is no problem here, whereas required records it as missing. Both return nothing
  // once an error is held, which is what turns the remaining reads into no-ops.
  std::optional<Value> present(std::string_view key) {
    if (error_) return std::nullopt;
    return object_.find(key);
  }
  std::optional<Value> required(std::string_view key) {
    if (error_) return std::nullopt;
    auto value = object_.find(key);
    if (!value) fail(key, "missing");
    return value;
  }
  // Parses into 64 bits first and compares with the range of T before narrowing. For an 8-bit
  // unsigned field, 300 is refused with "0..=255"; a bare cast would have stored 44.
  template <typename T>
  bool read_integer(T& slot, std::string_view key, Value value) {
    std::int64_t number = 0;
    const std::string_view text = value.text();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The end test demands that the whole text is an integer: 1.0 and 1e3 stop the parse at the
    // "." and the "e" and are refused. The is_number test is still needed, since the text alone
    // does not tell a value's JSON type.
    if (!value.is_number() || error != std::errc() || end != text.data() + text.size() ||
        number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
      fail(key, "expected an integer in " + std::to_string(std::numeric_limits<T>::min()) + "..=" +
                    std::to_string(std::numeric_limits<T>::max()));
      return false;
    }
    slot = static_cast<T>(number);
    return true;
  }
  bool read_boolean(bool& slot, std::string_view key, Value value) {
    if (!value.is_bool()) {
      fail(key, "expected true or false");
      return false;
    }
    slot = value.boolean();
    return true;
  }
  // The type is tested first because float_of judges only the spelling.
  void read_float(float& slot, std::string_view key, Value value) {
    const auto number = value.is_number() ? float_of(value.text()) : std::nullopt;
    if (!number) return fail(key, "expected a number within the float range");
    slot = *number;
  }
  template <std::size_t N>
  void read_floats(std::array<float, N>& slot, std::string_view key, Value value) {
    if (!value.is_array() || value.items().size() != N) return fail(key, "expected an array of " + std::to_string(N));
    std::size_t i = 0;
    for (const Value item : value.items()) read_float(slot[i++], key, item);
  }

  Value object_;
  std::optional<std::string> error_;
};

// The result type is deduced from what fill returns, so one function serves both entry kinds.
template <typename Fill>
auto read_entry(std::string_view json, std::span<const std::string_view> keys, Fill fill)
    -> std::expected<decltype(fill(std::declval<Reader&>())), std::string> {
  const auto document = qorv_json::parse(json);
  if (!document) return std::unexpected("not JSON: " + std::string(qorv_json::message(document.error().kind)));
  Reader reader(document->root(), keys);
  // Runs even if the constructor already found a problem; the entry is then only partly filled and
  // is dropped below.
  auto entry = fill(reader);
  if (reader.error()) return std::unexpected(*reader.error());
  return entry;
}

}  // namespace

// The whole text must be used up, so "1.5x" and an empty text give none. from_chars also reads
// "nan" and "inf", so a caller that needs a finite number has to check for that itself.
std::optional<float> float_of(std::string_view text) {
  float number = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::expected<qorv_server::RuntimeShipEntry, std::string> read_ship(std::string_view json) {
  // Has to match the reads below. A key listed here but not read would be accepted and ignored;
  // one read but not listed would be refused as unknown whenever a file has it. The array size
  // changes along with the list.
  static constexpr std::array<std::string_view, 29> kKeys{
      "player_id", "active", "position", "rotation", "velocity", "shield", "armor", "energy",
      "energy_capacity", "collision_impact", "cannon_pitch_radians", "beam_length", "beam_permille",
      "plasma_charge_permille", "plasma_state", "combat_counters", "materialization_elapsed_ticks",
      "materialization_queued", "control_flag", "beam_flag_1", "beam_flag_2", "beam_count", "flight_flag",
      "cell_charge", "cell_capacity", "ordnance_energy", "guided_payload", "ordnance_count", "ordnance_code"};
  // Four keys may be absent: collision_impact, plasma_state, beam_count and guided_payload. The
  // order of the reads decides which missing key is named: an object with just player_id fails on
  // "active".
  return read_entry(json, kKeys, [](Reader& r) {
    qorv_server::RuntimeShipEntry e;
    r.integer(e.player_id, "player_id");
    r.boolean(e.active, "active");
    r.numbers(e.position, "position");
    r.numbers(e.rotation, "rotation");
    r.numbers(e.velocity, "velocity");
    r.number(e.shield, "shield");
    r.number(e.armor, "armor");
    r.integer(e.energy, "energy");
    r.integer(e.energy_capacity, "energy_capacity");
    r.impact(e.collision_impact, "collision_impact");
    r.number(e.cannon_pitch_radians, "cannon_pitch_radians");
    r.number(e.beam_length, "beam_length");
    r.integer(e.beam_permille, "beam_permille");
    r.integer(e.plasma_charge_permille, "plasma_charge_permille");
    r.optional_boolean(e.plasma_state, "plasma_state");
    r.integers(e.combat_counters, "combat_counters");
    r.integer(e.materialization_elapsed_ticks, "materialization_elapsed_ticks");
    r.boolean(e.materialization_queued, "materialization_queued");
    r.boolean(e.control_flag, "control_flag");
    r.boolean(e.beam_flag_1, "beam_flag_1");
    r.boolean(e.beam_flag_2, "beam_flag_2");
    r.optional_integer(e.beam_count, "beam_count");
    r.boolean(e.flight_flag, "flight_flag");
    r.integers(e.cell_charge, "cell_charge");
    r.integer(e.cell_capacity, "cell_capacity");
    r.integer(e.ordnance_energy, "ordnance_energy");
    r.optional_integer(e.guided_payload, "guided_payload");
    r.integer(e.ordnance_count, "ordnance_count");
    r.integer(e.ordnance_code, "ordnance_code");
    return e;
  });
}

// All eight keys are required, so "owner" must be given even when owner_present is false.
std::expected<qorv_server::RuntimeProjectileEntry, std::string> read_projectile(std::string_view json) {
  static constexpr std::array<std::string_view, 8> kKeys{"position", "velocity", "charge_permille", "pool_index",
                                                         "kind",     "owner_present", "owner", "state"};
  return read_entry(json, kKeys, [](Reader& r) {
    qorv_server::RuntimeProjectileEntry p;
    r.numbers(p.position, "position");
    r.numbers(p.velocity, "velocity");
    r.integer(p.charge_permille, "charge_permille");
    r.integer(p.pool_index, "pool_index");
    r.integer(p.kind, "kind");
    r.boolean(p.owner_present, "owner_present");
    r.integer(p.owner, "owner");
    r.integer(p.state, "state");
    return p;
  });
}

}  // namespace replication_map
