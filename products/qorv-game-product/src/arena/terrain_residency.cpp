/*
 * Moves terrain sources to another manifest's ids and decides which of them still need a reader to
 * supply their bytes.
 */
#include "qorv_game_product/arena/terrain_residency.h"

#include <algorithm>

namespace qorv_game_product::terrain_residency {

using qorv_residency::ResourceError;

std::expected<std::vector<TerrainSource>, ResourceError> remap_terrain_sources(
    const std::vector<TerrainSource>& sources, const ResourceIdMap& map, const qorv_residency::ResourceManifest& target,
    const qorv_presentation::Cancellation cancel) {
  std::vector<TerrainSource> remapped;
  remapped.reserve(sources.size());
  for (const TerrainSource& source : sources) {
    if (cancel.should_stop()) return std::unexpected(ResourceError::Cancelled);
    const auto mapped = map.find(source.id);
    if (mapped == map.end()) return std::unexpected(ResourceError::InvalidData);
    TerrainSource next = source;
    next.id = mapped->second;
    // An earlier source with the same new id counts as present too, so of two sources that share a
    // product only the first keeps its reader.
    const bool present = target.resource(next.id) != nullptr ||
                         std::any_of(remapped.begin(), remapped.end(), [&](const TerrainSource& s) { return s.id == next.id; });
    if (present) {
      next.reader.reset();
    } else if (!source.reader) {
      // The target lacks the product and there is no reader to load it with, so the whole remap
      // fails.
      return std::unexpected(ResourceError::SourceDenied);
    }
    remapped.push_back(std::move(next));
  }
  return remapped;
}

}  // namespace qorv_game_product::terrain_residency
