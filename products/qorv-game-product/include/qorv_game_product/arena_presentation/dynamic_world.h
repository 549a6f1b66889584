#pragma once
// The dynamic world of a frame (ships, projectiles, effects) and the
// operator's placement preview. This stage pushes nothing yet and succeeds.
#include <cstdint>
#include <expected>

namespace qorv_presentation {
class PresentationDraft;
}

namespace qorv_game_product::arena_presentation::dynamic_world {

inline std::expected<void, std::uint32_t> publish_dynamic_world_and_operator(qorv_presentation::PresentationDraft&) {
  return {};
}

}  // namespace qorv_game_product::arena_presentation::dynamic_world
