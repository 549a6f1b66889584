#pragma once
// Hangars: each team's base, built on one module, rooted at one socket of the
// power grid, with a launch zone and the staging pads where ships are placed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

// A staging pad: a planar position and facing in whole world units (metres).
struct ArenaSpawnPad {
  std::uint32_t index = 0;  // as written; not tied to the pad's position
  std::optional<std::string> id;
  std::int32_t world_x = 0;
  std::optional<std::int32_t> world_y;
  std::int32_t world_z = 0;
  std::int32_t facing_x = 0;
  std::int32_t facing_z = 0;
  std::optional<std::string> materialization_plan_id;
};

// One hangar. The compiled values are world units (metres), each present or
// absent on its own.
struct ArenaHangar {
  std::vector<ArenaSpawnPad> staging_pads;
  std::uint32_t index = 0;  // equals the position
  std::string id;
  std::string team_slot;  // any text; the runtime accepts "team-a" and "team-b"
  std::uint32_t module_index = 0;
  std::uint32_t root_socket_index = 0;
  std::uint32_t launch_zone_index = 0;
  std::string defence_rule;
  std::optional<std::int32_t> compiled_objective_world_x;
  std::optional<std::int32_t> compiled_objective_world_y;
  std::optional<std::int32_t> compiled_objective_world_z;
  std::optional<std::int32_t> compiled_shield_world_x;
  std::optional<std::int32_t> compiled_shield_world_y;
  std::optional<std::int32_t> compiled_shield_world_z;
  std::optional<std::int32_t> compiled_shield_half_width;
  std::optional<std::int32_t> compiled_shield_half_height;
  std::optional<std::int32_t> compiled_shield_half_depth;
  std::optional<std::int32_t> compiled_power_terminal_world_x;
  std::optional<std::int32_t> compiled_power_terminal_world_y;
  std::optional<std::int32_t> compiled_power_terminal_world_z;
  std::optional<std::int32_t> compiled_power_terminal_forward_x;
  std::optional<std::int32_t> compiled_power_terminal_forward_z;
};

namespace arena {
ArenaResult<void> validate_hangars(qorv_json::Items hangars, std::size_t module_count,
                                   std::size_t socket_count, std::size_t zone_count);
}  // namespace arena

namespace prepared {
ArenaResult<std::vector<ArenaHangar>> prepare_hangars(qorv_json::Items hangars);
}  // namespace prepared

}  // namespace qorv_arena_data
