// The live and result scoreboard.
#include "qorv_game_product/match_ui/scoreboard.h"

#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_presentation/presentation_store.h"

namespace qorv_game_product::match_ui::scoreboard {

std::int64_t ScoreRow::net() const { return 0; }
std::vector<ScoreRow> visible_team_rows(const MatchUi&, std::uint8_t, bool) { return {}; }
PaintStatus publish(const MatchUi&, qorv_presentation::PresentationDraft&, bool) { return {}; }
PaintStatus publish_team(bool, std::uint8_t, qorv_presentation::PresentationDraft&, const TeamCard&) { return {}; }
PaintStatus publish_table_header(qorv_presentation::UiPaintList&, std::uint64_t, const std::array<Rect, 7>&) {
  return {};
}
PaintStatus publish_empty_team(qorv_presentation::UiPaintList&, const TeamCard&) { return {}; }
PaintStatus publish_stat(qorv_presentation::UiPaintList&, std::uint64_t, const Rect&, std::uint32_t, std::uint32_t,
                         const qorv_presentation::UiTextStyle&) {
  return {};
}
PaintStatus publish_header_identity(qorv_presentation::UiPaintList&, std::string_view, std::string_view,
                                    std::uint32_t) {
  return {};
}
PaintStatus publish_live_footer(const ActionPrompt&, qorv_presentation::UiPaintList&) { return {}; }
PaintStatus publish_result_footer(const MatchUi&, qorv_presentation::UiPaintList&, std::uint32_t, std::uint8_t) {
  return {};
}

namespace formatting {
std::string format_net_score(std::int64_t) { return {}; }
}  // namespace formatting

}  // namespace qorv_game_product::match_ui::scoreboard
