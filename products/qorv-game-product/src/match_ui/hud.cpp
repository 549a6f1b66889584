// The live screen and the operator tail.
#include "qorv_game_product/match_ui/hud.h"

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_presentation/presentation_store.h"

namespace qorv_game_product::match_ui {

namespace hud {
PaintStatus publish_live_screen(const MatchUi&, qorv_presentation::PresentationDraft&,
                                const qorv_arena_data::PreparedArenaData&) {
  return {};
}
PaintStatus publish_awaiting_ship(const MatchUi&, qorv_presentation::UiPaintList&) { return {}; }
PaintStatus publish_heads_up(const MatchUi&, qorv_presentation::PresentationDraft&,
                             const qorv_arena_data::PreparedArenaData&, const combat::CombatFacts&) {
  return {};
}
PaintStatus publish_tail(const MatchUi&, qorv_presentation::UiPaintList&) { return {}; }
}  // namespace hud

namespace deployable_operator {
std::string friendly_turret_copy(std::span<const qorv_protocol::StrategicDeployable>, std::optional<std::uint8_t>) {
  return "NONE DEPLOYED";
}
}  // namespace deployable_operator

}  // namespace qorv_game_product::match_ui
