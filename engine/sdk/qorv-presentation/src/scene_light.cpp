#include "qorv_presentation/scene_light.h"

#include <cmath>

namespace qorv_presentation {

bool SceneLight::is_valid() const {
  // The host keys lights by identity and treats 0 as "no light".
  if (id == 0) return false;
  for (const float c : colour) {
    if (!std::isfinite(c) || c < 0.0f) return false;
  }
  if (!is_finite(position) || !is_finite(direction)) return false;
  if (!std::isfinite(intensity) || intensity < 0.0f) return false;
  if (!std::isfinite(range) || !std::isfinite(cone)) return false;
  const bool has_direction = !(direction[0] == 0.0f && direction[1] == 0.0f && direction[2] == 0.0f);
  switch (static_cast<LightKind>(kind)) {
    case LightKind::Point: return range > 0.0f && cone == 0.0f;
    // The host builds the spot's cone from a value strictly inside (0, 1).
    case LightKind::Spot: return range > 0.0f && has_direction && cone > 0.0f && cone < 1.0f;
    case LightKind::Directional: return has_direction && range == 0.0f && cone == 0.0f && variant_word == 0;
    case LightKind::Fourth: return range == 0.0f && cone == 0.0f && variant_word == 0;
  }
  return false;
}

}  // namespace qorv_presentation
