#pragma once
// Binding an arena's sector models and baked terrain into a residency
// manifest: the sector model plan (one dependency-group resource per model
// group), the shared `SectorResidencyManifest` a bound candidate holds, the
// candidate binding and the group remapping of a residency rebase. Runs on
// the arena worker threads; calls no host service.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "qorv_game_product/arena/arena_sector_residency.h"
#include "qorv_game_product/arena/terrain_residency.h"
#include "qorv_residency/resource_manifest.h"
#include "qorv_residency/resource_session.h"

namespace qorv_game_product::arena_owner {
struct GameArenaCandidate;
}

namespace qorv_game_product::arena_sector_residency {

// Presentation id family of terrain meshes; the low bits number the product
// from 1.
inline constexpr std::uint64_t kTerrainMeshFamily = std::uint64_t{0xE001} << 48;

// The result of binding a model set into a manifest.
struct SectorModelPlan {
  std::shared_ptr<const qorv_residency::ResourceManifest> manifest;
  std::vector<terrain_residency::TerrainSource> terrain_sources;  // empty
  std::vector<qorv_residency::ResourceId> group_resource_ids;     // one per model group, group order
  std::vector<ArenaResidencySector> sectors;

  // Maps every model to the model resource (kind 2 or compiled kind 8) of the
  // same source locator (none: SourceDenied) and adds one dependency group
  // per model group not yet in `manifest`. Budget for too many models, groups
  // or resources, InvalidData for malformed sets or a refused extension,
  // InvalidRequest for two model resources with one locator.
  static std::expected<SectorModelPlan, qorv_residency::ResourceError> bind(
      const ArenaModelSet& set, const std::shared_ptr<const qorv_residency::ResourceManifest>& manifest);
};

// What a bound candidate's models and terrain are served from; immutable and
// shared by reference count across threads.
struct SectorResidencyManifest {
  std::shared_ptr<const qorv_residency::ResourceManifest> manifest;
  std::vector<terrain_residency::TerrainSource> terrain_sources;  // terrain product order
  std::vector<qorv_residency::ResourceId> group_resource_ids;     // empty when models are unbound
  std::vector<ArenaResidencySector> sectors;                      // empty when models are unbound
  std::optional<qorv_residency::ResourceError> model_status;      // none when the models are bound
};

// The residency session's manifest and source-memory budget.
struct BindingContext {
  std::shared_ptr<const qorv_residency::ResourceManifest> manifest;
  std::shared_ptr<qorv_residency::SourceMemoryBudget> budget;
};

// Extends the context manifest with one baked-terrain resource per terrain
// product (reusing resources already there) and, when the model set allows,
// the model groups; binds the candidate to the result. A model failure only
// sets the model status; a terrain or manifest failure returns its error and
// leaves the candidate unchanged.
std::expected<void, qorv_residency::ResourceError> bind_sector_models(arena_owner::GameArenaCandidate& candidate,
                                                                      const BindingContext& context);

// Group remapping of a rebase: every id mapped, InvalidData for one missing.
std::expected<std::vector<qorv_residency::ResourceId>, qorv_residency::ResourceError> remap_group_resource_ids(
    const std::vector<qorv_residency::ResourceId>& ids, const terrain_residency::ResourceIdMap& map);

}  // namespace qorv_game_product::arena_sector_residency
