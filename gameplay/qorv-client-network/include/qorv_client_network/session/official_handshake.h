#pragma once
// The client's half of the official handshake: one attempt's ephemeral key
// pair, nonce, identity (a join ticket or the token of a lost session) and
// address cookie, with what the attempt does under the bootstrap key its
// holder keeps (the packet key of a first bootstrap, or the lost session's
// replacement bootstrap key): build the hello, check a challenge, verify a
// reset, open the bootstrap reply into session keys. And the opening of a
// sealed server packet once a session stands (EstablishedServerPacket).
//
// Everything secret is wiped through the host's cleanse_secret on every path
// that drops it; nothing here allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_session/handshake_crypto_error.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "qorv_session/session_identity.h"
#include "veva_varu/secret_retirement.h"

namespace qorv_host_api {
class PacketCrypto;
}

namespace qorv_client_network::session {

// The 32-byte key that authenticates one handshake and salts its key
// schedule.
using BootstrapKey = std::span<const std::uint8_t, qorv_host_api::kCryptoKeyBytes>;

// One encoded hello, ready to send. It carries the identity, so its holder
// wipes it once sent.
struct OfficialHello {
  std::array<std::uint8_t, qorv_session::kOfficialMaxDatagramBytes> bytes{};
  std::size_t length = 0;
  bool carries_cookie = false;  // "ac" present

  std::span<const std::uint8_t> datagram() const { return {bytes.data(), length}; }
  void wipe(qorv_host_api::PacketCrypto& host);
};

// Why no hello was built.
struct HelloFailure {
  enum class Kind : std::uint8_t {
    Prepare,         // the proof or the identity's wire form could not be made
    HandshakeValue,  // an identity, key share or proof text its handshake type refuses
    Codec,           // the hello does not encode within 1,200 bytes
  };
  Kind kind = Kind::Prepare;
  qorv_protocol::ProtocolCodecError codec{};  // Codec only
};

// A session reset whose proof (and, with a hint, recovery proof) verified.
struct VerifiedReset {
  qorv_protocol::SessionResetReason reason = qorv_protocol::SessionResetReason::UnknownOrExpiredIdentity;
  std::optional<qorv_protocol::SessionRecoveryHint> hint;

  // What ends the session: the hint's name when there is one, else the
  // reason's (static text).
  std::string_view ending_text() const;
};

// A proof computation of a reset failed (the host's crypto): the reset's own
// proof, or its recovery proof.
enum class ResetProofFailure : std::uint8_t { Reset, RecoveryHint };

// A bootstrap reply opened: the session's keys (secret: the session that
// takes them retires them), the server's key from the header and the
// configuration.
struct OpenedBootstrap {
  qorv_session::OfficialPacketKeySchedule keys;
  qorv_session::X25519PublicKey server_key;
  qorv_protocol::ServerConfig config;
};

// Why a datagram was not taken as the attempt's bootstrap reply.
enum class BootstrapRefusal : std::uint8_t {
  NotBootstrap = 0,       // not 81 to 1,200 bytes with a kind-3 header
  Agreement = 1,          // X25519 with the header's key failed or gave zeros
  KeySchedule = 2,        // the transcript or the key derivation failed
  Envelope = 3,           // the packet did not open under the derived key
  Configuration = 4,      // the plaintext is not a server configuration
  Nonce = 5,              // the configuration answers another handshake ("hn")
  CatalogueMismatch = 6,  // "sc" differs from the attempt's: the attempt ends with BUILD_MISMATCH
};

class OfficialClientHandshakeAttempt {
 public:
  // Asks the host for a key pair. A host failure, an all-zero private key or
  // a public key X25519PublicKey refuses wipes the private key and the
  // identity and fails; the identity is the attempt's from here on either way.
  static std::expected<OfficialClientHandshakeAttempt, qorv_session::HandshakeCryptoError> begin(
      qorv_host_api::PacketCrypto& host, const qorv_protocol::HandshakeNonce& nonce,
      qorv_session::OfficialSessionIdentity&& identity,
      std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue);

  OfficialClientHandshakeAttempt(OfficialClientHandshakeAttempt&& other) noexcept;
  OfficialClientHandshakeAttempt& operator=(OfficialClientHandshakeAttempt&& other) noexcept;
  OfficialClientHandshakeAttempt(const OfficialClientHandshakeAttempt&) = delete;
  OfficialClientHandshakeAttempt& operator=(const OfficialClientHandshakeAttempt&) = delete;
  ~OfficialClientHandshakeAttempt() = default;

  // The hello: "sequence", the shipping build id, "sc" when held, "hn",
  // "requestedSession" when given, the identity as "jt" or "reconnectToken",
  // "pp", "ck", the client hello proof under `bootstrap_key` ("ap") and the
  // held cookie ("ac"). Every working copy of the identity is wiped.
  std::expected<OfficialHello, HelloFailure> hello(
      qorv_host_api::PacketCrypto& host, BootstrapKey bootstrap_key, std::uint32_t sequence,
      const std::optional<qorv_protocol::RequestedSession>& requested_session) const;

  // Takes a challenge that echoes the nonce and whose server proof verifies
  // under `bootstrap_key`: its cookie replaces the held one (wiped first).
  // False, with nothing changed, for any other challenge or a failed proof
  // computation.
  bool accept_challenge(qorv_host_api::PacketCrypto& host, BootstrapKey bootstrap_key,
                        const qorv_protocol::AddressChallengePacket& challenge);

  // The verdict on a reset: nothing when it does not echo the nonce, has no
  // proof, or a proof does not match; the verified reset otherwise. A proof
  // computation that fails is its failure.
  std::expected<std::optional<VerifiedReset>, ResetProofFailure> verify_reset(
      qorv_host_api::PacketCrypto& host, BootstrapKey bootstrap_key,
      const qorv_protocol::SessionResetPacket& reset) const;

  // Agreement with the header's server key, the key schedule over this
  // attempt's transcript, then the envelope (kind 3, that key), the
  // configuration, its "hn" and its "sc". The attempt itself is unchanged,
  // whatever the outcome, so a forged reply costs nothing; every
  // intermediate secret is wiped.
  std::expected<OpenedBootstrap, BootstrapRefusal> open_bootstrap(qorv_host_api::PacketCrypto& host,
                                                                  BootstrapKey bootstrap_key,
                                                                  std::span<const std::uint8_t> datagram) const;

  const qorv_protocol::HandshakeNonce& nonce() const { return nonce_; }
  const qorv_session::X25519PublicKey& public_key() const { return public_key_; }
  qorv_session::OfficialSessionIdentity::Kind identity_kind() const { return identity_.kind(); }
  bool holds_cookie() const { return cookie_.has_value(); }
  const std::optional<qorv_protocol::ShipCatalogueIdentity>& ship_catalogue() const { return ship_catalogue_; }

  // Wipes the identity (its used length), the private key and the cookie.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  OfficialClientHandshakeAttempt(std::span<const std::uint8_t, 32> private_key, qorv_session::X25519PublicKey public_key,
                                 const qorv_protocol::HandshakeNonce& nonce,
                                 qorv_session::OfficialSessionIdentity&& identity,
                                 std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue);

  std::array<std::uint8_t, 32> private_key_{};
  qorv_session::X25519PublicKey public_key_;
  qorv_protocol::HandshakeNonce nonce_;
  qorv_session::OfficialSessionIdentity identity_;
  std::optional<qorv_protocol::AddressCookieText> cookie_;
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue_;
  veva_varu::SecretRetirement retirement_{"OfficialClientHandshakeAttempt"};
};

// The result of opening a sealed server packet of an established session:
// the opened packet, or nothing. The plaintext is secret; its holder calls
// cleanse() once it is used.
class EstablishedServerPacket {
 public:
  // A datagram of 81 to 1,200 bytes whose header is of kind 3 opens as a
  // bootstrap bound to `server_key` (the key of the establishment); anything
  // else as a server packet (kind 2) bound to `token`. Both under `key` (the
  // server-to-client key) and `window`, which moves only on success.
  static EstablishedServerPacket open(qorv_host_api::PacketCrypto& host, qorv_session::OfficialPacketKey key,
                                      const qorv_session::X25519PublicKey& server_key,
                                      const qorv_protocol::SessionToken& token, std::span<const std::uint8_t> datagram,
                                      qorv_session::OfficialReceiveWindow& window);

  bool opened() const { return packet_.has_value(); }
  // Whether the opened packet was a bootstrap (kind 3).
  bool bootstrap() const { return packet_ && packet_->header.kind == qorv_session::OfficialPacketKind::Bootstrap; }
  // The opened plaintext, or nothing when nothing opened.
  std::optional<std::span<const std::uint8_t>> plaintext() const;
  // Wipes the plaintext through the host.
  void cleanse(qorv_host_api::PacketCrypto& host);

 private:
  std::optional<qorv_session::OpenedOfficialPacket> packet_;
};

// Whether a datagram begins as a sealed packet: at least 64 bytes and "QORV".
bool begins_sealed(std::span<const std::uint8_t> datagram);

// Whether a datagram is 81 to 1,200 bytes with a header of kind 3.
bool bootstrap_shaped(std::span<const std::uint8_t> datagram);

}  // namespace qorv_client_network::session
