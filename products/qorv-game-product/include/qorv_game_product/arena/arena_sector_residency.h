#pragma once
// The sector model set of an arena: every model its modules show (with their
// levels of detail), the groups of models the modules of one spatial chunk
// need together, and one residency sector per spatial chunk. Pure; computed
// while an arena candidate is prepared.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_presentation/asset_locator.h"
#include "qorv_residency/resource_error.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_game_product::arena_sector_residency {

inline constexpr std::size_t kMaxModels = 1024;
inline constexpr std::size_t kMaxGroups = 1024;
inline constexpr std::size_t kMaxModelsPerGroup = 64;
inline constexpr std::size_t kMaxSectors = 16384;

// One spatial chunk: the group of models its modules show (none when they
// show none) and its grid-cell rectangle, min below max on both axes.
struct ArenaResidencySector {
  std::optional<std::uint16_t> group;
  std::int32_t cell_min_x = 0;
  std::int32_t cell_min_z = 0;
  std::int32_t cell_max_x_exclusive = 0;
  std::int32_t cell_max_z_exclusive = 0;
  friend bool operator==(const ArenaResidencySector&, const ArenaResidencySector&) = default;
};

struct ArenaModelSet {
  std::vector<qorv_presentation::AssetLocator> models;  // distinct texts; index = position
  std::vector<std::vector<std::uint16_t>> groups;       // 1 to 64 ascending model indices; distinct groups
  std::vector<ArenaResidencySector> sectors;            // one per spatial chunk, chunk order
  friend bool operator==(const ArenaModelSet&, const ArenaModelSet&) = default;
};

// The model path a module shows: its `model`, except that the cover-1x1 and
// platform-4x4 module models take the variant of `surface_seed` mod 3
// (plain, "-v1", "-v2").
std::string module_model_path(std::string_view model, std::uint32_t surface_seed);

// The model set of an arena: Budget for too many chunks, models, models in a
// chunk or groups; InvalidData for a chunk span or module index out of range
// or a model path that is not a valid locator.
std::expected<ArenaModelSet, qorv_residency::ResourceError> sector_model_set(
    const qorv_arena_data::PreparedArenaData& arena);

}  // namespace qorv_game_product::arena_sector_residency
