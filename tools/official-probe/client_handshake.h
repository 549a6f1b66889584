#pragma once
// The client's half of one official handshake attempt: its ephemeral key
// pair, nonce and identity (the join ticket), the address cookie once the
// server issued one, and the bootstrap key (the ticket's packet key). It
// builds the hellos, checks the server's challenge and reset proofs, and
// opens the bootstrap reply into session keys. Secret; retire() wipes the
// private key, the bootstrap key, the identity and the cookie.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
struct HelloDatagram {
  std::array<std::uint8_t, qorv_session::kOfficialMaxDatagramBytes> bytes{};
  std::size_t length = 0;
  bool carries_cookie = false;  // "ac" present

  std::span<const std::uint8_t> datagram() const { return {bytes.data(), length}; }
};

// A session reset whose proofs verified under the bootstrap key.
struct VerifiedReset {
  qorv_protocol::SessionResetReason reason = qorv_protocol::SessionResetReason::UnknownOrExpiredIdentity;
  std::optional<qorv_protocol::SessionRecoveryHint> hint;  // only with a verified recovery proof
};

// An opened bootstrap reply: the session's keys, the server's ephemeral key
// from the header and the configuration. The keys are secret; the session
// that takes them retires them.
struct OpenedBootstrap {
  qorv_session::OfficialPacketKeySchedule keys;
  qorv_session::X25519PublicKey server_key;
  qorv_protocol::ServerConfig config;
};

// Why a datagram was not taken as the attempt's bootstrap reply.
enum class BootstrapRefusal : std::uint8_t {
  NotBootstrap = 0,      // no kind-3 header, or the wrong length
  Agreement = 1,         // X25519 with the header's key failed or gave zeros
  KeySchedule = 2,       // the transcript or key derivation failed
  Envelope = 3,          // the packet did not open under the derived key
  Configuration = 4,     // the plaintext is not a server configuration
  Nonce = 5,             // the configuration answers another handshake ("hn")
  CatalogueMismatch = 6, // "sc" differs from the hello's: the attempt ends with BUILD_MISMATCH
};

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

  const qorv_protocol::HandshakeNonce& nonce() const { return nonce_; }
  const qorv_session::X25519PublicKey& public_key() const { return public_key_; }
  bool holds_cookie() const { return cookie_.has_value(); }
  std::uint32_t sequence() const { return sequence_; }

  // Wipes the private key, the bootstrap key, the identity and the cookie.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  ClientHandshake(qorv_session::OfficialSessionIdentity identity, const PacketKey& bootstrap_key,
                  const std::array<std::uint8_t, 32>& private_key, qorv_session::X25519PublicKey public_key,
                  qorv_protocol::HandshakeNonce nonce, std::optional<qorv_protocol::ShipCatalogueIdentity> catalogue,
                  std::uint32_t sequence);

  qorv_session::OfficialSessionIdentity identity_;
  PacketKey bootstrap_key_{};
  std::array<std::uint8_t, 32> private_key_{};
  qorv_session::X25519PublicKey public_key_;
  qorv_protocol::HandshakeNonce nonce_;
  std::optional<qorv_protocol::AddressCookieText> cookie_;
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue_;
  std::uint32_t sequence_ = 1;
  veva_varu::SecretRetirement retirement_{"ClientHandshake"};
};

}  // namespace official_probe
