#pragma once
// Infrastructure products: prefabricated structures that stand on sockets (a
// socket names its assembly by position in this table). Each is an assembly
// of components that deploy from a start to a final position, named boxes
// (envelopes), optionally a pair of practical-light anchors on the bay collar
// and optionally a destruction product. Lengths are millimetres in the
// assembly's frame (Y up).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_arena_data/destruction.h"
#include "qorv_arena_data/infrastructure_component.h"
#include "qorv_arena_data/power_graph.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

// A light position relative to a bay-collar component.
struct ArenaInfrastructurePracticalLightAnchor {
  std::uint8_t fixture = 0;          // 0 for the first anchor, 1 for the second
  std::uint32_t component_index = 0; // position in the assembly's components
  std::int32_t component_x_millimeters = 0;
  std::int32_t component_y_millimeters = 0;
  std::int32_t component_z_millimeters = 0;
};

struct ArenaInfrastructureEnvelope {
  std::string id;  // e.g. "above-deck-ship-exclusion"
  std::int32_t center_x_millimeters = 0;
  std::int32_t center_y_millimeters = 0;
  std::int32_t center_z_millimeters = 0;
  std::int32_t half_extent_x_millimeters = 0;
  std::int32_t half_extent_y_millimeters = 0;
  std::int32_t half_extent_z_millimeters = 0;
};

struct ArenaInfrastructureProduct {
  std::uint32_t index = 0;  // position in the table
  std::uint32_t schema_version = 0;
  std::string profile;
  std::string product_sha256;  // kept as given
  ArenaSocketKind socket_kind = ArenaSocketKind::Relay;
  std::int32_t tile_size_millimeters = 0;
  std::int32_t root_y_millimeters = 0;
  std::int32_t collision_start_permille = 0;
  std::int32_t maximum_components = 0;
  std::int32_t maximum_moving_components = 0;
  std::int32_t maximum_render_entities_per_socket = 0;
  std::int32_t maximum_draw_groups = 0;
  std::int32_t maximum_transform_bytes_per_socket = 0;
  std::vector<ArenaInfrastructureComponent> components;  // document order
  std::vector<ArenaInfrastructurePracticalLightAnchor> practical_light_anchors;  // none or two
  std::vector<ArenaInfrastructureEnvelope> envelopes;  // document order
  std::optional<ArenaInfrastructureDestructionProduct> destruction;
};

namespace prepared {
// The `infrastructureAssemblies` entries (empty when absent or null).
ArenaResult<std::vector<ArenaInfrastructureProduct>> prepare_infrastructure_products(
    qorv_json::Items assemblies);
}  // namespace prepared

}  // namespace qorv_arena_data
