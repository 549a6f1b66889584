// The editor's start: the initial arena installed for the editor preview.
#include "../application_steps.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {

std::expected<void, std::uint32_t> GameApplication::start_tooling_editor(qorv_host_api::ProductHost&,
                                                                         std::unique_ptr<GameArenaCandidate>) {
  return std::unexpected(73u);
}

}  // namespace qorv_game_product
