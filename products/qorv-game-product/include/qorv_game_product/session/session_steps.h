#pragma once
// The live-play steps of the per-frame order that the session glue and the
// presentation relay own: official frontend preparation, frontend actions,
// frontend arena polling, live controls, the recording toggle, the content
// server, the world presentation and the match interface. They run the
// application's own steps, the content server being the server's shared
// RenderedContentServer behind the application's record of it.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qorv_client_network/rendered_network_config.h"
#include "qorv_game_product/controls/live_command.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/game_network_error.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_host_api/product_host.h"
#include "qorv_server/rendered_authority/content_server.h"

namespace qorv_game_product {

class ClientApplication;
class GameApplication;
namespace world {
struct CameraControls;
}

// The camera's keys of this frame: the view cycle, the previous and next
// followed ship (not while the open deployable operator takes those keys for
// its kinds) and target focus held.
world::CameraControls camera_controls(ClientApplication& client, bool operator_open);

// What the host's content server serves to LAN peers: the package and its
// digest text, the identifier the configuration carries with them (the
// package's size) and the configuration's endpoint block.
struct ContentServerSource {
  std::string package;
  std::string digest;
  std::uint32_t identifier = 0;
  std::array<std::uint8_t, 64> endpoint{};
  friend bool operator==(const ContentServerSource&, const ContentServerSource&) = default;
};

struct ActiveContentServer {
  ContentServerSource source;
  std::uint16_t port = 0;
};

class SessionSteps {
 public:
  virtual ~SessionSteps() = default;
  // While the official screen shows: its scale from the host's surface,
  // the code fields the lobby's state has made moot emptied, and the
  // document synchronised with the view of the frontend
  // (session/official_frontend.cpp). False when the document could not be
  // rebuilt.
  virtual bool prepare_official_frontend(GameApplication& app, qorv_host_api::ProductHost& host);
  // The frontend's action of the frame (GameApplication::apply_frontend_action).
  virtual std::expected<void, std::uint32_t> apply_frontend_action(GameApplication& app,
                                                                   qorv_host_api::ProductHost& host,
                                                                   const FrontendAction& action);
  // The frontend's map change (GameApplication::poll_frontend_arena).
  virtual std::expected<void, std::uint32_t> poll_frontend_arena(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host, float delta);
  // The frame's command: map admission, the pilot's controls, the target,
  // the tactical designation and the deployable operator
  // (session/live_controls.cpp).
  virtual LiveCommand compose_live_controls(GameApplication& app, qorv_host_api::ProductHost& host, float delta);
  // Starts a recording with the player's recording settings when the
  // recorder is ready or failed, stops the one being prepared or recorded,
  // and does nothing otherwise; the outcome goes to the frontend's status
  // copy (and the settings notice while the settings screen shows), with
  // the recorder's new snapshot (session/recording_toggle.cpp).
  virtual void toggle_recording(GameApplication& app, qorv_host_api::ProductHost& host);
  // One poll of the running content server, once per frame after the
  // authority's update: an unavailable server or the third failure in a
  // row is taken down and the authority offers the map without it. False
  // when there is no authority to tell or it refuses.
  virtual bool pump_content_server(GameApplication& app, qorv_host_api::ProductHost& host);
  // Stops the running content server, if any, and starts it for `source`
  // (none: stopped only): Configuration without a same-process authority or
  // for a source the host cannot take, Authority when the authority refuses
  // the new offer. A start the host refuses is offered without downloads.
  virtual std::expected<void, GameNetworkError> replace_content_server(GameApplication& app,
                                                                       qorv_host_api::ProductHost& host,
                                                                       const std::optional<ContentServerSource>& source);
  // Stops the running content server without telling the authority (it is
  // shut down or replaced) and forgets the application's record of it.
  virtual void stop_content_server(GameApplication& app, qorv_host_api::ProductHost& host);
  // The world presentation outcome of the frame
  // (GameApplication::update_world_presentation).
  virtual std::expected<std::int32_t, std::uint32_t> update_world_presentation(GameApplication& app,
                                                                              qorv_host_api::ProductHost& host,
                                                                              float delta);
  // Copies the frame's live state into the match interface, sizes its
  // canvas, follows the lobby phase and takes the lobby's team choice
  // (session/match_ui_sync.cpp).
  virtual std::expected<void, std::uint32_t> synchronize_live_match_ui(GameApplication& app,
                                                                       qorv_host_api::ProductHost& host, float delta);

 private:
  qorv_server::rendered_authority::RenderedContentServer content_;
};

}  // namespace qorv_game_product
