#pragma once
// The server's stateless address cookie: an HMAC under a key that never
// leaves the server process, over the datagram's source, the hello's values
// and a 10-second window of the lane's monotonic clock. A client proves it
// receives at its source address by echoing the cookie in its next hello.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/handshake_crypto_error.h"
#include "qorv_session/session_identity.h"
#include "veva_varu/secret_retirement.h"

namespace qorv_session {

// Nanoseconds of one cookie window.
inline constexpr std::uint64_t kAddressCookieWindowNanoseconds = 10'000'000'000;

// The cookie key: 32 bytes from the host's secure random source, never all
// zero, held for the lane's lifetime and never persisted. Secret and
// single-owner (moves zero the source; no copies); retire() wipes it.
class AddressCookieKey {
 public:
  // InvalidKeyMaterial for 32 zero bytes.
  static std::expected<AddressCookieKey, HandshakeCryptoError> try_from_bytes(
      std::span<const std::uint8_t, qorv_host_api::kCryptoKeyBytes> bytes);

  AddressCookieKey(AddressCookieKey&& other) noexcept;
  AddressCookieKey& operator=(AddressCookieKey&& other) noexcept;
  AddressCookieKey(const AddressCookieKey&) = delete;
  AddressCookieKey& operator=(const AddressCookieKey&) = delete;
  ~AddressCookieKey() = default;

  HandshakeKey bytes() const { return bytes_; }
  // Wipes the key through the host's cleanse_secret.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  AddressCookieKey() = default;
  std::array<std::uint8_t, qorv_host_api::kCryptoKeyBytes> bytes_{};
  veva_varu::SecretRetirement retirement_{"AddressCookieKey"};
};

// Where a hello came from, as the transport reported it.
struct AddressCookieSource {
  std::string_view address;  // the numeric address text, at most 63 bytes
  std::uint16_t port = 0;
};

// The hello's values a cookie covers.
struct AddressCookieHello {
  std::string_view session_identity;  // the identity's wire text
  qorv_protocol::HandshakeNonce nonce;
  X25519PublicKey client_public_key;
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue;
};

// The cookie ("ac"), 64 lower-case hex characters.
struct AddressCookie : HandshakeProofText {
  // authenticated_hex under the cookie key with the label
  // "qorv-official-address-cookie-v1" (or -v2 with a ship catalogue identity)
  // over: source address text; source port in decimal; session identity;
  // nonce text; client public key in hex; window in decimal; -v2 only the 12
  // catalogue bytes.
  static std::expected<AddressCookie, HandshakeCryptoError> issue(qorv_host_api::PacketCrypto& host,
                                                                  const AddressCookieKey& key,
                                                                  AddressCookieSource source,
                                                                  const AddressCookieHello& hello,
                                                                  std::uint64_t window);

  qorv_protocol::AddressCookieText cookie_text() const {
    return *qorv_protocol::AddressCookieText::try_new(text.as_str());
  }
};

}  // namespace qorv_session
