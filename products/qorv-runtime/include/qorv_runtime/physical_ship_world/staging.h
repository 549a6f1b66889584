#pragma once
// Ground for two verification scenarios, chosen from the arena itself: the
// combat-feel pair (two opposing ships 30 m apart on level, clear ground) and
// the wall impact (one ship in front of a boundary wall, driven into it).
// Pure functions over the arena and a ship record; the QorvRuntime stagings
// apply them to the ships and their host bodies. Every result carries a
// PhysicalShipWorldUpdateError.
//
// Yaw: a yaw of t degrees is the rotation about world +y by t, stored as
// (w, x, y, z) = (cos t/2, 0, sin t/2, 0); a ship at yaw t faces
// (sin t, 0, cos t), so yaw 0 faces +z. A yaw is read back from an
// orientation as 2 atan2(y, w) in degrees.
#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_world_errors.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_arena_data::collision_query {
struct ArenaCollisionQueryScratch;
}

namespace qorv_runtime::physical_ship_world {
struct PhysicalPlayerShip;
}

namespace qorv_runtime::physical_ship_world::staging {

// Distance between the two combat-feel ships, metres, along one world axis.
inline constexpr float kCombatFeelSeparation = 30.0f;
// Largest difference of the two ships' support tops, metres.
inline constexpr float kCombatFeelLevelTolerance = 0.5f;
// A staged ship stands this high above the support top under it, metres.
inline constexpr float kStagedHoverHeight = 3.75f;
// What the way between the two combat-feel ships must be clear of.
inline constexpr std::uint32_t kCombatFeelSweepMask = 0xF;
// What may carry a staged ship (the support queries have no ceiling).
inline constexpr std::uint32_t kStagingSupportMask = 1;
// Category bit of the arena's boundary walls.
inline constexpr std::uint32_t kBoundaryWallCategory = 8;
// A wall body of the straight case is at least this tall from its centre,
// whole world units.
inline constexpr std::int32_t kWallMinimumHalfHeight = 10;
// The wall-impact start area: its centre this far in front of the wall face,
// its half extents on x and z (metres).
inline constexpr float kWallProbeDistance = 33.4f;
inline constexpr float kWallProbeHalfExtent = 7.75f;
// The south-wall case: its body and the x of the ship's line onto it.
inline constexpr std::string_view kSouthWallBoxId = "gen-boundary-south-0/body";
inline constexpr float kSouthWallAnchorX = 147.08284f;

// The combat-feel pair of poses. Positions in metres; the second ship stands
// 30 m from the first along one axis, both 3.75 above the higher support top.
struct CombatFeelStaging {
  std::array<float, 3> first_position{};  // a grid cell centre
  std::array<float, 3> second_position{};
  float first_yaw_degrees = 0.0f;   // broadside to the line to the second ship
  float second_yaw_degrees = 0.0f;  // facing the first ship
  friend bool operator==(const CombatFeelStaging&, const CombatFeelStaging&) = default;
};

// The wall a wall-impact ship is driven into.
struct WallImpactStaging {
  std::uint32_t box_index = 0;       // the wall's collision box
  std::uint32_t chunk_index = 0;     // the spatial chunk that owns the box
  std::array<float, 2> direction{};  // unit axis (x, z) from the wall's face into the arena
  std::array<float, 2> anchor{};     // (x, z) of a point on the wall's inner face
  float yaw_degrees = 0.0f;          // a ship facing the wall
  float top = 0.0f;                  // support top in front of the wall, metres
  bool south_wall_case = false;      // the case the wall was selected for
  friend bool operator==(const WallImpactStaging&, const WallImpactStaging&) = default;
};

// A validated shield and armour pair, in points.
struct CombatFeelVitality {
  float shield = 0.0f;
  float armor = 0.0f;
  friend bool operator==(const CombatFeelVitality&, const CombatFeelVitality&) = default;
};

// The orientation of yaw `yaw_degrees`, and the yaw of an orientation.
qorv_host_api::PhysicsOrientation yaw_orientation(float yaw_degrees);
float yaw_degrees_of(const qorv_host_api::PhysicsOrientation& orientation);

// Shield and armour a staging may give a ship: both finite within 0..100,
// armour exactly 100 while the shield is above 0, armour above 0 with the
// shield at 0; otherwise InvalidAcceptancePair. The pair is rebuilt from a
// fresh (100, 100) by two plain damages, shield first.
std::expected<CombatFeelVitality, PhysicalShipWorldUpdateError> combat_feel_vitality(float shield, float armor);

// The combat-feel poses: the first interior grid cell, in rings around the
// centre cell, that carries a ship footprint of half size `probe_half_size`
// and, 30 m along +z, +x, -z or -x (in that order), a second footprint whose
// support top is within 0.5 of the first and reached by a sweep of that cube
// that meets no box (mask 0xF) and no terrain. InvalidAcceptancePosition for
// a grid under 3 x 3, a probe that is not a finite number above 0 or no such
// cell; an arena query's error unchanged. Allocates nothing.
std::expected<CombatFeelStaging, PhysicalShipWorldUpdateError> select_combat_feel_staging(
    const qorv_arena_data::PreparedArenaData& arena,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch, float probe_half_size);

// A combat-feel pose at rest: InvalidAcceptancePosition for a position that is
// not finite or a yaw whose orientation is not a unit quaternion.
std::expected<qorv_host_api::PhysicsTransform, PhysicalShipWorldUpdateError> combat_feel_transform(
    const std::array<float, 3>& position, float yaw_degrees);

// The wall of a wall-impact run. The south-wall case takes the first box
// named kSouthWallBoxId (a box with the boundary bit), met along -z at
// x = kSouthWallAnchorX. The other case takes, of the boxes with the boundary
// bit named "gen-boundary-{...}/body" and at least 10 half high, the one of
// smallest id, met across its thinner axis from the arena's centre side.
// Either needs support under the start area in front of it (its top is the
// staging's) and an owning chunk; InvalidAcceptancePosition otherwise, an
// arena query's error unchanged.
std::expected<WallImpactStaging, PhysicalShipWorldUpdateError> select_wall_impact_staging(
    const qorv_arena_data::PreparedArenaData& arena,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch, bool south_wall_case);

// A ship `distance` metres in front of the wall face, 3.75 above the
// staging's top, facing the wall and moving toward it at `speed` metres per
// second. InvalidAcceptancePosition for a distance that is not finite, a speed
// that is not finite or is negative, or a result that is not finite.
std::expected<qorv_host_api::PhysicsTransform, PhysicalShipWorldUpdateError> wall_impact_transform(
    const WallImpactStaging& staging, float distance, float speed);

// What a wall-impact transform sets a ship's flight to: its yaw and the
// planar length of its velocity (metres per second).
struct WallImpactMotion {
  float yaw_degrees = 0.0f;
  float forward_speed = 0.0f;
};

// The motion of `transform`: the value error "yaw_degrees" or "solid impact
// velocity" when one of them is not finite.
std::expected<WallImpactMotion, PhysicalShipWorldUpdateError> wall_impact_motion(
    const qorv_host_api::PhysicsTransform& transform);

// Puts a ship record back at the start of a wall-impact run without touching
// its host bodies: the transform stored, the flight at rest at the
// transform's yaw except for the forward speed (the planar length of its
// velocity) and the boost arming given, hover and surface attitude reset, no
// lift delivered, the changed mark cleared, the static damage cooldown cleared
// when asked; `active` is kept. The yaw and the speed are checked first (value
// error "yaw_degrees" or "solid impact velocity"), so a refused reset changes
// nothing.
std::expected<void, PhysicalShipWorldUpdateError> reset_wall_impact_ship(
    PhysicalPlayerShip& ship, const qorv_host_api::PhysicsTransform& transform, bool clear_static_cooldown,
    bool boost_input_armed);

}  // namespace qorv_runtime::physical_ship_world::staging
