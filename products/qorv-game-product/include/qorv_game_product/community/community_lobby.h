#pragma once
// CommunityLobby: official play's control-plane client as the application
// core drives it. This null holds the configured community fields and never
// starts the host's community worker.
#include <optional>

#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/game_launch.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

class CommunityLobby {
 public:
  virtual ~CommunityLobby() = default;

  // Opens official play (service, HTTP support, worker start).
  virtual void open(qorv_host_api::ProductHost&) {}
  virtual CommunitySnapshot snapshot(bool http_supported) { return {http_supported, false}; }
  // The host's community worker was started by this lobby.
  virtual bool http_started() const { return false; }
  // Forgets the request in flight and wipes the response buffer.
  virtual void stop_http(qorv_host_api::ProductHost&) {}
  virtual void retire_session() {}

  // Where official play is reached; absent clears it.
  std::optional<game_launch::CommunityLaunch> configuration;
};

}  // namespace qorv_game_product
