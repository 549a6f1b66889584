/*
 * Chooses a thruster's presentation profile from its group, id and throttle, and gives none when
 * the engine is not firing.
 */
#include "qorv_game_presentation/thruster.h"

#include <algorithm>
#include <cmath>

namespace qorv_game_presentation::thruster {

std::optional<ThrusterPresentationProfile> thruster_presentation_profile(const std::string_view id,
                                                                         const std::string_view group,
                                                                         const float throttle) {
  // NaN, infinity, zero and negative throttle end here, so the clamp below sees a finite positive
  // value.
  if (!std::isfinite(throttle) || !(throttle > 0.0f)) return std::nullopt;
  if (group == kMainEngineGroup) {
    // Throttle 0.1 gives 0.5.
    return ThrusterPresentationProfile{ThrusterProfileKind::MainEngine, id == kCentreEngine ? 8.5f : 7.0f,
                                       std::clamp(throttle, 0.5f, 1.5f)};
  }
  return ThrusterPresentationProfile{ThrusterProfileKind::Other, 4.5f, 0.24f};
}

}  // namespace qorv_game_presentation::thruster
