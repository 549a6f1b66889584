/*
 * Holds the secrets of one client handshake and passes each step on to the network library's
 * attempt, adding the bootstrap key and hello sequence that every hello needs. begin() draws the
 * nonce and builds the object; hello() and accept_challenge() may then alternate, since an
 * accepted cookie goes into the next hello. verify_reset() and open_bootstrap() judge the server's
 * replies without changing the attempt. retire() comes last, as it wipes what the other calls
 * need.
 */
#include "client_handshake.h"

#include <utility>

#include "qorv_host_api/product_host.h"

namespace official_probe {

namespace hs = qorv_client_network::session;

ClientHandshake::ClientHandshake(hs::OfficialClientHandshakeAttempt attempt, const PacketKey& bootstrap_key,
                                 std::uint32_t sequence)
    : attempt_(std::move(attempt)), bootstrap_key_(bootstrap_key), sequence_(sequence) {}

std::expected<std::unique_ptr<ClientHandshake>, std::string> ClientHandshake::begin(
    qorv_host_api::ProductHost& host, std::string_view ticket, const PacketKey& packet_key,
    std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue, std::uint32_t sequence) {
  // Checked before any secret exists, so this refusal has nothing to wipe.
  if (sequence == 0) return std::unexpected("hello sequence 0");
  auto identity = qorv_session::OfficialSessionIdentity::try_admission_ticket(ticket);
  if (!identity) return std::unexpected("the ticket is not an admission identity");
  std::array<std::uint8_t, qorv_protocol::HandshakeNonce::kBytes> nonce_bytes{};
  if (!host.secure_random(nonce_bytes)) {
    // The identity already holds the ticket here and no attempt has taken it over, so it must be
    // retired by hand before returning.
    identity->retire(host);
    return std::unexpected("the host's secure random source failed");
  }
  auto attempt = hs::OfficialClientHandshakeAttempt::begin(host, qorv_protocol::HandshakeNonce::from_bytes(nonce_bytes),
                                                           std::move(*identity), ship_catalogue);
  if (!attempt) return std::unexpected("the host's key pair generation failed");
  // The constructor is private, which std::make_unique cannot reach, hence the plain `new`.
  return std::unique_ptr<ClientHandshake>(new ClientHandshake(std::move(*attempt), packet_key, sequence));
}

std::expected<HelloDatagram, std::string> ClientHandshake::hello(qorv_host_api::PacketCrypto& host) const {
  auto hello = attempt_.hello(host, bootstrap_key_, sequence_, std::nullopt);
  if (hello) return *hello;
  switch (hello.error().kind) {
    case hs::HelloFailure::Kind::Prepare: return std::unexpected("the hello proof failed");
    case hs::HelloFailure::Kind::HandshakeValue: return std::unexpected("the ticket is not a handshake identity");
    // Leaves the switch for the return below, which also covers a kind that has no case.
    case hs::HelloFailure::Kind::Codec: break;
  }
  return std::unexpected("the hello does not encode");
}

bool ClientHandshake::accept_challenge(qorv_host_api::PacketCrypto& host,
                                       const qorv_protocol::AddressChallengePacket& challenge) {
  return attempt_.accept_challenge(host, bootstrap_key_, challenge);
}

std::optional<VerifiedReset> ClientHandshake::verify_reset(qorv_host_api::PacketCrypto& host,
                                                           const qorv_protocol::SessionResetPacket& reset) const {
  // A proof computation that fails verifies nothing.
  const auto verdict = attempt_.verify_reset(host, bootstrap_key_, reset);
  return verdict ? *verdict : std::nullopt;
}

std::expected<OpenedBootstrap, BootstrapRefusal> ClientHandshake::open_bootstrap(
    qorv_host_api::PacketCrypto& host, std::span<const std::uint8_t> datagram) const {
  return attempt_.open_bootstrap(host, bootstrap_key_, datagram);
}

void ClientHandshake::retire(qorv_host_api::PacketCrypto& host) {
  attempt_.retire(host);
  // The attempt is only lent this key on each call and does not keep it for this class, so the key
  // needs its own wipe. Retirement is recorded once both are done.
  host.cleanse_secret(bootstrap_key_);
  retirement_.retired();
}

}  // namespace official_probe
