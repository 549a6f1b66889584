/*
 * Holds the two identities a session handshake works with: the peer's X25519 public key and the
 * secret text, ticket or reconnect token, that names the session. Public keys come from raw bytes
 * or wire text and pass the same zero check. The session text is copied into a fixed buffer, moves
 * by zeroing its source and is wiped by retire().
 */
#include "qorv_session/session_identity.h"

#include <algorithm>
#include <cstring>

#include "qorv_protocol/handshake_identity.h"
#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace qorv_session {

std::expected<X25519PublicKey, HandshakeCryptoError> X25519PublicKey::try_from_bytes(
    std::span<const std::uint8_t, kBytes> bytes) {
  if (std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; })) {
    return std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::InvalidPublicKey));
  }
  X25519PublicKey key;
  std::ranges::copy(bytes, key.bytes_.begin());
  return key;
}

std::expected<X25519PublicKey, HandshakeCryptoError> X25519PublicKey::try_from_wire(std::string_view text) {
  const auto wire = X25519PublicKeyWire::try_new(text);
  if (!wire) return std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::InvalidPublicKey));
  // Well-formed text can still spell an all-zero key, so the decoded bytes go through the same
  // check.
  return try_from_bytes(wire->to_bytes());
}

// Copies without a bounds check, so callers must pass text already known to fit bytes_.
OfficialSessionIdentity::OfficialSessionIdentity(Kind kind, std::string_view text)
    : length_(static_cast<std::uint16_t>(text.size())), kind_(kind) {
  std::memcpy(bytes_.data(), text.data(), text.size());
}

std::optional<OfficialSessionIdentity> OfficialSessionIdentity::try_admission_ticket(std::string_view text) {
  // One rule for tickets wherever they are read.
  if (!qorv_protocol::HandshakeIdentity::try_admission_ticket(text)) return std::nullopt;
  return OfficialSessionIdentity(Kind::AdmissionTicket, text);
}

OfficialSessionIdentity OfficialSessionIdentity::reconnect_token(const qorv_protocol::SessionToken& token) {
  return OfficialSessionIdentity(Kind::ReconnectToken, token.as_str());
}

OfficialSessionIdentity::OfficialSessionIdentity(OfficialSessionIdentity&& other) noexcept
    : bytes_(other.bytes_), length_(other.length_), kind_(other.kind_), retirement_(std::move(other.retirement_)) {
  // Clears the whole buffer, not just length_ bytes, and the zero length makes the source read as
  // empty.
  veva_varu::zero_secret_bytes(std::span(reinterpret_cast<std::uint8_t*>(other.bytes_.data()), kMaxBytes));
  other.length_ = 0;
}

OfficialSessionIdentity& OfficialSessionIdentity::operator=(OfficialSessionIdentity&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    length_ = other.length_;
    kind_ = other.kind_;
    retirement_ = std::move(other.retirement_);
    veva_varu::zero_secret_bytes(std::span(reinterpret_cast<std::uint8_t*>(other.bytes_.data()), kMaxBytes));
    other.length_ = 0;
  }
  return *this;
}

void OfficialSessionIdentity::retire(qorv_host_api::PacketCrypto& host) {
  // Must run before length_ is reset, since length_ decides how much is wiped.
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(bytes_.data()), length_));
  length_ = 0;
  retirement_.retired();
}

// The returned text points into this object, so it must not be used after the identity is moved,
// retired or destroyed.
OfficialSessionIdentity::Wire OfficialSessionIdentity::wire() const {
  const std::string_view text(bytes_.data(), length_);
  if (length_ > kMaxBytes || !veva_varu::utf8::is_valid(text)) {
    veva_varu::panic("session identity constructors retain valid UTF-8");
  }
  return {kind_, text};
}

}  // namespace qorv_session
