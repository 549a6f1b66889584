// The world-anchored passes of the tracking update: target marker, cannon
// sight, minimap and contacts, objective marker, teammate labels.
// Placeholder until the passes are built: the passes place nothing.
#include "qorv_game_product/match_ui/tracking_ui.h"

namespace qorv_game_product::match_ui::tracking {

void run_world_passes(TrackingUi& /*ui*/, const TrackingInput& /*input*/) {}

namespace helpers {

void resolve_teammate_hud(TrackingUi& /*ui*/, const TrackingInput& /*input*/) {}

}  // namespace helpers

namespace radar {

std::optional<std::array<std::int32_t, 2>> cockpit_point(float /*contact_x*/, float /*contact_z*/,
                                                         const ShipEntry& /*observer*/) {
  return std::nullopt;
}

}  // namespace radar

}  // namespace qorv_game_product::match_ui::tracking
