/*
 * Finds the lower-detail models for barrier and hab-block modules from the model path alone. Other
 * paths give two empty slots, which is not an error.
 */
#include "qorv_game_product/arena/module_meshes.h"

#include <string>

namespace qorv_game_product::arena_presentation::module_meshes {

namespace {

// Folds ASCII letters only; other bytes must match exactly.
bool equals_ignoring_case(const std::string_view a, const std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](const char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<std::array<std::optional<qorv_presentation::AssetLocator>, 2>, qorv_presentation::AssetLocatorError>
module_lods(const std::string_view model_path) {
  std::array<std::optional<qorv_presentation::AssetLocator>, 2> lods;
  if (!model_path.starts_with("models/modules/barrier-") && !model_path.starts_with("models/modules/hab-block-")) {
    return lods;
  }
  const std::size_t dot = model_path.rfind('.');
  // The extension may be in any case, but the new path ends in lower case: barrier-a.GLB leads to
  // barrier-a-lod1.glb.
  if (dot == std::string_view::npos || !equals_ignoring_case(model_path.substr(dot + 1), "glb")) return lods;
  const std::string_view stem = model_path.substr(0, dot);
  // A path that is already a reduced model gets no further reduction.
  if (stem.ends_with("-lod1") || stem.ends_with("-lod2")) return lods;
  auto locator = qorv_presentation::AssetLocator::try_new(std::string(stem) + "-lod1.glb");
  if (!locator) return std::unexpected(locator.error());
  // Both levels use the -lod1 model, so callers see the same locator twice.
  lods = {*locator, *locator};
  return lods;
}

}  // namespace qorv_game_product::arena_presentation::module_meshes
