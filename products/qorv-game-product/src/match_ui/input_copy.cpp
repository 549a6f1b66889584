// The labels of action bindings.
#include "qorv_game_product/match_ui/input_copy.h"

namespace qorv_game_product::match_ui {

std::string ActionPrompt::label() const { return "UNBOUND"; }

}  // namespace qorv_game_product::match_ui
