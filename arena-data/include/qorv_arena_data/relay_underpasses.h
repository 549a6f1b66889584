#pragma once
// Relay underpasses: places below the platforms where a power relay stands
// and a route passes under the deck. Each names its module, its relay socket
// and the camera volume that frames it, gives the relay's position and
// clearance, the route as named samples with a half width, an archetype and
// up to 16 practical lights. Positions and lengths without a unit in their
// name are whole world units (metres); `...Permille` and `...Milli` values are
// thousandths.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

enum class UnderpassArchetype : std::uint8_t {
  OpenFlank,  // "open-flank": open at its flank, no enclosure modules
  HardChoke,  // "hard-choke": enclosed by at least two modules
};

struct UnderpassRouteSample {
  std::string id;  // not empty; need not be unique
  std::int32_t world_x = 0;
  std::int32_t world_y = 0;
  std::int32_t world_z = 0;
};

struct ArenaUnderpassPracticalLight {
  std::string id;                // unique within its underpass
  std::string emitter_solid_id;  // unique within its underpass
  std::uint32_t index = 0;       // the light's position in its underpass's list
  std::int32_t world_x = 0;
  std::int32_t world_y = 0;
  std::int32_t world_z = 0;
  std::int32_t direction_x_permille = 0;  // not normalised; not all three 0
  std::int32_t direction_y_permille = 0;
  std::int32_t direction_z_permille = 0;
  std::int32_t color_red_milli = 0;  // 0..4000 each
  std::int32_t color_green_milli = 0;
  std::int32_t color_blue_milli = 0;
  std::int32_t intensity_milli = 0;          // at least 1
  std::int32_t range = 0;                    // world units, at least 1
  std::int32_t outer_cone_cosine_milli = 0;  // 1..999
  std::int32_t priority = 0;
};

struct ArenaRelayUnderpass {
  std::string id;
  std::vector<UnderpassRouteSample> route_samples;          // at least two, in route order
  std::vector<ArenaUnderpassPracticalLight> practical_lights;  // at most 16
  std::vector<std::uint32_t> enclosure_module_indices;      // ascending module positions
  std::uint32_t index = 0;
  std::uint32_t module_index = 0;
  std::uint32_t relay_socket_index = 0;
  std::int32_t relay_world_x = 0;
  std::int32_t relay_world_y = 0;
  std::int32_t relay_world_z = 0;
  std::int32_t relay_clearance_half_width = 0;
  std::int32_t relay_clearance_half_height = 0;
  std::int32_t relay_clearance_half_depth = 0;
  std::int32_t route_half_width = 0;
  std::uint32_t camera_volume_index = 0;
  UnderpassArchetype archetype = UnderpassArchetype::OpenFlank;
};

namespace arena::relay_underpasses {
// Validates the `relayUnderpasses` entries against the module, socket and
// camera-volume counts (0 camera volumes when the document has none).
ArenaResult<void> validate_relay_underpasses(qorv_json::Items underpasses, std::size_t module_count,
                                             std::size_t socket_count, std::size_t camera_volume_count);
}  // namespace arena::relay_underpasses

namespace prepared::relay_underpasses {
ArenaResult<std::vector<ArenaRelayUnderpass>> prepare_relay_underpasses(qorv_json::Items underpasses);
}  // namespace prepared::relay_underpasses

}  // namespace qorv_arena_data
