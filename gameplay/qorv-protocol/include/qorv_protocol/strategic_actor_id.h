#pragma once
// StrategicActorId: who a strategic record names, a player's ship (its player
// identity, in practice "player-00".."player-23") or a deployable, written
// "deployable-" followed by its decimal id.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qorv_protocol {

// What an identity names. For a player the text is a view of the identity
// it came from.
struct StrategicTargetIdentity {
  enum class Kind : std::uint8_t { Player, Deployable };
  Kind kind = Kind::Player;
  std::string_view player;       // the identity text, for Player
  std::uint64_t deployable = 0;  // the deployable id, for Deployable (1..=2^63 - 1)
  bool operator==(const StrategicTargetIdentity&) const = default;
};

// 1..=64 bytes of UTF-8 held inline, with the rule of a client id: no white
// space at either end, no control character (U+0000..U+001F,
// U+007F..U+009F). The default value is empty: the filler of unused record
// places, never a valid identity.
class StrategicActorId {
 public:
  static constexpr std::size_t kMaxBytes = 64;

  StrategicActorId() = default;

  // The identity when `text` follows the rule above; none otherwise.
  static std::optional<StrategicActorId> try_new(std::string_view text);

  std::string_view as_str() const { return {bytes_.data(), length_}; }
  bool empty() const { return length_ == 0; }

  // What the identity names: a text shorter than 11 bytes or not beginning
  // with "deployable-" is a Player; after "deployable-" a non-empty run of
  // ASCII digits without a leading 0, of value at most 2^63 - 1, is that
  // Deployable; any other rest names nothing. So "deployable" is a player,
  // and "deployable-", "deployable-0", "deployable-007" and "deployable-1x"
  // name nothing. The empty filler names nothing.
  std::optional<StrategicTargetIdentity> target_identity() const;
  // Whether target_identity is a Player.
  bool names_player() const;

  friend bool operator==(const StrategicActorId& a, const StrategicActorId& b) { return a.as_str() == b.as_str(); }

 private:
  std::array<char, kMaxBytes> bytes_{};
  std::uint8_t length_ = 0;
};

}  // namespace qorv_protocol
