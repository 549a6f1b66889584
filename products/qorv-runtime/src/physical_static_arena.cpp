// The arena's static bodies, shared by the authoritative world and the
// client's cosmetic debris world.
#include "qorv_runtime/physical_ship_world/static_arena.h"

#include <algorithm>
#include <limits>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_arena_world.h"

namespace qorv_runtime::physical_ship_world {

using MaterializationError = PhysicalArenaMaterializationError;
using qorv_host_api::PhysicsShape;

// Corner shapes go together or not at all: a body without any passes, an empty one included, and
// otherwise all of its shapes must be corner shapes and there must be at least two. Two corner
// shapes pass; a single one fails, and so do two corner shapes beside a box.
bool hull_corner_rule(std::span<const PhysicsShape> shapes) {
  const auto corners = std::count_if(shapes.begin(), shapes.end(),
                                     [](const PhysicsShape& s) { return s.kind == PhysicsShape::kHullCorners; });
  if (corners == 0) return true;
  return corners >= 2 && static_cast<std::size_t>(corners) == shapes.size();
}

// Cuts each chunk's run of collision boxes into static bodies of at most eight shapes. A chunk
// with 19 boxes gives three bodies with 8, 8 and 3 shapes, and a chunk with none gives no body.
// Ids follow the order of chunks and groups, so equal arena data and an equal counter give equal
// ids.
std::expected<void, MaterializationError> materialize_arena_bodies(qorv_host_api::PhysicsWorld& host,
                                                                   const qorv_arena_data::PreparedArenaData& arena,
                                                                   body_plan::BodyIdCounter& counter,
                                                                   std::vector<PhysicalArenaCollisionBody>& bodies) {
  const auto& spatial = arena.spatial;
  const auto& owned = spatial.chunk_owned_collision_box_indices;
  std::uint32_t count = 0;
  for (std::size_t owner = 0; owner < spatial.chunks.size(); ++owner) {
    const auto& chunk = spatial.chunks[owner];
    const std::uint64_t first = chunk.first_owned_collision_box_index;
    const std::uint64_t end = first + chunk.owned_collision_box_index_count;
    // Checks the chunk's whole run once, in 64 bits, so that owned[i] below stays inside the index
    // table.
    if (end > owned.size()) return std::unexpected(MaterializationError::of(MaterializationError::Kind::InvalidSpatialIndex));
    for (std::uint64_t start = first; start < end; start += 8) {
      const std::uint64_t stop = std::min<std::uint64_t>(start + 8, end);
      std::array<PhysicsShape, 8> shapes{};
      PhysicalArenaCollisionBody record;
      record.owner_index = static_cast<std::uint32_t>(owner);
      for (std::uint64_t i = start; i < stop; ++i) {
        const std::uint32_t primitive = owned[i];
        // The table's entries are indices themselves, so each one needs its own check against the
        // list of boxes.
        if (primitive >= arena.collision_boxes.size()) {
          return std::unexpected(MaterializationError::of(MaterializationError::Kind::InvalidSpatialIndex));
        }
        const auto shape = physical_arena_world::collision_shape(arena.collision_boxes[primitive]);
        if (!shape) return std::unexpected(shape.error());
        shapes[record.primitive_count] = *shape;
        // The box index goes to the same place in the record as its shape has in the body, so a
        // position in one leads to the other.
        record.primitives[record.primitive_count] = primitive;
        ++record.primitive_count;
      }
      const std::span<const PhysicsShape> body_shapes(shapes.data(), record.primitive_count);
      // The rule applies to one body's group, so a chunk may hold both sorts as long as no single
      // body mixes them.
      if (!hull_corner_rule(body_shapes)) {
        return std::unexpected(MaterializationError::of(MaterializationError::Kind::InvalidCollisionPrimitive));
      }
      const auto id = counter.take();
      if (!id) return std::unexpected(MaterializationError::of(MaterializationError::Kind::Capacity));
      // Only id, shapes, group and mask are set; pose and mass keep the spec's defaults.
      qorv_host_api::PhysicsBodySpec body;
      body.id = *id;
      body.shapes = body_shapes;
      body.collision_group = body_plan::kGroupArena;
      body.collision_mask = body_plan::kMaskArena;
      if (auto r = host.create_physics_body(body); !r) return std::unexpected(MaterializationError::of_host(r.error()));
      record.body_id = *id;
      if (count == std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(MaterializationError::of(MaterializationError::Kind::Capacity));
      }
      ++count;
      // Added after the host has accepted the body, so the list names no body that was refused.
      bodies.push_back(record);
    }
  }
  return {};
}

// Creates one heightfield per terrain product, after checking the samples against what the product
// declares about itself. These checks come before an id is taken. The count is added to the value
// the caller passes in.
std::expected<void, MaterializationError> materialize_terrain(qorv_host_api::PhysicsWorld& host,
                                                              const qorv_arena_data::PreparedArenaData& arena,
                                                              body_plan::BodyIdCounter& counter,
                                                              std::uint32_t& heightfields) {
  const auto invalid = std::unexpected(MaterializationError::of(MaterializationError::Kind::InvalidTerrain));
  for (const auto& product : arena.terrain_products) {
    const auto& terrain = product.collision;
    const auto& d = terrain.domain;
    if (terrain.minimum_height_millimeters > terrain.maximum_height_millimeters) return invalid;
    const auto domain = qorv_host_api::PhysicsHeightfieldDomain::try_new(
        d.origin_x_millimeters, d.origin_z_millimeters, d.sample_spacing_millimeters, d.sample_count_x,
        d.sample_count_z, terrain.minimum_height_millimeters, terrain.maximum_height_millimeters);
    if (!domain) return invalid;
    // Widening the first factor makes the whole product 64-bit. In 32 bits, 65,536 by 65,536
    // samples would wrap to 0.
    const std::uint64_t samples = std::uint64_t{d.sample_count_x} * d.sample_count_z;
    if (terrain.heights_millimeters.size() != samples) return invalid;
    const auto [lo, hi] = std::minmax_element(terrain.heights_millimeters.begin(), terrain.heights_millimeters.end());
    // The declared range has to be reached exactly, not just respected: samples from -200 to 900
    // under a declared range of -200 to 1000 are refused.
    if (*lo != terrain.minimum_height_millimeters || *hi != terrain.maximum_height_millimeters) return invalid;
    const auto id = counter.take();
    if (!id) return std::unexpected(MaterializationError::of(MaterializationError::Kind::Capacity));
    qorv_host_api::PhysicsHeightfieldSpec field;
    field.id = *id;
    field.domain = *domain;
    field.heights = terrain.heights_millimeters;
    field.collision_group = body_plan::kGroupTerrain;
    field.collision_mask = body_plan::kMaskTerrain;
    if (auto r = host.create_physics_heightfield(field); !r) {
      return std::unexpected(MaterializationError::of_host(r.error()));
    }
    if (heightfields == std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(MaterializationError::of(MaterializationError::Kind::Capacity));
    }
    ++heightfields;
  }
  return {};
}

}  // namespace qorv_runtime::physical_ship_world
