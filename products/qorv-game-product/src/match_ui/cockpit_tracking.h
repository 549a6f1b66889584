#pragma once
// What the cockpit screens read of the tracking state: the target marker's
// label, the minimap (its sector and the target's radar point) and the radar
// contacts by player slot.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_game_product/match_ui/cockpit.h"

namespace qorv_game_product::match_ui {
class TrackingUi;
}

namespace qorv_game_product::match_ui::cockpit {

struct TrackingReadout {
  std::optional<std::string_view> target_label;  // the target marker's, when there is one
  bool minimap = false;
  std::string_view sector;                        // the minimap's grid reference
  std::optional<std::array<std::int32_t, 2>> target_point;  // the minimap's target radar point
  std::array<std::optional<PlotContact>, kPlotSlots> contacts{};
};

// The views point into `tracking`, which must outlive the readout.
TrackingReadout read_tracking(const TrackingUi& tracking);

}  // namespace qorv_game_product::match_ui::cockpit
