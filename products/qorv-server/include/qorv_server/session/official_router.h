#pragma once
// The handshake router: the receive pump's step for a datagram that is not
// a sealed session packet. It decodes the hello, finds the session or ticket
// the hello claims, picks the packet key the handshake guard checks it
// with, and turns the guard's outcome into at most one answer for the
// responder. It sends nothing itself: a hello it cannot route is dropped
// without a reply.
//
// Token lookups compare through the host's constant-time comparison over
// every occupied session and never stop at the first match. Only an
// authenticated route allocates. Main thread only.
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_server/session/official_response.h"
#include "qorv_server/source_admission.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_server::community_security {
struct OfficialCommunityServerSecurity;
}

namespace qorv_server::session::official_router {

// One hello: nothing (dropped) or the answer for the responder.
std::optional<official_response::OfficialHandshakeAnswer> route_handshake(
    qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
    std::span<const std::uint8_t> datagram, const source_admission::DatagramSourceKey& source,
    std::uint64_t monotonic_nanoseconds);

// A routed hello: the head of its answer and what the responder did.
struct RoutedHandshake {
  official_response::OfficialHandshakeAnswerHead head;
  official_response::OfficialHandshakeResponse response;
};

// The pump's step: route the hello (its source and time are the context's),
// then respond; nothing when the hello was dropped.
std::optional<RoutedHandshake> handle_handshake(qorv_host_api::ProductHost& host,
                                                community_security::OfficialCommunityServerSecurity& admission,
                                                std::span<const std::uint8_t> datagram,
                                                official_response::OfficialHandshakeResponder& responder,
                                                const official_response::OfficialResponderContext& context);

}  // namespace qorv_server::session::official_router
