#pragma once
// The models the arena presentation draws for arena modules.
#include <array>
#include <expected>
#include <optional>
#include <string_view>

#include "qorv_presentation/asset_locator.h"

namespace qorv_game_product::arena_presentation::module_meshes {

// The two level-of-detail locators of a module model. Hab-block and barrier
// modules ("models/modules/hab-block-*.glb", "models/modules/barrier-*.glb",
// the extension in any letter case, not already a "-lod1" or "-lod2" model)
// answer "<path before the dot>-lod1.glb" in both slots; every other path has
// none. Fails when that locator is refused.
std::expected<std::array<std::optional<qorv_presentation::AssetLocator>, 2>, qorv_presentation::AssetLocatorError>
module_lods(std::string_view model_path);

}  // namespace qorv_game_product::arena_presentation::module_meshes
