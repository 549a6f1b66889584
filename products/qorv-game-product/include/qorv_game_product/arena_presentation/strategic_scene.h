#pragma once
// The strategic scene of a frame (sockets' structures, deployables, marked
// relays). This stage pushes nothing yet and succeeds.
#include <cstdint>
#include <expected>

namespace qorv_presentation {
class PresentationDraft;
}

namespace qorv_game_product::arena_presentation::strategic_scene {

inline std::expected<void, std::uint32_t> publish_strategic_scene(qorv_presentation::PresentationDraft&) { return {}; }

}  // namespace qorv_game_product::arena_presentation::strategic_scene
