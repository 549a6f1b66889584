#pragma once
// The arena's sky as the client shows and logs it.
#include <cstdint>
#include <string>

#include "qorv_celestial/model.h"

namespace qorv_game_presentation::celestial {

// Layer mask and profile code the client logs an activated arena's sky with.
inline constexpr std::uint8_t kPlayLayerMask = 15;
inline constexpr std::uint8_t kPlayProfileCode = 0;

// The one-line description of a sky, "[celestial-environment] id=... ...",
// written under the log category "celestial" when an arena is activated.
// Floats in their shortest round-trip decimal form, without exponent.
std::string celestial_environment_log(const qorv_celestial::CelestialEnvironment& environment,
                                      std::uint8_t preview_layer_mask, std::uint8_t preview_profile_code);

}  // namespace qorv_game_presentation::celestial
