/*
 * Computes a sphere, as centre and radius, that encloses the tower at an arena socket. Component
 * offsets are summed along their parent links, the tower parts are merged into one axis-aligned
 * box, and the sphere is drawn around that box. The result is then moved to the socket's world
 * position and base height. A socket without a usable fit gets a sphere sized from the arena's
 * tile size instead.
 */
#include "qorv_game_presentation/relay_shield.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_presentation/socket_frame.h"

namespace qorv_game_presentation::relay_shield {

namespace {

using qorv_arena_data::ArenaInfrastructureComponent;
using qorv_arena_data::ArenaInfrastructureRole;
using qorv_presentation::Vec3;
using socket_frame::thousandths;

// Products with up to this many components are fitted without allocating.
constexpr std::size_t kInlineComponents = 64;

// Takes half extents and returns half the box diagonal plus an 8 % margin: 3, 4 and 0 give 5 *
// 1.08 = 5.4.
float enclosing_radius(const float dx, const float dy, const float dz) {
  return std::sqrt(dx * dx + dy * dy + dz * dz) * 1080.0f / 1000.0f;
}

bool is_tower_part(const ArenaInfrastructureRole role) {
  return role == ArenaInfrastructureRole::TowerFrame || role == ArenaInfrastructureRole::TowerEnergy ||
         role == ArenaInfrastructureRole::TowerCrown || role == ArenaInfrastructureRole::Beacon;
}

}  // namespace

std::optional<FittedShield> fitted_relay_shield(std::span<const ArenaInfrastructureComponent> components) {
  const std::size_t count = components.size();
  // Accumulated final positions in millimetres, by component index: on the
  // stack for a product of ordinary size, so that fitting a shield (once per
  // shield cue of a strategic update) allocates nothing.
  using Position = std::array<std::int32_t, 3>;
  std::array<Position, kInlineComponents> inline_positions;
  std::vector<Position> spilled;
  std::span<Position> positions;
  if (count <= kInlineComponents) {
    // The array starts uninitialised, and a parent's entry may be read before it is written, so
    // the entries must begin at zero.
    std::ranges::fill(inline_positions, Position{0, 0, 0});
    positions = std::span<Position>(inline_positions.data(), count);
  } else {
    spilled.assign(count, Position{0, 0, 0});
    positions = spilled;
  }
  for (const ArenaInfrastructureComponent& c : components) {
    if (c.index >= count) return std::nullopt;
    std::array<std::int32_t, 3> base{0, 0, 0};
    // The parent's entry must already be final here, so parents have to come before their children
    // in the span. A missing or out-of-range parent leaves the component relative to the origin.
    // Only offsets accumulate; a parent's yaw and scale do not affect its children.
    if (c.parent_index && *c.parent_index < count) base = positions[*c.parent_index];
    const std::array<std::int32_t, 3> own{c.final_x_millimeters, c.final_y_millimeters, c.final_z_millimeters};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (__builtin_add_overflow(base[axis], own[axis], &positions[c.index][axis])) return std::nullopt;
    }
  }

  constexpr float kInf = std::numeric_limits<float>::infinity();
  Vec3 low{kInf, kInf, kInf};
  Vec3 high{-kInf, -kInf, -kInf};
  bool any = false;
  for (const ArenaInfrastructureComponent& c : components) {
    if (!is_tower_part(c.role)) continue;
    any = true;
    const float s = thousandths(c.scale_permille);
    Vec3 half{s * thousandths(c.local_half_extent_x_millimeters), s * thousandths(c.local_half_extent_y_millimeters),
              s * thousandths(c.local_half_extent_z_millimeters)};
    // An odd number of quarter turns exchanges the x and z extents; an even number leaves the
    // box's footprint unchanged.
    if ((c.yaw_quarter_turns & 1) != 0) std::swap(half[0], half[2]);
    const auto& p = positions[c.index];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const float centre = thousandths(p[axis]);
      const float a = centre - half[axis];
      const float b = centre + half[axis];
      // Both ends go into both comparisons, so a negative half extent still widens the box
      // correctly.
      low[axis] = std::min({low[axis], a, b});
      high[axis] = std::max({high[axis], a, b});
    }
  }
  // Without a tower part the bounds are still infinite and their midpoint would be NaN. An empty
  // span also ends here.
  if (!any) return std::nullopt;
  FittedShield shield;
  Vec3 size{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    shield.centre[axis] = (low[axis] + high[axis]) * 0.5f;
    size[axis] = (high[axis] - low[axis]) * 0.5f;
  }
  shield.radius = enclosing_radius(size[0], size[1], size[2]);
  return shield;
}

std::optional<RelayShieldGeometry> relay_shield_geometry(const qorv_arena_data::PreparedArenaData& arena,
                                                         const std::uint32_t socket_index) {
  if (socket_index >= arena.sockets.size()) return std::nullopt;
  const qorv_arena_data::ArenaSocket& socket = arena.sockets[socket_index];
  if (socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot) return std::nullopt;
  const float x = socket_frame::to_f32(socket.world_x);
  const float z = socket_frame::to_f32(socket.world_z);
  const float h = socket_frame::socket_base_height(arena, socket, false);
  RelayShieldGeometry geometry;
  if (const auto* product = socket_frame::socket_product(arena, socket)) {
    // A product whose fit fails, through a bad index, an overflow or having no tower part, falls
    // through to the tile-based sphere rather than leaving the socket without one.
    if (const auto fitted = fitted_relay_shield(product->components)) {
      geometry.centre = {x + fitted->centre[0], h + fitted->centre[1], z + fitted->centre[2]};
      geometry.radius = fitted->radius;
      return geometry;
    }
  }
  const float tile = veva_varu::numeric::u32_to_f32(arena.tile_size);
  const float a = 0.3f * tile * 0.6666667f;
  const float b = 0.4f * tile * 0.6666667f;
  // The fallback box stands on the base height, so its centre is raised by its vertical half
  // extent b. With a tile size of 10, a is about 2 and b about 2.67, which gives a radius of about
  // 4.2.
  geometry.centre = {x, h + b, z};
  geometry.radius = enclosing_radius(b, a, a);
  return geometry;
}

}  // namespace qorv_game_presentation::relay_shield
