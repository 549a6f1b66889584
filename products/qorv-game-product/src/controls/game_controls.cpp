#include "qorv_game_product/controls/game_controls.h"

namespace qorv_game_product {

bool GameControls::confirm_deployable_visual_acceptance() { return false; }

}  // namespace qorv_game_product
