/*
 * Checks the relay-underpass table of an arena document and converts it into typed records, in two
 * separate passes. The validation pass reads the JSON values in place, stops at the first refusal,
 * and compares indices with the module, socket and camera table sizes its caller supplies. The
 * preparation pass reads the same members again into fixed-width fields and nested vectors. It
 * does not repeat the table bounds, light ranges or enclosure rules, so a prepared record
 * satisfies those only if validation accepted the document beforehand.
 */
#include "qorv_arena_data/relay_underpasses.h"

#include <set>
#include <string_view>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/prepared_readers.h"
#include "qorv_arena_data/value_forms.h"
#include "support.h"

namespace qorv_arena_data {

using detail::refuse;

namespace arena::relay_underpasses {
namespace {

// Inclusive limit for one underpass: a table of 16 lights passes and one of 17 is refused.
constexpr std::size_t kMaximumLights = 16;

// Requires the member to be a usable position in a table of `count` rows. With a count of zero no
// index can pass. `message` covers the out-of-range case alone; an error from the reader is handed
// on unchanged.
ArenaResult<void> index_below(const qorv_json::Value& entry, const char* key, std::size_t count,
                              std::string_view message) {
  std::uint64_t index = 0;
  ARENA_ASSIGN(index, required_nonnegative(entry, key));
  if (index >= count) return refuse(message);
  return {};
}

// Checks the enclosure list by itself first, then against the archetype. The caller must already
// have limited `archetype` to its two accepted names, because the last test here tells apart
// "open-flank" and anything else.
ArenaResult<void> validate_enclosure(const qorv_json::Value& entry, std::string_view archetype,
                                     std::size_t module_count) {
  Entries enclosure;
  ARENA_ASSIGN(enclosure, required_array(entry, "enclosureModuleIndices"));
  // This loop proves that every element converts to an integer inside the module table, which is
  // what lets the next loop dereference the conversions without testing them.
  for (const qorv_json::Value& element : enclosure) {
    const auto module = value_forms::nonnegative(element);
    if (!module || *module >= module_count) return refuse("relay underpass enclosure module is outside the module table");
  }
  // Strictly ascending order excludes duplicates by comparing neighbours: [2, 5, 5] fails at the
  // third element because 5 is not above 5. Starting at 1 lets empty and single-element lists
  // through to the archetype test.
  for (std::size_t i = 1; i < enclosure.size(); ++i) {
    if (*value_forms::nonnegative(enclosure[i]) <= *value_forms::nonnegative(enclosure[i - 1])) {
      return refuse("runtime relay underpass enclosure indices are not unique and ordered");
    }
  }
  // An open flank must list no enclosing module and a hard choke at least two, so a list of
  // exactly one module is refused for both.
  const bool agrees = archetype == "open-flank" ? enclosure.empty() : enclosure.size() >= 2;
  if (!agrees) return refuse("runtime relay underpass archetype and enclosure table disagree");
  return {};
}

// Checks the form of the route samples without keeping them; prepare_sample reads them again for
// the record.
ArenaResult<void> validate_route(const qorv_json::Value& entry) {
  Entries samples;
  ARENA_ASSIGN(samples, required_array(entry, "routeSamples"));
  // A single sample would give a point and no stretch of route between points.
  if (samples.size() < 2) return refuse("runtime relay underpass route requires at least two samples");
  for (const qorv_json::Value& sample : samples) {
    if (!sample.is_object()) return refuse("runtime relay underpass route sample must be an object");
    std::string_view id;
    ARENA_ASSIGN(id, required_string(sample, "id"));
    if (id.empty()) return refuse("runtime relay underpass route sample id is empty");
    // The coordinates may have any sign and are checked here just for being integers; the 32-bit
    // conversion belongs to prepare_sample.
    for (const char* key : {"worldX", "worldY", "worldZ"}) ARENA_TRY(required_integer(sample, key));
  }
  return {};
}

// Checks the table size and indices first, then each light's identities and numeric ranges.
// Refusing an oversized table early keeps the sets and the loop below small.
ArenaResult<void> validate_lights(const qorv_json::Value& entry) {
  Entries lights;
  ARENA_ASSIGN(lights, required_array(entry, "practicalLights"));
  if (lights.size() > kMaximumLights) {
    return refuse("runtime relay underpass practical-light count exceeds the compiled bound");
  }
  ARENA_TRY(validate_index_table(lights, "runtime relay underpass practical-light index table is not contiguous"));
  // The sets hold views, so the strings they refer to must outlive this call. They start empty for
  // every underpass, which makes uniqueness local: lights of two different underpasses may share
  // an id.
  std::set<std::string_view> light_ids;
  std::set<std::string_view> emitter_ids;
  for (const qorv_json::Value& light : lights) {
    std::string_view id;
    std::string_view emitter;
    ARENA_ASSIGN(id, required_string(light, "id"));
    ARENA_ASSIGN(emitter, required_string(light, "emitterSolidId"));
    // Light ids and emitter ids are tracked separately. Two lights may not name the same emitter,
    // while a light id that equals some emitter id is accepted.
    if (id.empty() || emitter.empty() || light_ids.contains(id) || emitter_ids.contains(emitter)) {
      return refuse("runtime relay underpass practical-light identities are empty or duplicated");
    }
    light_ids.insert(id);
    emitter_ids.insert(emitter);
    std::int64_t v[11] = {};
    // The checks below address these keys by position: 3 to 5 are the direction, 6 to 8 the colour
    // and 9 the intensity. Inserting or reordering a key without adjusting those numbers would
    // apply a range to the wrong value.
    const char* keys[11] = {"worldX",         "worldY",          "worldZ",         "directionXPermille",
                            "directionYPermille", "directionZPermille", "colorRedMilli", "colorGreenMilli",
                            "colorBlueMilli", "intensityMilli",  "priority"};
    for (int k = 0; k < 11; ++k) ARENA_ASSIGN(v[k], required_integer(light, keys[k]));
    constexpr std::string_view kContract = "runtime relay underpass practical-light values are outside the compiled contract";
    // An all-zero vector points nowhere. Length is not tested, so the components need not describe
    // a unit vector; (1, 0, 0) passes.
    if (v[3] == 0 && v[4] == 0 && v[5] == 0) return refuse(kContract);
    if (v[9] < 1) return refuse(kContract);
    std::int64_t range = 0;
    ARENA_ASSIGN(range, required_integer(light, "range"));
    if (range < 1) return refuse(kContract);
    std::int64_t cone = 0;
    ARENA_ASSIGN(cone, required_integer(light, "outerConeCosineMilli"));
    // Read as thousandths of a cosine, 1 to 999 means 0.001 to 0.999, which excludes both a right
    // angle and a cone of zero width.
    if (cone < 1 || cone > 999) return refuse(kContract);
    // Both ends are inclusive, so a channel may be 0 and may go above 1000, up to 4000.
    for (int k = 6; k <= 8; ++k) {
      if (v[k] < 0 || v[k] > 4000) return refuse(kContract);
    }
  }
  return {};
}

}  // namespace

// Runs the index table check, then all checks of one entry before moving to the next. The first
// failure decides the message, so moving a check changes which error a document with several
// faults reports.
ArenaResult<void> validate_relay_underpasses(qorv_json::Items underpasses, std::size_t module_count,
                                             std::size_t socket_count, std::size_t camera_volume_count) {
  ARENA_TRY(validate_index_table(underpasses, "relay underpass index table is not contiguous"));
  for (const qorv_json::Value& entry : underpasses) {
    ARENA_TRY(index_below(entry, "moduleIndex", module_count, "relay underpass module is outside the module table"));
    ARENA_TRY(index_below(entry, "relaySocketIndex", socket_count, "relay underpass socket is outside the socket table"));
    ARENA_TRY(index_below(entry, "cameraVolumeIndex", camera_volume_count,
                          "relay underpass camera volume is outside the camera table"));
    // Half extents must be above zero, unlike the world position that follows, which may be zero
    // or negative.
    for (const char* key :
         {"relayClearanceHalfWidth", "relayClearanceHalfHeight", "relayClearanceHalfDepth", "routeHalfWidth"}) {
      ARENA_TRY(required_positive(entry, key));
    }
    for (const char* key : {"relayWorldX", "relayWorldY", "relayWorldZ"}) ARENA_TRY(required_integer(entry, key));
    std::string_view id;
    ARENA_ASSIGN(id, required_string(entry, "id"));
    if (id.empty()) return refuse("runtime relay underpass id is empty");
    std::string_view archetype;
    ARENA_ASSIGN(archetype, required_string(entry, "archetype"));
    // Must stay ahead of validate_enclosure, which would treat an unknown name as a hard choke.
    if (archetype != "open-flank" && archetype != "hard-choke") return refuse("runtime relay underpass archetype is invalid");
    ARENA_TRY(validate_enclosure(entry, archetype, module_count));
    ARENA_TRY(validate_route(entry));
    ARENA_TRY(validate_lights(entry));
  }
  return {};
}

}  // namespace arena::relay_underpasses

namespace prepared::relay_underpasses {
namespace {

using namespace tables;

// Converts one route sample; a coordinate that the 32-bit reader refuses ends the whole underpass,
// because the error passes up through build_table.
ArenaResult<UnderpassRouteSample> prepare_sample(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime underpass route sample must be an object");
  UnderpassRouteSample sample;
  ARENA_ASSIGN(sample.id, required_string(entry, "id"));
  ARENA_ASSIGN(sample.world_x, required_i32(entry, "worldX"));
  ARENA_ASSIGN(sample.world_y, required_i32(entry, "worldY"));
  ARENA_ASSIGN(sample.world_z, required_i32(entry, "worldZ"));
  return sample;
}

ArenaResult<ArenaUnderpassPracticalLight> prepare_light(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime underpass practical light must be an object");
  ArenaUnderpassPracticalLight light;
  ARENA_ASSIGN(light.index, required_u32(entry, "index"));
  ARENA_ASSIGN(light.id, required_string(entry, "id"));
  ARENA_ASSIGN(light.emitter_solid_id, required_string(entry, "emitterSolidId"));
  // Pairs each key with the address of its destination in the local `light`, so one loop applies
  // the same conversion to all of them. A new 32-bit field needs one more row here.
  const std::pair<const char*, std::int32_t*> values[] = {
      {"worldX", &light.world_x},
      {"worldY", &light.world_y},
      {"worldZ", &light.world_z},
      {"directionXPermille", &light.direction_x_permille},
      {"directionYPermille", &light.direction_y_permille},
      {"directionZPermille", &light.direction_z_permille},
      {"colorRedMilli", &light.color_red_milli},
      {"colorGreenMilli", &light.color_green_milli},
      {"colorBlueMilli", &light.color_blue_milli},
      {"intensityMilli", &light.intensity_milli},
      {"range", &light.range},
      {"outerConeCosineMilli", &light.outer_cone_cosine_milli},
      {"priority", &light.priority},
  };
  for (const auto& [key, field] : values) ARENA_ASSIGN(*field, required_i32(entry, key));
  return light;
}

// Builds one record, including its nested route and light vectors. Any refusal returns at once and
// the partly filled record is dropped, so callers see a complete underpass or an error.
ArenaResult<ArenaRelayUnderpass> prepare_underpass(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime relay underpass must be an object");
  ArenaRelayUnderpass underpass;
  Entries samples;
  ARENA_ASSIGN(samples, required_array(entry, "routeSamples"));
  ARENA_ASSIGN(underpass.route_samples, detail::build_table<UnderpassRouteSample>(
                                            samples, "prepared underpass route allocation failed", prepare_sample));
  ARENA_ASSIGN(underpass.index, required_u32(entry, "index"));
  ARENA_ASSIGN(underpass.id, required_string(entry, "id"));
  ARENA_ASSIGN(underpass.module_index, required_u32(entry, "moduleIndex"));
  ARENA_ASSIGN(underpass.relay_socket_index, required_u32(entry, "relaySocketIndex"));
  const std::pair<const char*, std::int32_t*> values[] = {
      {"relayWorldX", &underpass.relay_world_x},
      {"relayWorldY", &underpass.relay_world_y},
      {"relayWorldZ", &underpass.relay_world_z},
      {"relayClearanceHalfWidth", &underpass.relay_clearance_half_width},
      {"relayClearanceHalfHeight", &underpass.relay_clearance_half_height},
      {"relayClearanceHalfDepth", &underpass.relay_clearance_half_depth},
      {"routeHalfWidth", &underpass.route_half_width},
  };
  for (const auto& [key, field] : values) ARENA_ASSIGN(*field, required_i32(entry, key));
  Entries lights;
  ARENA_ASSIGN(lights, required_array(entry, "practicalLights"));
  ARENA_ASSIGN(underpass.practical_lights, detail::build_table<ArenaUnderpassPracticalLight>(
                                               lights, "prepared underpass practical-light allocation failed", prepare_light));
  ARENA_ASSIGN(underpass.camera_volume_index, required_u32(entry, "cameraVolumeIndex"));
  std::string_view archetype;
  ARENA_ASSIGN(archetype, required_string(entry, "archetype"));
  // The text becomes an enum value here. The final branch keeps this pass from returning a record
  // with no archetype chosen, even when it runs without validation.
  if (archetype == "open-flank") {
    underpass.archetype = UnderpassArchetype::OpenFlank;
  } else if (archetype == "hard-choke") {
    underpass.archetype = UnderpassArchetype::HardChoke;
  } else {
    return refuse("runtime underpass archetype is unsupported");
  }
  Entries enclosure;
  ARENA_ASSIGN(enclosure, required_array(entry, "enclosureModuleIndices"));
  // The list is converted as it stands; its ascending order and module range come from
  // validate_enclosure.
  ARENA_ASSIGN(underpass.enclosure_module_indices, prepare_u32_array(enclosure));
  return underpass;
}

}  // namespace

// One refused entry fails the entire table, so a successful result has one record per input entry,
// in input order.
ArenaResult<std::vector<ArenaRelayUnderpass>> prepare_relay_underpasses(qorv_json::Items underpasses) {
  return detail::build_table<ArenaRelayUnderpass>(underpasses, "prepared relay-underpass allocation failed",
                                                  prepare_underpass);
}

}  // namespace prepared::relay_underpasses
}  // namespace qorv_arena_data
