// Arena activation: the pending or current candidate becomes the presented
// arena, and the arena's load line describes it.
#include <algorithm>
#include <span>
#include <string>

#include "qorv_game_product/game_application.h"
#include "veva_varu/hex.h"

namespace qorv_game_product {
namespace {

// "<vertices>v/<triangles>t"
std::string vertices_and_triangles(std::uint64_t vertices, std::uint64_t indices) {
  return std::to_string(vertices) + "v/" + std::to_string(indices / 3) + "t";
}

std::string loaded_line(const GameArenaCandidate& candidate) {
  const qorv_arena_data::PreparedArena& arena = candidate.prepared;
  const auto& products = arena.data.terrain_products;
  std::string first = "none";
  if (!products.empty()) {
    const auto& render = products.front().render;
    const std::uint64_t vertices =
        std::uint64_t{render.domain.sample_count_x} * std::uint64_t{render.domain.sample_count_z};
    first = vertices_and_triangles(vertices, render.triangle_indices.size());
  }
  // The gameplay digest by its first six bytes.
  const std::string gameplay = veva_varu::hex::encode(std::span(arena.source_gameplay_sha256).first<6>());
  return "[arena] loaded " + arena.arena_id + ": " + std::to_string(arena.module_count) + " modules, " +
         std::to_string(arena.collision_box_count) + " collision boxes; terrain=" + first +
         "; terrainProducts=" + std::to_string(arena.terrain_product_count) +
         " terrainTotal=" + vertices_and_triangles(arena.terrain_vertex_count, arena.terrain_index_count) +
         "; compiler=" + arena.data.artifact.compiler_version + " gameplay=" + gameplay + " owner=application";
}

}  // namespace

bool GameApplication::activate_arena(const GameArenaCandidate& candidate) {
  arena_owner::GameArenaOwner& owner = arena.owner;
  const bool pending = owner.pending.get() == &candidate;
  if (!pending && owner.current.get() != &candidate) return false;
  if (!parts.arena_presentation->activate(candidate)) return false;
  // Only now is the arena it replaces dropped.
  if (pending) owner.current = std::move(owner.pending);

  // A local match stages the arena the catalogue knows it by.
  if (local_launch_setup) {
    const auto& entries = arena.catalogue;
    const auto entry = std::ranges::find(entries, candidate.prepared.artifact_sha256,
                                         &arena_catalogue::GameArenaCatalogueEntry::artifact_sha256);
    if (entry != entries.end()) local_launch_setup->runtime_arena_path = entry->path;
  }
  return true;
}

bool GameApplication::activate_arena_for_runtime(qorv_host_api::ProductHost& host,
                                                 const GameArenaCandidate& candidate) {
  if (!activate_arena(candidate)) return false;
  // Lines the log rules refuse are not written; a refused write changes
  // nothing.
  if (arena.owner.current) {
    (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "arena", loaded_line(*arena.owner.current));
  }
  if (const auto sky = parts.arena_presentation->celestial_environment_line()) {
    (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "celestial", *sky);
  }
  return true;
}

}  // namespace qorv_game_product
