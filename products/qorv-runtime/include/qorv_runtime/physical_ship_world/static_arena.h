#pragma once
// The arena's static bodies in a host physics world: its collision
// primitives grouped into compound bodies and one heightfield per terrain
// product, identifiers drawn from the shared 49..256 counter. The
// authoritative world and the client's cosmetic debris world build the same
// bodies, with masks that keep every debris group (deployable pieces
// included) on the floor and the ground.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_world_errors.h"

namespace qorv_host_api {
class PhysicsWorld;
}

namespace qorv_runtime::physical_ship_world {

// One static host body made of up to 8 primitives of one arena collision
// owner (a spatial chunk).
struct PhysicalArenaCollisionBody {
  std::uint32_t body_id = 0;
  std::uint32_t owner_index = 0;
  std::array<std::uint32_t, 8> primitives{};  // entries at and beyond the count are 0
  std::uint8_t primitive_count = 0;
};

// A body holds no kind-7 shape, or at least two and only kind-7 shapes.
bool hull_corner_rule(std::span<const qorv_host_api::PhysicsShape> shapes);

// Per spatial chunk, one static body (group 1, mask 454) for each run of at
// most 8 owned primitives, appended to `bodies`. InvalidSpatialIndex for a
// run or primitive outside the arena's lists; InvalidCollisionPrimitive for
// a primitive without a host shape or a body that breaks the corner rule;
// Capacity once the counter passes 256; the host's refusal as Host.
std::expected<void, PhysicalArenaMaterializationError> materialize_arena_bodies(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena,
    body_plan::BodyIdCounter& counter, std::vector<PhysicalArenaCollisionBody>& bodies);

// One heightfield (group 8, mask 452) per terrain product, counted in
// `heightfields`. InvalidTerrain for a domain, sample count or height range
// that does not match its samples; Capacity and Host as above.
std::expected<void, PhysicalArenaMaterializationError> materialize_terrain(
    qorv_host_api::PhysicsWorld& host, const qorv_arena_data::PreparedArenaData& arena,
    body_plan::BodyIdCounter& counter, std::uint32_t& heightfields);

}  // namespace qorv_runtime::physical_ship_world
