#pragma once
// The order in which replicated pieces supersede each other, and the one-byte
// outcome every assembler reports for an offered piece.
#include <compare>
#include <cstdint>

namespace qorv_client_network::replication {

// A chunk's place in the server's stream: the frame number (or publication
// epoch), then the tick (or timeline value). Later pairs supersede earlier.
struct OrderingPair {
  std::int64_t frame = 0;
  std::int64_t tick = 0;
  friend auto operator<=>(const OrderingPair&, const OrderingPair&) = default;
  friend bool operator==(const OrderingPair&, const OrderingPair&) = default;
};

// What an assembler did with one offered piece.
namespace outcome {
inline constexpr std::uint8_t kStored = 0;          // kept, more pieces are needed
inline constexpr std::uint8_t kPublished = 1;       // the set is complete
inline constexpr std::uint8_t kStale = 2;           // older than what is held or published
inline constexpr std::uint8_t kCountMismatch = 3;   // disagrees with the assembly's piece count
inline constexpr std::uint8_t kDuplicate = 4;       // that piece is already held
inline constexpr std::uint8_t kTooLarge = 5;        // over 24 ships, 196 projectiles or 8,192 bytes
inline constexpr std::uint8_t kDuplicateEntry = 6;  // a player or projectile twice in one set
}  // namespace outcome

}  // namespace qorv_client_network::replication
