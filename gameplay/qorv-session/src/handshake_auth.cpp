/*
 * Builds the handshake proofs: each authenticate method lists its parts in a fixed order and picks
 * a label, and authenticated_hex frames them, computes HMAC-SHA-256 and returns the MAC as hex
 * text. The label separates the proof types, so equal parts under two labels give different
 * messages. Both ends must use the same label, part order and key to reach the same proof.
 */
#include "qorv_session/handshake_auth.h"

#include <array>

namespace qorv_session {

namespace {

using Proof = std::expected<qorv_protocol::PacketProofText, HandshakeCryptoError>;

// Puts the shared hex result into the caller's own proof type and passes an error through
// unchanged.
template <typename Wrapper>
std::expected<Wrapper, HandshakeCryptoError> wrap(const Proof& proof) {
  if (!proof) return std::unexpected(proof.error());
  return Wrapper{*proof};
}

}  // namespace

namespace handshake_auth {

Proof authenticated_hex(qorv_host_api::PacketCrypto& host, HandshakeKey key, std::string_view label,
                        std::span<const FramePart> parts) {
  std::array<std::uint8_t, kMaxProofMessageBytes> message{};
  // Lengths keep part boundaries distinct: "ab","c" is framed with lengths 2 and 1, "a","bc" with
  // 1 and 2, so the messages differ. When the message does not fit, nothing was written and there
  // is nothing to wipe.
  const auto length = length_framing::write(label, parts, message);
  if (!length) return std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::MessageTooLarge));
  const std::span<std::uint8_t> framed(message.data(), *length);

  std::array<std::uint8_t, qorv_host_api::kCryptoKeyBytes> mac{};
  const auto status = host.hmac_sha256(key, framed, mac);
  // Wiped before the status is looked at, so success and failure both clear the framed message,
  // which can hold the session identity.
  host.cleanse_secret(framed);
  if (!status) {
    // A failed host call may have left partial output, so the MAC buffer is cleared here too.
    host.cleanse_secret(mac);
    return std::unexpected(HandshakeCryptoError::from_host(status.error()));
  }
  const auto text = qorv_protocol::PacketProofText::from_bytes(mac);
  host.cleanse_secret(mac);
  return text;
}

}  // namespace handshake_auth

std::expected<ClientHelloProof, HandshakeCryptoError> ClientHelloProof::authenticate(
    qorv_host_api::PacketCrypto& host, HandshakeKey packet_key, const ClientHelloValues& hello) {
  // A missing cookie is framed as an empty part, not dropped, so the catalogue stays the fifth
  // part.
  const std::string_view cookie = hello.address_cookie ? hello.address_cookie->as_str() : std::string_view{};
  const FramePart catalogue = hello.ship_catalogue ? FramePart(*hello.ship_catalogue) : FramePart{};
  const std::array<FramePart, 5> parts = {
      text_part(hello.session_identity), text_part(hello.nonce.as_str()),
      text_part(hello.client_key_share.as_str()), text_part(cookie), catalogue,
  };
  // A missing catalogue is different: it shortens the list to four parts and changes the label. An
  // empty one that is present keeps five parts.
  const bool with_catalogue = hello.ship_catalogue.has_value();
  const auto framed = std::span<const FramePart>(parts).first(with_catalogue ? 5 : 4);
  return wrap<ClientHelloProof>(handshake_auth::authenticated_hex(
      host, packet_key, with_catalogue ? kClientHelloCatalogueLabel : kClientHelloLabel, framed));
}

void HandshakeProofText::wipe(qorv_host_api::PacketCrypto& host) {
  // The characters live in `text`, which this object owns, so writing
  // through the view's pointer touches only our own storage.
  const std::string_view view = text.as_str();
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(const_cast<char*>(view.data())), view.size()));
}

// Ties the cookie to the nonce and key of the hello it answers, so the proof does not match
// another nonce or client key.
std::expected<ServerChallengeProof, HandshakeCryptoError> ServerChallengeProof::authenticate(
    qorv_host_api::PacketCrypto& host, HandshakeKey bootstrap_key, const qorv_protocol::HandshakeNonce& nonce,
    const X25519PublicKey& client_public_key, const qorv_protocol::AddressCookieText& cookie) {
  const X25519PublicKeyWire client_key = client_public_key.wire();
  const std::array<FramePart, 3> parts = {
      text_part(nonce.as_str()),
      text_part(client_key.as_str()),
      text_part(cookie.as_str()),
  };
  return wrap<ServerChallengeProof>(
      handshake_auth::authenticated_hex(host, bootstrap_key, kServerChallengeLabel, parts));
}

// The reason enters the MAC as its wire text, so changing the reason in transit breaks the proof.
std::expected<SessionResetProof, HandshakeCryptoError> SessionResetProof::authenticate(
    qorv_host_api::PacketCrypto& host, HandshakeKey bootstrap_key, const qorv_protocol::HandshakeNonce& nonce,
    qorv_protocol::SessionResetReason reason) {
  const std::array<FramePart, 2> parts = {
      text_part(nonce.as_str()),
      text_part(qorv_protocol::wire_text(reason)),
  };
  return wrap<SessionResetProof>(handshake_auth::authenticated_hex(host, bootstrap_key, kSessionResetLabel, parts));
}

// Covers the recovery hint as well as the reason, and has its own label, so a reset proof cannot
// stand in for a recovery proof.
std::expected<SessionRecoveryProof, HandshakeCryptoError> SessionRecoveryProof::authenticate(
    qorv_host_api::PacketCrypto& host, HandshakeKey packet_key, const qorv_protocol::HandshakeNonce& nonce,
    qorv_protocol::SessionResetReason reason, qorv_protocol::SessionRecoveryHint hint) {
  const std::array<FramePart, 3> parts = {
      text_part(nonce.as_str()),
      text_part(qorv_protocol::wire_text(reason)),
      text_part(qorv_protocol::wire_text(hint)),
  };
  return wrap<SessionRecoveryProof>(handshake_auth::authenticated_hex(host, packet_key, kSessionRecoveryLabel, parts));
}

}  // namespace qorv_session
