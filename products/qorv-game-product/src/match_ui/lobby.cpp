// The pre-match lobby screen and the deployment card.
#include "qorv_game_product/match_ui/lobby.h"

#include "qorv_game_product/match_ui/match_ui.h"

namespace qorv_game_product::match_ui::lobby {

std::uint8_t link_status(const MatchUi&) { return 0; }
bool viewer_can_act(const MatchUi&) { return false; }
CountdownCopy lobby_countdown(std::uint32_t, std::uint8_t, std::uint8_t) { return {}; }
PaintStatus publish_team(const MatchUi&, qorv_presentation::UiPaintList&, std::uint8_t, const Rect&, std::uint64_t,
                         bool) {
  return {};
}
PaintStatus publish_roster(const MatchUi&, qorv_presentation::UiPaintList&, std::uint8_t, const Rect&, std::uint64_t,
                           std::uint32_t, bool) {
  return {};
}
PaintStatus publish_ready_control(const MatchUi&, qorv_presentation::UiPaintList&) { return {}; }
PaintStatus publish_team_control(bool, qorv_presentation::UiPaintList&) { return {}; }
PaintStatus publish_authority_control(std::uint8_t, qorv_presentation::UiPaintList&) { return {}; }
PaintStatus publish_deployment_card(const MatchUi&, qorv_presentation::UiPaintList&) { return {}; }
PaintStatus publish_lobby_screen(const MatchUi&, qorv_presentation::UiPaintList&) { return {}; }

}  // namespace qorv_game_product::match_ui::lobby
