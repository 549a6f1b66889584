#pragma once
// PreparedArenaData: every table of an admitted runtime arena document as
// owned arrays of typed records, linked to one another by position. Immutable
// after assembly; consumers borrow it from its PreparedArena.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_arena_data/camera_volumes.h"
#include "qorv_arena_data/collision_boxes.h"
#include "qorv_arena_data/hangars.h"
#include "qorv_arena_data/infrastructure.h"
#include "qorv_arena_data/modules.h"
#include "qorv_arena_data/navigation.h"
#include "qorv_arena_data/power_graph.h"
#include "qorv_arena_data/relay_underpasses.h"
#include "qorv_arena_data/spatial_index.h"
#include "qorv_arena_data/terrain.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

// A module pack the arena was compiled against; compared with a package
// manifest's list.
struct ArenaModulePack {
  std::string id;
  std::string version;
};

struct ArenaArtifactMetadata {
  std::optional<std::int64_t> presentation_seed;
  std::string compiler_version;  // "arena-compiler-v2"
  std::vector<ArenaModulePack> module_packs;  // document order
  std::optional<std::string> generator_version;
  std::optional<std::string> ruleset_version;
};

struct PreparedArenaData {
  ArenaArtifactMetadata artifact;
  ArenaNavigation navigation;
  ArenaSpatialIndex spatial;
  std::vector<ArenaModule> modules;
  std::vector<ArenaCollisionBox> collision_boxes;
  std::vector<ArenaSocket> sockets;
  std::vector<std::uint32_t> socket_edge_indices;  // edge indices, pointed into by sockets
  std::vector<ArenaPowerEdge> edges;
  std::vector<std::uint32_t> edge_route_cell_indices;  // cell indices, pointed into by edges
  std::vector<ArenaZone> zones;
  std::vector<ArenaHangar> hangars;
  std::vector<ArenaCameraVolume> camera_volumes;        // empty when the key is absent
  std::vector<ArenaRelayUnderpass> relay_underpasses;   // empty when the key is absent
  std::vector<ArenaTerrainProduct> terrain_products;    // primary first, then the patches
  std::vector<ArenaInfrastructureProduct> infrastructure_products;  // empty when the key is absent
  std::uint32_t grid_width = 0;   // cells along X
  std::uint32_t grid_height = 0;  // cells along Z
  std::uint32_t tile_size = 0;    // world units (metres) per cell side
};

namespace prepared {
// Builds the tables of a document that passed arena validation. Called by
// arena::prepare after the canonical text is written.
ArenaResult<PreparedArenaData> prepare(const qorv_json::Value& document);
}  // namespace prepared

}  // namespace qorv_arena_data
