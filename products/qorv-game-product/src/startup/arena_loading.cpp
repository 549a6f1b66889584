// The start-up pipeline: arena loading, catalogue adoption and catalogue
// start-up.
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {

std::expected<ArenaLoading, std::uint32_t> GameApplication::advance_arena_loading(qorv_host_api::ProductHost& host,
                                                                                 float delta) {
  return parts.startup->advance_arena_loading(*this, host, delta);
}

std::expected<void, std::uint32_t> GameApplication::adopt_packaged_arena_library(
    qorv_host_api::ProductHost&, std::optional<arena_launch::LoadedArenaLaunch>) {
  return {};
}

std::expected<void, std::uint32_t> GameApplication::finish_catalogue_startup(qorv_host_api::ProductHost&) {
  return {};
}

}  // namespace qorv_game_product
