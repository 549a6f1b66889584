#include "qorv_client/network/official.h"

namespace qorv_client::network {

std::expected<std::unique_ptr<OfficialRenderedClient>, OfficialClientFailure> OfficialRenderedClient::try_new(
    qorv_host_api::ProductHost&, const qorv_host_api::DatagramEndpoint&, const qorv_protocol::RequestedSession&,
    std::string_view, std::span<const std::uint8_t, qorv_client_network::kPacketKeyBytes>,
    const qorv_client_network::RenderedNetworkConfig&, std::optional<qorv_protocol::ShipCatalogueIdentity>) {
  return std::unexpected(OfficialClientFailure::Unavailable);
}

std::expected<OfficialRenderedClient::FrameResult, OfficialClientFailure> OfficialRenderedClient::update(
    qorv_host_api::ProductHost&, const RenderedNetworkCommands&, float) {
  return std::unexpected(OfficialClientFailure::Unavailable);
}

RenderedNetworkHealth OfficialRenderedClient::health() const {
  RenderedNetworkHealth health;
  health.official = true;
  health.official_status = OfficialLinkStatus{};
  return health;
}

void OfficialRenderedClient::retire(qorv_host_api::ProductHost&) {}

}  // namespace qorv_client::network
