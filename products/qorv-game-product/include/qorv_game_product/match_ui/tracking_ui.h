#pragma once
// TrackingUi: the match interface's world-anchored markers, minimap and
// launch panel. This null tracks nothing: it keeps the camera mode it is
// given and the teammate-label telemetry switch, reports no launch status,
// draws nothing and knows no minimap.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_presentation/asset_locator.h"
#include "qorv_game_product/match_ui/primitives.h"

namespace qorv_presentation {
class PresentationDraft;
}

namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::match_ui {

class TrackingUi {
 public:
  // Forgets the frame's tracking; the telemetry switch stays.
  void reset() {
    const bool telemetry = teammate_telemetry;
    *this = TrackingUi{};
    teammate_telemetry = telemetry;
  }
  void update(float /*delta*/) {}
  void deactivate() {}
  PaintStatus publish(const MatchUi&, qorv_presentation::PresentationDraft&) const { return {}; }

  // The launch panel's status text, when one shows.
  const std::optional<std::string>& launch_status() const { return launch_status_; }
  bool launch_countdown_visible() const { return false; }

  // 0 player, 1 close chase, 2 target, 3 tactical, 4 cockpit, 5 observer,
  // 6 replay.
  std::uint8_t camera_mode = 0;
  bool teammate_telemetry = false;

 private:
  std::optional<std::string> launch_status_;
};

// The lobby minimap image of `arena_id` for team 1 (the team-a image) or 2;
// none when no such asset exists (always, for now).
std::optional<qorv_presentation::AssetLocator> minimap_asset(std::string_view arena_id, std::uint8_t team);

}  // namespace qorv_game_product::match_ui
