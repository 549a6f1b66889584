#pragma once
// What a deployable turret shoots at this tick, and where its muzzle is for a
// given aim. Cannon and laser turrets engage the nearest visible enemy
// deployable first and enemy ships only when none qualifies; missile and EMP
// turrets engage ships only. A cannon leads a moving ship (its rounds fly at
// 400 m/s); the others aim at the ship's position. Distances are exact
// integer squares in millimetres, ties have fixed winners, and the angles come
// from the platform's double-precision atan2 and hypot rounded to whole
// thousandths of a degree. Nothing persists between calls; allocates nothing.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/deployable_field.h"
#include "qorv_simulation/deployable_state.h"
#include "qorv_simulation/deployable_tuning.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_runtime::physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}

namespace qorv_runtime::deployable_targeting {

using u128 = unsigned __int128;
using MillimetrePoint = std::array<std::int32_t, 3>;
// The deployables of a tick as the weapon stage took them: occupied slots
// packed in slot order, the rest with occupancy Empty.
using DeployableSnapshots = std::array<qorv_simulation::DeployableSnapshot, qorv_simulation::kDeployableSlots>;

// Ships are not engaged before this many ticks after they materialized.
inline constexpr std::uint16_t kTargetArmingTicks = 300;
// Whole aim angles, thousandths of a degree.
inline constexpr std::int32_t kYawHalfTurn = 180000;
inline constexpr std::int32_t kPitchLimit = 90000;

struct DeployableTargetSolution {
  qorv_simulation::DeployableWeaponTarget target{};  // None when nothing qualified
  std::int32_t aim_yaw = 0;    // -180,000..179,999
  std::int32_t aim_pitch = 0;  // -90,000..90,000
  bool line_of_sight = false;  // both true exactly when there is a target
  bool in_range = false;
  friend bool operator==(const DeployableTargetSolution&, const DeployableTargetSolution&) = default;
};

// The best target found so far.
struct TargetCandidate {
  qorv_simulation::DeployableWeaponTarget target{};
  u128 distance_squared = 0;  // mm^2, to a deployable's aim point or a ship's position
  std::int32_t aim_yaw = 0;
  std::int32_t aim_pitch = 0;
  friend bool operator==(const TargetCandidate&, const TargetCandidate&) = default;
};

using SearchResult = qorv_arena_data::collision_query::ArenaQueryResult<std::optional<TargetCandidate>>;

// One turret's search for one tick. The physical world's ships are read and
// its query scratch is used for the line-of-sight sweeps.
struct TargetSearch {
  u128 range_squared = 0;             // (range x 1,000)^2
  u128 deployable_range_squared = 0;  // (max(range x 1,000 - reach allowance, 0))^2
  const qorv_simulation::DeployableSnapshot& turret;
  physical_ship_world::AuthoritativePhysicalShipWorld& physical;
  const qorv_arena_data::PreparedArenaData& arena;
  const qorv_simulation::DeployableKindTuning& weapon;
  const qorv_simulation::DeployableTuning& field;
  MillimetrePoint origin{};  // the turret's pivot

  // The best enemy ship in range and in sight (slots in order); none when no
  // ship qualifies.
  SearchResult nearest_ship();

  // `target` at aim point `aim` and distance squared `distance_squared`, as
  // a new best over `best`; none when it is out of `limit`, cannot be aimed
  // at, is not better than `best`, lies behind the muzzle or is out of sight.
  SearchResult visible_candidate(const qorv_simulation::DeployableWeaponTarget& target, const MillimetrePoint& aim,
                                 u128 distance_squared, u128 limit, const std::optional<TargetCandidate>& best);
};

// The snapshots of the field's occupied slots, packed in slot order.
DeployableSnapshots deployable_snapshots(const qorv_simulation::DeployableField& field);

// The target, aim and flags of `turret` this tick, over the ships of
// `physical` and the deployables of `deployables`. The only error is an
// arena query's.
qorv_arena_data::collision_query::ArenaQueryResult<DeployableTargetSolution> solution(
    const qorv_simulation::DeployableSnapshot& turret, const qorv_simulation::DeployableTuning& field,
    physical_ship_world::AuthoritativePhysicalShipWorld& physical, const qorv_arena_data::PreparedArenaData& arena,
    const DeployableSnapshots& deployables);

// The muzzle of a turret at `position` (mm) turned to `yaw` (thousandths of
// a degree) when it aims at (`aim_yaw`, `aim_pitch`): the barrel's end, or
// farther when the aim ray leaves the turret's own body (widened by the probe
// radius) later than the barrel would. Up is always (0, 1, 0). None when the
// aim or the position is not representable.
std::optional<PlasmaMuzzleFrame> muzzle_frame(const MillimetrePoint& position, std::int32_t yaw,
                                              qorv_simulation::DeployableConfiguration configuration,
                                              std::int32_t aim_yaw, std::int32_t aim_pitch,
                                              const qorv_simulation::DeployableTuning& field);

// Yaw and pitch from `from` to `to`, in whole thousandths of a degree: yaw
// -180,000..179,999 (0 along +z, 90,000 along +x), pitch -90,000..90,000.
struct AimAngles {
  std::int32_t yaw = 0;
  std::int32_t pitch = 0;
  friend bool operator==(const AimAngles&, const AimAngles&) = default;
};
AimAngles aim_angles(const MillimetrePoint& from, const MillimetrePoint& to);

// Where a cannon at `origin` aims to meet a ship at `position` (mm) moving at
// `velocity` (m/s) with a 400 m/s round; the ship's position itself when no
// intercept exists.
MillimetrePoint cannon_lead(const MillimetrePoint& origin, const MillimetrePoint& position,
                            const std::array<float, 3>& velocity);

// The turret's pivot: its position raised by the mount and pivot heights.
MillimetrePoint turret_origin(const qorv_simulation::DeployableSnapshot& turret,
                              const qorv_simulation::DeployableTuning& field);

// ceil(sqrt(half-width^2 + height^2 + half-depth^2)) of the footprint, mm:
// how far short of its range a turret engages a deployable.
std::uint32_t deployable_reach_allowance(const qorv_simulation::DeployableTuning& field);

}  // namespace qorv_runtime::deployable_targeting
