#pragma once
// The runtime side of the ship surface-attitude scenario: where a route
// stages the player's ship (a fixed point of the arena, 6 above the support
// found there, facing along x), and what the scenario samples of that ship
// between ticks: its pose, its surface attitude and, when a collision box
// carries the hull, the box, the tilt of the ship against the surface and
// the hull's clearance above it. The staging itself is QorvRuntime's
// (stage_ship_surface_attitude_acceptance and its neighbours).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "qorv_arena_data/collision_boxes.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_simulation/surface_attitude.h"

namespace vevo_daza_dove {
struct ShipBounds;
}

namespace qorv_runtime {

// The two routes: 0 stages at (135, 600) facing +x (yaw +90), 1 at
// (930, 330) facing -x (yaw -90).
enum class ShipSurfaceAttitudeRoute : std::uint8_t { TowardPositiveX = 0, TowardNegativeX = 1 };

// The collision box under the hull and how the ship sits on it.
struct ShipSurfaceSupport {
  std::uint32_t box_index = 0;  // in the arena's collision table
  std::string box_id;
  qorv_arena_data::ArenaCollisionKind box_kind = qorv_arena_data::ArenaCollisionKind::Box;
  float top = 0.0f;                // metres
  std::array<float, 3> normal{};   // unit, upward
  float tilt_degrees = 0.0f;       // between the ship's up axis and the normal
  float clearance = 0.0f;          // the hull's lowest point above the top, metres (negative: below)
  bool operator==(const ShipSurfaceSupport&) const = default;
};

struct ShipSurfaceAttitudeSample {
  std::array<float, 3> position{};  // metres
  float yaw_degrees = 0.0f;         // read from the orientation: 2 atan2(y, w)
  qorv_simulation::SurfaceAttitudeState attitude{};
  bool surface_airborne = false;    // the hover's flag
  std::optional<ShipSurfaceSupport> support;  // none when no collision box carries the hull
};

namespace ship_surface_attitude_acceptance {

inline constexpr std::array<float, 2> kRoutePoints[] = {{135.0f, 600.0f}, {930.0f, 330.0f}};  // (x, z)
inline constexpr float kStagingLift = 6.0f;             // above the support found at the route's point
inline constexpr float kSampleCeilingBelowShip = 2.0f;  // supports above the ship's height - 2 are not counted
// A horizontal axis shorter than this counts as unturned in the footprint.
inline constexpr float kMinimumHorizontalAxis = 1e-4f;

// The world height of the hull's lowest point: ship height + (R c)_y minus
// the sum over the axes i of |R_yi| h_i, with R the rotation of
// `orientation`, c and h the centre and half extents of `bounds`.
float world_hull_bottom(const qorv_host_api::PhysicsOrientation& orientation, const vevo_daza_dove::ShipBounds& bounds,
                        float ship_height);

// The world-aligned half extents (x, z) of the hull's horizontal rectangle of
// half extents (half_x, half_z) turned by `orientation`: per world axis the
// sum of |component| x half extent over the ship's normalised horizontal x
// and z axes; an axis whose horizontal part is shorter than 1e-4 counts
// unturned.
std::array<float, 2> turned_footprint_half_extents(const qorv_host_api::PhysicsOrientation& orientation, float half_x,
                                                   float half_z);

}  // namespace ship_surface_attitude_acceptance

}  // namespace qorv_runtime
