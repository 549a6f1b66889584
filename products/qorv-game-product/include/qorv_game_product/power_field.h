#pragma once
// The hostile power field at a point: the nearest working enemy structure
// within 960 units, its strength and the drain it puts on a ship.
#include <cstdint>
#include <optional>
#include <span>

namespace qorv_arena_data {
struct ArenaSocket;
}
namespace qorv_protocol {
class StrategicState;
struct StrategicSocketState;
}

namespace qorv_game_product::power_field {

struct HostilePowerField {
  std::uint64_t distance_squared = 0;
  std::uint32_t socket = 0;
  std::uint32_t strength = 0;  // permille
  std::uint32_t drain = 75;    // 75..375
  bool operator==(const HostilePowerField&) const = default;
};

// The strategic socket lanes; more than 32 is a broken invariant of the state
// and throws std::logic_error.
std::span<const qorv_protocol::StrategicSocketState> socket_lanes(const qorv_protocol::StrategicState& strategic);

// The squared planar distance between two points in whole units; a sum past
// 64 bits counts as the largest value.
std::uint64_t planar_distance_squared(std::int32_t ax, std::int32_t az, std::int32_t bx, std::int32_t bz);

// For `team` (1 or 2) at x, z in whole units; none for team 0, no sockets
// or no working hostile structure in reach.
std::optional<HostilePowerField> hostile_power_field(std::span<const qorv_arena_data::ArenaSocket> sockets,
                                                     const qorv_protocol::StrategicState& strategic, std::uint8_t team,
                                                     std::int32_t x, std::int32_t z);

}  // namespace qorv_game_product::power_field
