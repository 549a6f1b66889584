/*
 * Turns a client's network address, the values of its hello and a time window number into a keyed
 * proof, and guards the 32-byte key that proof is made with. The key object has one owner: moving
 * it zeroes the source, and the last holder calls retire() with the host. Issuing stores nothing,
 * so the same key and inputs give the same cookie again. The numbers become decimal text, the
 * parts are framed in a fixed order, and authenticated_hex computes the MAC.
 */
#include "qorv_session/address_cookie.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "qorv_session/length_framing.h"

namespace qorv_session {

// Refuses 32 zero bytes as InvalidKeyMaterial; any other value is taken unchanged.
std::expected<AddressCookieKey, HandshakeCryptoError> AddressCookieKey::try_from_bytes(
    std::span<const std::uint8_t, qorv_host_api::kCryptoKeyBytes> bytes) {
  if (std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; })) {
    return std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::InvalidKeyMaterial));
  }
  std::expected<AddressCookieKey, HandshakeCryptoError> key(AddressCookieKey{});
  std::ranges::copy(bytes, key->bytes_.begin());
  return key;
}

AddressCookieKey::AddressCookieKey(AddressCookieKey&& other) noexcept
    : bytes_(other.bytes_), retirement_(std::move(other.retirement_)) {
  veva_varu::zero_secret_bytes(other.bytes_);
}

AddressCookieKey& AddressCookieKey::operator=(AddressCookieKey&& other) noexcept {
  // Without this test a self-move would zero the key it is meant to keep.
  if (this != &other) {
    bytes_ = other.bytes_;
    retirement_ = std::move(other.retirement_);
    veva_varu::zero_secret_bytes(other.bytes_);
  }
  return *this;
}

void AddressCookieKey::retire(qorv_host_api::PacketCrypto& host) {
  host.cleanse_secret(bytes_);
  retirement_.retired();
}

std::expected<AddressCookie, HandshakeCryptoError> AddressCookie::issue(qorv_host_api::PacketCrypto& host,
                                                                        const AddressCookieKey& key,
                                                                        AddressCookieSource source,
                                                                        const AddressCookieHello& hello,
                                                                        std::uint64_t window) {
  // Five characters hold the largest 16-bit port, 65535; the window's twenty hold 2^64 - 1, which
  // has exactly twenty digits.
  std::array<char, 5> port_digits{};
  const auto port_end = std::to_chars(port_digits.data(), port_digits.data() + port_digits.size(), source.port).ptr;
  std::array<char, 20> window_digits{};
  const auto window_end =
      std::to_chars(window_digits.data(), window_digits.data() + window_digits.size(), window).ptr;
  const X25519PublicKeyWire client_key = hello.client_public_key.wire();
  const FramePart catalogue = hello.ship_catalogue ? FramePart(*hello.ship_catalogue) : FramePart{};
  const std::array<FramePart, 7> parts = {
      text_part(source.address),
      text_part(std::string_view(port_digits.data(), port_end)),
      text_part(hello.session_identity),
      text_part(hello.nonce.as_str()),
      text_part(client_key.as_str()),
      text_part(std::string_view(window_digits.data(), window_end)),
      catalogue,
  };
  // A present but empty catalogue still counts: it selects the catalogue label and adds a seventh
  // part of length "0", so its cookie differs from that of a hello without one.
  const bool with_catalogue = hello.ship_catalogue.has_value();
  const auto proof = handshake_auth::authenticated_hex(
      host, key.bytes(), with_catalogue ? kAddressCookieCatalogueLabel : kAddressCookieLabel,
      std::span<const FramePart>(parts).first(with_catalogue ? 7 : 6));
  if (!proof) return std::unexpected(proof.error());
  return AddressCookie{*proof};
}

}  // namespace qorv_session
