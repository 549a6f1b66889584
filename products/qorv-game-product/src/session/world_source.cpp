// The world source: the world the world presentation shows each frame, from
// the in-process authority when the client hosts the match, else from the
// relay's remote interpolated world.
#include <string>

#include "../application_steps.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/session/session_steps.h"
#include "qorv_game_product/world/world_presentation.h"

namespace qorv_game_product {

world::CameraControls camera_controls(ClientApplication& client, bool operator_open) {
  world::CameraControls controls;
  controls.view_cycle_pressed = client.action_pressed(InputAction::CameraCycle);
  if (!operator_open) {
    controls.previous_subject_pressed = client.action_pressed(InputAction::CameraPreviousSubject);
    controls.next_subject_pressed = client.action_pressed(InputAction::CameraNextSubject);
  }
  controls.target_focus_held = client.action_held(InputAction::CameraTargetFocus);
  return controls;
}

std::expected<std::int32_t, std::uint32_t> SessionSteps::update_world_presentation(GameApplication& app,
                                                                                  qorv_host_api::ProductHost& host,
                                                                                  float delta) {
  return app.update_world_presentation(host, delta);
}

std::expected<std::int32_t, std::uint32_t> GameApplication::update_world_presentation(
    qorv_host_api::ProductHost& host, float delta) {
  // 1. The in-process authority's world, when the client hosts the match,
  // and the status record of the local player's strategic controls.
  std::optional<world::WorldPresentationState> same_process;
  std::int32_t local_status = 0;
  if (authority) {
    auto state = authority->world_presentation_state();
    if (!state) {
      (void)write_line(host, qorv_host_api::kLogError, "rendered-authority",
                       "[rendered-authority] phase=world-presentation error=" + state.error().debug);
      return fail(code::kAuthority);
    }
    if (!authority->relay_built()) {
      (void)write_line(host, qorv_host_api::kLogError, "rendered-authority",
                       "[rendered-authority] phase=relay-construction error=Trusted");
      return fail(code::kAuthority);
    }
    same_process = std::move(*state);
    if (const auto slot = authority->local_player_slot()) {
      const auto status = authority->player_status(*slot);
      if (!status) return fail(status.error());
      local_status = *status;
    }
  }

  // 2-4. Otherwise the relay's world alone.
  ClientApplication& client = *parts.client;
  const bool network_play = authority == nullptr && (network_mode == qorv_client_network::mode::kTrusted ||
                                                     network_mode == qorv_client_network::mode::kOfficial);
  WorldPresentationInput input;
  input.same_process = same_process ? &*same_process : nullptr;
  input.host = &host;
  input.client = &client;
  input.relay = parts.relay.get();
  input.arena = arena.owner.current ? &arena.owner.current->prepared : nullptr;
  input.controls = last_submitted_controls;
  input.installed_ship = client.installed_ship();
  if (network_play) input.network_link_live = client.connection_state() == 1;
  input.frame_delta = delta;
  // The world source is remote without an in-process authority (or when the
  // beam audio evidence asks for it): the cosmetic debris world may be built.
  input.cosmetic_physics_allowed = authority == nullptr || beam_audio_evidence;
  // The combat effects write their launch and detonation lines.
  input.effect_log_lines = true;
  // The live controls' target, and the tactical view the open deployable
  // operator places its cursor in.
  input.has_target = controls.has_target;
  input.target_slot = controls.target;
  input.force_tactical = controls.operator_panel_open;
  // The camera's keys, cycling only on the live match's screen, and the
  // player's cockpit field of view and impact motion.
  input.camera_controls = camera_controls(client, controls.operator_panel_open);
  input.view_cycle_blocked = parts.frontend->state.screen != screen::kLiveMatch;
  input.cockpit_view_angle = player_settings.cockpit_field_of_view;
  input.cockpit_kick_strength = player_settings.impact_motion;
  // The view a built-in scenario asks for, else the presentation's.
  const std::uint8_t requested =
      scenario_view != kNoScenarioView ? scenario_view : parts.arena_presentation->configuration.view;
  input.requested_view = static_cast<world::CameraView>(std::min<std::uint8_t>(requested, 6));
  if (auto updated = parts.world->update(input); !updated) return fail(updated.error());
  return local_status;
}

}  // namespace qorv_game_product
