// The cockpit's view of the tracking state.
#include "cockpit_tracking.h"

#include "qorv_game_product/match_ui/tracking_ui.h"

namespace qorv_game_product::match_ui::cockpit {

// Gathers in one pass what the cockpit shows of the tracking state. A missing marker or minimap
// leaves its fields at their defaults, and a slot without a contact stays empty, so the contacts
// keep their slot index.
TrackingReadout read_tracking(const TrackingUi& tracking) {
  TrackingReadout out;
  if (tracking.target_marker) out.target_label = tracking.target_marker->label;
  if (tracking.minimap) {
    out.minimap = true;
    out.sector = tracking.minimap->grid_reference;
    out.target_point = tracking.minimap->target_radar;
  }
  for (std::size_t slot = 0; slot < kPlotSlots; ++slot) {
    const tracking::RadarContact& contact = tracking.radar_contacts[slot];
    if (contact.kind == tracking::kNoContact) continue;
    out.contacts[slot] = PlotContact{contact.x, contact.y, contact.kind == tracking::kFriendlyContact};
  }
  return out;
}

}  // namespace qorv_game_product::match_ui::cockpit
