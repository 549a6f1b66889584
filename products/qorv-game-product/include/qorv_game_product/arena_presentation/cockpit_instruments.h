#pragma once
// The cockpit's three instrument screens. This stage pushes nothing yet and
// succeeds.
#include <cstdint>
#include <expected>

namespace qorv_presentation {
class PresentationDraft;
}

namespace qorv_game_product::arena_presentation::cockpit_instruments {

inline std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft&) { return {}; }

}  // namespace qorv_game_product::arena_presentation::cockpit_instruments
