/*
 * Works out which models each arena chunk shows and lets chunks with the same models share one
 * group. sector_model_set first gives each module a list of indices into one shared model list,
 * covering its chosen variant and any level-of-detail models. It then merges the lists of a
 * chunk's modules and looks the result up among the groups found so far. Limits on sectors, models
 * and groups end the work with a Budget error, and bad references with InvalidData.
 */
#include "qorv_game_product/arena/arena_sector_residency.h"

#include <algorithm>
#include <string>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/arena/module_meshes.h"

namespace qorv_game_product::arena_sector_residency {

using qorv_residency::ResourceError;

// Picks one of three looks by seed: cover-1x1.glb with seed 4 becomes cover-1x1-v1.glb, since 4 %
// 3 is 1. A remainder of 0 keeps the plain path.
std::string module_model_path(const std::string_view model, const std::uint32_t surface_seed) {
  constexpr std::string_view kVariants[] = {"models/modules/cover-1x1", "models/modules/platform-4x4"};
  for (const std::string_view stem : kVariants) {
    // The exact length rules out longer names that share the stem, such as paths that already
    // carry a variant suffix.
    if (model.size() == stem.size() + 4 && model.starts_with(stem) && model.ends_with(".glb")) {
      switch (surface_seed % 3) {
        case 1:
          return std::string(stem) + "-v1.glb";
        case 2:
          return std::string(stem) + "-v2.glb";
        default:
          break;
      }
    }
  }
  return std::string(model);
}

std::expected<ArenaModelSet, ResourceError> sector_model_set(const qorv_arena_data::PreparedArenaData& arena) {
  const auto& chunks = arena.spatial.chunks;
  if (chunks.size() > kMaxSectors) return std::unexpected(ResourceError::Budget);
  ArenaModelSet set;
  // The model indices each module shows, in module order.
  std::vector<std::vector<std::uint16_t>> module_models;
  module_models.reserve(arena.modules.size());
  for (const auto& module : arena.modules) {
    const std::string path = module_model_path(module.model, module.surface_seed);
    const auto lods = arena_presentation::module_meshes::module_lods(path);
    const auto locator = qorv_presentation::AssetLocator::try_new(path);
    if (!lods || !locator) return std::unexpected(ResourceError::InvalidData);
    std::vector<std::uint16_t> shown;
    for (const auto* candidate : {&*locator, (*lods)[0] ? &*(*lods)[0] : nullptr, (*lods)[1] ? &*(*lods)[1] : nullptr}) {
      if (candidate == nullptr) continue;
      auto found = std::find(set.models.begin(), set.models.end(), *candidate);
      if (found == set.models.end()) {
        // Tested only when a new model would be added, so a full list still serves modules that
        // reuse its models.
        if (set.models.size() >= kMaxModels) return std::unexpected(ResourceError::Budget);
        set.models.push_back(*candidate);
        found = set.models.end() - 1;
      }
      const auto index = static_cast<std::uint16_t>(found - set.models.begin());
      // module_lods can return the same locator in both slots, and the module should list it once.
      if (std::find(shown.begin(), shown.end(), index) == shown.end()) shown.push_back(index);
    }
    module_models.push_back(std::move(shown));
  }
  set.sectors.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    const std::uint64_t end = std::uint64_t{chunk.first_module_index} + chunk.module_index_count;
    if (end > arena.spatial.chunk_module_indices.size()) return std::unexpected(ResourceError::InvalidData);
    std::vector<std::uint16_t> models;
    for (std::uint64_t i = chunk.first_module_index; i < end; ++i) {
      const std::uint32_t module = arena.spatial.chunk_module_indices[i];
      if (module >= module_models.size()) return std::unexpected(ResourceError::InvalidData);
      for (const std::uint16_t m : module_models[module]) {
        if (std::find(models.begin(), models.end(), m) == models.end()) models.push_back(m);
      }
      if (models.size() > kMaxModelsPerGroup) return std::unexpected(ResourceError::Budget);
    }
    // The group starts empty and stays so for a chunk without modules.
    ArenaResidencySector sector{std::nullopt, chunk.cell_min_x, chunk.cell_min_z, chunk.cell_max_x_exclusive,
                                chunk.cell_max_z_exclusive};
    if (!models.empty()) {
      // Sorting makes equal sets compare equal whatever the module order: chunks that collect 3, 1
      // and 1, 3 end up in the same group.
      std::sort(models.begin(), models.end());
      auto group = std::find(set.groups.begin(), set.groups.end(), models);
      if (group == set.groups.end()) {
        if (set.groups.size() >= kMaxGroups) return std::unexpected(ResourceError::Budget);
        set.groups.push_back(std::move(models));
        group = set.groups.end() - 1;
      }
      sector.group = static_cast<std::uint16_t>(group - set.groups.begin());
    }
    set.sectors.push_back(sector);
  }
  return set;
}

}  // namespace qorv_game_product::arena_sector_residency
