#pragma once
// WorldUiPanel: an interface canvas placed in the world.
#include <cstdint>

#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

struct WorldUiPanel {
  std::uint64_t id = 0;
  std::uint32_t canvas_width = 256;   // pixels, 32 to 1,024
  std::uint32_t canvas_height = 256;
  Vec3 position{0.0f, 0.0f, 0.0f};    // each within ±1,000,000
  Vec3 right{1.0f, 0.0f, 0.0f};       // unit, perpendicular to up
  Vec3 up{0.0f, 1.0f, 0.0f};          // unit
  float world_width = 1.0f;           // world units, 0.01 to 64
  float world_height = 1.0f;
  std::uint64_t first_command = 0;    // the panel's span of the world-space paint list
  std::uint64_t command_count = 0;

  bool is_valid() const;
};

}  // namespace qorv_presentation
