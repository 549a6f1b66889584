#pragma once
// The cheap parts of the ship pair pass: a conservative sweep of two ships'
// enclosing boxes that decides whether the exact compound sweep is worth
// running, the sorted world boxes of the collidable ships for the
// retained-overlap pass, and the write of a resolved pair to the host bodies.
// Stateless; nothing allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_host_api/physics_error.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/player_roster.h"

namespace qorv_host_api {
class PhysicsWorld;
}

namespace qorv_runtime::physical_ship_sweep {

using ShipSlots = std::array<std::optional<physical_ship_world::PhysicalPlayerShip>, kRosterSlots>;

// One collidable ship's world axis-aligned box (metres).
struct RetainedShipBounds {
  std::uint64_t slot = 0;  // 0..23
  std::array<float, 3> aabb_min{};
  std::array<float, 3> aabb_max{};
};

// The collidable ships' boxes sorted by aabb_min.x (IEEE total order), ties
// by slot.
struct RetainedShipList {
  std::array<RetainedShipBounds, kRosterSlots> entries{};
  std::uint64_t count = 0;
  std::span<const RetainedShipBounds> view() const { return {entries.data(), static_cast<std::size_t>(count)}; }
};

// Occupied, armour above 0, active and fully materialised.
bool collidable(const std::optional<physical_ship_world::PhysicalPlayerShip>& ship);

// Whether two ships' enclosing boxes (half extents `half_a`/`half_b`, each
// grown to cover its start and end orientation) can meet during the tick;
// the earliest fraction 0..1 when they may. None without relative
// horizontal motion: those pairs are left to the retained-overlap pass.
std::optional<float> swept_pair_fraction(const qorv_host_api::PhysicsTransform& start_a,
                                         const qorv_host_api::PhysicsTransform& end_a,
                                         const qorv_host_api::PhysicsTransform& start_b,
                                         const qorv_host_api::PhysicsTransform& end_b,
                                         const std::array<float, 3>& half_a, const std::array<float, 3>& half_b);

// How far from its position a ship whose collision compound has the
// enclosing half extents `half_extents` can reach in any orientation, with
// room for rounding and a quaternion slightly longer than 1 (metres).
float compound_reach(const std::array<float, 3>& half_extents);

// Whether two ships whose boxes lie within `reach` of their positions can
// touch while they move in a straight line from start to end: false only
// when their swept bounding boxes are apart along a world axis, so never for
// a pair the exact swept compound test finds in contact. A NaN coordinate
// never separates the pair on its axis. A cheap test before
// `swept_pair_fraction`.
bool swept_bounds_meet(const qorv_host_api::PhysicsTransform& start_a, const qorv_host_api::PhysicsTransform& end_a,
                       const qorv_host_api::PhysicsTransform& start_b, const qorv_host_api::PhysicsTransform& end_b,
                       float reach);

// The world boxes of the collidable ships. `half_extents` is none when the
// world has no admitted collision profile: then no ship may be collidable
// (an invariant violation otherwise).
RetainedShipList retained_ship_broadphase(const ShipSlots& ships,
                                          const std::optional<std::array<float, 3>>& half_extents);

// Writes the resolved transforms of slots `a` and `b` to their hull and
// shield bodies (ids from the previous copies). On a refused write the
// bodies already written are put back to the previous transforms and the
// refusal returned; the slots keep their new transforms either way.
std::expected<void, qorv_host_api::HostPhysicsError> commit_pair_transforms(
    qorv_host_api::PhysicsWorld& host, const ShipSlots& ships, std::size_t a, std::size_t b,
    const physical_ship_world::PhysicalPlayerShip& previous_a,
    const physical_ship_world::PhysicalPlayerShip& previous_b);

}  // namespace qorv_runtime::physical_ship_sweep
