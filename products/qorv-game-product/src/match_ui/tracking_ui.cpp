// The tracking state's null.
#include "qorv_game_product/match_ui/tracking_ui.h"

namespace qorv_game_product::match_ui {

std::optional<qorv_presentation::AssetLocator> minimap_asset(std::string_view, std::uint8_t) { return std::nullopt; }

}  // namespace qorv_game_product::match_ui
