#pragma once
// RenderedServerAuthority: the match run inside the client for offline and
// LAN play, reached through an in-process packet queue. This is the
// interface, the factory that prepares one and their nulls: the null
// authority runs no match, hosts nobody and accepts every call.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qorv_client_network/rendered_network_config.h"
#include "qorv_game_product/controls/live_command.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

struct RenderedServerAuthorityError {
  std::string display;  // for "[network] rendered authority ... failed: "
  std::string debug;    // the variant name
};

// What the authority is prepared or reconfigured with.
struct RenderedServerSpec {
  std::optional<std::string> lan_address;
  std::string server_name;
  std::string arena_path;
  std::optional<std::string> second_text;
  qorv_client_network::AuthorityEndpoint endpoint;
  std::uint16_t content_port = 0;
  std::uint8_t players_per_team = 0;
  bool lan_host = false;
};

// A command handed to the authority, with the relay's acknowledgement.
struct AuthoritySubmission {
  PilotControls pilot;
  bool has_order = false;
  OperatorOrder order;
  std::uint8_t selection = kNoSelection;
  std::uint8_t preferred_side = 0;
  std::uint32_t acceptance = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> acknowledgement;  // tick, value
};

class RenderedServerAuthority {
 public:
  virtual ~RenderedServerAuthority() = default;
  // On failure the authority stays as it was.
  virtual std::expected<void, RenderedServerAuthorityError> reconfigure(qorv_host_api::ProductHost&,
                                                                        const RenderedServerSpec&) {
    return {};
  }
  // Retires the match and asks the host to shut the transport down.
  virtual void shutdown(qorv_host_api::ProductHost&) {}
  virtual std::expected<void, RenderedServerAuthorityError> submit(qorv_host_api::ProductHost&,
                                                                   const AuthoritySubmission&) {
    return {};
  }
  virtual std::expected<void, RenderedServerAuthorityError> update(qorv_host_api::ProductHost&, float) { return {}; }
  // The world the world presentation shows this frame: the ships and debris
  // bodies the match simulated and the ticks it ran. The null runs no match.
  virtual std::expected<world::WorldPresentationState, RenderedServerAuthorityError> world_presentation_state() {
    return world::WorldPresentationState{};
  }
  // Whether the lane that serves the authority's players is built.
  virtual bool relay_built() const { return true; }
  // The power-grid AI publisher of the bot acceptance, when armed.
  virtual bool has_power_grid_publisher() const { return false; }
  virtual bool acceptance_presentation() const { return false; }
  // Hands the acceptance observation blocks to the publisher.
  virtual void publish_acceptance(const std::array<std::uint32_t, 16>&, const std::optional<std::array<std::uint32_t, 3>>&) {}
};

class RenderedServerAuthorityFactory {
 public:
  virtual ~RenderedServerAuthorityFactory() = default;
  virtual std::expected<std::unique_ptr<RenderedServerAuthority>, RenderedServerAuthorityError> prepare(
      qorv_host_api::ProductHost&, const RenderedServerSpec&) {
    return std::make_unique<RenderedServerAuthority>();
  }
};

}  // namespace qorv_game_product
