// The live controls: this frame's pilot input as the local player's command,
// and whether the client may act in the match at all.
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/session/session_steps.h"

namespace qorv_game_product {

LiveCommand SessionSteps::compose_live_controls(GameApplication& app, qorv_host_api::ProductHost&, float) {
  LiveCommand command;
  ClientApplication& client = *app.parts.client;

  // Map admission: only the live match, and for a remote client only on the
  // map the server admitted.
  if (app.parts.frontend->state.screen == screen::kLiveMatch) {
    const bool remote = app.network_mode == qorv_client_network::mode::kTrusted ||
                        app.network_mode == qorv_client_network::mode::kOfficial;
    command.map_admitted = !remote || app.map_admission_ready();
  }

  // The pilot's controls; the one-frame triggers are taken here so that a
  // press acts once.
  const ClientApplication::PilotInput input = client.take_pilot_input();
  command.control = input.record;
  return command;
}

}  // namespace qorv_game_product
