#pragma once
// OfficialRenderedClient: the sealed session with an official server. Not
// offered yet: creating one always fails, so official configurations are
// refused.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_client/network/commands.h"
#include "qorv_client_network/rendered_network_config.h"
#include "qorv_host_api/datagram_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/ship_catalogue_identity.h"

namespace qorv_client::network {

enum class OfficialClientFailure : std::uint8_t { Unavailable };

class OfficialRenderedClient {
 public:
  static std::expected<std::unique_ptr<OfficialRenderedClient>, OfficialClientFailure> try_new(
      qorv_host_api::ProductHost& host, const qorv_host_api::DatagramEndpoint& server,
      const qorv_protocol::RequestedSession& requested_session, std::string_view join_ticket,
      std::span<const std::uint8_t, qorv_client_network::kPacketKeyBytes> packet_key,
      const qorv_client_network::RenderedNetworkConfig& config,
      std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue);

  struct FrameResult {
    bool map_status_sent = false;
    std::uint64_t input_frames = 0;
  };
  std::expected<FrameResult, OfficialClientFailure> update(qorv_host_api::ProductHost& host,
                                                          const RenderedNetworkCommands& commands, float delta);
  RenderedNetworkHealth health() const;
  // Wipes every secret it holds through the host.
  void retire(qorv_host_api::ProductHost& host);
};

}  // namespace qorv_client::network
