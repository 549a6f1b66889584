#pragma once
// SceneLight: one light of the frame.
#include <cstdint>

#include "qorv_presentation/presentation_id.h"
#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

enum class LightKind : std::uint8_t { Point = 0, Spot = 1, Directional = 2, Fourth = 3 };

struct SceneLight {
  PresentationId id = 0;            // non-zero, unique among the draft's lights
  Vec3 colour{1.0f, 1.0f, 1.0f};    // linear, each at least 0
  Vec3 position{0.0f, 0.0f, 0.0f};
  Vec3 direction{0.0f, -1.0f, 0.0f};
  float intensity = 1.0f;           // at least 0
  float range = 0.0f;               // world units; > 0 for point and spot, 0 otherwise
  float cone = 0.0f;                // spot: strictly between 0 and 1; 0 otherwise
  std::uint32_t variant_word = 0;   // carried to the host; 0 for directional and the fourth kind
  std::uint8_t kind = 0;            // a LightKind value

  bool is_valid() const;
};

}  // namespace qorv_presentation
