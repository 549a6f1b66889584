#pragma once
// The official handshake guard: decides whether a decoded hello is genuine
// (its identity and key share are valid and its client-hello proof verifies
// under the packet key) and whether it came from the address it claims (a
// stateless address cookie), before the server keeps anything for it. Also
// the session preparation an admitted hello gets (ephemeral key agreement and
// the key schedule) and the proof of a "BUILD_MISMATCH" reset.
//
// The guard keeps no per-client state and allocates nothing per hello: at
// most four HMACs and three constant-time comparisons.
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qorv_host_api/packet_crypto_error.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_server/source_admission.h"
#include "qorv_session/address_cookie.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/handshake_crypto_error.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/session_identity.h"

namespace qorv_host_api {
class PacketCrypto;
}

namespace qorv_server::session::official_handshake {

struct OfficialSessionMaterial;
struct OfficialSessionPreparationError;

// A hello that passed proof, cookie and catalogue. Its identity is secret:
// whoever drops it without preparing a session retires it.
struct AuthenticatedOfficialHandshake {
  qorv_protocol::HandshakeNonce nonce;
  qorv_session::X25519PublicKey client_public_key;
  qorv_session::OfficialSessionIdentity identity;
  std::int32_t protocol_version = 0;  // as received
  std::uint32_t sequence = 0;         // as received
  source_admission::DatagramSourceKey source;
  qorv_protocol::ProtocolText<64> build_id;  // as received
  std::optional<qorv_protocol::RequestedSession> requested_session;
  std::optional<qorv_protocol::ProtocolText<32>> preferred_team;
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue;  // equal to the server's

  // Turns the handshake into session keys: an ephemeral server key pair,
  // the agreement with the client's public key and the key schedule salted
  // with `packet_key`. Consumes the handshake: on failure its identity is
  // wiped. The private key and the shared secret never outlive the call.
  std::expected<OfficialSessionMaterial, OfficialSessionPreparationError> prepare_session(
      qorv_host_api::PacketCrypto& host, qorv_session::HandshakeKey packet_key) &&;

  // Wipes the identity through the host.
  void retire(qorv_host_api::PacketCrypto& host) { identity.retire(host); }
};

// The answer to a hello without a valid cookie: sent as an
// "address-challenge" by the responder.
struct OfficialAddressChallenge {
  qorv_protocol::AddressCookieText address_cookie;
  qorv_protocol::PacketProofText server_proof;
  qorv_protocol::HandshakeNonce nonce;  // echoed from the hello
};

// Why a hello was refused.
struct OfficialHandshakeRejection {
  enum class Kind : std::uint8_t {
    Invalid = 0,                   // identity, key share or cookie text fails validation
    ProofMismatch = 1,             // the client-hello proof differs from "ap"
    CatalogueMismatch = 2,         // the ship catalogue identities differ; carries nonce and reset proof
    InvalidProofText = 3,          // a value the server computed is not 64 lower-case hex
    HostAuthenticationFailed = 4,  // the host's HMAC failed; carries the host's error
    HostComparisonFailed = 5,      // the host's constant-time comparison failed; carries the host's error
  };
  Kind kind = Kind::Invalid;
  // CatalogueMismatch: the evidence of the "BUILD_MISMATCH" reset.
  std::optional<qorv_protocol::HandshakeNonce> nonce;
  std::optional<qorv_protocol::PacketProofText> reset_proof;
  // HostAuthenticationFailed and HostComparisonFailed.
  std::optional<qorv_host_api::PacketCryptoError> host_error;

  static OfficialHandshakeRejection of(Kind kind) { return {kind, {}, {}, {}}; }
};

// Exactly one of the three outcomes of a hello.
using OfficialHandshakeAuthentication =
    std::variant<AuthenticatedOfficialHandshake, OfficialAddressChallenge, OfficialHandshakeRejection>;

// The evidence of a "BUILD_MISMATCH" reset: the nonce and the proof over it.
struct CatalogueResetEvidence {
  qorv_protocol::HandshakeNonce nonce;
  qorv_protocol::PacketProofText reset_proof;
};

// The reset proof (label "aabr-ipqunhrf-tvyouc-aimpn-x2" over the nonce and
// "BUILD_MISMATCH") under the packet key; InvalidProofText or
// HostAuthenticationFailed as the rejection says. The working copy is wiped.
std::expected<CatalogueResetEvidence, OfficialHandshakeRejection> catalogue_rejection(
    qorv_host_api::PacketCrypto& host, qorv_session::HandshakeKey packet_key,
    const qorv_protocol::HandshakeNonce& nonce);

// What prepare_session makes: the session's 96 key bytes, the handshake it
// was made from and the server's ephemeral public key. Secret; retire() wipes
// the keys and the identity.
struct OfficialSessionMaterial {
  qorv_session::OfficialPacketKeySchedule keys;
  AuthenticatedOfficialHandshake handshake;
  qorv_session::X25519PublicKey server_public_key;

  void retire(qorv_host_api::PacketCrypto& host) {
    keys.retire(host);
    handshake.retire(host);
  }
};

struct OfficialSessionPreparationError {
  enum class Kind : std::uint8_t {
    Host = 0,         // key-pair generation or the agreement failed
    KeySchedule = 1,  // the key schedule failed
  };
  Kind kind = Kind::Host;
  qorv_session::HandshakeCryptoError error;  // the host's error (Crypto) or the schedule's
};

class OfficialServerHandshakeGuard {
 public:
  // Set once when the lane's security is admitted; immutable afterwards.
  OfficialServerHandshakeGuard(std::optional<qorv_protocol::ShipCatalogueIdentity> expected_ship_catalogue,
                               qorv_session::AddressCookieKey cookie_key);

  // The outcome of one hello: identity, key share and cookie text checks;
  // the client-hello proof against "ap"; the cookie of the current window,
  // then the previous one (window > 0); a challenge when neither matches;
  // else the catalogue comparison. `cookie_window` is whole 10-second periods
  // since the lane was admitted. Never fails other than as Rejected.
  OfficialHandshakeAuthentication authenticate(qorv_host_api::PacketCrypto& host,
                                               qorv_session::HandshakeKey packet_key,
                                               const source_admission::DatagramSourceKey& source,
                                               std::uint64_t cookie_window,
                                               qorv_protocol::OfficialHandshakeMessage message) const;

  const std::optional<qorv_protocol::ShipCatalogueIdentity>& expected_ship_catalogue() const {
    return expected_ship_catalogue_;
  }

  // Wipes the cookie key.
  void retire(qorv_host_api::PacketCrypto& host) { cookie_key_.retire(host); }

 private:
  std::optional<qorv_protocol::ShipCatalogueIdentity> expected_ship_catalogue_;
  qorv_session::AddressCookieKey cookie_key_;
};

}  // namespace qorv_server::session::official_handshake
