// The one way from any kind of play back to the title screen.
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {

void GameApplication::leave_play_network(qorv_host_api::ProductHost& host) {
  parts.session->stop_content_server(*this, host);
  if (authority) {
    authority->shutdown(host);
    authority.reset();
  }
  parts.client->retire_rendered_network(host);
  // The input route and the relay act on the mode: the title is offline.
  network_mode = qorv_client_network::mode::kOffline;
  content_transfer_address.reset();
  // The next connection writes its connected line again.
  parts.relay->clear_connection_marks();
}

void GameApplication::return_to_title(qorv_host_api::ProductHost& host) {
  // A name being typed on the settings screen is kept, as Back keeps it.
  commit_settings_name(host);

  // 1. No official join is under way any more.
  quick_play = QuickPlayControl{};

  // 2-5. The match, its authority and the client's network.
  leave_play_network(host);

  // 6-7. The frontend's map change: its worker cancelled (its result is
  // discarded when it ends) and the arena it prepared dropped.
  if (arena.library) arena.library->cancel_preparation(arena_library::SceneKind::Frontend);
  arena.prepared_frontend_arena.reset();

  // 8-10. The live presentation.
  parts.relay->reset();
  parts.match_ui->reset();
  controls.reset();
  parts.world->retire(host);
  parts.world->reset();

  // 11-12. The title, with the local launch's team size when there is one,
  // and its own status line: what the play that ends left there (QUICK
  // WAR's "PREPARING LOCAL AUTHORITY") is no longer true.
  GameFrontend& frontend = *parts.frontend;
  frontend.state.status_copy = std::string(kTitleStatus);
  frontend.state.local_play_available = local_launch_setup.has_value();
  if (local_launch_setup) frontend.state.team_size = local_launch_setup->players_per_team;
  frontend.state.screen = screen::kTitle;
  frontend.state.selected = 0;
  frontend.reset_arena_transition(arena.owner.current
                                      ? std::optional<std::string_view>(arena.owner.current->prepared.arena_id)
                                      : std::nullopt);
}

}  // namespace qorv_game_product
