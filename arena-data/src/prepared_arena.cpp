/*
 * Builds one PreparedArenaData from a whole runtime arena document. prepare picks out the sections
 * by key, hands them to their table builders and stores the results, with small helpers for the
 * artifact metadata and for tables that may be left out. A refusal from a section is passed on to
 * the caller in place of the data.
 */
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

// Draws on two objects: compilerVersion and presentationSeed come from the document itself, the
// rest from its compatibility object. Only compilerVersion is required.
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

// Runs a table builder over the optional array `key` (empty when absent or null).
template <typename Build>
auto optional_table(const qorv_json::Value& document, const char* key, Build build) -> decltype(build(Entries())) {
  Entries entries;
  // A refusal here leaves through the builder's own result type, which is why the return type is
  // taken from calling build on empty Entries. build still runs for a missing key, so an absent
  // table and an empty one give the same result.
  ARENA_ASSIGN(entries, optional_array(document, key));
  return build(entries);
}

}  // namespace

// Sections are decoded one at a time. This function does not itself call the arena::validate
// functions, which compare tables with one another, so spans and indices in modules, sockets and
// edges are copied as given.
ArenaResult<PreparedArenaData> prepare(const qorv_json::Value& document) {
  PreparedArenaData data;
  qorv_json::Value grid;
  ARENA_ASSIGN(grid, required_object(document, "grid"));
  ARENA_ASSIGN(data.grid_width, required_u32(grid, "width"));
  ARENA_ASSIGN(data.grid_height, required_u32(grid, "height"));
  ARENA_ASSIGN(data.tile_size, required_u32(grid, "tileSize"));
  qorv_json::Value compatibility;
  ARENA_ASSIGN(compatibility, required_object(document, "compatibility"));
  ARENA_ASSIGN(data.artifact, prepare_artifact(document, compatibility));
  qorv_json::Value navigation;
  ARENA_ASSIGN(navigation, required_object(document, "navigation"));
  ARENA_ASSIGN(data.navigation, prepare_navigation(navigation));
  qorv_json::Value spatial;
  ARENA_ASSIGN(spatial, required_object(document, "spatial"));
  ARENA_ASSIGN(data.spatial, prepare_spatial(spatial));
  ARENA_ASSIGN(data.modules, detail::with_array(document, "modules", prepare_modules));
  ARENA_ASSIGN(data.collision_boxes, detail::with_array(document, "collisionBoxes", prepare_collision_boxes));
  ARENA_ASSIGN(data.sockets, detail::with_array(document, "sockets", prepare_sockets));
  ARENA_ASSIGN(data.socket_edge_indices, detail::with_array(document, "socketEdgeIndices", prepare_u32_array));
  ARENA_ASSIGN(data.edges, detail::with_array(document, "edges", prepare_edges));
  ARENA_ASSIGN(data.edge_route_cell_indices, detail::with_array(document, "edgeRouteCellIndices", prepare_u32_array));
  ARENA_ASSIGN(data.zones, detail::with_array(document, "zones", prepare_zones));
  ARENA_ASSIGN(data.hangars, detail::with_array(document, "hangars", prepare_hangars));
  // Camera volumes, relay underpasses and infrastructure assemblies may be missing or null, but a
  // value that is present and not an array is still refused.
  ARENA_ASSIGN(data.camera_volumes, optional_table(document, "cameraVolumes", prepare_camera_volumes));
  ARENA_ASSIGN(data.relay_underpasses,
               optional_table(document, "relayUnderpasses", relay_underpasses::prepare_relay_underpasses));
  // This builder takes the whole document instead of one array, so it looks up its own input.
  ARENA_ASSIGN(data.terrain_products, prepare_terrain_products(document));
  ARENA_ASSIGN(data.infrastructure_products,
               optional_table(document, "infrastructureAssemblies", prepare_infrastructure_products));
  return data;
}

}  // namespace qorv_arena_data::prepared
