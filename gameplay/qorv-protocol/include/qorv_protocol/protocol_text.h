#pragma once
// Bounded protocol texts: names and identities that travel as text, checked
// once when built and then held inline.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace qorv_protocol {

// The rule of every protocol text: 1..`max` bytes of valid UTF-8 that neither
// begin nor end with white space (Unicode White_Space) and hold no control
// character (U+0000..U+001F, U+007F..U+009F) anywhere. Lengths are in bytes.
bool is_protocol_text(std::string_view text, std::size_t max);

// A protocol text of 1..N bytes (N is 32, 64 or 128), zero-padded inline.
template <std::size_t N>
class ProtocolText {
  static_assert(N > 0 && N <= 255, "the length is held in one byte");

 public:
  static constexpr std::size_t kMaxBytes = N;

  // The text when it satisfies is_protocol_text(text, N); none otherwise.
  static std::optional<ProtocolText> try_new(std::string_view text) {
    if (!is_protocol_text(text, N)) return std::nullopt;
    ProtocolText value;
    std::memcpy(value.bytes_.data(), text.data(), text.size());
    value.length_ = static_cast<std::uint8_t>(text.size());
    return value;
  }

  std::string_view as_str() const { return {bytes_.data(), length_}; }

  friend bool operator==(const ProtocolText& a, const ProtocolText& b) { return a.as_str() == b.as_str(); }

 private:
  ProtocolText() = default;
  std::array<char, N> bytes_{};
  std::uint8_t length_ = 0;
};

// The identity a client presents: the rule of a 64-byte protocol text.
class ClientId {
 public:
  static constexpr std::size_t kMaxBytes = 64;

  static std::optional<ClientId> try_new(std::string_view text) {
    auto inner = ProtocolText<kMaxBytes>::try_new(text);
    if (!inner) return std::nullopt;
    return ClientId(*inner);
  }

  std::string_view as_str() const { return text_.as_str(); }
  friend bool operator==(const ClientId&, const ClientId&) = default;

 private:
  explicit ClientId(const ProtocolText<kMaxBytes>& text) : text_(text) {}
  ProtocolText<kMaxBytes> text_;
};

}  // namespace qorv_protocol
