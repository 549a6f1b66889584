#include "qorv_game_product/frontend/settings_menu.h"

namespace qorv_game_product {

std::optional<std::int8_t> SettingsHorizontalRepeat::step(float, float, float) { return std::nullopt; }

void PlayerSettingsMenu::open(const PlayerSettings& current, std::vector<SoundtrackTrackSummary> soundtrack,
                              const SettingsInput& input) {
  *this = PlayerSettingsMenu{};
  settings = current;
  tracks = std::move(soundtrack);
  previous_keys = input.held_keys;
}
std::optional<SettingsEvent> PlayerSettingsMenu::update(const SettingsInput&, float) { return std::nullopt; }
void PlayerSettingsMenu::enter(SettingsPage p) {
  page = p;
  selected = 0;
}
std::optional<SettingsEvent> PlayerSettingsMenu::back() { return std::nullopt; }
std::size_t PlayerSettingsMenu::option_count() const { return 0; }
std::optional<SettingsEvent> PlayerSettingsMenu::activate_selected(const SettingsInput&) { return std::nullopt; }
std::optional<SettingsEvent> PlayerSettingsMenu::adjust(std::int8_t, const SettingsInput&) { return std::nullopt; }
SettingsEvent PlayerSettingsMenu::apply_event() const {
  SettingsEvent event;
  event.kind = SettingsEvent::Kind::Save;
  event.settings = std::make_shared<const PlayerSettings>(settings);
  return event;
}
std::optional<SettingsEvent> PlayerSettingsMenu::commit_name() { return std::nullopt; }
std::vector<std::string> PlayerSettingsMenu::labels(const SettingsInput&) const { return {}; }
std::vector<SettingsRowPresentation> PlayerSettingsMenu::presentation_rows(const SettingsInput&) const { return {}; }
std::pair<std::string, std::uint8_t> PlayerSettingsMenu::presentation_badge(const SettingsInput&) const {
  return {"LOCAL PROFILE", 1};
}
std::optional<SettingsBannerPresentation> PlayerSettingsMenu::presentation_banner(const SettingsInput&) const {
  return std::nullopt;
}

namespace frontend::settings {
std::string format_time(float) { return {}; }
std::vector<std::string> graphics_fallback_reason_names(std::uint32_t) { return {}; }
}  // namespace frontend::settings

}  // namespace qorv_game_product
