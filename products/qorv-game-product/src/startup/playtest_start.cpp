// A playtest tooling launch's match in the same-process authority.
#include "../application_steps.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {

std::expected<void, std::uint32_t> GameApplication::start_playtest(qorv_host_api::ProductHost&) { return {}; }

}  // namespace qorv_game_product
