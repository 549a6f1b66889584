#include "qorv_server/headless_client/trusted_client.h"

#include "qorv_client_network/replication/receiver.h"

// Stand-in until the client lands.
namespace qorv_server::headless_client {

std::expected<std::unique_ptr<TrustedHeadlessClient>, HeadlessClientError> TrustedHeadlessClient::try_new(
    qorv_host_api::ProductHost&, const TrustedClientSetup&) {
  return std::unexpected(HeadlessClientError::invalid_configuration());
}
TrustedHeadlessClient::~TrustedHeadlessClient() = default;
HeadlessResult TrustedHeadlessClient::update(qorv_host_api::ProductHost&, float) { return {}; }
HeadlessResult TrustedHeadlessClient::send_handshake(qorv_host_api::ProductHost&) { return {}; }
HeadlessResult TrustedHeadlessClient::send_input_if_due(qorv_host_api::ProductHost&, float) { return {}; }
bool TrustedHeadlessClient::debug_submit_input(qorv_host_api::ProductHost&, std::string_view, std::uint16_t,
                                               std::string_view, std::string_view) {
  return false;
}
bool TrustedHeadlessClient::is_server(std::string_view, std::uint16_t) const { return false; }
void TrustedHeadlessClient::retire(qorv_host_api::ProductHost&) {}

}  // namespace qorv_server::headless_client
