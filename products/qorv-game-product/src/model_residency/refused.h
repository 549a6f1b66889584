#pragma once
// The byte the model residency's planners answer a request they refuse with.
#include <cstdint>

#include "qorv_residency/resource_error.h"

namespace qorv_game_product::model_residency {

inline constexpr std::uint8_t kRefused = static_cast<std::uint8_t>(qorv_residency::ResourceError::InvalidRequest);

}  // namespace qorv_game_product::model_residency
