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

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_session/handshake_crypto_error.h"
#include "veva_varu/secret_retirement.h"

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
  // From the wire form: exactly 64 characters of 0-9 and a-f (upper case is
  // refused), high nibble first, not all zero; else InvalidPublicKey.
  static std::expected<X25519PublicKey, HandshakeCryptoError> try_from_wire(std::string_view text);

  std::span<const std::uint8_t, kBytes> bytes() const { return bytes_; }
  X25519PublicKeyWire wire() const { return X25519PublicKeyWire::from_bytes(bytes_); }

  friend bool operator==(const X25519PublicKey&, const X25519PublicKey&) = default;

 private:
  X25519PublicKey() = default;
  std::array<std::uint8_t, kBytes> bytes_{};
};

// Who an official session belongs to: the join ticket of a fresh admission or
// the session token of a reconnect, held inline. The text is secret material:
// its owner wipes it with retire(host) once it is no longer needed. One owner
// at a time: it moves (the source is zeroed and needs no retiring) but does
// not copy, and dropping it unretired is reported (veva_varu/secret_retirement.h).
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

  OfficialSessionIdentity(OfficialSessionIdentity&& other) noexcept;
  OfficialSessionIdentity& operator=(OfficialSessionIdentity&& other) noexcept;
  OfficialSessionIdentity(const OfficialSessionIdentity&) = delete;
  OfficialSessionIdentity& operator=(const OfficialSessionIdentity&) = delete;
  ~OfficialSessionIdentity() = default;

  // The kind and the text (valid UTF-8; anything else is an invariant
  // violation). After retire() the text is empty.
  Wire wire() const;
  Kind kind() const { return kind_; }

  // Wipes the text's bytes (its length, at most 768) through the host's
  // cleanse_secret and empties it. Retiring twice does nothing more.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  OfficialSessionIdentity(Kind kind, std::string_view text);
  std::array<char, kMaxBytes> bytes_{};
  std::uint16_t length_ = 0;
  Kind kind_ = Kind::AdmissionTicket;
  veva_varu::SecretRetirement retirement_{"OfficialSessionIdentity"};
};

}  // namespace qorv_session
