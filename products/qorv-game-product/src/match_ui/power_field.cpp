// The hostile power field at a point.
#include "qorv_game_product/power_field.h"

#include <limits>
#include <stdexcept>

#include "qorv_arena_data/power_graph.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_game_product::power_field {
namespace {

// A working structure projects its field this far (960 units) and drains at
// full strength inside 420 units.
constexpr std::uint64_t kReachSquared = 921'600;
constexpr std::uint64_t kStrengthSquared = 176'400;
// The drain runs from 75 at the edge of the reach to 375 on top of the structure: the base plus up
// to 300 scaled by the strength.
constexpr std::uint32_t kBaseDrain = 75;
constexpr std::uint32_t kStrengthDrain = 300;

}  // namespace

// Callers index the result with socket indices, and still have to check each index against its
// size, which may be less than the maximum.
std::span<const qorv_protocol::StrategicSocketState> socket_lanes(const qorv_protocol::StrategicState& strategic) {
  const auto lanes = strategic.sockets();
  if (lanes.size() > qorv_protocol::StrategicState::kMaxSockets) {
    throw std::logic_error("strategic state holds more than 32 socket lanes");
  }
  return lanes;
}

std::uint64_t planar_distance_squared(std::int32_t ax, std::int32_t az, std::int32_t bx, std::int32_t bz) {
  const auto span = [](std::int32_t a, std::int32_t b) {
    // Widened first, because two 32-bit coordinates can differ by more than 32 bits hold.
    const std::int64_t d = static_cast<std::int64_t>(a) - b;
    const std::uint64_t magnitude = d < 0 ? static_cast<std::uint64_t>(-d) : static_cast<std::uint64_t>(d);
    return magnitude * magnitude;  // at most (2^32 - 1)^2, which fits
  };
  const std::uint64_t dx = span(ax, bx);
  const std::uint64_t dz = span(az, bz);
  // Each square fits, but their sum may not. Saturating makes such a point read as farthest, where
  // a wrapped sum would make it look near.
  return dx > std::numeric_limits<std::uint64_t>::max() - dz ? std::numeric_limits<std::uint64_t>::max() : dx + dz;
}

// The loop only finds the nearest working structure; strength and drain are worked out once, for
// that one. Fields of several structures do not add up.
std::optional<HostilePowerField> hostile_power_field(std::span<const qorv_arena_data::ArenaSocket> sockets,
                                                     const qorv_protocol::StrategicState& strategic,
                                                     const std::uint8_t team, const std::int32_t x,
                                                     const std::int32_t z) {
  if (team == 0 || sockets.empty()) return std::nullopt;
  // Team 1 faces B, and any other non-zero team faces A.
  const auto hostile = team == 1 ? qorv_protocol::ReplicatedTeam::B : qorv_protocol::ReplicatedTeam::A;
  const auto lanes = socket_lanes(strategic);
  std::optional<HostilePowerField> nearest;
  for (const auto& socket : sockets) {
    // The bound keeps the lane lookup in range, and hangar roots project no field.
    if (socket.index >= lanes.size() || socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot) continue;
    const auto& lane = lanes[socket.index];
    // All of these must hold: something is built, it is complete at 1000 permille, the other side
    // owns it, it is powered and it has health left.
    if (lane.structure == 0 || lane.construction_permille != 1000 || lane.owner != hostile || !lane.powered ||
        lane.health == 0) {
      continue;
    }
    const std::uint64_t d2 = planar_distance_squared(x, z, socket.world_x, socket.world_z);
    if (d2 > kReachSquared) continue;
    // Equal distances go to the lower socket index, so the result does not depend on the order of
    // the sockets.
    if (nearest && (d2 > nearest->distance_squared ||
                    (d2 == nearest->distance_squared && socket.index >= nearest->socket))) {
      continue;
    }
    nearest = HostilePowerField{d2, socket.index, 0, kBaseDrain};
  }
  if (!nearest) return std::nullopt;
  // Strength falls with the square of closeness. At 210 units the squared distance is 44100,
  // closeness is 750, strength is 562 and the drain is 75 + 168 = 243. From 420 units outwards
  // strength stays 0 and the drain is 75.
  if (nearest->distance_squared < kStrengthSquared) {
    const std::uint64_t closeness = (kStrengthSquared - nearest->distance_squared) * 1000 / kStrengthSquared;
    nearest->strength = static_cast<std::uint32_t>(closeness * closeness / 1000);
  }
  nearest->drain = kBaseDrain + nearest->strength * kStrengthDrain / 1000;
  return nearest;
}

}  // namespace qorv_game_product::power_field
