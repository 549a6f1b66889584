#include "qorv_server/session/official_router.h"

#include "qorv_host_api/product_host.h"
#include "qorv_server/community_security.h"

namespace qorv_server::session::official_router {

std::optional<official_response::OfficialHandshakeAnswer> route_handshake(
    qorv_host_api::ProductHost&, community_security::OfficialCommunityServerSecurity&,
    std::span<const std::uint8_t>, const source_admission::DatagramSourceKey&, std::uint64_t) {
  return std::nullopt;
}

std::optional<RoutedHandshake> handle_handshake(qorv_host_api::ProductHost& host,
                                                community_security::OfficialCommunityServerSecurity& admission,
                                                std::span<const std::uint8_t> datagram,
                                                official_response::OfficialHandshakeResponder& responder,
                                                const official_response::OfficialResponderContext& context) {
  auto answer = route_handshake(host, admission, datagram, context.source, context.monotonic_nanoseconds);
  if (!answer) return std::nullopt;
  const auto head = official_response::head_of(*answer);
  return RoutedHandshake{head, responder.respond(admission, host, std::move(*answer), context)};
}

}  // namespace qorv_server::session::official_router
