// The tracking state: the per-frame update, the notification stack and the
// end of the live view.
#include "qorv_game_product/match_ui/tracking_ui.h"

namespace qorv_game_product::match_ui {

void TrackingUi::reset() {
  const bool telemetry = teammate_telemetry;
  *this = TrackingUi{};
  teammate_telemetry = telemetry;
}

void TrackingUi::update(const TrackingInput& input) {
  canvas_width = input.canvas_width;
  canvas_height = input.canvas_height;
  camera_mode = input.camera_mode;
  camera_surface = input.camera_surface;
}

void TrackingUi::deactivate() {}

void TrackingUi::push_notification(std::string_view) {}

std::optional<std::string> TrackingUi::take_teammate_telemetry_line() {
  auto line = std::move(teammate_telemetry_line);
  teammate_telemetry_line.reset();
  return line;
}

}  // namespace qorv_game_product::match_ui
