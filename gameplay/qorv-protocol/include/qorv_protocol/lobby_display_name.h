#pragma once
// The name a lobby slot shows for its pilot.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "qorv_protocol/protocol_text.h"

namespace qorv_protocol {

// 1..=32 bytes of UTF-8 held inline: no white space at either end and no
// character below U+0020 or within U+007F..=U+009F. The default value is
// empty and is only the filler of unused roster places; try_new never makes
// an empty name.
class LobbyDisplayName {
 public:
  static constexpr std::size_t kMaxBytes = 32;

  LobbyDisplayName() = default;

  // The name when `text` follows the rule above; none otherwise.
  static std::optional<LobbyDisplayName> try_new(std::string_view text) {
    if (!is_protocol_text(text, kMaxBytes)) return std::nullopt;
    LobbyDisplayName name;
    std::memcpy(name.bytes_.data(), text.data(), text.size());
    name.length_ = static_cast<std::uint8_t>(text.size());
    return name;
  }

  std::string_view as_str() const { return {bytes_.data(), length_}; }
  bool empty() const { return length_ == 0; }

  friend bool operator==(const LobbyDisplayName& a, const LobbyDisplayName& b) { return a.as_str() == b.as_str(); }

 private:
  std::array<char, kMaxBytes> bytes_{};
  std::uint8_t length_ = 0;
};

}  // namespace qorv_protocol
