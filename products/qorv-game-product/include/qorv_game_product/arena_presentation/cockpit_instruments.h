#pragma once
// The cockpit's instrument screens as the arena presentation holds them for
// the life of the application: the match interface's CockpitInstruments.
// The interface layer publishes them in every cockpit frame and resets their
// refresh in every frame without a cockpit.
#include <cstdint>

#include "qorv_game_product/match_ui/cockpit.h"

namespace qorv_game_product::arena_presentation {

// A cockpit publication that stopped early.
inline constexpr std::uint32_t kCockpitError = match_ui::cockpit::kCockpitError;

using CockpitInstruments = match_ui::cockpit::CockpitInstruments;

}  // namespace qorv_game_product::arena_presentation
