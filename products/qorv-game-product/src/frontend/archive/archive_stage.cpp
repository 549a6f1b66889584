#include "qorv_game_product/frontend/systems_archive.h"

namespace qorv_game_product::frontend::archive {

std::expected<void, std::uint32_t> publish_archive_product(qorv_presentation::PresentationDraft&,
                                                           const SystemsArchive&,
                                                           const qorv_arena_data::PreparedArena*,
                                                           const vevo_daza_dove::PreparedShip*) {
  return {};
}

}  // namespace qorv_game_product::frontend::archive
