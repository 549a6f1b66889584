#include "qorv_server/session/official_response.h"

#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_server/community_security.h"

namespace qorv_server::session::official_response {

namespace {

OfficialHandshakeResponse failed(std::uint8_t code) {
  OfficialHandshakeResponse response;
  response.code = code;
  return response;
}

}  // namespace

void AuthenticatedOfficialFreshHandshake::retire(qorv_host_api::PacketCrypto& host) {
  handshake.retire(host);
  ticket.retire(host);
}

AuthenticatedOfficialHandshakeRoute AuthenticatedOfficialHandshakeRoute::fresh(
    std::unique_ptr<AuthenticatedOfficialFreshHandshake> fresh) {
  return AuthenticatedOfficialHandshakeRoute(Value(std::in_place_index<0>, std::move(fresh)));
}

AuthenticatedOfficialHandshakeRoute AuthenticatedOfficialHandshakeRoute::bootstrap_retransmission(
    std::uint32_t generation, std::uint8_t slot, bool charge) {
  return AuthenticatedOfficialHandshakeRoute(Value(std::in_place_index<1>, Retransmission{generation, slot, charge}));
}

AuthenticatedOfficialHandshakeRoute AuthenticatedOfficialHandshakeRoute::active_refresh(
    official_handshake::AuthenticatedOfficialHandshake handshake, std::uint32_t generation, std::uint8_t slot) {
  return AuthenticatedOfficialHandshakeRoute(
      Value(std::in_place_index<2>, std::make_unique<Rekey>(Rekey{generation, slot, std::move(handshake)})));
}

AuthenticatedOfficialHandshakeRoute AuthenticatedOfficialHandshakeRoute::reconnect(
    official_handshake::AuthenticatedOfficialHandshake handshake, std::uint32_t generation, std::uint8_t slot) {
  return AuthenticatedOfficialHandshakeRoute(
      Value(std::in_place_index<3>, std::make_unique<Rekey>(Rekey{generation, slot, std::move(handshake)})));
}

AuthenticatedOfficialHandshakeRoute::~AuthenticatedOfficialHandshakeRoute() = default;

std::uint32_t AuthenticatedOfficialHandshakeRoute::generation() const {
  if (const auto* r = std::get_if<1>(&value_)) return r->generation;
  if (const auto* r = std::get_if<2>(&value_); r && *r) return (*r)->generation;
  if (const auto* r = std::get_if<3>(&value_); r && *r) return (*r)->generation;
  return 0;
}

std::uint8_t AuthenticatedOfficialHandshakeRoute::slot() const {
  if (const auto* r = std::get_if<1>(&value_)) return r->slot;
  if (const auto* r = std::get_if<2>(&value_); r && *r) return (*r)->slot;
  if (const auto* r = std::get_if<3>(&value_); r && *r) return (*r)->slot;
  return 0;
}

AuthenticatedOfficialFreshHandshake* AuthenticatedOfficialHandshakeRoute::fresh_handshake() {
  auto* fresh = std::get_if<0>(&value_);
  return fresh == nullptr ? nullptr : fresh->get();
}

const AuthenticatedOfficialHandshakeRoute::Retransmission* AuthenticatedOfficialHandshakeRoute::retransmission() const {
  return std::get_if<1>(&value_);
}

AuthenticatedOfficialHandshakeRoute::Rekey* AuthenticatedOfficialHandshakeRoute::rekey() {
  if (auto* r = std::get_if<2>(&value_)) return r->get();
  if (auto* r = std::get_if<3>(&value_)) return r->get();
  return nullptr;
}

void AuthenticatedOfficialHandshakeRoute::retire(qorv_host_api::PacketCrypto& host) {
  if (auto* fresh = fresh_handshake()) fresh->retire(host);
  if (auto* rekey = this->rekey()) rekey->handshake.retire(host);
}

OfficialHandshakeAnswerHead head_of(const OfficialHandshakeAnswer& answer) {
  OfficialHandshakeAnswerHead head;
  head.form = static_cast<std::uint8_t>(answer.index());
  if (const auto* route = std::get_if<AuthenticatedOfficialHandshakeRoute>(&answer)) {
    head.route_kind = route->kind();
    head.generation = route->generation();
    head.slot = route->slot();
  }
  return head;
}

std::expected<qorv_protocol::SessionToken, FreshSessionTokenError> fresh_session_token(
    qorv_host_api::ProductHost&, const OfficialServerSessions&) {
  return std::unexpected(FreshSessionTokenError{});
}

OfficialHandshakeResponse OfficialHandshakeResponder::respond(community_security::OfficialCommunityServerSecurity&,
                                                              qorv_host_api::ProductHost& host,
                                                              OfficialHandshakeAnswer answer,
                                                              const OfficialResponderContext&) {
  if (auto* route = std::get_if<AuthenticatedOfficialHandshakeRoute>(&answer)) route->retire(host);
  return failed(response_code::kSendFailed);
}

OfficialHandshakeResponse OfficialHandshakeResponder::send_bootstrap(OfficialServerSessions&,
                                                                     qorv_host_api::ProductHost&,
                                                                     const OfficialSessionRoute&) {
  return failed(response_code::kBootstrapTarget);
}

OfficialHandshakeResponse OfficialHandshakeResponder::respond_recovery_reset(
    qorv_host_api::ProductHost& host, PreparedOfficialFreshServerSession prepared,
    const source_admission::DatagramSourceKey&, std::uint8_t) {
  prepared.retire(host);
  return failed(response_code::kSendFailed);
}

}  // namespace qorv_server::session::official_response
