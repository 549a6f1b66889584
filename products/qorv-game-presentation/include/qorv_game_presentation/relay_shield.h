#pragma once
// The sphere of a relay's shield: fitted around the tower parts of the
// socket's infrastructure product, or a default sphere sized by the grid's
// tile size. World units (metres).
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_presentation/vec3.h"

namespace qorv_arena_data {
struct PreparedArenaData;
struct ArenaInfrastructureComponent;
}  // namespace qorv_arena_data

namespace qorv_game_presentation::relay_shield {

struct RelayShieldGeometry {
  bool present = true;
  qorv_presentation::Vec3 centre{0.0f, 0.0f, 0.0f};  // world position
  float radius = 0.0f;
};

// A sphere around an infrastructure product's tower parts, its centre
// relative to the socket.
struct FittedShield {
  qorv_presentation::Vec3 centre{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
};

// The shield of socket `socket_index`; none past the socket table or for a
// hangar root. A socket whose product index lies outside the product table
// counts as having none.
std::optional<RelayShieldGeometry> relay_shield_geometry(const qorv_arena_data::PreparedArenaData& arena,
                                                         std::uint32_t socket_index);

// The sphere around the tower frame, energy, crown and beacon components;
// none without such a component, for a component whose own index lies outside
// the list, or when a position summed along the parent chain overflows 32
// bits (millimetres).
std::optional<FittedShield> fitted_relay_shield(std::span<const qorv_arena_data::ArenaInfrastructureComponent> components);

}  // namespace qorv_game_presentation::relay_shield
