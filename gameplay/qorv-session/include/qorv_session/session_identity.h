#pragma once
// The small values the official handshake computes over: X25519 public keys
// and their 64-character wire form, and the identity a session is admitted
// under.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/hex_text.h"
#include "qorv_session/handshake_crypto_error.h"

namespace qorv_session {

// A public key as 64 lower-case hex characters, high nibble first; the
// handshake's "ck" is the client's.
using X25519PublicKeyWire = qorv_protocol::ClientKeyShareText;

// An X25519 public key: 32 raw bytes, never all zero.
class X25519PublicKey {
 public:
  static constexpr std::size_t kBytes = 32;

  // InvalidPublicKey for 32 zero bytes; any other 32 bytes are taken as they
  // are (the agreement itself refuses low-order points).
  static std::expected<X25519PublicKey, HandshakeCryptoError> try_from_bytes(std::span<const std::uint8_t, kBytes> bytes);

  std::span<const std::uint8_t, kBytes> bytes() const { return bytes_; }
  X25519PublicKeyWire wire() const { return X25519PublicKeyWire::from_bytes(bytes_); }

  friend bool operator==(const X25519PublicKey&, const X25519PublicKey&) = default;

 private:
  X25519PublicKey() = default;
  std::array<std::uint8_t, kBytes> bytes_{};
};

// Who an official session belongs to: the join ticket of a fresh admission or
// the session token of a reconnect, held inline. The text is secret material;
// its owner wipes it when the session ends.
class OfficialSessionIdentity {
 public:
  enum class Kind : std::uint8_t {
    AdmissionTicket,  // a join ticket ("jt")
    ReconnectToken,   // the token of the session being resumed ("reconnectToken")
  };
  static constexpr std::size_t kMinTicketBytes = 32;
  static constexpr std::size_t kMaxBytes = 768;

  // What the identity presents on the wire: its kind and its text.
  struct Wire {
    Kind kind;
    std::string_view text;
  };

  // 32..768 bytes of UTF-8 with no white space and no control character, as
  // a handshake's admission ticket must be; none otherwise.
  static std::optional<OfficialSessionIdentity> try_admission_ticket(std::string_view text);
  // The identity of a reconnect: the lost session's token.
  static OfficialSessionIdentity reconnect_token(const qorv_protocol::SessionToken& token);

  // The kind and the text (valid UTF-8; anything else is an invariant
  // violation).
  Wire wire() const;

 private:
  OfficialSessionIdentity(Kind kind, std::string_view text);
  std::array<char, kMaxBytes> bytes_{};
  std::uint16_t length_ = 0;
  Kind kind_ = Kind::AdmissionTicket;
};

}  // namespace qorv_session
