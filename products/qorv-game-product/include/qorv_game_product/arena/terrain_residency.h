#pragma once
// Terrain sources: how an arena candidate's baked terrain products are held
// in a residency manifest, one source per terrain product.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <vector>

#include "qorv_game_presentation/terrain.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/residency_status.h"
#include "qorv_residency/resource_manifest.h"

namespace qorv_game_product::terrain_residency {

// One terrain product in a manifest. `reader` is present only on the source
// that brought the resource into the manifest.
struct TerrainSource {
  qorv_presentation::MeshInstance mesh;
  std::shared_ptr<qorv_game_presentation::terrain::Reader> reader;
  veva_varu::sha256::Digest digest{};
  qorv_presentation::AssetLocator locator;
  qorv_residency::ResourceId id = *qorv_residency::ResourceId::try_new(1);
};

// An old-to-new resource id map of a residency rebase.
using ResourceIdMap = std::map<qorv_residency::ResourceId, qorv_residency::ResourceId>;

// Carries terrain sources over to `target` under `map`: each source's id is
// mapped (a missing id: InvalidData); a source whose mapped id the target
// already holds, or an earlier source of this pass took, keeps no reader;
// any other needs the old reader (none: SourceDenied). Polls `cancel` before
// each source (Cancelled).
std::expected<std::vector<TerrainSource>, qorv_residency::ResourceError> remap_terrain_sources(
    const std::vector<TerrainSource>& sources, const ResourceIdMap& map, const qorv_residency::ResourceManifest& target,
    qorv_presentation::Cancellation cancel);

}  // namespace qorv_game_product::terrain_residency
