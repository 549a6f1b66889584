#pragma once
// The sphere the directional shadow must cover, as the renderer reads it
// from the logic's frame: inactive means the arena's box around the camera.
#include <cstdint>

namespace qorv_native {

struct DirectionalShadowFocus {
  std::uint8_t active = 0;
  float centre[3] = {};  // metres
  float radius = 0.0f;   // metres
};

}  // namespace qorv_native
