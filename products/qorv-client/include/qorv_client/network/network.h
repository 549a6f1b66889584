#pragma once
// RenderedClientNetwork: the desktop client's network endpoint in one of its
// modes (offline, LAN discovery, trusted, official). Everything a server
// sends that the game product must see is copied into its event queue.
// Main thread only.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "qorv_client/network/commands.h"
#include "qorv_client/network/discovery.h"
#include "qorv_client/network/official.h"
#include "qorv_client/network/trusted.h"
#include "qorv_client_network/rendered_network_config.h"
#include "qorv_client_network/rendered_network_event_queue.h"
#include "qorv_host_api/product_host.h"

namespace qorv_client::network {

// Product error codes of the endpoint.
namespace error_code {
inline constexpr std::uint32_t kConfiguration = 8;
inline constexpr std::uint32_t kDiscovery = 9;
inline constexpr std::uint32_t kTrusted = 11;
inline constexpr std::uint32_t kOfficial = 12;
}  // namespace error_code

// The code a failed transport start is reported with: the host's status.
std::uint32_t transport_error_code(const qorv_host_api::HostNetworkError& error);

class RenderedClientNetwork {
 public:
  static constexpr float kDegradedAfterSeconds = 3.0f;

  RenderedClientNetwork() = default;
  RenderedClientNetwork(const RenderedClientNetwork&) = delete;
  RenderedClientNetwork& operator=(const RenderedClientNetwork&) = delete;

  std::expected<void, std::uint32_t> configure(qorv_host_api::ProductHost& host,
                                               const qorv_client_network::RenderedNetworkConfig& config,
                                               std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue);
  // One frame; whether a map status report went out. `delta` is the frame's
  // simulated time (input history); `link_seconds` is the wall time since
  // the last update, which the link's clocks (heartbeats, silence, hello
  // resends) follow, so a slow machine whose frames are clamped still beats
  // within the server's silence rule.
  std::expected<bool, std::uint32_t> update(qorv_host_api::ProductHost& host, float delta, float link_seconds);
  std::expected<bool, std::uint32_t> update(qorv_host_api::ProductHost& host, float delta) {
    return update(host, delta, delta);
  }
  RenderedNetworkHealth health() const;
  // Tears the mode's client down and leaves the endpoint offline.
  void retire_state(qorv_host_api::ProductHost& host);

  // The commands the next update sends.
  RenderedNetworkCommands& pending_commands() { return pending_; }
  qorv_client_network::RenderedNetworkEventQueue& events() { return events_; }
  std::uint64_t last_input_frame_count() const { return last_input_frames_; }
  bool transport_open() const { return transport_open_; }
  // Failed polls and sends (trusted play, and the official client's own
  // count): counted, the frame goes on.
  std::uint64_t transport_errors() const;

  std::uint8_t mode() const;
  const LanDiscovery* discovery() const { return std::get_if<LanDiscovery>(&state_); }
  const TrustedRenderedClient* trusted() const {
    const auto* client = std::get_if<std::unique_ptr<TrustedRenderedClient>>(&state_);
    return client ? client->get() : nullptr;
  }
  const OfficialRenderedClient* official() const {
    const auto* client = std::get_if<std::unique_ptr<OfficialRenderedClient>>(&state_);
    return client ? client->get() : nullptr;
  }
  TrustedRenderedClient* trusted() {
    auto* client = std::get_if<std::unique_ptr<TrustedRenderedClient>>(&state_);
    return client ? client->get() : nullptr;
  }

 private:
  std::expected<bool, std::uint32_t> update_discovery(qorv_host_api::ProductHost& host, float delta);
  std::expected<bool, std::uint32_t> update_trusted(qorv_host_api::ProductHost& host, TrustedRenderedClient& client,
                                                    const RenderedNetworkCommands& commands, float delta,
                                                    float link_seconds);
  // One server configuration or session reset of the trusted receive loop.
  std::expected<void, std::uint32_t> take_trusted_configuration(TrustedRenderedClient& client,
                                                                std::span<const std::uint8_t> datagram);
  std::expected<void, std::uint32_t> take_trusted_reset(qorv_host_api::ProductHost& host,
                                                        TrustedRenderedClient& client,
                                                        std::span<const std::uint8_t> datagram);
  // A transport failure of trusted play: counted, and the frame goes on.
  template <typename T>
  std::expected<void, std::uint32_t> tolerate(const std::expected<T, TrustedClientFailure>& result);

  qorv_client_network::RenderedNetworkEventQueue events_;
  std::variant<std::monostate, LanDiscovery, std::unique_ptr<TrustedRenderedClient>,
               std::unique_ptr<OfficialRenderedClient>>
      state_;
  RenderedNetworkCommands pending_;
  std::uint64_t last_input_frames_ = 0;
  bool transport_open_ = false;
  std::uint64_t transport_errors_ = 0;
  // The datagram slot the receive loops poll into.
  std::unique_ptr<qorv_host_api::ReceivedDatagram> received_ = std::make_unique<qorv_host_api::ReceivedDatagram>();
};

}  // namespace qorv_client::network
