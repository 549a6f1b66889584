#pragma once
// The parts of an infrastructure assembly and their roles, shared by the
// assembly table and its destruction product.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_arena_data/arena_error.h"

namespace qorv_arena_data {

enum class ArenaInfrastructureRole : std::uint8_t {
  BayCollar,    // "bay-collar"
  BayWell,      // "bay-well"
  HatchLeaf,    // "hatch-leaf"
  Lift,         // "lift"
  TowerFrame,   // "tower-frame"
  TowerEnergy,  // "tower-energy"
  TowerCrown,   // "tower-crown"
  Beacon,       // "beacon"
};

// One named part of an assembly. Lengths are millimetres in the assembly's
// frame (Y up), `...Permille` values thousandths of deployment progress or of
// scale. The component moves from its start to its final position while the
// deployment progresses from motion_start to motion_end, relative to its
// parent.
struct ArenaInfrastructureComponent {
  // The `index` of the component it is attached to; admission checks that
  // such a component exists (the first one carrying that index) and that
  // parent chains end.
  std::optional<std::uint32_t> parent_index;
  std::uint32_t index = 0;  // identity; need not equal the position
  std::string id;
  std::string model;
  ArenaInfrastructureRole role = ArenaInfrastructureRole::BayCollar;
  std::int32_t scale_permille = 0;  // uniform scale
  std::int32_t yaw_quarter_turns = 0;
  std::int32_t start_x_millimeters = 0;
  std::int32_t start_y_millimeters = 0;
  std::int32_t start_z_millimeters = 0;
  std::int32_t final_x_millimeters = 0;
  std::int32_t final_y_millimeters = 0;
  std::int32_t final_z_millimeters = 0;
  std::int32_t motion_start_permille = 0;
  std::int32_t motion_end_permille = 0;
  std::int32_t visible_start_permille = 0;
  std::int32_t local_half_extent_x_millimeters = 0;
  std::int32_t local_half_extent_y_millimeters = 0;
  std::int32_t local_half_extent_z_millimeters = 0;
};

namespace prepared {
// Decodes the exact, case-sensitive role text; otherwise "runtime
// infrastructure component role is unsupported".
ArenaResult<ArenaInfrastructureRole> prepare_infrastructure_role(std::string_view text);
}  // namespace prepared

}  // namespace qorv_arena_data
