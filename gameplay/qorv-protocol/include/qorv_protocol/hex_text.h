#pragma once
// Fixed-length lower-case hexadecimal texts: session tokens, handshake
// nonces, SHA-256 digests and the handshake's 64-character values. Upper-case
// hex is invalid everywhere in the protocol.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "veva_varu/hex.h"

namespace qorv_protocol {

// A text of exactly `Chars` lower-case hex characters standing for Chars / 2
// raw bytes, high nibble first. `Tag` keeps the kinds apart.
template <std::size_t Chars, typename Tag>
class LowerHexText {
  static_assert(Chars % 2 == 0);

 public:
  static constexpr std::size_t kChars = Chars;
  static constexpr std::size_t kBytes = Chars / 2;

  // The text when it is exactly Chars characters, each 0-9 or a-f.
  static std::optional<LowerHexText> try_new(std::string_view text) {
    if (!veva_varu::hex::is_lower_hex(text, Chars)) return std::nullopt;
    LowerHexText value;
    for (std::size_t i = 0; i < Chars; ++i) value.chars_[i] = text[i];
    return value;
  }

  // Two characters per byte, high nibble first.
  static constexpr LowerHexText from_bytes(std::span<const std::uint8_t, kBytes> bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    LowerHexText value;
    for (std::size_t i = 0; i < kBytes; ++i) {
      value.chars_[2 * i] = kDigits[bytes[i] >> 4];
      value.chars_[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return value;
  }

  // The raw bytes again; cannot fail, the text is valid by construction.
  constexpr std::array<std::uint8_t, kBytes> to_bytes() const {
    auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::array<std::uint8_t, kBytes> bytes{};
    for (std::size_t i = 0; i < kBytes; ++i) {
      bytes[i] = static_cast<std::uint8_t>(nibble(chars_[2 * i]) << 4 | nibble(chars_[2 * i + 1]));
    }
    return bytes;
  }

  constexpr std::string_view as_str() const { return {chars_.data(), Chars}; }

  friend constexpr bool operator==(const LowerHexText&, const LowerHexText&) = default;

 private:
  constexpr LowerHexText() = default;
  std::array<char, Chars> chars_{};
};

struct SessionTokenTag {};
struct HandshakeNonceTag {};
struct Sha256DigestTag {};
struct AddressCookieTag {};
struct ClientKeyShareTag {};
struct PacketProofTag {};

// The 32-character token that names an admitted session.
using SessionToken = LowerHexText<32, SessionTokenTag>;
// A handshake's 32-character freshness value.
using HandshakeNonce = LowerHexText<32, HandshakeNonceTag>;
// A SHA-256 digest as 64 characters.
using Sha256Digest = LowerHexText<64, Sha256DigestTag>;
// The handshake's address cookie, the client's key share and a packet proof.
using AddressCookieText = LowerHexText<64, AddressCookieTag>;
using ClientKeyShareText = LowerHexText<64, ClientKeyShareTag>;
using PacketProofText = LowerHexText<64, PacketProofTag>;

}  // namespace qorv_protocol
