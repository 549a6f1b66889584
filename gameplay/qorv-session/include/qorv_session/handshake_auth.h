#pragma once
// The handshake's authenticators: HMAC-SHA-256 under a 32-byte key over a
// label and length-framed parts, carried as 64 lower-case hex characters.
// Every primitive is the host's packet crypto; a received proof is verified
// by recomputing it and comparing the two texts with constant_time_equal.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_session/handshake_crypto_error.h"
#include "qorv_session/length_framing.h"
#include "qorv_session/session_identity.h"

namespace qorv_session {

// The labels of the protocol's proofs, with the parts each frames in order.
// Client hello proof ("ap"): identity text; nonce text; "ck"; the cookie "ac"
// or an empty part. The second label adds the 12 ship catalogue bytes.
inline constexpr std::string_view kClientHelloLabel = "hxfs-pmcdoskx-owhkme-ahkwh-w6";
inline constexpr std::string_view kClientHelloCatalogueLabel = "vfhn-sdzuiqqu-tytlta-bwavk-g8";
// Server proof ("sp") of an address challenge: nonce text; "ck"; "ac".
inline constexpr std::string_view kServerChallengeLabel = "kcat-nozlopvd-bsstmb-bfccxscds-q2";
// Server proof ("sp") of a session reset: nonce text; reason wire text.
inline constexpr std::string_view kSessionResetLabel = "aabr-ipqunhrf-tvyouc-aimpn-x2";
// Recovery proof ("rp") of a session reset: nonce text; reason; hint.
inline constexpr std::string_view kSessionRecoveryLabel = "xnom-ijituhdx-gpeeic-dyjlp-bthhbhnu-q0";
// Address cookies ("ac"), issued and checked by the server alone; the second
// label adds the ship catalogue identity.
inline constexpr std::string_view kAddressCookieLabel = "qorv-official-address-cookie-v1";
inline constexpr std::string_view kAddressCookieCatalogueLabel = "qorv-official-address-cookie-v2";

// The longest framed proof message.
inline constexpr std::size_t kMaxProofMessageBytes = 1280;

// A 32-byte key of the handshake (the packet key, or the server's cookie key).
using HandshakeKey = std::span<const std::uint8_t, qorv_host_api::kCryptoKeyBytes>;

namespace handshake_auth {

// HMAC-SHA-256 under `key` of the label and the framed parts, as 64 lower-case
// hex characters. MessageTooLarge when the framed message would pass 1,280
// bytes, before the host is asked; a host failure is Crypto. The message and
// the raw MAC are wiped through the host on every path.
std::expected<qorv_protocol::PacketProofText, HandshakeCryptoError> authenticated_hex(
    qorv_host_api::PacketCrypto& host, HandshakeKey key, std::string_view label, std::span<const FramePart> parts);

}  // namespace handshake_auth

// What the five proofs (client hello, address cookie, server challenge,
// session reset, session recovery) share: the 64-character text of an
// authenticated_hex value, and its wiping for working copies.
struct HandshakeProofText {
  qorv_protocol::PacketProofText text;

  std::string_view as_str() const { return text.as_str(); }
  // Overwrites the text through the host's cleanse_secret (the characters
  // become zero bytes; the value is not used afterwards). The proof owns its
  // characters, so the bytes behind as_str() are this object's own.
  void wipe(qorv_host_api::PacketCrypto& host);
};

// What a client hello proves.
struct ClientHelloValues {
  std::string_view session_identity;                             // the identity's wire text
  qorv_protocol::HandshakeNonce nonce;                            // "hn"
  qorv_protocol::ClientKeyShareText client_key_share;            // "ck"
  std::optional<qorv_protocol::AddressCookieText> address_cookie;  // "ac", once the server has issued one
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue;  // "sc"
};

// The client hello proof ("ap") under the packet key.
struct ClientHelloProof : HandshakeProofText {
  // The first label without a ship catalogue identity, the second with one;
  // a hello without a cookie still frames an empty fourth part.
  static std::expected<ClientHelloProof, HandshakeCryptoError> authenticate(qorv_host_api::PacketCrypto& host,
                                                                           HandshakeKey packet_key,
                                                                           const ClientHelloValues& hello);
};

// The server proof ("sp") of an address challenge, under the bootstrap key:
// over the nonce text, the client public key in hex and the cookie just
// issued.
struct ServerChallengeProof : HandshakeProofText {
  static std::expected<ServerChallengeProof, HandshakeCryptoError> authenticate(
      qorv_host_api::PacketCrypto& host, HandshakeKey bootstrap_key, const qorv_protocol::HandshakeNonce& nonce,
      const X25519PublicKey& client_public_key, const qorv_protocol::AddressCookieText& cookie);
};

// The server proof ("sp") of a session reset, under the bootstrap key: over
// the nonce text and the reason's wire text.
struct SessionResetProof : HandshakeProofText {
  static std::expected<SessionResetProof, HandshakeCryptoError> authenticate(
      qorv_host_api::PacketCrypto& host, HandshakeKey bootstrap_key, const qorv_protocol::HandshakeNonce& nonce,
      qorv_protocol::SessionResetReason reason);
};

// The recovery proof ("rp") of a session reset that suggests a recovery.
struct SessionRecoveryProof : HandshakeProofText {
  // Over the nonce text, the reason's and the hint's wire texts.
  static std::expected<SessionRecoveryProof, HandshakeCryptoError> authenticate(
      qorv_host_api::PacketCrypto& host, HandshakeKey packet_key, const qorv_protocol::HandshakeNonce& nonce,
      qorv_protocol::SessionResetReason reason, qorv_protocol::SessionRecoveryHint hint);
};

}  // namespace qorv_session
