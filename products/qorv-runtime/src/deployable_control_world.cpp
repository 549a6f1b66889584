#include "qorv_runtime/deployable_control_world.h"

#include <cstdlib>
#include <limits>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

namespace cq = qorv_arena_data::collision_query;
using veva_varu::numeric::i128_to_f32;

// Support surfaces of category 1 carry deployables; categories 2, 4 and 8
// obstruct them.
constexpr std::uint32_t kSupportCategories = 1;
constexpr std::uint32_t kObstructionCategories = 14;
// How far the support may lie above or below the requested height (mm).
constexpr std::int64_t kSupportTolerance = 2000;
// A staging lane: from 12 m behind to 36 m in front of the pad, 14 m aside.
constexpr std::int64_t kLaneBehind = 12000;
constexpr std::int64_t kLaneAhead = 36000;
constexpr std::int64_t kLaneAside = 14000;

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -veva_varu::floor_div(-a, b); }

}  // namespace

std::expected<AuthoritativeDeployableControlWorld, cq::ArenaCollisionQueryError>
AuthoritativeDeployableControlWorld::try_for(const qorv_arena_data::PreparedArenaData& arena) {
  auto scratch = cq::ArenaCollisionQueryScratch::try_for(arena);
  if (!scratch) return std::unexpected(scratch.error());
  AuthoritativeDeployableControlWorld world;
  world.scratch = std::move(*scratch);
  world.support_cache.reserve(32 * arena.sockets.size());
  return world;
}

std::expected<PlacementSupport, cq::ArenaCollisionQueryError>
AuthoritativeDeployableControlWorld::support_with_maximum_top(const qorv_arena_data::PreparedArenaData& arena,
                                                              std::int32_t x, std::int32_t z, std::uint32_t half_width,
                                                              std::uint32_t half_depth, float maximum_top) {
  const float cx = i128_to_f32(x) / 1000.0f;
  const float cz = i128_to_f32(z) / 1000.0f;
  const float hx = i128_to_f32(half_width) / 1000.0f;
  const float hz = i128_to_f32(half_depth) / 1000.0f;
  cq::ArenaSupportQuery query;
  query.geometry = {cx, cz, hx, hz};
  query.policy = {kSupportCategories, maximum_top, false};
  const auto surface = scratch.support_surface_within(arena, query);
  if (!surface) return std::unexpected(surface.error());
  const auto terrain = scratch.terrain_maximum_height_within(arena, cx, cz, hx, hz);
  if (!terrain) return std::unexpected(terrain.error());
  float height = 0.0f;
  std::optional<std::uint32_t> id;
  if (*surface && (!*terrain || (*surface)->top >= **terrain)) {
    height = (*surface)->top;
    id = (*surface)->collision_index;
  } else if (*terrain) {
    height = **terrain;
  } else {
    return std::unexpected(cq::ArenaCollisionQueryError::invalid_input("support surface"));
  }
  return PlacementSupport{veva_varu::numeric::f32_to_i32_saturating(height * 1000.0f), id};
}

PlacementConstraint AuthoritativeDeployableControlWorld::placement_constraint(
    const qorv_simulation::PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena,
    std::array<std::int32_t, 3>& position, std::optional<PlacementSupport> support) {
  const qorv_simulation::DeployableTuning& tuning = match.deployables().tuning();
  const std::int64_t hw = tuning.footprint_half_width_mm;
  const std::int64_t hd = tuning.footprint_half_depth_mm;
  const std::int64_t height = tuning.footprint_height_mm;
  const std::int64_t x = position[0];
  const std::int64_t z = position[2];

  // Bounds: the footprint stays on the grid (an overflowing extent is large enough).
  const auto extent = [&](std::uint32_t cells) -> std::uint64_t {
    const unsigned __int128 mm = static_cast<unsigned __int128>(cells) * arena.tile_size * 1000u;
    return mm > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(mm);
  };
  if (x < hw || z < hd || static_cast<std::uint64_t>(x + hw) > extent(arena.grid_width) ||
      static_cast<std::uint64_t>(z + hd) > extent(arena.grid_height)) {
    return PlacementConstraint::OutsidePlayableArea;
  }

  // Support within 2,000 mm of the requested height.
  if (!support) {
    const std::int32_t ceiling = veva_varu::saturating_add<std::int32_t>(position[1], 2000);
    const auto found = support_with_maximum_top(arena, position[0], position[2], tuning.footprint_half_width_mm,
                                                tuning.footprint_half_depth_mm, i128_to_f32(ceiling) / 1000.0f);
    if (!found) return PlacementConstraint::Obstructed;
    support = *found;
  }
  if (std::llabs(std::int64_t{support->top} - position[1]) > kSupportTolerance) return PlacementConstraint::Obstructed;
  position[1] = support->top;

  if (protected_footprint(match, position[0], position[2], tuning.footprint_half_width_mm, tuning.footprint_height_mm,
                          tuning.footprint_half_depth_mm)) {
    return PlacementConstraint::ProtectedStagingArea;
  }

  // Nothing of the arena in the box above the support.
  const std::int64_t top = support->top;
  const auto metres = [](std::int64_t v) { return veva_varu::saturating_cast<std::int32_t>(v); };
  const cq::IntegerAabb box{metres(veva_varu::floor_div<std::int64_t>(x - hw, 1000)),
                            metres(ceil_div(top, 1000)),
                            metres(veva_varu::floor_div<std::int64_t>(z - hd, 1000)),
                            metres(ceil_div(x + hw, 1000)),
                            metres(ceil_div(top + 2 * height, 1000)),
                            metres(ceil_div(z + hd, 1000))};
  const auto hit = scratch.any_collision_intersects_aabb_except(arena, box, kObstructionCategories, support->surface);
  if (!hit || *hit) return PlacementConstraint::Obstructed;
  return PlacementConstraint::Clear;
}

bool protected_footprint(const qorv_simulation::PowerGridMatch& match, std::int32_t x, std::int32_t z,
                         std::uint32_t half_width, std::uint32_t height, std::uint32_t half_depth) {
  (void)height;
  const auto& topology = match.network().topology();
  for (const auto& socket : topology.sockets()) {
    const auto& exclusion = socket.deployment_exclusion;
    if (!exclusion) continue;
    const std::int64_t cx = std::int64_t{socket.position.x} * 1000 + exclusion->centre_x;
    const std::int64_t cz = std::int64_t{socket.position.y} * 1000 + exclusion->centre_y;
    if (std::llabs(cx - x) <= std::int64_t{exclusion->half_x} + half_width &&
        std::llabs(cz - z) <= std::int64_t{exclusion->half_y} + half_depth) {
      return true;
    }
  }
  for (const auto& hangar : topology.hangars()) {
    for (const auto& pad : hangar.staging_pads) {
      const std::int64_t dx = x - std::int64_t{pad.position.x} * 1000;
      const std::int64_t dz = z - std::int64_t{pad.position.y} * 1000;
      std::int64_t along = 0;
      std::int64_t across = 0;
      switch (pad.facing) {
        case 0:
          along = -dx;
          across = -dz;
          break;
        case 1:
          along = dx;
          across = dz;
          break;
        case 2:
          along = -dz;
          across = dx;
          break;
        default:
          along = dz;
          across = -dx;
          break;
      }
      const std::int64_t half_along = pad.facing <= 1 ? half_width : half_depth;
      const std::int64_t half_across = pad.facing <= 1 ? half_depth : half_width;
      if (-kLaneBehind - half_along <= along && along <= half_along + kLaneAhead &&
          std::llabs(across) <= half_across + kLaneAside) {
        return true;
      }
    }
  }
  return false;
}

unsigned __int128 nearest_reserved_deployable_distance_squared(const qorv_simulation::PowerGridMatch& match,
                                                               std::optional<qorv_simulation::DeployableId> excluded,
                                                               std::int32_t x, std::int32_t z) {
  unsigned __int128 nearest = ~static_cast<unsigned __int128>(0);
  const auto& field = match.deployables();
  for (const auto& slot : field.slots()) {
    if (!slot.occupied() || (excluded && slot.id == *excluded)) continue;
    const __int128 dx = static_cast<__int128>(slot.pose.x) - x;
    const __int128 dz = static_cast<__int128>(slot.pose.z) - z;
    const auto d = static_cast<unsigned __int128>(dx * dx + dz * dz);
    if (d < nearest) nearest = d;
  }
  return nearest;
}

}  // namespace qorv_runtime
