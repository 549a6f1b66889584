/*
 * Checks the hangar table of an arena and turns it into ArenaHangar records, in two separate
 * passes over the JSON. validate_hangars confirms that the module, socket and zone references stay
 * inside their tables, whose sizes the caller passes in. prepare_hangars reads the fields of the
 * hangars and their staging pads but compares no reference with a table, so code that follows the
 * stored indices depends on the validation pass having been made.
 */
#include "qorv_arena_data/hangars.h"

#include <string_view>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/prepared_readers.h"
#include "support.h"

namespace qorv_arena_data {

using detail::refuse;

namespace arena {
namespace {

// Valid indices run from 0 to count - 1: with a count of 4, index 3 passes and 4 is refused. A
// count of 0 refuses every index.
ArenaResult<void> index_below(const qorv_json::Value& hangar, const char* key, std::size_t count,
                              std::string_view message) {
  std::uint64_t index = 0;
  ARENA_ASSIGN(index, required_nonnegative(hangar, key));
  if (index >= count) return refuse(message);
  return {};
}

}  // namespace

ArenaResult<void> validate_hangars(qorv_json::Items hangars, std::size_t module_count,
                                   std::size_t socket_count, std::size_t zone_count) {
  ARENA_TRY(validate_index_table(hangars, "hangar index table is not contiguous"));
  for (const qorv_json::Value& hangar : hangars) {
    if (!hangar.is_object()) return refuse("runtime hangar must be an object");
    ARENA_TRY(index_below(hangar, "moduleIndex", module_count, "hangar module index is outside the module table"));
    ARENA_TRY(index_below(hangar, "rootSocketIndex", socket_count, "hangar root socket is outside the socket table"));
    ARENA_TRY(index_below(hangar, "launchZoneIndex", zone_count, "hangar launch zone is outside the zone table"));
  }
  return {};
}

}  // namespace arena

namespace prepared {
namespace {

using namespace tables;

// The id, the height worldY and the plan id may be absent, while the ground position and the
// facing must be present.
ArenaResult<ArenaSpawnPad> prepare_pad(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime staging pad must be an object");
  ArenaSpawnPad pad;
  ARENA_ASSIGN(pad.index, required_u32(entry, "index"));
  ARENA_ASSIGN(pad.id, optional_string(entry, "id"));
  ARENA_ASSIGN(pad.world_x, required_i32(entry, "worldX"));
  ARENA_ASSIGN(pad.world_y, optional_i32(entry, "worldY"));
  ARENA_ASSIGN(pad.world_z, required_i32(entry, "worldZ"));
  ARENA_ASSIGN(pad.facing_x, required_i32(entry, "facingX"));
  ARENA_ASSIGN(pad.facing_z, required_i32(entry, "facingZ"));
  ARENA_ASSIGN(pad.materialization_plan_id, optional_string(entry, "materializationPlanId"));
  return pad;
}

ArenaResult<ArenaHangar> prepare_hangar(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime hangar must be an object");
  ArenaHangar hangar;
  Entries pads;
  ARENA_ASSIGN(pads, optional_array(entry, "stagingPads"));
  ARENA_ASSIGN(hangar.staging_pads,
               detail::build_table<ArenaSpawnPad>(pads, "prepared staging-pad allocation failed", prepare_pad));
  ARENA_ASSIGN(hangar.index, required_u32(entry, "index"));
  ARENA_ASSIGN(hangar.id, required_string(entry, "id"));
  ARENA_ASSIGN(hangar.team_slot, required_string(entry, "teamSlot"));
  ARENA_ASSIGN(hangar.module_index, required_u32(entry, "moduleIndex"));
  ARENA_ASSIGN(hangar.root_socket_index, required_u32(entry, "rootSocketIndex"));
  ARENA_ASSIGN(hangar.launch_zone_index, required_u32(entry, "launchZoneIndex"));
  ARENA_ASSIGN(hangar.defence_rule, required_string(entry, "defenceRule"));
  // Pairs each key with the address of the field it fills, so that one loop can read them all. The
  // fields share one type, which means the compiler cannot notice a key set beside the wrong
  // field. The pointers refer to the local hangar, so the table must not outlive this call.
  const std::pair<const char*, std::optional<std::int32_t>*> compiled[] = {
      {"compiledObjectiveWorldX", &hangar.compiled_objective_world_x},
      {"compiledObjectiveWorldY", &hangar.compiled_objective_world_y},
      {"compiledObjectiveWorldZ", &hangar.compiled_objective_world_z},
      {"compiledShieldWorldX", &hangar.compiled_shield_world_x},
      {"compiledShieldWorldY", &hangar.compiled_shield_world_y},
      {"compiledShieldWorldZ", &hangar.compiled_shield_world_z},
      {"compiledShieldHalfWidth", &hangar.compiled_shield_half_width},
      {"compiledShieldHalfHeight", &hangar.compiled_shield_half_height},
      {"compiledShieldHalfDepth", &hangar.compiled_shield_half_depth},
      {"compiledPowerTerminalWorldX", &hangar.compiled_power_terminal_world_x},
      {"compiledPowerTerminalWorldY", &hangar.compiled_power_terminal_world_y},
      {"compiledPowerTerminalWorldZ", &hangar.compiled_power_terminal_world_z},
      {"compiledPowerTerminalForwardX", &hangar.compiled_power_terminal_forward_x},
      {"compiledPowerTerminalForwardZ", &hangar.compiled_power_terminal_forward_z},
  };
  // Each value is optional on its own: a hangar may give some compiled positions and omit others
  // without being refused.
  for (const auto& [key, field] : compiled) ARENA_ASSIGN(*field, optional_i32(entry, key));
  return hangar;
}

}  // namespace

ArenaResult<std::vector<ArenaHangar>> prepare_hangars(qorv_json::Items hangars) {
  return detail::build_table<ArenaHangar>(hangars, "prepared hangar allocation failed", prepare_hangar);
}

}  // namespace prepared
}  // namespace qorv_arena_data
