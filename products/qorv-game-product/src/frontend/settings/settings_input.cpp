/*
 * Gathers one SettingsInput from the client: a value, a held flag and a pressed flag for each menu
 * action, then the typed text and, when a snapshot exists, the held keys and the controllers.
 */
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/frontend/settings_menu.h"
#include "qorv_host_api/host_input_snapshot.h"

namespace qorv_game_product {
namespace {

SettingsActionState action_state(ClientApplication& client, InputAction action) {
  return SettingsActionState{client.action_value(action), client.action_held(action), client.action_pressed(action)};
}

}  // namespace

SettingsInput settings_input(ClientApplication& client) {
  SettingsInput input;
  input.menu_back = action_state(client, InputAction::MenuBack);
  input.up = action_state(client, InputAction::UiUp);
  input.down = action_state(client, InputAction::UiDown);
  input.left = action_state(client, InputAction::UiLeft);
  input.right = action_state(client, InputAction::UiRight);
  input.activate = action_state(client, InputAction::UiActivate);
  input.erase = action_state(client, InputAction::UiDelete);
  input.cancel = action_state(client, InputAction::UiCancel);
  input.typed = client.typed_text();
  // The snapshot can be null. The held keys and controllers then stay as SettingsInput initialised
  // them, while the actions and typed text are filled in regardless.
  if (const qorv_host_api::HostInputSnapshot* snapshot = client.input_snapshot()) {
    input.held_keys = snapshot->held_keys;
    input.controllers = snapshot->controller_list();
  }
  return input;
}

}  // namespace qorv_game_product
