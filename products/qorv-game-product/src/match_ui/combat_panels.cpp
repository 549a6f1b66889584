// The combat panel and the connection banner.
#include "qorv_game_product/match_ui/combat_panels.h"

#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_presentation/presentation_store.h"

namespace qorv_game_product::match_ui::combat {

PaintStatus publish_vitals(const MatchUi&, qorv_presentation::PresentationDraft&, const CombatFacts&) { return {}; }
PaintStatus publish_meter(qorv_presentation::UiPaintList&, std::uint64_t, std::int32_t, std::string_view,
                          std::uint16_t, std::uint32_t) {
  return {};
}
PaintStatus publish_weapon(qorv_presentation::PresentationDraft&, const WeaponFacts&, std::int32_t) { return {}; }
PaintStatus publish_connection_interruption(qorv_presentation::UiPaintList&, std::uint32_t, std::uint32_t,
                                            const Interruption&) {
  return {};
}
namespace ordnance {
PaintStatus publish_ordnance(qorv_presentation::PresentationDraft&, const OrdnanceFacts&, std::int32_t) { return {}; }
}  // namespace ordnance

}  // namespace qorv_game_product::match_ui::combat
