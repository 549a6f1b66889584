#pragma once
// The authoritative physical world of one match: 24 ship slots that the
// world moves itself, the arena, terrain and structure bodies of the host
// world, and what the step keeps between ticks. Built by the world's start
// (start.h); lives until the runtime drops it with the round.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_world/hero_debris.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physical_ship_world/projectile_contacts.h"
#include "qorv_runtime/physical_ship_world/static_arena.h"
#include "qorv_runtime/physical_ship_world/static_wall_impact_telemetry.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/player_roster.h"

namespace qorv_runtime::physical_ship_world {

// What every ship of the world collides with, copied from the admitted ship.
struct ShipCollisionProfile {
  std::vector<qorv_host_api::PhysicsShape> hull_compound;  // box shapes in manifest order; empty without a ship
  std::vector<physical_ship_sweep::compound_contact::CollisionBox> hull_boxes;  // the same boxes for the sweeps
  std::array<float, 3> hull_half_extents{};      // x half, vertical extent, z half (metres)
  std::array<float, 3> compound_extents{};       // largest |centre| + half per axis
  float shield_radius = 0.0f;                    // metres
  std::optional<qorv_host_api::PhysicsShape> shield_shape;  // a sphere; none without a ship
};

// What materialization needs, built before the host world exists.
struct PhysicalWorldResources {
  ShipCollisionProfile profile;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch;
};

struct AuthoritativePhysicalShipWorld {
  std::array<std::optional<PhysicalPlayerShip>, kRosterSlots> ships{};  // slot s is player s
  std::array<StaticWallImpactTelemetry, kRosterSlots> wall_telemetry{};  // slot s's wall impacts
  std::vector<PhysicalArenaCollisionBody> arena_bodies;
  std::uint32_t heightfield_bodies = 0;
  PhysicalStrategicBodies strategic;
  ShipCollisionProfile profile;
  // Every arena query of the world reuses it.
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch;
  HeroDebrisPools debris;  // empty unless the world was started with hero debris
  std::uint32_t first_counted_body = body_plan::kFirstCountedBody;
  std::uint32_t next_counted_body = body_plan::kFirstCountedBody;  // after the last structure body
  // What each projectile touched this tick; made once with the world.
  ProjectileContactBatch projectile_contacts;
};

}  // namespace qorv_runtime::physical_ship_world
