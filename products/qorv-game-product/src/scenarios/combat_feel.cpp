#include "qorv_game_product/scenarios/combat_feel.h"

namespace qorv_game_product::combat_feel {

std::string_view stage_name(Stage) { return "Baseline"; }
void begin_combat_feel_acceptance(GameApplication&, CombatFeelSlots&) {}
ShaperAnswer prepare_combat_feel_command(GameApplication&, CombatFeelSlots&, LiveCommand&, bool) {
  return ShaperAnswer::NotMine;
}
std::expected<void, std::uint32_t> advance_combat_feel_acceptance(GameApplication&, qorv_host_api::ProductHost&,
                                                                  CombatFeelSlots&) {
  return {};
}
std::expected<void, std::uint32_t> report_cockpit_lifecycle(GameApplication&, qorv_host_api::ProductHost&,
                                                            CombatFeelSlots&) {
  return {};
}
std::size_t cockpit_radar_dot_count(std::span<const qorv_presentation::PaintCommand>) { return 0; }
bool frame_text_begins_with(const qorv_presentation::PresentationFrame&, std::string_view) { return false; }

}  // namespace qorv_game_product::combat_feel
