#pragma once
// The live-play steps of the per-frame order that the session glue and the
// presentation relay own: official frontend preparation, frontend actions,
// frontend arena polling, live controls, the content server, the world
// presentation and the match interface. These nulls do nothing and succeed,
// except the world presentation's step, which hands the application's world
// presentation its world; the composed command is empty.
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

namespace qorv_game_product {

class GameApplication;

// What the host's content server serves to LAN peers.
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
  virtual bool prepare_official_frontend(GameApplication&, qorv_host_api::ProductHost&) { return true; }
  virtual std::expected<void, std::uint32_t> apply_frontend_action(GameApplication&, qorv_host_api::ProductHost&,
                                                                   const FrontendAction&) {
    return {};
  }
  virtual std::expected<void, std::uint32_t> poll_frontend_arena(GameApplication&, qorv_host_api::ProductHost&) {
    return {};
  }
  // The frame's command: map admission, the pilot's controls, the target,
  // the tactical designation and the deployable operator
  // (session/live_controls.cpp).
  virtual LiveCommand compose_live_controls(GameApplication& app, qorv_host_api::ProductHost& host, float delta);
  virtual void toggle_recording(GameApplication&, qorv_host_api::ProductHost&) {}
  virtual bool pump_content_server(GameApplication&, qorv_host_api::ProductHost&) { return true; }
  // Starts the content server for `source`, or stops it when absent.
  virtual std::expected<void, GameNetworkError> replace_content_server(GameApplication&, qorv_host_api::ProductHost&,
                                                                       const std::optional<ContentServerSource>&) {
    return {};
  }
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
};

}  // namespace qorv_game_product
