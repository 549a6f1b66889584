#include "qorv_arena_data/prepared_arena.h"

#include "qorv_arena_data/prepared_readers.h"
#include "support.h"

namespace qorv_arena_data::prepared {

using detail::refuse;
using namespace tables;

namespace {

ArenaResult<ArenaModulePack> prepare_module_pack(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime module pack must be an object");
  ArenaModulePack pack;
  ARENA_ASSIGN(pack.id, required_string(entry, "id"));
  ARENA_ASSIGN(pack.version, required_string(entry, "version"));
  return pack;
}

ArenaResult<ArenaArtifactMetadata> prepare_artifact(const qorv_json::Value& document,
                                                    const qorv_json::Value& compatibility) {
  ArenaArtifactMetadata artifact;
  Entries packs;
  ARENA_ASSIGN(packs, optional_array(compatibility, "modulePacks"));
  ARENA_ASSIGN(artifact.module_packs, detail::build_table<ArenaModulePack>(
                                          packs, "prepared module-pack allocation failed", prepare_module_pack));
  ARENA_ASSIGN(artifact.compiler_version, required_string(document, "compilerVersion"));
  ARENA_ASSIGN(artifact.generator_version, optional_string(compatibility, "generatorVersion"));
  ARENA_ASSIGN(artifact.ruleset_version, optional_string(compatibility, "rulesetVersion"));
  ARENA_ASSIGN(artifact.presentation_seed, optional_i64(document, "presentationSeed"));
  return artifact;
}

ArenaResult<std::vector<std::uint32_t>> index_pool(const qorv_json::Value& document, const char* key) {
  Entries elements;
  ARENA_ASSIGN(elements, required_array(document, key));
  return prepare_u32_array(elements);
}

// Runs a table builder over the array `key` of the document.
template <typename Build>
auto table(const qorv_json::Value& document, const char* key, Build build) -> decltype(build(Entries())) {
  Entries entries;
  ARENA_ASSIGN(entries, required_array(document, key));
  return build(entries);
}

}  // namespace

ArenaResult<PreparedArenaData> prepare(const qorv_json::Value& document) {
  PreparedArenaData data;
  const qorv_json::Value* grid = nullptr;
  ARENA_ASSIGN(grid, required_object(document, "grid"));
  ARENA_ASSIGN(data.grid_width, required_u32(*grid, "width"));
  ARENA_ASSIGN(data.grid_height, required_u32(*grid, "height"));
  ARENA_ASSIGN(data.tile_size, required_u32(*grid, "tileSize"));
  const qorv_json::Value* compatibility = nullptr;
  ARENA_ASSIGN(compatibility, required_object(document, "compatibility"));
  ARENA_ASSIGN(data.artifact, prepare_artifact(document, *compatibility));
  const qorv_json::Value* navigation = nullptr;
  ARENA_ASSIGN(navigation, required_object(document, "navigation"));
  ARENA_ASSIGN(data.navigation, prepare_navigation(*navigation));
  const qorv_json::Value* spatial = nullptr;
  ARENA_ASSIGN(spatial, required_object(document, "spatial"));
  ARENA_ASSIGN(data.spatial, prepare_spatial(*spatial));
  ARENA_ASSIGN(data.modules, table(document, "modules", prepare_modules));
  ARENA_ASSIGN(data.collision_boxes, table(document, "collisionBoxes", prepare_collision_boxes));
  ARENA_ASSIGN(data.sockets, table(document, "sockets", prepare_sockets));
  ARENA_ASSIGN(data.socket_edge_indices, index_pool(document, "socketEdgeIndices"));
  ARENA_ASSIGN(data.edges, table(document, "edges", prepare_edges));
  ARENA_ASSIGN(data.edge_route_cell_indices, index_pool(document, "edgeRouteCellIndices"));
  ARENA_ASSIGN(data.zones, table(document, "zones", prepare_zones));
  ARENA_ASSIGN(data.hangars, table(document, "hangars", prepare_hangars));
  return data;
}

}  // namespace qorv_arena_data::prepared
