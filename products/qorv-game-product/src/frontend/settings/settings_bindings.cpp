#include "qorv_game_product/frontend/settings_menu.h"

namespace qorv_game_product {

std::vector<QorvAction> PlayerSettingsMenu::visible_actions() const { return {}; }
std::string PlayerSettingsMenu::action_set_label(std::uint8_t, ActionGroup) { return {}; }
void PlayerSettingsMenu::cycle_action_group(std::int8_t) {}
std::optional<SettingsEvent> PlayerSettingsMenu::cycle_controller(std::int8_t, const SettingsInput&) {
  return std::nullopt;
}
void PlayerSettingsMenu::reset_keyboard() {}
void PlayerSettingsMenu::reset_controller() {}
std::optional<SettingsEvent> PlayerSettingsMenu::clear_selected_binding() { return std::nullopt; }
void PlayerSettingsMenu::begin_keyboard_capture(QorvAction, const SettingsInput&) {}
void PlayerSettingsMenu::begin_controller_capture(QorvAction, const SettingsInput&) {}
std::optional<SettingsEvent> PlayerSettingsMenu::commit_controller_binding(QorvAction, ControllerBinding) {
  return std::nullopt;
}
std::optional<SettingsEvent> PlayerSettingsMenu::update_keyboard_capture(const SettingsInput&) { return std::nullopt; }
std::optional<SettingsEvent> PlayerSettingsMenu::update_controller_capture(const SettingsInput&) {
  return std::nullopt;
}
const qorv_host_api::HostController* PlayerSettingsMenu::active_controller(const SettingsInput&) const {
  return nullptr;
}
std::vector<std::string> PlayerSettingsMenu::binding_labels(const SettingsInput&) const { return {}; }
std::vector<std::string> PlayerSettingsMenu::binding_details() const { return {}; }
std::size_t PlayerSettingsMenu::binding_option_count() const { return 0; }
std::optional<SettingsEvent> PlayerSettingsMenu::binding_activate(const SettingsInput&) { return std::nullopt; }
std::optional<SettingsEvent> PlayerSettingsMenu::binding_adjust(std::int8_t, const SettingsInput&) {
  return std::nullopt;
}

namespace frontend::settings {
std::string key_label(std::uint16_t) { return {}; }
std::string keyboard_binding_label(const KeyboardBinding&) { return {}; }
std::string controller_binding_label(const ControllerBinding&) { return {}; }
}  // namespace frontend::settings

}  // namespace qorv_game_product
