// The cockpit's view of the tracking state.
#include "cockpit_tracking.h"

#include "qorv_game_product/match_ui/tracking_ui.h"

namespace qorv_game_product::match_ui::cockpit {

TrackingReadout read_tracking(const TrackingUi&) { return {}; }

}  // namespace qorv_game_product::match_ui::cockpit
