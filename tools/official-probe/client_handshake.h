#pragma once
// The client's half of one official handshake attempt as official-probe
// join drives it: the game client's attempt (qorv_client_network's
// OfficialClientHandshakeAttempt: key pair, nonce, the join ticket, the
// cookie) with the bootstrap key (the ticket's packet key) and the hello
// sequence it keeps. Secret; retire() wipes the attempt and the bootstrap key.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_client_network/session/official_handshake.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "qorv_session/session_identity.h"
#include "veva_varu/secret_retirement.h"

namespace qorv_host_api {
class ProductHost;
class PacketCrypto;
}  // namespace qorv_host_api

namespace official_probe {

// A 32-byte key: the ticket's packet key, or the bootstrap key of an attempt.
using PacketKey = std::array<std::uint8_t, 32>;

// One hello, ready to send. It carries the ticket: its holder wipes it.
using HelloDatagram = qorv_client_network::session::OfficialHello;
// A session reset whose proofs verified under the bootstrap key.
using VerifiedReset = qorv_client_network::session::VerifiedReset;
// An opened bootstrap reply: the session's keys (secret: the session that
// takes them retires them), the server's key and the configuration.
using OpenedBootstrap = qorv_client_network::session::OpenedBootstrap;
// Why a datagram was not taken as the attempt's bootstrap reply.
using BootstrapRefusal = qorv_client_network::session::BootstrapRefusal;

class ClientHandshake {
 public:
  // 16 random bytes of the host make the nonce; the host makes the key pair.
  // The text of the problem when the ticket is not an admission identity or
  // the host fails; nothing secret is left behind then.
  static std::expected<std::unique_ptr<ClientHandshake>, std::string> begin(
      qorv_host_api::ProductHost& host, std::string_view ticket, const PacketKey& packet_key,
      std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue, std::uint32_t sequence = 1);

  ClientHandshake(const ClientHandshake&) = delete;
  ClientHandshake& operator=(const ClientHandshake&) = delete;
  ~ClientHandshake() = default;

  // The hello of this attempt with the held cookie (if any): "sequence" as
  // begun, the shipping build id, "sc" when held, "jt", "ck" and the client
  // hello proof under the bootstrap key.
  std::expected<HelloDatagram, std::string> hello(qorv_host_api::PacketCrypto& host) const;

  // Takes a challenge that echoes the nonce and whose server proof verifies
  // under the bootstrap key; its cookie then replaces the held one. False,
  // with nothing changed, for any other challenge.
  bool accept_challenge(qorv_host_api::PacketCrypto& host, const qorv_protocol::AddressChallengePacket& challenge);

  // The reset's verdict when it echoes the nonce and its proof (and, with a
  // hint, its recovery proof) verifies under the bootstrap key; nothing
  // otherwise.
  std::optional<VerifiedReset> verify_reset(qorv_host_api::PacketCrypto& host,
                                            const qorv_protocol::SessionResetPacket& reset) const;

  // Agreement with the header's server key, the key schedule over this
  // attempt's transcript, then the envelope (kind 3, that key), the
  // configuration and its "hn" and "sc". The attempt itself is unchanged,
  // whatever the outcome, so a forged reply costs nothing.
  std::expected<OpenedBootstrap, BootstrapRefusal> open_bootstrap(qorv_host_api::PacketCrypto& host,
                                                                  std::span<const std::uint8_t> datagram) const;

  const qorv_protocol::HandshakeNonce& nonce() const { return attempt_.nonce(); }
  const qorv_session::X25519PublicKey& public_key() const { return attempt_.public_key(); }
  bool holds_cookie() const { return attempt_.holds_cookie(); }
  std::uint32_t sequence() const { return sequence_; }

  // Wipes the private key, the bootstrap key, the identity and the cookie.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  ClientHandshake(qorv_client_network::session::OfficialClientHandshakeAttempt attempt, const PacketKey& bootstrap_key,
                  std::uint32_t sequence);

  qorv_client_network::session::OfficialClientHandshakeAttempt attempt_;
  PacketKey bootstrap_key_{};
  std::uint32_t sequence_ = 1;
  veva_varu::SecretRetirement retirement_{"ClientHandshake"};
};

}  // namespace official_probe
