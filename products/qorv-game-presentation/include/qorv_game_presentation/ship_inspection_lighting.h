#pragma once
// The fixed five lights of the ship inspection view (asset preview, explosion
// fixture).
#include <array>

#include "qorv_presentation/scene_light.h"

namespace qorv_game_presentation::ship_inspection_lighting {

// Identities kInspectionLightBase + 0 to 4.
inline constexpr qorv_presentation::PresentationId kInspectionLightBase = 0xE000000000000000ull;

// Key (directional), left fill (point), rim (directional), ambient, right
// fill (point), in that order.
std::array<qorv_presentation::SceneLight, 5> ship_inspection_lights();

}  // namespace qorv_game_presentation::ship_inspection_lighting
