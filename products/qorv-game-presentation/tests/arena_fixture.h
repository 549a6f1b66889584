/*
 * Builders that fill in a few arena fields and leave the others at their type's defaults, so that
 * a test can nest them in one call and then set only what its case depends on.
 */
#pragma once
// Small prepared arenas for the practical-light and relay-shield tests.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_arena_data/prepared_arena.h"

namespace game_presentation_testing {

// The height and the product index stay at their defaults; a test that needs them sets them on the
// returned socket.
inline qorv_arena_data::ArenaSocket socket(std::uint32_t index, std::int32_t x, std::int32_t z,
                                           qorv_arena_data::ArenaSocketKind kind =
                                               qorv_arena_data::ArenaSocketKind::Relay) {
  qorv_arena_data::ArenaSocket s;
  s.index = index;
  s.kind = kind;
  s.world_x = x;
  s.world_z = z;
  return s;
}

// A component at its parent's position plus `final` millimetres, half extents
// `half` millimetres, scale 1 unless given.
inline qorv_arena_data::ArenaInfrastructureComponent component(
    std::uint32_t index, qorv_arena_data::ArenaInfrastructureRole role, std::optional<std::uint32_t> parent,
    std::array<std::int32_t, 3> final, std::array<std::int32_t, 3> half, std::int32_t scale_permille = 1000,
    std::int32_t yaw = 0) {
  // Nothing here looks up the parent, so the index and the parent index must already agree with
  // the component's place in the product's list.
  qorv_arena_data::ArenaInfrastructureComponent c;
  c.index = index;
  c.role = role;
  c.parent_index = parent;
  c.final_x_millimeters = final[0];
  c.final_y_millimeters = final[1];
  c.final_z_millimeters = final[2];
  c.local_half_extent_x_millimeters = half[0];
  c.local_half_extent_y_millimeters = half[1];
  c.local_half_extent_z_millimeters = half[2];
  c.scale_permille = scale_permille;
  c.yaw_quarter_turns = yaw;
  return c;
}

// The list is taken by value and moved in, and socket indices are kept as given.
inline qorv_arena_data::PreparedArenaData arena_with(std::vector<qorv_arena_data::ArenaSocket> sockets,
                                                     std::uint32_t tile = 8) {
  qorv_arena_data::PreparedArenaData arena;
  arena.tile_size = tile;
  arena.sockets = std::move(sockets);
  return arena;
}

}  // namespace game_presentation_testing
